// Shared helpers of the parallel controller tests: a check that System V shared memory is
// usable, safe ends for worker processes, segment checks and output capture.
#ifndef KORVEX_TESTS_FORK_TESTING_H
#define KORVEX_TESTS_FORK_TESTING_H

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Fork_controller"

namespace korvex::testing {

// Empty when a private segment can be made and attached here, else the reason.
inline std::string shared_memory_refusal() {
  const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (id < 0) return std::string("shmget: ") + std::strerror(errno);
  void* const block = shmat(id, nullptr, 0);
  const int attach_errno = errno;
  shmctl(id, IPC_RMID, nullptr);
  if (block == reinterpret_cast<void*>(-1))
    return std::string("shmat: ") + std::strerror(attach_errno);
  shmdt(block);
  return "";
}

// The System V shared-memory segments still in the system's table that process pid
// created; -1 where the table cannot be read.
inline int segments_created_by(pid_t pid) {
  std::ifstream table("/proc/sysvipc/shm");
  if (!table) return -1;
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, id, perms, size, creator;
    if (fields >> key >> id >> perms >> size >> creator && creator == pid) count++;
  }
  return count;
}

// While it lives, orphaned descendants of this process come back to it.
struct child_subreaper {
  child_subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~child_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The system still knows the segment (it may be marked for removal while attached).
inline bool segment_exists(int id) {
  shmid_ds status;
  return id >= 0 && shmctl(id, IPC_STAT, &status) == 0;
}

inline size_t segment_size(int id) {
  shmid_ds status;
  return shmctl(id, IPC_STAT, &status) == 0 ? status.shm_segsz : 0;
}

namespace detail {
inline void end_worker_at_exit() {
  std::fflush(nullptr);
  _exit(0);
}
// In every child forked by the test program: a watchdog, so that a stuck worker dies and
// its controller's join sees an abnormal end instead of waiting for ever, and a normal
// exit (the one join makes in a worker) that flushes the C streams and ends the process
// before the test runner's exit-time teardown or the leak check can run a second time.
inline void prepare_child() {
  alarm(120);
  std::atexit(end_worker_at_exit);
}
}  // namespace detail

// A worker leaving the test body by an exception or a failed assertion must not return
// into the test runner: it ends with status 90, which the controlling process's join
// reports as abnormal.
class WorkerExit {
 public:
  explicit WorkerExit(const Fork_controller& controller) : controller_(controller) {}
  WorkerExit(const WorkerExit&) = delete;
  WorkerExit& operator=(const WorkerExit&) = delete;
  ~WorkerExit() {
    if (!controller_.ismaster()) {
      std::fflush(nullptr);
      _exit(90);
    }
  }

 private:
  const Fork_controller& controller_;
};

// Skips where System V shared memory is refused; records the segments to check after the
// test.
class ForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const int registered = pthread_atfork(nullptr, nullptr, detail::prepare_child);
    ASSERT_EQ(registered, 0);
    const std::string refusal = shared_memory_refusal();
    if (!refusal.empty())
      GTEST_SKIP() << "System V shared memory is refused by this machine (" << refusal << ")";
  }
  // No segment recorded by the test is left behind.
  void TearDown() override {
    for (const int id : segments_) EXPECT_FALSE(segment_exists(id)) << "segment " << id << " left";
  }
  void record(const Fork_controller& controller) {
    record(controller.control_block().segment_id());
    record(controller.data_block().segment_id());
  }
  void record(int id) {
    if (id >= 0) segments_.push_back(id);
  }

 private:
  std::vector<int> segments_;
};

// Sends a file descriptor (1 or 2) to a temporary file until text() or destruction.
class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    std::strcpy(path_, "/tmp/korvex_captureXXXXXX");
    const int file = mkstemp(path_);
    saved_ = dup(fd_);
    dup2(file, fd_);
    close(file);
  }
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;
  ~CaptureFd() { text(); }
  // Restores the descriptor and returns what was written to it.
  std::string text() {
    if (saved_ >= 0) {
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
      std::ifstream file(path_);
      std::ostringstream content;
      content << file.rdbuf();
      text_ = content.str();
      unlink(path_);
    }
    return text_;
  }

 private:
  int fd_;
  int saved_ = -1;
  char path_[32];
  std::string text_;
};

// Sets a warning's type for the scope, then restores type 3, with which the controller's
// warnings are made.
class WarningType {
 public:
  WarningType(BaseWarning& warning, int type) : warning_(warning) { warning_.type(type); }
  WarningType(const WarningType&) = delete;
  WarningType& operator=(const WarningType&) = delete;
  ~WarningType() { warning_.type(3); }

 private:
  BaseWarning& warning_;
};

}  // namespace korvex::testing

#endif
