// korvex/NMR/detail/spinning_hamiltonian.h: what the complex and real spinning Hamiltonians
// share: the rank check of a tensor and the print of a component.
#ifndef KORVEX_NMR_DETAIL_SPINNING_HAMILTONIAN_H
#define KORVEX_NMR_DETAIL_SPINNING_HAMILTONIAN_H

#include <ostream>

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

}  // namespace korvex::detail

#endif
