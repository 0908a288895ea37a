#include "korvex/NMR/gammareduce"

namespace korvex {

void detail::gamma_transform(BlockedMatrix<complex>& dest, const BlockedMatrix<complex>& A,
                             const BlockedMatrix<complex>& U) {
  if (A.size() != U.size() || !A.ismatching(U)) throw Mismatch("unitary_isimtrans");
  BlockedMatrix<complex> result;
  result.create_like(A);
  for (std::size_t b = 0; b < A.size(); b++)
    if (!A[b].empty()) unitary_isimtrans(result[b], A[b], U[b]);
  dest.swap(result);
}

}  // namespace korvex
