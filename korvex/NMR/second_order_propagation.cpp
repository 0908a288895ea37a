/*
 * Computes energies and propagators for a Hamiltonian H whose dominant diagonal part is given
 * separately as Z. H is diagonalised inside each group of states, and the elements left between
 * states of different Z enter as second-order energy shifts, without correcting the eigenvectors.
 * The energies then become phases, or are joined with Hrf in the same eigenbasis before
 * exponentiation, and V takes the result back to the original basis. An empty V stands for the
 * unit matrix, so it is tested for before a transform is attempted. The public functions forward
 * to templates shared by the real and complex cases.
 */
#include "korvex/NMR/second_order_propagation"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/IndirectMatrix"
#include "korvex/NMR/detail/eigenbasis.h"
#include "korvex/NMR/propagator"
#include "korvex/ScratchList"
#include "korvex/detail/element_ops.h"
#include "korvex/diagonal_ops"
#include "korvex/eigensystem_control"
#include "korvex/hermitian_eigensystem"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/propagator_checks"
#include "korvex/real_simtrans"
#include "korvex/simtrans"

namespace korvex {

namespace {

using detail::chatty;

using detail::squared;

// E(j) = H(j, j) + sum over i of h2 / (Z(j) - Z(i)), the gaps coming from Z alone and not from the
// diagonal of H. With diagonal (5, 3), off-diagonal 2 and Z = (100, -100), h2 is 4 and the gap
// 200, so E becomes (5.02, 2.98): the two shifts are opposite and the trace is kept.
template <class T>
void eigenvalues_second(BaseList<double> E, const Matrix<T>& H, const BaseList<double>& Z,
                        double x) {
  const std::size_t n = H.rows();
  for (std::size_t j = 0; j < n; j++) {
    double e = real(H(j, j));
    for (std::size_t i = 0; i < n; i++) {
      if (i == j) continue;
      const double h2 = squared(H(j, i));
      if (h2 <= x * x) continue;
      const double gap = Z(j) - Z(i);
      // With x = 0, a pair of equal Z is passed over, which lets through what diagonalising a
      // degenerate group leaves off the diagonal. With x > 0, a coupling above x across a gap of
      // at most x throws, and the E(j) already written stay changed.
      if (std::fabs(gap) > x)
        e += h2 / gap;
      else if (x != 0.0)
        throw Failed("hermitian_eigenvalues_second: degenerate eigenvalues");
    }
    E(j) = e;
  }
}

// Called before E is sized or written, so a rejected argument leaves the caller's E as it was.
template <class T>
void check_second(const Matrix<T>& H, double x) {
  if (x < 0.0)
    throw InvalidParameter("hermitian_eigenvalues_second: degeneracy criterion cannot be <=0");
  if (!H.issquare()) throw NotSquare("hermitian_eigenvalues_second");
}

// The comparison with zero is exact: one tiny element is enough to send a group to the
// eigensolver.
template <class T>
bool has_offdiagonal(const Matrix<T>& A) {
  for (std::size_t r = 0; r < A.rows(); r++)
    for (std::size_t c = 0; c < A.cols(); c++)
      if (r != c && squared(A(r, c)) != 0.0) return true;
  return false;
}

// Column k of V and E(k) follow the order in which the groups list the states, not the order of H.
// The total size and the index range are checked; listing each state once is up to the caller.
// Elements of H between groups are ignored here.
template <class T>
void grouped_eigensystem(Matrix<T>& V, List<double>& E, const Matrix<T>& H,
                         const ListList<std::size_t>& groups) {
  if (!H.issquare()) throw NotSquare("hermitian_eigensystem");
  const std::size_t n = H.rows();
  if (groups.size() != n) throw Mismatch("hermitian_eigensystem", groups.size(), n);
  E.create(static_cast<long>(n));
  // V is emptied first because an empty V is itself a result: it tells callers that the basis has
  // not changed.
  V.kill();
  // First pass: does any group need diagonalising, or any state move?
  bool identity = true;
  std::size_t k = 0;
  for (std::size_t g = 0; g < groups.rows(); g++) {
    const BaseList<std::size_t> states = groups(g);
    if (states.empty()) throw InvalidParameter("IndirectMatrix cannot be null");
    for (std::size_t a = 0; a < states.size(); a++) {
      if (states(a) >= n) throw BadIndex("hermitian_eigensystem", states(a), n);
      // k is the number of states in earlier groups, so k + a is the column this state will take.
      // Groups {0, 2}, {1} fail at state 2, which would go to column 1.
      if (states(a) != k + a) identity = false;
    }
    k += states.size();
  }
  // A reordering needs V even if every group is diagonal, since V then holds the permutation.
  if (!identity) V.create(long(n), long(n), T(0.0));
  Matrix<T> sub, subV;
  List<double> subE;
  k = 0;
  for (std::size_t g = 0; g < groups.rows(); g++) {
    const BaseList<std::size_t> states = groups(g);
    const std::size_t e = states.size();
    bool diagonalise = false;
    if (e > 1) {
      sub = H(states, states);
      diagonalise = has_offdiagonal(sub);
    }
    if (diagonalise) {
      if (identity) {
        // V is put off until a group in natural order really mixes states. For groups {0}, {1, 2}
        // with H(1, 2) non-zero, it is created at g = 1, and the loop below supplies V(0, 0) = 1,
        // which the first group had skipped.
        identity = false;
        // Unit entries of the groups before this one.
        V.create(long(n), long(n), T(0.0));
        std::size_t kk = 0;
        for (std::size_t h = 0; h < g; h++)
          for (std::size_t a = 0; a < groups.size(h); a++, kk++) V(groups(h, a), kk) = T(1.0);
      }
      hermitian_eigensystem(subV, subE, sub);
      for (std::size_t b = 0; b < e; b++) {
        E(k + b) = subE(b);
        // Rows go by the original state number and columns by the running position, so the small
        // eigenvectors are scattered over the rows of their own group and the rest of each column
        // stays zero.
        for (std::size_t a = 0; a < e; a++) V(states(a), k + b) = subV(a, b);
      }
    } else {
      for (std::size_t a = 0; a < e; a++) {
        E(k + a) = real(H(states(a), states(a)));
        if (!identity) V(states(a), k + a) = T(1.0);
      }
    }
    k += e;
  }
}

using detail::to_eigenbasis;

// The energies from the grouping step are overwritten: the second-order sum starts again from the
// diagonal of H in the new basis. Z is not transformed, so Z(j) is paired with column j of V.
// Passing x = 0 leaves out pairs of equal Z instead of throwing.
template <class T>
void eigensystem_second(Matrix<T>& V, List<double>& E, const Matrix<T>& H,
                        const ListList<std::size_t>& groups, const BaseList<double>& Z) {
  grouped_eigensystem(V, E, H, groups);
  if (V.empty()) {
    hermitian_eigenvalues_second(E, H, Z, 0.0);
    return;
  }
  Matrix<T> Hp;
  to_eigenbasis(Hp, H, V);
  hermitian_eigenvalues_second(E, Hp, Z, 0.0);
}

// p is sized from Z by the caller, while the phases come from E, hence the length check before
// filling it.
void phases_of(ScratchList<complex, 96>& p, const List<double>& E, const BaseList<double>& Z,
               double dt) {
  if (E.size() != Z.size()) throw Mismatch("propagator", E.size(), Z.size());
  propagator(static_cast<BaseList<complex>&>(p), E, dt);
}

template <class T>
void propagator_second_impl(Matrix<complex>& U, const Matrix<T>& H,
                            const ListList<std::size_t>& groups, const BaseList<double>& Z,
                            double dt) {
  Matrix<T> V;
  List<double> E;
  eigensystem_second(V, E, H, groups, Z);
  ScratchList<complex, 96> p(static_cast<long>(Z.size()));
  phases_of(p, E, Z, dt);
  // Without a change of basis the propagator is just the phases on the diagonal, and no transform
  // is needed.
  if (V.empty()) {
    U.create(long(p.size()), long(p.size()), complex(0.0));
    for (std::size_t i = 0; i < p.size(); i++) U(i, i) = p(i);
  } else {
    unitary_simtrans(U, static_cast<const BaseList<complex>&>(p), V);
  }
}

using detail::add_energies;

// Hrf does not in general commute with H, so both are summed in one basis and exponentiated
// together. The second-order shifts come from H alone, before Hrf is added. TA is the element type
// of the sum: a real H with a complex Hrf needs a complex A.
template <class TH, class TR, class TA>
void propagator_second_rf_impl(Matrix<complex>& U, const Matrix<TH>& H, const Matrix<TR>& Hrf,
                               const ListList<std::size_t>& groups, const BaseList<double>& Z,
                               double dt) {
  Matrix<TH> V;
  List<double> E;
  eigensystem_second(V, E, H, groups, Z);
  if (chatty())
    std::cout << "From hermitian_eigensystem_second:\nEigenvectors\n"
              << V << "Eigenvalues: " << E << '\n';
  Matrix<TA> A;
  if (!Hrf.empty()) {
    if (V.empty())
      A = Hrf;
    else
      to_eigenbasis(A, Hrf, V);
  }
  // If Hrf is empty, A is still undefined here and the energies are all that goes into it.
  add_energies(A, E);
  if (chatty()) std::cout << "Hrf + Hsys in eigenbasis\n" << A << '\n';
  if (V.empty()) {
    propagator(U, A, dt);
    check_unitarity(U, "U");
    return;
  }
  Matrix<complex> W;
  propagator(W, A, dt);
  check_unitarity(W, "U");
  unitary_simtrans(U, W, V);
  if (chatty()) std::cout << "Output from propagator_second_rf\n" << U << '\n';
}

}  // namespace

void hermitian_eigenvalues_second(List<double>& E, const Matrix<double>& H,
                                  const BaseList<double>& Z, double x) {
  check_second(H, x);
  E.create(static_cast<long>(H.rows()));
  eigenvalues_second(E, H, Z, x);
}
void hermitian_eigenvalues_second(List<double>& E, const Matrix<complex>& H,
                                  const BaseList<double>& Z, double x) {
  check_second(H, x);
  E.create(static_cast<long>(H.rows()));
  eigenvalues_second(E, H, Z, x);
}
// This form writes into storage of fixed length, so E must already have one element for each row
// of H; the List form sizes E itself.
void hermitian_eigenvalues_second(BaseList<double> E, const Matrix<double>& H,
                                  const BaseList<double>& Z, double x) {
  check_second(H, x);
  if (E.size() != H.rows()) throw Mismatch("hermitian_eigenvalues_second", E.size(), H.rows());
  eigenvalues_second(E, H, Z, x);
}
void hermitian_eigenvalues_second(BaseList<double> E, const Matrix<complex>& H,
                                  const BaseList<double>& Z, double x) {
  check_second(H, x);
  if (E.size() != H.rows()) throw Mismatch("hermitian_eigenvalues_second", E.size(), H.rows());
  eigenvalues_second(E, H, Z, x);
}

void hermitian_eigensystem(Matrix<double>& V, List<double>& E, const Matrix<double>& H,
                           const ListList<std::size_t>& groups) {
  grouped_eigensystem(V, E, H, groups);
}
void hermitian_eigensystem(Matrix<complex>& V, List<double>& E, const Matrix<complex>& H,
                           const ListList<std::size_t>& groups) {
  grouped_eigensystem(V, E, H, groups);
}

void hermitian_eigensystem_second(Matrix<double>& V, List<double>& E, const Matrix<double>& H,
                                  const ListList<std::size_t>& groups, const BaseList<double>& Z) {
  eigensystem_second(V, E, H, groups, Z);
}
void hermitian_eigensystem_second(Matrix<complex>& V, List<double>& E, const Matrix<complex>& H,
                                  const ListList<std::size_t>& groups, const BaseList<double>& Z) {
  eigensystem_second(V, E, H, groups, Z);
}

void propagator_second(Matrix<complex>& U, const Matrix<double>& H,
                       const ListList<std::size_t>& groups, const BaseList<double>& Z, double dt) {
  propagator_second_impl(U, H, groups, Z, dt);
}
void propagator_second(Matrix<complex>& U, const Matrix<complex>& H,
                       const ListList<std::size_t>& groups, const BaseList<double>& Z, double dt) {
  propagator_second_impl(U, H, groups, Z, dt);
}

void propagator_second_rf(Matrix<complex>& U, const Matrix<complex>& H, const Matrix<complex>& Hrf,
                          const ListList<std::size_t>& groups, const BaseList<double>& Z,
                          double dt) {
  // TA occurs in no parameter and cannot be deduced, so the types are spelled out.
  propagator_second_rf_impl<complex, complex, complex>(U, H, Hrf, groups, Z, dt);
}
void propagator_second_rf(Matrix<complex>& U, const Matrix<double>& H, const Matrix<double>& Hrf,
                          const ListList<std::size_t>& groups, const BaseList<double>& Z,
                          double dt) {
  propagator_second_rf_impl<double, double, double>(U, H, Hrf, groups, Z, dt);
}
void propagator_second_rf(Matrix<complex>& U, const Matrix<double>& H, const Matrix<complex>& Hrf,
                          const ListList<std::size_t>& groups, const BaseList<double>& Z,
                          double dt) {
  propagator_second_rf_impl<double, complex, complex>(U, H, Hrf, groups, Z, dt);
}

}  // namespace korvex
