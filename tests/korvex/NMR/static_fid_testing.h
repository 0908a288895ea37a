// Shared helpers of the static FID tests: spin-1/2 operators built by hand, a strongly
// J-coupled pair, sub-blocks, and the FID of a plain loop Tr(D U^k sigma0 U^-k).
#ifndef KORVEX_TESTS_NMR_STATIC_FID_TESTING_H
#define KORVEX_TESTS_NMR_STATIC_FID_TESTING_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "korvex/BaseList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "../loops_testing.h"
#include "../propagator_testing.h"

namespace korvex::testing {

// One spin-1/2 in the basis (alpha, beta).
inline Matrix<double> spin_z() {
  Matrix<double> m(2, 2, 0.0);
  m(0, 0) = 0.5;
  m(1, 1) = -0.5;
  return m;
}
inline Matrix<double> spin_plus() {
  Matrix<double> m(2, 2, 0.0);
  m(0, 1) = 1.0;
  return m;
}
inline Matrix<double> spin_minus() { return adjoint(spin_plus()); }
inline Matrix<double> spin_x() {
  Matrix<double> m(2, 2, 0.0);
  m(0, 1) = m(1, 0) = 0.5;
  return m;
}

inline Matrix<double> kron(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> k(long(a.rows() * b.rows()), long(a.cols() * b.cols()));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      for (std::size_t p = 0; p < b.rows(); p++)
        for (std::size_t q = 0; q < b.cols(); q++)
          k(i * b.rows() + p, j * b.cols() + q) = a(i, j) * b(p, q);
  return k;
}

inline Matrix<double> unit2() {
  Matrix<double> m(2, 2, 0.0);
  m(0, 0) = m(1, 1) = 1.0;
  return m;
}

template <class T>
Matrix<T> sum(const Matrix<T>& a, const Matrix<T>& b, double fb = 1.0) {
  Matrix<T> s(a);
  for (std::size_t n = 0; n < s.rows() * s.cols(); n++) s.begin()[n] += fb * b.begin()[n];
  return s;
}

template <class T>
Matrix<T> scaled(const Matrix<T>& a, double f) {
  Matrix<T> s(a);
  for (T& x : s) x *= f;
  return s;
}

// Two spins-1/2 in the basis aa, ab, ba, bb (mz blocks {0}, {1,2}, {3}):
// H = nu1 I1z + nu2 I2z + J I1.I2 in Hz.
inline Matrix<double> coupled_pair(double nu1, double nu2, double J) {
  const Matrix<double> I1z = kron(spin_z(), unit2()), I2z = kron(unit2(), spin_z());
  const Matrix<double> I1p = kron(spin_plus(), unit2()), I2p = kron(unit2(), spin_plus());
  Matrix<double> IzIz = plain_product(I1z, I2z);
  Matrix<double> flip = sum(plain_product(I1p, adjoint(I2p)), plain_product(adjoint(I1p), I2p));
  Matrix<double> H = sum(scaled(I1z, nu1), scaled(I2z, nu2));
  H = sum(H, sum(IzIz, flip, 0.5), J);
  return H;
}
// F+ = I1+ + I2+ and Fx of the pair.
inline Matrix<double> pair_plus() {
  return sum(kron(spin_plus(), unit2()), kron(unit2(), spin_plus()));
}
inline Matrix<double> pair_x() { return sum(kron(spin_x(), unit2()), kron(unit2(), spin_x())); }

// rows [r0, r0 + nr) and columns [c0, c0 + nc) of m.
template <class T>
Matrix<T> block(const Matrix<T>& m, std::size_t r0, std::size_t nr, std::size_t c0,
                std::size_t nc) {
  Matrix<T> b(static_cast<long>(nr), static_cast<long>(nc));
  for (std::size_t i = 0; i < nr; i++)
    for (std::size_t j = 0; j < nc; j++) b(i, j) = m(r0 + i, c0 + j);
  return b;
}

inline Matrix<complex> as_complex_matrix(const Matrix<double>& m) {
  Matrix<complex> c(long(m.rows()), long(m.cols()));
  for (std::size_t n = 0; n < m.rows() * m.cols(); n++) c.begin()[n] = complex(m.begin()[n]);
  return c;
}

// FID[k] = Tr(D U^k sigma0 U^-k) for a unitary U, by plain products.
inline std::vector<complex> loop_fid(const Matrix<complex>& U, const Matrix<complex>& sigma0,
                                     const Matrix<complex>& D, std::size_t n) {
  std::vector<complex> fid(n);
  Matrix<complex> sigma(sigma0);
  const Matrix<complex> Ud = adjoint(U);
  for (std::size_t k = 0; k < n; k++) {
    complex t(0.0);
    for (std::size_t i = 0; i < D.rows(); i++)
      for (std::size_t j = 0; j < D.cols(); j++) t += D(i, j) * sigma(j, i);
    fid[k] = t;
    sigma = plain_product(plain_product(U, sigma), Ud);
  }
  return fid;
}

// The one-dwell propagator exp(-2 pi i H dwell), independent of the library's.
template <class T>
Matrix<complex> dwell_propagator(const Matrix<T>& H, double dwell) {
  return reference_propagator(H, dwell);
}

// max_k |a[k] - b[k]| over equal lengths.
inline double fid_difference(const BaseList<complex>& a, const std::vector<complex>& b) {
  if (a.size() != b.size()) return 1e300;
  double most = 0;
  for (std::size_t k = 0; k < b.size(); k++) most = std::max(most, abs(a[k] - b[k]));
  return most;
}
inline double fid_difference(const BaseList<complex>& a, const BaseList<complex>& b) {
  if (a.size() != b.size()) return 1e300;
  double most = 0;
  for (std::size_t k = 0; k < b.size(); k++) most = std::max(most, abs(a[k] - b[k]));
  return most;
}

}  // namespace korvex::testing

#endif
