// The parallel controller when the system refuses: failing forks, interrupted and failing
// waits, refused and unattachable segments. This program replaces fork, waitpid, shmget
// and shmat by versions that fail on request and otherwise call the system's.
#include "korvex/Fork_controller"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fork_testing.h"
#include "stream_testing.h"
#include "korvex/List"
#include "korvex/complex"

namespace {

// A counter of n lets n calls through and fails the next, then goes back to -1, so one arming
// gives one failure. After a fork each process has its own copy: what a worker uses up or records
// here does not reach the controlling process.
struct Faults {
  int forks_before_failure = -1;  // successful forks left before one fails; -1 never
  std::vector<pid_t> forked;
  int interrupted_waits = 0;  // waits that fail with EINTR first
  // Successful waits left before one fails with ECHILD, as when something else (a signal
  // handler, say) reaped the child first; -1 never.
  int waits_before_failure = -1;
  int shmgets_before_failure = -1;
  int last_segment = -1;
  bool refuse_shmat = false;
};
Faults faults;

// RTLD_NEXT looks past this program's own definition to the following one, the C library's.
// Calling fork or waitpid by name here would come back to the replacement and recurse without end.
template <class F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// With forks_before_failure = 2 the first two calls pass, taking it to 1 and then 0; the third
// finds 0, resets it to -1 and returns EAGAIN without making a process.
extern "C" pid_t fork() noexcept {
  static const auto system_fork = next_definition<pid_t (*)()>("fork");
  if (faults.forks_before_failure == 0) {
    faults.forks_before_failure = -1;
    errno = EAGAIN;
    return -1;
  }
  if (faults.forks_before_failure > 0) faults.forks_before_failure--;
  const pid_t pid = system_fork();
  // The child gets 0 here, so the pids are collected on the parent's side alone.
  if (pid > 0) faults.forked.push_back(pid);
  return pid;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  static const auto system_waitpid = next_definition<pid_t (*)(pid_t, int*, int)>("waitpid");
  // Interruptions come first and leave waits_before_failure untouched, and no child is reaped by
  // them.
  if (faults.interrupted_waits > 0) {
    faults.interrupted_waits--;
    errno = EINTR;
    return -1;
  }
  if (faults.waits_before_failure == 0) {
    faults.waits_before_failure = -1;
    // The child is really reaped before ECHILD is reported, as if another party had taken it. The
    // caller's status stays unwritten, and its end goes into lost.
    int lost;
    system_waitpid(pid, &lost, options);
    errno = ECHILD;
    return -1;
  }
  if (faults.waits_before_failure > 0) faults.waits_before_failure--;
  return system_waitpid(pid, status, options);
}

extern "C" int shmget(key_t key, size_t size, int flags) noexcept {
  static const auto system_shmget = next_definition<int (*)(key_t, size_t, int)>("shmget");
  if (faults.shmgets_before_failure == 0) {
    faults.shmgets_before_failure = -1;
    errno = ENOSPC;
    return -1;
  }
  if (faults.shmgets_before_failure > 0) faults.shmgets_before_failure--;
  // Kept for tests that must look for a segment after the object that made it has dropped the id.
  return faults.last_segment = system_shmget(key, size, flags);
}

extern "C" void* shmat(int id, const void* address, int flags) noexcept {
  static const auto system_shmat = next_definition<void* (*)(int, const void*, int)>("shmat");
  if (faults.refuse_shmat) {
    errno = ENOMEM;
    // shmat reports failure by the address -1, not by a null pointer.
    return reinterpret_cast<void*>(-1);
  }
  return system_shmat(id, address, flags);
}

namespace korvex {
namespace {

using testing::Capture;
using testing::CaptureFd;
using testing::ForkTest;
using testing::segment_exists;
using testing::WarningType;
using testing::WorkerExit;

class FaultTest : public ForkTest {
 protected:
  // The faults are disarmed before the base class tears down, so that its own system calls, and
  // those of the next test in this program, go through.
  void TearDown() override {
    faults = Faults();
    ForkTest::TearDown();
  }
};

// Sums 1 from every process into each of two values.
void sum_ones(Fork_controller& controller, List<double>& total) {
  List<double> own(2, 1.0);
  WorkerExit guard(controller);
  // From here each process runs the same lines with its own copy of own, so n processes give n in
  // both elements.
  controller.start();
  controller.sum<double>(total, own);
}

TEST_F(FaultTest, ForkFailingPartwayKillsAndReapsTheWorkersMade) {
  Fork_controller controller(4);
  record(controller);
  // Four processes need three forks, so the third fails with two workers already made.
  faults.forks_before_failure = 2;
  try {
    controller.start();
    if (!controller.ismaster())
      for (;;) pause();  // a worker made before the failure waits to be killed
    ADD_FAILURE() << "every fork succeeded";
  } catch (const Failed& exc) {
    EXPECT_STREQ(exc.message(), "Fork_controller failed to create slaves");
  }
  EXPECT_FALSE(controller.isactive());
  ASSERT_EQ(faults.forked.size(), 2u);
  for (const pid_t pid : faults.forked) {
    // Signal 0 only asks whether the process exists. A dead child that nobody has waited for still
    // exists, so ESRCH shows that the worker was reaped as well as killed.
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1) << "worker " << pid << " still exists";
    EXPECT_EQ(errno, ESRCH) << "worker " << pid << " was not reaped";
  }
  int status;
  // With WNOHANG, 0 would mean a child still running and a positive result one not yet reaped; -1
  // with ECHILD means there is none.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child is left";
  EXPECT_EQ(errno, ECHILD);

  List<double> total(2, 0.0);
  // The fork fault has reset itself to -1, so this start gets its three workers.
  sum_ones(controller, total);
  EXPECT_EQ(total[0], 4.0) << "the controller starts again";
  record(controller);
}

TEST_F(FaultTest, InterruptedWaitsAreRetried) {
  Fork_controller controller(3);
  record(controller);
  faults.interrupted_waits = 3;
  List<double> total(2, 0.0);
  sum_ones(controller, total);
  record(controller);
  // Zero shows that the three interruptions did occur in the controlling process and were not just
  // left armed.
  EXPECT_EQ(faults.interrupted_waits, 0);
  EXPECT_EQ(total[1], 3.0);
}

TEST_F(FaultTest, FailedWaitCountsAsAbnormalEnd) {
  // The wait for the first worker succeeds, the one for the second fails.
  Fork_controller controller(3);
  record(controller);
  // The first wait takes the count from 1 to 0, and the second finds 0 and fails.
  faults.waits_before_failure = 1;
  bool joined;
  std::string printed;
  {
    CaptureFd err(2);
    WorkerExit guard(controller);
    controller.start();
    joined = controller.join();
    printed = err.text();
  }
  EXPECT_FALSE(joined);
  EXPECT_EQ(printed, std::string("waitpid: ") + std::strerror(ECHILD) + "\n");
  EXPECT_FALSE(controller.isactive());
  int status;
  // The replaced waitpid reaped the second worker although it reported a failure, so none remains.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child is left";
}

TEST_F(FaultTest, RefusedControlBlock) {
  struct Case {
    size_t nprocs;
    const char* claim;
  };
  // Id cell and pids, then 8-aligned counters and the chunk counter, plus 7 bytes of
  // alignment.
  constexpr Case cases[] = {{2, " Claim: 31 bytes"}, {3, " Claim: 47 bytes"}};
  // Traced for two processes: 4 bytes of id and 4 of one pid make 8, one counter and the chunk
  // counter 16, alignment 7, in all 31. For three: 4 + 8 = 12, rounded up to 16, then 24 and 7, in
  // all 47.
  for (const Case& c : cases) {
    // Armed again in each round, because the failure resets the counter.
    faults.shmgets_before_failure = 0;
    const Capture err(std::cerr);
    try {
      Fork_controller controller(c.nprocs);
      ADD_FAILURE() << c.nprocs << " processes: made";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.message(), "Fork_controller: failed to make control block");
    }
    EXPECT_EQ(err.text(),
              std::string("Warning: Request for shared memory failed (try reducing number of "
                          "data size / processors used).") +
                  c.claim + "\n")
        << c.nprocs << " processes";
  }
}

TEST_F(FaultTest, SegmentThatCannotBeAttachedIsRemoved) {
  // A warning of type 3 is printed and create returns null; at type 5 the same text is thrown,
  // without the "Warning: " in front.
  for (const int type : {3, 5}) {
    faults.refuse_shmat = true;
    const WarningType warning_type(shared_attach_warning(), type);
    const Capture err(std::cerr);
    shared_memory_obj block;
    try {
      EXPECT_EQ(block.create(1000, 16), nullptr);
      EXPECT_EQ(type, 3) << "nothing thrown";
      EXPECT_EQ(err.text(), "Warning: Attaching shared memory to process failed\n");
    } catch (const Failed& exc) {
      EXPECT_EQ(type, 5);
      EXPECT_STREQ(exc.message(), "Attaching shared memory to process failed");
    }
    faults.refuse_shmat = false;
    ASSERT_GE(faults.last_segment, 0);
    EXPECT_FALSE(segment_exists(faults.last_segment)) << "type " << type;
    EXPECT_EQ(block.segment_id(), -1);
  }
}

TEST_F(FaultTest, RefusedDataBlockReachesTheWorkers) {
  Fork_controller controller(3);
  record(controller);
  const WarningType quiet(shared_request_warning(), 1);
  // Armed after the controller has made its control block, so the refused request is the one for
  // the data block.
  faults.shmgets_before_failure = 0;
  List<complex> own(3, complex(1, 1)), total(3, complex(0, 0));
  {
    WorkerExit guard(controller);
    controller.start();
    try {
      controller.sum<complex>(total, own);
      ADD_FAILURE() << "a data block was made";
    } catch (const Failed& exc) {
      const bool expected =
          !std::strcmp(exc.message(), "sum_join: failed to allocate shared memory buffer");
      // The worker is meant to end inside cleanup with status 0. If it got another message, or
      // cleanup returned, status 5 would make the controlling process's join below return false.
      if (!controller.ismaster()) {
        if (expected) controller.cleanup();
        _exit(5);
      }
      EXPECT_TRUE(expected) << exc.message();
    }
    EXPECT_TRUE(controller.join()) << "the workers got the failure instead of waiting";
  }
  EXPECT_EQ(controller.data_block().segment_id(), -1);
  EXPECT_EQ(total[0].re, 0.0);
}

}  // namespace
}  // namespace korvex
