// The parameter steppers of the autoopt searches: what one step does to the cell, and the
// increments and factors they refuse.
#include <gtest/gtest.h>

#include <string>

#include "korvex/Exceptions"
#include "sim/driver/AutoOptimise.h"

namespace korvex {
namespace AutoOptimiseSteppers_test {

// The message of the InvalidParameter that make throws, or "" when it throws none.
template <class Make>
std::string refusal(Make make) {
  try {
    make();
  } catch (const InvalidParameter& exc) {
    return exc.what();
  }
  return "";
}

TEST(AutoOptimiseSteppers, StepsChangeTheCellItPointsTo) {
  int quality = 3;
  auto_opt_incr<int> count(quality, 1);
  count.step();
  count.step();
  EXPECT_EQ(quality, 5);
  EXPECT_EQ(count.get(), 5);
  count.set(9);
  EXPECT_EQ(quality, 9);

  unsigned long iterations = 10;
  auto_opt_incr<unsigned long> iteration(iterations, 1);
  iteration.step();
  EXPECT_EQ(iterations, 11UL);

  int gamma = 4;
  auto_opt_incr<int> gammas(gamma, 4);
  gammas.step();
  EXPECT_EQ(gamma, 8);

  double maxdt = 5e-6;
  auto_opt_scale<double> halve(maxdt, 0.5);
  halve.step();
  halve.step();
  EXPECT_EQ(maxdt, 1.25e-6);  // halving is exact

  int steps = 10;
  auto_opt_scale<int> twice(steps, 2);
  twice.step();
  auto_opt_base<int>& base = twice;  // stepped through the base
  base.step();
  EXPECT_EQ(steps, 40);
}

TEST(AutoOptimiseSteppers, RefusesSteppersThatLeaveTheCellUnchangedOrFlipItsSign) {
  int i = 1;
  unsigned long u = 1;
  double x = 1.0;
  const std::string zero = "auto_opt_incr: increment can't be zero!";
  const std::string scale = "auto_opt_scale: scale factor can't be <0 or 1!";
  EXPECT_EQ(refusal([&] { auto_opt_incr<int> s(i, 0); }), zero);
  EXPECT_EQ(refusal([&] { auto_opt_incr<unsigned long> s(u, 0); }), zero);
  EXPECT_EQ(refusal([&] { auto_opt_incr<int> s(i, -1); }), "");
  struct Case {
    double factor;
    bool refused;
  };
  const Case cases[] = {{1.0, true},  {0.0, true},  {-0.5, true},        {-2.0, true},
                        {0.5, false}, {2.0, false}, {1.0 + 1e-12, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { auto_opt_scale<double> s(x, c.factor); }), c.refused ? scale : "")
        << "factor " << c.factor;
  }
  EXPECT_EQ(refusal([&] { auto_opt_scale<int> s(i, 1); }), scale);
  EXPECT_EQ(refusal([&] { auto_opt_scale<int> s(i, 0); }), scale);
  EXPECT_EQ(refusal([&] { auto_opt_scale<int> s(i, -2); }), scale);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(i, 1);
}

}  // namespace AutoOptimiseSteppers_test
}  // namespace korvex
