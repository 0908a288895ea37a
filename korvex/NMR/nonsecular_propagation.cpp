/*
 * Builds propagators for Hamiltonians with non-secular terms by diagonalising them together with
 * the Zeeman energies. The eigenvectors from that step are kept, while subtract_zeeman takes the
 * Zeeman part out of the eigenvalues before any propagator is formed. Without an RF term, the
 * corrected energies give the propagator directly in the eigenbasis; with one, the RF operator is
 * first brought into that basis and joined with the energies. Both routes end by rotating the
 * result back with the same eigenvectors. The public overloads only choose element types for the
 * shared templates.
 */
#include "korvex/NMR/nonsecular_propagation"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/eigenbasis.h"
#include "korvex/NMR/propagator"
#include "korvex/ScratchList"
#include "korvex/diagonal_ops"
#include "korvex/eigensystem_control"
#include "korvex/hermitian_eigensystem"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/real_simtrans"
#include "korvex/simtrans"

namespace korvex {

namespace {

using detail::chatty;

template <class T>
void eigensystem_ns(Matrix<T>& V, List<double>& E, const Matrix<T>& H, const BaseList<double>& Z) {
  if (!H.issquare()) throw NotSquare("hermitian_eigensystem_ns");
  if (Z.size() != H.rows()) throw Mismatch("hermitian_eigensystem_ns", Z.size(), H.rows());
  Matrix<T> lab(H, mxflag::normal);  // a copy even of a view
  diagop(lab, Z);
  if (chatty()) std::cout << "H in lab frame:\n" << lab;
  hermitian_eigensystem(V, E, lab);
  if (chatty()) std::cout << "V:\n" << V;
  // Must follow the diagonalisation: V belongs to the full lab-frame matrix, and only the energies
  // are corrected.
  subtract_zeeman(E, Z);
}

template <class T>
void propagator_ns_impl(Matrix<complex>& U, const Matrix<T>& H, const BaseList<double>& Z,
                        double dt) {
  Matrix<T> V;
  List<double> E;
  eigensystem_ns(V, E, H, Z);
  ScratchList<complex, 96> p(static_cast<long>(Z.size()));
  propagator(p, E, dt);
  // The Hamiltonian is diagonal in V, so a list of factors is enough and no matrix exponential is
  // needed.
  unitary_simtrans(U, static_cast<const BaseList<complex>&>(p), V);
}

using detail::add_energies;
using detail::to_eigenbasis;

template <class TH, class TR, class TA>
void propagator_Hrf_ns_impl(Matrix<complex>& U, const Matrix<TH>& H, const Matrix<TR>& Hrf,
                            const BaseList<double>& Z, double dt) {
  Matrix<TH> V;
  List<double> E;
  eigensystem_ns(V, E, H, Z);
  if (chatty())
    std::cout << "Result of hermitian_eigensystem_ns:\nEigenvectors:\n"
              << V << "Eigenvalues: " << E << '\n';
  Matrix<TA> A;
  if (!Hrf.empty()) to_eigenbasis(A, Hrf, V);
  if (chatty()) std::cout << "Hrf in eigenbasis\n" << A << '\n';
  // The energies are diagonal only in the eigenbasis, so they are added after Hrf has been
  // transformed, not before.
  add_energies(A, E);
  if (chatty()) std::cout << "H_total\n" << A << '\n';
  Matrix<complex> W;
  propagator(W, A, dt);
  if (chatty()) std::cout << "H_total (in eigenbasis):\n" << A << "U (in eigenbasis):\n" << W;
  unitary_simtrans(U, W, V);
  if (chatty()) std::cout << "U from propagator_Hrf_ns:\n" << U << '\n';
}

}  // namespace

// Each eigenvalue in turn takes the nearest Zeeman energy not yet used. With Z = {100, -100} and E
// = {-101, 102}, the first takes -100 and becomes -1, the second is left with 100 and becomes 2. E
// is passed by value but acts as a view: eigensystem_ns relies on its own list being changed.
void subtract_zeeman(BaseList<double> E, const BaseList<double>& Z) {
  if (E.size() != Z.size()) throw Mismatch("subtract_zeeman", E.size(), Z.size());
  if (E.empty()) throw Undefined("BaseList<T>::front");
  const std::size_t n = E.size();
  ScratchList<std::size_t, 96> C(static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++) C(i) = i;
  std::size_t left = n;
  bool ambiguous = false;
  double d = -1.0;
  std::size_t j = 0;
  for (; left > 1; j++) {
    std::size_t choice = left - 1;
    double e = std::fabs(Z(C(choice)) - E(j));
    for (std::size_t k = left - 1; k-- > 0;) {
      const double f = std::fabs(Z(C(k)) - E(j));
      if (f < e) {
        d = e;
        e = f;
        choice = k;
      }
    }
    E(j) -= Z(C(choice));
    // The last unused index fills the gap, so the first left entries of C are the states still
    // free.
    C(choice) = C(left - 1);
    left--;
    if (d > 0.0 && d < 2.0 * e) ambiguous = true;
  }
  // One state remains for the last eigenvalue. With a single state the loop never runs and this
  // line does all the work.
  E(j) -= Z(C(0));
  if (ambiguous) std::cerr << "Warning propagator_ns: assignment of eigenvalues may be ambiguous\n";
}

void hermitian_eigensystem_ns(Matrix<double>& V, List<double>& E, const Matrix<double>& H,
                              const BaseList<double>& Z) {
  eigensystem_ns(V, E, H, Z);
}
void hermitian_eigensystem_ns(Matrix<complex>& V, List<double>& E, const Matrix<complex>& H,
                              const BaseList<double>& Z) {
  eigensystem_ns(V, E, H, Z);
}

void propagator_ns(Matrix<complex>& U, const Matrix<double>& H, const BaseList<double>& Z,
                   double dt) {
  propagator_ns_impl(U, H, Z, dt);
}
void propagator_ns(Matrix<complex>& U, const Matrix<complex>& H, const BaseList<double>& Z,
                   double dt) {
  propagator_ns_impl(U, H, Z, dt);
}

void propagator_Hrf_ns(Matrix<complex>& U, const Matrix<complex>& H, const Matrix<complex>& Hrf,
                       const BaseList<double>& Z, double dt) {
  propagator_Hrf_ns_impl<complex, complex, complex>(U, H, Hrf, Z, dt);
}
void propagator_Hrf_ns(Matrix<complex>& U, const Matrix<double>& H, const Matrix<double>& Hrf,
                       const BaseList<double>& Z, double dt) {
  propagator_Hrf_ns_impl<double, double, double>(U, H, Hrf, Z, dt);
}
// The eigenvectors of a real H stay real, but the complex Hrf makes the sum in the eigenbasis
// complex, hence the third type argument.
void propagator_Hrf_ns(Matrix<complex>& U, const Matrix<double>& H, const Matrix<complex>& Hrf,
                       const BaseList<double>& Z, double dt) {
  propagator_Hrf_ns_impl<double, complex, complex>(U, H, Hrf, Z, dt);
}

}  // namespace korvex
