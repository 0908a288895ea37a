// The spinning sample the periodic benchmarks share: n coupled spins-1/2 under magic-angle
// spinning as dense matrices, the propagators of each observation interval, and sigma0 = Fx
// with detection F+.
#ifndef KORVEX_BENCH_PERIODIC_PROBLEM_H
#define KORVEX_BENCH_PERIODIC_PROBLEM_H

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/block_simtrans"
#include "korvex/NMR/propagator"
#include "korvex/complex"
#include "korvex/multiply"
#include "korvex/trace"

namespace periodic_bench {

using korvex::complex;
using korvex::List;
using korvex::Matrix;

constexpr double rotor_hz = 10000.0;
constexpr std::size_t points = 1024;
// step_fid reuses the interval propagators cyclically, so these 16 intervals must together span a
// whole number of rotor periods.
constexpr std::size_t observations = 16;
constexpr std::size_t gamma_steps = 32;

// Kronecker product: each element of a scales a full copy of b. For two 2x2 matrices, a(1, 0) *
// b(0, 1) lands at row 1*2+0 = 2, column 0*2+1 = 1.
inline Matrix<double> kron(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> k(long(a.rows() * b.rows()), long(a.cols() * b.cols()));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      for (std::size_t p = 0; p < b.rows(); p++)
        for (std::size_t q = 0; q < b.cols(); q++)
          k(i * b.rows() + p, j * b.cols() + q) = a(i, j) * b(p, q);
  return k;
}

// Single-spin operator a of spin i of n.
inline Matrix<double> one_spin(const Matrix<double>& a, std::size_t i, std::size_t n) {
  Matrix<double> unit(2, 2, 0.0);
  unit(0, 0) = unit(1, 1) = 1.0;
  // The 1x1 unit matrix is the neutral start of the product. Spin 0 becomes the leftmost factor,
  // so for n = 2 its Iz has the diagonal 0.5, 0.5, -0.5, -0.5.
  Matrix<double> r(1, 1, 1.0);
  for (std::size_t k = 0; k < n; k++) r = kron(r, k == i ? a : unit);
  return r;
}

// Adds f * a to h in place, element by element in storage order; both matrices must have the same
// shape.
inline void add(Matrix<double>& h, const Matrix<double>& a, double f) {
  for (std::size_t i = 0; i < h.size(); i++) h.begin()[i] += f * a.begin()[i];
}

// The arrays hold six spins, so n must not exceed 6. Pair operators are filled only for i < j, and
// H reads only those.
struct Spins {
  std::size_t n;
  Matrix<double> Iz[6], Ix[6];
  Matrix<double> zz[6][6], flip[6][6];

  explicit Spins(std::size_t n) : n(n) {
    Matrix<double> z(2, 2, 0.0), x(2, 2, 0.0);
    z(0, 0) = 0.5;
    z(1, 1) = -0.5;
    x(0, 1) = x(1, 0) = 0.5;
    for (std::size_t i = 0; i < n; i++) {
      Iz[i] = one_spin(z, i, n);
      Ix[i] = one_spin(x, i, n);
    }
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = i + 1; j < n; j++) {
        zz[i][j] = korvex::multiply(Iz[i], Iz[j]);
        // IxSx + IySy = (I+S- + I-S+) / 2
        Matrix<double> p(2, 2, 0.0), m(2, 2, 0.0);
        p(0, 1) = 1.0;
        m(1, 0) = 1.0;
        Matrix<double> a = korvex::multiply(one_spin(p, i, n), one_spin(m, j, n));
        const Matrix<double> b = korvex::multiply(one_spin(m, i, n), one_spin(p, j, n));
        add(a, b, 1.0);
        // For two spins this leaves 0.5 at (1, 2) and (2, 1), the elements that exchange up-down
        // with down-up.
        for (double& v : a) v *= 0.5;
        flip[i][j] = a;
      }
  }

  // CSA and dipolar couplings modulated at the first and second rotor harmonics, Hz.
  Matrix<double> H(double t) const {
    const std::size_t dim = std::size_t(1) << n;
    Matrix<double> h(static_cast<long>(dim), static_cast<long>(dim), 0.0);
    const double w = 2.0 * std::numbers::pi * rotor_hz;
    // Spin i has a constant offset of 900*i Hz; using i as a phase as well makes the modulation
    // differ between spins.
    for (std::size_t i = 0; i < n; i++)
      add(h, Iz[i], 900.0 * i + 5000.0 * std::cos(w * t + i) + 2000.0 * std::cos(2 * w * t - i));
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = i + 1; j < n; j++) {
        // The coupling falls with index distance: 2000 Hz for neighbours, 1000 Hz for j - i = 2.
        // The weights 2d and -d below give the secular homonuclear form d(3 IzSz - I.S).
        const double d = 2000.0 / double(j - i) * (std::cos(w * t + j) + 0.5 * std::cos(2 * w * t));
        add(h, zz[i][j], 2.0 * d);
        add(h, flip[i][j], -d);
      }
    return h;
  }
};

// The propagators of the steps of one rotor period (midpoint Hamiltonians).
inline std::vector<Matrix<complex>> step_propagators(const Spins& spins, std::size_t steps) {
  std::vector<Matrix<complex>> P;
  // With 32 steps, dt is 100 us / 32 = 3.125 us and the first Hamiltonian is taken at 1.5625 us.
  const double dt = 1.0 / rotor_hz / double(steps);
  for (std::size_t s = 0; s < steps; s++)
    P.push_back(korvex::propagator(spins.H((s + 0.5) * dt), dt));
  return P;
}

// The propagator of each observation interval of a crystallite starting step first in.
std::vector<Matrix<complex>> observation_propagators(const std::vector<Matrix<complex>>& P,
                                                     std::size_t first, std::size_t per) {
  std::vector<Matrix<complex>> U;
  for (std::size_t k = 0; k < observations; k++) {
    // Step indices wrap because H repeats every rotor period: with 32 steps, first = 30 and per =
    // 4, interval 0 uses steps 30, 31, 0, 1. Later steps multiply from the left, keeping time
    // order.
    Matrix<complex> u = P[(first + k * per) % P.size()];
    for (std::size_t s = 1; s < per; s++)
      u = korvex::multiply(P[(first + k * per + s) % P.size()], u);
    U.push_back(u);
  }
  return U;
}

inline std::vector<Matrix<complex>> cumulative(const std::vector<Matrix<complex>>& steps) {
  // Element k is the product of steps 0 to k, with no leading identity; steps must not be empty.
  std::vector<Matrix<complex>> Us{steps[0]};
  for (std::size_t k = 1; k < steps.size(); k++)
    Us.push_back(korvex::multiply(steps[k], Us.back()));
  return Us;
}

// Plain stepping: sigma = U sigma U^+ with the propagator of each interval, trace per point.
void step_fid(korvex::BaseList<complex> fid, const std::vector<Matrix<complex>>& U,
              const Matrix<complex>& sigma0, const Matrix<complex>& detect, Matrix<complex>& sigma,
              Matrix<complex>& work, double scale) {
  // Works on a copy, so sigma0 can start the next crystallite too.
  sigma = sigma0;
  for (std::size_t j = 0; j < fid.size(); j++) {
    // The trace precedes the propagation, so point 0 belongs to time zero. Results are added to
    // fid, which lets crystallites accumulate but requires the caller to initialise it.
    fid(j) += scale * korvex::trace_multiply(detect, sigma);
    korvex::unitary_simtrans_gen_ip(sigma, U[j % U.size()], U[j % U.size()], work);
  }
}

struct Problem {
  Spins spins;
  Matrix<complex> sigma0, detect;
  explicit Problem(std::size_t n) : spins(n) {
    const std::size_t dim = std::size_t(1) << n;
    // Must start at zero because the Ix matrices are summed into it.
    sigma0.create(static_cast<long>(dim), static_cast<long>(dim), complex(0.0));
    // The diagonal and lower triangle keep these zeros, as only elements with c > r are assigned
    // below. For one spin, detect(0, 1) = 2 * 0.5 = 1.
    detect.create(static_cast<long>(dim), static_cast<long>(dim), complex(0.0));
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t k = 0; k < dim * dim; k++)
        sigma0.begin()[k] += complex(spins.Ix[i].begin()[k]);
    // F+ = 2 Fx restricted to the upper triangle.
    for (std::size_t r = 0; r < dim; r++)
      for (std::size_t c = r + 1; c < dim; c++) detect(r, c) = 2.0 * sigma0(r, c);
  }
};

}  // namespace periodic_bench

#endif
