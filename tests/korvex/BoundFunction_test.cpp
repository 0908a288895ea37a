// The bound maps of fit parameters: values, inverses, validity, and values on the bounds.
#include "korvex/BoundFunction"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace boundfunction_test {

using testing::expect_refusals;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The ends of a two-sided range lie where the sine is -1 or 1, at internal values of minus and
// plus half pi.
constexpr double half_pi = std::numbers::pi / 2;

TEST(BoundFunction, MapsAgreeWithTheirFormulas) {
  const LowerBoundFunction lower(2.0);
  const UpperBoundFunction upper(2.0);
  // External values follow 3 + 2 sin(i), and the inverse is asin((x - 3) / 2), so 4 maps to
  // asin(0.5). The one-sided maps use sqrt(i^2 + 1) - 1 as the distance from the bound.
  const LowerUpperBoundFunction range(1.0, 5.0);  // centre 3, half-range 2
  struct Case {
    const char* name;
    // The rows refer to the objects above through the base class, so both conversions and isvalid
    // are reached by virtual calls.
    const BaseBoundFunction& bound;
    double external, internal;
  };
  const Case cases[] = {
      // (x - L + 1)^2 - 1 = 3^2 - 1 = 8
      {"lower, 2 above", lower, 4.0, std::sqrt(8.0)},
      {"lower, on the bound", lower, 2.0, 0.0},
      {"upper, 2 below", upper, 0.0, std::sqrt(8.0)},
      {"upper, on the bound", upper, 2.0, 0.0},
      {"range, centre", range, 3.0, 0.0},
      {"range, halfway up", range, 4.0, std::asin(0.5)},
      {"range, lower end", range, 1.0, -half_pi},
      {"range, upper end", range, 5.0, half_pi},
  };
  for (const Case& c : cases) {
    // The tolerance is 1e-15 absolute plus 1e-15 relative, so expected values of 0 can be met as
    // well as larger ones.
    EXPECT_NEAR(c.bound.to_internal_value(c.external), c.internal,
                1e-15 * (1 + std::fabs(c.internal)))
        << c.name;
    EXPECT_NEAR(c.bound.to_external_value(c.internal), c.external,
                1e-15 * (1 + std::fabs(c.external)))
        << c.name;
    EXPECT_TRUE(c.bound.isvalid(c.external)) << c.name;
  }
}

TEST(BoundFunction, EveryInternalValueMapsInsideTheBound) {
  const LowerBoundFunction lower(-1.5);
  const UpperBoundFunction upper(0.25);
  const LowerUpperBoundFunction range(-2.0, 3.0);
  const BaseBoundFunction* bounds[] = {&lower, &upper, &range};
  const char* names[] = {"lower", "upper", "range"};
  for (int b = 0; b < 3; b++) {
    for (double i = -50.0; i <= 50.0; i += 0.37) {
      const double x = bounds[b]->to_external_value(i);
      EXPECT_TRUE(bounds[b]->isvalid(x)) << names[b] << " at internal " << i;
      // An internal value and its negative give the same one-sided external value.
      if (b < 2) {
        // The internal value enters the one-sided maps squared, so the two signs must agree
        // exactly. The two-sided map is left out because its sine changes sign.
        EXPECT_EQ(bounds[b]->to_external_value(-i), x) << names[b] << " at " << i;
      }
    }
  }
  // The range is periodic in its internal coordinate.
  EXPECT_NEAR(range.to_external_value(0.4 + 2 * std::numbers::pi), range.to_external_value(0.4),
              1e-14);
}

TEST(BoundFunction, ValuesOnTheBoundsSurviveRounding) {
  // The naive L - 1 + sqrt(i^2 + 1) gives 0.09999999999999998 here, below the bound.
  const LowerBoundFunction lower(0.1);
  // At 0 the root is 1 and the distance from the bound is 0. Equality is exact because a result
  // one rounding step below 0.1 would fail isvalid.
  EXPECT_EQ(lower.to_external_value(0.0), 0.1);
  const UpperBoundFunction upper(-0.3);
  EXPECT_EQ(upper.to_external_value(0.0), -0.3);
  // (lo - c) / h rounds to -1.0000000000000004, whose asin would be a NaN.
  const LowerUpperBoundFunction low_end(-7.3, -4.74);
  // The quotient has to be held at -1 before asin sees it, since asin is defined from -1 to 1.
  EXPECT_EQ(low_end.to_internal_value(-7.3), -half_pi);
  // c + h rounds to 0.8300000000000001, beyond the upper bound.
  const LowerUpperBoundFunction high_end(-8.1, 0.83);
  EXPECT_EQ(high_end.to_external_value(half_pi), 0.83);
  // isvalid has no tolerance, so the map must deliver values that pass its own check even at the
  // end of the range.
  EXPECT_TRUE(high_end.isvalid(high_end.to_external_value(half_pi)));
}

TEST(BoundFunction, Validity) {
  const LowerBoundFunction lower(1.0);
  const UpperBoundFunction upper(1.0);
  const LowerUpperBoundFunction range(0.0, 1.0);
  struct Case {
    const char* name;
    const BaseBoundFunction& bound;
    double x;
    bool valid;
  };
  const Case cases[] = {
      {"lower, below", lower, 0.999, false},   {"lower, above", lower, 1e300, true},
      {"lower, NaN", lower, nan, false},       {"upper, above", upper, 1.001, false},
      {"upper, below", upper, -1e300, true},   {"upper, NaN", upper, nan, false},
      {"range, below", range, -1e-300, false}, {"range, above", range, 1.0000001, false},
      {"range, inside", range, 0.5, true},     {"range, NaN", range, nan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bound.isvalid(c.x), c.valid) << c.name;
}

TEST(BoundFunction, ClonesAreIndependentCopies) {
  const LowerUpperBoundFunction range(-1.0, 2.0);
  // clone returns a plain pointer that the caller owns. The unique_ptr deletes the copy through
  // the base class.
  std::unique_ptr<BaseBoundFunction> copy(range.clone());
  // The copy must have the derived type and not just the base interface. The assertion ends the
  // test before the pointer is used if it does not.
  ASSERT_NE(dynamic_cast<LowerUpperBoundFunction*>(copy.get()), nullptr);
  EXPECT_EQ(copy->to_external_value(0.3), range.to_external_value(0.3));
  EXPECT_FALSE(copy->isvalid(2.5));
}

TEST(BoundFunction, RangeRefusesAnEmptyInterval) {
  // The lower bound must be strictly below the upper one; equal bounds would give a half-range of
  // 0 to divide by. Comparisons with NaN are false, so the check has to demand lower < upper, as
  // rejecting lower >= upper would let NaN pass.
  expect_refusals({
      {"equal", [] { LowerUpperBoundFunction(1.0, 1.0); }, "Invalid parameter",
       "LowerUpperBoundFunction"},
      {"reversed", [] { LowerUpperBoundFunction(2.0, 1.0); }, "Invalid parameter",
       "LowerUpperBoundFunction"},
      {"NaN", [] { LowerUpperBoundFunction(nan, 1.0); }, "Invalid parameter",
       "LowerUpperBoundFunction"},
  });
}

}  // namespace boundfunction_test
}  // namespace korvex
