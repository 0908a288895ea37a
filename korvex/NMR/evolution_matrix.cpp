// Evolution factors of density-matrix elements under diagonal propagators.
#include "korvex/NMR/evolution_matrix"

#include <numbers>

#include "korvex/Exceptions"
#include "korvex/List"

namespace korvex {

namespace {

// E(r, c) = U_r conj(U_c) below the diagonal, the conjugate mirrored above, 1 on it.
void hermitian_factors(Matrix<complex>& E, const BaseList<complex>& U) {
  const std::size_t n = U.size();
  E.create(static_cast<long>(n), static_cast<long>(n));
  for (std::size_t r = 0; r < n; r++) {
    // The diagonal is set to 1 without forming |U_r|^2, so the factors in U are taken to have
    // modulus 1.
    E(r, r) = complex(1.0);
    for (std::size_t c = 0; c < r; c++) {
      const complex v = U[r] * conj(U[c]);
      E(r, c) = v;
      E(c, r) = conj(v);
    }
  }
}

}  // namespace

// E(r, c) becomes exp(-2 pi i (H_r - H_c) dt), with H in cycles per unit of dt.
void evolution_matrix(Matrix<complex>& E, const BaseList<double>& H, double dt) {
  const std::size_t n = H.size();
  // Without evolution every factor is 1, so no exponentials are needed.
  if (dt == 0.0) {
    E.create(static_cast<long>(n), static_cast<long>(n), complex(1.0));
    return;
  }
  List<complex> U(static_cast<long>(n));
  // For H = 1 and dt = 0.25 the phase is -pi/2, which makes U equal to -i.
  const double factor = -2.0 * std::numbers::pi * dt;
  for (std::size_t k = 0; k < n; k++) U[k] = expi(factor * H[k]);
  hermitian_factors(E, U);
}

void evolution_matrix(Matrix<complex>& E, const BaseList<complex>& U) { hermitian_factors(E, U); }

// Row and column states may differ in number here, so no symmetry is used and each element is
// formed.
void evolution_matrix(Matrix<complex>& E, const BaseList<complex>& Urow,
                      const BaseList<complex>& Ucol) {
  E.create(static_cast<long>(Urow.size()), static_cast<long>(Ucol.size()));
  for (std::size_t r = 0; r < Urow.size(); r++)
    for (std::size_t c = 0; c < Ucol.size(); c++) E(r, c) = Urow[r] * conj(Ucol[c]);
}

// One column of the matrix, for the fixed column factor u; dest must already have the size of U.
void evolution_matrix(BaseList<complex> dest, const complex& u, const BaseList<complex>& U) {
  if (dest.size() != U.size()) throw Mismatch("evolution_matrix");
  const complex cu = conj(u);
  for (std::size_t k = 0; k < U.size(); k++) dest[k] = U[k] * cu;
}

// One row of the matrix, for the fixed row factor u: here the elements of U are conjugated
// instead.
void evolution_matrix(BaseList<complex> dest, const BaseList<complex>& U, const complex& u) {
  if (dest.size() != U.size()) throw Mismatch("evolution_matrix");
  for (std::size_t k = 0; k < U.size(); k++) dest[k] = u * conj(U[k]);
}

}  // namespace korvex
