// The inhomogeneous FID of one crystallite: each transition's signal stepped period by
// period.
#include "korvex/NMR/InhomogeneousFID"

#include "korvex/NMR/detail/inhomogeneous_fid.h"
#include "korvex/trace"

namespace korvex {

namespace {

using detail::passes_threshold;
using detail::write_adding;

const char* const unset_message = "InhomogeneousFID: Hamiltonian(s)/phases not set";

}  // namespace

// S is the number of points per period. A transition contributes S starting values, and F, taken
// from column 0 of both propagators, is its phase over a full period, so with S = 4 point 5 is the
// value for j = 1 times F.
void InhomogeneousFID::add_FID(BaseList<complex> FID, complex scale) {
  const std::size_t n = FID.size();
  detail::check_addition(*this, amplitudes, n, 0, detail::add_fid_addition(unset_message));
  const Matrix<complex>& Pr = row().propagators;
  const Matrix<complex>& Pc = col().propagators;
  const std::size_t S = Pr.cols();
  const bool diagonal = isdiagonal();
  complex* const data = FID.vector();
  // In a diagonal block the elements with r equal to c do not evolve, so their sum is added once
  // as a constant and the loop below skips them.
  if (diagonal) {
    const complex z = scale * complex_trace(amplitudes);
    if (z != complex(0.0)) detail::add_constant(data, n, z);
  }
  for (std::size_t r = amplitudes.rows(); r--;) {
    for (std::size_t c = amplitudes.cols(); c--;) {
      if (diagonal && r == c) continue;
      // Tested before scaling, so the scale does not affect which transitions are kept.
      if (!passes_threshold(amplitudes(r, c))) continue;
      const complex a = amplitudes(r, c) * scale;
      const complex F = Pr(r, 0) * conj(Pc(c, 0));
      for (std::size_t j = 0; j < S; j++) {
        // At j = 0 no time has passed and the amplitude stands alone; column 0 cannot be used
        // there because it holds the full-period entry.
        const complex v = j ? a * (Pr(r, j) * conj(Pc(c, j))) : a;
        if (verbose > 1) write_adding(r, c, j, v, F);
        detail::add_column(data, n, j, S, v, F);
      }
    }
  }
}

// Rows and columns share one set of propagators here, so only those of row() are read. The first
// function gives the phase over a period, the second the value at step j within it.
template <class Point, class Scale>
void InhomogeneousFID::add_hermitian(BaseList<Point> FID, Scale scale) {
  detail::check_addition(*this, amplitudes, FID.size(), 0,
                         detail::add_fid_hermitian_addition(unset_message));
  const Matrix<complex>& P = row().propagators;
  detail::add_hermitian_pairs(
      amplitudes, FID, scale, 1.0, P.cols(), verbose,
      [&](std::size_t r, std::size_t c) { return P(r, 0) * conj(P(c, 0)); },
      [&](std::size_t r, std::size_t c, std::size_t j, const complex& a, const complex&) {
        return j ? a * (P(r, j) * conj(P(c, j))) : a;
      });
}

void InhomogeneousFID::add_FID_hermitian(BaseList<double> FID, double scale) {
  add_hermitian(FID, scale);
}

void InhomogeneousFID::add_FID_hermitian(BaseList<complex> FID, complex scale) {
  add_hermitian(FID, scale);
}

}  // namespace korvex
