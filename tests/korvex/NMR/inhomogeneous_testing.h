// Shared helpers of the inhomogeneous MAS tests: the chemical-shift frequency of a spin-1/2
// under magic-angle spinning with its closed-form integral, the accumulated phase tables
// the calculators take, and random eigenbases.
#ifndef KORVEX_TESTS_NMR_INHOMOGENEOUS_TESTING_H
#define KORVEX_TESTS_NMR_INHOMOGENEOUS_TESTING_H

#include <cmath>
#include <cstddef>
#include <numbers>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/hermitian_eigensystem"
#include "../contents_testing.h"
#include "../random_testing.h"

namespace korvex::testing {

inline constexpr double two_pi = 2.0 * std::numbers::pi;

// A shielding tensor in Hz (isotropic value, anisotropy delta, asymmetry eta) with the Euler
// angles (z-y-z, radians) from its principal frame to the rotor frame, spun at rate Hz
// about an axis at the magic angle. nu(t) = b(t)^T sigma b(t), b(t) the field direction in
// the rotor frame, (sin theta cos wt, sin theta sin wt, cos theta).
struct SpinningShift {
  double iso, delta, eta, alpha, beta, gamma, rate;

  // The tensor in the rotor frame.
  void rotor_tensor(double s[3][3]) const {
    const double p[3] = {iso - 0.5 * delta * (1 + eta), iso - 0.5 * delta * (1 - eta),
                         iso + delta};
    auto rz = [](double a, double m[3][3]) {
      const double c = std::cos(a), s = std::sin(a);
      const double r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i][j] = r[i][j];
    };
    auto ry = [](double a, double m[3][3]) {
      const double c = std::cos(a), s = std::sin(a);
      const double r[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i][j] = r[i][j];
    };
    double a[3][3], b[3][3], c[3][3], ab[3][3], R[3][3];
    rz(alpha, a);
    ry(beta, b);
    rz(gamma, c);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        ab[i][j] = 0;
        for (int k = 0; k < 3; k++) ab[i][j] += a[i][k] * b[k][j];
      }
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        R[i][j] = 0;
        for (int k = 0; k < 3; k++) R[i][j] += ab[i][k] * c[k][j];
      }
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        s[i][j] = 0;
        for (int k = 0; k < 3; k++) s[i][j] += R[i][k] * p[k] * R[j][k];
      }
  }

  double period() const { return 1.0 / std::abs(rate); }

  // The integral of nu from 0 to t in closed form (cycles).
  double integral(double t) const {
    double s[3][3];
    rotor_tensor(s);
    const double cos_theta = 1.0 / std::sqrt(3.0);
    const double S2 = 2.0 / 3.0, SC = std::sqrt(2.0) / 3.0, C2 = cos_theta * cos_theta;
    const double w = two_pi * rate, psi = w * t;
    const double cc = t / 2 + std::sin(2 * psi) / (4 * w);
    const double ss = t / 2 - std::sin(2 * psi) / (4 * w);
    const double cs2 = (1 - std::cos(2 * psi)) / (2 * w);
    const double c1 = std::sin(psi) / w, s1 = (1 - std::cos(psi)) / w;
    return S2 * (s[0][0] * cc + s[0][1] * cs2 + s[1][1] * ss) +
           2 * SC * (s[0][2] * c1 + s[1][2] * s1) + C2 * s[2][2] * t;
  }

  // The dynamic phase -2 pi integral after u of n equal steps of the period.
  double phase(std::size_t u, std::size_t n) const {
    return -two_pi * integral(double(u) * period() / double(n));
  }

  // The accumulated phases as set_phases takes them: element j-1 after j of n steps, the
  // last the whole period.
  List<double> accumulated(std::size_t n) const {
    List<double> acc(static_cast<long>(n));
    for (std::size_t j = 1; j <= n; j++) acc[j - 1] = phase(j, n);
    return acc;
  }
  // The time-domain layout: the whole period first, then the phase after j steps.
  List<double> time_domain(std::size_t n) const {
    List<double> acc(static_cast<long>(n));
    acc[0] = phase(n, n);
    for (std::size_t j = 1; j < n; j++) acc[j] = phase(j, n);
    return acc;
  }
};

// The time-domain layout of a crystallite whose period starts m of G steps later, sampled
// at S observations (G a multiple of S): the phase from step m to step m + j G / S, a step
// beyond the period wrapping round with the phase of the whole period. One row per
// component of phases (G columns, the last the whole period; accumulated layout).
inline Matrix<double> shifted_time_domain(const Matrix<double>& acc, std::size_t m,
                                          std::size_t S) {
  const std::size_t G = acc.cols();
  const std::size_t step = G / S;
  Matrix<double> out(long(acc.rows()), long(S));
  for (std::size_t k = 0; k < acc.rows(); k++) {
    auto at = [&](std::size_t u) {  // phase after u steps, any u
      const double whole = acc(k, G - 1);
      const double turns = double(u / G);
      const std::size_t rest = u % G;
      return turns * whole + (rest ? acc(k, rest - 1) : 0.0);
    };
    const double start = at(m);
    out(k, 0) = at(m + G) - start;
    for (std::size_t j = 1; j < S; j++) out(k, j) = at(m + j * step) - start;
  }
  return out;
}

// Tr(detect sigma0) by the double loop.
template <class T>
complex trace_product(const Matrix<T>& detect, const Matrix<T>& sigma0) {
  complex t(0.0);
  for (std::size_t i = 0; i < detect.rows(); i++)
    for (std::size_t j = 0; j < detect.cols(); j++) t += detect(i, j) * sigma0(j, i);
  return t;
}

// Eigenvectors of a random symmetric / Hermitian matrix: an orthogonal / unitary basis.
inline Matrix<double> random_orthogonal(std::size_t n, unsigned seed) {
  Matrix<double> V;
  List<double> e;
  hermitian_eigensystem(V, e, random_symmetric(n, seed));
  return V;
}
inline Matrix<complex> random_unitary(std::size_t n, unsigned seed) {
  Matrix<complex> V;
  List<double> e;
  hermitian_eigensystem(V, e, random_hermitian(n, seed));
  return V;
}

}  // namespace korvex::testing

#endif
