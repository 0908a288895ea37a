/*
 * Tabulates the reduced Wigner elements d(l, m, 0) at the rotor angle for l from rank down to 0,
 * and builds the rank 2 D matrix on the first request, keeping it for later ones.
 */
#include "korvex/NMR/RotorInfo"

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/NMR/wigner"

namespace korvex {

RotorInfo::RotorInfo(int rank, double angle, double gamma) : angle_(angle), gamma_(gamma) {
  fill(rank);
}

RotorInfo::RotorInfo(const RotorInfo& other, int rank)
    : angle_(other.angle_), gamma_(other.gamma_) {
  fill(rank);
}

void RotorInfo::fill(int rank) {
  if (rank <= 0) throw InvalidParameter("RotorInfo: rank must be >0");
  // Within 1e-9 of the magic angle the (2, 0) element is stored as exactly zero, not as a rounding
  // residue.
  magic_ = std::fabs(angle_ - magic_angle) < 1e-9;
  dfactors_.create_tensor(rank);
  for (int l = rank; l >= 0; l--) {
    dfactors_.ensure_rank(l);
    for (int m = -l; m <= l; m++)
      dfactors_(l, m) = (magic_ && l == 2 && m == 0) ? 0.0 : wigner_d(l, m, 0, angle_);
  }
  D2_.kill();
}

const Matrix<complex>& RotorInfo::D2() const {
  if (D2_.empty()) {
    wigner_D_matrix(D2_, 2, Euler(0.0, angle_, gamma_));
    if (magic_) D2_(2, 2) = complex(0.0);
  }
  return D2_;
}

}  // namespace korvex
