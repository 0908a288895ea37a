// The Taylor-series propagator of small Hermitian blocks: agreement with an independent
// long-double exponential and with the eigensystem route, unitarity, a shift of the
// diagonal as a phase, the same bits at every vector width, and the blocks it leaves to the
// other forms untouched.
#include "korvex/taylor_propagator"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "korvex/NMR/propagator"
#include "korvex/detail/taylor_propagator_width.h"
#include "matrix_testing.h"
#include "partition_testing.h"
#include "propagator_testing.h"

namespace korvex {
namespace taylor_propagator_test {

using testing::max_difference;
using testing::random_hermitian;
using testing::reference_propagator;
using testing::unitarity_error;

constexpr unsigned seed = 4417;

// 2 pi dt times the largest row sum of |Re| + |Im| of H less the mean of its diagonal.
double radius(const Matrix<complex>& H, double dt) {
  double mean = 0.0;
  for (std::size_t i = 0; i < H.rows(); i++) mean += H(i, i).re;
  mean /= double(H.rows());
  double most = 0.0;
  for (std::size_t i = 0; i < H.rows(); i++) {
    double row = 0.0;
    for (std::size_t j = 0; j < H.cols(); j++) {
      const complex h = H(i, j) - complex(i == j ? mean : 0.0);
      row += std::fabs(h.re) + std::fabs(h.im);
    }
    most = std::max(most, row);
  }
  return 2 * std::numbers::pi * dt * most;
}

TEST(TaylorPropagator, MatchesTheReferenceAndTheEigensystem) {
  struct Case {
    const char* name;
    std::size_t n;
    double scale;   // Hz
    double offset;  // added to the diagonal, Hz
    double dt;      // s; 0: the step that gives the radius 0.97 of the largest
  };
  const Case cases[] = {
      {"a step of a spinning block", 3, 5e3, 0.0, 1e-6},
      {"four states", 4, 5e3, 0.0, 1e-6},
      {"eight states", 8, 5e3, 0.0, 1e-6},
      {"the largest size", taylor_propagator_limit, 3e3, 0.0, 1e-6},
      {"a long step", 5, 2e3, 0.0, 1e-5},
      {"a large shift", 4, 5e3, 2.5e6, 1e-6},
      {"near the largest radius", 6, 1e4, 0.0, 0.0},
      {"all states one energy", 3, 0.0, 1234.5, 1e-6},
  };
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<complex> H = random_hermitian<complex>(rng, c.n, c.scale);
    for (std::size_t i = 0; i < c.n; i++) H(i, i) += complex(c.offset);
    const double dt = c.dt > 0.0 ? c.dt : 0.97 * series_propagator_norm_limit / radius(H, 1.0);
    ASSERT_LE(radius(H, dt), series_propagator_norm_limit);
    Matrix<complex> U;
    ASSERT_TRUE(taylor_propagator(U, H, dt));
    ASSERT_EQ(U.rows(), c.n);
    ASSERT_EQ(U.cols(), c.n);
    EXPECT_LT(max_difference(U, reference_propagator(H, dt)), 1e-13);
    EXPECT_LT(unitarity_error(U), 1e-14);
    EXPECT_LT(max_difference(U, propagator(H, dt)), 1e-13);
  }
}

// exp(-2 pi i dt (H + c)) = exp(-2 pi i dt c) exp(-2 pi i dt H).
TEST(TaylorPropagator, AShiftOfTheDiagonalIsAPhase) {
  std::mt19937_64 rng(seed + 1);
  const double dt = 2e-6, shift = 3.7e4;
  const Matrix<complex> H = random_hermitian<complex>(rng, 4, 8e3);
  Matrix<complex> shifted(H);
  for (std::size_t i = 0; i < 4; i++) shifted(i, i) += complex(shift);
  Matrix<complex> U, V;
  ASSERT_TRUE(taylor_propagator(U, H, dt));
  ASSERT_TRUE(taylor_propagator(V, shifted, dt));
  const complex phase = expi(-2 * std::numbers::pi * dt * shift);
  for (std::size_t i = 0; i < U.size(); i++) U.vector()[i] *= phase;
  EXPECT_LT(max_difference(U, V), 1e-14);
}

// The kernels of every vector width the processor has give the same bits.
TEST(TaylorPropagator, EveryVectorWidthGivesTheSameBits) {
  struct WidestAfter {
    ~WidestAfter() { detail::use_taylor_propagator_width(0); }
  } restore;
  EXPECT_FALSE(detail::use_taylor_propagator_width(8));
  std::mt19937_64 rng(seed + 3);
  for (std::size_t n = 3; n <= taylor_propagator_limit; n++) {
    SCOPED_TRACE(n);
    const Matrix<complex> H = random_hermitian<complex>(rng, n, 6e3);
    ASSERT_TRUE(detail::use_taylor_propagator_width(2));
    Matrix<complex> narrow, wide;
    ASSERT_TRUE(taylor_propagator(narrow, H, 1.3e-6));
    if (!detail::use_taylor_propagator_width(4)) continue;
    ASSERT_TRUE(taylor_propagator(wide, H, 1.3e-6));
    for (std::size_t i = 0; i < n * n; i++) EXPECT_EQ(narrow.vector()[i], wide.vector()[i]) << i;
  }
}

TEST(TaylorPropagator, LeavesOtherBlocksAlone) {
  std::mt19937_64 rng(seed + 2);
  struct Case {
    const char* name;
    Matrix<complex> H;
    double dt;
  };
  const Case cases[] = {
      {"two states", random_hermitian<complex>(rng, 2, 5e3), 1e-6},
      {"one above the largest size", random_hermitian<complex>(rng, taylor_propagator_limit + 1, 5e3),
       1e-6},
      {"not square", Matrix<complex>(3, 4, complex(1.0)), 1e-6},
      {"empty", Matrix<complex>(), 1e-6},
      {"beyond the largest radius", random_hermitian<complex>(rng, 4, 1e5), 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<complex> U(2, 2, complex(7.0, -1.0));
    EXPECT_FALSE(taylor_propagator(U, c.H, c.dt));
    ASSERT_EQ(U.rows(), 2u);
    for (const complex& u : U) EXPECT_EQ(u, complex(7.0, -1.0));
  }
}

}  // namespace taylor_propagator_test
}  // namespace korvex
