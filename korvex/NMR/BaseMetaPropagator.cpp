// The shared operations of the per-block propagator generators.
#include "korvex/NMR/BaseMetaPropagator"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedSpinningHamiltonian"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/DiagonalInhomogeneousPropagator"
#include "korvex/NMR/HomogeneousPropagator"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/HomogeneousPropagator_second"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/nonsecular_propagation"
#include "korvex/NMR/propagator"
#include "korvex/NMR/second_order_propagation"
#include "korvex/chebyshev_propagator"
#include "korvex/multiply"
#include "korvex/printtime"

namespace korvex {

// Only the addresses of the generator and of its block size list are kept, so the generator must
// outlive this object or be replaced through reassign().
BaseMetaPropagator::BaseMetaPropagator(const SpinOpGeneratorBase& gen, double period, int verbose,
                                       int flags)
    : generator_(&gen),
      block_sizes_(&gen.blocksizes()),
      verbose_(verbose),
      flags_(flags),
      period_(period) {
  set(gen.nmz(), gen.eigblocks(), gen.mzsymmetry());
}

// Repeats the work of the constructor on an existing object. The sampler, the partition records
// and the diagonal Hamiltonians are dropped as well, since they were set up for the previous
// generator.
void BaseMetaPropagator::reassign(const SpinOpGeneratorBase& gen, double period, int verbose,
                                  int flags) {
  generator_ = &gen;
  block_sizes_ = &gen.blocksizes();
  verbose_ = verbose;
  flags_ = flags;
  period_ = period;
  set(gen.nmz(), gen.eigblocks(), gen.mzsymmetry());
  sampler_.clear();
  partitions_.create(0, nullptr);
  diagonal_second_.clear();
}

// The records stay in the caller's storage and must live as long as they are used here. An empty
// list leaves the earlier records in place.
void BaseMetaPropagator::partitioning(BaseList<matrix_partition> records) {
  // refer to the records (assignment between views would copy elements)
  if (records.size()) partitions_.create(static_cast<long>(records.size()), records.vector());
}

// Null means that no records were given; it is passed on as such to the Chebyshev routines and the
// stepper.
const matrix_partition* BaseMetaPropagator::partition_record(std::size_t b) const {
  return partitions_.size() ? &partitions_(b) : nullptr;
}

// Turns a list of diagonal elements into a full matrix. Storage of the right shape is reused, but
// it has to be zeroed because it may hold off-diagonal elements from an earlier call.
void BaseMetaPropagator::set_diagonal(Matrix<complex>& U, const BaseList<complex>& d) {
  const std::size_t n = d.size();
  if (U.rows() != n || U.cols() != n)
    U.create(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  else
    U = complex(0.0);
  for (std::size_t j = n; j--;) U(j, j) = d(j);
}

// Evaluates the block from its reduced diagonal Hamiltonian. The elements pass through diag_work_,
// a scratch member written even though the method is const, so concurrent calls on one object
// would overwrite each other.
void BaseMetaPropagator::diagonal_block(Matrix<complex>& U, const DiagonalSpinningHamiltonian& H,
                                        double t1, double t2) const {
  DiagonalInhomogeneousPropagator closed_form(H, verbose_);
  closed_form(diag_work_, t1, t2);
  set_diagonal(U, diag_work_);
}

// Tells whether a spinning block may skip the stepper: the structure must be known and diagonal,
// the generator must have one cell, and a sampler, if there is one, must be deterministic.
template <class B>
bool BaseMetaPropagator::integrates_exactly(const B& block) const {
  const HamiltonianStructure* structure = generator_->structure();
  if (!structure || !structure->isdiagonal() || generator_->ncells() != 1) return false;
  const IntervalSamplerBase* jitter = block.sampler();
  if (jitter && !jitter->isdeterministic()) return false;
  // An empty block goes to the stepper path instead, where an empty result is turned into the
  // identity.
  return block.size() != 0;
}

template <class B>
void BaseMetaPropagator::exact_spinning_block(Matrix<complex>& U, const B& block, double t1,
                                              double t2) const {
  diagonal_propagator(diag_work_, block, t1, t2);
  set_diagonal(U, diag_work_);
}

template bool BaseMetaPropagator::integrates_exactly(const RealSpinningHamiltonian&) const;
template bool BaseMetaPropagator::integrates_exactly(const SpinningHamiltonian&) const;
template void BaseMetaPropagator::exact_spinning_block(Matrix<complex>&,
                                                       const RealSpinningHamiltonian&, double,
                                                       double) const;
template void BaseMetaPropagator::exact_spinning_block(Matrix<complex>&, const SpinningHamiltonian&,
                                                       double, double) const;

namespace {

// Block k of a static Hamiltonian, or the rotor Hamiltonian of a spinning one.
template <class T>
const Matrix<T>& block_of(const BlockedStaticHamiltonian<T>& H, std::size_t k, std::size_t,
                          std::size_t) {
  return H.implementation()[k];
}
// Takes the same arguments as the static form, so quadrupole_propagator() can call either one;
// here mz and eig select the block and k is ignored.
template <class T>
const spinning_block_t<T>& block_of(const BlockedSpinningHamiltonian<T>& H, std::size_t,
                                    std::size_t mz, std::size_t eig) {
  return H.block(mz, eig);
}

// Has no general definition, so a Hamiltonian type without a specialisation below fails to
// compile. The spinning flag selects the branches of quadrupole_propagator().
template <class H>
struct hamiltonian_traits;
template <class T>
struct hamiltonian_traits<BlockedStaticHamiltonian<T>> {
  static constexpr bool spinning = false;
  using matrix = Matrix<T>;
};
template <class T>
struct hamiltonian_traits<BlockedSpinningHamiltonian<T>> {
  static constexpr bool spinning = true;
  using matrix = Matrix<T>;
};

}  // namespace

// Computes the propagator of one block from t1 to t2, choosing the method by quadrupole order and
// by whether the Hamiltonian is static or spinning. A static one depends only on the duration t2 -
// t1; a spinning one needs both times, and dt is handed to its stepper.
template <class H>
void BaseMetaPropagator::quadrupole_propagator(Matrix<complex>& U, const H& hamiltonian,
                                               std::size_t mz, std::size_t eig, double t1,
                                               double t2, double dt) const {
  using traits = hamiltonian_traits<H>;
  using M = typename traits::matrix;
  const std::size_t k = block_index(mz, eig);
  // The steppers leave an owned U empty for a block without terms; the identity of the block
  // is what the callers of one block (the FID and spectrum meta-objects) can combine.
  const auto identity_when_empty = [&] {
    if (!U.empty()) return;
    // The dimension comes from the generator because an empty block cannot supply it.
    const std::size_t n = generator_->size(mz, eig);
    U.create(static_cast<long>(n), static_cast<long>(n), complex(0.0));
    for (std::size_t i = n; i--;) U(i, i) = complex(1.0);
  };
  switch (generator_->quadrupole_order()) {
    case 1:
      if constexpr (traits::spinning) {
        const auto& block = block_of(hamiltonian, k, mz, eig);
        // A diagonal Hamiltonian commutes with itself at different times, so its phases can be
        // integrated directly without small steps.
        if (integrates_exactly(block)) {
          exact_spinning_block(U, block, t1, t2);
          return;
        }
        HomogeneousPropagator<M> stepper(block_of(hamiltonian, k, mz, eig),
                                         flags_ & chebyshev_flag, partition_record(k), verbose_,
                                         dt);
        stepper(U, t1, t2);
        identity_when_empty();
      } else {
        block_propagator(U, block_of(hamiltonian, k, mz, eig), k, t2 - t1);
      }
      return;
    case 0: {
      // Order 0 passes the Zeeman term on as a separate list, unlike order 1, which works from the
      // block alone.
      const BaseList<double> Z = generator_->Hzeeman(mz, eig);
      if constexpr (traits::spinning) {
        HomogeneousPropagator<M> stepper(block_of(hamiltonian, k, mz, eig), Z, verbose_, dt);
        stepper(U, t1, t2);
        identity_when_empty();
      } else {
        propagator_ns(U, block_of(hamiltonian, k, mz, eig), Z, t2 - t1);
      }
      return;
    }
    case 2: {
      // Once make_diagonal_hamiltonians() has run, its reduced Hamiltonians take precedence and
      // the hamiltonian argument is not consulted for order 2.
      if (!diagonal_second_.empty()) {
        diagonal_block(U, *diagonal_second_(k), t1, t2);
        return;
      }
      const BaseList<double> Z = generator_->Hzeeman(mz, eig);
      // The second order routines need the states grouped by the generator as well as the Zeeman
      // values themselves.
      const ListList<std::size_t>& groups = generator_->Hzeeman_sorted(mz, eig);
      if constexpr (traits::spinning) {
        HomogeneousPropagator_second<M> stepper(block_of(hamiltonian, k, mz, eig), groups, Z,
                                                verbose_, dt);
        stepper(U, t1, t2);
        identity_when_empty();
      } else {
        propagator_second(U, block_of(hamiltonian, k, mz, eig), groups, Z, t2 - t1);
      }
      return;
    }
    default:
      throw Failed("BaseMetaPropagator: unhandled quadrupole order");
  }
}

// The template body is in this source file, so these instantiations are what make it available to
// code elsewhere.
template void BaseMetaPropagator::quadrupole_propagator(Matrix<complex>&,
                                                        const BlockedStaticHamiltonian<double>&,
                                                        std::size_t, std::size_t, double, double,
                                                        double) const;
template void BaseMetaPropagator::quadrupole_propagator(Matrix<complex>&,
                                                        const BlockedStaticHamiltonian<complex>&,
                                                        std::size_t, std::size_t, double, double,
                                                        double) const;
template void BaseMetaPropagator::quadrupole_propagator(Matrix<complex>&,
                                                        const BlockedSpinningHamiltonian<double>&,
                                                        std::size_t, std::size_t, double, double,
                                                        double) const;
template void BaseMetaPropagator::quadrupole_propagator(Matrix<complex>&,
                                                        const BlockedSpinningHamiltonian<complex>&,
                                                        std::size_t, std::size_t, double, double,
                                                        double) const;

// Builds one reduced diagonal Hamiltonian per propagated block, for diagonal_block() to use later.
// They are computed from H at this moment, so a changed H needs another call.
void BaseMetaPropagator::make_diagonal_hamiltonians(const BlockedSpinningHamiltonian<complex>& H) {
  const std::size_t E = eigblocks();
  const std::size_t nblocks = structure_blocks();
  diagonal_second_.create(static_cast<long>(nblocks));
  for (std::size_t i = 0; i < nblocks; i++) {
    // Blocks are numbered with eig running fastest: with E = 2, block 5 is mz = 2, eig = 1.
    // operator() splits its index in the same way.
    const std::size_t mz = i / E, eig = i % E;
    const SpinningHamiltonian& block = H.block(mz, eig);
    const BaseList<double> zeeman = generator_->Hzeeman(mz, eig);
    const ListList<std::size_t>& groups = generator_->Hzeeman_sorted(mz, eig);
    auto* reduced = new DiagonalSpinningHamiltonian(RotorSpec(block, 4));
    // Ownership passes to the list before the Hamiltonian is filled, so an exception from the
    // steps below does not leak it.
    diagonal_second_(i).reset(reduced);
    // A block without terms has zero frequencies: it propagates as the identity.
    if (block.size() == 0)
      reduced->H0().create(static_cast<long>(generator_->size(mz, eig)), 0.0);
    else
      reduced->create_second_order(block, zeeman, groups.row(), 1e-8);
    if (generator_->verbose() > 1)
      std::cout << "Diagonal Hamiltonian, block " << i << '\n' << *reduced << '\n';
  }
}

// Here chebyshev_flag chooses between the Chebyshev expansion, which also receives the partition
// record of block b, and the general propagator. The overload for real Hamiltonians follows the
// same rule.
void BaseMetaPropagator::block_propagator(Matrix<complex>& dest, const Matrix<complex>& H,
                                          std::size_t b, double dt) const {
  if (flags_ & chebyshev_flag)
    chebyshev_propagator(dest, H, partition_record(b), dt);
  else
    korvex::propagator(dest, H, dt);
}

void BaseMetaPropagator::block_propagator(Matrix<complex>& dest, const Matrix<double>& H,
                                          std::size_t b, double dt) const {
  if (flags_ & chebyshev_flag)
    chebyshev_propagator(dest, H, partition_record(b), dt);
  else
    korvex::propagator(dest, H, dt);
}

namespace {

// Propagates block by block, so that each block is paired with the partition record of its own
// index.
template <class T>
void chebyshev_blocks(const BaseMetaPropagator& meta, BlockedMatrix<complex>& dest,
                      const BlockedMatrix<T>& H, double dt) {
  // A Hamiltonian without blocks is refused when real, while a complex one leaves dest empty.
  if (!H.size()) {
    if constexpr (std::is_same_v<T, double>) throw Undefined("BlockedMatrix<T>::row");
    dest.kill();
    return;
  }
  dest.create_like(H);
  // Blocks without elements are skipped and stay as create_like() made them; no identity is filled
  // in here.
  for (std::size_t b = H.size(); b--;)
    if (!H[b].empty()) meta.block_propagator(dest[b], H[b], b, dt);
}

}  // namespace

// Without the flag the whole blocked matrix goes to the general routine in one call, and partition
// records play no part.
void BaseMetaPropagator::blocked_propagator(BlockedMatrix<complex>& dest,
                                            const BlockedMatrix<complex>& H, double dt) const {
  if (flags_ & chebyshev_flag)
    chebyshev_blocks(*this, dest, H, dt);
  else
    korvex::propagator(dest, H, dt);
}

void BaseMetaPropagator::blocked_propagator(BlockedMatrix<complex>& dest,
                                            const BlockedMatrix<double>& H, double dt) const {
  if (flags_ & chebyshev_flag)
    chebyshev_blocks(*this, dest, H, dt);
  else
    korvex::propagator(dest, H, dt);
}

// Makes dest a single square block of the size of (mz, eig). A destination that already has one
// block with that many rows is kept, contents included, so callers must not expect zeros.
void BaseMetaPropagator::ensure_block(BlockedMatrix<complex>& dest, std::size_t mz,
                                      std::size_t eig) const {
  const std::size_t n = generator_->size(mz, eig);
  if (dest.size() == 1 && dest[0].rows() == n) return;
  std::size_t size = n;
  // This is a view of the local variable size, used as both the row and the column dimensions; it
  // must not be kept beyond this call.
  const BaseList<std::size_t> one(1, &size);
  dest.create(one, one);
}

// Under mz symmetry the generator lists the dimensions of every mz block, but only the
// blocks up to the midpoint are propagated.
BaseList<std::size_t> BaseMetaPropagator::active_sizes() const {
  // The view covers only the leading entries of the generator's own list. The const_cast is there
  // because BaseList takes a non-const pointer; writing through the result would change the
  // generator.
  return BaseList<std::size_t>(static_cast<long>(structure_blocks()),
                               const_cast<std::size_t*>(block_sizes_->vector()));
}

// An empty destination is created with the active block sizes. For an existing one only the number
// of blocks is compared, not their dimensions.
void BaseMetaPropagator::check_destination(BlockedMatrix<complex>& dest) const {
  const BaseList<std::size_t> sizes = active_sizes();
  if (!dest.size())
    dest.create(sizes, sizes);
  else if (dest.size() != sizes.size())
    throw Mismatch("MetaPropagator()", dest.size(), sizes.size());
}

// The same rule for diagonal results, where each row of the list stands for one block.
void BaseMetaPropagator::check_destination(ListList<complex>& dest) const {
  const BaseList<std::size_t> sizes = active_sizes();
  if (!dest.rows())
    dest.create(sizes);
  else if (dest.rows() != sizes.size())
    throw Mismatch("MetaPropagator()", dest.rows(), sizes.size());
}

void BaseMetaPropagator::operator()(BlockedMatrix<complex>& dest, double t1, double t2) const {
  check_destination(dest);
  const std::size_t E = eigblocks();
  // Splits the running index into mz and eig: with E = 3, c = 7 gives mz = 2 and eig = 1.
  for (std::size_t c = dest.size(); c--;) (*this)(dest[c], c / E, c % E, t1, t2);
}

// Fills dests with cumulative propagators, all starting at t1: dests(i) reaches to the end of step
// i. Each is the propagator of its own step multiplied onto the previous result, so the entries
// must be made in ascending order.
void BaseMetaPropagator::propagators(BaseList<Matrix<complex>> dests, std::size_t mz,
                                     std::size_t eig, double t1, double t2) const {
  const std::size_t n = dests.size();
  if (n == 0) throw InvalidParameter("propagators: empty destination list");
  const double dt = (t2 - t1) / static_cast<double>(n);
  // a step that is not finite has no propagator
  if (!(dt >= 0.0) || !std::isfinite(dt))
    throw InvalidParameter("BaseMetaPropagator: end time < start time");
  // A zero interval is accepted for a single destination only.
  if (dt == 0.0 && n >= 2)
    throw InvalidParameter(
        "BaseMetaPropagator: multiple observations incompatible with zero dwell time");
  if (verbose_) {
    std::cout << "MetaPropagator: creating " << n << " propagator(s) for block (" << mz << ','
              << eig << ") over the interval ";
    printtime(std::cout, 2, t1);
    std::cout << " to ";
    printtime(std::cout, 2, t2);
    std::cout << '\n';
  }
  double start = t1;
  for (std::size_t i = 0; i < n; i++) {
    // The last step ends at t2 itself, so rounding in the multiples of dt cannot shift the end.
    // From 0 to 1 with n = 4 the ends are 0.25, 0.5, 0.75 and 1.
    const double end = i + 1 == n ? t2 : t1 + static_cast<double>(i + 1) * dt;
    if (i == 0) {
      (*this)(dests(0), mz, eig, start, end);
    } else {
      (*this)(work_, mz, eig, start, end);
      // An empty step propagator stands for the identity, so the previous result is carried over.
      // Otherwise the later step multiplies from the left, which keeps the time order.
      if (work_.empty())
        dests(i) = dests(i - 1);
      else
        multiply(dests(i), work_, dests(i - 1));
    }
    start = end;
  }
}

}  // namespace korvex
