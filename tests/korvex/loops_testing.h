// Reference matrix operations by plain loops, independent of the library's products, for
// the tests to compare the library against.
#ifndef KORVEX_TESTS_LOOPS_TESTING_H
#define KORVEX_TESTS_LOOPS_TESTING_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "korvex/BaseList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "scalar_testing.h"

namespace korvex::testing {

// a b by the triple loop: each element summed from zero in ascending inner index, in the
// element type of a(i, k) * b(k, j).
template <class TA, class TB>
auto plain_product(const Matrix<TA>& a, const Matrix<TB>& b) {
  using T = decltype(std::declval<TA>() * std::declval<TB>());
  Matrix<T> c(long(a.rows()), long(b.cols()));
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < b.cols(); ++j) {
      T sum(0.0);
      for (std::size_t k = 0; k < a.cols(); ++k) sum += a(i, k) * b(k, j);
      c(i, j) = sum;
    }
  return c;
}

// The conjugate transpose (the transpose of a real matrix).
template <class T>
Matrix<T> adjoint(const Matrix<T>& a) {
  Matrix<T> h(long(a.cols()), long(a.rows()));
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < a.cols(); ++j) h(j, i) = conjugate(a(i, j));
  return h;
}

// diag(d) as a dense matrix, the form the tests compare the list operations against.
template <class T>
Matrix<T> diagonal_matrix(const BaseList<T>& d) {
  Matrix<T> m(long(d.size()), long(d.size()), T(0.0));
  for (std::size_t i = 0; i < d.size(); ++i) m(i, i) = d[i];
  return m;
}

// The largest element-wise difference of two matrices of one shape (infinity otherwise).
template <class A, class B>
double max_difference(const Matrix<A>& a, const Matrix<B>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return std::numeric_limits<double>::infinity();
  double most = 0;
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < a.cols(); ++j)
      most = std::max(most, abs(as_complex(a(i, j)) - as_complex(b(i, j))));
  return most;
}

}  // namespace korvex::testing

#endif
