// Diagonal spinning Hamiltonians of many states shared by the inhomogeneous-propagator tests,
// with the phases of their frequencies by numerical quadrature.
#ifndef KORVEX_TESTS_NMR_INHOMOGENEOUS_TESTING_H
#define KORVEX_TESTS_NMR_INHOMOGENEOUS_TESTING_H

#include <algorithm>
#include <cmath>

#include "korvex/NMR/DiagonalSpinningHamiltonian"
#include "spinning_testing.h"

namespace korvex::inhomogeneous_testing {

using spinning_testing::pi;

constexpr double speed = 5000.0, period = 1.0 / speed;

// n states, state j with H0 and two harmonics that vary with j.
inline DiagonalSpinningHamiltonian states(const RotorSpec& rotor, std::size_t n) {
  DiagonalSpinningHamiltonian H(rotor);
  H.H0().create(long(n));
  H.Hn().create(2, long(n));
  for (std::size_t j = 0; j < n; j++) {
    const double x = double(j);
    H.H0()(j) = 1500.0 * std::sin(0.7 * x + 0.2) - 300.0;
    H.Hn()(0, j) = complex(900.0 * std::cos(0.3 * x), -400.0 + 13.0 * x);
    H.Hn()(1, j) = complex(250.0 - 7.0 * x, 600.0 * std::sin(x));
  }
  return H;
}

// -2 pi times the integral of state j's frequency from t1 to t2, by composite Simpson.
inline double simpson_phase(const DiagonalSpinningHamiltonian& H, std::size_t j, double t1, double t2) {
  const int intervals = 10000;
  const double h = (t2 - t1) / intervals;
  double sum = H(t1)(j) + H(t2)(j);
  for (int i = 1; i < intervals; i++) sum += (i % 2 ? 4.0 : 2.0) * H(t1 + i * h)(j);
  return -2.0 * pi * sum * h / 3.0;
}

inline complex phase_factor(double phi) { return complex(std::cos(phi), std::sin(phi)); }

inline double max_distance(const BaseList<complex>& a, const BaseList<complex>& b) {
  if (a.size() != b.size()) return 1e300;
  double d = 0.0;
  for (std::size_t j = 0; j < a.size(); j++) d = std::max(d, abs(a(j) - b(j)));
  return d;
}

struct Rotor {
  RotorInfo info{2, 0.9553166181245084};
  RotorSpec spec{info, speed, 0.35};
};

}  // namespace korvex::inhomogeneous_testing

#endif
