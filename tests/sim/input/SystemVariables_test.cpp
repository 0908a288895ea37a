// System variables: setting in internal units, printing, flags, computed values, the
// table and the regularity test.
#include <gtest/gtest.h>

#include <string>

#include "../../korvex/stream_testing.h"
#include "korvex/Exceptions"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/UserVariables.h"

namespace system_variables_test {

using korvex::testing::Capture;
using korvex::testing::printed;

// Exercises system variables, objects that tie a name to a value held by the program, to a
// function or to a string. Each test builds its own variables and checks what set, printing and
// reading do with them; the last two use the program's table and its np and sw variables. The
// fixture switches interactive_optimisation on for every test, so that input errors can be caught
// as exceptions. Table entries and flags are shared by the whole program, so a test that changes
// them affects those after it.
class SystemVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override { interactive_optimisation = true; }
  void TearDown() override { interactive_optimisation = false; }
};

// Counts the calls of changed.
class CountingVariable : public SystemVariable<double*> {
 public:
  using SystemVariable<double*>::SystemVariable;
  // Counting shows whether set announced a change, which the stored value alone cannot tell when
  // the same number is set twice.
  void changed() override { ++changes; }
  int changes = 0;
};

TEST_F(SystemVariablesTest, SetStoresInternalUnitsOnce) {
  double width = 0;
  CountingVariable sw("width", &width);
  sw.set(10000, 0);
  sw.set(10000, 0);
  EXPECT_EQ(width, 10000);
  EXPECT_EQ(sw.changes, 1);
  double angle = 0;
  // The scale is 180/pi and applies on the way out: printing multiplies by it and set divides, so
  // 90 is stored as 90 / 57.2958 = 1.5708, while get returns the stored radians.
  SystemVariable<double*> degrees("angle", &angle, SYSVAR_UPDATE, 57.29577951308232);
  // Cleared first, so that the later check proves that this set raised it, as SYSVAR_UPDATE
  // demands.
  hamiltonian_update_flag = false;
  static_cast<Setable&>(degrees).set(90, 15);
  EXPECT_DOUBLE_EQ(angle, 1.5707963267948966);
  EXPECT_TRUE(hamiltonian_update_flag);
  EXPECT_EQ(printed(degrees), "angle=90 (real)");
  EXPECT_STREQ(degrees.text(), "90");
  EXPECT_DOUBLE_EQ(degrees.get()(0), 1.5707963267948966);
  // The program's changes are seen at once.
  angle = 0.5;
  EXPECT_EQ(degrees.get()(0), 0.5);
}

TEST_F(SystemVariablesTest, IntegerKinds) {
  int count = 0;
  SystemVariable<int*> n("count", &count, SYSVAR_CONST);
  // Integers accept a value close to a whole number: 3.05 is stored as 3, but 3.2 is refused and
  // leaves the old count in place.
  n.set(3.05, 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(printed(n), "count=3 (const integer)");
  EXPECT_THROW(n.set(3.2, 0), korvex::Failed);
  EXPECT_EQ(count, 3);
  unsigned long steps = 4;
  SystemVariable<unsigned long*> m("steps", &steps, SYSVAR_SUM);
  EXPECT_EQ(printed(m), "steps=4 (positive integer) [sum]");
  EXPECT_STREQ(m.text(), "4");
  {
    Capture err(std::cerr);
    EXPECT_THROW(m.set(-1, 0), InputError);
    EXPECT_EQ(err.text(), "Attempt to set steps to negative value\n");
  }
  EXPECT_EQ(steps, 4u);
}

TEST_F(SystemVariablesTest, FlagsAndScaleChecks) {
  double x = 0;
  int k = 0;
  // Bad combinations fail in the constructor, before a variable exists. A scale of zero is among
  // them, since set has to divide by the scale.
  EXPECT_THROW(SystemVariable<double*>("a", &x, SYSVAR_FIXED | SYSVAR_UPDATE),
               korvex::InvalidParameter);
  EXPECT_THROW(SystemVariable<double*>("a", &x, 0, 0.0), korvex::InvalidParameter);
  EXPECT_THROW(SystemVariable<double*>("a", &x, 16), InputError);
  EXPECT_THROW(SystemVariable<int*>("a", &k, SYSVAR_UPDATE), InputError);
  SystemVariable<double*> fixed("fixed", &x, SYSVAR_FIXED | SYSVAR_CONST);
  EXPECT_THROW(fixed.set(1, 0), korvex::InternalError);
  EXPECT_EQ(printed(fixed), "fixed=0 (const real)");
}

double failing() { throw korvex::Failed("not now"); }
double seven() { return 7; }

TEST_F(SystemVariablesTest, ComputedAndStringKinds) {
  // An exception from the function does not escape from printing; a placeholder appears instead.
  SystemVariable<double (*)()> later("later", failing);
  EXPECT_EQ(printed(later), "later=<undefined in this context>");
  EXPECT_STREQ(later.text(), "<undefined>");
  // The factor 2 affects only the printed value, 7 * 2 = 14; get returns the function's own 7.
  SystemVariable<double (*)()> now("now", seven, 2);
  EXPECT_EQ(printed(now), "now=14 (function)");
  EXPECT_EQ(now.get()(0), 7);
  EXPECT_FALSE(now.ischangeable());
  SystemVariable<std::string> name("name", "run1");
  EXPECT_EQ(printed(name), "name=run1 (string)");
  EXPECT_THROW(name.get_value(), korvex::Failed);
  EXPECT_EQ(name.numeric(), nullptr);
}

TEST_F(SystemVariablesTest, TableAndClashWithUserVariables) {
  // Static, because the table hands back the address of the registered object and would otherwise
  // point to a destroyed local after the test.
  static double value = 1;
  static SystemVariable<double*> shared("shared_value", &value);
  register_system_variable(shared);
  // Registering the same object again is accepted and leaves a single entry.
  register_system_variable(shared);
  EXPECT_EQ(find_system_variable("shared_value"), &shared);
  EXPECT_EQ(get_system_variables().count("shared_value"), 1u);
  // A user variable of that name cannot be defined, and a system variable named like a
  // user variable cannot be registered.
  EXPECT_THROW(create_value_variable("shared_value", 0, 2.0), InputError);
  create_value_variable("taken", 0, 2.0);
  static SystemVariable<double*> clash("taken", &value);
  {
    Capture err(std::cerr);
    EXPECT_THROW(register_system_variable(clash), InputError);
    EXPECT_EQ(err.text(), "System variable clashes with previously defined user variable: taken\n");
  }
  // The refused variable must not have entered the table.
  EXPECT_EQ(find_system_variable("taken"), nullptr);
}

TEST_F(SystemVariablesTest, Regularity) {
  np_variable().set_const(true);
  sw_variable().set_const(true);
  EXPECT_FALSE(isirregular());
  // One non-constant variable of the two is enough to make the data irregular.
  np_variable().set_const(false);
  EXPECT_TRUE(isirregular());
  multidimensional_data = true;
  EXPECT_THROW(isirregular(), korvex::InternalError);
  // Put back by hand, as the fixture resets only interactive_optimisation.
  multidimensional_data = false;
  np_variable().set_const(true);
}

}  // namespace system_variables_test
