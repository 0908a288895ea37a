// The user-variable table: redefinition rules, fresh variables, lookups, names read from
// lines, listings and the unused report.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "../../korvex/stream_testing.h"
#include "korvex/Exceptions"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/UserVariables.h"

namespace user_variables_test {

using korvex::testing::Capture;
using korvex::testing::printed;

// Exercises the user-variable table by creating variables and comparing returned pointers, printed
// text, exceptions and what reaches std::cerr. The tests work on one program-wide table that the
// fixture does not empty, so entries and their used marks carry over between tests. That is why
// the names have a prefix for each test, and why the unused report is checked after marking every
// existing entry as used.
class UserVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override { interactive_optimisation = true; }
  void TearDown() override { interactive_optimisation = false; }
};

VariableBase* varying() {
  auto* holder = new VariableBase(korvex::List<double>(1, 1.0));
  // Cleared by hand: the value is a plain 1, but redefinition and the unused report go by this
  // flag when they tell varying from constant.
  holder->isconst = false;
  return holder;
}

TEST_F(UserVariablesTest, RedefinitionRules) {
  UserVariable* a = create_value_variable("redef_a", 0, 1.0);
  EXPECT_EQ(printed(*a), "redef_a = 1 (const, unused)");
  // A used constant redefined by a constant: silent, same object, new value.
  a->used();
  {
    Capture err(std::cerr);
    EXPECT_EQ(create_value_variable("redef_a", 0, 2.0), a);
    EXPECT_EQ(err.text(), "");
  }
  // The used mark survives the redefinition, so "unused" is gone from the text although the value
  // is new.
  EXPECT_EQ(printed(*a), "redef_a = 2 (const)");
  // ... by a varying value: warned.
  {
    Capture err(std::cerr);
    create_user_variable("redef_a", varying(), 0);
    EXPECT_EQ(err.text(),
              "Warning: Replacing already used constant variable with non-const version - this is "
              "valid, but not "
              "recommended: redef_a\n");
  }
  EXPECT_FALSE(a->isconstant());
  // A used varying variable cannot be redefined.
  EXPECT_THROW(create_value_variable("redef_a", 0, 3.0), korvex::Failed);
  // Flags cannot change.
  create_value_variable("redef_b", 0, 1.0);
  // The value is again 1 and redef_b is still constant, so the changed flags alone cause the
  // refusal.
  EXPECT_THROW(create_value_variable("redef_b", UserVariable::ignore_unused, 1.0), korvex::Failed);
  // Any non-zero flags are ignore_unused.
  EXPECT_EQ(create_value_variable("redef_c", 8, 1.0)->flags, 1);
}

TEST_F(UserVariablesTest, FreshVariables) {
  UserVariable* fresh = create_fresh_variable("fresh_one");
  EXPECT_FALSE(fresh->isconstant());
  EXPECT_EQ(fresh->flags, 0);
  try {
    create_fresh_variable("fresh_one");
    ADD_FAILURE();
  } catch (const korvex::Failed& exc) {
    EXPECT_STREQ(
        exc.message(),
        "variable fresh_one already in use - must use a fresh variable name in this context");
  }
  try {
    // A name without lowercase letters raises InputError, while a name already taken raises
    // korvex::Failed.
    create_fresh_variable("FRESH");
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(
        exc.message(),
        "variable name must contain lowercase characters to distinguish from environment variable");
  }
}

TEST_F(UserVariablesTest, ReferencesFindSystemVariablesFirst) {
  static double value = 2;
  // Static because the table hands back the address of this very object, which must stay valid
  // after the test ends.
  static SystemVariable<double*> both("ref_system", &value, SYSVAR_CONST);
  register_system_variable(both);
  EXPECT_EQ(resolve_variable_name("ref_system", true), static_cast<RealVariable*>(&both));
  EXPECT_TRUE(both.isused());
  // The user-only lookup does not see system variables, even one that resolve_variable_name has
  // just found.
  EXPECT_THROW(lookup_user_variable("ref_system"), InputError);
  UserVariable* user = create_value_variable("ref_user", 0, 1.0);
  // With false as the second argument the variable is found but not marked used; the later call
  // with true marks it.
  EXPECT_EQ(resolve_variable_name("ref_user", false), static_cast<RealVariable*>(user));
  EXPECT_FALSE(user->isused());
  EXPECT_EQ(find_user_variable("ref_user", true), user);
  EXPECT_TRUE(user->isused());
  EXPECT_THROW(find_user_variable("ref_nothing", true), korvex::Failed);
  static SystemVariable<std::string> text("ref_text", "words");
  register_system_variable(text);
  // A system variable holding text cannot stand where a numeric variable is referenced.
  EXPECT_THROW(resolve_variable_name("ref_text", true), korvex::Failed);
}

TEST_F(UserVariablesTest, VariableTokens) {
  const struct {
    const char* line;
    const char* name;
    const char* warning;
  } cases[] = {
      {"'quoted'", "quoted", ""},
      {"bare", "bare",
       "Warning: variable names and other string literals ought to be quoted using ' (future "
       "warnings of this type suppressed)\n"},
  };
  for (const auto& c : cases) {
    char line[64];
    // The parser gets a writable copy, not the literal; a case must fit in 64 characters with its
    // terminator.
    std::strcpy(line, c.line);
    parser_setline(line);
    Capture err(std::cerr);
    // The bare-name warning is given once per process, so this case passes only if no unquoted
    // name was parsed earlier in the run.
    EXPECT_STREQ(parse_variable_token(), c.name) << c.line;
    EXPECT_EQ(err.text(), c.warning) << c.line;
  }
}

TEST_F(UserVariablesTest, ListingsAndUnusedReport) {
  user_variable_table empty;
  EXPECT_EQ(
      [&] {
        std::ostringstream ostr;
        list_defined_variables(ostr, empty, "user-defined");
        return ostr.str();
      }(),
      "Currently defined user-defined variables: <none>\n");
  user_variable_table two;
  // Null entries will do because a listing reads just the names; b goes in first, yet the output
  // is in name order.
  two["b"] = nullptr;
  two["a"] = nullptr;
  std::ostringstream ostr;
  list_defined_variables(ostr, two, "user-defined");
  EXPECT_EQ(ostr.str(), "Currently defined user-defined variables: a b\n");

  // Only the variables of this test: mark every earlier one used.
  for (auto& entry : get_user_variables()) entry.second->used();
  create_value_variable("unused_const", 0, 1.0);
  create_user_variable("unused_varying", varying(), 0);
  create_value_variable("unused_quiet", UserVariable::ignore_unused, 1.0);
  create_value_variable("unused_but_used", 0, 1.0)->used();
  Capture err(std::cerr);
  // Two of the four variables are reported: unused_quiet is exempt by its flag and unused_but_used
  // by its mark.
  report_unused_variables();
  EXPECT_EQ(err.text(),
            "Warning: Variable defined but not directly used: unused_const\n"
            "Warning: Non-const variable defined but never used - almost certainly an error: "
            "unused_varying\n");
}

}  // namespace user_variables_test
