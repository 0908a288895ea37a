// z rotations and pulse propagators: the closed forms of rotations, the flip of Iz by a
// pulse, phase shifts of the RF operator and the refusals.
#include "korvex/NMR/rotatez"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "korvex/Exceptions"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../partition_testing.h"
#include "../propagator_testing.h"
#include "spin_testing.h"

namespace korvex {
namespace rotatez_test {

using testing::adjoint;
using testing::expect_matrix;
using testing::expect_refusals;
using testing::list_of;
using testing::plain_product;
using testing::random_hermitian;
using testing::scaled;
using testing::sum_of;
using testing::unitarity_error;

constexpr double pi = std::numbers::pi;

TEST(Rotatez, Factors) {
  const List<double> Fz = list_of({0.5, -0.5, 1.0});
  const List<complex> f = rotatezfacs(Fz, 0.3);
  for (std::size_t k = 0; k < 3; k++) EXPECT_EQ(f[k], expi(-0.3 * Fz[k]));
  const List<complex> one = rotatezfacs(Fz, 0.0);
  for (std::size_t k = 0; k < 3; k++) EXPECT_EQ(one[k], complex(1.0));
  Matrix<complex> rows;
  rotatezfacs(rows, Fz, list_of({0.3, -1.0}));
  ASSERT_EQ(rows.rows(), 2u);
  ASSERT_EQ(rows.cols(), 3u);
  for (std::size_t k = 0; k < 3; k++) {
    EXPECT_EQ(rows(0, k), f[k]);
    EXPECT_EQ(rows(1, k), expi(Fz[k]));
  }
  List<complex> shorter(2);
  expect_refusals({{"length", [&] { rotatezfacs(shorter, Fz, 0.3); }, "Mismatch", "rotatezfacs"}});
}

// exp(-i phi Fz) U exp(i phi Fz), checked against the dense product.
TEST(Rotatez, SimilarityTransform) {
  const spin_system sys(2, spin("1H"));
  const List<double> Fz = sys.Fz(0);
  std::mt19937_64 rng(6108);
  const Matrix<complex> U = random_hermitian<complex>(rng, 4);
  const double phi = 0.7;
  Matrix<complex> Rz(4, 4, complex(0.0));
  for (std::size_t k = 0; k < 4; k++) Rz(k, k) = expi(-phi * Fz[k]);
  expect_matrix(rotatez(U, Fz, phi), plain_product(plain_product(Rz, U), adjoint(Rz)), "rotated",
                1e-15);
  Matrix<complex> same(U);
  rotatez_ip(same, Fz, 0.0);
  expect_matrix(same, U, "angle 0", 0.0);
  // Rotating Ix by pi/2 about z gives Iy.
  expect_matrix(rotatez(sys.F(0, 'x'), Fz, pi / 2), sys.F(0, 'y'), "x to y", 1e-15);
  Matrix<complex> wrong(3, 3, complex(0.0)), oblong(2, 3, complex(0.0)), undefined;
  expect_refusals({
      {"size",
       [&] {
         rotatez_ip(wrong, list_of({0.5, -0.5}), 0.1);
       },
       "Mismatch", "rotatez_ip"},
      {"square",
       [&] {
         rotatez_ip(oblong, list_of({0.5, -0.5}), 0.1);
       },
       "Matrix is not square/undefined", "rotatez_ip"},
      {"undefined", [&] { rotatez_ip(undefined, list_of({0.5}), 0.1); },
       "Matrix is not square/undefined", "rotatez_ip"},
  });
}

TEST(Rotatez, Pulses) {
  spin_system sys(2, spin("1H"));
  sys.nucleus(1, spin("13C"));
  // A pi pulse on the protons inverts their z magnetisation and leaves the carbon alone.
  for (const double phase : {0.0, 0.4, pi / 2}) {
    const Matrix<complex> U = pulse_propagator(sys, 1, pi, phase);
    EXPECT_LT(unitarity_error(U), 1e-14);
    expect_matrix(plain_product(plain_product(U, sys.I(0, 'z')), adjoint(U)),
                  scaled(sys.I(0, 'z'), -1.0), "inverted", 1e-14);
    expect_matrix(plain_product(plain_product(U, sys.I(1, 'z')), adjoint(U)), sys.I(1, 'z'),
                  "untouched", 1e-14);
  }
  // A pi/2 pulse of phase 0 (about x) takes Iz to -Iy; of phase pi/2 (about y) to Ix.
  const Matrix<complex> Ux = pulse_propagator(sys, 1, pi / 2, 0.0);
  expect_matrix(plain_product(plain_product(Ux, sys.I(0, 'z')), adjoint(Ux)),
                scaled(sys.I(0, 'y'), -1.0), "about x", 1e-14);
  const Matrix<complex> Uy = pulse_propagator(sys, 1, pi / 2, pi / 2);
  expect_matrix(plain_product(plain_product(Uy, sys.I(0, 'z')), adjoint(Uy)), sys.I(0, 'x'),
                "about y", 1e-14);
  // The RF operator of phase phi is the rotated Fx, small terms left out.
  expect_matrix(
      rf_operator(sys, 1, 0.4, 2.0),
      sum_of(scaled(sys.F(1, 'x'), 2 * std::cos(0.4)), scaled(sys.F(1, 'y'), 2 * std::sin(0.4))),
      "rf", 1e-15);
  expect_matrix(rf_operator(sys, 2, pi / 2), sys.F(2, 'y'), "phase pi/2", 0.0);
  expect_matrix(rf_operator(sys, 2, 0.0), sys.F(2, 'x'), "phase 0", 0.0);
}

}  // namespace rotatez_test
}  // namespace korvex
