// The adaptor that presents a library objective to the minimisers: views without copies,
// its own copy of the objective, the up value, and minimisation through it.
#include "korvex/MinuitAdaptor"

#include <gtest/gtest.h>

#include <vector>

#include "korvex/Exceptions"
#include "korvex/minimiser/Minimiser"
#include "list_testing.h"
#include "rosenbrock_testing.h"

namespace korvex {
namespace minuitadaptor_test {

using testing::expect_refusals;
using testing::rosenbrock_start;

// Counts its evaluations and remembers where the last parameters lay.
class Counting : public BaseMinFunction {
 public:
  // The count and the record come before both early exits, so an empty or a failing call is
  // counted too. The empty list has to return before p[0] and p[1] are read, and it returns -1
  // even when fail is set.
  double operator()(const BaseList<double>& p) const override {
    calls++;
    last_data = p.vector();
    last_size = p.size();
    if (p.empty()) return -1.0;
    if (fail) throw Failed("Counting: evaluation failed");
    return testing::rosenbrock({p[0], p[1]}) + offset;
  }
  // Mutable because evaluation is const: a const adaptor can still be asked how often its
  // objective ran.
  mutable int calls = 0;
  // Kept for comparing addresses only. The vector it points into may be gone by the time it is
  // read, so it must not be dereferenced.
  mutable const double* last_data = nullptr;
  mutable std::size_t last_size = 0;
  double offset = 0.0;
  bool fail = false;
};

TEST(MinuitAdaptor, PassesAViewOfTheMinimisersValues) {
  const MinuitAdaptor<Counting> adaptor{Counting()};
  const std::vector<double> values = {1.0, 1.0};
  // The Rosenbrock function is exactly 0 at (1, 1), so the comparison needs no tolerance.
  EXPECT_EQ(adaptor(values), 0.0);
  // The same address as the caller's vector shows that the objective read the values in place.
  EXPECT_EQ(adaptor.function().last_data, values.data()) << "no copy";
  EXPECT_EQ(adaptor.function().last_size, 2u);
  const std::vector<double> none;
  EXPECT_EQ(adaptor(none), -1.0) << "an empty vector is an empty view";
  EXPECT_EQ(adaptor.function().last_size, 0u);
  EXPECT_EQ(adaptor.up(), 1.0);
  EXPECT_EQ(adaptor.errorDef(), 1.0);
}

TEST(MinuitAdaptor, HoldsItsOwnCopy) {
  Counting original;
  original.offset = 2.0;
  MinuitAdaptor<Counting> adaptor(original);
  original.offset = 100.0;
  const std::vector<double> at_minimum = {1.0, 1.0};
  EXPECT_EQ(adaptor(at_minimum), 2.0) << "later changes to the original do not reach it";
  EXPECT_EQ(original.calls, 0);
  // The non-const function() reaches the held copy itself, so the next evaluation sees both
  // writes.
  adaptor.function().calls = 0;
  adaptor.function().offset = -3.0;
  EXPECT_EQ(adaptor(at_minimum), -3.0) << "neither negated nor scaled";
  EXPECT_EQ(adaptor.function().calls, 1);
}

TEST(MinuitAdaptor, MinimisesThroughBothMinimisers) {
  const minimiser::VariableMetricMinimizer variable_metric;
  const minimiser::SimplexMinimizer simplex;
  const minimiser::ModularFunctionMinimizer* minimisers[] = {&variable_metric, &simplex};
  for (const minimiser::ModularFunctionMinimizer* m : minimisers) {
    // A new adaptor for each minimiser starts the count at 0, which lets it be compared with
    // nfcn() of that run alone.
    MinuitAdaptor<Counting> adaptor{Counting()};
    const minimiser::FunctionMinimum minimum =
        m->minimize(adaptor, rosenbrock_start(), minimiser::MnStrategy(1), 5000, 0.01);
    EXPECT_TRUE(minimum.isValid());
    EXPECT_NEAR(minimum.userState().value(0), 1.0, 1e-2);
    // Twice the tolerance of the first parameter: along the valley y = x^2, an error e in x near 1
    // becomes about 2e in y.
    EXPECT_NEAR(minimum.userState().value(1), 1.0, 2e-2);
    EXPECT_EQ(minimum.nfcn(), adaptor.function().calls) << "every call reaches the objective";
  }
}

TEST(MinuitAdaptor, CallLimitIsHonouredAndReported) {
  const minimiser::SimplexMinimizer simplex;
  MinuitAdaptor<Counting> adaptor{Counting()};
  // Twenty calls are too few to reach the tolerance of 1e-6 from this start, so the limit ends the
  // run.
  const minimiser::FunctionMinimum minimum =
      simplex.minimize(adaptor, rosenbrock_start(), minimiser::MnStrategy(1), 20, 1e-6);
  EXPECT_FALSE(minimum.isValid());
  EXPECT_TRUE(minimum.hasReachedCallLimit());
  // Both counts are exactly 20: the simplex neither overshoots the limit nor makes calls it does
  // not report.
  EXPECT_EQ(minimum.nfcn(), 20);
  EXPECT_EQ(adaptor.function().calls, 20);
}

TEST(MinuitAdaptor, ObjectiveFailuresPassThrough) {
  Counting failing;
  // Set before the adaptor is built, because the adaptor evaluates the copy it takes then.
  failing.fail = true;
  const MinuitAdaptor<Counting> adaptor(failing);
  const minimiser::SimplexMinimizer simplex;
  expect_refusals(
      {{"failing objective",
        [&] { simplex.minimize(adaptor, rosenbrock_start(), minimiser::MnStrategy(1), 100, 0.1); },
        "Failed", "Counting: evaluation failed"}});
}

}  // namespace minuitadaptor_test
}  // namespace korvex
