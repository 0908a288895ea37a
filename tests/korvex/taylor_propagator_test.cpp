// The Taylor-series propagator of small Hermitian blocks: agreement with an independent
// long-double exponential and with the eigensystem route, unitarity, a shift of the
// diagonal as a phase, the same bits at every vector width, and the blocks it leaves to the
// other forms untouched; batches of steps, from matrices and from sums of matrices, giving
// the bits of one step at a time; the real symmetric form of three and four states.
#include "korvex/taylor_propagator"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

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
      {"three states near the largest radius", 3, 1e4, 0.0, 0.0},
      {"four states near the largest radius", 4, 1e4, 0.0, 0.0},
      {"three states, a tiny step", 3, 5e3, 0.0, 1e-10},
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

// Three and four states whose energies coincide, or nearly: their propagators sum the powers
// of H through its characteristic polynomial, which such energies must not upset.
TEST(TaylorPropagator, EqualEnergiesOfThreeAndFourStates) {
  const struct {
    const char* name;
    std::vector<double> energies;  // Hz
    double coupling;               // Hz, of the random part
  } cases[] = {
      {"two of three equal", {4000.0, 4000.0, -8000.0}, 0.0},
      {"two of three nearly equal", {4000.0, 4000.0, -8000.0}, 1e-3},
      {"three equal, coupled a little", {2500.0, 2500.0, 2500.0}, 0.5},
      {"four in two equal pairs", {6000.0, 6000.0, -6000.0, -6000.0}, 0.0},
      {"four nearly equal", {100.0, 100.0, 100.0, 100.0}, 1e-2},
  };
  std::mt19937_64 rng(seed + 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.energies.size();
    Matrix<complex> H = random_hermitian<complex>(rng, n, c.coupling);
    for (std::size_t i = 0; i < n; i++) H(i, i) += complex(c.energies[i]);
    for (const double dt : {1e-6, 2e-5}) {
      SCOPED_TRACE(dt);
      Matrix<complex> U;
      ASSERT_TRUE(taylor_propagator(U, H, dt));
      EXPECT_LT(max_difference(U, reference_propagator(H, dt)), 1e-13);
      EXPECT_LT(unitarity_error(U), 1e-14);
    }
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

// H with a NaN coupling the first two states, and a last row far larger than theirs.
Matrix<complex> with_nan(Matrix<complex> H) {
  H(0, 1) = complex(std::numeric_limits<double>::quiet_NaN(), 0.0);
  H(1, 0) = conj(H(0, 1));
  const std::size_t last = H.rows() - 1;
  H(last, 0) = complex(5e4, 0.0);
  H(0, last) = conj(H(last, 0));
  return H;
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
      {"one above the largest size",
       random_hermitian<complex>(rng, taylor_propagator_limit + 1, 5e3), 1e-6},
      {"not square", Matrix<complex>(3, 4, complex(1.0)), 1e-6},
      {"empty", Matrix<complex>(), 1e-6},
      {"beyond the largest radius", random_hermitian<complex>(rng, 4, 1e5), 1e-5},
      {"not a number before a larger row", with_nan(random_hermitian<complex>(rng, 4, 10.0)), 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<complex> U(2, 2, complex(7.0, -1.0));
    EXPECT_FALSE(taylor_propagator(U, c.H, c.dt));
    ASSERT_EQ(U.rows(), 2u);
    for (const complex& u : U) EXPECT_EQ(u, complex(7.0, -1.0));
  }
}

// The real symmetric forms of three and four states: against the long-double exponential,
// unitary, and the same matrices as complex Hermitian ones through taylor_propagator; energies
// that coincide (where the characteristic polynomial has repeated roots) among them.
TEST(RealTaylorPropagator, MatchesTheReferenceAndTheComplexForm) {
  struct Case {
    const char* name;
    std::size_t n;
    double scale;                  // Hz, of the random part
    std::vector<double> energies;  // Hz, added to the diagonal (empty: none)
    double dt;                     // s; 0: the step that gives the radius 0.97 of the largest
  };
  const Case cases[] = {
      {"three states, a 1 us step", 3, 5e4, {}, 1e-6},
      {"four states, a 1 us step", 4, 5e4, {}, 1e-6},
      {"three states near the largest radius", 3, 1e4, {}, 0.0},
      {"four states near the largest radius", 4, 1e4, {}, 0.0},
      {"four states, a large shift", 4, 5e3, {2.5e6, 2.5e6, 2.5e6, 2.5e6}, 1e-6},
      {"four states, a tiny step", 4, 5e3, {}, 1e-10},
      {"two of three equal", 3, 0.0, {4000.0, 4000.0, -8000.0}, 2e-5},
      {"three equal, coupled a little", 3, 0.5, {2500.0, 2500.0, 2500.0}, 1e-6},
      {"four in two equal pairs", 4, 0.0, {6e4, 6e4, -6e4, -6e4}, 1e-6},
      {"four nearly equal", 4, 1e-2, {100.0, 100.0, 100.0, 100.0}, 2e-5},
      {"all zero", 4, 0.0, {}, 1e-6},
  };
  std::mt19937_64 rng(seed + 11);
  SCOPED_TRACE(seed + 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<double> H = random_hermitian<double>(rng, c.n, c.scale);
    for (std::size_t i = 0; i < c.energies.size(); i++) H(i, i) += c.energies[i];
    Matrix<complex> Hc(static_cast<long>(c.n), static_cast<long>(c.n));
    for (std::size_t i = 0; i < H.size(); i++) Hc.vector()[i] = complex(H.vector()[i]);
    const double dt = c.dt > 0.0 ? c.dt : 0.97 * series_propagator_norm_limit / radius(Hc, 1.0);
    Matrix<complex> U, V;
    ASSERT_TRUE(real_taylor_propagator(U, H, dt));
    ASSERT_EQ(U.rows(), c.n);
    ASSERT_EQ(U.cols(), c.n);
    EXPECT_LT(max_difference(U, reference_propagator(H, dt)), 1e-14);
    EXPECT_LT(unitarity_error(U), 1e-14);
    ASSERT_TRUE(taylor_propagator(V, Hc, dt));
    EXPECT_LT(max_difference(U, V), 1e-14);
  }
}

TEST(RealTaylorPropagator, LeavesOtherBlocksAlone) {
  std::mt19937_64 rng(seed + 12);
  Matrix<double> with_nan = random_hermitian<double>(rng, 4, 10.0);
  with_nan(0, 1) = with_nan(1, 0) = std::numeric_limits<double>::quiet_NaN();
  with_nan(3, 0) = with_nan(0, 3) = 5e4;
  struct Case {
    const char* name;
    Matrix<double> H;
    double dt;
  };
  const Case cases[] = {
      {"two states", random_hermitian<double>(rng, 2, 5e3), 1e-6},
      {"five states", random_hermitian<double>(rng, 5, 5e3), 1e-6},
      {"not square", Matrix<double>(3, 4, 1.0), 1e-6},
      {"empty", Matrix<double>(), 1e-6},
      {"beyond the largest radius", random_hermitian<double>(rng, 4, 1e5), 1e-5},
      {"not a number before a larger row", with_nan, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<complex> U(2, 2, complex(7.0, -1.0));
    EXPECT_FALSE(real_taylor_propagator(U, c.H, c.dt));
    ASSERT_EQ(U.rows(), 2u);
    for (const complex& u : U) EXPECT_EQ(u, complex(7.0, -1.0));
  }
}

// Whether U holds the bits of V.
bool same_bits(const Matrix<complex>& U, const Matrix<complex>& V) {
  return U.rows() == V.rows() && U.cols() == V.cols() &&
         std::memcmp(U.vector(), V.vector(), U.size() * sizeof(complex)) == 0;
}

// Steps of one block side by side: each lane as the step alone, whatever the others hold
// (series of different lengths, a step without its odd terms, one over the radius limit),
// at every vector width.
TEST(TaylorPropagators, EachStepAsAlone) {
  struct WidestAfter {
    ~WidestAfter() { detail::use_taylor_propagator_width(0); }
  } restore;
  std::mt19937_64 rng(seed + 4);
  struct Case {
    const char* name;
    std::size_t n, count;
    double scale[taylor_batch];  // Hz; 0: every state one energy
    double dt[taylor_batch];
  };
  const Case cases[] = {
      {"four steps of three states", 3, 4, {5e3, 5e3, 5e3, 5e3}, {1e-6, 1e-6, 1e-6, 1e-6}},
      {"series of different lengths", 4, 4, {2e2, 5e3, 1e4, 3e4}, {1e-6, 1e-6, 2e-6, 1e-6}},
      {"a step without odd terms", 5, 3, {0.0, 5e3, 4e3, 0.0}, {1e-6, 1e-6, 7e-7, 0.0}},
      {"a step over the radius limit", 4, 4, {5e3, 1e5, 5e3, 5e3}, {1e-6, 1e-5, 1e-6, 1e-6}},
      {"one step", 8, 1, {6e3, 0.0, 0.0, 0.0}, {1.3e-6, 0.0, 0.0, 0.0}},
      {"the largest size",
       taylor_propagator_limit,
       2,
       {3e3, 2e3, 0.0, 0.0},
       {1e-6, 1e-6, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix<complex> H[taylor_batch];
    const Matrix<complex>* lanes[taylor_batch];
    for (std::size_t l = 0; l < c.count; l++) {
      H[l] = c.scale[l] > 0.0 ? random_hermitian<complex>(rng, c.n, c.scale[l])
                              : Matrix<complex>(c.n, c.n, complex(0.0));
      for (std::size_t i = 0; i < c.n; i++) H[l](i, i) += complex(321.0);
      lanes[l] = &H[l];
    }
    for (int width : {2, 4}) {
      SCOPED_TRACE(width);
      if (!detail::use_taylor_propagator_width(width)) continue;
      Matrix<complex> U[taylor_batch];
      for (Matrix<complex>& u : U) u = Matrix<complex>(2, 2, complex(7.0, -1.0));
      const unsigned done = taylor_propagators(U, lanes, c.dt, c.count);
      for (std::size_t l = 0; l < c.count; l++) {
        SCOPED_TRACE(l);
        Matrix<complex> alone;
        const bool taken = taylor_propagator(alone, H[l], c.dt[l]);
        ASSERT_EQ((done >> l) & 1u, taken ? 1u : 0u);
        if (taken)
          EXPECT_TRUE(same_bits(U[l], alone));
        else
          EXPECT_TRUE(same_bits(U[l], Matrix<complex>(2, 2, complex(7.0, -1.0))));
      }
      EXPECT_EQ(done >> c.count, 0u);
    }
  }
}

// H_l = T_0 + sum f_lk T_k formed inside the kernel gives the bits of the sum evaluated
// element by element first; calls it cannot serve write nothing.
TEST(TaylorPropagators, SumsOfMatricesAsTheirEvaluation) {
  std::mt19937_64 rng(seed + 5);
  constexpr std::size_t n = 4, terms = 5, count = 3;
  std::vector<Matrix<complex>> T;
  for (std::size_t k = 0; k < terms; k++) T.push_back(random_hermitian<complex>(rng, n, 3e3));
  const complex* elements[terms];
  for (std::size_t k = 0; k < terms; k++) elements[k] = T[k].vector();
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  complex factors[count * (terms - 1)];
  for (complex& f : factors) f = expi(angle(rng));
  const double dt[count] = {1e-6, 1e-6, 5e-7};
  Matrix<complex> U[taylor_batch];
  ASSERT_EQ(taylor_propagators(U, n, elements, terms, factors, dt, count), 7u);
  for (std::size_t l = 0; l < count; l++) {
    SCOPED_TRACE(l);
    Matrix<complex> H(T[0]);
    for (std::size_t k = 1; k < terms; k++)
      for (std::size_t e = 0; e < n * n; e++)
        H.vector()[e] += factors[l * (terms - 1) + k - 1] * T[k].vector()[e];
    Matrix<complex> alone;
    ASSERT_TRUE(taylor_propagator(alone, H, dt[l]));
    EXPECT_TRUE(same_bits(U[l], alone));
  }
  // With the angles asked for, the phase of each step's mean is left out: that phase times
  // the unphased step is the phased one, to the bit, and the angle is -2 pi dt mean.
  Matrix<complex> unphased[taylor_batch];
  double angles[taylor_batch] = {};
  ASSERT_EQ(taylor_propagators(unphased, n, elements, terms, factors, dt, count, angles), 7u);
  for (std::size_t l = 0; l < count; l++) {
    SCOPED_TRACE(l);
    Matrix<complex> phased(unphased[l]);
    for (complex& u : phased) u = expi(angles[l]) * u;
    EXPECT_TRUE(same_bits(phased, U[l]));
    double mean = 0.0;
    for (std::size_t i = 0; i < n; i++) {
      complex h = T[0](i, i);
      for (std::size_t k = 1; k < terms; k++) h += factors[l * (terms - 1) + k - 1] * T[k](i, i);
      mean += h.re;
    }
    EXPECT_NEAR(angles[l], -2 * M_PI * dt[l] * mean / n, 1e-15);
  }
  // Refused: no steps, too many, a size or a number of terms outside the kernels'.
  Matrix<complex> untouched[taylor_batch];
  EXPECT_EQ(taylor_propagators(untouched, n, elements, terms, factors, dt, 0), 0u);
  EXPECT_EQ(taylor_propagators(untouched, n, elements, terms, factors, dt, taylor_batch + 1), 0u);
  EXPECT_EQ(taylor_propagators(untouched, 2, elements, terms, factors, dt, count), 0u);
  EXPECT_EQ(taylor_propagators(untouched, taylor_propagator_limit + 1, elements, terms, factors, dt,
                               count),
            0u);
  EXPECT_EQ(
      taylor_propagators(untouched, n, elements, taylor_sum_terms_limit + 1, factors, dt, count),
      0u);
  const Matrix<complex> two(2, 2, complex(1.0)), four(T[0]);
  const Matrix<complex>* mixed[2] = {&four, &two};
  EXPECT_EQ(taylor_propagators(untouched, mixed, dt, 2), 0u);
  for (const Matrix<complex>& u : untouched) EXPECT_TRUE(u.empty());
}

}  // namespace taylor_propagator_test
}  // namespace korvex
