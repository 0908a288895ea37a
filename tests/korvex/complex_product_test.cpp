// The register-blocked complex product engine behind the own loops of multiply and the
// conjugate-transposed products: against the long-double reference and the plain loop, over
// every square size to 40 and shapes on both sides of each panel and chunk edge, for every
// vector width the processor has.
#include "korvex/detail/complex_product.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "korvex/Matrix"
#include "korvex/RawMatrix"
#include "korvex/complex"
#include "korvex/multiply"
#include "korvex/multiply_conj_transpose"
#include "matrix_testing.h"
#include "random_testing.h"

namespace korvex {
namespace complex_product_test {

using testing::matches;
using testing::Op;
using testing::product_seed;
using testing::reference_product;

// The vector widths of this processor; the engine is left at the widest afterwards.
std::vector<int> widths() {
  std::vector<int> found;
  for (int w : {2, 4, 8})
    if (detail::use_complex_product_width(w)) found.push_back(w);
  detail::use_complex_product_width(0);
  return found;
}

struct WidestAfter {
  ~WidestAfter() { detail::use_complex_product_width(0); }
};

// The plain loop of each product, one running sum per element in ascending inner index.
// Without fused multiply-adds in this build its results must be the engine's to the bit.
enum class Form { plain, times_adjoint, adjoint_times };

template <class TB>
[[gnu::optimize("fp-contract=off")]] Matrix<complex> plain_loop(Form form,
                                                               const Matrix<complex>& a,
                                                               const Matrix<TB>& b) {
  const std::size_t rows = form == Form::adjoint_times ? a.cols() : a.rows();
  const std::size_t inner = form == Form::adjoint_times ? a.rows() : a.cols();
  const std::size_t cols = form == Form::times_adjoint ? b.rows() : b.cols();
  Matrix<complex> c(static_cast<long>(rows), static_cast<long>(cols));
  for (std::size_t i = 0; i < rows; i++)
    for (std::size_t j = 0; j < cols; j++) {
      complex sum(0.0, 0.0);
      for (std::size_t k = 0; k < inner; k++) {
        if (form == Form::plain)
          sum += a(i, k) * b(k, j);
        else if (form == Form::times_adjoint)
          sum += a(i, k) * conj(b(j, k));
        else
          sum += conj(a(k, i)) * b(k, j);
      }
      c(i, j) = sum;
    }
  return c;
}

// A real b conjugates to itself: conj of (x, 0) must not enter the product as (x, -0).
template <>
[[gnu::optimize("fp-contract=off")]] Matrix<complex> plain_loop(Form form,
                                                               const Matrix<complex>& a,
                                                               const Matrix<double>& b) {
  const std::size_t rows = form == Form::adjoint_times ? a.cols() : a.rows();
  const std::size_t inner = form == Form::adjoint_times ? a.rows() : a.cols();
  const std::size_t cols = form == Form::times_adjoint ? b.rows() : b.cols();
  Matrix<complex> c(static_cast<long>(rows), static_cast<long>(cols));
  for (std::size_t i = 0; i < rows; i++)
    for (std::size_t j = 0; j < cols; j++) {
      complex sum(0.0, 0.0);
      for (std::size_t k = 0; k < inner; k++) {
        if (form == Form::times_adjoint)
          sum += a(i, k) * b(j, k);
        else
          sum += conj(a(k, i)) * b(k, j);
      }
      c(i, j) = sum;
    }
  return c;
}

Matrix<complex> run(Form form, const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> c;
  if (form == Form::plain) {
    c.create(static_cast<long>(a.rows()), static_cast<long>(b.cols()));
    blocked_multiply(RawMatrix<complex>(c), RawMatrix<complex>(a), RawMatrix<complex>(b), false);
  } else if (form == Form::times_adjoint) {
    multiply_conj_transpose(c, a, b);
  } else {
    conj_transpose_multiply(c, a, b);
  }
  return c;
}

Matrix<complex> run(Form form, const Matrix<complex>& a, const Matrix<double>& b) {
  Matrix<complex> c;
  if (form == Form::times_adjoint)
    multiply_conj_transpose(c, a, b);
  else
    conj_transpose_multiply(c, a, b);
  return c;
}

const char* name_of(Form form) {
  return form == Form::plain ? "a b" : form == Form::times_adjoint ? "a b^H" : "a^H b";
}

// One product of operands for rows x inner by inner x cols, checked at every width.
template <class TB>
void check_product(Form form, std::size_t rows, std::size_t inner, std::size_t cols,
                   unsigned seed) {
  const Matrix<complex> a = form == Form::adjoint_times
                                ? testing::seeded_matrix<complex>(inner, rows, seed)
                                : testing::seeded_matrix<complex>(rows, inner, seed);
  const Matrix<TB> b = form == Form::times_adjoint
                           ? testing::seeded_matrix<TB>(cols, inner, seed + 1)
                           : testing::seeded_matrix<TB>(inner, cols, seed + 1);
  const Op op_a = form == Form::adjoint_times ? Op::adjoint : Op::none;
  const Op op_b = form == Form::times_adjoint ? Op::adjoint : Op::none;
  const testing::Reference ref = reference_product(a, op_a, b, op_b);
  const Matrix<complex> plain = plain_loop(form, a, b);
  const WidestAfter restore;
  for (const int w : widths()) {
    SCOPED_TRACE(std::string(name_of(form)) + (std::is_same_v<TB, double> ? " real b" : "") +
                 ", " + std::to_string(rows) + "x" + std::to_string(inner) + " by " +
                 std::to_string(inner) + "x" + std::to_string(cols) + ", width " +
                 std::to_string(w) + ", seed " + std::to_string(seed));
    ASSERT_TRUE(detail::use_complex_product_width(w));
    const Matrix<complex> c = run(form, a, b);
    ASSERT_TRUE(matches(c, ref));
#ifndef __FMA__
    ASSERT_TRUE(testing::identical(c, plain));
#endif
  }
}

TEST(ComplexProduct, EverySquareSizeTo40) {
  for (std::size_t n = 1; n <= 40; n++) {
    for (const Form form : {Form::plain, Form::times_adjoint, Form::adjoint_times})
      check_product<complex>(form, n, n, n, product_seed + unsigned(n));
    for (const Form form : {Form::times_adjoint, Form::adjoint_times})
      check_product<double>(form, n, n, n, product_seed + unsigned(n));
  }
}

// Rows about the row blocks (4, 2, 1), columns about the panels (8, 4) and the old tiles
// (16), inner indices about the unrolling, the tiles and the packed chunk (256).
TEST(ComplexProduct, ShapesAcrossEachEdge) {
  const std::size_t rows[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33};
  const std::size_t inners[] = {1, 3, 4, 5, 8, 9, 16, 17, 255, 256, 257};
  const std::size_t cols[] = {1, 3, 4, 5, 7, 8, 9, 12, 16, 17, 33};
  unsigned seed = product_seed;
  for (const std::size_t m : rows)
    for (const std::size_t k : inners)
      for (const std::size_t n : cols) {
        seed += 2;
        for (const Form form : {Form::plain, Form::times_adjoint, Form::adjoint_times})
          check_product<complex>(form, m, k, n, seed);
        check_product<double>(Form::adjoint_times, m, k, n, seed);
      }
}

// Accumulation into a sub-block (step above its width): each element continues the sum from
// its old value, and nothing outside the block changes.
TEST(ComplexProduct, AccumulatesIntoSubBlock) {
  struct Case {
    std::size_t rows, inner, cols;
  };
  constexpr Case cases[] = {{4, 3, 5}, {9, 17, 9}, {17, 16, 12}, {5, 257, 3}};
  const WidestAfter restore;
  for (const Case& c : cases)
    for (const int w : widths()) {
      SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.inner) + "x" +
                   std::to_string(c.cols) + ", width " + std::to_string(w));
      ASSERT_TRUE(detail::use_complex_product_width(w));
      const Matrix<complex> a = testing::seeded_matrix<complex>(c.rows, c.inner, product_seed);
      const Matrix<complex> b = testing::seeded_matrix<complex>(c.inner, c.cols, product_seed + 1);
      const Matrix<complex> before =
          testing::seeded_matrix<complex>(c.rows + 2, c.cols + 3, product_seed + 2);
      Matrix<complex> d(before, mxflag::normal);
      blocked_multiply(RawMatrix<complex>(c.rows, c.cols, &d(1, 2), d.cols()),
                       RawMatrix<complex>(a), RawMatrix<complex>(b), true);
      for (std::size_t i = 0; i < d.rows(); i++)
        for (std::size_t j = 0; j < d.cols(); j++) {
          const bool inside = i >= 1 && i < 1 + c.rows && j >= 2 && j < 2 + c.cols;
          if (!inside) {
            ASSERT_EQ(d(i, j), before(i, j)) << i << "," << j;
            continue;
          }
          complex sum = before(i, j);
          for (std::size_t k = 0; k < c.inner; k++) sum += a(i - 1, k) * b(k, j - 2);
          const double scale = abs(before(i, j)) + double(c.inner);
          ASSERT_LE(abs(d(i, j) - sum), 1e-13 * scale) << i << "," << j;
        }
    }
}

}  // namespace complex_product_test
}  // namespace korvex
