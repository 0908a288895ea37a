// Shared helpers of the product tests: an independent reference product summed in long
// double, and comparison within the rounding of a sum.
#ifndef KORVEX_TESTS_MATRIX_TESTING_H
#define KORVEX_TESTS_MATRIX_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "loops_testing.h"
#include "random_testing.h"
#include "scalar_testing.h"

namespace korvex::testing {

// Printed by every random test through SCOPED_TRACE.
constexpr unsigned product_seed = 20250612;

// op(X): X itself, its transpose, or its conjugate transpose.
enum class Op { none, transpose, adjoint };

template <class T>
complex op_element(const Matrix<T>& x, Op op, std::size_t i, std::size_t j) {
  if (op == Op::none) return as_complex(x(i, j));
  const complex z = as_complex(x(j, i));
  return op == Op::adjoint ? conj(z) : z;
}

inline std::size_t op_rows(std::size_t rows, std::size_t cols, Op op) {
  return op == Op::none ? rows : cols;
}

// op(a) op(b) by the plain triple loop in long double, with the bound sum |a||b| of each
// element that scales the rounding allowed.
struct Reference {
  std::size_t rows, cols, inner;
  std::vector<complex> value;
  std::vector<double> bound;
  complex operator()(std::size_t i, std::size_t j) const { return value[i * cols + j]; }
};

template <class TA, class TB>
Reference reference_product(const Matrix<TA>& a, Op op_a, const Matrix<TB>& b, Op op_b) {
  const std::size_t rows = op_rows(a.rows(), a.cols(), op_a);
  const std::size_t inner = op_rows(a.cols(), a.rows(), op_a);
  const std::size_t cols = op_rows(b.cols(), b.rows(), op_b);
  Reference ref{rows, cols, inner, std::vector<complex>(rows * cols),
                std::vector<double>(rows * cols)};
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      long double re = 0, im = 0;
      double bound = 0;
      for (std::size_t k = 0; k < inner; ++k) {
        const complex x = op_element(a, op_a, i, k), y = op_element(b, op_b, k, j);
        re += (long double)x.re * y.re - (long double)x.im * y.im;
        im += (long double)x.re * y.im + (long double)x.im * y.re;
        bound += abs(x) * abs(y);
      }
      ref.value[i * cols + j] = complex(double(re), double(im));
      ref.bound[i * cols + j] = bound;
    }
  return ref;
}

// got against the reference element by element, within 4 (inner + 2) eps of the bound.
template <class T>
::testing::AssertionResult matches(const Matrix<T>& got, const Reference& ref) {
  if (got.rows() != ref.rows || got.cols() != ref.cols)
    return ::testing::AssertionFailure() << "shape " << got.rows() << "x" << got.cols()
                                         << ", expected " << ref.rows << "x" << ref.cols;
  const double eps = std::numeric_limits<double>::epsilon();
  for (std::size_t i = 0; i < ref.rows; ++i)
    for (std::size_t j = 0; j < ref.cols; ++j) {
      const double allowed = 4 * eps * double(ref.inner + 2) * ref.bound[i * ref.cols + j];
      const double error = abs(as_complex(got(i, j)) - ref(i, j));
      if (!(error <= allowed))
        return ::testing::AssertionFailure()
               << "element (" << i << "," << j << ") is " << as_complex(got(i, j)) << ", expected "
               << ref(i, j) << " (error " << error << ", allowed " << allowed << ")";
    }
  return ::testing::AssertionSuccess();
}

// The reference as a complex matrix, to feed a second reference product.
inline Matrix<complex> as_matrix(const Reference& ref) {
  Matrix<complex> m(static_cast<long>(ref.rows), static_cast<long>(ref.cols));
  for (std::size_t n = 0; n < ref.value.size(); ++n) m.begin()[n] = ref.value[n];
  return m;
}

// Exact equality of every element and of the shape.
template <class T>
bool identical(const Matrix<T>& a, const Matrix<T>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t n = 0; n < a.rows() * a.cols(); ++n)
    if (a.begin()[n] != b.begin()[n]) return false;
  return true;
}

}  // namespace korvex::testing

#endif
