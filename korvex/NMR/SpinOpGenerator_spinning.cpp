// Full-space terms added block by block into per-block spinning Hamiltonians.
#include "korvex/Exceptions"
#include "korvex/NMR/DiagonalSpinningHamiltonian"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/detail/hamiltonian_destinations.h"
#include "korvex/NMR/detail/hamiltonian_terms.h"
#include "korvex/kernels"

namespace korvex {

namespace {

// The type returned by detail::isotropic_part selects the overload: this one and the next serve
// Hamiltonians whose constant part is a matrix, and here the values of q go onto its diagonal.
template <class T>
void add_isotropic(Matrix<T>& dest, double scale, const BaseList<double>& q) {
  detail::mla_diagonal_into(dest, scale, q);
}
template <class T>
void add_isotropic(Matrix<T>& dest, double scale, const Matrix<double>& m) {
  Mla(dest, scale, m);
}
// Used when the constant part is itself a plain diagonal. No overload pairs that with a matrix
// term, so such a combination does not compile.
void add_isotropic(List<double>& dest, double scale, const BaseList<double>& q) {
  Mla(dest, scale, q);
}

// The per-block add of each kind of spinning Hamiltonian, n the block's states.
template <class H, class Term>
void add_tensor(H& dest, const Tensor<complex>& A, const Term& term, int n) {
  dest.add(A, term, n);
}
// More specialised than the general template, so overload resolution prefers it for the diagonal
// kind, whose add takes no state count.
template <class Term>
void add_tensor(DiagonalSpinningHamiltonian& dest, const Tensor<complex>& A, const Term& term,
                int) {
  dest.add(A, term);
}

// The block's part of a full-space term.
template <class Term>
struct block_part;
// Maps the view type of a full-space term to a list that owns its values and can be filled for
// each block. The primary template is only declared, so a term of another kind is rejected at
// compile time.
template <>
struct block_part<BaseList<double>> {
  using type = List<double>;
  static int dimension(const BaseList<double>& t) { return static_cast<int>(t.size()); }
};
template <>
struct block_part<Matrix<double>> {
  using type = Matrix<double>;
  // The row count stands for the number of states, as the operators are square.
  static int dimension(const Matrix<double>& t) { return static_cast<int>(t.rows()); }
};

}  // namespace

// Adds scale times a full-space diagonal to the time-independent part of each block's Hamiltonian.
// dest is passed by value but is a view, so the additions reach the caller's Hamiltonians.
template <class H>
void SpinOpGenerator::mla_isotropic_(BaseList<H> dest, double scale,
                                     const BaseList<double>& term) const {
  // A single block in the full order needs no picking out, so the term is used without a copy.
  // dest must hold at least one Hamiltonian.
  if (isunblocked()) {
    add_isotropic(detail::isotropic_part(dest.front()), scale, term);
    return;
  }
  List<double> q;
  q.reserve(128);
  // The blocks are independent of each other, so their order does not matter, but dest has to hold
  // one Hamiltonian for each of them. q is refilled in each pass.
  for (std::size_t k = mzblocks(); k--;) {
    detail::gather(q, term, indices(k));
    add_isotropic(detail::isotropic_part(dest(k)), scale, q);
  }
}

// For a matrix term the block's states select rows and columns alike. Elements that connect two
// blocks have no place in dest and are not carried over.
template <class H>
void SpinOpGenerator::mla_isotropic_(BaseList<H> dest, double scale,
                                     const Matrix<double>& term) const {
  if (isunblocked()) {
    add_isotropic(detail::isotropic_part(dest.front()), scale, term);
    return;
  }
  Matrix<double> sub;
  for (std::size_t k = mzblocks(); k--;) {
    detail::gather(sub, term, indices(k));
    add_isotropic(detail::isotropic_part(dest(k)), scale, sub);
  }
}

// The tensor A describes the spatial part and is the same for each block; only the spin operator
// is cut down. Term is deduced as a diagonal or a matrix and selects the matching block_part, so
// one body serves both.
template <class H, class Term>
void SpinOpGenerator::add_anisotropic_(BaseList<H> dest, const Tensor<complex>& A,
                                       const Term& term) const {
  using part = block_part<Term>;
  if (isunblocked()) {
    // The state count is passed along because the matrix kinds of Hamiltonian take it in add; for
    // the diagonal kind add_tensor drops it.
    add_tensor(dest.front(), A, term, part::dimension(term));
    return;
  }
  typename part::type sub;
  // sub is declared outside the loop so that its storage can serve again, and its dimension is
  // read after gather, when it has the size of block k.
  for (std::size_t k = mzblocks(); k--;) {
    detail::gather(sub, term, indices(k));
    add_tensor(dest(k), A, sub, part::dimension(sub));
  }
}

// The public overloads only fix the types. H is deduced through List's base BaseList<H>, so the
// list must already contain its Hamiltonians: nothing here creates or resizes them.
void SpinOpGenerator::mla_isotropic(List<SpinningHamiltonian>& dest, double scale,
                                    const BaseList<double>& term) const {
  mla_isotropic_(dest, scale, term);
}
void SpinOpGenerator::mla_isotropic(List<RealSpinningHamiltonian>& dest, double scale,
                                    const BaseList<double>& term) const {
  mla_isotropic_(dest, scale, term);
}
void SpinOpGenerator::mla_isotropic(List<SpinningHamiltonian>& dest, double scale,
                                    const Matrix<double>& term) const {
  mla_isotropic_(dest, scale, term);
}
void SpinOpGenerator::mla_isotropic(List<RealSpinningHamiltonian>& dest, double scale,
                                    const Matrix<double>& term) const {
  mla_isotropic_(dest, scale, term);
}
// The diagonal kind is offered with diagonal terms only, since it has nowhere to put the
// off-diagonal elements of a matrix.
void SpinOpGenerator::mla_isotropic(List<DiagonalSpinningHamiltonian>& dest, double scale,
                                    const BaseList<double>& term) const {
  mla_isotropic_(dest, scale, term);
}
void SpinOpGenerator::add_anisotropic(List<SpinningHamiltonian>& dest, const Tensor<complex>& A,
                                      const BaseList<double>& term) const {
  add_anisotropic_(dest, A, term);
}
void SpinOpGenerator::add_anisotropic(List<DiagonalSpinningHamiltonian>& dest,
                                      const Tensor<complex>& A,
                                      const BaseList<double>& term) const {
  add_anisotropic_(dest, A, term);
}
// A diagonal term is also accepted by the matrix kinds, where it goes onto the diagonal of the
// components.
void SpinOpGenerator::add_anisotropic(List<RealSpinningHamiltonian>& dest, const Tensor<complex>& A,
                                      const BaseList<double>& term) const {
  add_anisotropic_(dest, A, term);
}
void SpinOpGenerator::add_anisotropic(List<SpinningHamiltonian>& dest, const Tensor<complex>& A,
                                      const Matrix<double>& term) const {
  add_anisotropic_(dest, A, term);
}
void SpinOpGenerator::add_anisotropic(List<RealSpinningHamiltonian>& dest, const Tensor<complex>& A,
                                      const Matrix<double>& term) const {
  add_anisotropic_(dest, A, term);
}

// One Hamiltonian can hold one block. A single block passes even if isunblocked() is false, in
// which case the templates still pick its states through indices(0).
void SpinOpGenerator::check_simple_destination() const {
  if (mzblocks() >= 2) throw Failed("SpinOpGenerator:can't store blocked Hamiltonian in simple matrix");
}

// A view of length one around &dest lets the list code serve a single Hamiltonian without copying
// it. The check has to come first, because with two blocks the loop would index past that one
// element.
void SpinOpGenerator::mla_isotropic(SpinningHamiltonian& dest, double scale,
                                    const BaseList<double>& term) const {
  check_simple_destination();
  mla_isotropic_(BaseList<SpinningHamiltonian>(1, &dest), scale, term);
}
void SpinOpGenerator::mla_isotropic(RealSpinningHamiltonian& dest, double scale,
                                    const BaseList<double>& term) const {
  check_simple_destination();
  mla_isotropic_(BaseList<RealSpinningHamiltonian>(1, &dest), scale, term);
}
void SpinOpGenerator::mla_isotropic(SpinningHamiltonian& dest, double scale,
                                    const Matrix<double>& term) const {
  check_simple_destination();
  mla_isotropic_(BaseList<SpinningHamiltonian>(1, &dest), scale, term);
}
void SpinOpGenerator::mla_isotropic(RealSpinningHamiltonian& dest, double scale,
                                    const Matrix<double>& term) const {
  check_simple_destination();
  mla_isotropic_(BaseList<RealSpinningHamiltonian>(1, &dest), scale, term);
}
// The anisotropic forms use the same one-element view. A throw from the check leaves dest
// unchanged, as nothing has been added by then.
void SpinOpGenerator::add_anisotropic(SpinningHamiltonian& dest, const Tensor<complex>& A,
                                      const BaseList<double>& term) const {
  check_simple_destination();
  add_anisotropic_(BaseList<SpinningHamiltonian>(1, &dest), A, term);
}
void SpinOpGenerator::add_anisotropic(RealSpinningHamiltonian& dest, const Tensor<complex>& A,
                                      const BaseList<double>& term) const {
  check_simple_destination();
  add_anisotropic_(BaseList<RealSpinningHamiltonian>(1, &dest), A, term);
}
// For a matrix term and one block that is not in full order, the operator is reduced to the states
// of that block, so dest may be smaller than the full space.
void SpinOpGenerator::add_anisotropic(SpinningHamiltonian& dest, const Tensor<complex>& A,
                                      const Matrix<double>& term) const {
  check_simple_destination();
  add_anisotropic_(BaseList<SpinningHamiltonian>(1, &dest), A, term);
}
void SpinOpGenerator::add_anisotropic(RealSpinningHamiltonian& dest, const Tensor<complex>& A,
                                      const Matrix<double>& term) const {
  check_simple_destination();
  add_anisotropic_(BaseList<RealSpinningHamiltonian>(1, &dest), A, term);
}

}  // namespace korvex
