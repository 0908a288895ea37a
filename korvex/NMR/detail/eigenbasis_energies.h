// korvex/NMR/detail/eigenbasis_energies.h: adding the energies to an operator in the
// eigenbasis of the Hamiltonian.
#ifndef KORVEX_NMR_DETAIL_EIGENBASIS_ENERGIES_H
#define KORVEX_NMR_DETAIL_EIGENBASIS_ENERGIES_H

#include "korvex/BaseList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/diagonal_ops"

namespace korvex::detail {

// A += diag(E); an empty A becomes diag(E).
inline void add_energies(Matrix<double>& A, const BaseList<double>& E) {
  if (A.empty()) A.create(long(E.size()), long(E.size()), 0.0);
  diagop(A, E);
}
inline void add_energies(Matrix<complex>& A, const BaseList<double>& E) {
  if (A.empty()) {
    full(A, E);
    return;
  }
  diagop(A, E);
}

}  // namespace korvex::detail

#endif
