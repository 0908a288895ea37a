// korvex/NMR/detail/spinning_hamiltonian.h: what the complex and real spinning Hamiltonians
// share: the rank check of a tensor, the print of a component and the sum with a diagonal.
#ifndef KORVEX_NMR_DETAIL_SPINNING_HAMILTONIAN_H
#define KORVEX_NMR_DETAIL_SPINNING_HAMILTONIAN_H

#include <cstddef>
#include <ostream>
#include <type_traits>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/NMR/RotorInfo"
#include "korvex/NMR/Tensor"
#include "korvex/matrix_print"

namespace korvex::detail {

// The highest rank of A; Mismatch context when the rotor cannot take it.
template <class Value>
int checked_rank(const RotorInfo& info, const Tensor<Value>& A, const char* context) {
  const int lmax = A.max_rank();
  if (lmax > info.rank()) throw Mismatch(context);
  return lmax;
}

// "H_m: value" for a 1 x 1 component, else "H_m" and the matrix on the next lines.
inline void print_component(std::ostream& ostr, int m, const Matrix<complex>& C) {
  ostr << "H_" << m;
  if (C.rows() == 1)
    ostr << ": " << C(0, 0);
  else
    ostr << '\n' << C;
  ostr << '\n';
}

// A component that is to take an n-element diagonal: empty, or square of n rows; else
// NotSquare / Mismatch "diagop".
template <class T>
void check_diagonal_target(const Matrix<T>& C, std::size_t n) {
  if (C.empty()) return;
  if (!C.issquare()) throw NotSquare("diagop");
  if (C.rows() != n) throw Mismatch("diagop", C.rows(), n);
}

// C(i, i) += sign v(i) (conj v(i) when conjugate); an empty C becomes the n x n matrix with
// that diagonal. Checked first by check_diagonal_target.
template <class T, class V>
void add_diagonal(Matrix<T>& C, const BaseList<V>& v, double sign, bool conjugate = false) {
  const std::size_t n = v.size();
  if (C.empty()) C.create(long(n), long(n), T(0.0));
  for (std::size_t i = 0; i < n; i++) {
    if constexpr (std::is_same_v<V, complex>)
      C(i, i) += sign * (conjugate ? conj(v(i)) : v(i));
    else
      C(i, i) += sign * v(i);
  }
}

}  // namespace korvex::detail

#endif
