// The mixed real-complex products: tiled loops over the row-major storage of both operands.
#include "korvex/multiply_mixed"

#include <algorithm>

#include "korvex/Exceptions"
#include "korvex/detail/product_tuning.h"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using detail::as_count;

using detail::tile;

// C = A B with C already rows(A) x cols(B): zeroed, then tiles of rows of A, of the inner
// dimension and of columns of B, so that each element takes its terms in ascending k.
template <class TA, class TB>
void mixed_product(Matrix<complex>& C, const Matrix<TA>& A, const Matrix<TB>& B) {
  const size_t rows = A.rows(), inner = A.cols(), cols = B.cols();
  std::fill_n(C.begin(), rows * cols, complex(0.0));
  for (size_t i0 = 0; i0 < rows; i0 += tile)
    for (size_t k0 = 0; k0 < inner; k0 += tile)
      for (size_t j0 = 0; j0 < cols; j0 += tile) {
        const size_t kend = std::min(k0 + tile, inner), jend = std::min(j0 + tile, cols);
        for (size_t i = i0; i < std::min(i0 + tile, rows); ++i) {
          const TA* arow = A.row_start(i);
          complex* crow = C.row_start(i);
          for (size_t k = k0; k < kend; ++k) {
            const TA a = arow[k];
            const TB* brow = B.row_start(k);
            for (size_t j = j0; j < jend; ++j) crow[j] += a * brow[j];
          }
        }
      }
}

template <class TA, class TB>
void checked_mixed_product(Matrix<complex>& C, const Matrix<TA>& A, const Matrix<TB>& B) {
  C.create(as_count(A.rows()), as_count(B.cols()));
  detail::require_defined("Matrix<T>::vector", B);
  detail::require_defined("Matrix<T>::vector", A);
  if (B.rows() != A.cols())
    detail::throw_shape_mismatch("multiply", A.rows(), A.cols(), B.rows(), B.cols());
  mixed_product(C, A, B);
}

}  // namespace

void multiply(Matrix<complex>& C, const Matrix<complex>& A, const Matrix<double>& B) {
  detail::refuse_overlap("multiply", C, A);
  checked_mixed_product(C, A, B);
}

void multiply(Matrix<complex>& C, const Matrix<double>& A, const Matrix<complex>& B) {
  detail::refuse_overlap("multiply", C, B);
  checked_mixed_product(C, A, B);
}

void transpose_multiply(Matrix<complex>& C, const Matrix<double>& O, const Matrix<complex>& A) {
  constexpr const char* context = "transpose_multiply";
  detail::require_defined(context, O);
  detail::refuse_overlap(context, C, A);
  const size_t inner = O.rows(), rows = O.cols(), cols = A.cols();
  if (A.rows() != inner) detail::throw_shape_mismatch(context, inner, rows, A.rows(), cols);
  C.create(as_count(rows), as_count(cols));
  std::fill_n(C.begin(), rows * cols, complex(0.0));
  for (size_t k = inner; k-- > 0;) {
    const double* orow = O.row_start(k);
    const complex* arow = A.row_start(k);
    for (size_t i = 0; i < rows; ++i) {
      const double o = orow[i];
      complex* crow = C.row_start(i);
      for (size_t j = 0; j < cols; ++j) crow[j] += o * arow[j];
    }
  }
}

}  // namespace korvex
