// Forked runs of the parallel controller: division of the steps, sums through shared
// memory, abnormal worker ends, the data block's life, log lines, warnings and the thread
// prefix.
#include "korvex/Fork_controller"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fork_testing.h"
#include "stream_testing.h"
#include "korvex/List"
#include "korvex/complex"

namespace korvex {
namespace fork_controller_test {

using testing::Capture;
using testing::CaptureFd;
using testing::ForkTest;
using testing::segment_exists;
using testing::segment_size;
using testing::WarningType;
using testing::WorkerExit;

// Writes its five arguments into the five entries of the process's own index.
class RecordArguments : public BaseThreadFunction {
 public:
  explicit RecordArguments(List<double>& out) : out_(out) {}
  // The entries of other processes stay 0 in this process's list, so after the sum each group of
  // five holds exactly what its own process was given.
  void operator()(size_t start, size_t end, size_t index, size_t nsteps, size_t nworkers) override {
    double* const entry = out_.vector() + 5 * index;
    entry[0] = double(start);
    entry[1] = double(end);
    entry[2] = double(index);
    entry[3] = double(nsteps);
    entry[4] = double(nworkers);
  }

 private:
  List<double>& out_;
};

// Step s adds (s + 1)(j + 1) - i s to element j.
class StepSum : public BaseThreadFunction {
 public:
  explicit StepSum(List<complex>& out) : out_(out) {}
  void operator()(size_t start, size_t end, size_t, size_t, size_t) override {
    // The values are added to out_, so the caller must hand over a list of zeros.
    for (size_t s = start; s < end; s++)
      for (size_t j = 0; j < out_.size(); j++)
        out_[j] += complex(double(s + 1) * double(j + 1), -double(s));
  }

 private:
  List<complex>& out_;
};

// For tests in which only the start, the join or the sum matters.
class NoWork : public BaseThreadFunction {
 public:
  void operator()(size_t, size_t, size_t, size_t, size_t) override {}
};

std::string thread_prefix() {
  std::ostringstream ostr;
  print_thread_prefix(ostr);
  return ostr.str();
}

// Checks both the kind and the message of the exception; name tells the cases of a loop apart in
// the output. An exception that is not a MatrixException passes through to the caller.
template <class F>
void expect_failure(F&& action, const char* kind, const char* message, const char* name) {
  try {
    action();
    ADD_FAILURE() << name << ": nothing thrown";
  } catch (const MatrixException& exc) {
    EXPECT_STREQ(exc.kind(), kind) << name;
    EXPECT_STREQ(exc.message(), message) << name;
  }
}

TEST(Fork_controller, RefusesFewerThanTwoProcesses) {
  for (const size_t nprocs : {0, 1})
    expect_failure([&] { Fork_controller controller(nprocs); }, "Invalid parameter",
                   "Fork_controller: must be initialised with >1 processor!",
                   nprocs ? "one process" : "no process");
}

TEST_F(ForkTest, RunSplitsStepsIntoContiguousBlocks) {
  struct Case {
    size_t nsteps, nprocs;
    std::vector<std::pair<size_t, size_t>> ranges;
  };
  // Each process gets nsteps / nprocs steps, rounded down, and the last one also takes the
  // remainder. Ten steps over four give 2, 2, 2 and 4; three over four give 3 / 4 = 0 to the first
  // three processes and all the steps to the last.
  const Case cases[] = {
      {10, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}}, {10, 2, {{0, 5}, {5, 10}}},
      {12, 3, {{0, 4}, {4, 8}, {8, 12}}},         {7, 3, {{0, 2}, {2, 4}, {4, 7}}},
      {10, 3, {{0, 3}, {3, 6}, {6, 10}}},         {3, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 3}}},
      {0, 3, {{0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.nsteps) + " steps over " + std::to_string(c.nprocs) + " processes";
    Fork_controller controller(c.nprocs);
    record(controller);
    // total begins at -1, a value that no process records, so an entry that the sum failed to
    // write would show.
    List<double> own(long(5 * c.nprocs), 0.0), total(long(5 * c.nprocs), -1.0);
    RecordArguments work(own);
    {
      WorkerExit guard(controller);
      controller.start();
      controller.run(work, c.nsteps);
      controller.sum<double>(total, own);
    }
    // Called a second time because the data block has no segment until the sum makes one.
    record(controller);
    for (size_t p = 0; p < c.nprocs; p++) {
      const double* entry = total.vector() + 5 * p;
      EXPECT_EQ(entry[0], double(c.ranges[p].first)) << name << ", process " << p;
      EXPECT_EQ(entry[1], double(c.ranges[p].second)) << name << ", process " << p;
      EXPECT_EQ(entry[2], double(p)) << name;
      EXPECT_EQ(entry[3], double(c.nsteps)) << name;
      // The last argument counts the workers without the controlling process, hence one less than
      // nprocs.
      EXPECT_EQ(entry[4], double(c.nprocs - 1)) << name;
    }
  }
}

// Records, for every chunk it computes, its range and the process, and counts the chunk;
// the process with the index slow sleeps over each of its chunks.
class RecordChunks : public BaseThreadFunction {
 public:
  // out must hold 5 * nchunks entries, in five groups with one entry for each chunk, followed by
  // one entry for each process index. chunk must not be 0, since it divides the start. A slow that
  // matches no index makes no process slow.
  RecordChunks(List<double>& out, size_t nchunks, size_t chunk, size_t slow)
      : out_(out), nchunks_(nchunks), chunk_(chunk), slow_(slow) {}
  void operator()(size_t start, size_t end, size_t index, size_t nsteps, size_t) override {
    // Chunks begin at multiples of chunk_, so the start gives the number: with chunks of 3, start
    // 6 is chunk 2.
    const size_t c = start / chunk_;
    out_[c] = double(start);
    out_[nchunks_ + c] = double(end);
    out_[2 * nchunks_ + c] = double(index);
    // Added rather than assigned, so a chunk dealt twice, to one process or to two, counts 2 after
    // the sum.
    out_[3 * nchunks_ + c] += 1.0;
    out_[4 * nchunks_ + c] = double(nsteps);
    out_[5 * nchunks_ + index] += 1.0;
    // 20 ms for the slow process against 0.5 ms for the others.
    const timespec pause = {0, index == slow_ ? 20000000 : 500000};
    nanosleep(&pause, nullptr);
  }

 private:
  List<double>& out_;
  size_t nchunks_, chunk_, slow_;
};

TEST_F(ForkTest, RunInChunksDealsEveryChunkOnceOnDemand) {
  struct Case {
    size_t nsteps, chunk, nprocs;
  };
  // The cases include a short last chunk (10 in chunks of 3 ends with the single step 9), a chunk
  // longer than the whole run, and a run without steps, which has no chunks at all.
  for (const Case c : {Case{10, 3, 3}, Case{7, 1, 4}, Case{5, 10, 2}, Case{0, 2, 3}, Case{30, 1, 3}}) {
    const std::string name = std::to_string(c.nsteps) + " steps in chunks of " +
                             std::to_string(c.chunk) + " over " + std::to_string(c.nprocs);
    // Division rounded up: 10 steps in chunks of 3 give 12 / 3 = 4, and 0 steps in chunks of 2
    // give 1 / 2 = 0.
    const size_t nchunks = (c.nsteps + c.chunk - 1) / c.chunk;
    Fork_controller controller(c.nprocs);
    record(controller);
    // The 8 entries after the five groups hold the chunks taken by each process, which is room for
    // indexes up to 7.
    List<double> own(long(5 * nchunks + 8), 0.0), total(long(5 * nchunks + 8), -1.0);
    RecordChunks work(own, nchunks, c.chunk, 1);
    {
      WorkerExit guard(controller);
      controller.start();
      controller.run_in_chunks(work, c.nsteps, c.chunk);
      controller.sum<double>(total, own);
    }
    record(controller);
    double taken = 0;
    for (size_t k = 0; k < nchunks; k++) {
      // The checks that follow depend on this one: the sum adds the entries of all processes, so
      // they show a real range only when a single process computed the chunk.
      EXPECT_EQ(total[3 * nchunks + k], 1.0) << name << ", chunk " << k;
      EXPECT_EQ(total[k], double(k * c.chunk)) << name << ", chunk " << k;
      EXPECT_EQ(total[nchunks + k], double(std::min(c.nsteps, (k + 1) * c.chunk))) << name;
      // Which process gets a chunk depends on timing, so only the range of the index can be
      // tested.
      EXPECT_LT(total[2 * nchunks + k], double(c.nprocs)) << name;
      EXPECT_EQ(total[4 * nchunks + k], double(c.nsteps)) << name;
    }
    for (size_t p = 0; p < c.nprocs; p++) taken += total[5 * nchunks + p];
    EXPECT_EQ(taken, double(nchunks)) << name;
    // Thirty chunks: the process that sleeps forty times longer over each takes a few.
    if (c.nsteps == 30) {
      // The two others get through thirty chunks in about 15 * 0.5 = 7.5 ms, less than one sleep
      // of the slow process. The limit of 5 leaves room for delays in scheduling.
      EXPECT_LT(total[5 * nchunks + 1], 5.0) << name;
    }
  }
  Fork_controller controller(2);
  record(controller);
  List<double> none(8, 0.0);
  // No chunk is ever computed with this object, since both calls below must be refused before any
  // work is dealt.
  RecordChunks work(none, 0, 1, 9);
  expect_failure([&] { controller.run_in_chunks(work, 4, 1); }, "Failed",
                 "Fork_controller::run: called before controller start called", "not started");
  {
    WorkerExit guard(controller);
    controller.start();
    expect_failure([&] { controller.run_in_chunks(work, 4, 0); }, "Invalid parameter",
                   "Fork_controller::run_in_chunks", "chunk of 0");
    // The refused call leaves the processes active, so they still have to be joined.
    controller.join();
  }
}

TEST_F(ForkTest, SumsThroughSharedMemoryAndStartsAgain) {
  for (const size_t nprocs : {3, 4}) {
    Fork_controller controller(nprocs);
    record(controller);
    EXPECT_EQ(controller.nprocs(), nprocs);
    int data_id = -1;
    for (const size_t nsteps : {23, 40}) {
      const std::string name =
          std::to_string(nprocs) + " processes, " + std::to_string(nsteps) + " steps";
      // own starts at 0 because StepSum adds to it. total starts at -1 to show that the sum
      // replaces the destination's old values instead of adding to them.
      List<complex> own(6, complex(0, 0)), total(6, complex(-1, -1));
      StepSum work(own);
      {
        WorkerExit guard(controller);
        controller.start();
        EXPECT_TRUE(controller.isactive()) << name;
        controller.run(work, nsteps);
        controller.sum<complex>(total, own);
      }
      EXPECT_FALSE(controller.isactive()) << name;
      // Steps 0 to n - 1 add up s + 1 to n(n + 1) / 2 and s to n(n - 1) / 2: for 23 steps 276 and
      // 253. All partial sums are small whole numbers, exact in a double, so the split among
      // processes cannot change the result.
      const double steps_plus_one = double(nsteps * (nsteps + 1) / 2);
      const double steps = double(nsteps * (nsteps - 1) / 2);
      for (size_t j = 0; j < 6; j++) {
        EXPECT_EQ(total[j].re, steps_plus_one * double(j + 1)) << name << ", element " << j;
        EXPECT_EQ(total[j].im, -steps) << name << ", element " << j;
      }
      // The first round notes the segment and the second must find the same one, as both sums need
      // equal space.
      if (data_id < 0)
        data_id = controller.data_block().segment_id();
      else
        EXPECT_EQ(controller.data_block().segment_id(), data_id) << name << ": block reused";
      // No worker is missing for the current run: each has marked its data with this run's number.
      EXPECT_EQ(controller.count_missing(controller.runcount()), 0u) << name;
    }
    EXPECT_EQ(controller.runcount(), 2u);
    // A worker's counter holds the number of its latest run, now 2, so asking for run 1 finds
    // every worker missing.
    EXPECT_EQ(controller.count_missing(1), nprocs - 1) << "counters show the second sum";
    // Only workers have a place in the block; the controlling process adds its own values
    // directly. With a 16-byte complex, three processes need 2 * 6 * 16 = 192 bytes, and 15 more
    // allow alignment to 16.
    EXPECT_EQ(segment_size(data_id), (nprocs - 1) * 6 * sizeof(complex) + 15);
    record(controller);
  }
}

TEST_F(ForkTest, AddsOwnValuesThenWorkersFromTheLast) {
  struct Case {
    std::vector<double> values;  // by process index
    double total;
  };
  // 1e16 + 1 rounds back to 1e16: only the order own, 3, 2, 1 gives 2.
  const Case cases[] = {{{3.5, 0.25}, 3.75}, {{1e16, 1.0, 1.0, -1e16}, 2.0}};
  // Traced in the required order: 1e16, then -1e16 from process 3 gives 0, then 1 and 1 give 2. In
  // ascending order both ones would be lost next to 1e16 and the total would be 0.
  for (const Case& c : cases) {
    Fork_controller controller(c.values.size());
    record(controller);
    List<double> own(1, 0.0), total(1, 0.0);
    {
      WorkerExit guard(controller);
      controller.start();
      // Set after the start, when id() differs between the processes; before the fork they would
      // all get the same value.
      own[0] = c.values[size_t(controller.id())];
      controller.sum<double>(total, own);
    }
    record(controller);
    EXPECT_EQ(total[0], c.total) << c.values.size() << " processes";
  }
}

// The worker with the highest index misbehaves during its share.
class Misbehave : public BaseThreadFunction {
 public:
  enum Way { killed, exit_code, no_publish };
  Misbehave(Fork_controller& controller, Way way) : controller_(controller), way_(way) {}
  void operator()(size_t, size_t, size_t index, size_t, size_t nworkers) override {
    // Worker indexes run from 1 to nworkers, so this picks the last worker; the controlling
    // process and the others return with nothing done.
    if (index != nworkers) return;
    switch (way_) {
      case killed:
        raise(SIGKILL);
        break;
      case exit_code:
        // _exit does not return, so this case cannot run on into the next.
        _exit(3);
      case no_publish:
        // In a worker the join ends the process with status 0. It never reaches the sum, so its
        // exit status looks normal and only its counter can tell that its data are absent.
        controller_.join();
    }
  }

 private:
  Fork_controller& controller_;
  Way way_;
};

TEST_F(ForkTest, AbnormalWorkerEndsFailTheSum) {
  struct Case {
    const char* name;
    Misbehave::Way way;
    const char* message;
  };
  const Case cases[] = {
      {"killed mid-run", Misbehave::killed,
       "sum_join: at least one process terminated abnormally - calculation invalid"},
      {"exit status 3", Misbehave::exit_code,
       "sum_join: at least one process terminated abnormally - calculation invalid"},
      {"ends without publishing", Misbehave::no_publish, "sum_join: not all process provided data"},
  };
  for (const Case& c : cases) {
    Fork_controller controller(3);
    record(controller);
    // The 7 in total must outlast the failed sum, which may write to the destination only when
    // every worker's data are there.
    List<double> own(2, 1.0), total(2, 7.0);
    Misbehave work(controller, c.way);
    {
      WorkerExit guard(controller);
      controller.start();
      controller.run(work, 6);
      // The misbehaving worker has ended during the run and does not get here; the controlling
      // process finds out when the sum joins.
      expect_failure([&] { controller.sum<double>(total, own); }, "Failed", c.message, c.name);
    }
    record(controller);
    EXPECT_EQ(total[0], 7.0) << c.name << ": destination unchanged";
    EXPECT_FALSE(controller.isactive()) << c.name;

    NoWork none;
    {
      WorkerExit guard(controller);
      controller.start();
      controller.run(none, 6);
      controller.sum<double>(total, own);
    }
    // own still holds 1 in each of the three processes, so 3 shows that the replaced workers all
    // took part and nothing was left over from the failed run.
    EXPECT_EQ(total[0], 3.0) << c.name << ": the next run works";
  }
}

TEST_F(ForkTest, JoinTellsWhetherEveryWorkerEndedNormally) {
  struct Case {
    const char* name;
    bool misbehave;
    Misbehave::Way way;
    bool joined;
  };
  const Case cases[] = {{"all normal", false, Misbehave::killed, true},
                        {"worker killed mid-run", true, Misbehave::killed, false},
                        {"worker exit status 3", true, Misbehave::exit_code, false}};
  for (const Case& c : cases) {
    Fork_controller controller(3);
    record(controller);
    Misbehave misbehave(controller, c.way);
    NoWork none;
    WorkerExit guard(controller);
    controller.start();
    // The cast gives both branches of the conditional the common base type, which they need to
    // yield one reference.
    controller.run(c.misbehave ? static_cast<BaseThreadFunction&>(misbehave) : none, 4);
    EXPECT_EQ(controller.join(), c.joined) << c.name;
    EXPECT_FALSE(controller.isactive()) << c.name;
    // A join, even one that reported an abnormal end, leaves the controller inactive, so a second
    // has nobody to wait for.
    expect_failure([&] { controller.join(); }, "Failed",
                   "Fork_controller:join called when no processes active", c.name);
  }
}

TEST_F(ForkTest, WorkerIsToldWhenNoDataBlockComes) {
  // The controlling process fails in its own share and joins without making a block.
  Fork_controller controller(3);
  record(controller);
  List<complex> own(4, complex(1, 0)), total(4, complex(0, 0));
  {
    WorkerExit guard(controller);
    controller.start();
    // The workers enter the sum and wait there for a data block, while the controlling process
    // goes straight to its join. That join must release them, or both sides would wait for each
    // other.
    if (!controller.ismaster()) {
      try {
        controller.sum<complex>(total, own);
      } catch (const Failed& exc) {
        // On the expected message cleanup ends the worker with status 0. Any other outcome reaches
        // _exit(5), which the join below reports as false.
        if (!std::strcmp(exc.message(), "sum_join: failed to allocate shared memory buffer"))
          controller.cleanup();
      }
      _exit(5);
    }
    EXPECT_TRUE(controller.join()) << "each worker got the allocation failure and cleaned up";
  }
  EXPECT_EQ(controller.data_block().segment_id(), -1);
}

TEST_F(ForkTest, WorkerIsToldWhenTheDataBlockCannotGrow) {
  Fork_controller controller(2);
  record(controller);
  // The block holds 16 bytes plus 15 for alignment. The sum below needs 4 * 16 = 64 for its one
  // worker, more than this block can give.
  ASSERT_NE(controller.ensuredata(16, 16), nullptr);
  record(controller);
  const WarningType quiet(shared_attach_warning(), 1);
  List<complex> own(4, complex(1, 0)), total(4, complex(0, 0));
  {
    WorkerExit guard(controller);
    controller.start();
    // Both processes fail here, but with different messages: the controlling process gets its own
    // resize failure, and the worker is told that no buffer could be had.
    try {
      controller.sum<complex>(total, own);
      ADD_FAILURE() << "sum made a larger block";
    } catch (const Failed& exc) {
      // A worker must not go on into the test's checks, so it ends here in either case; its exit
      // status carries the verdict to the join.
      if (!controller.ismaster()) {
        if (!std::strcmp(exc.message(), "sum_join: failed to allocate shared memory buffer"))
          controller.cleanup();
        _exit(5);
      }
      EXPECT_STREQ(exc.message(), "Can't resize shared memory block");
    }
    EXPECT_TRUE(controller.join()) << "the worker got the allocation failure and cleaned up";
  }
  EXPECT_EQ(total[0].re, 0.0);
}

TEST_F(ForkTest, StateRefusals) {
  Fork_controller controller(2);
  record(controller);
  NoWork none;
  expect_failure([&] { controller.run(none, 4); }, "Failed",
                 "Fork_controller::run: called before controller start called", "run before start");
  expect_failure([&] { controller.join(); }, "Failed",
                 "Fork_controller:join called when no processes active", "join before start");
  expect_failure([&] { controller.ensuredata(0, 16); }, "Invalid parameter",
                 "Fork_controller::ensuredata", "ensuredata of 0 bytes");
  List<complex> four(4, complex(0, 0)), five(5, complex(0, 0));
  // The message gives the length of the process's own values first and that of the destination
  // second, the reverse of the argument order.
  expect_failure([&] { controller.sum<complex>(five, four); }, "Mismatch",
                 "Fork_controller::sum (4 vs. 5)", "sum of different lengths");
  EXPECT_EQ(controller.data_block().segment_id(), -1) << "nothing made before the check";
  // A refused sum must not count as a run either, as the workers' counters are compared with this
  // number.
  EXPECT_EQ(controller.runcount(), 0u);
  {
    WorkerExit guard(controller);
    controller.start();
    try {
      // Run by both processes. The controlling process reports through the test's checks, the
      // worker through status 7, which would make the join return false.
      controller.start();
      if (!controller.ismaster()) _exit(7);
      ADD_FAILURE() << "second start accepted";
    } catch (const Failed& exc) {
      // A worker refused with the right message passes on to the join below and ends there
      // normally.
      if (!controller.ismaster() &&
          std::strcmp(exc.message(), "Fork_controller::start: fork already done"))
        _exit(7);
      EXPECT_STREQ(exc.message(), "Fork_controller::start: fork already done");
    }
    EXPECT_TRUE(controller.join()) << "the worker's second start was refused too";
  }
  controller.cleanup();
  // The block keeps the id of its segment after removal, which is what allows this question.
  EXPECT_FALSE(segment_exists(controller.control_block().segment_id()));
  EXPECT_FALSE(controller.isactive());
  // cleanup is final: the control block that a start needs is gone.
  expect_failure([&] { controller.start(); }, "Failed",
                 "Fork_controller::start: called after cleanup", "start after cleanup");
}

TEST_F(ForkTest, EnsuredataReusesTheBlock) {
  Fork_controller controller(2);
  record(controller);
  // Made before any start, so the controller is inactive and this process alone asks for the
  // block.
  void* const block = controller.ensuredata(100, 16);
  ASSERT_NE(block, nullptr);
  record(controller);
  const int id = controller.data_block().segment_id();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  // The size includes the room for alignment: 100 + 16 - 1.
  EXPECT_EQ(controller.data_block().size(), 115u);
  EXPECT_EQ(segment_size(id), 115u);
  EXPECT_EQ(controller.ensuredata(100, 16), block) << "same request";
  EXPECT_EQ(controller.ensuredata(50, 16), block) << "smaller request";
  EXPECT_EQ(controller.data_block().segment_id(), id);
  // A request beyond the existing size is refused rather than met by a new segment, so addresses
  // handed out earlier stay valid.
  expect_failure([&] { controller.ensuredata(200, 16); }, "Failed",
                 "Can't resize shared memory block", "larger request");
  EXPECT_EQ(controller.ensuredata(100, 16), block) << "old block kept";
  EXPECT_TRUE(controller.data_block().owner());
}

TEST_F(ForkTest, SegmentSizeAndAlignment) {
  struct Case {
    size_t bytes, alignment, size;
  };
  // An alignment a adds a - 1 bytes, enough to move the start up to the next multiple: 8 gives 107
  // and 16 gives 115. Alignments 0 and 1 add nothing.
  constexpr Case cases[] = {{100, 0, 100}, {100, 1, 100}, {100, 8, 107}, {100, 16, 115}};
  for (const Case& c : cases) {
    shared_memory_obj block;
    void* const address = block.create(c.bytes, c.alignment);
    ASSERT_NE(address, nullptr);
    record(block.segment_id());
    EXPECT_EQ(block.size(), c.size) << "alignment " << c.alignment;
    EXPECT_EQ(segment_size(block.segment_id()), c.size) << "alignment " << c.alignment;
    // Alignment 0 stands for no requirement, and the 1 in its place avoids a division by zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % (c.alignment ? c.alignment : 1), 0u);
    // Repeating the request returns the present address and does not make a second segment.
    EXPECT_EQ(block.create(c.bytes, c.alignment), address) << "alignment " << c.alignment;
  }
  shared_memory_obj block;
  expect_failure([&] { block.create(100, 3); }, "Invalid parameter",
                 "shared_memory_obj: alignment must be power of 2", "alignment 3");
  // The alignment is checked before the system is asked, so no segment was made.
  EXPECT_EQ(block.segment_id(), -1);
}

TEST_F(ForkTest, AttachAndDetach) {
  shared_memory_obj owner, other;
  ASSERT_NE(owner.create(64, 0), nullptr);
  const int id = owner.segment_id();
  record(id);
  EXPECT_TRUE(owner.owner());

  // The false makes this object a mere user of the segment, which decides what its detach does
  // below.
  void* const view = other.attach(id, false, 64, 0);
  ASSERT_NE(view, nullptr);
  static_cast<char*>(owner.aligned())[10] = 'k';
  EXPECT_EQ(static_cast<char*>(view)[10], 'k') << "two views of one segment";
  // attach refuses an object that already holds a view; reattach is the call that replaces one.
  expect_failure([&] { other.attach(id, false, 64, 0); }, "Failed",
                 "shared_memory_obj::attach: can't resize", "attach when attached");
  EXPECT_NE(other.reattach(id, 32, 0), nullptr);
  // The size is the one asked for in the call, not the 64 bytes of the segment.
  EXPECT_EQ(other.size(), 32u);
  other.detach();
  EXPECT_TRUE(segment_exists(id)) << "a non-owner leaves the segment";
  // Detaching clears the addresses and the size but keeps the id and the ownership, so the object
  // can still tell which segment it had.
  EXPECT_EQ(other.segment_id(), id);
  EXPECT_FALSE(other.owner());
  EXPECT_EQ(other.base(), nullptr);
  EXPECT_EQ(other.aligned(), nullptr);
  EXPECT_EQ(other.size(), 0u);

  owner.detach();
  // The system frees a removed segment when its last view is detached. The other object let go of
  // its view above, so the segment is gone at once.
  EXPECT_FALSE(segment_exists(id)) << "the owner removes it";
  EXPECT_EQ(owner.segment_id(), id);
  EXPECT_TRUE(owner.owner());
  owner.detach();  // nothing attached: nothing done
}

TEST_F(ForkTest, BlockWarnings) {
  {
    const Capture err(std::cerr);
    shared_memory_obj block;
    // A segment id is never negative, so the system refuses this one.
    EXPECT_EQ(block.attach(-5, false, 64, 0), nullptr);
    EXPECT_EQ(err.text(), "Warning: Attaching shared memory to process failed\n");
    EXPECT_EQ(block.segment_id(), -1) << "unchanged";
    EXPECT_EQ(block.base(), nullptr);
  }
  {
    // At type 5 the text is thrown instead of printed.
    const WarningType error(shared_attach_warning(), 5);
    shared_memory_obj block;
    expect_failure([&] { block.attach(-5, false, 64, 0); }, "Failed",
                   "Attaching shared memory to process failed", "attach at type 5");
  }
  {
    // Above the kernel's largest segment.
    const size_t huge = SIZE_MAX - (size_t(1) << 20);
    const Capture err(std::cerr);
    shared_memory_obj block;
    // Alignment 0 adds no bytes, so the claim in the warning is exactly the size asked for.
    EXPECT_EQ(block.create(huge, 0), nullptr);
    EXPECT_EQ(err.text(),
              "Warning: Request for shared memory failed (try reducing number of data size / "
              "processors used). Claim: " +
                  std::to_string(huge) + " bytes\n");
    EXPECT_EQ(block.segment_id(), -1);
  }
}

TEST_F(ForkTest, DestroyingAnActiveControllerOnlyWarns) {
  struct Case {
    int type;
    const char* printed;
  };
  const Case cases[] = {
      {3, "Warning: Fork_controller destroyed while still active - processes not cleaned up\n"},
      {5,
       "[suppressing exception] Warning: Fork_controller destroyed while still active - "
       "processes not cleaned up\n"}};
  for (const Case& c : cases) {
    // Held by pointer so that the destructor runs at a chosen moment, inside the capture.
    auto controller = std::make_unique<Fork_controller>(2);
    record(*controller);
    controller->start();
    // _exit skips destructors, so the worker's copy of the controller does not give the warning as
    // well.
    if (!controller->ismaster()) _exit(0);
    const size_t raised = fork_active_warning().count();
    const WarningType type(fork_active_warning(), c.type);
    const Capture err(std::cerr);
    // An exception leaving a destructor would end the program, so even at type 5 the warning is
    // printed, marked as suppressed, and not thrown.
    EXPECT_NO_THROW(controller.reset()) << "type " << c.type;
    EXPECT_EQ(err.text(), c.printed) << "type " << c.type;
    // The warning is counted in both cases, whether or not its exception was suppressed.
    EXPECT_EQ(fork_active_warning().count(), raised + 1) << "type " << c.type;
    int status;
    // There is still a child to wait for, so the destructor did not reap it. This wait also keeps
    // it out of the next round.
    EXPECT_GT(waitpid(-1, &status, 0), 0) << "the worker was left running, not awaited";
  }
}

// Written by a worker's exit-time function, which the join must not run.
int exit_time_pipe = -1;
void write_at_exit() {
  if (exit_time_pipe >= 0 && write(exit_time_pipe, "atexit", 6) < 0) _exit(8);
}

TEST_F(ForkTest, WorkersEndAtTheJoinWithoutExitTimeCleanUp) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Fork_controller controller(2);
  record(controller);
  WorkerExit guard(controller);
  controller.start();
  if (!controller.ismaster()) {
    // The worker needs only the writing end, and its stream takes that over below.
    close(fds[0]);
    exit_time_pipe = fds[1];
    std::atexit(write_at_exit);
    // Left in the stream's buffer: the join flushes it.
    FILE* const out = fdopen(fds[1], "w");
    if (!out) _exit(7);
    std::fputs("buffered", out);
    // In a worker the join does not return: it flushes the C streams and ends the process without
    // the atexit functions. Status 9 would tell the controlling process that it did return.
    controller.join();
    _exit(9);
  }
  // As long as this process held a writing end open, the read loop below would never see the end
  // of the data.
  close(fds[1]);
  EXPECT_TRUE(controller.join()) << "the worker ended with status 0";
  std::string received;
  char buffer[64];
  // read returns 0 once the worker, the last holder of a writing end, has ended.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  // Had the exit-time function run, "atexit" would have been received too.
  EXPECT_EQ(received, "buffered");
}

// A controlling process killed while its workers wait (a crash) takes its workers and its
// segments with it: nothing is left for ipcs or ps to find.
TEST(Fork_controller, KilledControllerLeavesNoWorkerOrSegment) {
  // Orphaned workers come to this process, which can then tell whether any is left.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Output still in the buffers would be copied into the child and could be written twice.
  std::fflush(nullptr);
  // The controller lives in a child process, because its controlling process has to be killed
  // without taking the test program along.
  const pid_t controlling = fork();
  ASSERT_GE(controlling, 0);
  if (controlling == 0) {
    Fork_controller controller(3);
    controller.ensuredata(4096, 16);
    controller.start();
    // SIGKILL cannot be caught and runs no destructor, so whatever is removed afterwards does not
    // depend on the controller's own clean-up.
    if (controller.ismaster()) kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  int status = 0;
  ASSERT_EQ(waitpid(controlling, &status, 0), controlling);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Each worker ends by the signal of its parent's death; wait up to 10 s for the two.
  int reaped = 0, killed = 0;
  for (int tries = 0; reaped < 2 && tries < 1000; tries++) {
    // WNOHANG lets the loop give up after its last try, where a plain wait would hang on a worker
    // that never ends.
    const pid_t worker = waitpid(-1, &status, WNOHANG);
    if (worker > 0) {
      reaped++;
      // by the signal, or at its start when the parent had gone already
      if ((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
          (WIFEXITED(status) && WEXITSTATUS(status) == 1))
        killed++;
    } else {
      usleep(10000);
    }
  }
  // Any worker still waiting is ended here, so that none outlives the test.
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  // The kernel lists the pids separated by spaces. If the file cannot be opened, the loop does
  // nothing.
  for (pid_t left; children >> left;) {
    kill(left, SIGKILL);
    waitpid(left, nullptr, 0);
  }
  // Undone so that later tests in this program do not inherit orphans.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(reaped, 2) << "workers ended";
  EXPECT_EQ(killed, 2) << "workers ended by the signal of the parent's death";
  const int segments = testing::segments_created_by(controlling);
  if (segments >= 0) {
    EXPECT_EQ(segments, 0) << "control and data segments removed";
  }
}

TEST_F(ForkTest, ThreadPrefixWhileAControllerExists) {
  EXPECT_EQ(thread_prefix(), "");
  {
    Fork_controller controller(3);
    record(controller);
    // The prefix depends on the controller's existence, not on a start; the number is the id plus
    // 1, so the controlling process with id 0 is T1.
    EXPECT_EQ(thread_prefix(), "T1: ");
    WorkerExit guard(controller);
    controller.start();
    // Made after the fork, so every process writes to a stream of its own and can check only its
    // own line.
    std::ostringstream out;
    ThreadWarning<Failed> warning("note", &warning_root, 2, out);
    warning.raise();
    const std::string expected = "T" + std::to_string(controller.id() + 1) + ": Warning: note\n";
    if (!controller.ismaster()) {
      // The worker reports a wrong line by its exit status, which turns the join below false.
      if (out.str() != expected) _exit(6);
      controller.join();
    }
    EXPECT_EQ(out.str(), "T1: Warning: note\n");
    EXPECT_TRUE(controller.join()) << "the workers wrote T2 and T3";
  }
  EXPECT_EQ(thread_prefix(), "");
}

// "<id>: <text>" for each log line "Process <id>: <text> (at time +<minutes> minutes)", in
// order; a line of another form fails.
std::vector<std::string> log_events(const std::string& text) {
  std::vector<std::string> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string head = "Process ", time = " (at time +", tail = " minutes)";
    const size_t colon = line.find(": ");
    // Searched from the end, so that the same words inside the text would not be taken for the
    // time.
    const size_t at = line.rfind(time);
    // At least one digit must follow "Process ", and the first character that is no digit must be
    // the colon.
    const bool digits = colon > head.size() && colon != std::string::npos &&
                        line.find_first_not_of("0123456789", head.size()) == colon;
    if (line.compare(0, head.size(), head) || !digits || at == std::string::npos || at < colon ||
        line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail)) {
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    const std::string minutes =
        line.substr(at + time.size(), line.size() - tail.size() - at - time.size());
    // stod stops at the first character it cannot use; comparing the count with the length rejects
    // trailing characters.
    size_t used = 0;
    EXPECT_GE(std::stod(minutes, &used), 0.0) << line;
    EXPECT_EQ(used, minutes.size()) << line;
    // "Process 1: joining (at time +0.00 minutes)" becomes "1: joining".
    events.push_back(line.substr(head.size(), at - head.size()));
  }
  return events;
}

TEST_F(ForkTest, LogLines) {
  char path[] = "/tmp/korvex_forklogXXXXXX";
  // mkstemp puts the real name into path and creates the file. Its descriptor is not needed, as
  // the controller opens the log by name.
  close(mkstemp(path));
  std::string printed;
  {
    CaptureFd out(1);
    // The second argument turns on log output; with the default in the next test nothing is
    // written.
    Fork_controller controller(3, 1);
    record(controller);
    controller.openlog(path);
    List<double> own(1, 1.0), total(1, 0.0);
    NoWork none;
    {
      WorkerExit guard(controller);
      controller.start();
      controller.run(none, 3);
      controller.sum<double>(total, own);
    }
    record(controller);
    printed = out.text();
  }
  std::ifstream file(path);
  std::ostringstream content;
  content << file.rdbuf();
  unlink(path);
  std::vector<std::string> logged = log_events(content.str());
  // The three processes write in no fixed order, so the lines are compared sorted.
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"0: Finished run", "0: joining", "1: Finished run",
                                              "1: joining", "2: Finished run", "2: joining"}));
  // join closes the log file first, so the exit statuses go to standard output.
  EXPECT_EQ(log_events(printed),
            (std::vector<std::string>{"0: 1 exit status: 0", "0: 0 exit status: 0"}));
}

TEST_F(ForkTest, QuietControllerLogsNothing) {
  CaptureFd out(1);
  Fork_controller controller(2);
  record(controller);
  List<double> own(1, 1.0), total(1, 0.0);
  NoWork none;
  {
    WorkerExit guard(controller);
    controller.start();
    controller.run(none, 3);
    controller.sum<double>(total, own);
  }
  record(controller);
  // The descriptor itself is captured, so output of the worker process would show as well.
  EXPECT_EQ(out.text(), "");
  // The quiet run still did its work: 1 from each of the two processes.
  EXPECT_EQ(total[0], 2.0);
}

TEST_F(ForkTest, LogFileThatCannotBeOpened) {
  Fork_controller controller(2);
  record(controller);
  const Capture err(std::cerr);
  CaptureFd out(1);
  controller.openlog("/nonexistent-korvex-dir/run.log");
  // The failed open leaves no log file, and a quiet controller then drops the line rather than
  // print it.
  controller.log("lost");
  EXPECT_EQ(err.text(),
            "Warning: Failed to open log file for parallel controller. Logging output will be "
            "discarded or written to standard out depending on verbose level"
            "/nonexistent-korvex-dir/run.log\n");
  EXPECT_EQ(out.text(), "") << "quiet without a log file";
}

TEST_F(ForkTest, OutputBufferedBeforeTheForkAppearsOnce) {
  CaptureFd out(1);
  // Neither text ends in a newline or is flushed here, so both may still be in a buffer when start
  // forks. Without a flush before the fork each worker would get a copy and write it again when
  // its join flushes the streams.
  std::printf("C stream|");
  std::cout << "C++ stream|";
  Fork_controller controller(3);
  record(controller);
  List<double> own(1, 1.0), total(1, 0.0);
  {
    WorkerExit guard(controller);
    controller.start();
    controller.sum<double>(total, own);
  }
  record(controller);
  EXPECT_EQ(out.text(), "C stream|C++ stream|");
  EXPECT_EQ(total[0], 3.0);
}

}  // namespace fork_controller_test
}  // namespace korvex
