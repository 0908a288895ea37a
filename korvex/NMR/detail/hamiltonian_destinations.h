// korvex/NMR/detail/hamiltonian_destinations.h: a term of the Hamiltonian assembly added to
// each kind of blocked Hamiltonian, blocks from the last to the first. An empty term (no
// rows, no blocks) adds nothing.
#ifndef KORVEX_NMR_DETAIL_HAMILTONIAN_DESTINATIONS_H
#define KORVEX_NMR_DETAIL_HAMILTONIAN_DESTINATIONS_H

#include "korvex/BlockedMatrix"
#include "korvex/List"
#include "korvex/ListList"
#include "korvex/MultiMatrix"
#include "korvex/NMR/DiagonalSpinningHamiltonian"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/Tensor"
#include "korvex/complex"

namespace korvex::detail {

// The rotor-independent part of a per-block spinning Hamiltonian (the centre component,
// created empty when there are none).
inline Matrix<complex>& isotropic_part(SpinningHamiltonian& H) {
  H.ensure();
  return H.component(0);
}
inline Matrix<double>& isotropic_part(RealSpinningHamiltonian& H) { return H.H0(); }
inline List<double>& isotropic_part(DiagonalSpinningHamiltonian& H) { return H.H0(); }

// x times a blocked diagonal: onto the block diagonals (mla), the rows, or the diagonals of
// the rotor-independent parts.
void add_term(BlockedMatrix<double>& dest, double x, const ListList<double>& term);
void add_term(BlockedMatrix<complex>& dest, double x, const ListList<double>& term);
void add_term(ListList<double>& dest, double x, const ListList<double>& term);
void add_term(List<RealSpinningHamiltonian>& dest, double x, const ListList<double>& term);
void add_term(List<SpinningHamiltonian>& dest, double x, const ListList<double>& term);
void add_term(List<DiagonalSpinningHamiltonian>& dest, double x, const ListList<double>& term);
// x times a blocked operator (the spinning forms into the rotor-independent parts).
void add_term(BlockedMatrix<double>& dest, double x, const BlockedMatrix<double>& term);
void add_term(BlockedMatrix<complex>& dest, double x, const BlockedMatrix<double>& term);
void add_term(List<RealSpinningHamiltonian>& dest, double x, const BlockedMatrix<double>& term);
void add_term(List<SpinningHamiltonian>& dest, double x, const BlockedMatrix<double>& term);
// A rotor-frame tensor times a term, through the per-block Hamiltonians' add.
void add_term(List<RealSpinningHamiltonian>& dest, const Tensor<complex>& A,
              const ListList<double>& term);
void add_term(List<SpinningHamiltonian>& dest, const Tensor<complex>& A,
              const ListList<double>& term);
void add_term(List<DiagonalSpinningHamiltonian>& dest, const Tensor<complex>& A,
              const ListList<double>& term);
void add_term(List<RealSpinningHamiltonian>& dest, const Tensor<complex>& A,
              const BlockedMatrix<double>& term);
void add_term(List<SpinningHamiltonian>& dest, const Tensor<complex>& A,
              const BlockedMatrix<double>& term);

// A rank-2 interaction A with its non-secular operator set (per block O(m), m = -r..r, r =
// 0, 1, 2 for 1, 3, 5 operators): block b += A(2, m) O(m) and, with a rank 0, Re A(0, 0) x
// -1/sqrt 2 O(0). A destination without blocks gets the generator's, zero. A set without
// blocks throws Undefined "BaseList<T>::front", a set block without operators Undefined
// "Mla<N,0,N>".
void add_nonsecular(BlockedMatrix<complex>& dest, const SpinOpGenerator& gen,
                    const Tensor<complex>& A, const List<MultiMatrix<double, 3>>& set);
// Through add_ns of each block's Hamiltonian.
void add_nonsecular(List<SpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                    const Tensor<complex>& A, const List<MultiMatrix<double, 3>>& set);

}  // namespace korvex::detail

#endif
