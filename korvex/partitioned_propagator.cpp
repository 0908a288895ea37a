// Block-diagonal propagation over diagonal partitions.
#include "korvex/partitioned_propagator"

#include <numbers>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/propagator"
#include "korvex/RawMatrix"
#include "korvex/block_copy"
#include "korvex/detail/element_ops.h"
#include "korvex/propagator_checks"
#include "korvex/detail/size_slots.h"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using detail::real_part;

// A diagonal block and its propagator, kept per block size between calls.
template <class T>
struct BlockWork {
  Matrix<T> block;
  Matrix<complex> U;
};

template <class T>
BlockWork<T>& block_work(std::size_t m) {
  // One set of slots per element type, shared by all calls. The fresh flag is ignored because
  // block_propagator fills both matrices before reading them.
  static detail::SizeSlots<BlockWork<T>> slots;
  bool fresh = false;
  return slots.get(m, fresh);
}

template <class T>
void block_propagator(Matrix<complex>& U, const Matrix<T>& H, const diagonal_partition* P,
                      double dt) {
  if (!P) {
    propagator(U, H, dt);
    return;
  }
  if (!H.issquare()) throw NotSquare("propagator (partitioned)");
  // U is zeroed before H is read, so shared storage would destroy the input.
  detail::refuse_overlap("propagator", U, H);
  check_partitioning(H, *P);
  const std::size_t n = H.rows();
  // Offsets beyond H would read outside it.
  if (P->size() != n) throw Mismatch("propagator (partitioned)", n, P->size());
  // The loop writes only the diagonal blocks, so everything outside them keeps this zero.
  U.create(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  const offset_list& offsets = P->offsets();
  for (std::size_t b = P->blocks(); b--;) {
    // Block b runs from offsets[b] up to, not including, offsets[b + 1]: offsets 0, 2, 3 give s =
    // 0, m = 2 and s = 2, m = 1. A block of size 0 matches neither branch.
    const std::size_t s = offsets[b], m = offsets[b + 1] - s;
    if (m == 1) {
      // A 1 x 1 block needs no matrix exponential: for H(s, s) = 0.25 and dt = 1 the phase is
      // -pi/2, so the element becomes -i.
      U(s, s) = expi(-2.0 * std::numbers::pi * dt * real_part(H(s, s)));
    } else if (m > 1) {
      BlockWork<T>& work = block_work<T>(m);
      // A view of the block inside H: its first element lies s rows and s columns in (n = 5, s = 2
      // gives 12) and its rows are n apart. H is only read through it, despite the const_cast.
      copy_block(work.block, RawMatrix<T>(m, m, const_cast<T*>(H.vector()) + s * n + s, n));
      propagator(work.U, work.block, dt);
      copy_block(RawMatrix<complex>(m, m, U.vector() + s * n + s, n), work.U);
    }
  }
}

template <class T>
void blocked_propagator(BlockedMatrix<complex>& U, const BlockedMatrix<T>& H,
                        const BaseList<diagonal_partition>& P, double dt) {
  if (P.empty()) {
    // An empty U has no earlier contents to keep, so it can be written directly.
    if (!U.size()) {
      propagator(U, H, dt);
      return;
    }
    // Computed aside, so that a failing block leaves U as it was; the temporary keeps its
    // storage for the next call.
    static BlockedMatrix<complex> result;
    propagator(result, H, dt);
    U = result;
    return;
  }
  if (P.size() != H.size())
    throw Mismatch("propagator: Hamiltonian and partitioning", H.size(), P.size());
  U.create_like(H);
  for (std::size_t j = H.size(); j--;)
    if (!H[j].empty()) block_propagator(U[j], H[j], &P[j], dt);
}

}  // namespace

void propagator(Matrix<complex>& U, const Matrix<double>& H, const diagonal_partition* P,
                double dt) {
  block_propagator(U, H, P, dt);
}

void propagator(Matrix<complex>& U, const Matrix<complex>& H, const diagonal_partition* P,
                double dt) {
  block_propagator(U, H, P, dt);
}

void propagator(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H,
                const BaseList<diagonal_partition>& P, double dt) {
  blocked_propagator(U, H, P, dt);
}

void propagator(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H,
                const BaseList<diagonal_partition>& P, double dt) {
  blocked_propagator(U, H, P, dt);
}

}  // namespace korvex
