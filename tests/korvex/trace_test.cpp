// Traces and Hermitian sums against full sums over all elements, and their refusals.
#include "korvex/trace"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace trace_test {

using testing::expect_refusals;

// Put where a function must not read: a single use would turn the sum into NaN, and a comparison
// with NaN fails.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Fixed so that a failure can be repeated. Other tests add 1 or 2 to draw different matrices, and
// each prints the seed it used.
constexpr unsigned seed = 20240611;

// A random Hermitian n x n matrix: real diagonal, a(j,i) = conj(a(i,j)).
Matrix<complex> random_hermitian(std::mt19937& random, long n) {
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  Matrix<complex> m(n, n);
  for (std::size_t i = 0; i < m.rows(); i++) {
    m(i, i) = complex(value(random), 0.0);
    // Only elements above the diagonal are drawn; each one below is the conjugate of its mirror,
    // so the matrix is Hermitian exactly, not just to rounding.
    for (std::size_t j = i + 1; j < m.cols(); j++) {
      const double im = value(random);  // drawn first: one order on every compiler
      m(i, j) = complex(value(random), im);
      m(j, i) = conj(m(i, j));
    }
  }
  return m;
}

// Re of the sum of every element.
double full_sum(const Matrix<complex>& a) {
  // For a Hermitian matrix the real part is the whole sum, since a(i,j) and a(j,i) have opposite
  // imaginary parts that cancel.
  double sum = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) sum += a(i, j).re;
  return sum;
}

// Re tr(a b) from the whole product.
double full_trace_product(const Matrix<complex>& a, const Matrix<complex>& b) {
  // Visits all pairs (i, k) and uses no symmetry, which makes it an independent reference for the
  // Hermitian shortcut. b must have at least as many rows as a has columns, and as many columns as
  // a has rows.
  double sum = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t k = 0; k < a.cols(); k++) sum += (a(i, k) * b(k, i)).re;
  return sum;
}

TEST(Trace, Examples) {
  const complex diagonal[4] = {{1, 5}, {0, 0}, {0, 0}, {2, -3}};
  const Matrix<complex> d(2, 2, diagonal);
  // 1 + 2 = 3; the imaginary parts 5 and -3 on the diagonal do not enter either result.
  EXPECT_EQ(trace(d), 3.0);
  EXPECT_EQ(real_trace(d), 3.0);

  const complex hermitian[4] = {{1, 0}, {2, 1}, {2, -1}, {3, 0}};
  // Diagonal 1 + 3 plus twice the real part 2 of the element above it gives 8; the imaginary parts
  // 1 and -1 cancel.
  EXPECT_EQ(hermitian_sum(Matrix<complex>(2, 2, hermitian)), 8.0);

  // Imaginary parts of the diagonal are not summed, whatever they hold.
  const complex nan_imaginary[1] = {{4, nan}};
  EXPECT_EQ(trace(Matrix<complex>(1, 1, nan_imaginary)), 4.0);
  EXPECT_EQ(real_trace(Matrix<complex>(1, 1, nan_imaginary)), 4.0);
}

TEST(Trace, AgainstFullSums) {
  std::mt19937 random(seed);
  // Size 1 has no off-diagonal elements, so there the diagonal has to be handled alone.
  for (const long n : {1L, 2L, 3L, 5L, 8L}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", n = " << n);
    const Matrix<complex> a = random_hermitian(random, n);
    const Matrix<complex> b = random_hermitian(random, n);
    double diagonal = 0.0;
    std::vector<double> d;
    double weighted = 0.0;
    for (std::size_t i = 0; i < a.rows(); i++) {
      diagonal += a(i, i).re;
      // The weights run -1, -0.5, 0, 0.5 and on, so the larger sizes cover negative, zero and
      // positive factors.
      d.push_back(0.5 * double(i) - 1.0);
      weighted += d.back() * b(i, i).re;
    }
    EXPECT_NEAR(trace(a), diagonal, 1e-12);
    EXPECT_NEAR(real_trace(a), diagonal, 1e-12);
    EXPECT_NEAR(hermitian_sum(a), full_sum(a), 1e-12);
    EXPECT_NEAR(hermitian_trace_multiply(a, b), full_trace_product(a, b), 1e-12);
    // Compared with the sum for (a, b) on purpose: tr(ba) equals tr(ab), so exchanging the
    // arguments must not change the result.
    EXPECT_NEAR(hermitian_trace_multiply(b, a), full_trace_product(a, b), 1e-12);
    // In this overload the list stands for a diagonal matrix, so the trace is the sum of d[i]
    // times the real part of b(i,i).
    EXPECT_NEAR(hermitian_trace_multiply(BaseList<double>(n, d.data()), b), weighted, 1e-12);
  }
}

// The Hermitian forms read one triangle only, so garbage in the other changes nothing.
TEST(Trace, HermitianFormsReadOneTriangle) {
  std::mt19937 random(seed + 1);
  SCOPED_TRACE(::testing::Message() << "seed " << seed + 1);
  const Matrix<complex> a = random_hermitian(random, 4);
  const Matrix<complex> b = random_hermitian(random, 4);
  Matrix<complex> upper_a = a;  // lower triangle of a spoilt
  Matrix<complex> lower_b = b;  // upper triangle of b spoilt
  for (std::size_t i = 0; i < 4; i++)
    for (std::size_t j = 0; j < i; j++) {
      // With j < i this spoils a below its diagonal and b above it. The product needs a(i,k) *
      // b(k,i) for i < k, which takes the upper triangle of a and the lower one of b; the other
      // half of the sum is its conjugate. Reading the same triangle from both would meet NaN. The
      // diagonals stay intact because both forms use them.
      upper_a(i, j) = complex(nan, nan);
      lower_b(j, i) = complex(nan, nan);
    }
  EXPECT_NEAR(hermitian_sum(upper_a), full_sum(a), 1e-12);
  EXPECT_NEAR(hermitian_trace_multiply(upper_a, lower_b), full_trace_product(a, b), 1e-12);
}

TEST(Trace, Refusals) {
  const Matrix<complex> undefined;
  // Filled with ones so that it counts as defined and only its shape can be refused.
  const Matrix<complex> wide(2, 3, complex(1, 0));
  const Matrix<complex> two(2, 2, complex(1, 0));
  const Matrix<complex> three(3, 3, complex(1, 0));
  double values[3] = {1, 2, 3};
  // Three entries match the columns of wide, leaving its shape as the reason for refusal there;
  // against two the length itself is wrong.
  const BaseList<double> d3(3, values);
  const char* not_square = "Matrix is not square/undefined";
  // An undefined matrix is refused in issquare, before the shape message can be raised, although
  // that message mentions undefined too. The name reported may differ from the function called:
  // real_trace on a 2x3 matrix is refused as real_diag.
  expect_refusals({
      {"trace, undefined", [&] { trace(undefined); }, "Undefined", "issquare"},
      {"trace, 2x3", [&] { trace(wide); }, not_square, "trace"},
      {"real_trace, undefined", [&] { real_trace(undefined); }, "Undefined", "issquare"},
      {"real_trace, 2x3", [&] { real_trace(wide); }, not_square, "real_diag"},
      {"hermitian_sum, undefined", [&] { hermitian_sum(undefined); }, "Undefined", "issquare"},
      {"hermitian_sum, 2x3", [&] { hermitian_sum(wide); }, not_square, "hermitian_sum"},
      {"product, first undefined", [&] { hermitian_trace_multiply(undefined, two); }, "Undefined",
       "issquare"},
      {"product, second undefined", [&] { hermitian_trace_multiply(two, undefined); }, "Undefined",
       "issquare"},
      {"product, first 2x3", [&] { hermitian_trace_multiply(wide, two); }, not_square,
       "hermitian_trace_multiply"},
      {"product, second 2x3", [&] { hermitian_trace_multiply(two, wide); }, not_square,
       "hermitian_trace_multiply"},
      {"product, 2x2 and 3x3", [&] { hermitian_trace_multiply(two, three); }, "Mismatch",
       "hermitian_trace_multiply"},
      {"list, undefined", [&] { hermitian_trace_multiply(d3, undefined); }, "Undefined",
       "issquare"},
      {"list, 2x3", [&] { hermitian_trace_multiply(d3, wide); }, not_square,
       "hermitian_trace_multiply"},
      {"list of 3, 2x2", [&] { hermitian_trace_multiply(d3, two); }, "Mismatch",
       "hermitian_trace_multiply"},
  });
}

// The complex trace and the trace of a product of rectangular matrices, against the whole
// product summed in long double.
TEST(Trace, ComplexTraceAndTraceMultiply) {
  std::mt19937 random(seed + 2);
  SCOPED_TRACE(::testing::Message() << "seed " << seed + 2);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // No symmetry is imposed here, so a shortcut that reads one triangle would give a wrong trace.
  auto general = [&](long rows, long cols) {
    Matrix<complex> m(rows, cols);
    for (complex& z : m) {
      const double im = value(random);
      z = complex(value(random), im);
    }
    return m;
  };
  const complex diagonal[4] = {{1, 5}, {7, 7}, {7, 7}, {2, -3}};
  // The diagonal gives (1 + 2, 5 - 3) = (3, 2); an off-diagonal 7 taken by mistake would show.
  EXPECT_EQ(complex_trace(Matrix<complex>(2, 2, diagonal)), complex(3, 2));
  // The first pair is written out so that the type of the whole list can be deduced; the rest
  // follow it.
  for (const auto& [rows, cols] : {std::pair{1L, 1L}, {1L, 3L}, {3L, 2L}, {4L, 4L}}) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << cols);
    const Matrix<complex> a = general(rows, cols);
    // b has the transposed shape, so both products are square: for 1x3 ab is 1x1 and ba is 3x3,
    // with the same trace.
    const Matrix<complex> b = general(cols, rows);
    // Where long double is wider than double, the reference adds almost no rounding of its own to
    // the tight 1e-14 tolerance.
    long double re = 0, im = 0;
    for (long i = 0; i < rows; i++)
      for (long k = 0; k < cols; k++) {
        const complex x = a(i, k), y = b(k, i);
        re += (long double)x.re * y.re - (long double)x.im * y.im;
        im += (long double)x.re * y.im + (long double)x.im * y.re;
      }
    const complex got = trace_multiply(a, b);
    EXPECT_NEAR(got.re, double(re), 1e-14);
    EXPECT_NEAR(got.im, double(im), 1e-14);
    // tr(ab) = tr(ba)
    const complex swapped = trace_multiply(b, a);
    EXPECT_NEAR(swapped.re, got.re, 1e-14);
    EXPECT_NEAR(swapped.im, got.im, 1e-14);
  }
  const Matrix<complex> undefined;
  const Matrix<complex> wide(2, 3, complex(1, 0));
  // trace_multiply accepts rectangular factors, so it makes no demand for square ones and reports
  // an undefined factor under its own name. Two 2x3 matrices fail because the second would have to
  // be 3x2.
  expect_refusals({
      {"complex_trace, undefined", [&] { complex_trace(undefined); }, "Undefined", "issquare"},
      {"complex_trace, 2x3", [&] { complex_trace(wide); }, "Matrix is not square/undefined",
       "trace"},
      {"trace_multiply, first undefined", [&] { trace_multiply(undefined, wide); }, "Undefined",
       "trace_multiply"},
      {"trace_multiply, second undefined", [&] { trace_multiply(wide, undefined); }, "Undefined",
       "trace_multiply"},
      {"trace_multiply, 2x3 and 2x3", [&] { trace_multiply(wide, wide); }, "Mismatch",
       "trace_multiply (2x3 matrix vs. 2x3)"},
  });
}

}  // namespace trace_test
}  // namespace korvex
