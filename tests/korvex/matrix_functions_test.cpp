// Matrix exponentials and powers through eigensystems: exact cases, the two evaluation paths
// of hermitian_exp, unitarity of propagators, and a Taylor-series reference.
#include "korvex/matrix_functions"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "eigen_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"
#include "loops_testing.h"
#include "random_testing.h"

namespace korvex {
namespace matrix_functions_test {

using testing::max_difference;

constexpr double two_pi = 2 * std::numbers::pi;

// exp(z A) by scaling, a Taylor series and squaring: independent of any eigensystem.
Matrix<complex> series_exp(const Matrix<complex>& a, const complex& z) {
  const std::size_t n = a.rows();
  // The largest entry times n bounds any row sum of z A, so this is an upper bound on its norm.
  // Halving it to 0.25 or less makes the series converge fast: a bound of 3 takes 4 halvings, to
  // 0.1875, and a scale of 1/16.
  double size = testing::max_abs(a) * abs(z) * double(n);
  int squarings = 0;
  while (size > 0.25) {
    size /= 2;
    squarings++;
  }
  // A power of two, so the scaling adds no rounding error short of underflow.
  const double scale = std::ldexp(1.0, -squarings);
  Matrix<complex> x = a;
  for (complex& e : x) e = e * z * scale;
  Matrix<complex> sum = identity<complex>(long(n)), term = identity<complex>(long(n));
  // After step k, term holds x^k / k!. With the norm at most 0.25, what is left out after 30 terms
  // is far below double precision.
  for (int k = 1; k <= 30; k++) {
    term = testing::plain_product(term, x);
    for (complex& e : term) e = e * (1.0 / k);
    for (std::size_t i = 0; i < sum.size(); i++) sum.begin()[i] += term.begin()[i];
  }
  // Each pass doubles the exponent, so s passes undo the division by 2^s.
  for (int s = 0; s < squarings; s++) sum = testing::plain_product(sum, sum);
  return sum;
}

// With a zero factor each eigenvalue maps to 1 and only the product of the eigenvectors with their
// adjoint is left, which is the identity up to rounding.
TEST(matrix_functions, ZeroFactorsGiveTheIdentity) {
  const Matrix<complex> h = testing::random_hermitian(6, 40);
  const Matrix<double> s = testing::random_symmetric(6, 41);
  const Matrix<complex> one = identity<complex>(6);
  EXPECT_LT(max_difference(hermitian_exp(h, complex(0, 0)), one), 1e-14);
  EXPECT_LT(max_difference(hermitian_expi(s, 0.0), one), 1e-14);
  EXPECT_LT(max_difference(hermitian_pow(h, 0.0), one), 1e-14);
}

// The eigenvectors of a diagonal matrix are the unit vectors, so the result is known exactly:
// phases of -0.195 and +0.0416 turns on the diagonal, and zeros elsewhere.
TEST(matrix_functions, DiagonalPropagator) {
  const double a = 1500.0, b = -320.0, dt = 1.3e-4;
  const complex values[] = {a, 0, 0, b};
  const Matrix<complex> h(2, 2, values);
  const Matrix<complex> u = hermitian_exp(h, complex(0, -two_pi * dt));
  EXPECT_LT(abs(u(0, 0) - expi(-two_pi * a * dt)), 1e-15);
  EXPECT_LT(abs(u(1, 1) - expi(-two_pi * b * dt)), 1e-15);
  EXPECT_LT(abs(u(0, 1)), 1e-15);
  EXPECT_LT(abs(u(1, 0)), 1e-15);
}

TEST(matrix_functions, BothPathsOfHermitianExpAgree) {
  const Matrix<complex> h = testing::random_hermitian(7, 42);
  const Matrix<complex> direct = hermitian_exp(h, complex(0, 0.8));
  // A real part of 1e-300 is nonzero, which selects the general path, yet it is far too small to
  // change the result. The two paths can therefore be compared almost to the last bit.
  const Matrix<complex> general = hermitian_exp(h, complex(1e-300, 0.8));
  EXPECT_LT(max_difference(direct, general), 1e-15);
  EXPECT_LT(max_difference(direct, series_exp(h, complex(0, 0.8))), 1e-13);
  // A real part too.
  EXPECT_LT(max_difference(hermitian_exp(h, complex(0.3, -0.5)), series_exp(h, complex(0.3, -0.5))),
            1e-13);
}

TEST(matrix_functions, PropagatorsAreUnitary) {
  for (const std::size_t n : {2u, 3u, 10u, 33u, 64u}) {
    const unsigned seed = 3000 + unsigned(n);
    SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
    const double dt = 2e-5;
    Matrix<double> s = testing::random_symmetric(n, seed);
    // With this scale and dt the phase is 2 pi x 5e3 x 2e-5, about 0.63 radians per unit of the
    // original eigenvalue.
    for (double& x : s) x *= 5e3;  // Hz
    Matrix<complex> u;
    hermitian_expi(u, s, -two_pi * dt);
    EXPECT_LT(testing::row_unitarity_error(u), 1e-12);
    // The same as the complex propagator of the same matrix.
    Matrix<complex> h;
    // The assignment converts the real matrix to a complex one, so the real and the complex
    // eigensystem work on the same input.
    h = s;
    const Matrix<complex> v = hermitian_exp(h, complex(0, -two_pi * dt));
    EXPECT_LT(testing::row_unitarity_error(v), 1e-12);
    EXPECT_LT(max_difference(u, v), 1e-12);
    EXPECT_LT(max_difference(u, series_exp(h, complex(0, -two_pi * dt))), 1e-11);
  }
}

TEST(matrix_functions, HermitianPower) {
  const Matrix<complex> h = testing::random_hermitian(5, 43);
  // A^2 and (A^2)^(1/2) for the positive definite A^2.
  const Matrix<complex> square = testing::plain_product(h, h);
  // A whole-number power is defined for negative eigenvalues too, so h need not be positive. The
  // square root below does need that, which is why it is taken of the square.
  EXPECT_LT(max_difference(hermitian_pow(h, 2.0), square), 1e-13);
  const Matrix<complex> root = hermitian_pow(square, 0.5);
  EXPECT_LT(max_difference(testing::plain_product(root, root), square), 1e-13);
  // A negative eigenvalue with a non-integer power gives NaN, without an exception.
  const complex values[] = {-1, 0, 0, 4};
  const Matrix<complex> p = hermitian_pow(Matrix<complex>(2, 2, values), 0.5);
  bool nan = false;
  // The NaN arises in one eigenvalue, and the products with the eigenvectors can spread it, so the
  // check accepts it in any element.
  for (const complex& z : p) nan = nan || std::isnan(z.re) || std::isnan(z.im);
  EXPECT_TRUE(nan);
}

TEST(matrix_functions, GeneralExponential) {
  const double e = std::exp(1.0);
  // The matrix is not Hermitian and has eigenvalues 1 and 2. Its exponential is e and e^2 on the
  // diagonal, e^2 - e above it and 0 below. The tolerance is scaled by e^2, the largest entry.
  const complex values[] = {1, 1, 0, 2};
  const Matrix<complex> g = general_exp(Matrix<complex>(2, 2, values), complex(1, 0));
  const double tol = 1e-14 * e * e;
  EXPECT_LT(abs(g(0, 0) - e), tol);
  EXPECT_LT(abs(g(0, 1) - (e * e - e)), tol);
  EXPECT_LT(abs(g(1, 0)), tol);
  EXPECT_LT(abs(g(1, 1) - e * e), tol);

  const Matrix<complex> a = testing::random_general(6, 44);
  EXPECT_LT(max_difference(general_exp(a, complex(0.2, -1.1)), series_exp(a, complex(0.2, -1.1))),
            1e-12);
}

TEST(matrix_functions, GeneralPower) {
  const Matrix<complex> a = testing::random_general(5, 45);
  // The cube is compared with two plain products, and the square root by squaring it back, so
  // neither check needs a second eigensystem.
  EXPECT_LT(
      max_difference(general_pow(a, 3.0), testing::plain_product(testing::plain_product(a, a), a)),
      1e-12);
  const Matrix<complex> root = general_pow(a, 0.5);
  EXPECT_LT(max_difference(testing::plain_product(root, root), a), 1e-12);
}

TEST(matrix_functions, ErrorsPassThroughAndLeaveTheDestination) {
  // The destination starts with a recognizable value, so that a resize or a partial write before
  // the error would show. The messages name the eigensystem routines, since the errors come from
  // there unchanged.
  Matrix<complex> dest(1, 1, complex(7, 7));
  testing::expect_refusals({
      {"not square", [&] { hermitian_exp(dest, Matrix<complex>(2, 3, complex(0, 0)), 1.0); },
       "Matrix is not square/undefined", "hermitian_eigensystem"},
      {"undefined", [&] { hermitian_pow(dest, Matrix<complex>(), 1.0); }, "Undefined", "issquare"},
      {"real not square", [&] { hermitian_expi(dest, Matrix<double>(3, 2, 0.0), 1.0); },
       "Matrix is not square/undefined", "hermitian_eigensystem"},
      {"general not square", [&] { general_exp(Matrix<complex>(3, 2, complex(0, 0)), 1.0); },
       "Matrix is not square/undefined", "eigensystem"},
  });
  // The size is asserted first because the element access below would be invalid on an emptied
  // matrix.
  ASSERT_EQ(dest.size(), 1u);
  EXPECT_EQ(dest(0, 0), complex(7, 7));
}

TEST(matrix_functions, DestinationMayBeTheArgument) {
  const Matrix<complex> h = testing::random_hermitian(4, 46);
  Matrix<complex> in_place = h;
  hermitian_exp(in_place, in_place, complex(0, 1));
  // The difference must be exactly zero: both calls do the same arithmetic, provided the argument
  // is fully used before the destination is overwritten.
  EXPECT_EQ(max_difference(in_place, hermitian_exp(h, complex(0, 1))), 0.0);
}

}  // namespace matrix_functions_test
}  // namespace korvex
