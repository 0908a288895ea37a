#include "korvex/NMR/small_spinning_steps"

#include <cmath>

#include "korvex/NMR/spinning_steps"
#include "korvex/detail/angles.h"

namespace korvex {

namespace {

using detail::two_pi;

// The terms of the series kept at most: cos and sinc to u^most_powers.
constexpr int most_powers = 12;

// cos(rho) = sum_j (-1)^j u^j / (2j)! and sinc(rho) = sum_j (-1)^j u^j / (2j+1)!, u = rho^2,
// and for each last power J the largest u whose first term left out, u^(J+1) / (2J+2)!,
// stays below 2^-54 (the terms fall from there on, and the series alternate).
struct CosSincSeries {
  double cosine[most_powers + 1], sinc[most_powers + 1];
  double reach[most_powers + 1];
};

CosSincSeries make_series() {
  CosSincSeries s{};
  double factorial = 1.0;  // (2j)!
  for (int j = 0; j <= most_powers; j++) {
    if (j > 0) factorial *= static_cast<double>(2 * j - 1) * static_cast<double>(2 * j);
    const double sign = j % 2 == 0 ? 1.0 : -1.0;
    s.cosine[j] = sign / factorial;
    s.sinc[j] = sign / (factorial * static_cast<double>(2 * j + 1));
    // (2J+2)! = (2j)! (2j+1) (2j+2) for J = j
    const double next = factorial * static_cast<double>(2 * j + 1) * static_cast<double>(2 * j + 2);
    s.reach[j] = std::exp((std::log(next) - 54.0 * std::log(2.0)) / static_cast<double>(j + 1));
  }
  return s;
}

const CosSincSeries& cos_sinc_series() {
  static const CosSincSeries series = make_series();
  return series;
}

// H(t) element e of the sum, term by term in order.
inline complex sum_element(const complex* const* terms, std::size_t count, const complex* f,
                           std::size_t e) {
  complex v = terms[0][e];
  for (std::size_t k = 1; k < count; k++) v += f[k - 1] * terms[k][e];
  return v;
}

// The real part alone of the same sum, with the same bits.
inline double sum_real_part(const complex* const* terms, std::size_t count, const complex* f,
                            std::size_t e) {
  double v = terms[0][e].re;
  for (std::size_t k = 1; k < count; k++)
    v += f[k - 1].re * terms[k][e].re - f[k - 1].im * terms[k][e].im;
  return v;
}

}  // namespace

double one_state_phase(const complex* const* terms, std::size_t count, const SpinningSteps& steps) {
  const std::size_t per = steps.per_step;
  const complex* const factors = steps.factors.vector();
  double phase = 0.0;
  for (std::size_t k = 0; k < steps.size(); k++)
    phase += -two_pi * steps.lengths(k) * sum_real_part(terms, count, factors + k * per, 0);
  return phase;
}

void two_state_propagator(Matrix<complex>& U, const complex* const* terms, std::size_t count,
                          const SpinningSteps& steps) {
  const CosSincSeries& series = cos_sinc_series();
  const std::size_t per = steps.per_step;
  const complex* const factors = steps.factors.vector();
  complex u00(1.0), u01(0.0), u10(0.0), u11(1.0);
  double phase = 0.0;
  for (std::size_t k = 0; k < steps.size(); k++) {
    const complex* const f = factors + k * per;
    const double a = sum_real_part(terms, count, f, 0), d = sum_real_part(terms, count, f, 3);
    const complex b = sum_element(terms, count, f, 1);  // H(0, 1), as the eigensolvers read it
    const double theta = two_pi * steps.lengths(k);
    const double mean = 0.5 * (a + d), x = 0.5 * (a - d);
    const double u = theta * theta * (x * x + norm(b));
    double c, s;  // cos(rho) and sin(rho) / r
    int top = 0;
    while (top < most_powers && !(u <= series.reach[top])) top++;
    if (u <= series.reach[top]) {
      c = series.cosine[top];
      double sinc = series.sinc[top];
      for (int j = top; j-- > 0;) {
        c = c * u + series.cosine[j];
        sinc = sinc * u + series.sinc[j];
      }
      s = theta * sinc;
    } else {
      const double r = std::sqrt(x * x + norm(b));
      c = std::cos(r * theta);
      s = r > 0.0 ? std::sin(r * theta) / r : 0.0;
    }
    phase += -mean * theta;
    const complex v00(c, -s * x), v01(s * b.im, -s * b.re), v10(-s * b.im, -s * b.re),
        v11(c, s * x);
    const complex w00 = v00 * u00 + v01 * u10, w01 = v00 * u01 + v01 * u11;
    const complex w10 = v10 * u00 + v11 * u10, w11 = v10 * u01 + v11 * u11;
    u00 = w00;
    u01 = w01;
    u10 = w10;
    u11 = w11;
  }
  const complex e = expi(phase);
  U.create(2, 2);
  U(0, 0) = e * u00;
  U(0, 1) = e * u01;
  U(1, 0) = e * u10;
  U(1, 1) = e * u11;
}

}  // namespace korvex
