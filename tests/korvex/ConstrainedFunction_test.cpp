// The internal-to-external mapping of parameter lists and the wrappers that evaluate
// functions on external values.
#include "korvex/ConstrainedFunction"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fit_testing.h"
#include "korvex/BoundFunction"
#include "korvex/Exceptions"
#include "korvex/List"
#include "list_testing.h"

namespace korvex {
namespace constrainedfunction_test {

using testing::expect_refusals;
using testing::values;
using testing::values_of;

// Free and unbounded, fixed and bounded in [0, 1] at 0.5, free and bounded below by 1.
List<Parameter> mixed_parameters() {
  List<Parameter> p;
  p.push_back(Parameter("a", 2.0, 1.0));
  p.push_back(Parameter("b", 0.5, 0.1));
  // 0.5 is the middle of [0, 1], which corresponds to the internal value 0.
  p.back().constrain(LowerUpperBoundFunction(0.0, 1.0));
  p.back().fixed(true);
  // The value lies on its lower bound, which also corresponds to the internal value 0.
  p.push_back(Parameter("c", 1.0, 1.0));
  p.back().constrain(LowerBoundFunction(1.0));
  return p;
}

TEST(ToExternal, MapsFreeParametersAndKeepsFixedOnes) {
  List<Parameter> p = mixed_parameters();
  List<double> external(3, -1.0);
  const List<double> internal = values({-3.0, 1.0, 2.0});
  to_external(external, internal, p, 0);
  // The lower bound maps x to 1 + (sqrt(x * x + 1) - 1), about 2.236 for x = 2. The comparison is
  // exact, so the grouping of the terms matters for rounding.
  const std::vector<double> expected = {-3.0, 0.5, 1.0 + (std::sqrt(5.0) - 1.0)};
  EXPECT_EQ(values_of(external), expected);
  EXPECT_EQ(p[0].value(), -3.0);
  EXPECT_EQ(p[1].value(), 0.5) << "fixed: the internal entry is ignored";
  EXPECT_EQ(p[1].internal(), 0.0);
  EXPECT_EQ(p[2].internal(), 2.0);
  EXPECT_EQ(p[2].value(), expected[2]);
}

TEST(ToExternal, VerboseOutput) {
  List<Parameter> p = mixed_parameters();
  List<double> external(3);
  const List<double> internal = values({4.0, 0.0, 0.0});
  for (int verbose : {0, 1}) {
    ::testing::internal::CaptureStdout();
    // Levels 0 and 1 print nothing; the report starts at 2.
    to_external(external, internal, p, verbose);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "verbose " << verbose;
  }
  ::testing::internal::CaptureStdout();
  to_external(external, internal, p, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Mapped internal parameter values: (4,0,0) to external values: (4,0.5,1)\n");
}

TEST(ToExternal, RefusesListsOfDifferentLengths) {
  List<Parameter> p = mixed_parameters();
  List<double> three(3, 0.0);
  List<double> two(2, 0.0);
  expect_refusals({
      {"short external list", [&] { to_external(two, three, p, 0); }, "Mismatch", "to_external"},
      {"short internal list", [&] { to_external(three, two, p, 0); }, "Mismatch", "to_external"},
      {"short parameter list", [&] { to_external(two, two, p, 0); }, "Mismatch", "to_external"},
  });
  // The lengths are checked before the first parameter is updated, so "a" keeps its starting
  // value.
  EXPECT_EQ(p[0].value(), 2.0) << "nothing written";
}

TEST(ConstrainedFunctions, EvaluateOnExternalValues) {
  List<Parameter> p = mixed_parameters();
  testing::RecordedModel model(
      {1.0, 2.0}, [](double x, const std::vector<double>& q) { return q[0] * x + q[1] + q[2]; });
  const ConstrainedFitFunction wrapped(model, p);
  List<double> out(2);
  // The 7.0 belongs to the fixed parameter and must not reach the model, which sees 0.5 instead.
  // At x = 1 that gives 1 + 0.5 + 1 = 2.5, at x = 2 it gives 3.5.
  wrapped(out, values({1.0, 7.0, 0.0}));
  ASSERT_EQ(model.calls.size(), 1u);
  EXPECT_EQ(model.calls[0], (std::vector<double>{1.0, 0.5, 1.0}));
  EXPECT_EQ(values_of(out), (std::vector<double>{2.5, 3.5}));

  testing::RecordedObjective objective([](const std::vector<double>& q) { return q[2] * 10; });
  const ConstrainedMinFunction minimised(objective, p, 0);
  // Internal 1 maps to 1 + (sqrt(2) - 1), which the objective multiplies by 10.
  EXPECT_DOUBLE_EQ(minimised(values({0.0, 0.0, 1.0})), 10.0 * std::sqrt(2.0));
  // An evaluation writes the mapped values into the caller's list, so p does not keep its starting
  // values once the wrapper has been called.
  EXPECT_DOUBLE_EQ(p[2].value(), std::sqrt(2.0)) << "the parameters follow the evaluation";
}

TEST(ConstrainedFunctions, UnboundedParametersPassUnchanged) {
  List<Parameter> p;
  p.push_back(Parameter(1.0, 1.0));
  p.push_back(Parameter(2.0, 1.0));
  testing::RecordedObjective objective([](const std::vector<double>& q) { return q[0] - q[1]; });
  const ConstrainedMinFunction minimised(objective, p);
  // 0.25 + 8 is exact in binary, so plain equality is enough.
  EXPECT_EQ(minimised(values({0.25, -8.0})), 8.25);
  EXPECT_EQ(objective.calls[0], (std::vector<double>{0.25, -8.0}));
}

TEST(ConstrainedFunctions, ManyParametersLeaveTheInlineBuffer) {
  List<Parameter> p;
  // The starting values 0 to 199 add up to 19900, the internal ones to 200, so the result also
  // tells which set reached the objective.
  for (int i = 0; i < 200; i++) p.push_back(Parameter(i, 1.0));
  testing::RecordedObjective objective([](const std::vector<double>& q) {
    double sum = 0;
    for (double x : q) sum += x;
    return sum;
  });
  const ConstrainedMinFunction minimised(objective, p);
  List<double> internal(200, 1.0);
  EXPECT_EQ(minimised(internal), 200.0);
}

}  // namespace constrainedfunction_test
}  // namespace korvex
