// Propagators of full and diagonal Hamiltonians: the closed 1 x 1 and 2 x 2 forms, unitarity,
// the group property, agreement with an independent exponential and between the real and
// complex forms; effective Hamiltonians back from propagators, and propagators over
// successive steps.
#include "korvex/NMR/propagator"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "../eigen_testing.h"
#include "../list_testing.h"
#include "../matrix_testing.h"
#include "../partition_testing.h"
#include "../propagator_testing.h"

namespace korvex {
namespace propagator_test {

using testing::expect_refusals;
using testing::max_difference;
using testing::random_hermitian;
using testing::reference_propagator;
using testing::unitarity_error;

// Checks that propagator turns a Hamiltonian in Hz and an interval dt into U = exp(-2 pi i H dt),
// for full, diagonal and blocked diagonal input. Two further calls are tested with it:
// diag_propagator goes back from U to frequencies, and propagators fills a series of steps by
// calling a generator. Results are held against closed forms, a reference exponential and LAPACK
// eigenvalues. The random Hamiltonians come from this fixed seed, offset by 1 or 2 in some tests,
// so a failure can be repeated.
constexpr unsigned seed = 6108;

TEST(Propagator, OneByOne) {
  const Matrix<double> one(1, 1, 1.0);
  // A quarter turn: exp(-2 pi i * 1 * 0.25) = -i.
  const Matrix<complex> U = propagator(one, 0.25);
  ASSERT_EQ(U.rows(), 1u);
  EXPECT_NEAR(U(0, 0).re, 0.0, 1e-16);
  EXPECT_NEAR(U(0, 0).im, -1.0, 1e-16);
  // Only the real part of a complex element counts.
  const Matrix<complex> z(1, 1, complex(1.0, 3.0));
  // Were the imaginary part 3 used, U would grow by exp(2 pi * 3 * 0.25), about 111, and would no
  // longer be unitary.
  EXPECT_EQ(propagator(z, 0.25)(0, 0), U(0, 0));
  Matrix<complex> same(z);
  // Source and destination are one matrix, so the element has to be read before the result is
  // written.
  propagator(same, same, 0.25);
  EXPECT_EQ(same(0, 0), U(0, 0));
}

// The closed form of two states against the reference exponential, in both element types,
// and written over its own Hamiltonian.
TEST(Propagator, TwoByTwoClosedForm) {
  struct Case {
    const char* name;
    double a, d;  // the diagonal, Hz
    complex b;    // above the diagonal
  };
  // The first case has no splitting between the two states, where a formula that divides by the
  // splitting would meet 0 / 0. In the last one the common energy alone turns the phase through
  // 2.0e6 * 3e-6 = 6 full turns.
  const Case cases[] = {
      {"one energy", 1500.0, 1500.0, complex(0.0)},
      {"diagonal", 1500.0, -700.0, complex(0.0)},
      {"real coupling", 300.0, -1200.0, complex(2500.0)},
      {"imaginary coupling", 300.0, 300.0, complex(0.0, -4000.0)},
      {"complex coupling, far off resonance", 2.0e6, 2.0e6 + 800.0, complex(-900.0, 1700.0)},
  };
  const double dt = 3e-6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<complex> H(2, 2);
    H(0, 0) = complex(c.a);
    H(1, 1) = complex(c.d);
    H(0, 1) = c.b;
    H(1, 0) = conj(c.b);
    const Matrix<complex> U = propagator(H, dt);
    EXPECT_LT(max_difference(U, reference_propagator(H, dt)), 1e-13);
    EXPECT_LT(unitarity_error(U), 1e-15);
    Matrix<complex> same(H);
    propagator(same, same, dt);
    // Writing over the Hamiltonian must change nothing, not even the last bit, so the bound is
    // exactly zero.
    EXPECT_EQ(max_difference(same, U), 0.0);
    // Couplings without an imaginary part can be repeated with a real matrix, which must give the
    // same U to the bit.
    if (c.b.im == 0.0) {
      Matrix<double> R(2, 2);
      R(0, 0) = c.a;
      R(1, 1) = c.d;
      R(0, 1) = R(1, 0) = c.b.re;
      EXPECT_EQ(max_difference(propagator(R, dt), U), 0.0);
    }
  }
}

// Hamiltonians of a few kilohertz over microseconds, as in the simulations.
TEST(Propagator, UnitaryGroupPropertyAndReference) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  // Size 2 has the closed form; the larger sizes go beyond it.
  for (const std::size_t n : {2, 3, 8, 17}) {
    SCOPED_TRACE(n);
    const Matrix<complex> H = random_hermitian<complex>(rng, n, 5e3);
    const Matrix<double> R = random_hermitian<double>(rng, n, 5e3);
    const double dt1 = 3e-6, dt2 = 7.5e-6;
    for (int real = 0; real < 2; real++) {
      const Matrix<complex> U1 = real ? propagator(R, dt1) : propagator(H, dt1);
      const Matrix<complex> U2 = real ? propagator(R, dt2) : propagator(H, dt2);
      const Matrix<complex> U12 = real ? propagator(R, dt1 + dt2) : propagator(H, dt1 + dt2);
      EXPECT_LT(unitarity_error(U1), 1e-12);
      EXPECT_LT(unitarity_error(U12), 1e-12);
      // The product rule holds because both factors come from the same H and so commute; it would
      // fail for two different Hamiltonians.
      EXPECT_LT(max_difference(multiply(U1, U2), U12), 1e-12);
      EXPECT_LT(
          max_difference(U1, real ? reference_propagator(R, dt1) : reference_propagator(H, dt1)),
          1e-12);
    }
    Matrix<complex> Rc;
    // Puts the real Hamiltonian into a complex matrix, so that both element types work on the same
    // values.
    Rc = R;
    EXPECT_LT(max_difference(propagator(Rc, dt1), propagator(R, dt1)), 1e-13);
  }
}

TEST(Propagator, DiagonalHamiltonian) {
  List<double> H(3);
  H[0] = 0.25;
  H[1] = -1000.0;
  H[2] = 0.0;
  // With an interval of 1 the three values give a quarter turn, 1000 whole turns and no turn at
  // all.
  const List<complex> U = propagator(H, 1.0);
  ASSERT_EQ(U.size(), 3u);
  for (std::size_t k = 0; k < 3; k++) {
    EXPECT_NEAR(U[k].re, std::cos(2 * std::numbers::pi * H[k]), 1e-12) << k;
    EXPECT_NEAR(U[k].im, -std::sin(2 * std::numbers::pi * H[k]), 1e-12) << k;
  }
  // A List destination grows from 1 to 3 elements, whereas a BaseList view must already have the
  // length of H and is refused otherwise.
  List<complex> into(1, complex(0.0));
  propagator(into, H, 1.0);
  EXPECT_EQ(into.size(), 3u);
  List<complex> view_storage(3, complex(9.0));
  propagator(BaseList<complex>(view_storage), H, 1.0);
  // The last energy is 0, so the element is exactly 1 and the marker 9 is gone.
  EXPECT_EQ(view_storage[2], complex(1.0));
  expect_refusals({{"view of another length",
                    [&] {
                      List<complex> two(2);
                      propagator(BaseList<complex>(two), H, 1.0);
                    },
                    "Mismatch", "propagator"}});
}

// One row of diagonal values per block, an empty block among them.
TEST(Propagator, DiagonalOfABlockedHamiltonian) {
  ListList<double> H(testing::sizes({2, 0, 1}));
  H(0, 0) = 0.25;
  H(0, 1) = -0.5;
  H(2, 0) = 1.0 / 3.0;
  // The destination starts as one row of 5 and has to take over the block structure of H, the
  // empty row included.
  ListList<complex> U(testing::sizes({5}), complex(9.0));
  propagator(U, H, 1.0);
  ASSERT_EQ(U.rows(), 3u);
  EXPECT_EQ(U.size(0), 2u);
  EXPECT_EQ(U.size(1), 0u);
  EXPECT_EQ(U.size(2), 1u);
  // This is an exact comparison, so the expected argument is multiplied in an order that rounds
  // like the library's; regrouping the factors could change the last bit.
  for (const auto& [i, j] : {std::pair(0, 0), std::pair(0, 1), std::pair(2, 0)})
    EXPECT_EQ(U(i, j), expi(-2 * std::numbers::pi * H(i, j))) << i << "," << j;
  EXPECT_TRUE(propagator(H, 1.0) == U);
  EXPECT_EQ(propagator(ListList<double>(), 1.0).rows(), 0u);
}

// Effective Hamiltonians: arg(lambda) / (-2 pi dt), back from the diagonal propagator.
TEST(Propagator, EffectiveHamiltonian) {
  // arg(-i) is -pi / 2, and dividing it by -2 pi * 0.25 gives 1 Hz.
  EXPECT_NEAR(diag_propagator(complex(0.0, -1.0), 0.25), 1.0, 1e-15);
  List<double> H(3);
  H[0] = 120.0;
  H[1] = -350.0;
  H[2] = 0.0;
  // arg covers one turn only, so frequencies come back modulo 1 / dt = 1000 Hz: 600 Hz would
  // return as -400 Hz. The largest value here, 350 Hz, stays below the limit of 500 Hz.
  const double dt = 1e-3;  // |H dt| < 1/2: no aliasing
  const List<complex> U = propagator(H, dt);
  List<double> E;
  diag_propagator(E, U, dt);
  ASSERT_EQ(E.size(), 3u);
  for (std::size_t k = 0; k < 3; k++) EXPECT_NEAR(E[k], H[k], 1e-9) << k;
  // From a full propagator: the eigenvalues of the Hamiltonian, in the solver's order.
  std::mt19937_64 rng(seed + 1);
  const Matrix<complex> Hfull = random_hermitian<complex>(rng, 5, 100.0);
  Matrix<complex> V;
  List<double> Efull;
  for (const double tolerance : {0.0, 1e-10}) {
    diag_propagator(V, Efull, propagator(Hfull, dt), dt, tolerance);
    std::vector<double> ours(Efull.vector(), Efull.vector() + Efull.size());
    std::vector<double> theirs = testing::lapack_eigenvalues(Hfull);
    // Both lists are sorted because the two solvers need not return the eigenvalues in the same
    // order.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    for (std::size_t k = 0; k < 5; k++) EXPECT_NEAR(ours[k], theirs[k], 1e-8) << k;
  }
  List<double> shorter(2);
  // The cast to BaseList picks the form with a fixed length, so a list of 2 cannot be resized to
  // the 3 values of U and is refused.
  expect_refusals({
      {"zero interval", [] { diag_propagator(complex(1.0), 0.0); }, "Failed",
       "diag_propagator: zero time interval"},
      {"list zero interval", [&] { diag_propagator(E, U, 0.0); }, "Failed",
       "diag_propagator: zero time interval"},
      {"length", [&] { diag_propagator(static_cast<BaseList<double>&>(shorter), U, dt); },
       "Mismatch", "diag_propagator"},
  });
}

// A generator that records the intervals it is asked for.
struct RecordingGenerator {
  Matrix<complex> H;
  // Points to a log owned by the test. The pointer lets the const call operators append to it, and
  // copies of the generator share the one log.
  std::vector<std::pair<double, double>>* calls;
  void operator()(Matrix<complex>& U, double t1, double t2) const {
    calls->emplace_back(t1, t2);
    propagator(U, H, t2 - t1);
  }
  // Used for the diagonal form of propagators: it takes the real diagonal of H and ignores the
  // elements off it.
  void operator()(List<complex>& u, double t1, double t2) const {
    calls->emplace_back(t1, t2);
    List<double> d(static_cast<long>(H.rows()));
    for (std::size_t k = 0; k < H.rows(); k++) d[k] = H(k, k).re;
    propagator(u, d, t2 - t1);
  }
};

TEST(Propagator, SequencesOfSteps) {
  std::mt19937_64 rng(seed + 2);
  std::vector<std::pair<double, double>> calls;
  const RecordingGenerator G{random_hermitian<complex>(rng, 4, 0.1), &calls};
  std::vector<Matrix<complex>> Us(3);
  propagators(Us, G, 0.0, 3.0);
  // The full form asks for each step separately and accumulates the products, so Us[k] covers the
  // time from 0 to k + 1.
  EXPECT_EQ(calls, (std::vector<std::pair<double, double>>{{0, 1}, {1, 2}, {2, 3}}));
  const Matrix<complex> U1 = propagator(G.H, 1.0);
  EXPECT_LT(max_difference(Us[0], U1), 1e-13);
  EXPECT_LT(max_difference(Us[1], multiply(U1, U1)), 1e-13);
  EXPECT_LT(max_difference(Us[2], propagator(G.H, 3.0)), 1e-12);
  calls.clear();
  Matrix<complex> rows;
  propagators(rows, 4, G, 1.0, 3.0);
  // The diagonal form starts every interval at 1 instead of chaining steps. With (3 - 1) / 4 = 0.5
  // per step, row k covers 0.5 * (k + 1), and the last row the whole interval of 2.
  EXPECT_EQ(calls, (std::vector<std::pair<double, double>>{{1, 1.5}, {1, 2}, {1, 2.5}, {1, 3}}));
  ASSERT_EQ(rows.rows(), 4u);
  ASSERT_EQ(rows.cols(), 4u);
  for (std::size_t k = 0; k < 4; k++)
    EXPECT_EQ(rows(3, k), expi(-2 * std::numbers::pi * 2.0 * G.H(k, k).re)) << k;
  std::vector<Matrix<complex>> none;
  Matrix<complex> wrong(2, 2);
  // An empty matrix took its shape from the call above, but a 2 x 2 destination does not fit 3
  // steps of 4 states and is refused.
  expect_refusals({
      {"no matrices", [&] { propagators(none, G, 0.0, 1.0); }, "Failed",
       "propagators: empty destination vector"},
      {"no rows", [&] { propagators(rows, 0, G, 0.0, 1.0); }, "Failed",
       "propagators: no propagators to calculate"},
      {"shape", [&] { propagators(wrong, 3, G, 0.0, 1.0); }, "Mismatch", "propagators"},
  });
}

// After a first call at a size, further calls take no new block from the allocators and
// give the same U to the bit, also when calls at other sizes come between.
TEST(Propagator, RepeatedCallsTakeNoNewStorage) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  const double dt = 1e-5;
  for (const std::size_t n : {std::size_t(32), std::size_t(64), std::size_t(128)}) {
    SCOPED_TRACE(n);
    const Matrix<complex> H = random_hermitian<complex>(rng, n, 5e3);
    const Matrix<double> R = random_hermitian<double>(rng, n, 5e3);
    const Matrix<complex> other = random_hermitian<complex>(rng, 7, 5e3);
    Matrix<complex> U, V, W;
    // These first calls give the destinations their size and let any working storage be set up
    // before the count starts.
    propagator(U, H, dt);
    propagator(V, R, dt);
    propagator(W, other, dt);
    const Matrix<complex> U_first(U), V_first(V);
    // Taken after the copies above, so that their own storage does not enter the comparison.
    const testing::AllocatorTally before = testing::allocator_tally();
    for (int i = 0; i < 3; i++) {
      propagator(U, H, dt);
      // The 7 x 7 call comes between the larger ones, so storage kept for size n must survive work
      // at another size.
      propagator(W, other, dt);
      propagator(V, R, dt);
    }
    EXPECT_EQ(testing::allocator_tally(), before);
    EXPECT_TRUE(testing::identical(U, U_first));
    EXPECT_TRUE(testing::identical(V, V_first));
  }
}

}  // namespace propagator_test
}  // namespace korvex
