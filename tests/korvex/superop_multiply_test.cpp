// Superoperators applied to operators: both orders against explicit sums over the
// vectorised operator, and the refusals.
#include "korvex/superop_multiply"

#include <gtest/gtest.h>

#include <random>

#include "korvex/Exceptions"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace superop_multiply_test {

using testing::expect_refusals;
using testing::random_matrix;

// Fixed, and traced on failure, so that a failing run can be repeated.
constexpr unsigned seed = 99;

TEST(SuperopMultiply, BothOrdersAgainstExplicitSums) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  // An operator of n x n has n^2 elements, so a 3x3 operator needs a 9x9 superoperator.
  const Matrix<complex> S = random_matrix<complex>(rng, 9, 9),
                        X = random_matrix<complex>(rng, 3, 3);
  // The wrong size and the filler value show that the call resizes and overwrites its destination.
  Matrix<complex> right(2, 2, complex(5.0));
  superop_multiply(right, S, X);
  const Matrix<complex> left = superop_multiply(X, S);
  ASSERT_EQ(right.rows(), 3u);
  ASSERT_EQ(left.rows(), 3u);
  for (std::size_t p = 0; p < 9; p++) {
    complex r(0.0), l(0.0);
    for (std::size_t q = 0; q < 9; q++) {
      // The operator is read in storage order as a vector: a column to the right of S here, a row
      // to its left in the next sum, without conjugation.
      r += S(p, q) * X.begin()[q];
      l += X.begin()[q] * S(q, p);
    }
    EXPECT_LT(abs(right.begin()[p] - r), 1e-14) << p;
    EXPECT_LT(abs(left.begin()[p] - l), 1e-14) << p;
  }

  // At 1x1 both arguments fit either role, and the product is exact.
  const Matrix<double> one(1, 1, 3.0), two(1, 1, -2.0);
  EXPECT_EQ(superop_multiply(one, two)(0, 0), -6.0);
}

TEST(SuperopMultiply, Refusals) {
  // These two fit each other, 4 = 2^2, so the cases below that use both fail only for their
  // destination.
  Matrix<double> S(4, 4, 1.0), X(2, 2, 1.0);
  const Matrix<double> three(3, 3, 1.0), wide(2, 3, 1.0);
  expect_refusals({
      {"4x4 and 3x3", [&] { superop_multiply(S, three); }, "Mismatch",
       "superop_multiply (16 vs. 3)"},
      {"undefined a", [&] { superop_multiply(Matrix<double>(), X); }, "Undefined", "issquare"},
      {"undefined b", [&] { superop_multiply(S, Matrix<double>()); }, "Undefined", "issquare"},
      {"a not square", [&] { superop_multiply(wide, X); }, "Matrix is not square/undefined",
       "superop_multiply"},
      {"b not square", [&] { superop_multiply(S, wide); }, "Matrix is not square/undefined",
       "superop_multiply"},
      {"destination is the operator", [&] { superop_multiply(X, S, X); }, "Input used as output",
       "multiply"},
      {"destination is the superoperator", [&] { superop_multiply(S, S, X); },
       "Input used as output", "multiply"},
  });
  // S was also passed as a destination; its size and values must survive the refusal.
  EXPECT_EQ(S.rows(), 4u);
  EXPECT_EQ(S(3, 3), 1.0);
}

}  // namespace superop_multiply_test
}  // namespace korvex
