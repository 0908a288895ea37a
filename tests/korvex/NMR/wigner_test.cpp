// Wigner rotation matrices: unitarity and the group property D(R1 R2) = D(R1) D(R2) for
// ranks 1 to 4, closed forms against symmetries and Legendre polynomials, and the refusals.
#include "korvex/NMR/wigner"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "../list_testing.h"
#include "../propagator_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace wigner_test {

using testing::expect_refusals;
using testing::printed;
using testing::unitarity_error;

constexpr double pi = std::numbers::pi;
constexpr unsigned seed = 6105;

Euler random_euler(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> angle(-pi, pi), tilt(0.0, pi);
  return Euler(angle(rng), tilt(rng), angle(rng));
}

// The angles of R1 R2 (rotation operators): its direction cosines are DCM(E2) DCM(E1).
Euler product(const Euler& E1, const Euler& E2) {
  return DCM_to_Euler(multiply(to_matrix(Euler_to_DCM(E2)), to_matrix(Euler_to_DCM(E1))));
}

double max_difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  double d = 0;
  for (std::size_t n = 0; n < a.size(); n++) d = std::fmax(d, abs(a.begin()[n] - b.begin()[n]));
  return d;
}

TEST(Wigner, UnitaryAndComposingAsRotations) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (int trial = 0; trial < 20; trial++) {
    const Euler E1 = random_euler(rng), E2 = random_euler(rng);
    const Euler E12 = product(E1, E2);
    for (int l = 1; l <= 4; l++) {
      SCOPED_TRACE(l);
      const Matrix<complex> D1 = wigner_D_matrix(l, E1), D2 = wigner_D_matrix(l, E2);
      ASSERT_EQ(D1.rows(), static_cast<std::size_t>(2 * l + 1));
      EXPECT_LT(unitarity_error(D1), 1e-13) << printed(E1);
      EXPECT_LT(max_difference(wigner_D_matrix(l, E12), multiply(D1, D2)), 1e-12)
          << printed(E1) << printed(E2);
      // The inverse rotation is the adjoint.
      const Matrix<complex> Dinv = wigner_D_matrix(l, inverse(E1));
      for (int m = 0; m <= 2 * l; m++)
        for (int k = 0; k <= 2 * l; k++)
          EXPECT_LT(abs(Dinv(m, k) - conj(D1(k, m))), 1e-13) << m << "," << k;
    }
  }
}

// d^l_mk(0) is the identity, and d^l_mk = (-1)^(m-k) d^l_km = (-1)^(m-k) d^l_-m,-k.
TEST(Wigner, ReducedElementSymmetries) {
  for (int l = 0; l <= 6; l++)
    for (int m = -l; m <= l; m++)
      for (int k = -l; k <= l; k++) {
        EXPECT_NEAR(wigner_d(l, m, k, 0.0), m == k ? 1.0 : 0.0, 1e-14) << l << m << k;
        const double sign = ((m - k) % 2) ? -1.0 : 1.0;
        for (const double beta : {0.7, 2.2}) {
          const double d = wigner_d(l, m, k, beta);
          EXPECT_NEAR(d, sign * wigner_d(l, k, m, beta), 1e-14) << l << m << k;
          EXPECT_NEAR(d, sign * wigner_d(l, -m, -k, beta), 1e-14) << l << m << k;
        }
      }
  const double beta = 1.3;
  EXPECT_DOUBLE_EQ(wigner_d2(-2, 1, beta), -wigner_d2(2, -1, beta));
  EXPECT_DOUBLE_EQ(wigner_d2(0, 2, beta), wigner_d2(2, 0, beta));
  EXPECT_NEAR(wigner_d2(0, 0, 0.9553166181245084), 0.0, 4e-15);
}

// Independent closed forms: d^l_00 is P_l(cos beta); d^l_10 = -sin beta P_l'(cos beta) /
// sqrt(l (l + 1)), which fixes the sign convention of the factorial formula above rank 2.
TEST(Wigner, LegendreAndFirstColumn) {
  for (const double beta : {0.0, 0.4, 1.2, 2.0, 3.0}) {
    const double c = std::cos(beta), s = std::sin(beta);
    const double P[] = {1, c, (3 * c * c - 1) / 2, (5 * c * c * c - 3 * c) / 2,
                        (35 * c * c * c * c - 30 * c * c + 3) / 8};
    const double dP[] = {0, 1, 3 * c, (15 * c * c - 3) / 2, (140 * c * c * c - 60 * c) / 8};
    for (int l = 0; l <= 4; l++) {
      EXPECT_NEAR(wigner_d00(l, beta), P[l], 1e-14) << l << " " << beta;
      EXPECT_NEAR(wigner_d(l, 0, 0, beta), P[l], 1e-14) << l << " " << beta;
      if (l > 0) {
        EXPECT_NEAR(wigner_d(l, 1, 0, beta), -s * dP[l] / std::sqrt(l * (l + 1.0)), 1e-14)
            << l << " " << beta;
      }
    }
  }
}

TEST(Wigner, FullElementsAndRank) {
  const Matrix<complex> I = wigner_D_matrix(2, Euler(0, 0, 0));
  for (int m = 0; m < 5; m++)
    for (int k = 0; k < 5; k++) EXPECT_EQ(I(m, k), complex(m == k ? 1.0 : 0.0));
  const Euler E(0.4, 1.1, -0.9);
  for (int m = -3; m <= 3; m++)
    for (int k = -3; k <= 3; k++) {
      const complex expected = wigner_d(3, m, k, E.beta) * expi(-m * E.alpha - k * E.gamma);
      EXPECT_LT(abs(wigner_D(3, m, k, E) - expected), 1e-15);
    }
  // The whole matrix holds the single elements.
  for (int l = 0; l <= 4; l++) {
    const Matrix<complex> D = wigner_D_matrix(l, E);
    for (int m = -l; m <= l; m++)
      for (int k = -l; k <= l; k++)
        EXPECT_LT(abs(D(m + l, k + l) - wigner_D(l, m, k, E)), 1e-15) << l << m << k;
  }
  EXPECT_EQ(wigner_rank(wigner_D_matrix(0, E)), 0);
  EXPECT_EQ(wigner_rank(wigner_D_matrix(3, E)), 3);
  expect_refusals({
      {"l 0, m 1", [] { wigner_d(0, 1, 0, 0.5); }, "Invalid parameter",
       "Bad Wigner matrix element"},
      {"l -1", [] { wigner_d(-1, 0, 0, 0.5); }, "Invalid parameter", "Bad Wigner matrix element"},
      {"|k| > l", [] { wigner_d(3, 0, -4, 0.5); }, "Invalid parameter",
       "Bad Wigner matrix element"},
      {"d1 m 2", [] { wigner_d1(2, 0, 0.5); }, "Invalid parameter", "d(1)"},
      {"rank 1 k 2", [] { wigner_d(1, 0, 2, 0.5); }, "Invalid parameter", "d(1)"},
      {"d2 m 3", [] { wigner_d2(3, 0, 0.5); }, "Invalid parameter", "d(2)"},
      {"d2 k -3", [] { wigner_d2(0, -3, 0.5); }, "Invalid parameter", "d(2)"},
      {"rank of 4 x 4", [] { wigner_rank(Matrix<complex>(4, 4, complex(0.0))); },
       "Invalid parameter", "Dimension must be 2L+1"},
      {"rank of 3 x 5", [] { wigner_rank(Matrix<complex>(3, 5, complex(0.0))); },
       "Matrix is not square/undefined", "Bad Wigner rotation matrix"},
      {"rank of undefined", [] { wigner_rank(Matrix<complex>()); }, "Undefined", "issquare"},
  });
}

// The whole matrix takes one exponential for each pair (m, k), (-m, -k) and one for a row
// of equal angles (gamma 0), and the reduced elements of rank 2 from nine of them: it holds
// the bits of the single elements, the signs of zeros included, at zero and half-turn
// angles and at random ones.
TEST(Wigner, MatrixHoldsTheBitsOfTheSingleElements) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  std::vector<Euler> angles = {Euler(0.0, 0.7, 0.0),  Euler(1.3, 0.7, 0.0),  Euler(0.0, 0.7, -2.1),
                               Euler(-0.0, 1.1, 0.0), Euler(0.0, 1.1, -0.0), Euler(pi, pi / 2, -pi),
                               Euler(0.4, 0.0, 0.9),  Euler(-2.0, pi, 0.0),  Euler(0.0, 0.0, 0.0)};
  for (int trial = 0; trial < 200; trial++) angles.push_back(random_euler(rng));
  for (int trial = 0; trial < 50; trial++)
    angles.push_back(Euler(random_euler(rng).alpha, random_euler(rng).beta, 0.0));
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (const Euler& E : angles)
    for (int l = 0; l <= 3; l++) {
      const Matrix<complex> D = wigner_D_matrix(l, E);
      for (int m = -l; m <= l; m++)
        for (int k = -l; k <= l; k++) {
          const complex single = wigner_D(l, m, k, E), element = D(m + l, k + l);
          EXPECT_EQ(bits(element.re), bits(single.re))
              << printed(E) << " l " << l << " m " << m << " k " << k;
          EXPECT_EQ(bits(element.im), bits(single.im))
              << printed(E) << " l " << l << " m " << m << " k " << k;
        }
    }
}

}  // namespace wigner_test
}  // namespace korvex
