// Worker sums: double-double accumulation that does not depend on how the steps are split,
// and the sums of data sets over the processes of a parallel controller.
#include "sim/driver/WorkerSums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "sim/processing/DataStore.h"
#include "tests/korvex/fork_testing.h"

namespace korvex {
namespace WorkerSums_test {

using testing::ForkTest;
using testing::WorkerExit;

// Steps of widely spread magnitudes and both signs, seeded.
std::vector<List<complex>> make_steps(size_t nsteps, size_t npoints, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  // Factors from 2^-20 to 2^20 spread the terms over some twelve decades, so a plain sum rounds at
  // many additions and its last bits depend on the order of adding.
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<List<complex>> steps;
  for (size_t s = 0; s < nsteps; s++) {
    List<complex> step(static_cast<long>(npoints));
    for (size_t k = 0; k < npoints; k++)
      step(k) = complex(std::ldexp(mantissa(generator), exponent(generator)),
                        std::ldexp(mantissa(generator), exponent(generator)));
    steps.push_back(step);
  }
  return steps;
}

// The steps [start, end) summed.
dd_sum partial_sum(const std::vector<List<complex>>& steps, size_t start, size_t end) {
  dd_sum sum;
  // The point count comes from the first step, so `steps` must not be empty; an empty range start
  // == end leaves a sum of zeros.
  sum.reset(steps.front().size());
  for (size_t s = start; s < end; s++) sum.add(steps[s]);
  return sum;
}

// Bits of the rounded sum after the split of the controller: W blocks of N / W, the last
// taking the remainder, merged in process order.
List<complex> split_sum(const std::vector<List<complex>>& steps, size_t workers) {
  // With 997 steps and 4 workers the chunk is 249: blocks start at 0, 249, 498 and 747, and the
  // last holds 250 steps. With one worker the chunk is n and the loop below does not run, which
  // makes the serial reference.
  const size_t n = steps.size(), chunk = n / workers;
  dd_sum total = partial_sum(steps, 0, chunk);
  for (size_t b = 1; b < workers; b++) {
    const dd_sum part = partial_sum(steps, b * chunk, b + 1 == workers ? n : (b + 1) * chunk);
    // Merging takes the unrounded parts through a bare pointer that carries no length, so both
    // sums must have the same number of points. Rounding waits until the last block is in;
    // rounding each part first would lose the low halves.
    total.merge(part.flat().vector());
  }
  List<complex> rounded(static_cast<long>(total.size()));
  total.round(rounded);
  return rounded;
}

// Stricter than ==, as memcmp tells 0.0 from -0.0. The sizes are compared first so that it stays
// within both lists.
bool same_bits(const BaseList<complex>& a, const BaseList<complex>& b) {
  return a.size() == b.size() && std::memcmp(a.vector(), b.vector(), a.size() * sizeof(complex)) == 0;
}

TEST(WorkerSums, DoubleDoubleKeepsWhatPlainSumsLose) {
  dd_sum sum;
  sum.reset(1);
  // Doubles near 1e16 are 2 apart, so the plain sum loses the 1.0 and ends at 0.25. The
  // double-double sum keeps it, and 3e-20 is too small to move the rounded 1.25.
  const double terms[] = {1e16, 1.0, -1e16, 0.25, 3e-20};
  for (double t : terms) sum.add(List<complex>(1, complex(t, -t)));
  List<complex> result(1);
  sum.round(result);
  EXPECT_EQ(result(0).real(), 1.25);
  EXPECT_EQ(result(0).imag(), -1.25);
  double plain = 0.0;
  for (double t : terms) plain += t;
  EXPECT_NE(plain, 1.25);
}

TEST(WorkerSums, SplitsOverAnyNumberOfProcessesGiveTheSameBits) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<List<complex>> steps = make_steps(997, 64, seed);
    const List<complex> serial = split_sum(steps, 1);
    // One differing split per seed is enough; without it, equal bits above would prove nothing
    // about the double-double sum.
    bool plain_differs = false;
    for (size_t workers = 2; workers <= 9; workers++) {
      EXPECT_TRUE(same_bits(split_sum(steps, workers), serial)) << "seed " << seed << ", " << workers;
      // The same split in plain doubles.
      const size_t chunk = steps.size() / workers;
      List<complex> plain(64, complex(0.0));
      for (size_t b = 0; b < workers; b++) {
        List<complex> part(64, complex(0.0));
        const size_t end = b + 1 == workers ? steps.size() : (b + 1) * chunk;
        for (size_t s = b * chunk; s < end; s++)
          for (size_t k = 0; k < 64; k++) part(k) += steps[s](k);
        for (size_t k = 0; k < 64; k++) plain(k) += part(k);
      }
      if (!same_bits(plain, serial)) plain_differs = true;
    }
    EXPECT_TRUE(plain_differs) << "the steps must be hard enough to show the difference";
  }
}

TEST(WorkerSums, ResetZeroesAndSizesAreChecked) {
  dd_sum sum;
  sum.reset(2);
  // Non-zero values give the second reset something to clear.
  sum.add(List<complex>(2, complex(1.0, 2.0)));
  sum.reset(2);
  List<complex> result(2);
  sum.round(result);
  EXPECT_EQ(result(1), complex(0.0));
  // Four doubles a point: a high and a low part for both real and imaginary, so 2 points take 8.
  EXPECT_EQ(sum.flat().size(), 8u);
  EXPECT_THROW(sum.add(List<complex>(3, complex(1.0))), Mismatch);
  List<complex> wrong(1);
  EXPECT_THROW(sum.round(wrong), Mismatch);
  sum.reset(0);
  EXPECT_EQ(sum.flat().size(), 0u);
}

class WorkerSumsFork : public ForkTest {};

DataStore data_set(size_t points) {
  DataStore data;
  data.create(1, points, complex(0.0), processing_state(true, 1000.0));
  return data;
}

TEST_F(WorkerSumsFork, ControllerSumsEqualTheSerialSum) {
  const std::vector<List<complex>> steps = make_steps(50, 16, 7);
  // Steps and reference are made before the fork, so the processes differ only in the block they
  // add.
  const List<complex> serial = split_sum(steps, 1);
  for (size_t workers : {2u, 3u, 4u}) {
    Fork_controller controller(workers);
    record(controller);
    WorkerExit guard(controller);
    controller.start();
    // The same split as in split_sum: 50 steps over 3 processes give 0-16, 16-32 and 32-50.
    const size_t id = static_cast<size_t>(controller.id()), chunk = steps.size() / workers;
    const dd_sum part =
        partial_sum(steps, id * chunk, id + 1 == workers ? steps.size() : (id + 1) * chunk);
    const DataStore shape = data_set(16);
    ASSERT_TRUE(reserve(controller, 2 * 16));
    DataStore result;
    sum(controller, result, shape, part);
    // Only the master is expected to get past the sum; the checks below are its own.
    ASSERT_TRUE(controller.ismaster());
    ASSERT_EQ(result.row().size(), 16u);
    EXPECT_TRUE(same_bits(result.row(), serial)) << workers;
    EXPECT_FALSE(controller.isactive());
  }
}

TEST_F(WorkerSumsFork, PlainDataSetSumAndEmptyHandOver) {
  {
    Fork_controller controller(3);
    record(controller);
    WorkerExit guard(controller);
    controller.start();
    DataStore source = data_set(4);
    // Ids 0, 1 and 2 contribute 1 + 2 + 3 = 6 to the real part and 3 times 1 to the imaginary,
    // small integers that add exactly in whatever order.
    source = complex(controller.id() + 1.0, 1.0);
    DataStore result;
    sum(controller, result, source);
    EXPECT_TRUE(result.same_structure(source));
    for (size_t k = 0; k < 4; k++) EXPECT_EQ(result.row()(k), complex(6.0, 3.0));
  }
  {
    Fork_controller controller(2);
    record(controller);
    WorkerExit guard(controller);
    controller.start();
    dd_sum none;
    none.reset(0);
    // The result starts with two points, so finding it empty afterwards shows that the sum
    // replaced it.
    DataStore result = data_set(2), shape;
    sum(controller, result, shape, none);
    EXPECT_TRUE(result.empty());
    EXPECT_FALSE(controller.isactive());
  }
}

TEST(WorkerSums, BroadcastIsRefused) {
  // The controller is not started here: the refusal needs no workers.
  Fork_controller controller(2);
  EXPECT_THROW(broadcast(controller, 1), InternalError);
  try {
    broadcast(controller);
  } catch (const InternalError& error) {
    EXPECT_STREQ(error.what(), "broadcast not implemented for Fork_controller");
  }
}

}  // namespace WorkerSums_test
}  // namespace korvex
