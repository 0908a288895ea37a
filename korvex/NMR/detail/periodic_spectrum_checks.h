// korvex/NMR/detail/periodic_spectrum_checks.h: operator checks and conversions shared by the
// observe forms of the periodic spectra.
#ifndef KORVEX_NMR_DETAIL_PERIODIC_SPECTRUM_CHECKS_H
#define KORVEX_NMR_DETAIL_PERIODIC_SPECTRUM_CHECKS_H

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/complex"

namespace korvex::detail {

inline const char* const incompatible_operators =
    "sigma0 and detection operators incompatible (transpose relationship) or undefined";

template <class T>
void check_transposed(const Matrix<T>& sigma0, const Matrix<T>& detect) {
  // Testing sigma0 alone for emptiness is enough, because a detect without rows or columns then
  // fails the size comparison. A 2 x 3 sigma0 needs a 3 x 2 detect.
  if (sigma0.empty() || sigma0.rows() != detect.cols() || sigma0.cols() != detect.rows())
    throw Failed(incompatible_operators);
}

// Takes the answer rather than the object, so the caller must test its own block before it uses
// diagonal operators.
inline void check_diagonal_store(bool diagonal) {
  if (!diagonal) throw Failed("Diagonal operators only valid for diagonal blocks");
}

inline Matrix<complex> as_complex(const Matrix<double>& a) {
  Matrix<complex> result(static_cast<long>(a.rows()), static_cast<long>(a.cols()));
  // Copies element by element with zero imaginary parts; the argument stays unchanged.
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) result(i, j) = complex(a(i, j));
  return result;
}

}  // namespace korvex::detail

#endif
