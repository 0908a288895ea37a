// Shared helpers of the Hamiltonian tests: spin systems by label, spin operators built by
// plain Kronecker products, blocked Hamiltonians put back into the full space, and
// comparisons.
#ifndef KORVEX_TESTS_NMR_HAMILTONIAN_TESTING_H
#define KORVEX_TESTS_NMR_HAMILTONIAN_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/spin_system"
#include "korvex/complex"
#include "spin_testing.h"
#include "spinning_testing.h"

namespace korvex::hamiltonian_testing {

using spinning_testing::max_distance;
using testing::plain_product;

using spinning_testing::pi;

inline spin_system labelled_system(std::initializer_list<const char*> labels) {
  spin_system sys(labels.size(), spin(*labels.begin()));
  std::size_t k = 0;
  for (const char* label : labels) sys.nucleus(k++, spin(label));
  return sys;
}

// A rank-2 tensor holding only A(2, 0) = value.
inline Tensor<complex> axial(double value) {
  Tensor<complex> t(2, 0);
  t(2) = complex(0.0);
  t(2, 0) = value;
  return t;
}

// A shift tensor in its principal frame from (iso, aniso, eta): A(0,0) = iso, A(2,0) = aniso,
// A(2,+-2) = -eta aniso / sqrt 6.
inline Tensor<complex> shift_tensor(double iso, double aniso, double eta) {
  Tensor<complex> t(2, 0);
  t.ensure_rank(0);
  t(0, 0) = iso;
  t(2) = complex(0.0);
  t(2, 0) = aniso;
  t(2, 2) = t(2, -2) = -eta * aniso / std::sqrt(6.0);
  return t;
}

inline Matrix<complex> zero_matrix(std::size_t n) {
  return Matrix<complex>(static_cast<long>(n), static_cast<long>(n), complex(0.0));
}

// The one-spin operators of spin quantum number I in the basis m = I, I - 1, ..., -I.
struct spin_operators {
  Matrix<complex> Iz, Iplus, Iminus;
  explicit spin_operators(double I) {
    const std::size_t n = static_cast<std::size_t>(2 * I + 1.5);
    Iz = zero_matrix(n);
    Iplus = zero_matrix(n);
    Iminus = zero_matrix(n);
    for (std::size_t k = 0; k < n; k++) {
      const double m = I - static_cast<double>(k);
      Iz(k, k) = m;
      if (k > 0) Iplus(k - 1, k) = std::sqrt(I * (I + 1) - m * (m + 1));
      if (k + 1 < n) Iminus(k + 1, k) = std::sqrt(I * (I + 1) - m * (m - 1));
    }
  }
};

// op acting on spin k of a system of spins with quantum numbers Is (spin 0 most
// significant).
inline Matrix<complex> embed(const Matrix<complex>& op, std::size_t k,
                             const std::vector<double>& Is) {
  Matrix<complex> m = testing::unit_matrix(1);
  for (std::size_t s = 0; s < Is.size(); s++) {
    const std::size_t n = static_cast<std::size_t>(2 * Is[s] + 1.5);
    m = testing::plain_kronecker(m, s == k ? op : testing::unit_matrix(n));
  }
  return m;
}

inline void mla(Matrix<complex>& dest, complex x, const Matrix<complex>& a) {
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) dest(i, j) += x * a(i, j);
}

// A blocked Hamiltonian in the full space: block b at the states of mz block b.
template <class T>
Matrix<complex> full_space(const BlockedMatrix<T>& H, const SpinOpGeneratorBase& gen) {
  Matrix<complex> m = zero_matrix(gen.nstates());
  for (std::size_t b = 0; b < H.size(); b++) {
    const BaseList<std::size_t> states = gen.indices(b);
    for (std::size_t r = 0; r < states.size(); r++)
      for (std::size_t c = 0; c < states.size(); c++) m(states[r], states[c]) = complex(H(b)(r, c));
  }
  return m;
}

inline Matrix<complex> full_space(const ListList<double>& H, const SpinOpGeneratorBase& gen) {
  Matrix<complex> m = zero_matrix(gen.nstates());
  for (std::size_t b = 0; b < H.rows(); b++) {
    const BaseList<std::size_t> states = gen.indices(b);
    for (std::size_t r = 0; r < states.size(); r++) m(states[r], states[r]) = H(b, r);
  }
  return m;
}

inline double hermiticity_distance(const Matrix<complex>& a) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d = std::max(d, abs(a(i, j) - conj(a(j, i))));
  return d;
}

}  // namespace korvex::hamiltonian_testing

#endif
