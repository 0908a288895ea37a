/*
 * Builds time-independent Hamiltonians in blocks, either as matrices or, for the diagonal classes,
 * as lists of energies. Each interactions() call first resets what is held and then lets
 * add_Hamiltonian add the terms of the store, so results do not pile up over calls. The diagonal
 * class has a second route for quadrupole order 2, which builds full matrices and keeps only their
 * second-order eigenvalues. The outer classes create the implementation and, if given a store,
 * pass it on at construction.
 */
#include "korvex/NMR/BlockedStaticHamiltonian"

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/NMR/second_order_propagation"

namespace korvex {

// Sets the starting point for adding terms. A constant part replaces the old contents, and without
// one the existing elements become zero. If neither exists, the matrix stays empty.
template <class T>
void BlockedStaticHamiltonianBase<T>::reset() {
  BlockedMatrix<T>& H = *this;
  if (!constant_part_.empty())
    H = constant_part_;
  else if (!H.empty())
    H = T(0.0);
}

template <class T, class Gen>
void BlockedStaticHamiltonianImpl<T, Gen>::interactions(const HamiltonianStore<double>& store) {
  this->reset();
  add_Hamiltonian(static_cast<BlockedMatrix<T>&>(*this), generator_, store);
}

template <class T, class Gen>
void BlockedStaticHamiltonianImpl<T, Gen>::interactions(
    const HamiltonianStore<Tensor<complex>>& store) {
  this->reset();
  add_Hamiltonian(static_cast<BlockedMatrix<T>&>(*this), generator_, store);
}

// Keeps the block layout and zeroes the energies through the flat row; an empty list has nothing
// to zero.
void BlockedDiagonalStaticHamiltonianBase::reset() {
  if (!empty()) row() = 0.0;
}

void BlockedDiagonalStaticHamiltonianImpl<SpinOpGenerator>::interactions(
    const HamiltonianStore<double>& store) {
  reset();
  add_Hamiltonian(static_cast<ListList<double>&>(*this), generator_, store);
}

void BlockedDiagonalStaticHamiltonianImpl<SpinOpGenerator>::interactions(
    const HamiltonianStore<Tensor<complex>>& store) {
  // Second order does not go through reset(), because second_order() creates the energies afresh.
  if (generator_.quadrupole_order() == 2) {
    second_order(store);
    return;
  }
  reset();
  add_Hamiltonian(static_cast<ListList<double>&>(*this), generator_, store);
}

// Gets the energies from full matrices, including the terms that do not commute with the Zeeman
// part. This needs blocks by mz alone, so any further eigenvalue structure is refused.
void BlockedDiagonalStaticHamiltonianImpl<SpinOpGenerator>::second_order(
    const HamiltonianStore<Tensor<complex>>& store) {
  if (generator_.eigblocks() != 1)
    throw Failed("Non-secular Hamiltonians not compatible with eigenvalue structure");
  BlockedMatrix<complex> H;
  add_Hamiltonian(H, generator_, store);
  const std::size_t nblocks = generator_.mzblocks();
  const BaseList<std::size_t> sizes(static_cast<long>(nblocks),
                                    const_cast<std::size_t*>(generator_.blocksizes().vector()));
  ListList<double>& E = *this;
  // The zeros also serve as the result if the store adds no terms and H stays empty.
  E.create(sizes, 0.0);
  List<double> z;
  for (std::size_t b = nblocks; b--;) {
    // the Zeeman row is held in the order of its classes of equal frequency
    const BaseList<double> sorted = generator_.Hzeeman(b, 0);
    const BaseList<std::size_t> order = generator_.Hzeeman_sorted(b, 0).row();
    z.create(static_cast<long>(sorted.size()));
    // Puts the Zeeman values back into state order, to match the rows of H(b). With sorted = {5,
    // 5, 7} and order = {2, 0, 1}, z becomes {5, 7, 5}.
    for (std::size_t p = 0; p < order.size(); p++) z(order(p)) = sorted(p);
    if (H.empty()) continue;
    // The eigenvalues are written straight into row b of this object, since E refers to it.
    hermitian_eigenvalues_second(E(b), H(b), z, 1e-8);
  }
}

template <class T>
BlockedStaticHamiltonian<T>::BlockedStaticHamiltonian(const SpinOpGenerator& gen,
                                                      const BlockedMatrix<T>& constant_part)
    : BaseStructure(gen),
      implementation_(new BlockedStaticHamiltonianImpl<T, SpinOpGenerator>(gen, constant_part)) {}

template <class T>
BlockedStaticHamiltonian<T>::BlockedStaticHamiltonian(const SpinOpGenerator& gen,
                                                      const HamiltonianStore<double>& store,
                                                      const BlockedMatrix<T>& constant_part)
    : BlockedStaticHamiltonian(gen, constant_part) {
  // The implementation exists by now, created by the delegated constructor.
  implementation_->interactions(store);
}

// Periodic systems are accepted for complex matrices only, and the constraint removes this
// constructor from the real class.
template <class T>
BlockedStaticHamiltonian<T>::BlockedStaticHamiltonian(const CrystalOpGenerator& gen,
                                                      const BlockedMatrix<T>& constant_part)
  requires std::same_as<T, complex>
    : BaseStructure(gen),
      implementation_(new BlockedStaticHamiltonianImpl<T, CrystalOpGenerator>(gen, constant_part)) {}

template <class T>
BlockedStaticHamiltonian<T>::BlockedStaticHamiltonian(const CrystalOpGenerator& gen,
                                                      const HamiltonianStore<double>& store,
                                                      const BlockedMatrix<T>& constant_part)
  requires std::same_as<T, complex>
    : BlockedStaticHamiltonian(gen, constant_part) {
  implementation_->interactions(store);
}

// Creates the implementation without adding any interactions; the constructor that takes a store
// builds on this one.
BlockedDiagonalStaticHamiltonian::BlockedDiagonalStaticHamiltonian(const SpinOpGenerator& gen)
    : BaseStructure(gen),
      implementation_(new BlockedDiagonalStaticHamiltonianImpl<SpinOpGenerator>(gen)) {}

BlockedDiagonalStaticHamiltonian::BlockedDiagonalStaticHamiltonian(
    const SpinOpGenerator& gen, const HamiltonianStore<double>& store)
    : BlockedDiagonalStaticHamiltonian(gen) {
  implementation_->interactions(store);
}

// These lines produce the code for the supported combinations. A new element type or generator
// needs its own entries here.
template class BlockedStaticHamiltonianBase<double>;
template class BlockedStaticHamiltonianBase<complex>;
template class BlockedStaticHamiltonianImpl<double, SpinOpGenerator>;
template class BlockedStaticHamiltonianImpl<complex, SpinOpGenerator>;
template class BlockedStaticHamiltonianImpl<complex, CrystalOpGenerator>;
template class BlockedStaticHamiltonian<double>;
template class BlockedStaticHamiltonian<complex>;

}  // namespace korvex
