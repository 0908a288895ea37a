// The transposed real products, each summed in the order its header gives.
#include "korvex/multiply_transpose"

#include "korvex/Exceptions"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using detail::as_count;

// dest(c, r) = A(r, c) d(r).
template <class T>
void transpose_times_diagonal(Matrix<T>& dest, const Matrix<double>& A, const BaseList<T>& d) {
  constexpr const char* context = "transpose_multiply";
  detail::require_defined(context, A);
  // The loop below writes dest while A and d are still being read, so storage shared with either
  // would let early results replace later inputs.
  detail::refuse_overlap(context, dest, A);
  detail::refuse_overlap(context, dest, d);
  const size_t rows = A.rows(), cols = A.cols();
  // The diagonal is reported as a square matrix, hence d.size() twice.
  if (d.size() != rows) detail::throw_shape_mismatch(context, rows, cols, d.size(), d.size());
  dest.create(as_count(cols), as_count(rows));
  // Walking A by rows means each pass fills one column of dest with a single factor d[r]. With A 2
  // x 3, dest is 3 x 2 and dest(2, 1) = d[1] * A(1, 2).
  for (size_t r = 0; r < rows; ++r) {
    const double* arow = A.row_start(r);
    const T dr = d[r];
    for (size_t c = 0; c < cols; ++c) dest(c, r) = dr * arow[c];
  }
}

// dest(i, j) = d(i) B(j, i).
template <class T>
void diagonal_times_transpose(Matrix<T>& dest, const BaseList<T>& d, const Matrix<double>& B) {
  constexpr const char* context = "multiply_transpose";
  detail::require_defined(context, B);
  detail::refuse_overlap(context, dest, B);
  detail::refuse_overlap(context, dest, d);
  const size_t n = d.size(), rows = B.rows();
  // d stands on the left as an n x n matrix, so n has to match the columns of B, which are the
  // rows of its transpose.
  if (n != B.cols()) detail::throw_shape_mismatch(context, n, n, rows, B.cols());
  dest.create(as_count(n), as_count(rows));
  // The outer loop follows the rows of B, so B is read along its rows and dest is filled column by
  // column: row j of B, scaled element by element by d, becomes column j.
  for (size_t j = 0; j < rows; ++j) {
    const double* brow = B.row_start(j);
    for (size_t i = 0; i < n; ++i) dest(i, j) = d[i] * brow[i];
  }
}

}  // namespace

void transpose_multiply(Matrix<double>& dest, const Matrix<double>& A, const Matrix<double>& B) {
  constexpr const char* context = "transpose_multiply";
  detail::require_defined(context, A);
  // The overlap checks matter only when dest already holds elements; the sums below accumulate in
  // dest while A and B are still being read.
  if (!dest.empty()) {
    detail::refuse_overlap(context, dest, A);
    detail::refuse_overlap(context, dest, B);
    detail::require_defined("Matrix<T>::vector", B);
  }
  const size_t rows = A.rows(), acols = A.cols(), bcols = B.cols();
  if (B.rows() != rows) detail::throw_shape_mismatch(context, rows, acols, B.rows(), bcols);
  dest.create(as_count(acols), as_count(bcols));
  if (dest.empty()) return;
  // Each element starts from 0 and takes its terms from the last k to the first; running k
  // outermost reads every row once and keeps that order.
  for (size_t n = 0; n < acols * bcols; ++n) dest.begin()[n] = 0.0;
  // The test comes before the decrement, so the unsigned k visits rows - 1 down to 0 and cannot
  // wrap inside the body. For single columns A = (1, 2) and B = (3, 4), k = 1 adds 8, then k = 0
  // adds 3, giving 11.
  for (size_t k = rows; k-- > 0;) {
    const double* arow = A.row_start(k);
    const double* brow = B.row_start(k);
    for (size_t i = 0; i < acols; ++i) {
      const double a = arow[i];
      double* drow = dest.row_start(i);
      for (size_t j = 0; j < bcols; ++j) drow[j] += brow[j] * a;
    }
  }
}

void transpose_multiply(Matrix<double>& dest, const Matrix<double>& A, const BaseList<double>& d) {
  transpose_times_diagonal(dest, A, d);
}

void transpose_multiply(Matrix<complex>& dest, const Matrix<double>& A,
                        const BaseList<complex>& d) {
  transpose_times_diagonal(dest, A, d);
}

void multiply_transpose(Matrix<double>& dest, const Matrix<double>& A, const Matrix<double>& B) {
  constexpr const char* context = "multiply_transpose";
  // Both branches require A and B; they differ in which is checked first, and so in which one
  // fails first when both are undefined.
  if (!dest.empty()) {
    detail::require_defined("Matrix<T>::vector", A);
    detail::require_defined("Matrix<T>::vector", B);
    detail::refuse_overlap(context, dest, A);
    detail::refuse_overlap(context, dest, B);
  } else {
    detail::require_defined("Matrix<T>::vector", B);
    detail::require_defined("Matrix<T>::vector", A);
  }
  const size_t c = A.cols();
  if (B.cols() != c) detail::throw_shape_mismatch(context, A.rows(), c, B.rows(), B.cols());
  const size_t rows = A.rows(), cols = B.rows();
  dest.create(as_count(rows), as_count(cols));
  for (size_t i = 0; i < rows; ++i) {
    const double* arow = A.row_start(i);
    double* drow = dest.row_start(i);
    for (size_t j = 0; j < cols; ++j) {
      const double* brow = B.row_start(j);
      // The sum starts from the last product, not from 0, so c must be at least 1: c - 1 is
      // unsigned and would wrap. For c = 3 the terms are taken as 2, 1, 0; for c = 1 the loop
      // below does not run.
      double sum = arow[c - 1] * brow[c - 1];
      for (size_t k = c - 1; k-- > 0;) sum += arow[k] * brow[k];
      drow[j] = sum;
    }
  }
}

void multiply_transpose(Matrix<double>& dest, const BaseList<double>& d, const Matrix<double>& B) {
  diagonal_times_transpose(dest, d, B);
}

void multiply_transpose(Matrix<complex>& dest, const BaseList<complex>& d,
                        const Matrix<double>& B) {
  diagonal_times_transpose(dest, d, B);
}

}  // namespace korvex
