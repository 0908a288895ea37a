// The function directive's table entries and the argument-slot scan; the variable
// directive's lines are run by the par_driver cases.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "../../korvex/stream_testing.h"
#include "korvex/Exceptions"
#include "sim/input/FunctionTable.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/VariableBuilder.h"
#include "sim/input/VariableDirectives.h"
#include "tests/sim/input/input_testing.h"

namespace variable_directives_test {

using korvex::testing::Capture;

class VariableDirectivesTest : public ::testing::Test {
 protected:
  void SetUp() override { interactive_optimisation = true; }
  void TearDown() override { interactive_optimisation = false; }

  const qarvel_testing::FunctionTableGuard functions;
  const qarvel_testing::ValueLinksGuard links;

  static void run(void (*directive)(), const char* text) {
    static char line[256];
    std::strcpy(line, text);
    parser_setline(line);
    directive();
    parser_checkempty();
  }
  static std::string value_of(const char* text) {
    parse_with_grammar(2, text, 0);
    const Expression expr(get_variable_builder().nodes);
    get_variable_builder().reset(0);
    korvex::List<double> values;
    expr.evaluate(values);
    std::ostringstream ostr;
    print_value_list(ostr, values, '[');
    return ostr.str();
  }
};

TEST_F(VariableDirectivesTest, RedefinitionsMoveOnToUnderscoredNames) {
  Capture err(std::cerr);
  run(function_directive, "triple 3*#1");
  run(function_directive, "triple 30*#1");
  run(function_directive, "triple 300*#1");
  EXPECT_EQ(err.text(),
            "Warning: redefining function: triple\nWarning: redefining function: triple\n"
            "Warning: redefining function: triple_\n");
  EXPECT_EQ(value_of("triple(1)"), "300");
  EXPECT_EQ(value_of("triple_(1)"), "30");
  EXPECT_EQ(value_of("triple__(1)"), "3");
  EXPECT_EQ(get_function_table().count(function_key{"triple___", 1}), 0u);
}

TEST_F(VariableDirectivesTest, ArgumentSlots) {
  const struct {
    const char* text;
    unsigned highest;
  } cases[] = {{"1+2", 0}, {"#1+#3*#2", 3}, {"#12", 12}, {"#+#2", 2}, {"'#'+#1", 1}};
  for (const auto& c : cases) EXPECT_EQ(highest_argument_slot(c.text), c.highest) << c.text;
  EXPECT_THROW(highest_argument_slot("2*#0"), InputError);
  // A recursive body may call its own function: it is in the table before the body is read.
  run(function_directive, "countdown if(#1>0,countdown(#1-1),7)");
  EXPECT_EQ(value_of("countdown(3)"), "7");
}

// A function of quoted text given a number is refused where it is written, never run
// without its text (a variable function then had no variable, Indicesof gave every spin,
// Warn said nothing and Error gave an empty message).
TEST_F(VariableDirectivesTest, QuotedTextFunctionsRefuseNumbers) {
  handler_table table;
  register_variable_directives(table);
  const char* const names[] = {"Valueof", "Valuesof", "Errorof", "Errorsof",
                               "Indicesof", "Warn", "WarnOnce", "Error"};
  for (const char* name : names) {
    const std::string call = std::string(name) + "(3)";
    try {
      value_of(call.c_str());
      ADD_FAILURE() << call << " was accepted";
    } catch (const InputError& exc) {
      EXPECT_EQ(exc.message(),
                std::string(name) + " takes quoted text, not a number (" + name + "('...'))")
          << call;
    }
  }
}

}  // namespace variable_directives_test
