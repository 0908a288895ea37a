// Vectors and spherical coordinates: products, conversions both ways, rotation and printing.
#include "korvex/NMR/Vec3"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../stream_testing.h"

namespace korvex {
namespace vec3_test {

using testing::printed;

constexpr double pi = std::numbers::pi;

TEST(Vec3, ArithmeticAndComparison) {
  const Vec3 zero;
  EXPECT_EQ(zero, Vec3(0, 0, 0));
  const Vec3 a(1, 2, 3), b(-4, 0.5, 2);
  EXPECT_EQ(a + b, Vec3(-3, 2.5, 5));
  EXPECT_EQ(a - b, Vec3(5, 1.5, 1));
  EXPECT_EQ(a * 2.0, Vec3(2, 4, 6));
  EXPECT_EQ(0.5 * a, Vec3(0.5, 1, 1.5));
  EXPECT_DOUBLE_EQ(Vec3(2, 3, 6).length(), 7.0);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a != Vec3(1, 2, 3));
  // A NaN component is unequal to everything, itself included.
  const Vec3 nan(NAN, 0, 0);
  EXPECT_TRUE(nan != nan);
}

TEST(Vec3, ProductsAndAngle) {
  const Vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  EXPECT_EQ(cross(x, y), z);
  EXPECT_EQ(cross(y, z), x);
  EXPECT_EQ(cross(y, x), -z);
  EXPECT_DOUBLE_EQ(vector_angle(x, y), pi / 2);
  // The lengths are sqrt(2) and 3, so this holds only if the dot product, 3, is divided by both:
  // the cosine is 1/sqrt(2).
  EXPECT_DOUBLE_EQ(vector_angle(Vec3(1, 1, 0), Vec3(3, 0, 0)), pi / 4);
  const Vec3 a(1, 2, 3), b(-4, 0.5, 2);
  // Term by term: -4 + 1 + 6 = 3.
  EXPECT_DOUBLE_EQ(dot(a, b), 3.0);
  // a x b is perpendicular to both.
  EXPECT_NEAR(dot(cross(a, b), a), 0.0, 1e-14);
  EXPECT_NEAR(dot(cross(a, b), b), 0.0, 1e-14);
}

TEST(Vec3, SphericalRoundTrip) {
  // A zero vector has no direction, so the conversion has to settle on zero angles; a plain
  // division by r would give NaN.
  const spherical zero{Vec3()};
  EXPECT_EQ(zero.r, 0.0);
  EXPECT_EQ(zero.theta, 0.0);
  EXPECT_EQ(zero.phi, 0.0);
  const spherical s{Vec3(1, 1, 0)};
  EXPECT_DOUBLE_EQ(s.r, std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(s.theta, pi / 2);
  EXPECT_DOUBLE_EQ(s.phi, pi / 4);
  // The angles are held in radians but printed in degrees.
  EXPECT_EQ(printed(s), "(1.41421, 90, 45)");
  // The vectors cover a negative y, all components negative, and the negative z axis, where phi
  // has no bearing on the result.
  for (const Vec3& v : {Vec3(0.3, -1.2, 2.0), Vec3(-1, -1, -1), Vec3(0, 0, -2)}) {
    const Vec3 back{spherical(v)};
    EXPECT_NEAR((back - v).length(), 0.0, 1e-14) << printed(v);
  }
}

TEST(Vec3, RotationAndPrinting) {
  // A quarter turn about z: rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
  const rotation_matrix M{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
  const Vec3 u(1, 2, 3);
  EXPECT_EQ(rotate(u, M), Vec3(-2, 1, 3));
  Vec3 v(u);
  // In place, y must be formed from the old x, which is 1; reading the new x would give -2.
  rotate(v, M);
  EXPECT_EQ(v, Vec3(-2, 1, 3));
  Vec3 into;
  // The second quarter turn completes a half turn of u, which flips x and y.
  rotate(into, v, M);
  EXPECT_EQ(into, Vec3(-1, -2, 3));
  EXPECT_EQ(printed(Vec3(1, -2.5, 0)), "(1, -2.5, 0)");
}

}  // namespace vec3_test
}  // namespace korvex
