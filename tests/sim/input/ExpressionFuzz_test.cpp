// Random token sequences through the value, item-list and expression entries of the grammar:
// every outcome is a value or an error of the library's hierarchy, never a crash or a hang.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "sim/input/FunctionTable.h"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "sim/input/VariableBuilder.h"
#include "tests/sim/input/input_testing.h"

namespace expression_fuzz_test {

std::map<std::string, UserVariable*>& variables() {
  // Never destroyed: the variables live until exit.
  static auto& table = *new std::map<std::string, UserVariable*>;
  return table;
}

// The second argument is ignored, so references do not mark the variables as used. An unknown
// name, such as $y made from the tokens "$" and "y", ends in Failed, which the loop counts as an
// outcome.
RealVariable* resolve(const char* name, bool) {
  const auto place = variables().find(name);
  if (place == variables().end()) throw korvex::Failed("variable not defined");
  return place->second;
}

class FunctionHalf : public ExpressionSimpleFunction {
 public:
  FunctionHalf() : ExpressionSimpleFunction("half", 1) {}
  ExpressionBase* clone() const override { return new FunctionHalf(*this); }
  void evaluate(korvex::List<double>& result, const korvex::BaseList<double>& args) const override {
    // Handles one element: args(0) is the sole argument, and the result is appended to what is
    // already in the list.
    result.push_back(args(0) / 2);
  }
};

// No quotes that would run commands or read files.
const char* const tokens[] = {
    "1",  "2.5", "-3", ".5",  "7e2", "0",   "+",  "-",   "*",  "/",    "%",      "^",  "(",  ")",
    "[",  "]",   "{",  "}",   "|",   ",",   ":",  ">",   "<",  "$x",   "$c",     "$(x)", "$", "$(",
    "#1", "#",   "x",  "y",   "-x",  "V",   "p",  "p2",  "%",  "1.5V", "10p",    "2V0.1", "'s'", "'",
    "half(", "g(", "nosuch(", "label('a')", " ", "  ", ":2", "e", "_", "1:3", "[1,2]", "{1,2}", "|1,2|",
};

// Drops the output but reports success for each character, so the stream stays in a good state. A
// null buffer pointer would set badbit instead.
struct null_buffer : std::streambuf {
  int overflow(int c) override { return c; }
};

TEST(ExpressionFuzz, RandomTokenSequencesGiveValuesOrErrors) {
  interactive_optimisation = true;
  set_variable_resolver(resolve);
  set_default_proton_frequency(4e8, true);
  // The guards undo this test's changes to the function table and the value links when it returns.
  const qarvel_testing::FunctionTableGuard functions;
  const qarvel_testing::ValueLinksGuard links;
  // The statics outlive one run of the test, so a repeated run makes the variables and the body
  // once. The functions are declared again each time because the guard takes them out of the
  // table.
  static bool declared = false;
  static Expression* body = nullptr;
  static FunctionHalf* const half = new FunctionHalf;
  // The function gets the address of body, not its value, so it can be made and declared while
  // body is still null; the parse below fills it in.
  static ExpressionUserFunction* const g = new ExpressionUserFunction("g", 1, &body, 0);
  declare_function("half", 1, half);
  declare_function("g", 1, g);
  if (!declared) {
    declared = true;
    parse_with_grammar(2, "#1+1", PARSE_SLOTS);
    // Copied, because the builder is shared and the next parse replaces its nodes.
    body = new Expression(get_variable_builder().nodes);
    auto* varying = new VariableBase(korvex::List<double>(1, 2.0));
    // Cleared before the variable is made, so $x counts as varying and expressions with it are not
    // folded to a constant.
    varying->isconst = false;
    null_buffer quiet;
    std::streambuf* saved = std::cerr.rdbuf(&quiet);
    variables()["x"] = new UserVariable("x", varying);
    std::cerr.rdbuf(saved);
    // A constant list of two elements, so that $c can also meet operands of a different length.
    variables()["c"] = new UserVariable("c", new VariableBase(korvex::List<double>(2, 1.0)));
  }

  const unsigned seed = 20261217;
  // A fixed seed repeats the same sequence of numbers. How the distributions map it to tokens is
  // left to the standard library, so the texts may differ between implementations.
  std::mt19937 random(seed);
  // Both bounds are inclusive, hence the -1. The coin gives 0 to 3, so about one token in four is
  // followed by a blank.
  std::uniform_int_distribution<size_t> pick(0, std::size(tokens) - 1), length(1, 10), coin(0, 3);
  const int flag_choices[] = {0, PARSE_LIST, PARSE_LIST | PARSE_ALWAYSNEW, PARSE_NOARRAY | PARSE_NOSUM,
                              PARSE_NOFIT | PARSE_LIST, PARSE_CONSTANT, PARSE_SLOTS | PARSE_LIST};
  // This buffer is local, so both streams must get their own buffers back before the function
  // ends.
  null_buffer quiet;
  std::streambuf* saved_err = std::cerr.rdbuf(&quiet);
  std::streambuf* saved_out = std::cout.rdbuf(&quiet);
  std::map<std::string, int> outcomes;
  for (int iteration = 0; iteration < 40000; ++iteration) {
    std::string text;
    for (size_t n = length(random); n-- > 0;) {
      text += tokens[pick(random)];
      if (coin(random) == 0) text += ' ';
    }
    // The seven flag sets and the five-step cycle of entries share no factor, so 35 iterations
    // meet each pairing. Iteration 8, for example, takes flag set 1 and, with remainder 3, entry
    // 2.
    const int flags = flag_choices[iteration % std::size(flag_choices)];
    const int entry = iteration % 5 == 4 ? 1 : (iteration % 5 == 3 ? 2 : 0);
    try {
      if (entry == 0) {
        Variable link(15);
        parse_double_raw(&link, text.c_str(), flags);
        // A constant is finished after parsing. A varying value is computed once more, so failures
        // during evaluation are met as well.
        if (link.value_ptr && !link.value_ptr->isconst) link.value_ptr->reevaluate();
      } else if (entry == 1) {
        korvex::List<double> values;
        parse_constant_list(values, text.c_str(), flags);
      } else {
        parse_with_grammar(2, text.c_str(), flags);
        // Taken out of the shared builder before evaluation, so the tree does not depend on what
        // happens to the builder later.
        const Expression built = get_variable_builder().nodes;
        korvex::List<double> values;
        if (!built.empty()) built.evaluate(values);
      }
      // Counted after evaluation too: a text that parses but fails to evaluate goes to one of the
      // handlers.
      ++outcomes["value"];
    } catch (const InputError&) {
      ++outcomes["Failed"];  // as the interactive prompt counts an input error
    } catch (const korvex::MatrixException& exc) {
      ++outcomes[exc.kind()];
      // The only fault the grammar lets through: an operator without left operand.
      if (std::string(exc.kind()) == "Internal error") {
        EXPECT_STREQ(exc.message(), "VariableBuilder: stack exhausted") << "seed " << seed << ", text " << text;
      }
    } catch (const std::exception& exc) {
      std::cerr.rdbuf(saved_err);
      // The handlers above have taken the library's own errors, so what arrives here is foreign to
      // it, such as std::bad_alloc. The loop goes on to the next text.
      ADD_FAILURE() << "seed " << seed << ", text \"" << text << "\": " << exc.what();
      std::cerr.rdbuf(&quiet);
    }
    // Runs after link has been destroyed, so the next round starts without dirty links from this
    // one.
    discard_dirty_links();
  }
  std::cerr.rdbuf(saved_err);
  std::cout.rdbuf(saved_out);
  interactive_optimisation = false;
  set_variable_resolver(nullptr);
  // Both values and refusals occur; no other kind than input errors and the builder's
  // stack-exhausted fault (an operator without left operand) and evaluation failures.
  EXPECT_GT(outcomes["value"], 100) << "seed " << seed;
  EXPECT_GT(outcomes["Failed"], 100) << "seed " << seed;
  // The lookups above insert a zero entry when a kind is absent; both names are among the accepted
  // ones, so this does no harm.
  for (const auto& [kind, count] : outcomes) {
    EXPECT_TRUE(kind == "value" || kind == "Failed" || kind == "Internal error" || kind == "Mismatch" ||
                kind == "Invalid parameter" || kind == "Bad index")
        << kind << " x" << count;
  }
}

// Nesting is bounded before the recursive descent starts.
TEST(ExpressionFuzz, DeepNestingIsRefusedCleanly) {
  interactive_optimisation = true;
  korvex::List<double> values;
  // 4000 levels must be refused and 256, below, accepted; these two cases enclose the limit
  // without fixing it.
  const std::string deep = std::string(4000, '(') + "1" + std::string(4000, ')');
  try {
    parse_expression_value(values, deep.c_str(), 0);
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "expression nested too deeply");
  }
  const std::string allowed = std::string(256, '[') + "1" + std::string(256, ']');
  parse_expression_value(values, allowed.c_str(), 0);
  // Nested brackets flatten, so 256 levels around one number give one element, which passes
  // although the flags do not allow lists.
  EXPECT_EQ(values.size(), 1u);
  // Signs do not count as nesting. Their number is even, so they cancel and the value is 1.
  const std::string minus = std::string(4000, '-') + "1";
  parse_expression_value(values, minus.c_str(), 0);
  EXPECT_EQ(values(0), 1.0);
  interactive_optimisation = false;
}

}  // namespace expression_fuzz_test
