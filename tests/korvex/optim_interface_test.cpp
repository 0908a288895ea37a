// Gathering parameter lists for a fitter, writing results back, and keeping parameters
// unchanged across calls that write nothing back.
#include "korvex/optim_interface"

#include <gtest/gtest.h>

#include <vector>

#include "fit_testing.h"
#include "korvex/BoundFunction"
#include "korvex/Exceptions"
#include "korvex/List"
#include "list_testing.h"

namespace korvex {
namespace optim_interface_test {

using testing::expect_refusals;
using testing::values_of;

// Fixed at 3, free in [0, 4] at 3, free and unbounded at -1.
List<Parameter> three_parameters() {
  List<Parameter> p;
  p.push_back(Parameter("fixed", 3.0, 0.5));
  p.back().fixed(true);
  p.push_back(Parameter("range", 3.0, 0.25));
  p.back().constrain(LowerUpperBoundFunction(0.0, 4.0));
  p.push_back(Parameter("free", -1.0, 2.0));
  return p;
}

TEST(OptimInterface, GathersValuesStepsAndFreeIndices) {
  const List<Parameter> p = three_parameters();
  // Read from the parameter because a bounded parameter stores a transformed number internally:
  // for [0, 4] internal 0 stands for 2, so the 3.0 given here has some other internal value.
  const double range_internal = p[1].internal();
  const optim_interface internal(p, 2, 0);
  // The indices count positions in the whole list, so skipping the fixed entry 0 leaves 1 and 2.
  // The values and errors below still hold all three entries, fixed one included.
  EXPECT_EQ(internal.free.size(), 2u);
  EXPECT_EQ(internal.free[0], 1u);
  EXPECT_EQ(internal.free[1], 2u);
  EXPECT_EQ(values_of(internal.values), (std::vector<double>{3.0, range_internal, -1.0}));
  EXPECT_EQ(values_of(internal.errors), (std::vector<double>{0.5, 0.25, 2.0}));
  EXPECT_EQ(internal.verbose, 2);
  // A last argument of 1 asks for external terms. Only the bounded entry differs from the internal
  // list, since an unbounded parameter has the same value in both.
  const optim_interface external(p, 0, 1);
  EXPECT_EQ(values_of(external.values), (std::vector<double>{3.0, 3.0, -1.0}));
}

TEST(OptimInterface, CopybackInInternalTerms) {
  List<Parameter> p = three_parameters();
  optim_interface work(p, 0, 0);
  work.values[0] = 100.0;  // fixed: set_internal would be a change, the fitter never makes
  work.values[1] = 0.0;
  work.values[2] = 5.0;
  // Entry 0 was fixed when work was built, so its index is not in work.free. The 100.0 expected
  // below shows that copyback goes over all the values and not just the free ones.
  p[0].fixed(false);
  work.copyback(p);
  EXPECT_EQ(p[0].value(), 100.0) << "copyback writes every entry";
  EXPECT_EQ(p[1].value(), 2.0) << "internal 0 is the centre of [0, 4]";
  EXPECT_EQ(p[2].value(), 5.0);
}

TEST(OptimInterface, CopybackInExternalTerms) {
  List<Parameter> p = three_parameters();
  optim_interface work(p, 0, 1);
  work.values[1] = 1.0;
  work.copyback(p);
  EXPECT_EQ(p[1].value(), 1.0);
  EXPECT_DOUBLE_EQ(p[1].internal(), LowerUpperBoundFunction(0.0, 4.0).to_internal_value(1.0));
  // In external terms the number goes through the bound check of Parameter::set, and 9 lies
  // outside [0, 4].
  work.values[1] = 9.0;
  expect_refusals({{"outside the bound", [&] { work.copyback(p); }, "Invalid parameter",
                    "Parameter::set: attempt to set parameter outside constraint"}});
}

TEST(OptimInterface, CopybackOfAnotherLengthWritesNothing) {
  List<Parameter> p = three_parameters();
  optim_interface work(p, 0, 0);
  work.values[2] = 7.0;
  List<Parameter> two;
  two.push_back(Parameter(0.0, 1.0));
  two.push_back(Parameter(0.0, 1.0));
  // This views the storage of p instead of owning elements, so a write through it would land in p
  // itself.
  BaseList<Parameter> first_two(2, p.vector());
  expect_refusals({
      {"shorter list", [&] { work.copyback(two); }, "Mismatch", "optim_interface::copyback"},
      {"view of the first two", [&] { work.copyback(first_two); }, "Mismatch",
       "optim_interface::copyback"},
  });
  EXPECT_EQ(two[0].value(), 0.0);
  EXPECT_EQ(p[2].value(), -1.0);
}

TEST(ParameterStateGuard, RestoresUnlessDismissed) {
  List<Parameter> p = three_parameters();
  const double internal = p[1].internal();
  {
    // The end of this block destroys the guard and puts back both changed parameters.
    const ParameterStateGuard guard(p);
    p[1].set_internal(1.0);
    p[2].set(8.0);
  }
  EXPECT_EQ(p[1].value(), 3.0);
  // The comparison is exact, so the internal value has to come back without any rounding from a
  // trip through the bound function.
  EXPECT_EQ(p[1].internal(), internal);
  EXPECT_EQ(p[2].value(), -1.0);
  EXPECT_EQ(p[2].internal(), -1.0);
  {
    // Not const like the guard above, because dismiss changes it. The later end of the block then
    // leaves the 8.0 in place.
    ParameterStateGuard guard(p);
    p[2].set(8.0);
    guard.dismiss();
  }
  EXPECT_EQ(p[2].value(), 8.0);
}

}  // namespace optim_interface_test
}  // namespace korvex
