// The file-position guard: restoring on destruction unless released.
#include "korvex/file_position"

#include <gtest/gtest.h>

#include <cstdio>

#include "korvex/file_utils"
#include "matlab_testing.h"

namespace korvex {
namespace file_position_test {

// Moves a real file's position inside nested scopes and checks with ftell where each guard leaves
// it.
class FilePosition : public testing::MatlabFiles {};

TEST_F(FilePosition, RestoresUnlessReleased) {
  put("p", "abcdef");
  std::FILE* file = file_open(path("p").c_str(), "rb");
  std::fseek(file, 2, SEEK_SET);
  {
    file_position guard(file);
    EXPECT_EQ(guard.offset(), 2);
    std::fseek(file, 5, SEEK_SET);
  }
  EXPECT_EQ(std::ftell(file), 2);
  {
    file_position guard(file);
    std::fseek(file, 4, SEEK_SET);
    // restore() takes effect at once, before the scope ends; after the next seek, release() keeps
    // the destructor from undoing the move to 4.
    guard.restore();
    EXPECT_EQ(std::ftell(file), 2);
    std::fseek(file, 4, SEEK_SET);
    guard.release();
  }
  EXPECT_EQ(std::ftell(file), 4);
  std::fclose(file);
}

}  // namespace file_position_test
}  // namespace korvex
