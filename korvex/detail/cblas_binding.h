// korvex/detail/cblas_binding.h: the CBLAS gemm and gemv calls of the product layer, row-major.
//
// Included only by library sources: cblas.h is on the library's private include path.
// Every size and leading dimension must already be in int range and at least 1.
#ifndef KORVEX_DETAIL_CBLAS_BINDING_H
#define KORVEX_DETAIL_CBLAS_BINDING_H

#include <cblas.h>

#include "korvex/complex"

namespace korvex::detail::cblas {

// alpha and beta of the complex calls, passed by address.
inline constexpr complex complex_one(1.0, 0.0);
inline constexpr complex complex_zero(0.0, 0.0);

// c = op(a) op(b), or c += op(a) op(b) when accumulating; op is the conjugate transpose
// when its flag is set.
inline void gemm(bool transpose_a, bool transpose_b, int m, int n, int k, const complex* a, int lda,
                 const complex* b, int ldb, bool accumulate, complex* c, int ldc) {
  cblas_zgemm(CblasRowMajor, transpose_a ? CblasConjTrans : CblasNoTrans,
              transpose_b ? CblasConjTrans : CblasNoTrans, m, n, k, &complex_one, a, lda, b, ldb,
              accumulate ? &complex_one : &complex_zero, c, ldc);
}

// The real form: op is the plain transpose when its flag is set.
inline void gemm(bool transpose_a, bool transpose_b, int m, int n, int k, const double* a, int lda,
                 const double* b, int ldb, bool accumulate, double* c, int ldc) {
  cblas_dgemm(CblasRowMajor, transpose_a ? CblasTrans : CblasNoTrans,
              transpose_b ? CblasTrans : CblasNoTrans, m, n, k, 1.0, a, lda, b, ldb,
              accumulate ? 1.0 : 0.0, c, ldc);
}

// The lower triangle of c = a a^T (n x n, a n x k), or of c += a a^T when accumulating;
// the upper triangle is left alone.
inline void syrk_lower(int n, int k, const double* a, int lda, bool accumulate, double* c,
                       int ldc) {
  cblas_dsyrk(CblasRowMajor, CblasLower, CblasNoTrans, n, k, 1.0, a, lda, accumulate ? 1.0 : 0.0, c,
              ldc);
}

// y = op(a) x for the m x n matrix a; op is the plain transpose, also for complex.
inline void gemv(bool transpose, int m, int n, const complex* a, int lda, const complex* x,
                 complex* y) {
  cblas_zgemv(CblasRowMajor, transpose ? CblasTrans : CblasNoTrans, m, n, &complex_one, a, lda, x,
              1, &complex_zero, y, 1);
}

inline void gemv(bool transpose, int m, int n, const double* a, int lda, const double* x,
                 double* y) {
  cblas_dgemv(CblasRowMajor, transpose ? CblasTrans : CblasNoTrans, m, n, 1.0, a, lda, x, 1, 0.0, y,
              1);
}

}  // namespace korvex::detail::cblas

#endif
