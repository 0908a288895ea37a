// The gamma-averaged inhomogeneous FID: the correlation of each pair's per-step phase
// factors with themselves, shifted by the observation time.
#include "korvex/NMR/GammaInhomogeneousFID"

#include "korvex/Exceptions"
#include "korvex/NMR/detail/inhomogeneous_fid.h"
#include "korvex/trace"

namespace korvex {

namespace {

using detail::passes_threshold;
using detail::write_adding;

const char* const gamma_unset_message = "GammaInhomogeneousFID: Hamiltonian(s)/phases not set";

// This runs inside the constructor's base initialiser, so the count is checked before the
// conversion to an unsigned size; a -1 would otherwise become a huge length there.
std::size_t positive_observations(int observations) {
  if (observations <= 0)
    throw Failed("Attempt to initial GammaInhomogeneousFID with observations <=0!");
  return static_cast<std::size_t>(observations);
}

}  // namespace

GammaInhomogeneousFID::GammaInhomogeneousFID(int observations, int verbose_)
    : BaseInhomoFID(positive_observations(observations), verbose_) {}

// Leaves the pair's phase factors in the shared member work and returns F, the factor of one whole
// period. gamma_sum reads work, so this must run for a pair before any sum is taken for it, and a
// second pair overwrites the first.
complex GammaInhomogeneousFID::fill_pair_factors(std::size_t r, std::size_t c) {
  const std::size_t G = gamma_steps;
  work.create(static_cast<long>(G));
  const complex* const pr = row().propagators.vector(r);
  const complex* const pc = col().propagators.vector(c);
  complex* const w = work.vector();
  // Slot 0 of the propagator vectors supplies the whole-period factor returned below, so the start
  // of the period gets its own value of 1 here.
  w[0] = complex(1.0);
  for (std::size_t u = G; u-- > 1;) w[u] = pr[u] * conj(pc[u]);
  return pr[0] * conj(pc[0]);
}

// Correlates the factors in work with themselves at a shift of s steps. With gamma_steps 8 and
// nobs 4, observation j = 1 gives s = 2: u = 7 to 2 pairs with 5 to 0, and v = 0, 1 pairs with 6,
// 7. There are always gamma_steps terms, and for j = 0 the wrapped part is empty.
complex GammaInhomogeneousFID::gamma_sum(std::size_t j, const complex& F) const {
  const std::size_t G = gamma_steps;
  const std::size_t s = j * G / nobs;
  const complex* const w = work.vector();
  complex inside(0.0);
  for (std::size_t u = G; u-- > s;) inside += w[u] * conj(w[u - s]);
  complex wrapped(0.0);
  for (std::size_t v = 0; v < s; v++) wrapped += w[v] * conj(w[v + G - s]);
  // The wrapped terms end in the next period, where each factor is F times its value in this one,
  // so they carry one F.
  return inside + F * wrapped;
}

void GammaInhomogeneousFID::add_FID(BaseList<complex> FID, complex scale) {
  const std::size_t n = FID.size();
  detail::check_addition(*this, amplitudes, n, gamma_steps,
                         detail::add_fid_addition(gamma_unset_message));
  const std::size_t S = nobs;
  // Dividing by gamma_steps turns the sum over gamma angles into a mean. The trace below uses the
  // plain scale instead.
  const complex scaled = scale / double(gamma_steps);
  complex* const data = FID.vector();
  const std::size_t nr = amplitudes.rows();
  // Each transition at observation j: v = (gamma sum) a, stepped by F per period.
  auto add = [&](std::size_t r, std::size_t c, std::size_t j, const complex& v,
                 const complex& F) {
    if (verbose > 1) write_adding(r, c, j, v, F);
    detail::add_column(data, n, j, S, v, F);
  };
  if (isdiagonal()) {
    const complex z = scale * complex_trace(amplitudes);
    if (z != complex(0.0)) detail::add_constant(data, n, z);
    for (std::size_t r = 1; r < nr; r++) {
      // A diagonal block visits each pair once and serves both directions from the same factors.
      for (std::size_t c = r; c--;) {
        const complex a = scaled * amplitudes(r, c);
        const complex b = scaled * amplitudes(c, r);
        // The threshold looks at the raw amplitudes, so the caller's scale has no say in which
        // transitions are dropped.
        const bool use_a = passes_threshold(amplitudes(r, c));
        const bool use_b = passes_threshold(amplitudes(c, r));
        if (!use_a && !use_b) continue;
        const complex F = fill_pair_factors(r, c);
        for (std::size_t j = 0; j < S; j++) {
          const complex g = gamma_sum(j, F);
          if (use_a) add(r, c, j, g * a, F);
          // Swapping r and c conjugates every factor in work, hence also the gamma sum and F, so
          // no second fill is needed.
          if (use_b) add(c, r, j, b * conj(g), conj(F));
        }
      }
    }
    return;
  }
  for (std::size_t r = nr; r--;) {
    for (std::size_t c = amplitudes.cols(); c--;) {
      if (!passes_threshold(amplitudes(r, c))) continue;
      const complex a = scaled * amplitudes(r, c);
      const complex F = fill_pair_factors(r, c);
      for (std::size_t j = 0; j < S; j++) add(r, c, j, gamma_sum(j, F) * a, F);
    }
  }
}

// The populations are the same for every gamma angle: no 1/G on them.
template <class Point, class Scale>
void GammaInhomogeneousFID::add_hermitian(BaseList<Point> FID, Scale scale) {
  detail::check_addition(*this, amplitudes, FID.size(), gamma_steps,
                         detail::add_fid_hermitian_addition(gamma_unset_message));
  // The 1/G weight is passed apart from scale. The second callback ignores r and c because it
  // reads what the first one left in work, so the two must run in that order for each pair.
  detail::add_hermitian_pairs(
      amplitudes, FID, scale, 1.0 / double(gamma_steps), nobs, verbose,
      [&](std::size_t r, std::size_t c) { return fill_pair_factors(r, c); },
      [&](std::size_t, std::size_t, std::size_t j, const complex& a, const complex& F) {
        return gamma_sum(j, F) * a;
      });
}

void GammaInhomogeneousFID::add_FID_hermitian(BaseList<double> FID, double scale) {
  add_hermitian(FID, scale);
}

void GammaInhomogeneousFID::add_FID_hermitian(BaseList<complex> FID, complex scale) {
  add_hermitian(FID, scale);
}

}  // namespace korvex
