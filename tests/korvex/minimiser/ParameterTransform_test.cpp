// Round trips and limits of the external-internal parameter transforms.
#include "korvex/minimiser/ParameterTransform"

#include <gtest/gtest.h>

#include <cmath>

namespace korvex::minimiser {
namespace parametertransform_test {

// Checks the mapping between external values, which may be limited, and internal values, which may
// be any number. A helper turns a choice of limits into a MinuitParameter, and the transforms
// under test read the limits from it. One table of cases drives both the round trip and the range
// test, and the remaining tests pin hand-computed values, inputs outside the limits, and the
// conversion of steps and errors.
enum Limits { none, both, lower, upper };

// Only the limits named by the choice are set; the unused one of a and b is ignored. The stored
// value stays 0.0 even where it lies outside the limits, such as 5.0 to 5.001, because the tests
// pass the value to transform separately.
MinuitParameter limited(Limits limits, double a, double b) {
  MinuitParameter parameter("p", 0.0, 1.0);
  if (limits == both) parameter.setLimits(a, b);
  if (limits == lower) parameter.setLowerLimit(a);
  if (limits == upper) parameter.setUpperLimit(b);
  return parameter;
}

// The external value must lie within the limits, since a value beyond one comes back as the limit
// and would break the round trip.
struct Case {
  const char* name;
  Limits limits;
  double a, b;  // limits as far as set
  double external;
};

// The rows at or very near a limit are the delicate ones: the sine and square-root forms are flat
// there, so a tiny external difference corresponds to a much larger internal one.
const Case cases[] = {
    {"free", none, 0, 0, -3.75},
    {"free large", none, 0, 0, 1e12},
    {"both: interior", both, -1.0, 2.0, 0.3},
    {"both: at lower", both, -1.0, 2.0, -1.0},
    {"both: at upper", both, -1.0, 2.0, 2.0},
    {"both: near upper", both, -1.0, 2.0, 2.0 - 1e-9},
    {"both: narrow", both, 5.0, 5.001, 5.0004},
    {"both: wide", both, -1e6, 1e6, 12345.0},
    {"lower: interior", lower, 0.5, 0, 7.0},
    {"lower: at limit", lower, 0.5, 0, 0.5},
    {"lower: just above", lower, 0.5, 0, 0.5 + 1e-10},
    {"lower: far above", lower, -3.0, 0, 1e6},
    {"upper: interior", upper, 0, -2.0, -9.5},
    {"upper: at limit", upper, 0, -2.0, -2.0},
    {"upper: far below", upper, 0, 100.0, -1e5},
};

TEST(ParameterTransform, ExternalInternalExternalRoundTrip) {
  for (const Case& c : cases) {
    const MinuitParameter parameter = limited(c.limits, c.a, c.b);
    const double internal = internal_value(parameter, c.external);
    // At a limit, rounding could push the argument of the arcsine or square root just outside its
    // domain and give NaN; this check names that failure directly.
    EXPECT_TRUE(std::isfinite(internal)) << c.name;
    // The tolerance is absolute near zero and relative for large values: about 1.3e-12 for 0.3,
    // but about 1 for 1e12.
    EXPECT_NEAR(external_value(parameter, internal), c.external,
                1e-12 * (1.0 + std::abs(c.external)))
        << c.name;
  }
}

TEST(ParameterTransform, EveryInternalValueMapsWithinTheLimits) {
  // The values reach far beyond +-pi/2, where the sine repeats, and include negative ones, which
  // the square-root forms must also accept.
  const double internals[] = {-1e6, -40.0, -3.0, -1.0, 0.0, 0.7, 2.0, 10.0, 1e8};
  for (const Case& c : cases) {
    const MinuitParameter parameter = limited(c.limits, c.a, c.b);
    for (double internal : internals) {
      const double external = external_value(parameter, internal);
      // The comparisons have no tolerance, so an overshoot in the last digit fails. Cases without
      // limits pass through both conditions unchecked.
      if (c.limits == both || c.limits == lower) {
        EXPECT_GE(external, c.a) << c.name;
      }
      if (c.limits == both || c.limits == upper) {
        EXPECT_LE(external, c.b) << c.name;
      }
    }
  }
}

TEST(ParameterTransform, KnownValues) {
  // Sine transform: the midpoint is internal 0, the limits +-pi/2.
  const MinuitParameter two = limited(both, 1.0, 3.0);
  EXPECT_DOUBLE_EQ(internal_value(two, 2.0), 0.0);
  EXPECT_DOUBLE_EQ(internal_value(two, 3.0), M_PI / 2);
  EXPECT_DOUBLE_EQ(internal_value(two, 1.0), -M_PI / 2);
  // The midpoint is 2 and the half-width 1, so sin(pi/6) = 1/2 gives 2 + 0.5 = 2.5.
  EXPECT_DOUBLE_EQ(external_value(two, M_PI / 6), 2.5);
  // Square-root forms: the limit is internal 0; one unit beyond it internal sqrt(3).
  const MinuitParameter low = limited(lower, 1.0, 0);
  EXPECT_DOUBLE_EQ(internal_value(low, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(internal_value(low, 2.0), std::sqrt(3.0));
  // The sign of the internal value does not matter: its square is 3, and 1 - 1 + sqrt(3 + 1) = 2.
  EXPECT_DOUBLE_EQ(external_value(low, -std::sqrt(3.0)), 2.0);
  const MinuitParameter high = limited(upper, 0, 1.0);
  EXPECT_DOUBLE_EQ(internal_value(high, 0.0), std::sqrt(3.0));
  // The expected value is 0, where a comparison in units of the last place would allow almost
  // nothing, so an absolute tolerance is used.
  EXPECT_NEAR(external_value(high, std::sqrt(3.0)), 0.0, 1e-15);
}

TEST(ParameterTransform, ValuesBeyondALimitAreTakenAtIt) {
  // The last member is the limit at which the value must arrive: 7.0 with limits 0 and 1 comes
  // back as 1.0.
  const struct {
    const char* name;
    Limits limits;
    double a, b, external, at;
  } beyond[] = {
      {"below both", both, 0.0, 1.0, -5.0, 0.0},
      {"above both", both, 0.0, 1.0, 7.0, 1.0},
      {"below lower", lower, 2.0, 0, 1.0, 2.0},
      {"above upper", upper, 0, -1.0, 3.0, -1.0},
  };
  for (const auto& c : beyond) {
    const MinuitParameter parameter = limited(c.limits, c.a, c.b);
    EXPECT_DOUBLE_EQ(external_value(parameter, internal_value(parameter, c.external)), c.at)
        << c.name;
  }
}

TEST(ParameterTransform, StepsAndErrors) {
  const MinuitParameter free = limited(none, 0, 0);
  EXPECT_EQ(internal_step(free, 3.0, 0.25), 0.25);
  EXPECT_EQ(external_error(free, 3.0, 0.25), 0.25);
  // At a lower limit the step only goes up: internal sqrt((e + 1)^2 - 1).
  const MinuitParameter low = limited(lower, 0.0, 0);
  // With e = 1 this is sqrt(4 - 1). The slope of the transform is zero at the limit, so dividing
  // the error by it could not give a finite step.
  EXPECT_DOUBLE_EQ(internal_step(low, 0.0, 1.0), std::sqrt(3.0));
  // There the error is the mean of the two (equal) external distances, not 0.
  EXPECT_DOUBLE_EQ(external_error(low, 0.0, 1.0), std::sqrt(2.0) - 1.0);
  // Far from the limits a small error passes through the local slope unchanged.
  const MinuitParameter two = limited(both, -10.0, 10.0);
  // internal_step takes its position as an external value but external_error as an internal one,
  // so 1.0 is converted first.
  const double internal = internal_value(two, 1.0);
  const double step = internal_step(two, 1.0, 1e-6);
  // The allowance of 1e-10 is one part in 10000 of the error, which leaves room for rounding and
  // the slight curvature of the sine.
  EXPECT_NEAR(external_error(two, internal, step), 1e-6, 1e-10);
}

}  // namespace parametertransform_test
}  // namespace korvex::minimiser
