// The conjugate-transposed products: the register-blocked engine, which keeps each element's
// order of summation, and the diagonal and vector forms.
#include "korvex/multiply_conj_transpose"

#include <algorithm>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/small_products"
#include "korvex/detail/complex_product.h"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using detail::as_count;

constexpr const char* mct = "multiply_conj_transpose";
constexpr const char* ctm = "conj_transpose_multiply";

// The conjugate of B's elements as the engine applies it: complex B conjugated, real B not.
template <class TB>
detail::ProductOperand<TB> transposed(const Matrix<TB>& B) {
  return {B.begin(), 1, B.cols(), std::is_same_v<TB, complex>};
}

// C = A B^H: each element a dot product of two rows, ascending from 0. The engine sees B^H
// as the operand whose (j, k) element is conj(B(k, j)).
template <class TB>
void times_conj_transpose(Matrix<complex>& C, const Matrix<complex>& A, const Matrix<TB>& B) {
  const size_t rows = A.rows(), inner = A.cols(), cols = B.rows();
  C.create(as_count(rows), as_count(cols));
  if (rows == 0 || cols == 0) return;
  // A few states: the sums of small_products on B^H written out, the same terms in the same
  // order (the engine too conjugates B by negating its imaginary parts).
  if constexpr (std::is_same_v<TB, complex>) {
    if (rows <= small_product_limit && inner <= small_product_limit &&
        cols <= small_product_limit && inner > 0) {
      complex adjoint[small_product_limit * small_product_limit];
      const complex* const b = B.begin();
      for (size_t k = 0; k < inner; k++)
        for (size_t j = 0; j < cols; j++) adjoint[k * cols + j] = conj(b[j * inner + k]);
      if (rows == inner && inner == cols)
        small_product(C.begin(), cols, A.begin(), inner, adjoint, cols, rows);
      else
        small_product(C.begin(), cols, A.begin(), inner, adjoint, cols, rows, inner, cols, false);
      return;
    }
  }
  detail::complex_product(C.begin(), cols, rows, cols, inner, {A.begin(), inner, 1}, transposed(B),
                          false);
}

// C = A^H B: every element takes its terms in ascending k, the engine reading A^H as the
// operand whose (i, k) element is conj(A(k, i)).
template <class TB>
void conj_transpose_times(Matrix<complex>& C, const Matrix<complex>& A, const Matrix<TB>& B) {
  const size_t inner = A.rows(), rows = A.cols(), cols = B.cols();
  C.create(as_count(rows), as_count(cols));
  if (rows == 0 || cols == 0) return;
  // A few states: the sums of small_products on A^H written out, the same terms in the same
  // order (the engine too conjugates A by negating its imaginary parts).
  if constexpr (std::is_same_v<TB, complex>) {
    if (rows <= small_product_limit && inner <= small_product_limit &&
        cols <= small_product_limit && inner > 0) {
      complex adjoint[small_product_limit * small_product_limit];
      const complex* const a = A.begin();
      for (size_t i = 0; i < rows; i++)
        for (size_t k = 0; k < inner; k++) adjoint[i * inner + k] = conj(a[k * rows + i]);
      if (rows == inner && inner == cols)
        small_product(C.begin(), cols, adjoint, inner, B.begin(), cols, rows);
      else
        small_product(C.begin(), cols, adjoint, inner, B.begin(), cols, rows, inner, cols, false);
      return;
    }
  }
  detail::complex_product(C.begin(), cols, rows, cols, inner, {A.begin(), 1, rows, true},
                          {B.begin(), cols, 1}, false);
}

template <class TD>
void diagonal_times_conj_transpose(Matrix<complex>& C, const BaseList<TD>& d,
                                   const Matrix<complex>& U) {
  detail::refuse_overlap(mct, C, U);
  detail::refuse_overlap(mct, C, d);
  const size_t n = d.size(), rows = U.rows();
  if (n != U.cols()) detail::throw_mismatch(mct);
  if (n * rows == 0) detail::throw_undefined("Matrix<T>::vector");
  C.create(as_count(n), as_count(rows));
  for (size_t i = 0; i < n; ++i) {
    const TD di = d[i];
    complex* crow = C.row_start(i);
    for (size_t j = 0; j < rows; ++j) crow[j] = di * conj(U(j, i));
  }
}

template <class TD>
void conj_transpose_times_diagonal(Matrix<complex>& C, const Matrix<complex>& U,
                                   const BaseList<TD>& d) {
  detail::refuse_overlap(ctm, C, U);
  detail::refuse_overlap(ctm, C, d);
  const size_t n = d.size(), cols = U.cols();
  if (n != U.rows()) detail::throw_mismatch(ctm);
  detail::require_defined("Matrix<T>::vector", U);
  C.create(as_count(cols), as_count(n));
  for (size_t i = cols; i-- > 0;) {
    complex* crow = C.row_start(i);
    for (size_t k = n; k-- > 0;) crow[k] = conj(U(k, i)) * d[k];
  }
}

template <class TV>
void conj_transpose_times_list(BaseList<complex>& y, const Matrix<complex>& A,
                               const BaseList<TV>& v) {
  detail::refuse_overlap(ctm, y, A);
  detail::refuse_overlap(ctm, y, v);
  const size_t rows = A.rows(), cols = A.cols();
  if (v.size() != rows || y.size() != cols) detail::throw_mismatch(ctm);
  complex* out = y.vector();
  std::fill_n(out, cols, complex(0.0));
  // Row by row from the last: each element still takes its terms from the last j to the first.
  for (size_t j = rows; j-- > 0;) {
    const complex* arow = A.row_start(j);
    const TV vj = v[j];
    for (size_t i = 0; i < cols; ++i) out[i] += conj(arow[i]) * vj;
  }
}

}  // namespace

void multiply_conj_transpose(Matrix<complex>& C, const Matrix<complex>& A,
                             const Matrix<complex>& B) {
  if (!C.empty()) {
    detail::refuse_overlap(mct, C, A);
    detail::require_defined("Matrix<T>::vector", B);
    detail::refuse_overlap(mct, C, B);
  } else {
    detail::require_defined(mct, B);
  }
  if (A.cols() != B.cols())
    detail::throw_shape_mismatch(mct, A.rows(), A.cols(), B.rows(), B.cols());
  times_conj_transpose(C, A, B);
}

void multiply_conj_transpose(Matrix<complex>& C, const Matrix<complex>& A,
                             const Matrix<double>& B) {
  if (!C.empty()) detail::refuse_overlap(mct, C, A);
  detail::require_defined(mct, B);
  if (A.cols() != B.cols())
    detail::throw_shape_mismatch(mct, A.rows(), A.cols(), B.rows(), B.cols());
  times_conj_transpose(C, A, B);
}

void multiply_conj_transpose(Matrix<complex>& C, const BaseList<double>& d,
                             const Matrix<complex>& U) {
  diagonal_times_conj_transpose(C, d, U);
}

void multiply_conj_transpose(Matrix<complex>& C, const BaseList<complex>& d,
                             const Matrix<complex>& U) {
  diagonal_times_conj_transpose(C, d, U);
}

void multiply_conj_transpose(BaseList<complex> y, const BaseList<complex>& v,
                             const Matrix<complex>& A) {
  detail::refuse_overlap(mct, y, v);
  detail::refuse_overlap(mct, y, A);
  const size_t rows = A.rows(), cols = A.cols();
  if (v.size() != cols || y.size() != rows) detail::throw_mismatch(mct);
  for (size_t i = 0; i < rows; ++i) {
    const complex* arow = A.row_start(i);
    complex sum(0.0);
    for (size_t j = cols; j-- > 0;) sum += v[j] * conj(arow[j]);
    y[i] = sum;
  }
}

void conj_transpose_multiply(Matrix<complex>& C, const Matrix<complex>& A,
                             const Matrix<complex>& B) {
  detail::require_defined(ctm, A);
  if (!C.empty()) {
    detail::refuse_overlap(ctm, C, A);
    detail::require_defined("Matrix<T>::vector", B);
    detail::refuse_overlap(ctm, C, B);
  }
  if (B.rows() != A.rows())
    detail::throw_shape_mismatch(ctm, A.rows(), A.cols(), B.rows(), B.cols());
  conj_transpose_times(C, A, B);
}

void conj_transpose_multiply(Matrix<complex>& C, const Matrix<complex>& A,
                             const Matrix<double>& B) {
  detail::require_defined(ctm, A);
  detail::refuse_overlap(ctm, C, A);
  if (B.rows() != A.rows())
    detail::throw_shape_mismatch(ctm, A.rows(), A.cols(), B.rows(), B.cols());
  conj_transpose_times(C, A, B);
}

void conj_transpose_multiply(Matrix<complex>& C, const Matrix<complex>& U,
                             const BaseList<double>& d) {
  conj_transpose_times_diagonal(C, U, d);
}

void conj_transpose_multiply(Matrix<complex>& C, const Matrix<complex>& U,
                             const BaseList<complex>& d) {
  conj_transpose_times_diagonal(C, U, d);
}

void conj_transpose_multiply(BaseList<complex> y, const Matrix<complex>& A,
                             const BaseList<double>& v) {
  conj_transpose_times_list(y, A, v);
}

void conj_transpose_multiply(BaseList<complex> y, const Matrix<complex>& A,
                             const BaseList<complex>& v) {
  conj_transpose_times_list(y, A, v);
}

}  // namespace korvex
