/*
 * Builds the diagonal Hamiltonian of a spinning sample as one DiagonalSpinningHamiltonian per
 * block and evaluates the block energies at a given time. interactions() fills the blocks either
 * directly through add_Hamiltonian or, for quadrupole order 2, by building full matrices and
 * reducing them in second_order(). Both routes end in zero_empty_blocks(), so a block with states
 * but no terms still has energies to give. The outer class creates the implementation and copies
 * its results out through the scratch list energies_.
 */
#include "korvex/NMR/BlockedDiagonalSpinningHamiltonian"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/add_Hamiltonian"

namespace korvex {

std::ostream& operator<<(std::ostream& ostr, const BlockedDiagonalSpinningHamiltonianBase& H) {
  for (std::size_t b = 0; b < H.size(); b++) ostr << "Block " << b << ":\n" << H(b);
  return ostr << '\n';
}

void BlockedDiagonalSpinningHamiltonianImpl<SpinOpGenerator>::interactions(
    const HamiltonianStore<Tensor<complex>>& store) {
  if (generator_.quadrupole_order() == 2) {
    second_order(store);
    return;
  }
  // A repeat call reuses the blocks but clears them first, because terms from an earlier store
  // would otherwise add to the new ones.
  if (!empty())
    for (std::size_t b = size(); b--;) (*this)(b).clear();
  else
    create_blocks(generator_.mzblocks() * generator_.eigblocks());
  add_Hamiltonian(static_cast<List<DiagonalSpinningHamiltonian>&>(*this), generator_, store);
  zero_empty_blocks();
}

void BlockedDiagonalSpinningHamiltonianImpl<SpinOpGenerator>::zero_empty_blocks() {
  const std::size_t E = generator_.eigblocks();
  for (std::size_t b = size(); b--;) {
    DiagonalSpinningHamiltonian& H = (*this)(b);
    if (!H.empty()) continue;
    // The eigenvalue index runs fastest in the block number: with E = 3, block 7 is mz block 2,
    // eigenvalue 1.
    const std::size_t n = generator_.size(b / E, b % E);
    // The zero H0 gives the block its size; a block without states stays empty.
    if (n) H.H0().create(static_cast<long>(n), 0.0);
  }
}

void BlockedDiagonalSpinningHamiltonianImpl<SpinOpGenerator>::second_order(
    const HamiltonianStore<Tensor<complex>>& store) {
  if (generator_.eigblocks() != 1)
    throw Failed("Non-secular Hamiltonians not compatible with eigenvalue structure");
  create_blocks(generator_.mzblocks());
  // the full Hamiltonian must be of rank 2 to be reduced
  const RotorInfo rank2(rotor_info(), 2);
  SpinningHamiltonian prototype(rank2, rotor_speed(), rotor_phase());
  List<SpinningHamiltonian> full(static_cast<long>(size()), prototype);
  add_Hamiltonian(full, generator_, store);
  for (std::size_t b = size(); b--;) {
    // The Zeeman values are held in sorted order, and order.row() tells which state each one
    // belongs to.
    const ListList<std::size_t>& order = generator_.Hzeeman_sorted(b, 0);
    const BaseList<double> zeeman = generator_.Hzeeman(b, 0);
    DiagonalSpinningHamiltonian reduced(RotorSpec((*this)(b), 4));
    // A block that received no terms leaves reduced empty here and is given its zeros by
    // zero_empty_blocks() below.
    if (full(b).size() != 0) reduced.create_second_order(full(b), zeeman, order.row(), 1e-8);
    (*this)(b) = reduced;
  }
  zero_empty_blocks();
}

BlockedDiagonalSpinningHamiltonian::BlockedDiagonalSpinningHamiltonian(const SpinOpGenerator& gen,
                                                                       const RotorInfo& info,
                                                                       double speed, double phase)
    : BaseStructure(gen),
      implementation_(
          new BlockedDiagonalSpinningHamiltonianImpl<SpinOpGenerator>(gen, info, speed, phase)) {}

BlockedDiagonalSpinningHamiltonian::BlockedDiagonalSpinningHamiltonian(
    const SpinOpGenerator& gen, const HamiltonianStore<Tensor<complex>>& store,
    const RotorInfo& info, double speed, double phase)
    : BlockedDiagonalSpinningHamiltonian(gen, info, speed, phase) {
  implementation_->interactions(store);
}

void BlockedDiagonalSpinningHamiltonian::operator()(ListList<double>& dest, double t) const {
  const BlockedDiagonalSpinningHamiltonianBase& H = *implementation_;
  if (dest.empty()) {
    const BaseList<std::size_t> sizes(
        static_cast<long>(H.generator().mzblocks()),
        const_cast<std::size_t*>(H.generator().blocksizes().vector()));
    dest.create(sizes, 0.0);
  } else if (dest.rows() != H.size()) {
    throw Mismatch("BlockedDiagonalSpinningHamiltonian", dest.rows(), H.size());
  }
  for (std::size_t b = H.size(); b--;) {
    // energies_ is refilled for each block, so its values must be copied into dest before the next
    // turn.
    H(b)(energies_, t);
    BaseList<double> target = dest(b);
    target = energies_;
  }
}

ListList<double> BlockedDiagonalSpinningHamiltonian::operator()(double t) const {
  ListList<double> dest;
  (*this)(dest, t);
  return dest;
}

}  // namespace korvex
