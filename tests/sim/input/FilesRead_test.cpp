// The files a run reads: other names of a read file count, a removed one no longer does.
#include "sim/input/FilesRead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/korvex/file_testing.h"

namespace filesread_test {

using korvex::testing::TemporaryDirectory;
using korvex::testing::write_bytes;

TEST(FilesRead, ReadFileCountsByEveryName) {
  TemporaryDirectory dir;
  write_bytes(dir.file("data.fid"), "SIMP\n");
  write_bytes(dir.file("other.fid"), "SIMP\n");
  ASSERT_EQ(::link(dir.file("data.fid").c_str(), dir.file("link.fid").c_str()), 0);
  std::filesystem::create_symlink(dir.file("data.fid"), dir.file("symbolic.fid"));
  note_file_read(dir.file("data.fid").c_str());
  std::FILE* input = std::fopen(dir.file("other.fid").c_str(), "r");
  ASSERT_NE(input, nullptr);
  note_file_read(input);
  std::fclose(input);
  EXPECT_TRUE(is_file_read(dir.file("data.fid").c_str()));
  EXPECT_TRUE(is_file_read(dir.file("link.fid").c_str()));
  EXPECT_TRUE(is_file_read(dir.file("symbolic.fid").c_str()));
  EXPECT_TRUE(is_file_read(dir.file("other.fid").c_str()));
  EXPECT_FALSE(is_file_read(dir.file("new.fid").c_str()));
}

// A removed file's inode is handed to the next new file (here mostly the very next): the
// new file is not the one that was read.
TEST(FilesRead, RemovedFileNoLongerCounts) {
  for (int round = 0; round < 20; round++) {
    std::string reused;
    {
      TemporaryDirectory dir;
      write_bytes(dir.file("one"), "1");
      note_file_read(dir.file("one").c_str());
      std::FILE* input = std::fopen(dir.file("one").c_str(), "r");
      ASSERT_NE(input, nullptr);
      note_file_read(input);
      std::fclose(input);
    }
    TemporaryDirectory dir;
    write_bytes(dir.file("p_parameternames"), "old");
    EXPECT_FALSE(is_file_read(dir.file("p_parameternames").c_str())) << "round " << round;
  }
}

}  // namespace filesread_test
