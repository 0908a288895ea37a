/*
 * Builds one spinning Hamiltonian per block, with real or complex elements, and evaluates them at
 * a given time as a blocked matrix. The outer class creates an implementation suited to the
 * generator, fills it through interactions() if a store is given, and forwards evaluation to it.
 * For a SpinOpGenerator the blocks are reset and the terms of the store are added in place. For a
 * CrystalOpGenerator the terms are first gathered as MatrixTensor entries and then handed to the
 * blocks.
 */
#include "korvex/NMR/BlockedSpinningHamiltonian"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/MatrixTensor"
#include "korvex/NMR/detail/hamiltonian_destinations.h"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/kernels"

namespace korvex {

// Returns the blocks to the constant part alone, so that interactions() can be called again with
// another store without adding to the old terms.
template <class T>
void BlockedSpinningHamiltonianBase<T>::reset() {
  this->create_blocks(generator_.mzblocks() * generator_.eigblocks());
  for (std::size_t b = this->size(); b--;) {
    spinning_block_t<T>& H = (*this)(b);
    H.clear();
    // The constant part does not depend on the rotor phase, so it belongs in the isotropic
    // component. It may be missing as a whole or for single blocks, and both cases are tested
    // before the addition.
    if (!constant_part_.empty() && !constant_part_(b).empty())
      func_allownull(detail::isotropic_part(H), constant_part_(b));
  }
}

template <class T, class Gen>
void BlockedSpinningHamiltonianImpl<T, Gen>::interactions(
    const HamiltonianStore<Tensor<complex>>& store) {
  this->reset();
  // The cast presents this object as a plain list of blocks, the destination that add_Hamiltonian
  // fills.
  add_Hamiltonian(static_cast<List<spinning_block_t<T>>&>(*this), generator_, store);
}

template <class T>
BlockedSpinningHamiltonian<T>::BlockedSpinningHamiltonian(const SpinOpGenerator& gen,
                                                          const RotorInfo& info,
                                                          IntervalSamplerBase& sampler,
                                                          const BlockedMatrix<T>& constant_part,
                                                          double speed, double phase)
    : BaseStructure(gen),
      implementation_(new BlockedSpinningHamiltonianImpl<T, SpinOpGenerator>(
          gen, info, &sampler, constant_part, speed, phase)) {}

// Without a sampler the implementation is given a null pointer in its place.
template <class T>
BlockedSpinningHamiltonian<T>::BlockedSpinningHamiltonian(const SpinOpGenerator& gen,
                                                          const RotorInfo& info,
                                                          const BlockedMatrix<T>& constant_part,
                                                          double speed, double phase)
    : BaseStructure(gen),
      implementation_(new BlockedSpinningHamiltonianImpl<T, SpinOpGenerator>(
          gen, info, nullptr, constant_part, speed, phase)) {}

template <class T>
BlockedSpinningHamiltonian<T>::BlockedSpinningHamiltonian(
    const SpinOpGenerator& gen, const HamiltonianStore<Tensor<complex>>& store,
    const RotorInfo& info, const BlockedMatrix<T>& constant_part, double speed, double phase)
    : BlockedSpinningHamiltonian(gen, info, constant_part, speed, phase) {
  // The delegated constructor has already created the implementation, so the terms can be added
  // straight away.
  implementation_->interactions(store);
}

// Periodic systems need their own version, which collects tensors first and fills the blocks
// afterwards. As an explicit specialisation it has to come before the instantiations at the end,
// which would otherwise generate the general body.
template <>
void BlockedSpinningHamiltonianImpl<complex, CrystalOpGenerator>::interactions(
    const HamiltonianStore<Tensor<complex>>& store) {
  List<MatrixTensor> tensors;
  add_Hamiltonian(tensors, generator_, store);
  // A second call must give as many blocks as the first; a different count means that the store
  // and the existing blocks do not belong together.
  if (!this->empty() && this->size() != tensors.size())
    throw Mismatch("BlockedSpinningHamiltonian::interactions");
  this->create_blocks(tensors.size());
  const int verbose = generator_.verbose();
  for (std::size_t b = tensors.size(); b--;) {
    MatrixTensor& entry = tensors(b);
    if (verbose > 1) std::cout << "MatrixTensor(" << b << ")\n" << entry << '\n';
    if (entry.size() == 0) continue;
    SpinningHamiltonian& H = (*this)(b);
    // An entry of size 1 is passed on as plain elements, and a larger one as matrices.
    if (entry.size() == 1) {
      H.tensor(entry.elements());
    } else {
      H.tensor(entry.matrices());
      // This has to follow the call above, which still reads the entry's matrices.
      entry.release();
    }
    if (!constant_part_.empty() && !constant_part_(b).empty()) {
      Matrix<complex>& H0 = detail::isotropic_part(H);
      // If the tensor brought no isotropic part, the constant part becomes H0; otherwise it is
      // added to what is there.
      if (H0.empty())
        H0 = constant_part_(b);
      else
        func_allownull(H0, constant_part_(b));
    }
  }
}

// The periodic constructors are limited to complex elements, in step with the instantiations
// below, which pair CrystalOpGenerator with complex only.
template <class T>
BlockedSpinningHamiltonian<T>::BlockedSpinningHamiltonian(const CrystalOpGenerator& gen,
                                                          const RotorInfo& info,
                                                          IntervalSamplerBase& sampler,
                                                          const BlockedMatrix<T>& constant_part,
                                                          double speed, double phase)
  requires std::same_as<T, complex>
    : BaseStructure(gen),
      implementation_(new BlockedSpinningHamiltonianImpl<T, CrystalOpGenerator>(
          gen, info, &sampler, constant_part, speed, phase)) {}

template <class T>
BlockedSpinningHamiltonian<T>::BlockedSpinningHamiltonian(const CrystalOpGenerator& gen,
                                                          const RotorInfo& info,
                                                          const BlockedMatrix<T>& constant_part,
                                                          double speed, double phase)
  requires std::same_as<T, complex>
    : BaseStructure(gen),
      implementation_(new BlockedSpinningHamiltonianImpl<T, CrystalOpGenerator>(
          gen, info, nullptr, constant_part, speed, phase)) {}

template <class T>
BlockedSpinningHamiltonian<T>::BlockedSpinningHamiltonian(
    const CrystalOpGenerator& gen, const HamiltonianStore<Tensor<complex>>& store,
    const RotorInfo& info, const BlockedMatrix<T>& constant_part, double speed, double phase)
  requires std::same_as<T, complex>
    : BlockedSpinningHamiltonian(gen, info, constant_part, speed, phase) {
  implementation_->interactions(store);
}

// Evaluates the blocks at time t into dest. An empty dest is shaped here, while one that has
// blocks is reused and only their number is checked.
template <class T>
void BlockedSpinningHamiltonian<T>::operator()(BlockedMatrix<T>& dest, double t) const {
  const BlockedSpinningHamiltonianBase<T>& H = *implementation_;
  const std::size_t n = H.size();
  if (n == 0) throw Undefined("BlockedSpinningHamiltonian()");
  if (dest.empty()) {
    // The same list serves for rows and columns, so block sizes 1, 2, 1 give square blocks of 1 x
    // 1, 2 x 2 and 1 x 1. The const_cast only satisfies BaseList, and the sizes are not modified
    // here.
    const BaseList<std::size_t> sizes(
        static_cast<long>(n), const_cast<std::size_t*>(H.generator().blocksizes().vector()));
    dest.create(sizes, sizes);
    // Filling is skipped if the blocks hold no elements at all.
    if (dest.elements()) dest = T(0.0);
  } else if (dest.size() != n) {
    throw Mismatch("BlockedSpinningHamiltonian", dest.size(), n);
  }
  for (std::size_t b = n; b--;) H(b)(dest(b), t);
}

template <class T>
BlockedMatrix<T> BlockedSpinningHamiltonian<T>::operator()(double t) const {
  BlockedMatrix<T> dest;
  (*this)(dest, t);
  return dest;
}

// The template bodies live in this source file, so the combinations that other sources link
// against have to be instantiated here.
template class BlockedSpinningHamiltonianBase<double>;
template class BlockedSpinningHamiltonianBase<complex>;
template class BlockedSpinningHamiltonianImpl<double, SpinOpGenerator>;
template class BlockedSpinningHamiltonianImpl<complex, SpinOpGenerator>;
template class BlockedSpinningHamiltonianImpl<complex, CrystalOpGenerator>;
template class BlockedSpinningHamiltonian<double>;
template class BlockedSpinningHamiltonian<complex>;

}  // namespace korvex
