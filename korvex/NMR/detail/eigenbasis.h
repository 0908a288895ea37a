// korvex/NMR/detail/eigenbasis.h: operators in the eigenbasis of a Hamiltonian, and its
// energies added to them.
#ifndef KORVEX_NMR_DETAIL_EIGENBASIS_H
#define KORVEX_NMR_DETAIL_EIGENBASIS_H

#include "korvex/BaseList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/diagonal_ops"
#include "korvex/eigensystem_control"
#include "korvex/real_simtrans"
#include "korvex/simtrans"

namespace korvex::detail {

// Whether the eigensystem routines print their working.
inline bool chatty() { return eigensystem_control.verbose > 1; }

// A = V^dagger H V, real for real operands.
inline void to_eigenbasis(Matrix<double>& A, const Matrix<double>& H, const Matrix<double>& V) {
  unitary_isimtrans(A, H, V);
}
inline void to_eigenbasis(Matrix<complex>& A, const Matrix<complex>& H, const Matrix<complex>& V) {
  unitary_isimtrans(A, H, V);
}
inline void to_eigenbasis(Matrix<complex>& A, const Matrix<complex>& H, const Matrix<double>& V) {
  unitary_isimtrans(A, H, V);
}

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
