// korvex/NMR/detail/spinning_print.h: printing one component of a spinning Hamiltonian.
#ifndef KORVEX_NMR_DETAIL_SPINNING_PRINT_H
#define KORVEX_NMR_DETAIL_SPINNING_PRINT_H

#include <ostream>

#include "korvex/Matrix"
#include "korvex/matrix_print"

namespace korvex::detail {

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
