// The transitions log across worker processes: records written before the workers fork
// appear once, and every worker's records arrive whole.
#include "sim/state/TransitionsLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "korvex/Fork_controller"
#include "korvex/List"
#include "sim/input/HistogramMaker.h"
#include "sim/input/LogFiles.h"
#include "tests/korvex/exception_testing.h"
#include "tests/korvex/file_testing.h"

namespace korvex {
namespace TransitionsLog_test {

Fork_controller* controller = nullptr;
bool parallel() { return controller && controller->isactive(); }
bool worker() { return controller && !controller->ismaster(); }
int index() { return controller ? controller->id() : 0; }

// Services of a parallel run for the log while it lives.
class ParallelServices {
 public:
  ParallelServices() : saved_(get_logfile_services()) {
    set_logfile_services({worker, index, parallel, histogram_log_open});
  }
  ~ParallelServices() { set_logfile_services(saved_); }

 private:
  logfile_services saved_;
};

TEST(TransitionsLog, RecordsOfWorkersArriveWholeAndOnce) {
  testing::TemporaryDirectory directory;
  const std::string path = directory.file("transitions");
  histogram_flags_word = 0;
  reset_transitions_log();
  open_transitions_log(path.c_str());
  ASSERT_TRUE(histogram_log_open());
  constexpr int before = 50, per_process = 400, after = 10, processes = 3;
  // Buffered by the controlling process when the workers fork.
  for (int k = 0; k < before; k++) log_transition(complex(-1.0, k), 0.5);
  {
    ParallelServices services;
    Fork_controller forks(processes);
    controller = &forks;
    flush_histogram_log();
    forks.start();
    const int id = forks.id();
    for (int k = 0; k < per_process; k++) log_transition(complex(id, k), 123456.75 + k);
    List<double> total(1, 0.0);
    const List<double> one(1, 1.0);
    forks.sum(total, one);  // the workers end here
    controller = nullptr;
    EXPECT_EQ(total(0), double(processes));
  }
  for (int k = 0; k < after; k++) log_transition(complex(-2.0, k), 0.25);
  close_histogram_log();

  std::map<std::string, int> expected;
  for (int k = 0; k < before; k++) expected["-1 " + std::to_string(k) + " 0.5"]++;
  for (int id = 0; id < processes; id++)
    for (int k = 0; k < per_process; k++) {
      char line[64];
      std::snprintf(line, sizeof line, "%d %d %g", id, k, 123456.75 + k);
      expected[line]++;
    }
  for (int k = 0; k < after; k++) expected["-2 " + std::to_string(k) + " 0.25"]++;
  std::map<std::string, int> found;
  std::istringstream lines(testing::read_bytes(path));
  std::string line;
  while (std::getline(lines, line)) found[line]++;
  EXPECT_EQ(found, expected);
  reset_transitions_log();
}

// On a full device: the flush before workers fork and the closing flush report the records
// they lose, and so does a record that spills the stream's buffer.
TEST(TransitionsLog, FailedWritesAreReported) {
  ASSERT_TRUE(std::ifstream("/dev/full").good());
  histogram_flags_word = 0;
  const struct {
    const char* name;
    void (*finish)();
  } cases[] = {{"flush", flush_histogram_log}, {"close", close_histogram_log}};
  for (const auto& c : cases) {
    reset_transitions_log();
    open_transitions_log("/dev/full");
    ASSERT_TRUE(histogram_log_open()) << c.name;
    log_transition(complex(1.0, 0.5), 100.0);  // buffered
    EXPECT_EQ(testing::message_of(c.finish), "could not write the transitions log '/dev/full'")
        << c.name;
  }
  EXPECT_FALSE(histogram_log_open());  // closed, though its records were lost

  reset_transitions_log();
  open_transitions_log("/dev/full");
  EXPECT_EQ(testing::message_of([] {
              for (int k = 0; k < 100000; k++) log_transition(complex(1.0, 0.5), 100.0 + k);
            }),
            "could not write the transitions log '/dev/full'");
  reset_transitions_log();
  EXPECT_FALSE(histogram_log_open());
}

}  // namespace TransitionsLog_test
}  // namespace korvex
