// Shared helpers of the spinning-sample tests: refusal checks by message, matrix distances,
// rotor-frame interaction tensors and a two-spin test system.
#ifndef KORVEX_TESTS_NMR_SPINNING_TESTING_H
#define KORVEX_TESTS_NMR_SPINNING_TESTING_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/NMR/Euler"
#include "korvex/NMR/Tensor"
#include "korvex/complex"

namespace korvex::spinning_testing {

constexpr double pi = 3.141592653589793;
constexpr double degree = pi / 180.0;

// Runs f and checks that it throws a library exception whose message starts with text.
template <class F>
void expect_refusal(F&& f, const char* text, const std::string& name) {
  try {
    f();
    ADD_FAILURE() << name << ": nothing thrown, expected \"" << text << "\"";
  } catch (const MatrixException& e) {
    EXPECT_EQ(std::string(e.message()).substr(0, std::string(text).size()), text) << name;
  }
}

template <class A, class B>
double max_distance(const Matrix<A>& a, const Matrix<B>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e300;
  double d = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      d = std::max(d, abs(complex(a(i, j)) - complex(b(i, j))));
  return d;
}

// max |U^dagger U - 1|.
inline double unitarity_distance(const Matrix<complex>& U) {
  double d = 0.0;
  for (std::size_t i = 0; i < U.cols(); i++)
    for (std::size_t j = 0; j < U.cols(); j++) {
      complex s(0.0);
      for (std::size_t k = 0; k < U.rows(); k++) s += conj(U(k, i)) * U(k, j);
      if (i == j) s -= complex(1.0);
      d = std::max(d, abs(s));
    }
  return d;
}

// A 3 x 3 Hermitian matrix without degenerate eigenvalues; its real part is symmetric too.
inline Matrix<complex> hermitian_sample() {
  const complex values[9] = {complex(1.0),        complex(0.3, 0.2), complex(-0.1, 0.5),
                             complex(0.3, -0.2),  complex(-2.0),     complex(0.7),
                             complex(-0.1, -0.5), complex(0.7),      complex(0.5)};
  return Matrix<complex>(3, 3, values);
}

// Plain product a b.
inline Matrix<complex> plain_times(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> d(long(a.rows()), long(b.cols()), complex(0.0));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t k = 0; k < a.cols(); k++)
      for (std::size_t j = 0; j < b.cols(); j++) d(i, j) += a(i, k) * b(k, j);
  return d;
}

inline Matrix<complex> plain_sum(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> d(a);
  for (std::size_t k = 0; k < a.rows() * a.cols(); k++) d.vector()[k] += b.vector()[k];
  return d;
}

// The rank-0 and rank-2 parts of an interaction with principal values from the isotropic
// value, anisotropy and asymmetry (zz = iso + aniso), rotated into the rotor frame.
inline Tensor<complex> rotor_frame_part(int l, double iso, double aniso, double eta,
                                        const Euler& to_rotor) {
  const double zz = iso + aniso, xx = iso - 0.5 * aniso * (1.0 + eta),
               yy = iso - 0.5 * aniso * (1.0 - eta);
  return rotate(Tensor<complex>(l, xx, yy, zz), to_rotor);
}

}  // namespace korvex::spinning_testing

#endif
