// Runs of the simulation program on bad input that a case folder cannot judge: a failing run
// with worker processes leaves no process and no shared-memory segment, and a calculation
// that overflows writes no data file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/korvex/fork_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace BadInputRuns_test {

using testing::qarvel_result;
using testing::run_qarvel;

// The run, with this process as the reaper of its orphans: any worker left behind becomes
// a child here, is counted in children_left and ended.
struct reaped_run {
  qarvel_result result;
  int children_left = 0;
};

reaped_run run_reaping(const std::string& input) {
  reaped_run run;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  run.result = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {{"QARVEL_NUM_CORES", "2"}}});
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (pid_t left; children >> left;) {
    run.children_left++;
    kill(left, SIGKILL);
    waitpid(left, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  return run;
}

std::string spinning_input(const std::string& shift, const std::string& sampling) {
  return "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 " + shift +
         "\n}\npar {\n  np 16\n  sw 50000\n  spin_rate 5000\n  crystal_file " + sampling +
         "\n  start_operator I1x\n  detect_operator I1+\n}\n";
}

TEST(BadInputRuns, FailingWorkerRunsLeaveNoProcessOrSegment) {
  struct Case {
    const char* what;
    std::string input;
    int status;
    std::string err;  // a line of standard error
  };
  const Case cases[] = {
      {"negative powder index", spinning_input("20p 100p 0.5", "zcw:-1"), 3,
       "T1: At line 10 of run.in: no orientation set of that index (0 to 44): zcw:-1\n"},
      {"input error in the run", spinning_input("20p 100p 0.5", "zcw:2\n  gamma_angles 1"), 3,
       "T1: At line 11 of run.in: gamma_angles must be >1 (set gamma_zero for gamma_angles=1)\n"},
      {"result not finite", spinning_input("10 1e308 0.5", "zcw:3"), 4,
       "T1: At lines 1-5 of run.in (the spin system): the calculation gave a value that is not a "
       "finite number (NaN or infinity): check the sizes of the interactions, frequencies and "
       "times\n"},
  };
  for (const Case& c : cases) {
    const reaped_run run = run_reaping(c.input);
    EXPECT_EQ(run.result.status, c.status) << c.what << '\n' << run.result.err;
    EXPECT_NE(run.result.err.find(c.err), std::string::npos) << c.what << '\n' << run.result.err;
    EXPECT_EQ(run.result.err.find("not cleaned up"), std::string::npos) << c.what;
    EXPECT_EQ(run.children_left, 0) << c.what;
    const int segments = testing::segments_created_by(run.result.pid);
    if (segments >= 0) {
      EXPECT_EQ(segments, 0) << c.what;
    }
    EXPECT_EQ(run.result.files.size(), 1u) << c.what << ": only run.in";
  }
}

// An overflowing calculation in one process is refused the same way, before any file is written.
TEST(BadInputRuns, ResultNotFiniteWritesNoFile) {
  const std::string input = spinning_input("10 1e308 0.5", "zcw:3");
  const qarvel_result run = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.files.size(), 1u);
  EXPECT_EQ(run.files.count("run.in"), 1u);
}

}  // namespace BadInputRuns_test
}  // namespace korvex
