// A SpinSight directory whose sizes and data file ask for more than the storage limit is
// refused before its data is read or stored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/SpinSight.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/input_error_testing.h"

namespace spinsightsize_test {

using korvex::testing::TemporaryDirectory;
using korvex::testing::write_bytes;

// A directory whose data file has the length the sizes give (8 bytes a point), made sparse.
void write_large_directory(const std::string& path, long long points, const std::string& proc) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  write_bytes(path + "/acq", "sw=50\n");
  write_bytes(path + "/proc", proc);
  const int fd = ::open((path + "/data").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(points * 8)), 0);
  ::close(fd);
}

TEST(SpinSightSize, RefusedBeforeTheDataIsRead) {
  struct large_case {
    const char* proc;
    long long points;
    const char* message;
  };
  const large_case cases[] = {
      {"current_size1=268435456\n", 268435456LL,
       "data set too large: 268435456 points need 4294967296 bytes"},
      {"current_size1=134217728\ncurrent_size2=2\n", 268435456LL,
       "data set too large: 2 rows of 134217728 points need 4294967296 bytes"},
      {"current_size1=67108865\n", 67108865LL,
       "data set too large: 67108865 points need 1073741840 bytes"},
  };
  for (const large_case& c : cases) {
    SCOPED_TRACE(c.proc);
    const TemporaryDirectory dir;
    const std::string path = dir.file("big");
    write_large_directory(path, c.points, c.proc);
    korvex::Matrix<korvex::complex> matrix;
    data_set_parameters parameters;
    EXPECT_EXIT(
        qarvel_testing::run_as_program([&] { read_spinsight(matrix, parameters, path.c_str()); }),
        ::testing::ExitedWithCode(3),
        "SpinSight data " + path + "/data: " + c.message +
            " \\(storage limit 1073741824 bytes\\)\n");
  }
}

}  // namespace spinsightsize_test
