// Euler angles and direction cosines: the matrix table, angle extraction over a grid that
// includes beta = 0 and pi, inverses, tolerances and the refusals.
#include "korvex/NMR/Euler"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace euler_test {

using testing::Capture;
using testing::expect_refusals;
using testing::printed;

// The tests hold the conversion between Euler angles and 3 x 3 direction cosine matrices against a
// reference built independently from elementary rotations. Forward results are compared element by
// element with the transposed reference; extraction is checked by turning the extracted angles
// back into a matrix, since different angles can give the same matrix at the poles. Later tests
// cover values at the edge of the cosine range, refusals with their diagnostic output, and
// inverses, which must reproduce the transposed matrix.
constexpr double pi = std::numbers::pi;

// Rz(a) Ry(b) Rz(g) from the elementary rotations.
Matrix<double> active_rotation(const Euler& E) {
  // The nine values are written row by row: t = pi/2 gives (0, -1, 0), (1, 0, 0), (0, 0, 1), which
  // turns x onto y.
  auto rz = [](double t) {
    const double m[9] = {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1};
    return Matrix<double>(3, 3, m);
  };
  const double b = E.beta;
  const double my[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
  // The factors do not commute: acting on a column vector, the gamma rotation comes first and the
  // alpha rotation last.
  return multiply(multiply(rz(E.alpha), Matrix<double>(3, 3, my)), rz(E.gamma));
}

// Takes the largest absolute difference of the nine elements, so a bound on it holds for each
// element.
double matrix_distance(const rotation_matrix& a, const rotation_matrix& b) {
  double d = 0;
  for (int n = 0; n < 9; n++) d = std::fmax(d, std::fabs(a.m[n] - b.m[n]));
  return d;
}

TEST(Euler, DirectionCosinesAreTransposedRotation) {
  // cos 0 and sin 0 are exact, so equality is demanded here; cos(pi / 2) in double is about 6e-17,
  // hence the tolerance in the next check.
  const rotation_matrix I = Euler_to_DCM(Euler(0, 0, 0));
  const rotation_matrix identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  EXPECT_EQ(matrix_distance(I, identity), 0.0);
  EXPECT_LT(matrix_distance(Euler_to_DCM(Euler(pi / 2, 0, 0)),
                            rotation_matrix{{0, 1, 0, -1, 0, 0, 0, 0, 1}}),
            1e-16);
  for (const Euler& E : {Euler(0.3, 1.1, -2.0), Euler(-2.5, 2.9, 0.4), Euler(1, 0, 2)}) {
    const rotation_matrix M = Euler_to_DCM(E);
    const Matrix<double> R = active_rotation(E);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(M(i, j), R(j, i), 1e-15) << printed(E);
    // The filling overload starts from an empty matrix, so it has to set the size itself, and it
    // must agree with the returned form bit for bit.
    Matrix<double> filled;
    Euler_to_DCM(filled, E);
    const Matrix<double> copied = to_matrix(M);
    for (int n = 0; n < 9; n++) {
      EXPECT_EQ(filled.begin()[n], M.m[n]);
      EXPECT_EQ(copied.begin()[n], M.m[n]);
    }
  }
  // Rotating a vector applies the direction cosines.
  EXPECT_LT((rotate(Vec3(1, 0, 0), Euler(pi / 2, 0, 0)) - Vec3(0, -1, 0)).length(), 1e-16);
}

// Angles over a grid, poles included, recreate their matrix through the extraction, with
// verification on.
TEST(Euler, RoundTripOverGridWithPoles) {
  Euler_controller controller;
  // With this tolerance DCM_to_Euler also rebuilds the matrix from its angles and throws if the
  // two disagree, so a bad extraction ends the test by itself.
  controller.verify_tolerance = 1e-20;
  // Both exact poles, a point 1e-9 from each, and three ordinary angles.
  const double betas[] = {0.0, 1e-9, 0.4, pi / 2, 2.0, pi - 1e-9, pi};
  const double others[] = {-3.0, -pi / 2, -0.2, 0.0, 0.7, 2.5, pi};
  int cases = 0;
  for (const double beta : betas)
    for (const double alpha : others)
      for (const double gamma : others) {
        const Euler E(alpha, beta, gamma);
        const Matrix<double> M = to_matrix(Euler_to_DCM(E));
        // The matrix bound below is 2e-9 at beta = 1e-9 but 0.78 at beta = 0.4, so away from the
        // poles the angle checks carry the precision.
        const Euler back = DCM_to_Euler(M, controller);
        // Near the poles the small sin(beta) is dropped.
        EXPECT_LT(matrix_distance(Euler_to_DCM(back), Euler_to_DCM(E)),
                  2 * std::sin(beta) + 1e-14)
            << printed(E);
        // Of the betas 0.4, pi / 2 and 2.0 come here; the other four, with sin(beta) at most 1e-9,
        // count as poles.
        if (std::sin(beta) > 1e-6) {
          EXPECT_NEAR(back.beta, beta, 1e-12);
          // The remainder lies in [-pi, pi], so pi coming back as -pi counts as no difference.
          EXPECT_NEAR(std::remainder(back.alpha - alpha, 2 * pi), 0.0, 1e-12) << printed(E);
          EXPECT_NEAR(std::remainder(back.gamma - gamma, 2 * pi), 0.0, 1e-12) << printed(E);
        } else {
          // Only the rotation about z is defined: it all goes into alpha.
          EXPECT_EQ(back.gamma, 0.0);
          // The sign of the cosine tells the poles apart, and a beta 1e-9 away must land exactly
          // on its pole.
          EXPECT_EQ(back.beta, std::cos(beta) > 0 ? 0.0 : pi);
        }
        cases++;
      }
  // 7 x 7 x 7 combinations.
  EXPECT_EQ(cases, 343);
}

TEST(Euler, ExtractionEdgeCases) {
  const Euler E = DCM_to_Euler(to_matrix(Euler_to_DCM(Euler(0.3, 1.1, -2.0))));
  EXPECT_NEAR(E.alpha, 0.3, 1e-14);
  EXPECT_NEAR(E.beta, 1.1, 1e-14);
  EXPECT_NEAR(E.gamma, -2.0, 1e-14);
  Euler_controller strict;
  strict.verify_tolerance = 1e-12;
  EXPECT_NO_THROW(DCM_to_Euler(to_matrix(Euler_to_DCM(Euler(0.3, 1.1, -2.0))), strict));
  const Euler z = DCM_to_Euler(to_matrix(Euler_to_DCM(Euler(0.7, 0, 0))));
  EXPECT_NEAR(z.alpha, 0.7, 1e-15);
  EXPECT_EQ(z.beta, 0.0);
  EXPECT_EQ(z.gamma, 0.0);
  // At beta = pi only alpha - gamma matters: (0.5, pi, 0.2) is (0.3, pi, 0).
  const Euler flipped = DCM_to_Euler(to_matrix(Euler_to_DCM(Euler(0.5, pi, 0.2))));
  EXPECT_NEAR(flipped.alpha, 0.3, 1e-14);
  EXPECT_EQ(flipped.beta, pi);
  EXPECT_EQ(flipped.gamma, 0.0);
  // A cosine just beyond 1 counts as 1.
  Matrix<double> M = to_matrix(Euler_to_DCM(Euler(0, 0, 0)));
  // An arc cosine is undefined beyond 1, so a rounding excess of 5e-9 is clamped, while the 1.001
  // in the refusals is an error.
  M(2, 2) = 1 + 5e-9;
  EXPECT_EQ(DCM_to_Euler(M).beta, 0.0);
  EXPECT_EQ(clampcos(Euler_controller(), -1 - 5e-9), -1.0);
  EXPECT_EQ(clampcos(Euler_controller(), 0.25), 0.25);
}

TEST(Euler, Refusals) {
  Matrix<double> far = to_matrix(Euler_to_DCM(Euler(0, 0, 0)));
  far(2, 2) = 1.001;
  Euler_controller negative;
  negative.verify_tolerance = -1;
  Euler_controller verify;
  verify.verify_tolerance = 1e-6;
  // Not a rotation: a scaled one.
  Matrix<double> scaled = to_matrix(Euler_to_DCM(Euler(0.3, 1.1, -2.0)));
  // Scaling by 0.9 keeps each cosine within range, so only the comparison with the recreated
  // matrix can expose it.
  scaled *= 0.9;
  expect_refusals({
      {"undefined", [] { DCM_to_Euler(Matrix<double>()); }, "Undefined", "issquare"},
      {"2 x 2", [] { DCM_to_Euler(Matrix<double>(2, 2, 0.0)); }, "Invalid parameter",
       "DCM_to_Euler"},
      {"3 x 2", [] { DCM_to_Euler(Matrix<double>(3, 2, 0.0)); }, "Invalid parameter",
       "DCM_to_Euler"},
      {"negative tolerance", [&] { DCM_to_Euler(scaled, negative); }, "Invalid parameter",
       "DCM_to_Euler: verify_tolerance cannot be <0"},
      {"cosine beyond 1", [&] { DCM_to_Euler(far); }, "Failed",
       "Euler_controller: invalid direction cosine (<-1.0 or >1.0)"},
      {"not a rotation", [&] { DCM_to_Euler(scaled, verify); }, "Failed",
       "DCM_to_Euler: recreated direction cosine matrix differs from input by more than "
       "tolerance"},
  });
  // Quiet unless verbose; verbose, the matrices go to standard error.
  {
    // The enclosing block ends this capture before the second one takes the same stream.
    Capture err(std::cerr);
    EXPECT_THROW(DCM_to_Euler(scaled, verify), Failed);
    EXPECT_EQ(err.text(), "");
  }
  verify.verbose = 1;
  Capture err(std::cerr);
  EXPECT_THROW(DCM_to_Euler(scaled, verify), Failed);
  const std::string text = err.text();
  // Searching backwards from position 0 can match only there, so this means "starts with".
  EXPECT_EQ(text.rfind("Initial direction cosine matrix:\n", 0), 0u) << text;
  EXPECT_NE(text.find("Euler angles: ("), std::string::npos) << text;
  EXPECT_NE(text.find("Recreated direction cosine matrix:\n"), std::string::npos) << text;
}

TEST(Euler, InverseAndSpherical) {
  // With beta 0 both angles turn about z, so the inverse is the single angle -(0.5 + 0.25).
  const Euler i0 = inverse(Euler(0.5, 0, 0.25));
  EXPECT_DOUBLE_EQ(i0.alpha, -0.75);
  EXPECT_EQ(i0.beta, 0.0);
  EXPECT_EQ(i0.gamma, 0.0);
  // The sum -7 is brought back into the range around 0 by adding 2 pi, giving about -0.72.
  EXPECT_NEAR(inverse(Euler(4, 0, 3)).alpha, -7 + 2 * pi, 1e-15);
  EXPECT_NEAR(inverse(Euler(-4, 0, -3)).alpha, 7 - 2 * pi, 1e-15);
  // For other betas the inverse is (pi - gamma, beta, pi - alpha), which keeps beta positive
  // instead of negating it.
  const Euler i1 = inverse(Euler(0.1, 0.2, 0.3));
  EXPECT_DOUBLE_EQ(i1.alpha, pi - 0.3);
  EXPECT_DOUBLE_EQ(i1.beta, 0.2);
  EXPECT_DOUBLE_EQ(i1.gamma, pi - 0.1);
  // The inverse's matrix is the transpose.
  for (const Euler& E : {Euler(0.1, 0.2, 0.3), Euler(-2, 2.5, 1), Euler(0.5, 0, 0.25)}) {
    const rotation_matrix M = Euler_to_DCM(E), N = Euler_to_DCM(inverse(E));
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(N(i, j), M(j, i), 1e-15) << printed(E);
  }
  // Its direction cosines take z onto the direction.
  const spherical s(2.0, 0.8, -1.3);
  // Beta is the polar angle and gamma is pi minus the azimuth, here pi + 1.3; alpha is free and
  // set to 0.
  const Euler E(s);
  EXPECT_EQ(E.alpha, 0.0);
  EXPECT_EQ(E.beta, 0.8);
  EXPECT_DOUBLE_EQ(E.gamma, pi + 1.3);
  // Halving brings the radius 2 to a unit vector.
  const Vec3 direction = Vec3(s) * 0.5;
  const rotation_matrix M = Euler_to_DCM(E);
  EXPECT_LT((rotate(Vec3(0, 0, 1), M) - direction).length(), 1e-15);
  // Printing converts radians to degrees.
  EXPECT_EQ(printed(Euler(pi / 2, 0, pi)), "(90, 0, 180)");
}

}  // namespace euler_test
}  // namespace korvex
