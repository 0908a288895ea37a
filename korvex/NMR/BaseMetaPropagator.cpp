// The shared operations of the per-block propagator generators.
#include "korvex/NMR/BaseMetaPropagator"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/propagator"
#include "korvex/chebyshev_propagator"
#include "korvex/multiply"
#include "korvex/printtime"

namespace korvex {

BaseMetaPropagator::BaseMetaPropagator(const SpinOpGeneratorBase& gen, double period, int verbose,
                                       int flags)
    : generator_(&gen),
      block_sizes_(&gen.blocksizes()),
      verbose_(verbose),
      flags_(flags),
      period_(period) {
  set(gen.nmz(), gen.eigblocks(), gen.mzsymmetry());
}

void BaseMetaPropagator::partitioning(BaseList<matrix_partition> records) {
  if (records.size()) partitionings_ = records;
}

const matrix_partition* BaseMetaPropagator::partition_record(std::size_t b) const {
  return partitionings_.size() ? &partitionings_(b) : nullptr;
}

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

template <class T>
void chebyshev_blocks(const BaseMetaPropagator& meta, BlockedMatrix<complex>& dest,
                      const BlockedMatrix<T>& H, double dt) {
  if (!H.size()) {
    if constexpr (std::is_same_v<T, double>) throw Undefined("BlockedMatrix<T>::row");
    dest.kill();
    return;
  }
  dest.create_like(H);
  for (std::size_t b = H.size(); b--;)
    if (!H[b].empty()) meta.block_propagator(dest[b], H[b], b, dt);
}

}  // namespace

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

void BaseMetaPropagator::ensure_block(BlockedMatrix<complex>& dest, std::size_t mz,
                                      std::size_t eig) const {
  const std::size_t n = generator_->size(mz, eig);
  if (dest.size() == 1 && dest[0].rows() == n) return;
  const List<std::size_t> one(1, n);
  dest.create(one, one);
}

void BaseMetaPropagator::check_destination(BlockedMatrix<complex>& dest) const {
  if (!dest.size())
    dest.create(*block_sizes_, *block_sizes_);
  else if (dest.size() != block_sizes_->size())
    throw Mismatch("MetaPropagator()", dest.size(), block_sizes_->size());
}

void BaseMetaPropagator::check_destination(ListList<complex>& dest) const {
  if (!dest.rows())
    dest.create(*block_sizes_);
  else if (dest.rows() != block_sizes_->size())
    throw Mismatch("MetaPropagator()", dest.rows(), block_sizes_->size());
}

void BaseMetaPropagator::propagator(BlockedMatrix<complex>& dest, double t1, double t2) const {
  check_destination(dest);
  const std::size_t E = eigblocks();
  for (std::size_t c = dest.size(); c--;) propagator(dest[c], c / E, c % E, t1, t2);
}

void BaseMetaPropagator::propagators(BaseList<Matrix<complex>> dests, std::size_t mz,
                                     std::size_t eig, double t1, double t2) const {
  const std::size_t n = dests.size();
  if (n == 0) throw InvalidParameter("propagators: empty destination list");
  const double dt = (t2 - t1) / static_cast<double>(n);
  // a step that is not finite has no propagator
  if (!(dt >= 0.0) || !std::isfinite(dt))
    throw InvalidParameter("BaseMetaPropagator: end time < start time");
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
    const double end = i + 1 == n ? t2 : t1 + static_cast<double>(i + 1) * dt;
    if (i == 0) {
      propagator(dests(0), mz, eig, start, end);
    } else {
      propagator(work_, mz, eig, start, end);
      if (work_.empty())
        dests(i) = dests(i - 1);
      else
        multiply(dests(i), work_, dests(i - 1));
    }
    start = end;
  }
}

}  // namespace korvex
