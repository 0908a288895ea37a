// korvex/NMR/detail/transform_kinds.h: the real or complex form of a block's eigenbasis
// transform, for the sources that form transition amplitudes.
//
// Included only by library sources.
#ifndef KORVEX_NMR_DETAIL_TRANSFORM_KINDS_H
#define KORVEX_NMR_DETAIL_TRANSFORM_KINDS_H

#include "korvex/Matrix"
#include "korvex/NMR/block_simtrans"

namespace korvex::detail {

inline bool iscomplex(const TransformHolder& V) { return V.type() == 2; }

// The real transform, or an undefined matrix for the products to refuse.
inline const Matrix<double>& real_or_undefined(const TransformHolder& V) {
  static const Matrix<double> undefined;
  return V.type() == 1 ? V.get<1>() : undefined;
}

}  // namespace korvex::detail

#endif
