// ZCW powder sets: set sizes F(N + 2) and their count helpers, the multiplier pattern, the
// three-angle table, refusals of too high indices and overflowing index products.
#include "korvex/NMR/PowderMethod"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>

#include "korvex/Exceptions"
#include "../list_testing.h"

namespace korvex {
namespace powder_zcw_test {

using testing::expect_refusals;

// Checks the powder sets built from an index N: how many orientations each holds, where they lie
// and which arguments are refused. The count and index helpers must be inverses of each other and
// agree with the size of the constructed sets. The orientation checks then recompute the angles
// from the point number i, one angle rising evenly with i and the others taken from i times a
// multiplier, modulo the set size.
constexpr double pi = std::numbers::pi;

TEST(PowderZCW, FibonacciAndSetSizes) {
  const int F[] = {0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};
  for (int k = 0; k < 13; k++) EXPECT_EQ(fibonacci(k), F[k]) << k;
  // F(46) is the largest Fibonacci number that fits a signed 32-bit int; F(47) is 2971215073, so
  // fibonacci(47) is refused below.
  EXPECT_EQ(fibonacci(46), 1836311903);
  // One rule for the sets and the helpers: index N has F(N + 2) orientations.
  EXPECT_EQ(zcw_count(0), 1);
  EXPECT_EQ(zcw_count(10), 144);
  // An index out of range gives a count of 0 here, while the set constructors throw for the same
  // index.
  EXPECT_EQ(zcw_count(45), 0);
  EXPECT_EQ(zcw_count(-1), 0);
  // The inverse is unique because the sizes start at F(2): F(1) is also 1, but no index stands for
  // it.
  for (int N = 0; N <= 44; N++) EXPECT_EQ(zcw_index(zcw_count(N)), N) << N;
  for (int N = 0; N <= 20; N++) {
    EXPECT_EQ(static_cast<long>(PlanarZCW(N).size()), zcw_count(N)) << N;
    EXPECT_EQ(static_cast<long>(SphericalZCW(N).size()), zcw_count(N)) << N;
  }
  EXPECT_EQ(zcw_index(1), 0);
  EXPECT_EQ(zcw_index(2), 1);
  EXPECT_EQ(zcw_index(3), 2);
  EXPECT_EQ(zcw_index(144), 10);
  // 2000000000 lies above the largest size, F(46), so the search must also end when no larger size
  // exists.
  for (long count : {0L, 4L, 143L, 145L, 2000000000L}) EXPECT_EQ(zcw_index(count), -1) << count;

  EXPECT_EQ(zcw3_count(0), 1);
  EXPECT_EQ(zcw3_count(6), 100);
  EXPECT_EQ(zcw3_count(41), 50000);
  EXPECT_EQ(zcw3_count(42), 0);
  EXPECT_EQ(zcw3_index(100), 6);
  EXPECT_EQ(zcw3_index(1), 0);
  EXPECT_EQ(zcw3_index(10), 1);
  EXPECT_EQ(zcw3_index(50000), 41);
  EXPECT_EQ(zcw3_index(101), -1);
  EXPECT_EQ(zcw3_index(60000), -1);
  for (int N = 0; N <= 41; N++) {
    EXPECT_EQ(zcw3_index(zcw3_count(N)), N);
    EXPECT_EQ(static_cast<long>(ZCW3(N, 0, 0, 2 * pi).size()), zcw3_count(N));
  }
}

TEST(PowderZCW, MultiplierPattern) {
  const PlanarZCW planar(10);
  const SphericalZCW spherical(10);
  ASSERT_EQ(planar.size(), 144u);
  std::set<long> betas, alphas;
  // The multiplier 55 shares no factor with 144, so (i * 55) % 144 takes each value from 0 to 143
  // once. For i = 3 it is 165 % 144 = 21, which puts the planar beta at 21.5 * pi / 144.
  for (std::size_t i = 0; i < 144; i++) {
    Euler E;
    double weight;
    planar.orientation(E, weight, i);
    EXPECT_NEAR(E.alpha, i * 2 * pi / 144, 1e-14);
    EXPECT_NEAR(E.beta, ((i * 55) % 144 + 0.5) * pi / 144, 1e-14) << i;
    // Turns the angle back into its whole step number, so that rounding errors cannot make one
    // value count as two in the set.
    betas.insert(std::lround(E.beta / (pi / 144) - 0.5));
    spherical.orientation(E, weight, i);
    EXPECT_NEAR(E.alpha, ((i * 55) % 144) * 2 * pi / 144, 1e-14) << i;
    // Equal steps in cos(beta) cut the sphere into bands of equal area, which is why every point
    // has the same weight.
    EXPECT_NEAR(std::cos(E.beta), 1 - (i + 0.5) * 2 / 144.0, 1e-14) << i;
    EXPECT_DOUBLE_EQ(weight, 1 / 144.0);
    alphas.insert(std::lround(E.alpha / (2 * pi / 144)));
  }
  // Each beta, resp. alpha, value once.
  EXPECT_EQ(betas.size(), 144u);
  EXPECT_EQ(alphas.size(), 144u);

  // Index 0: one orientation that sets no angle.
  for (const PowderMethod* p :
       {static_cast<const PowderMethod*>(new PlanarZCW(0)), static_cast<const PowderMethod*>(new SphericalZCW(0)),
        static_cast<const PowderMethod*>(new ZCW3(0, 0, 0, 2 * pi))}) {
    // The starting values are markers: alpha and gamma must survive the call, while the weight of
    // -1 must be replaced by 1.
    Euler E(1, 2, 3);
    double weight = -1;
    p->orientation(E, weight, 0);
    EXPECT_EQ(p->size(), 1u);
    EXPECT_EQ(E.alpha, 1.0);
    EXPECT_EQ(E.gamma, 3.0);
    EXPECT_EQ(weight, 1.0);
    delete p;
  }
  EXPECT_EQ(PlanarZCW(10).angles(), 2u);
  EXPECT_EQ(ZCW3(6, 0, 0, 2 * pi).angles(), 3u);

  // With gammamax = pi, point 7 has alpha step 105 % 100 = 5 and gamma step 329 % 100 = 29, so
  // gamma is 29 * pi / 100.
  const ZCW3 three(6, 0, 0, pi);
  Euler E;
  double weight;
  three.orientation(E, weight, 7);
  EXPECT_NEAR(E.alpha, ((7 * 15) % 100) * 2 * pi / 100, 1e-14);
  EXPECT_NEAR(E.beta, 7.5 * pi / 100, 1e-14);
  EXPECT_NEAR(E.gamma, ((7 * 47) % 100) * pi / 100, 1e-14);
  // The same set again reuses its normalisation.
  double again;
  // Only gammamax differs from the set above, and the weight must still match to the bit.
  ZCW3(6, 0, 0, 2 * pi).orientation(E, again, 7);
  EXPECT_EQ(again, weight);
}

TEST(PowderZCW, Refusals) {
  Euler E;
  double weight;
  const PlanarZCW planar(10);
  const SphericalZCW spherical(10);
  const ZCW3 three(6, 0, 0, 2 * pi);
  // NaN needs its own case because it compares false with everything, so a plain test for gammamax
  // <= 0 would let it pass. In the overflow cases the index is chosen so that its product with the
  // multiplier, such as SIZE_MAX / 2 times 55, exceeds size_t.
  expect_refusals({
      {"fibonacci -1", [] { fibonacci(-1); }, "Invalid parameter", "fibonacci"},
      {"fibonacci 47", [] { fibonacci(47); }, "Invalid parameter", "fibonacci: result too large"},
      {"zcw index 45", [] { PlanarZCW(45); }, "Invalid parameter", "PlanarZCW (n)"},
      {"zcw index -1", [] { PlanarZCW(-1); }, "Invalid parameter", "PlanarZCW (n)"},
      {"sphericalzcw index 45", [] { SphericalZCW(45); }, "Invalid parameter",
       "SphericalZCW (n)"},
      {"3zcw index 42", [] { ZCW3(42, 0, 0, 2 * pi); }, "Invalid parameter", "ZCW3 (n)"},
      {"3zcw index -1", [] { ZCW3(-1, 0, 0, 2 * pi); }, "Invalid parameter", "ZCW3 (n)"},
      {"3zcw gamma 0", [] { ZCW3(6, 0, 0, 0.0); }, "Invalid parameter", "ZCW3 (gammamax)"},
      {"3zcw gamma NaN", [] { ZCW3(6, 0, 0, NAN); }, "Invalid parameter", "ZCW3 (gammamax)"},
      {"bad range", [] { PlanarZCW(3, 5); }, "Internal error", "PowderMethod::alphamax"},
      // Index products that would overflow are refused before they are formed.
      {"planar overflow", [&] { planar.index_to_orientation(E, weight, SIZE_MAX / 2); },
       "Internal error", "PlanarZCW::getbeta"},
      {"spherical overflow", [&] { spherical.index_to_orientation(E, weight, SIZE_MAX / 2); },
       "Internal error", "SphericalZCW::getbeta"},
      {"3zcw overflow", [&] { three.index_to_orientation(E, weight, SIZE_MAX / 4); },
       "Internal error", "ZCW3::index_to_orientation"},
  });
}

}  // namespace powder_zcw_test
}  // namespace korvex
