// Powder orientation sets: the base-class protocol, the grids, explicit sets and the gamma
// wrapper with their documented orientations, and for every scheme weights summing to 1
// that integrate P2(cos beta) over the sphere to zero within the set's second-order error.
#include "korvex/NMR/PowderMethod"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <set>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/powder_axes.h"
#include "korvex/NMR/wigner"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace powder_method_test {

using testing::Capture;
using testing::expect_refusals;

constexpr double pi = std::numbers::pi;

// Angles and weight left by one orientation() call, bundled so a test can read both from a single
// expression.
struct Orientation {
  Euler E;
  double weight;
};

// Orientation i of a method, starting from angles the method must leave alone where it does
// not sample.
Orientation at(const PowderMethod& method, std::size_t i, Euler start = Euler(-7, -8, -9)) {
  // The weight starts at -1, so a method that failed to write it would break the non-negative
  // check in the weights test below.
  Orientation o{start, -1};
  method.orientation(o.E, o.weight, i);
  return o;
}

TEST(PowderMethod, NextAndOrientationProtocol) {
  // Three alpha steps times two beta steps give six orientations, so next() must succeed six times
  // and then report the end with false.
  PlanarGrid grid(3, 2);
  Euler E;
  double weight;
  for (int i = 0; i < 6; i++) EXPECT_TRUE(grid.next(E, weight)) << i;
  EXPECT_FALSE(grid.next(E, weight));
  // The counter is already spent here, so the first row's extra next() has to be refused, not
  // wrapped round to orientation 0. Index 6 is one past the last valid index, 5.
  expect_refusals({
      {"next after the end", [&] { grid.next(E, weight); }, "Failed", "PowderMethod::next"},
      {"orientation 6", [&] { grid.orientation(E, weight, 6); }, "Bad index",
       "orientation (requested element 6 when object has only 6 elements)"},
      {"no alpha", [] { PlanarGrid(0, 3); }, "Invalid parameter", "PowderMethod::create"},
      {"no beta", [] { SphericalGrid(2, -1); }, "Invalid parameter", "PowderMethod::create"},
      {"empty angle set", [] { ExplicitSampling{Matrix<double>()}; }, "Invalid parameter",
       "PowderMethod::create"},
      {"no gamma", [&] { WithGamma(grid, 0); }, "Invalid parameter", "PowderMethod::create"},
      {"alphamax 3", [] { PowderMethod::alphamax(3); }, "Internal error",
       "PowderMethod::alphamax"},
      {"betamax -1", [] { PowderMethod::betamax(-1); }, "Internal error", "betamax"},
      {"one step", [] { detail::make_powder_axis(1, pi, 0); }, "Invalid parameter",
       "PowderMethod: too few powder steps (<2)"},
  });
  // A clone carries the counter on.
  PlanarGrid fresh(3, 2);
  // Two of the six orientations are used up before the clone is made, so the copy has four left. A
  // clone that reset its counter would give six.
  fresh.next(E, weight);
  fresh.next(E, weight);
  std::unique_ptr<PowderMethod> copy(fresh.clone());
  int left = 0;
  while (copy->next(E, weight)) left++;
  EXPECT_EQ(left, 4);
  EXPECT_EQ(PowderMethod::alphamax(PowderMethod::octant), pi / 2);
  EXPECT_EQ(PowderMethod::betamax(PowderMethod::hemisphere), pi / 2);
  EXPECT_EQ(PowderMethod::betamax(PowderMethod::sphere), pi);
}

// A single orientation samples no angle, so angles() is 0 although size() is 1 and the fixed
// angles are still written. Explicit sets report two or three sampled angles according to their
// number of columns.
TEST(PowderMethod, SingleAndExplicitSets) {
  const PowderSingle single(Euler(0.1, 0.2, 0.3));
  EXPECT_EQ(single.size(), 1u);
  EXPECT_EQ(single.angles(), 0u);
  const Orientation o = at(single, 0);
  EXPECT_EQ(o.E.gamma, 0.3);
  EXPECT_EQ(o.weight, 1.0);

  // Each row is alpha, beta, weight. Weights are divided by their sum, so row 1 gets 3 / (1 + 3) =
  // 0.75. With no gamma column, gamma must keep its starting value of -9.
  const double three[] = {0.1, 0.2, 1.0, 0.3, 0.4, 3.0};
  const Matrix<double> M3(2, 3, three);
  const ExplicitSampling s3(M3);
  EXPECT_EQ(s3.angles(), 2u);
  const Orientation a = at(s3, 1);
  EXPECT_EQ(a.E.alpha, 0.3);
  EXPECT_EQ(a.E.beta, 0.4);
  EXPECT_EQ(a.E.gamma, -9.0);
  EXPECT_DOUBLE_EQ(a.weight, 0.75);
  // With four columns the third is gamma and the weight moves to the last place. Equal weights of
  // 2 scale to 2 / 4 = 0.5 each.
  const double four[] = {0.1, 0.2, 0.5, 2.0, 0.3, 0.4, 0.6, 2.0};
  const Matrix<double> M4(2, 4, four);
  const ExplicitSampling s4(M4);
  EXPECT_EQ(s4.angles(), 3u);
  EXPECT_EQ(at(s4, 0).E.gamma, 0.5);
  EXPECT_DOUBLE_EQ(at(s4, 0).weight, 0.5);

  // A negative weight is accepted at construction and refused only when its orientation is
  // requested, which is why sn is built outside the list of refusals.
  const double negative[] = {pi / 2, pi / 4, 1.0, pi / 2, pi / 4, -0.5};
  const Matrix<double> Mn(2, 3, negative);
  const ExplicitSampling sn(Mn);
  // The capture has to start before the refusals run, because the message is written to std::cerr
  // while orientation 1 is being evaluated.
  Capture err(std::cerr);
  expect_refusals({
      {"negative weight", [&] { at(sn, 1, Euler()); }, "Failed",
       "PowderMethod: negative powder scaling factor"},
      {"two columns", [] { ExplicitSampling{Matrix<double>(2, 2, 1.0)}; }, "Failed",
       "ExplicitSampling: angle set must have 3 or 4 columns"},
  });
  // The weights sum to 1 - 0.5 = 0.5, so the second row scales to -0.5 / 0.5 = -1. The angles are
  // printed in degrees, and the gamma of 0 comes from the Euler() start, as the set has no gamma
  // column.
  EXPECT_EQ(err.text(), "-ve scaling factor on powder orientation 1: (90, 45, 0) -1\n");
}

TEST(PowderMethod, GridOrientations) {
  // PlanarGrid steps beta evenly in angle and weights each point by sin(beta). Two middle points
  // over 0 to pi lie at pi/4 and 3pi/4, whose sines are equal, hence 0.5 each.
  const PlanarGrid middle(1, 2);
  EXPECT_EQ(middle.angles(), 1u);
  EXPECT_DOUBLE_EQ(at(middle, 0).E.beta, pi / 4);
  EXPECT_DOUBLE_EQ(at(middle, 1).E.beta, 3 * pi / 4);
  EXPECT_DOUBLE_EQ(at(middle, 0).weight, 0.5);
  EXPECT_EQ(at(middle, 0).E.alpha, -7.0);  // one alpha value: alpha not sampled
  // The start offset puts the points at 0 and pi/2. The pole has sin(0) = 0 and so no weight,
  // leaving the whole weight of 1 to the equator.
  const PlanarGrid start(1, 2, PowderMethod::sphere, PowderMethod::start);
  EXPECT_EQ(at(start, 0).E.beta, 0.0);
  EXPECT_DOUBLE_EQ(at(start, 1).E.beta, pi / 2);
  EXPECT_EQ(at(start, 0).weight, 0.0);
  EXPECT_DOUBLE_EQ(at(start, 1).weight, 1.0);
  // One step in each direction samples neither angle, so both starting values survive and the only
  // orientation carries the full weight.
  const PlanarGrid one(1, 1);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one.angles(), 0u);
  const Orientation o = at(one, 0);
  EXPECT_EQ(o.E.alpha, -7.0);
  EXPECT_EQ(o.E.beta, -8.0);
  EXPECT_EQ(o.weight, 1.0);
  // Both ends are included, so three points leave two intervals of pi/4 across the hemisphere's
  // range of 0 to pi/2.
  const PlanarGrid both(1, 3, PowderMethod::hemisphere, PowderMethod::both);
  EXPECT_EQ(at(both, 0).E.beta, 0.0);
  EXPECT_DOUBLE_EQ(at(both, 1).E.beta, pi / 4);
  EXPECT_DOUBLE_EQ(at(both, 2).E.beta, pi / 2);
  // A single beta samples alpha alone, from 0 over a sphere.
  const PlanarGrid ring(4, 1);
  // Four steps over a full turn are pi/2 apart, so index 3 stands at 3pi/2. The end point 2pi is
  // left out, as it would repeat alpha = 0.
  EXPECT_EQ(ring.angles(), 1u);
  EXPECT_DOUBLE_EQ(at(ring, 3).E.alpha, 3 * pi / 2);
  EXPECT_EQ(at(ring, 3).E.beta, -8.0);
  EXPECT_DOUBLE_EQ(at(ring, 3).weight, 0.25);
  // Over an octant alpha follows the offset kind; alpha varies fastest.
  const PlanarGrid octant(2, 2, PowderMethod::octant, PowderMethod::middle);
  // Both steps are pi/4 wide with points at their centres. Index 1 is alpha step 1, beta step 0:
  // 1.5 * pi/4 = 3pi/8 and 0.5 * pi/4 = pi/8. Index 2 returns to alpha step 0 and moves beta on to
  // 3pi/8.
  EXPECT_EQ(octant.angles(), 2u);
  EXPECT_DOUBLE_EQ(at(octant, 1).E.alpha, 3 * pi / 8);
  EXPECT_DOUBLE_EQ(at(octant, 1).E.beta, pi / 8);
  EXPECT_DOUBLE_EQ(at(octant, 2).E.beta, 3 * pi / 8);

  // SphericalGrid steps evenly in cos(beta), so its bands cover equal areas and need no sine
  // weight. Two bands of -1 to 1 have centres 0.5 and -0.5, and the eight orientations weigh 1/8
  // each.
  const SphericalGrid sphere(4, 2);
  EXPECT_EQ(sphere.angles(), 2u);
  for (std::size_t i = 0; i < 8; i++) {
    const Orientation s = at(sphere, i);
    EXPECT_DOUBLE_EQ(s.E.alpha, (i % 4) * pi / 2) << i;
    EXPECT_DOUBLE_EQ(s.E.beta, std::acos(i < 4 ? 0.5 : -0.5)) << i;
    EXPECT_DOUBLE_EQ(s.weight, 0.125) << i;
  }
  // The both offset reaches the poles exactly, without a NaN from rounding.
  const SphericalGrid poles(1, 7, PowderMethod::sphere, PowderMethod::both);
  EXPECT_EQ(poles.angles(), 1u);
  // An arc cosine of an argument rounded past 1 would be NaN, which fails both comparisons because
  // NaN equals nothing.
  EXPECT_EQ(at(poles, 0).E.beta, 0.0);
  EXPECT_DOUBLE_EQ(at(poles, 6).E.beta, pi);
}

// Gamma varies fastest: index 5 of the wrapper is 5 = 1 * 4 + 1, that is grid orientation 1 with
// gamma step 1, or pi/2. Each grid weight is shared equally among the four gamma values.
TEST(PowderMethod, GammaWrapper) {
  const PlanarGrid grid(2, 3);
  const WithGamma gamma(grid, 4);
  EXPECT_EQ(gamma.size(), 24u);
  EXPECT_EQ(gamma.angles(), 3u);
  const Orientation o = at(gamma, 5), g = at(grid, 1);
  EXPECT_EQ(o.E.alpha, g.E.alpha);
  EXPECT_EQ(o.E.beta, g.E.beta);
  EXPECT_DOUBLE_EQ(o.E.gamma, pi / 2);
  EXPECT_DOUBLE_EQ(o.weight, g.weight / 4);
  const WithGamma copied(gamma);
  EXPECT_EQ(at(copied, 23).E.gamma, at(gamma, 23).E.gamma);
  {
    Capture err(std::cerr);
    // The inner grid is a temporary destroyed at the end of this statement, while ring is used
    // after it. The warning comes from the constructor, so the capture must already be active.
    const WithGamma ring(PlanarGrid(1, 5), 2);
    EXPECT_EQ(ring.angles(), 2u);
    EXPECT_EQ(err.text(),
              "Warning: WithGamma: adding gamma angle integration to single angle averaging "
              "method makes little physical sense\n");
  }
  expect_refusals({
      {"three angles", [] { WithGamma(ZCW3(3, 0, 0, 2 * pi), 2); }, "Failed",
       "WithGamma: can't add gamma angle to powder method which already includes gamma angle!"},
  });
}

// Every scheme's weights sum to 1, and the average of P2(cos beta) (zero over the sphere or
// hemisphere) is below 1/Mb^2 for Mb distinct beta values, the order of the quadrature error.
TEST(PowderMethod, WeightsAndSecondRankAverage) {
  struct Case {
    std::string name;
    std::shared_ptr<PowderMethod> method;
    // Number of distinct beta values, which sets the error bound; it can be smaller than size().
    // The 8,20 grid has 160 orientations but 20 betas, and four gamma values add none to the 144
    // of the wrapped set.
    double beta_count;
  };
  // Shared ownership lets a Case be copied, which the vector needs because elements of an
  // initializer list cannot be moved from.
  auto make = [](PowderMethod* p) { return std::shared_ptr<PowderMethod>(p); };
  std::vector<Case> cases = {
      {"beta 20", make(new PlanarGrid(1, 20)), 20},
      {"alphabeta 8,20", make(new PlanarGrid(8, 20)), 20},
      {"alphabeta hemisphere", make(new PlanarGrid(5, 30, PowderMethod::hemisphere)), 30},
      {"spherical grid 8,20", make(new SphericalGrid(8, 20)), 20},
      {"spherical grid 1,50", make(new SphericalGrid(1, 50)), 50},
      {"zcw 144 (index 10)", make(new PlanarZCW(10)), 144},
      {"zcw 377 (index 12)", make(new PlanarZCW(12)), 377},
      {"zcw 1597 (index 15)", make(new PlanarZCW(15)), 1597},
      {"zcw 144 hemisphere", make(new PlanarZCW(10, PowderMethod::hemisphere)), 144},
      {"zcw 144 octant", make(new PlanarZCW(10, PowderMethod::octant)), 144},
      {"zcw 144 end", make(new PlanarZCW(10, 0, PowderMethod::end)), 144},
      {"zcw 144 both", make(new PlanarZCW(10, 0, PowderMethod::both)), 144},
      {"sphericalzcw 144", make(new SphericalZCW(10)), 144},
      {"sphericalzcw 987", make(new SphericalZCW(14)), 987},
      {"sphericalzcw hemisphere", make(new SphericalZCW(10, PowderMethod::hemisphere)), 144},
      {"3zcw 10 (index 1)", make(new ZCW3(1, 0, 0, 2 * pi)), 10},
      {"3zcw 100 (index 6)", make(new ZCW3(6, 0, 0, 2 * pi)), 100},
      {"3zcw 1000 (index 16)", make(new ZCW3(16, 0, 0, 2 * pi)), 1000},
      {"3zcw 50000 (index 41)", make(new ZCW3(41, 0, 0, 2 * pi)), 50000},
      {"3zcw hemisphere", make(new ZCW3(6, PowderMethod::hemisphere, 0, 2 * pi)), 100},
      {"zcw 144 with 4 gamma", make(new WithGamma(PlanarZCW(10), 4)), 144},
  };
  for (const Case& c : cases) {
    const PowderMethod& p = *c.method;
    double sum = 0, p2 = 0;
    for (std::size_t i = 0; i < p.size(); i++) {
      const Orientation o = at(p, i, Euler());
      EXPECT_GE(o.weight, 0.0) << c.name << " " << i;
      sum += o.weight;
      // The reduced Wigner element d00 of rank 2 is P2(cos beta) = (3 cos^2(beta) - 1) / 2, whose
      // exact average over a sphere or hemisphere is zero.
      p2 += o.weight * wigner_d00(2, o.E.beta);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << c.name;
    // The bound tightens with the square of the beta count: 20 values allow 1/400 = 0.0025, while
    // 144 allow about 4.8e-5.
    EXPECT_LT(std::fabs(p2), 1 / (c.beta_count * c.beta_count)) << c.name;
  }
}

}  // namespace powder_method_test
}  // namespace korvex
