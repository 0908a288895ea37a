// korvex/detail/complex_product.h: the register-blocked complex product engine behind the own
// loops of multiply and the conjugate-transposed products.
//
// Included only by library sources. The operands are strided element grids, so that one
// engine serves a b, a b^H and a^H b without copying the operands.
#ifndef KORVEX_DETAIL_COMPLEX_PRODUCT_H
#define KORVEX_DETAIL_COMPLEX_PRODUCT_H

#include <cstddef>

#include "korvex/complex"

namespace korvex::detail {

// Element (r, c) of an operand as the product sees it lies at data[r * row_step + c *
// col_step], conjugated when conjugate is set (complex elements only).
template <class T>
struct ProductOperand {
  const T* data;
  size_t row_step;
  size_t col_step;
  bool conjugate = false;
};

// d(i, j) = s + sum over k = 0 .. inner-1 of a(i, k) b(k, j) for i < rows, j < cols, with
// s = d(i, j) when accumulating and 0 otherwise; d(i, j) lies at d[i * dstep + j]. Every
// element takes its terms one by one in ascending k, each product formed as
// (ar br - ai bi, ai br + ar bi) (ar br and ai br for a real b) and added to the running
// sum, without fused multiply-adds, so that the results are those of the plain loop to the
// last bit on every processor. Nothing is allocated: the engine packs b in panels on the
// stack. The processor's widest vector unit among SSE2, AVX2 and AVX-512 is picked once.
void complex_product(complex* d, size_t dstep, size_t rows, size_t cols, size_t inner,
                     const ProductOperand<complex>& a, const ProductOperand<complex>& b,
                     bool accumulate);
void complex_product(complex* d, size_t dstep, size_t rows, size_t cols, size_t inner,
                     const ProductOperand<complex>& a, const ProductOperand<double>& b,
                     bool accumulate);

// Tests: from now on run the engine of vector width doubles (2, 4 or 8) and return true,
// or return false and change nothing when the processor lacks it; 0 restores the widest.
bool use_complex_product_width(int doubles);

}  // namespace korvex::detail

#endif
