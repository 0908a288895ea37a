// The Pade exponential: its coefficients, the scaling rule, the rotation and scalar examples,
// odd and even orders, the partitioned form, the propagator against diagonalisation and the
// refusals.
#include "korvex/pade_propagator"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "control_testing.h"
#include "korvex/Exceptions"
#include "korvex/NMR/propagator"
#include "korvex/multiply"
#include "list_testing.h"
#include "matrix_testing.h"
#include "partition_testing.h"
#include "propagator_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace pade_propagator_test {

using testing::Capture;
using testing::expect_refusals;
using testing::mask;
using testing::max_difference;
using testing::sizes;
using testing::unitarity_error;

// Fixed, so a failure can be repeated. Each later random test adds its own offset to draw
// different numbers, and SCOPED_TRACE reports the seed in use.
constexpr unsigned seed = 2122;
constexpr double pi = std::numbers::pi;

class Pade : public ::testing::Test {
 protected:
  testing::ControlGuard guard;
};

TEST_F(Pade, CoefficientsOfOrderSix) {
  List<double> c;
  pade_coefficients(c, 6);
  // Each coefficient follows from the one before: c[k] = c[k-1] * (q-k+1) / (k * (2q-k+1)),
  // starting at 1. For q = 6 this gives 6/12 = 1/2, then 1/2 * 5/22 = 5/44, then 5/44 * 4/30 =
  // 1/66.
  const double expected[] = {1.0,       1.0 / 2,     5.0 / 44,    1.0 / 66,
                             1.0 / 792, 1.0 / 15840, 1.0 / 665280};
  // Order q has q + 1 coefficients. ASSERT stops the test here on a wrong size, before the loop
  // reads past the end.
  ASSERT_EQ(c.size(), 7u);
  // The tolerance is relative because the coefficients fall from 1 to about 1.5e-6. A single
  // absolute bound would hardly test the last ones.
  for (std::size_t k = 0; k < 7; k++) EXPECT_NEAR(c[k], expected[k], 4e-16 * expected[k]) << k;
  EXPECT_EQ(pade_order, 6u);
}

TEST_F(Pade, Examples) {
  // A rotation generator of norm pi/2: two squarings.
  Matrix<double> A(2, 2, 0.0);
  // The exponential of [[0, -t], [t, 0]] is the rotation [[cos t, -sin t], [sin t, cos t]], so t =
  // pi/2 gives 0, -1, 1, 0 row by row.
  A(0, 1) = -pi / 2;
  A(1, 0) = pi / 2;
  exppade_ip(A, 6);
  const double rotation[] = {0.0, -1.0, 1.0, 0.0};
  for (std::size_t n = 0; n < 4; n++) EXPECT_NEAR(A.begin()[n], rotation[n], 1e-14) << n;

  struct Case {
    const char* name;
    double a;
    std::size_t q;
    double tolerance;
  };
  const Case cases[] = {
      {"[1], scaled", 1.0, 6, 1e-14},        {"[0.5], not scaled", 0.5, 6, 1e-15},
      {"[0.5], odd order", 0.5, 7, 1e-15},   {"[-3]", -3.0, 6, 1e-14},
      {"[0.5], lowest order", 0.5, 3, 1e-6},
  };
  for (const Case& c : cases) {
    Matrix<double> m(1, 1, c.a);
    exppade_ip(m, c.q);
    EXPECT_NEAR(m(0, 0), std::exp(c.a), c.tolerance * std::exp(c.a)) << c.name;
  }
  Matrix<double> low(1, 1, 0.5);
  exppade_ip(low, 3);
  // The lower bound shows that the order argument is used: order 3 leaves an error above 1e-9,
  // whereas a result computed at order 6 would be far too accurate to pass.
  EXPECT_GT(std::fabs(low(0, 0) - std::exp(0.5)), 1e-9);
}

// Odd and even orders take the two branches of the sign rule.
TEST_F(Pade, OddAndEvenOrdersAgree) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (const std::size_t n : {1, 3, 6}) {
    const Matrix<complex> A = testing::random_matrix<complex>(rng, n, n);
    const Matrix<complex> expected = testing::reference_exp(A, 1.0);
    // Two even and two odd orders, all compared with the same reference, so a wrong sign in either
    // branch shows up against it.
    for (const std::size_t q : {6, 7, 8, 9}) {
      Matrix<complex> X(A);
      exppade_ip(X, q);
      EXPECT_LT(max_difference(X, expected), 1e-13) << n << " order " << q;
    }
    Matrix<double> R = testing::random_matrix<double>(rng, n, n);
    // Computed before the call below, which overwrites R with its exponential. The reference is
    // complex, so R is then converted for the comparison.
    const Matrix<complex> real_expected = testing::reference_exp(R, 1.0);
    exppade_ip(R, 7);
    Matrix<complex> Rc;
    Rc = R;
    EXPECT_LT(max_difference(Rc, real_expected), 1e-13) << n;
  }
}

// Hamiltonians of a few kilohertz over a microsecond.
TEST_F(Pade, PropagatorAgreesWithDiagonalisation) {
  std::mt19937_64 rng(seed + 1);
  SCOPED_TRACE(seed + 1);
  // The first two blocks are coupled and the third stands alone, which makes a 7 x 7 matrix of an
  // independent 4 x 4 and a 3 x 3 part.
  const matrix_partition P(mask(3, 3, "TT.TT...T"), sizes({2, 2, 3}));
  for (int partitioned = 0; partitioned < 2; partitioned++) {
    const Matrix<complex> H = testing::random_hermitian<complex>(rng, P, 4e3);
    Matrix<complex> A(H);
    // The Hamiltonian is in hertz and propagator(H, dt) gives exp(-2 pi i H dt), while
    // pade_propagator exponentiates A dt as it stands. The factor therefore has to be in A
    // already.
    A *= complex(0.0, -2 * pi);
    const double dt = 1e-6;
    Matrix<complex> U;
    pade_propagator(U, A, partitioned ? &P : nullptr, dt);
    EXPECT_LT(max_difference(U, propagator(H, dt)), 1e-12) << partitioned;
    EXPECT_LT(unitarity_error(U), 1e-12);
    // Steps of one generator commute and add up, so U(dt) U(2 dt) has to equal U(3 dt). This check
    // does not depend on the diagonalisation.
    Matrix<complex> U2, U3;
    pade_propagator(U2, A, nullptr, 2 * dt);
    pade_propagator(U3, A, nullptr, 3 * dt);
    EXPECT_LT(max_difference(multiply(U, U2), U3), 1e-12);
  }
}

// The partitioned form skips the absent blocks and gives the dense result.
TEST_F(Pade, PartitionedFormMatchesTheDenseForm) {
  std::mt19937_64 rng(seed + 2);
  SCOPED_TRACE(seed + 2);
  // Block (0, 2) is present but (2, 0) is not, so the mask is not symmetric. Products of matrices
  // with this pattern keep the pattern, so the exponential has no elements in the absent blocks.
  const matrix_partition P(mask(3, 3, "T.T.T...T"), sizes({2, 1, 3}));
  Matrix<complex> A = testing::random_matrix<complex>(rng, 6, 6);
  for (std::size_t i = 0; i < 6; i++)
    for (std::size_t j = 0; j < 6; j++) {
      // Turns an index into its block number for sizes 2, 1 and 3: 0 and 1 belong to block 0, 2 to
      // block 1, and 3 to 5 to block 2.
      const std::size_t bi = i < 2 ? 0 : i < 3 ? 1 : 2, bj = j < 2 ? 0 : j < 3 ? 1 : 2;
      // The dense form reads every element, so the absent blocks have to hold real zeros for both
      // forms to exponentiate the same matrix.
      if (!P.present(bi, bj)) A(i, j) = complex(0.0);
    }
  A *= 3.0;
  Matrix<complex> dense(A);
  exppade_ip(dense, 6);
  PartitionedMatrix<complex> X(A, P);
  Matrix<complex> U;
  exppade_ip(U, X, 6);
  EXPECT_LT(max_difference(U, dense), 1e-13);
  EXPECT_LT(max_difference(U, testing::reference_exp(A, 1.0)), 1e-12);
  // X is left scaled by 2^-s, s = floor(log2 |A|) + 2 for the infinity norm |A|.
  double norm = 0;
  for (std::size_t i = 0; i < 6; i++) {
    double row = 0;
    for (std::size_t j = 0; j < 6; j++) row += abs(A(i, j));
    norm = std::max(norm, row);
  }
  // A norm of 10, for example, has log2 of about 3.32, so s = 3 + 2 = 5 and X is left as A / 32.
  const int s = static_cast<int>(std::floor(std::log2(norm))) + 2;
  ASSERT_GT(s, 0);
  // Scaling by a power of two changes only the exponent of a double, so the elements are compared
  // exactly.
  for (std::size_t n = 0; n < 36; n++)
    EXPECT_EQ(X.matrix.begin()[n], std::ldexp(1.0, -s) * A.begin()[n]) << n;
}

TEST_F(Pade, DampedGeneratorFailsTheUnitarityCheck) {
  eigensystem_control.tolerance = 1e-8;
  Matrix<complex> A(2, 2, complex(0.0));
  // The exponential is unitary only if A is anti-Hermitian. The real parts of -1e3 make the
  // diagonal decay, by a factor of about e^-1 over the 1e-3 step, and so break that.
  A(0, 0) = complex(-1e3, -2 * pi * 100);
  A(1, 1) = complex(-1e3, 2 * pi * 100);
  A(0, 1) = A(1, 0) = complex(500.0, -2 * pi * 30);
  Matrix<complex> U;
  Capture err(std::cerr);
  pade_propagator(U, A, nullptr, 1e-3);
  EXPECT_EQ(err.text(), "Warning: non-unitary propagator / eigenvectors detected\n");
  // The check only warns: U is still filled, and it has to be the correct exponential of the
  // damped generator.
  EXPECT_LT(max_difference(U, testing::reference_exp(A, 1e-3)), 1e-13);
}

TEST_F(Pade, Refusals) {
  Matrix<double> real(2, 2, 1.0);
  Matrix<complex> A(2, 2, complex(1.0)), U;
  // A single present block covering the whole 2 x 2 matrix. It serves the case in which the output
  // U is the very matrix being exponentiated.
  PartitionedMatrix<complex> X(A, matrix_partition(mask(1, 1, "T"), sizes({2})));
  expect_refusals({
      {"order 2", [&] { exppade_ip(real, 2); }, "Invalid parameter",
       "exppade_ip: order must be >2"},
      {"zero matrix",
       [] {
         Matrix<complex> zero(3, 3, complex(0.0));
         exppade_ip(zero, 6);
       },
       "Failed", "exppade_ip: null input matrix"},
      {"undefined",
       [] {
         Matrix<double> none;
         exppade_ip(none, 6);
       },
       "Undefined", "issquare"},
      {"not square",
       [] {
         Matrix<complex> wide(2, 3, complex(1.0));
         exppade_ip(wide, 6);
       },
       "Matrix is not square/undefined", "exppade_ip"},
      {"U on the partitioned matrix", [&] { exppade_ip(X.matrix, X, 6); }, "Input used as output",
       "exppade_ip"},
      {"dt 0", [&] { pade_propagator(U, A, nullptr, 0.0); }, "Invalid parameter",
       "pade_propagator: dt"},
      {"dt negative", [&] { pade_propagator(U, A, nullptr, -1.0); }, "Invalid parameter",
       "pade_propagator: dt"},
      {"undefined generator", [&] { pade_propagator(U, Matrix<complex>(), nullptr, 1.0); },
       "Undefined", "pade_propagator"},
      {"partition of another shape",
       [&] {
         const matrix_partition three(sizes({3}));
         pade_propagator(U, A, &three, 1.0);
       },
       "Mismatch", "PartitionedMatrix (2x2 matrix vs. 3x3)"},
  });
  // Order 3 is the smallest one accepted, right next to the refused 2.
  Matrix<double> three(1, 1, 0.25);
  exppade_ip(three, 3);
  EXPECT_NEAR(three(0, 0), std::exp(0.25), 1e-6);
  // The refused call with order 2 works in place, so an unchanged element shows that the order was
  // checked before anything was written.
  EXPECT_EQ(real(0, 0), 1.0);
}

}  // namespace pade_propagator_test
}  // namespace korvex
