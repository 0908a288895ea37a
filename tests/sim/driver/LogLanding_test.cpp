// Log files land with the files of the run: a run that fails after opening text, MAT and
// transitions logs leaves none of them (and a file appended to as it was), and a successful
// run's log appended to an existing file keeps its contents and is in place, once closed, for
// a shell command of the run.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace LogLanding_test {

using testing::qarvel_result;
using testing::run_qarvel;

const std::string spin_system =
    "spinsys {\n  nuclei 1H\n  shift 1 100 0 0\n}\n"
    "par {\n  np 2\n  sw 1000\n  start_operator I1x\n  detect_operator I1+\n"
    "  log_file old.log -append\n  echo appended\n  log_file\n";

struct log_run {
  const char* name;
  std::string rest;  // of the par block and after it
  int status;
  std::string out, err;
  std::string old_log;  // left in old.log
  std::string others;   // the other files left, by name
};

TEST(LogLanding, LogsLandOnlyWithTheirRun) {
  const log_run runs[] = {
      {"input error after the logs opened",
       "  log_file run -matlab\n  echo before\n  histogram log_file transitions.log\n"
       "  log_file text.log\n  echo text\n  no_such_directive\n}\n",
       3, "", "At line 18 of run.in: directive not recognised no_such_directive\n",
       "old contents\n", "run.in "},
      {"success, the closed log read by a shell command",
       "}\nfinalise {\n  system cat old.log\n}\n", 0, "old contents\nappended\n", "",
       "old contents\nappended\n", "run.fid run.in "},
  };
  for (const log_run& run : runs) {
    SCOPED_TRACE(run.name);
    const qarvel_result r =
        run_qarvel({{{"run.in", spin_system + run.rest}, {"old.log", "old contents\n"}},
                    {"run.in"},
                    "",
                    {}});
    EXPECT_EQ(r.status, run.status);
    EXPECT_EQ(r.out, run.out);
    EXPECT_EQ(r.err, run.err);
    std::map<std::string, std::string> files = r.files;
    EXPECT_EQ(files["old.log"], run.old_log);
    files.erase("old.log");
    std::string others;
    for (const auto& [name, contents] : files) others += name + " ";
    EXPECT_EQ(others, run.others);
  }
}

}  // namespace LogLanding_test
}  // namespace korvex
