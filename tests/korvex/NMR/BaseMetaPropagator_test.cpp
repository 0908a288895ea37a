// The base of the per-block propagator generators: cumulative propagators of one block,
// every block at once, destination checks, the Chebyshev path and the refusals.
#include "korvex/NMR/BaseMetaPropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/propagator"
#include "korvex/NMR/spin_system"
#include "korvex/printtime"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../partition_testing.h"
#include "../propagator_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace BaseMetaPropagator_test {

using testing::expect_refusals;
using testing::list_of;
using testing::sizes;

// Each test adds its own offset, 0 to 4, to this seed, so one test's random matrices don't depend
// on another's draws.
constexpr unsigned seed = 61141;

// A static blocked Hamiltonian; the one-block propagator covers t2 - t1 and records the
// intervals it was asked for.
class StaticMeta : public BaseMetaPropagator {
 public:
  StaticMeta(const SpinOpGeneratorBase& gen, BlockedMatrix<complex> H, int verbose = 0,
             int flags = 0)
      : BaseMetaPropagator(gen, 0.0, verbose, flags), H_(std::move(H)) {}
  using BaseMetaPropagator::operator();
  // The using-declaration above keeps the base's other call operators visible; without it this
  // override would hide them, and the all-blocks call meta(U, t1, t2) would not compile.
  void operator()(Matrix<complex>& dest, std::size_t mz, std::size_t eig, double t1,
                  double t2) const override {
    intervals.emplace_back(t1, t2);
    const std::size_t b = generator().blockindex(mz, eig);
    // H is static, so only the duration matters here; the absolute times are kept in intervals
    // alone.
    block_propagator(dest, H_[b], b, t2 - t1);
  }
  BaseMetaPropagator* clone() const override { return new StaticMeta(*this); }
  void diagonal_propagators(Matrix<complex>&, std::size_t, std::size_t, std::size_t, double,
                            double) const override {}

  // Mutable because the const call operator appends to it. Entries pile up over calls, so a test
  // that counts them again has to clear the list first.
  mutable std::vector<std::pair<double, double>> intervals;

 private:
  BlockedMatrix<complex> H_;
};

BlockedMatrix<complex> random_hamiltonian(std::mt19937_64& rng, const BaseList<std::size_t>& s) {
  BlockedMatrix<complex> H(s);
  for (std::size_t b = 0; b < H.size(); b++)
    H[b] = testing::random_hermitian<complex>(rng, s[b], 2e3);
  return H;
}

// Formats a time through the library's own printtime, so the progress-line test checks the
// sentence and not the number format.
std::string printed_time(double t) {
  std::ostringstream o;
  printtime(o, 2, t);
  return o.str();
}

// Largest element-wise distance. The maximum is taken over norm values and the root once at the
// end; differing shapes give 1e300, which fails any tolerance used here.
double difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e300;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) worst = std::max(worst, norm(a(i, j) - b(i, j)));
  return std::sqrt(worst);
}

// gen is built from three, so three must stay declared first. Three protons have 8 states, which
// fall into four blocks of 1, 3, 3 and 1.
struct Fixture {
  spin_system three{3, spin("1H")};
  SpinOpGenerator gen{three, list_of<std::size_t>({labeltonuc("1H")}), 0};
};

TEST(BaseMetaPropagator, CumulativePropagatorsOfOneBlock) {
  std::mt19937_64 rng(seed);
  const Fixture f;
  const BlockedMatrix<complex> H = random_hamiltonian(rng, f.gen.blocksizes());
  const StaticMeta meta(f.gen, H);
  EXPECT_EQ(meta.blocksizes().size(), 4u);
  EXPECT_EQ(&meta.generator(), &f.gen);

  List<Matrix<complex>> dests(4);
  const double t1 = 1e-5, t2 = 4.1e-4;
  meta.propagators(dests, 1, 0, t1, t2);
  // (4.1e-4 - 1e-5) / 4 is 1e-4, the spacing of the four observations.
  const double dt = (t2 - t1) / 4;
  for (std::size_t i = 0; i < 4; i++) {
    // Each destination holds the propagator from t1 up to its own observation, not one step's: i =
    // 3 covers the full 4e-4.
    EXPECT_LT(difference(dests(i), propagator(H[1], (i + 1) * dt)), 1e-11) << i;
    EXPECT_LT(testing::unitarity_error(dests(i)), 1e-12) << i;
  }
  // Four destinations cost four one-step evaluations. Their ends are compared exactly, so
  // consecutive steps can neither overlap nor leave a gap through rounding.
  ASSERT_EQ(meta.intervals.size(), 4u);
  EXPECT_EQ(meta.intervals[0].first, t1);
  EXPECT_EQ(meta.intervals[3].second, t2);
  for (std::size_t i = 1; i < 4; i++)
    EXPECT_EQ(meta.intervals[i].first, meta.intervals[i - 1].second) << i;

  // The last end point is t2 itself even where t1 + n dt is not.
  meta.intervals.clear();
  List<Matrix<complex>> three_dests(3);
  // Shows on plain numbers that multiplying a step back up can miss the end point in floating
  // point, which is why the last interval must end on t2 itself.
  ASSERT_NE(0.1 * 3, 0.3);
  meta.propagators(three_dests, 0, 0, 0.0, 0.3e-3);
  EXPECT_EQ(meta.intervals.back().second, 0.3e-3);

  // One observation over no time: the identity.
  List<Matrix<complex>> one(1);
  // Equal times are accepted for a single destination; the refusals test shows that two
  // destinations over no time are rejected.
  meta.propagators(one, 2, 0, 1e-3, 1e-3);
  EXPECT_LT(difference(one(0), propagator(H[2], 0.0)), 1e-15);
}

TEST(BaseMetaPropagator, PropagatorsRefusals) {
  const Fixture f;
  std::mt19937_64 rng(seed + 1);
  const StaticMeta meta(f.gen, random_hamiltonian(rng, f.gen.blocksizes()));
  List<Matrix<complex>> none, two(2);
  // A NaN compares false with everything, so a bare t2 < t1 test would let it through; it must
  // still give the same message as a reversed interval.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* backwards = "BaseMetaPropagator: end time < start time";
  expect_refusals({
      {"no destination", [&] { meta.propagators(none, 0, 0, 0.0, 1.0); }, "Invalid parameter",
       "propagators: empty destination list"},
      {"end before start", [&] { meta.propagators(two, 0, 0, 1.0, 0.0); }, "Invalid parameter",
       backwards},
      {"not a number", [&] { meta.propagators(two, 0, 0, 0.0, nan); }, "Invalid parameter",
       backwards},
      {"infinite", [&] { meta.propagators(two, 0, 0, 0.0, inf); }, "Invalid parameter", backwards},
      {"zero dwell", [&] { meta.propagators(two, 0, 0, 1.0, 1.0); }, "Invalid parameter",
       "BaseMetaPropagator: multiple observations incompatible with zero dwell time"},
  });
  // The refusals have to come before any work: no block propagator was asked for in any of the
  // five cases.
  EXPECT_TRUE(meta.intervals.empty());
}

TEST(BaseMetaPropagator, VerboseProgressLine) {
  const Fixture f;
  std::mt19937_64 rng(seed + 2);
  const StaticMeta meta(f.gen, random_hamiltonian(rng, f.gen.blocksizes()), 1);
  List<Matrix<complex>> two(2);
  testing::Capture out(std::cout);
  meta.propagators(two, 1, 0, 0.0, 2e-3);
  // The pair (1,0) is the mz and eig arguments of the call, and 2 is the length of the destination
  // list.
  EXPECT_EQ(out.text(), "MetaPropagator: creating 2 propagator(s) for block (1,0) over the interval " +
                            printed_time(0.0) + " to " + printed_time(2e-3) +
                            "\n");
}

TEST(BaseMetaPropagator, EveryBlockAndDestinations) {
  const Fixture f;
  std::mt19937_64 rng(seed + 3);
  const BlockedMatrix<complex> H = random_hamiltonian(rng, f.gen.blocksizes());
  const StaticMeta meta(f.gen, H);
  BlockedMatrix<complex> U, expected;
  // An empty destination is given its block structure by the call; one with the wrong number of
  // blocks is refused below.
  meta(U, 0.0, 1e-4);
  propagator(expected, H, 1e-4);
  ASSERT_EQ(U.size(), 4u);
  for (std::size_t b = 0; b < 4; b++) EXPECT_LT(difference(U[b], expected[b]), 1e-14) << b;
  // Blocks visited from the last to the first.
  EXPECT_EQ(meta.intervals.size(), 4u);

  BlockedMatrix<complex> wrong(sizes({1, 3}));
  ListList<complex> diagonal, wrong_rows(sizes({2}));
  meta.check_destination(diagonal);
  EXPECT_EQ(diagonal.rows(), 4u);
  // The diagonal destination gets one row per block, as long as the block: 1 + 3 + 3 + 1 = 8
  // elements in 4 rows.
  EXPECT_EQ(diagonal.size(), 8u);
  expect_refusals({
      {"blocked", [&] { meta(wrong, 0.0, 1e-4); }, "Mismatch",
       "MetaPropagator() (2 vs. 4)"},
      {"diagonal", [&] { meta.check_destination(wrong_rows); }, "Mismatch",
       "MetaPropagator() (1 vs. 4)"},
  });

  BlockedMatrix<complex> single;
  // Prepares a matrix with just one block, shaped for the block asked for; (1,0) is 3 by 3.
  meta.ensure_block(single, 1, 0);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].rows(), 3u);
  const complex* store = single[0].vector();
  meta.ensure_block(single, 2, 0);
  // Blocks 1 and 2 are both 3 by 3, so the second call must keep the storage already there; the
  // next call, for block 0, has to reshape to 1 by 1.
  EXPECT_EQ(single[0].vector(), store);
  meta.ensure_block(single, 0, 0);
  EXPECT_EQ(single[0].rows(), 1u);
}

TEST(BaseMetaPropagator, ChebyshevPathAgreesWithDiagonalisation) {
  const Fixture f;
  std::mt19937_64 rng(seed + 4);
  const BlockedMatrix<complex> H = random_hamiltonian(rng, f.gen.blocksizes());
  BlockedMatrix<double> R(f.gen.blocksizes());
  for (std::size_t b = 0; b < R.size(); b++)
    R[b] = testing::random_hermitian<double>(rng, f.gen.blocksizes()[b], 2e3);
  // The two objects differ only in the flag, so any disagreement comes from how the exponential is
  // evaluated.
  const StaticMeta exact(f.gen, H), cheb(f.gen, H, 0, BaseMetaPropagator::chebyshev_flag);
  const double dt = 2e-6;
  BlockedMatrix<complex> a, b;
  exact.blocked_propagator(a, H, dt);
  cheb.blocked_propagator(b, H, dt);
  // The tolerance is 1e-8, looser than the 1e-14 used between two exact results, because the
  // Chebyshev series is cut off.
  for (std::size_t k = 0; k < 4; k++) EXPECT_LT(difference(a[k], b[k]), 1e-8) << k;
  // The real overload writes into the same a and b, which still hold the complex results and
  // already have the right shape.
  exact.blocked_propagator(a, R, dt);
  cheb.blocked_propagator(b, R, dt);
  for (std::size_t k = 0; k < 4; k++) EXPECT_LT(difference(a[k], b[k]), 1e-8) << k;
  expect_refusals({
      {"real without blocks", [&] { cheb.blocked_propagator(b, BlockedMatrix<double>(), dt); },
       "Undefined", "BlockedMatrix<T>::row"},
      {"real without blocks, exact",
       [&] { exact.blocked_propagator(b, BlockedMatrix<double>(), dt); }, "Undefined",
       "BlockedMatrix<T>::row"},
  });
}

}  // namespace BaseMetaPropagator_test
}  // namespace korvex
