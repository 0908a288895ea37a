// Shared helpers of the periodic FID tests: spin-1/2 systems under magic-angle spinning
// (CSA and dipolar couplings with first and second rotor harmonics), their step propagators
// over a rotor period, mz blocks, and the FID of a plain loop that multiplies the step
// propagators point by point.
#ifndef KORVEX_TESTS_NMR_PERIODIC_TESTING_H
#define KORVEX_TESTS_NMR_PERIODIC_TESTING_H

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "../contents_testing.h"
#include "static_fid_testing.h"

namespace korvex::testing {

// Operator a of spin i of n spins-1/2 (basis: spin 0 slowest).
inline Matrix<double> one_spin(const Matrix<double>& a, std::size_t i, std::size_t n) {
  Matrix<double> result(1, 1, 1.0);
  for (std::size_t k = 0; k < n; k++) result = kron(result, k == i ? a : unit2());
  return result;
}

// n spins-1/2 with chemical shift anisotropy and dipolar couplings under spinning at
// rotor_hz, each rotor-modulated: nu_i(t) = iso_i + a_i cos(w t + p_i) + b_i cos(2 w t + q_i),
// d_ij(t) = D_ij (cos(w t + r_ij) + 0.5 cos(2 w t + s_ij)) times 2 IizIjz - (IixIjx + IiyIjy).
// All in Hz; w = 2 pi rotor_hz.
struct MasSystem {
  std::size_t spins;
  double rotor_hz;

  Matrix<double> H(double t) const {
    const std::size_t dim = std::size_t(1) << spins;
    Matrix<double> h(static_cast<long>(dim), static_cast<long>(dim), 0.0);
    const double w = 2.0 * std::numbers::pi * rotor_hz;
    for (std::size_t i = 0; i < spins; i++) {
      const double nu = 800.0 * (double(i) - 0.6) + 4200.0 * std::cos(w * t + 0.3 + i) +
                        1700.0 * std::cos(2.0 * w * t + 1.1 - 0.4 * i);
      h = sum(h, one_spin(spin_z(), i, spins), nu);
    }
    for (std::size_t i = 0; i < spins; i++)
      for (std::size_t j = i + 1; j < spins; j++) {
        const double D = 1500.0 / double(1 + i + j);
        const double d = D * (std::cos(w * t + 0.7 * j) + 0.5 * std::cos(2.0 * w * t - 0.2 * i));
        const Matrix<double> zz =
            plain_product(one_spin(spin_z(), i, spins), one_spin(spin_z(), j, spins));
        const Matrix<double> flip =
            sum(plain_product(one_spin(spin_plus(), i, spins), one_spin(spin_minus(), j, spins)),
                plain_product(one_spin(spin_minus(), i, spins), one_spin(spin_plus(), j, spins)));
        h = sum(h, sum(scaled(zz, 2.0), flip, -0.5), d);
      }
    return h;
  }

  double period() const { return 1.0 / rotor_hz; }

  // exp(-2 pi i H(mid) dt) for each of steps equal steps of [t0, t0 + periods * period).
  std::vector<Matrix<complex>> steps(std::size_t steps, double periods = 1.0,
                                     double t0 = 0.0) const {
    std::vector<Matrix<complex>> P;
    const double dt = periods * period() / double(steps);
    for (std::size_t s = 0; s < steps; s++)
      P.push_back(reference_propagator(H(t0 + (double(s) + 0.5) * dt), dt));
    return P;
  }
};

// The cumulative products of count step propagators from step first on (cyclic):
// result[k] = P[first + k] ... P[first], indices modulo the number of steps.
inline std::vector<Matrix<complex>> cumulative(const std::vector<Matrix<complex>>& P,
                                               std::size_t first, std::size_t count,
                                               std::size_t per_entry = 1) {
  std::vector<Matrix<complex>> Us;
  Matrix<complex> U = P[first % P.size()];
  for (std::size_t s = 1; s < per_entry; s++) U = plain_product(P[(first + s) % P.size()], U);
  Us.push_back(U);
  for (std::size_t k = 1; k < count; k++) {
    for (std::size_t s = 0; s < per_entry; s++)
      U = plain_product(P[(first + k * per_entry + s) % P.size()], U);
    Us.push_back(U);
  }
  return Us;
}

// The states of each mz level of n spins-1/2, highest mz first.
inline std::vector<std::vector<std::size_t>> mz_levels(std::size_t spins) {
  std::vector<std::vector<std::size_t>> levels(spins + 1);
  for (std::size_t s = 0; s < (std::size_t(1) << spins); s++) {
    std::size_t beta = 0;
    for (std::size_t b = s; b; b >>= 1) beta += b & 1;
    levels[beta].push_back(s);
  }
  return levels;
}

template <class T>
Matrix<T> pick(const Matrix<T>& m, const std::vector<std::size_t>& rows,
               const std::vector<std::size_t>& cols) {
  Matrix<T> b(long(rows.size()), long(cols.size()));
  for (std::size_t i = 0; i < rows.size(); i++)
    for (std::size_t j = 0; j < cols.size(); j++) b(i, j) = m(rows[i], cols[j]);
  return b;
}

inline std::vector<Matrix<complex>> pick_all(const std::vector<Matrix<complex>>& Us,
                                             const std::vector<std::size_t>& states) {
  std::vector<Matrix<complex>> blocks;
  for (const Matrix<complex>& U : Us) blocks.push_back(pick(U, states, states));
  return blocks;
}

inline List<complex> numbers_of(const std::vector<Matrix<complex>>& Us) {
  List<complex> u(long(Us.size()));
  for (std::size_t k = 0; k < Us.size(); k++) u(k) = Us[k](0, 0);
  return u;
}

inline BaseList<Matrix<complex>> view_of(std::vector<Matrix<complex>>& Us) {
  return BaseList<Matrix<complex>>(long(Us.size()), Us.data());
}

// Tr(D Ur sigma0 Uc^+) by plain loops.
inline complex block_signal(const Matrix<complex>& D, const Matrix<complex>& Ur,
                            const Matrix<complex>& sigma0, const Matrix<complex>& Uc) {
  const Matrix<complex> s = plain_product(plain_product(Ur, sigma0), adjoint(Uc));
  complex t(0.0);
  for (std::size_t i = 0; i < D.rows(); i++)
    for (std::size_t j = 0; j < D.cols(); j++) t += D(i, j) * s(j, i);
  return t;
}

// The FID of block pair (rows, cols) by a plain loop: point j lies per_point steps after
// point j - 1; U(t) is the product of the full step propagators P (cyclic, from step first),
// multiplied in point by point; the blocks of U(t) enter Tr(D U_r sigma0 U_c^+).
inline std::vector<complex> loop_periodic_fid(const std::vector<Matrix<complex>>& P,
                                              std::size_t first, std::size_t per_point,
                                              const std::vector<std::size_t>& rows,
                                              const std::vector<std::size_t>& cols,
                                              const Matrix<complex>& sigma0,
                                              const Matrix<complex>& D, std::size_t n,
                                              complex scale = complex(1.0)) {
  std::vector<complex> fid(n);
  const std::size_t dim = P[0].rows();
  Matrix<complex> U(static_cast<long>(dim), static_cast<long>(dim), complex(0.0));
  for (std::size_t i = 0; i < dim; i++) U(i, i) = complex(1.0);
  std::size_t s = first;
  for (std::size_t j = 0; j < n; j++) {
    fid[j] = scale * block_signal(D, pick(U, rows, rows), sigma0, pick(U, cols, cols));
    for (std::size_t k = 0; k < per_point; k++) U = plain_product(P[s++ % P.size()], U);
  }
  return fid;
}

inline Matrix<complex> identity_matrix(std::size_t n) {
  Matrix<complex> m(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t i = 0; i < n; i++) m(i, i) = complex(1.0);
  return m;
}

}  // namespace korvex::testing

#endif
