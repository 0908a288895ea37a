/*
 * Carries out the gamma_transform of blocked operators as U^dagger A U through unitary_isimtrans.
 */
#include "korvex/NMR/gammareduce"

#include "korvex/NMR/blocked_simtrans"

namespace korvex {

void detail::gamma_transform(BlockedMatrix<complex>& dest, const BlockedMatrix<complex>& A,
                             const BlockedMatrix<complex>& U) {
  unitary_isimtrans(dest, A, U);
}

}  // namespace korvex
