// Block-by-block propagators of block-diagonal Hamiltonians.
#include "korvex/NMR/blocked_propagator"

#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/nonsecular_propagation"
#include "korvex/NMR/propagator"
#include "korvex/NMR/second_order_propagation"

namespace korvex {

namespace {

// The exponential of a block-diagonal matrix has the same blocks, so each one is propagated
// independently. An H without blocks is handled by element type: a real one throws, a complex one
// empties U.
template <class T>
void blockwise(BlockedMatrix<complex>& U, const BlockedMatrix<T>& H, double dt) {
  if (!H.size()) {
    if constexpr (std::is_same_v<T, double>) throw Undefined("BlockedMatrix<T>::row");
    U.kill();
    return;
  }
  // The layout has to exist before the loop, which writes to U[b] and skips blocks of H that have
  // no elements.
  U.create_like(H);
  for (std::size_t b = H.size(); b--;)
    if (!H[b].empty()) propagator(U[b], H[b], dt);
}

// Block b of an RF Hamiltonian; one without blocks is no RF.
template <class T>
const Matrix<T>& rf_block(const BlockedMatrix<T>& Hrf, std::size_t b) {
  // The function returns a reference, so the empty matrix must outlive the call. Being static, one
  // instance for each element type serves all blocks.
  static const Matrix<T> none;
  // A non-empty Hrf is indexed by H's block number, so it needs a block for every block of H that
  // has elements.
  return Hrf.size() ? Hrf[b] : none;
}

// U takes H's structure; f(b) fills block b for every block of H with elements.
template <class T, class F>
void each_block(BlockedMatrix<complex>& U, const BlockedMatrix<T>& H, std::size_t rows, F f) {
  // The count is compared before U is touched, so a mismatch leaves U as it was. An H without
  // blocks is accepted here if rows is 0 as well, unlike in blockwise.
  if (rows != H.size()) throw Mismatch("blocked propagator", rows, H.size());
  U.create_like(H);
  for (std::size_t b = H.size(); b--;)
    if (!H[b].empty()) f(b);
}

}  // namespace

// Z holds one list for each block of H, and Z(b) goes with H[b]. The lambda may capture by
// reference because each_block calls it before returning.
void propagator_ns(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H,
                   const ListList<double>& Z, double dt) {
  each_block(U, H, Z.rows(), [&](std::size_t b) { propagator_ns(U[b], H[b], Z(b), dt); });
}
void propagator_ns(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H,
                   const ListList<double>& Z, double dt) {
  each_block(U, H, Z.rows(), [&](std::size_t b) { propagator_ns(U[b], H[b], Z(b), dt); });
}
// Adds an RF term to the block calls. If Hrf has no blocks, rf_block hands every call the same
// empty matrix, so callers need not build a zero Hrf.
void propagator_Hrf_ns(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H,
                       const BlockedMatrix<complex>& Hrf, const ListList<double>& Z, double dt) {
  each_block(U, H, Z.rows(),
             [&](std::size_t b) { propagator_Hrf_ns(U[b], H[b], rf_block(Hrf, b), Z(b), dt); });
}
void propagator_Hrf_ns(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H,
                       const BlockedMatrix<double>& Hrf, const ListList<double>& Z, double dt) {
  each_block(U, H, Z.rows(),
             [&](std::size_t b) { propagator_Hrf_ns(U[b], H[b], rf_block(Hrf, b), Z(b), dt); });
}
// Mixed case of a real H with a complex Hrf. The element type of rf_block follows Hrf, not H.
void propagator_Hrf_ns(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H,
                       const BlockedMatrix<complex>& Hrf, const ListList<double>& Z, double dt) {
  each_block(U, H, Z.rows(),
             [&](std::size_t b) { propagator_Hrf_ns(U[b], H[b], rf_block(Hrf, b), Z(b), dt); });
}
// Each entry of groups is itself a list of index lists for one block. each_block compares only Z
// with H, so the size of groups is checked here first, before U is reshaped.
void propagator_second(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H,
                       const BaseList<ListList<std::size_t>>& groups, const ListList<double>& Z,
                       double dt) {
  if (groups.size() != H.size()) throw Mismatch("blocked propagator", groups.size(), H.size());
  each_block(U, H, Z.rows(),
             [&](std::size_t b) { propagator_second(U[b], H[b], groups(b), Z(b), dt); });
}
void propagator_second(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H,
                       const BaseList<ListList<std::size_t>>& groups, const ListList<double>& Z,
                       double dt) {
  if (groups.size() != H.size()) throw Mismatch("blocked propagator", groups.size(), H.size());
  each_block(U, H, Z.rows(),
             [&](std::size_t b) { propagator_second(U[b], H[b], groups(b), Z(b), dt); });
}
// Takes both per-block inputs of the variants above: groups must match H in block count, while Hrf
// may have no blocks at all.
void propagator_second_rf(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H,
                          const BlockedMatrix<complex>& Hrf,
                          const BaseList<ListList<std::size_t>>& groups, const ListList<double>& Z,
                          double dt) {
  if (groups.size() != H.size()) throw Mismatch("blocked propagator", groups.size(), H.size());
  each_block(U, H, Z.rows(), [&](std::size_t b) {
    propagator_second_rf(U[b], H[b], rf_block(Hrf, b), groups(b), Z(b), dt);
  });
}
void propagator_second_rf(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H,
                          const BlockedMatrix<double>& Hrf,
                          const BaseList<ListList<std::size_t>>& groups, const ListList<double>& Z,
                          double dt) {
  if (groups.size() != H.size()) throw Mismatch("blocked propagator", groups.size(), H.size());
  each_block(U, H, Z.rows(), [&](std::size_t b) {
    propagator_second_rf(U[b], H[b], rf_block(Hrf, b), groups(b), Z(b), dt);
  });
}
// As in the other mixed overload, H stays real and only the RF blocks are complex, so H need not
// be converted.
void propagator_second_rf(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H,
                          const BlockedMatrix<complex>& Hrf,
                          const BaseList<ListList<std::size_t>>& groups, const ListList<double>& Z,
                          double dt) {
  if (groups.size() != H.size()) throw Mismatch("blocked propagator", groups.size(), H.size());
  each_block(U, H, Z.rows(), [&](std::size_t b) {
    propagator_second_rf(U[b], H[b], rf_block(Hrf, b), groups(b), Z(b), dt);
  });
}

// A complex H without blocks leaves U empty rather than raising an error.
void propagator(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H, double dt) {
  blockwise(U, H, dt);
}

// A real H without blocks throws Undefined, so callers of this overload must make sure that there
// is at least one block.
void propagator(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H, double dt) {
  blockwise(U, H, dt);
}

}  // namespace korvex
