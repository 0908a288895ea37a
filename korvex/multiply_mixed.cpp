// The mixed real-complex products: tiled loops over the row-major storage of both operands,
// dgemm over the interleaved parts of the complex one for larger sizes.
#include "korvex/multiply_mixed"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/detail/cblas_binding.h"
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

bool through_dgemm(size_t rows, size_t inner, size_t cols) {
  const size_t from = detail::mixed_cblas_from;
  return from != 0 && rows >= from && inner >= from && cols >= from;
}

// The storage of a complex matrix as the real matrix of its interleaved parts.
const double* parts(const Matrix<complex>& m) {
  return reinterpret_cast<const double*>(m.vector());
}
double* parts(Matrix<complex>& m) { return reinterpret_cast<double*>(m.vector()); }

// C = op(A) B, A real, B complex: one dgemm over the interleaved parts of B and C, rows x
// 2 cols.
void dgemm_product(Matrix<complex>& C, bool transpose_a, const Matrix<double>& A,
                   const Matrix<complex>& B) {
  const int rows = int(C.rows()), cols = int(C.cols()), inner = int(B.rows());
  detail::cblas::gemm(transpose_a, false, rows, 2 * cols, inner, A.vector(), int(A.cols()),
                      parts(B), 2 * cols, false, parts(C), 2 * cols);
}

// C = A B, A complex, B real: the real and imaginary planes of A stacked (2 rows x inner),
// one dgemm, and C from the two halves of the result; the scratch is kept per thread.
void dgemm_product(Matrix<complex>& C, const Matrix<complex>& A, const Matrix<double>& B) {
  thread_local std::vector<double> planes, halves;
  const size_t rows = A.rows(), inner = A.cols(), cols = B.cols();
  planes.resize(2 * rows * inner);
  halves.resize(2 * rows * cols);
  const complex* a = A.vector();
  for (size_t i = 0; i < rows * inner; i++) {
    planes[i] = a[i].re;
    planes[rows * inner + i] = a[i].im;
  }
  detail::cblas::gemm(false, false, int(2 * rows), int(cols), int(inner), planes.data(),
                      int(inner), B.vector(), int(cols), false, halves.data(), int(cols));
  complex* c = C.vector();
  for (size_t i = 0; i < rows * cols; i++) c[i] = complex(halves[i], halves[rows * cols + i]);
}

template <class TA, class TB>
void checked_mixed_product(Matrix<complex>& C, const Matrix<TA>& A, const Matrix<TB>& B) {
  C.create(as_count(A.rows()), as_count(B.cols()));
  detail::require_defined("Matrix<T>::vector", B);
  detail::require_defined("Matrix<T>::vector", A);
  if (B.rows() != A.cols())
    detail::throw_shape_mismatch("multiply", A.rows(), A.cols(), B.rows(), B.cols());
  if (through_dgemm(A.rows(), A.cols(), B.cols())) {
    if constexpr (std::is_same_v<TA, double>)
      dgemm_product(C, false, A, B);
    else
      dgemm_product(C, A, B);
    return;
  }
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
  if (through_dgemm(rows, inner, cols)) {
    dgemm_product(C, true, O, A);
    return;
  }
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
