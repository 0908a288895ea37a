// Opening modes, existence and size of files, and the file name of a path.
#include "korvex/file_utils"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "file_testing.h"
#include "korvex/Exceptions"

namespace korvex {
namespace file_utils_test {

using testing::read_bytes;

// A directory of its own, removed with everything in it afterwards.
class FileUtils : public ::testing::Test {
 protected:
  // Must stay declared before path_, whose initializer calls dir_.file(). The fixture is built
  // anew for each test, so each starts with an empty directory, and path_ names a file that does
  // not exist yet.
  const testing::TemporaryDirectory dir_;
  const std::string path_ = dir_.file("data");
};

TEST_F(FileUtils, AppendModeCreatesKeepsAndSeeks) {
  FILE* file = file_open(path_.c_str(), "a");
  ASSERT_NE(file, nullptr) << "a missing file is created";
  std::fputs("abc", file);
  std::fclose(file);
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  // The mask can be read only by setting it, so it is swapped for 0 and put back at once. A mask
  // of 022 makes the expected mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);

  file = file_open(path_.c_str(), "ab");
  EXPECT_EQ(std::ftell(file), 3) << "placed at the end";
  std::fputs("de", file);
  // After "abc" and "de" the file holds "abcde"; going back to the start makes 'X' replace the 'a'
  // instead of following the 'e'.
  ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  std::fputc('X', file);
  std::fclose(file);
  EXPECT_EQ(read_bytes(path_), "Xbcde") << "kept, appended, and rewritten after seeking back";
}

TEST_F(FileUtils, ReadAndWriteModes) {
  FILE* file = file_open(path_.c_str(), "w");
  std::fputs("12345", file);
  std::fclose(file);
  file = file_open(path_.c_str(), "rb");
  EXPECT_EQ(file_size(file), 5);
  std::fclose(file);
  EXPECT_EQ(file_size(path_.c_str()), 5);
  EXPECT_TRUE(file_exists(path_.c_str()));
  // Opening and closing without a write is enough to empty the five-byte file.
  file = file_open(path_.c_str(), "w");
  std::fclose(file);
  EXPECT_EQ(read_bytes(path_), "") << "w truncates";

  const std::string missing = dir_.file("missing");
  EXPECT_FALSE(file_exists(missing.c_str()));
  EXPECT_FALSE(file_exists(nullptr));
  EXPECT_EQ(file_size(missing.c_str()), -1);
  // The casts choose between the path and the stream overload; a bare nullptr would fit both.
  EXPECT_EQ(file_size(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(file_size(static_cast<FILE*>(nullptr)), -1);
}

TEST_F(FileUtils, Refusals) {
  const std::string missing = dir_.file("missing");
  const std::string nested = missing + "/f";
  // Longer than a file name may be on Linux, so opening fails. The expected message is cut to 1004
  // characters: 11 of "file_open: " and 993 of the path, with no room for the mode.
  const std::string long_path(2000, 'p');
  struct Case {
    const char* name;
    const char* path;
    const char* mode;
    const char* kind;
    std::string message;
  };
  const Case cases[] = {
      {"null path", nullptr, "r", "Invalid parameter", "file_open"},
      {"null mode", path_.c_str(), nullptr, "Invalid parameter", "file_open"},
      {"mode x", path_.c_str(), "x", "Failed", "file_open: " + path_ + " (x)"},
      {"missing file", missing.c_str(), "r", "Failed", "file_open: " + missing + " (r)"},
      {"append in a missing directory", nested.c_str(), "a", "Failed",
       "file_open: " + nested + " (a)"},
      // fopen opens a directory for reading; reading it would fail later, and less clearly.
      {"directory for reading", dir_.path().c_str(), "rb", "Failed",
       "file_open: " + dir_.path() + " (rb): is a directory"},
      {"directory for writing", dir_.path().c_str(), "w", "Failed",
       "file_open: " + dir_.path() + " (w)"},
      {"long path", long_path.c_str(), "r", "Failed", ("file_open: " + long_path).substr(0, 1004)},
  };
  for (const Case& c : cases) {
    try {
      // The fclose runs only if a case opens after all, so that the stream is not leaked before
      // the failure is recorded.
      std::fclose(file_open(c.path, c.mode));
      ADD_FAILURE() << c.name << ": opened";
    } catch (const MatrixException& exc) {
      EXPECT_STREQ(exc.kind(), c.kind) << c.name;
      EXPECT_EQ(exc.message(), c.message) << c.name;
    }
  }
  // path_ was used with a null mode and with mode x, and neither may leave a file behind.
  EXPECT_FALSE(file_exists(path_.c_str())) << "mode x made nothing";
}

TEST(FileUtilsNames, StripPath) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name is what follows the last slash, so a path ending in one gives an empty string, not
  // the directory's name.
  constexpr Case cases[] = {
      {"/a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"dir/", ""}, {"/", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_STREQ(strip_path(c.path), c.name) << c.path;
  EXPECT_EQ(strip_path(nullptr), nullptr);
}

}  // namespace file_utils_test
}  // namespace korvex
