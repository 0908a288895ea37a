// korvex/detail/dense_support.h: the products with transposed, conjugated, real and diagonal
// operands that the eigensystem and similarity-transform code uses.
//
// Included only by library sources. Destinations are complex matrices created with the
// result's shape; the checks and messages are those of the public kernels of these names.
#ifndef KORVEX_DETAIL_DENSE_SUPPORT_H
#define KORVEX_DETAIL_DENSE_SUPPORT_H

#include "korvex/BaseList"
#include "korvex/Matrix"
#include "korvex/complex"

namespace korvex::detail {

// d = a b; ArgumentClash "multiply" when d has storage shared with an operand. Complex
// operands go through the view-level engine (CBLAS from 18 inner columns).
void multiply_into(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<complex>& b);
void multiply_into(Matrix<complex>& d, const Matrix<double>& a, const Matrix<complex>& b);
void multiply_into(Matrix<complex>& d, const Matrix<complex>& a, const Matrix<double>& b);

// c = a b^dagger (b^T for real b); c = diag(d) u^dagger.
void multiply_conj_transpose_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<complex>& b);
void multiply_conj_transpose_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<double>& b);
void multiply_conj_transpose_into(Matrix<complex>& c, const BaseList<double>& d,
                                  const Matrix<complex>& u);
void multiply_conj_transpose_into(Matrix<complex>& c, const BaseList<complex>& d,
                                  const Matrix<complex>& u);

// c = a^dagger b; c = u^dagger diag(d).
void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<complex>& b);
void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& a,
                                  const Matrix<double>& b);
void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& u,
                                  const BaseList<double>& d);
void conj_transpose_multiply_into(Matrix<complex>& c, const Matrix<complex>& u,
                                  const BaseList<complex>& d);

// c = o^T a.
void transpose_multiply_into(Matrix<complex>& c, const Matrix<double>& o, const Matrix<complex>& a);
// c = diag(d) b^T for a real b.
void multiply_transpose_into(Matrix<complex>& c, const BaseList<complex>& d,
                             const Matrix<double>& b);

}  // namespace korvex::detail

#endif
