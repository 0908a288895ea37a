// Adding, looking up and limiting minimisation parameters, and the refusals.
#include "korvex/minimiser/MnUserParameters"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "korvex/Exceptions"

namespace korvex::minimiser {
namespace mnuserparameters_test {

// Exercises adding parameters, finding them by index or by name, and setting or removing their
// limits. Each test builds its own MnUserParameters, so no state passes between tests. Rejected
// calls run through a helper that turns the exception into its message, which lets a table compare
// the exact text, while bad indices are checked by exception type alone. The two constants here
// supply the non-finite inputs for that table.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The InvalidParameter message thrown by act, or "" when nothing is thrown.
std::string refusal(const std::function<void()>& act) {
  // Only an InvalidParameter is turned into text. Anything else that act throws leaves this
  // function and fails the calling test as an unexpected exception.
  try {
    act();
  } catch (const InvalidParameter& exc) {
    return exc.message();
  }
  return "";
}

TEST(MnUserParameters, KeepsOrderNamesValuesAndErrors) {
  MnUserParameters parameters;
  parameters.add("b", 2.5, 0.5);
  // Leaving out the error makes a fixed parameter: the checks below expect error 0.0 and isFixed()
  // for it, although add refuses an explicit error of 0.0.
  parameters.add("a", -1.0);
  parameters.add("c", 0.0, 10.0);
  ASSERT_EQ(parameters.size(), 3u);
  // The names are not in alphabetical order, so storage sorted by name would put "a" at index 0
  // and fail.
  const char* names[] = {"b", "a", "c"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parameters.parameter(i).name(), names[i]);
    EXPECT_EQ(parameters.index(names[i]), i);
    // The addresses are compared, not the values: both accessors must refer to the same stored
    // object, so neither may return a copy.
    EXPECT_EQ(&parameters.parameters()[i], &parameters.parameter(i));
  }
  EXPECT_EQ(parameters.value(0), 2.5);
  EXPECT_EQ(parameters.error(0), 0.5);
  EXPECT_FALSE(parameters.parameter(0).isFixed());
  EXPECT_EQ(parameters.value(1), -1.0);
  EXPECT_EQ(parameters.error(1), 0.0);
  EXPECT_TRUE(parameters.parameter(1).isFixed());
  EXPECT_FALSE(parameters.parameter(2).hasLimits());
}

TEST(MnUserParameters, SetsAndRemovesLimits) {
  MnUserParameters parameters;
  parameters.add("x", 1.0, 0.1);
  // This reference is held through all the later calls, so the checks see a change only if the
  // setters modify the stored parameter in place. No parameter is added after it is taken.
  const MinuitParameter& x = parameters.parameter(0);

  parameters.setLimits(0, -2.0, 3.0);
  EXPECT_TRUE(x.hasLimits() && x.hasLowerLimit() && x.hasUpperLimit());
  EXPECT_EQ(x.lowerLimit(), -2.0);
  EXPECT_EQ(x.upperLimit(), 3.0);

  parameters.setLowerLimit("x", 0.5);  // a lower limit alone drops the upper one
  EXPECT_TRUE(x.hasLowerLimit());
  EXPECT_FALSE(x.hasUpperLimit());
  EXPECT_EQ(x.lowerLimit(), 0.5);

  parameters.setUpperLimit(0, 4.0);  // and an upper limit alone the lower one
  EXPECT_FALSE(x.hasLowerLimit());
  EXPECT_TRUE(x.hasUpperLimit());
  EXPECT_EQ(x.upperLimit(), 4.0);

  // Removal is tried from two states: with both limits set, by name, and then with a lower limit
  // alone, by index.
  parameters.setLimits("x", 0.0, 1.0);
  parameters.removeLimits("x");
  EXPECT_FALSE(x.hasLimits());
  parameters.setLowerLimit(0, 0.0);
  parameters.removeLimits(0);
  EXPECT_FALSE(x.hasLimits());
  EXPECT_EQ(x.value(), 1.0);  // limits never move the stored value
}

TEST(MnUserParameters, Refusals) {
  // Each act gets a container that already holds one free parameter x with value 0.5 and error
  // 1.0. That is why the setter cases can use index 0 and the name "x", while "y" and "z" are
  // unknown names.
  struct Case {
    const char* name;
    std::function<void(MnUserParameters&)> act;
    const char* message;
  };
  // The prefix of a message shows where the refusal arises: a repeated name is caught by the
  // container, a bad value or error in add by the MinuitParameter being built, and a bad limit by
  // the setter concerned. An infinite error is reported with the non-positive wording.
  const Case cases[] = {
      {"duplicate free name", [](MnUserParameters& p) { p.add("x", 0.0, 1.0); },
       "MnUserParameters::add: duplicate parameter name x"},
      {"duplicate fixed name", [](MnUserParameters& p) { p.add("x", 0.0); },
       "MnUserParameters::add: duplicate parameter name x"},
      {"zero error", [](MnUserParameters& p) { p.add("y", 0.0, 0.0); },
       "MinuitParameter: non-positive error of y"},
      {"negative error", [](MnUserParameters& p) { p.add("y", 0.0, -1.0); },
       "MinuitParameter: non-positive error of y"},
      {"infinite error", [](MnUserParameters& p) { p.add("y", 0.0, inf); },
       "MinuitParameter: non-positive error of y"},
      {"NaN value", [](MnUserParameters& p) { p.add("y", nan, 1.0); },
       "MinuitParameter: non-finite value of y"},
      {"infinite fixed value", [](MnUserParameters& p) { p.add("y", -inf); },
       "MinuitParameter: non-finite value of y"},
      {"equal limits", [](MnUserParameters& p) { p.setLimits(0, 1.0, 1.0); },
       "MinuitParameter::setLimits: lower limit not below upper limit of x"},
      {"reversed limits", [](MnUserParameters& p) { p.setLimits("x", 2.0, 1.0); },
       "MinuitParameter::setLimits: lower limit not below upper limit of x"},
      {"infinite upper limit", [](MnUserParameters& p) { p.setLimits(0, 0.0, inf); },
       "MinuitParameter::setLimits: non-finite limit of x"},
      {"NaN lower limit", [](MnUserParameters& p) { p.setLowerLimit(0, nan); },
       "MinuitParameter::setLowerLimit: non-finite limit of x"},
      {"NaN upper limit", [](MnUserParameters& p) { p.setUpperLimit(0, nan); },
       "MinuitParameter::setUpperLimit: non-finite limit of x"},
      {"unknown name", [](MnUserParameters& p) { p.setLimits("z", 0.0, 1.0); },
       "MnUserParameters::index: no parameter named z"},
      {"zero error set", [](MnUserParameters& p) { p.setError(0, 0.0); },
       "MinuitParameter::setError: non-positive error of x"},
      {"NaN value set", [](MnUserParameters& p) { p.setValue(0, nan); },
       "MinuitParameter::setValue: non-finite value of x"},
  };
  for (const Case& c : cases) {
    // A fresh container for each case keeps one refusal from influencing the next.
    MnUserParameters parameters;
    parameters.add("x", 0.5, 1.0);
    EXPECT_EQ(refusal([&] { c.act(parameters); }), c.message) << c.name;
    // A refused call must leave nothing behind: a failed add may not keep "y", and a failed setter
    // may not leave a limit or a changed value.
    EXPECT_EQ(parameters.size(), 1u) << c.name;
    EXPECT_FALSE(parameters.parameter(0).hasLimits()) << c.name;
    EXPECT_EQ(parameters.value(0), 0.5) << c.name;
  }
}

TEST(MnUserParameters, IndexOutOfRange) {
  MnUserParameters parameters;
  parameters.add("x", 0.0, 1.0);
  // With one parameter stored, index 1 is the first one past the end.
  EXPECT_THROW(parameters.parameter(1), BadIndex);
  EXPECT_THROW(parameters.setLimits(1, 0.0, 1.0), BadIndex);
  // An empty container has no valid index, so even 0 is refused.
  EXPECT_THROW(MnUserParameters().value(0), BadIndex);
}

}  // namespace mnuserparameters_test
}  // namespace korvex::minimiser
