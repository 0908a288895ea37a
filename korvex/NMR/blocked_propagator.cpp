// Block-by-block propagators of block-diagonal Hamiltonians.
#include "korvex/NMR/blocked_propagator"

#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/propagator"

namespace korvex {

namespace {

template <class T>
void blockwise(BlockedMatrix<complex>& U, const BlockedMatrix<T>& H, double dt) {
  if (!H.size()) {
    if constexpr (std::is_same_v<T, double>) throw Undefined("BlockedMatrix<T>::row");
    U.kill();
    return;
  }
  U.create_like(H);
  for (std::size_t b = H.size(); b--;)
    if (!H[b].empty()) propagator(U[b], H[b], dt);
}

}  // namespace

void propagator(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& H, double dt) {
  blockwise(U, H, dt);
}

void propagator(BlockedMatrix<complex>& U, const BlockedMatrix<double>& H, double dt) {
  blockwise(U, H, dt);
}

}  // namespace korvex
