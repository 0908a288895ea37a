// The built-in functions: expressions and their values or refusals (exception kind and
// message), folding of the utility functions, and the string functions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <string>

#include "../../korvex/random_testing.h"
#include "../../korvex/stream_testing.h"
#include "korvex/Exceptions"
#include "korvex/Random"
#include "sim/input/BuiltinFunctions.h"
#include "sim/input/Expression.h"
#include "sim/input/FunctionTable.h"
#include "sim/input/InputError.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SpinSystemServices.h"
#include "sim/input/Values.h"
#include "sim/input/VariableBuilder.h"
#include "tests/sim/input/input_testing.h"

namespace functions_test {

using korvex::testing::Capture;

// Ten significant digits hide the rounding residue of degree conversion, so a sine of 30 degrees
// that is off in the last bits still prints as 0.5, while results such as 92682 keep all their
// digits.
std::string text_of(const korvex::BaseList<double>& values) {
  std::ostringstream ostr;
  ostr.precision(10);
  print_value_list(ostr, values, '[');
  return ostr.str();
}

// The value of text evaluated from its tree (a failing constant call stays unfolded, so its
// exception shows here), or "<kind>: <message>". Input errors become Failed.
std::string value_of(const char* text) {
  // The expression is taken from the builder before the builder is reset, and evaluation then goes
  // through expr alone. The handlers reset again because a parse that throws never gets to the
  // reset in the body, and its nodes would otherwise be there for the next text.
  try {
    const char* rest = parse_with_grammar(2, text, 0);
    if (*rest) return std::string("unparsed: ") + rest;
    const Expression expr(get_variable_builder().nodes);
    get_variable_builder().reset(0);
    // Many rows end in an exception, so an evaluation starts from reset stacks instead of relying
    // on the previous one to have unwound them.
    reset_function_stacks();
    korvex::List<double> values;
    expr.root().get(values, expr);
    return text_of(values);
  } catch (const InputError& exc) {
    get_variable_builder().reset(0);
    return "Failed: " + exc.message();
  } catch (const korvex::MatrixException& exc) {
    get_variable_builder().reset(0);
    return std::string(exc.kind()) + ": " + exc.message();
  }
}

// The printed tree of text: whether calls were folded.
std::string tree_of(const char* text) {
  // Nothing is caught here and the unparsed rest is not looked at, so use this only for text that
  // parses completely. The call is never evaluated: any output seen while this runs comes from
  // folding during the parse.
  parse_with_grammar(2, text, 0);
  std::ostringstream ostr;
  get_variable_builder().nodes.print(ostr);
  get_variable_builder().reset(0);
  return ostr.str();
}

// Fixture for the tests that need optimisation switched on. The two guards are members, so they
// are constructed before SetUp and destroyed after TearDown, links first; googletest builds a
// fresh fixture for each test, so no guard spans two tests.
class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { interactive_optimisation = true; }
  void TearDown() override { interactive_optimisation = false; }

  const qarvel_testing::FunctionTableGuard functions;
  const qarvel_testing::ValueLinksGuard links;
};

// One table row. What expected means depends on the loop that reads it: the value or refusal from
// value_of, the text captured from std::cout, or the printed tree from tree_of.
struct value_case {
  const char* text;
  const char* expected;
};

// Takes a half-open range. EXPECT_EQ lets the remaining rows run after a mismatch, and the
// streamed text tells which row failed.
void check(const value_case* begin, const value_case* end) {
  for (const value_case* c = begin; c != end; ++c)
    EXPECT_EQ(value_of(c->text), c->expected) << c->text;
}

// Angles are in degrees, and two-argument atan takes y before x, so atan(1,0) is 90. Leaving the
// domain has no single outcome: asin, acos and sqrt refuse the parameter, ln(0) and an overflowing
// exp fail, but ln(-1) yields a not-a-number whose printed sign depends on the platform. The
// ceil(-0.3) row also demands a plain 0, where C's ceil gives a negative zero that would print as
// -0.
TEST_F(FunctionsTest, NumericFunctions) {
  // Halves round upwards, not away from zero: 2.5 gives 3 but -2.5 gives -2. A second argument is
  // the step: 1.26/0.5 is 2.52, rounds to 3 and gives 1.5; 2.74/0.5 is 5.48, rounds to 5 and gives
  // 2.5. In the same way 7/2 is 3.5, so floor gives 3*2 = 6 and ceil 4*2 = 8.
  const value_case cases[] = {
      {"sin(30)", "0.5"},
      {"cos(60)", "0.5"},
      {"tan(45)", "1"},
      {"sin([0,30,90])", "[0,0.5,1]"},
      {"asin(0.5)", "30"},
      {"acos(0)", "90"},
      {"asin(2)", "Invalid parameter: asin"},
      {"acos(-1.5)", "Invalid parameter: acos"},
      {"atan(1)", "45"},
      {"atan(1,0)", "90"},
      {"atan(0,-1)", "180"},
      {"atan(-1,-1)", "-135"},
      {"exp(0)", "1"},
      {"exp(1000)", "Failed: exp"},
      {"ln(1)", "0"},
      {"ln(0)", "Failed: ln"},
      {"ln(-1)", "-nan"},
      {"sqrt(16)", "4"},
      {"sqrt(-1)", "Invalid parameter: sqrt"},
      {"abs(-2.5)", "2.5"},
      {"sign(5e-9)", "0"},
      {"sign(-3)", "-1"},
      {"sign(0.5)", "1"},
      {"floor(-0.5)", "-1"},
      {"floor(7,2)", "6"},
      {"ceil(-0.3)", "0"},
      {"ceil(7,2)", "8"},
      {"round(2.5)", "3"},
      {"round(-2.5)", "-2"},
      {"round([1.26,2.74],0.5)", "[1.5,2.5]"},
      {"floor(7,0)", "Failed: floor: divide by zero"},
      {"ceil(7,0)", "Failed: ceil: divide by zero"},
      {"round(7.4,0)", "Failed: round: divide by zero"},
      {"round([1,2],[1,2,3])",
       "Mismatch: ExpressionFunction: list arguments have incompatible lengths (2 vs. 3)"},
      {"sin([])", "[]"},
  };
  check(std::begin(cases), std::end(cases));
}

// The sign of gcd follows the second argument, and lcm agrees with product over gcd: lcm(-4,6) is
// -24/2 = -12, lcm(4,-6) is -24/-2 = 12. For 65536 and 65537 the product is 4295032832, whose low
// 32 bits are 65536, so a truncated product would pass for a plausible answer instead of being
// refused.
TEST_F(FunctionsTest, DivisorFunctions) {
  const value_case cases[] = {
      {"gcd(12,18)", "6"},
      {"gcd(4,-6)", "-2"},
      {"gcd(-4,6)", "2"},
      {"gcd(7,1)", "1"},
      {"lcm(4,6)", "12"},
      {"lcm(-4,6)", "-12"},
      {"lcm(4,-6)", "12"},
      {"gcd(0,5)", "Invalid parameter: arguments to gcd must be non-zero integers"},
      {"lcm(3,0)", "Invalid parameter: arguments to lcm must be non-zero integers"},
      {"gcd(2.5,5)", "Failed: quantity does not round to integer"},
      {"gcd(-2147483648,-1)", "-1"},
      // The product needs 64 bits; a result beyond 32 bits is refused.
      {"lcm(65536,65537)", "Invalid parameter: lcm: result beyond 32-bit integer range"},
      {"lcm(46341,2)", "92682"},
  };
  check(std::begin(cases), std::end(cases));
}

// Positions count from 1 in expressions, but the index errors quote the zero-based element:
// position 0 is reported as -1, and -2147483648 as -2147483649, which a 32-bit subtraction could
// not produce. When replace gets a position twice the first value stays, hence 7 and not 8. A list
// of counts is joined by repeat (2 + 4 elements) but not by head, which gives [1,2] and not
// [1,1,2].
TEST_F(FunctionsTest, ListFunctions) {
  // The second argument of tail is the number of elements dropped, that of head and last the
  // number kept. Equal values keep their order in sortindex: in [2,1,2,1] the ones are at 2 and 4,
  // the twos at 1 and 3. Ordering not-a-number explicitly matters because a plain less-than on it
  // breaks the ordering that standard sorts require.
  const value_case cases[] = {
      {"size([4,5,6])", "3"},
      {"size([])", "0"},
      {"head([1,2,3])", "1"},
      {"head([])", "Failed: head applied to empty list"},
      {"head([1,2,3],2)", "[1,2]"},
      {"head([1,2,3],0)", "[]"},
      {"head([1],2)", "Failed: head: insufficient elements in list"},
      {"head([1],-1)", "Invalid parameter: head: number of elements cannot be negative!"},
      {"head([1,2,3],[1,2])", "[1,2]"},
      {"tail([1,2,3])", "[2,3]"},
      {"tail([5])", "[]"},
      {"tail([])", "Failed: tail applied to empty list"},
      {"tail([1,2,3],1)", "[2,3]"},
      {"tail([1,2,3],3)", "[]"},
      {"tail([1,2,3],0)", "[1,2,3]"},
      {"tail([1,2,3],4)", "Failed: tail: insufficient elements in list"},
      {"tail([1,2,3],-1)", "Invalid parameter: tail: list index cannot be less than zero"},
      {"last([1,2,3])", "3"},
      {"last([])", "Failed: last applied to empty list"},
      {"last([1,2,3],2)", "[2,3]"},
      {"last([],0)", "[]"},
      {"last([1],2)", "Failed: last: insufficient elements in list"},
      {"last([1],-1)", "Invalid parameter: last: number of elements cannot be negative!"},
      {"rev([1,2,3])", "[3,2,1]"},
      {"rev([])", "[]"},
      {"repeat([1,2],2)", "[1,2,1,2]"},
      {"repeat([1,2],0)", "[]"},
      {"repeat([1,2],[1,2])", "[1,2,1,2,1,2]"},
      {"repeat([1],-1)", "Invalid parameter: repeat: count must be >=0"},
      {"extract([10,20,30],[3,1,3])", "[30,10,30]"},
      {"extract([10,20,30],[])", "[]"},
      {"extract([10,20],[0])",
       "Bad index: Index out of range (requested element -1 when object has only 2 elements)"},
      {"extract([10,20],[3])",
       "Bad index: Index out of range (requested element 2 when object has only 2 elements)"},
      {"replace([1,2,3],[2,2],[7,8])", "[1,7,3]"},
      {"replace([1,2,3],[1,3],9)", "[9,2,9]"},
      {"replace([1,2,3],[],[])", "[1,2,3]"},
      {"replace([1,2,3],[1],[7,8])",
       "Mismatch: replace: number of values doesn't match number of indices (2 vs. 1)"},
      {"replace([1,2,3],[],[7,8])",
       "Mismatch: replace: number of values doesn't match number of indices (2 vs. 0)"},
      {"extract([10,20],[-2147483648])",
       "Bad index: Index out of range (requested element -2147483649 when object has only 2 "
       "elements)"},
      {"replace([1,2,3],[4],[7])",
       "Bad index: Index out of range (requested element 3 when object has only 3 elements)"},
      {"sortindex([3,1,2])", "[2,3,1]"},
      {"sortindex([])", "[]"},
      {"sortindex([2,1,2,1])", "[2,4,1,3]"},
      // Not-a-number sorts last: a total order.
      {"sortindex([ln(-1),3,ln(-1),1])", "[4,2,1,3]"},
  };
  check(std::begin(cases), std::end(cases));
}

// A condition within a small tolerance of zero is false, a list with a zero in it is false, and
// not-a-number is true. The Error arguments show that only the chosen branch is evaluated. A list
// selector joins the chosen values, and switchdefault falls back to its last argument for any
// selector outside the others. The Indicesof row needs that no spin system is defined, so a test
// that installs one has to take it away again.
TEST_F(FunctionsTest, ControlFunctions) {
  // The badparameter rows show six significant digits because the function formats its own
  // message; the ten digits of text_of do not apply there.
  const value_case cases[] = {
      {"if(1,5,6)", "5"},
      {"if(0,5,6)", "6"},
      {"if(1e-9,5,6)", "6"},
      {"if([1,0],5,6)", "6"},
      {"if(ln(-1),5,6)", "5"},
      {"if(1,[1,2],6)", "[1,2]"},
      {"if(1,5,Error('never'))", "5"},
      {"if(0,5,Error('x must be positive'))", "Failed: x must be positive"},
      {"switch(2,10,20,30)", "20"},
      {"switch([3,1],10,20,30)", "[30,10]"},
      {"switch(2,10,[20,21])", "[20,21]"},
      {"switch(1,10)", "Failed: switch() has less than three arguments!"},
      {"switch(4,10,20,30)",
       "Bad index: Index out of range (requested element 3 when object has only 3 elements)"},
      {"switch(1,10,Error('not chosen'))", "10"},
      {"switchdefault(5,10,20,99)", "99"},
      {"switchdefault(0,10,20,99)", "99"},
      {"switchdefault(2,10,20,99)", "20"},
      {"switchdefault([1,9],10,20,99)", "[10,99]"},
      {"switchdefault(1,10)", "Failed: switchdefault() has less than three arguments!"},
      {"badparameter(3)", "Invalid parameter: 3"},
      {"badparameter([1,2.123456789])", "Invalid parameter: [1,2.12346]"},
      {"badparameter(head([1],0))", "Invalid parameter: []"},
      {"mutable(4)", "4"},
      {"const(4)", "4"},
      {"random(2,-1)", "Invalid parameter: random: count must be >=0"},
      {"noise(2,-1)", "Invalid parameter: noise: count must be >=0"},
      {"random(1,0)", "[]"},
      {"Indicesof()", "Failed: Cannot evaluate Indicesof before spin system is defined"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST_F(FunctionsTest, EchoWritesItsValue) {
  const value_case cases[] = {
      {"echo(3)", "3\n"},
      {"echo([1,2])", "[1,2]\n"},
      {"echo(head([1],0))", "[]\n"},
  };
  for (const value_case& c : cases) {
    // The capture lives for one row, so each comparison sees only the output of its own parse and
    // evaluation.
    Capture out(std::cout);
    value_of(c.text);
    EXPECT_EQ(out.text(), c.expected) << c.text;
  }
  // Folded while the expression is built: one printout, none when evaluated; echo of a
  // mutable argument prints at every evaluation.
  {
    Capture out(std::cout);
    EXPECT_EQ(tree_of("echo(3)"), "3");
    EXPECT_EQ(out.text(), "3\n");
  }
  {
    Capture out(std::cout);
    // The mutable argument keeps echo from being folded, and tree_of does not evaluate, so nothing
    // may be printed here.
    EXPECT_EQ(tree_of("echo(mutable(3))"), "echo(mutable(3 (integer)))");
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(FunctionsTest, RandomValues) {
  const korvex::testing::GlobalStreamsGuard restore;
  // Seeding has to come before the parse, since the numbers are drawn while the tree is built. The
  // fixed seeds make the draws repeatable.
  korvex::global_random.seed(7);
  const std::string three = value_of("random(2,3)");
  double a, b, c;
  ASSERT_EQ(std::sscanf(three.c_str(), "[%lf,%lf,%lf]", &a, &b, &c), 3) << three;
  for (const double x : {a, b, c}) {
    EXPECT_GT(x, 0.0);
    EXPECT_LT(x, 2.0);
  }
  // noise(x) has standard deviation x.
  korvex::global_gaussian.seed(11);
  parse_with_grammar(2, "noise(3,20000)", 0);
  // The cast is unchecked: it holds only because noise with constant arguments has been folded to
  // a single constant at the root. The values are taken before the builder is reset.
  const korvex::List<double> values =
      static_cast<const ExpressionConstant&>(get_variable_builder().nodes.root()).values();
  get_variable_builder().reset(0);
  ASSERT_EQ(values.size(), 20000u);
  double sum = 0, squares = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    sum += values(i);
    squares += values(i) * values(i);
  }
  // The deviation is the root of the mean square less the squared mean. With 20000 draws of
  // deviation 3 the standard error is about 3/141 = 0.021 for the mean and 0.015 for the
  // deviation, so a tolerance of 0.1 leaves ample room for chance.
  const double mean = sum / 20000, deviation = std::sqrt(squares / 20000 - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.1);
  EXPECT_NEAR(deviation, 3.0, 0.1);
}

// A mutable argument stops the folding of every call and operator around it, until const lifts
// that again: const(mutable(2))+1 becomes 3. Warn and Error stay calls even with constant
// arguments, so they take effect on evaluation, not while the text is parsed.
TEST_F(FunctionsTest, FoldingOfUtilityFunctions) {
  const value_case cases[] = {
      // Drawn once while building, so the tree holds a constant.
      {"random(1)*0", "0"},
      {"random(mutable(1))*0", "(random(mutable(1 (integer)))*0 (integer))"},
      {"const(mutable(2))+1", "3"},
      {"sin(mutable(30))", "sin(mutable(30 (integer)))"},
      {"Warn('check')", "Warn('check')"},
      {"Error('stop')", "Error('stop')"},
  };
  for (const value_case& c : cases) EXPECT_EQ(tree_of(c.text), c.expected) << c.text;
  // The inner draw is folded before mutable applies.
  const korvex::testing::GlobalStreamsGuard restore;
  korvex::global_random.seed(7);
  const std::string drawn = tree_of("mutable(random(1))*0");
  // "(mutable(0.<digits>)*0 (integer))"
  const std::string head = "(mutable(0.", tail = ")*0 (integer))";
  // This must be fatal: with a shorter string the size_t subtractions below would wrap around.
  // Being strictly longer than both parts also guarantees at least one digit between them.
  ASSERT_GT(drawn.size(), head.size() + tail.size()) << drawn;
  EXPECT_EQ(drawn.substr(0, head.size()), head) << drawn;
  EXPECT_EQ(drawn.substr(drawn.size() - tail.size()), tail) << drawn;
  const std::string digits = drawn.substr(head.size(), drawn.size() - head.size() - tail.size());
  // Only digits may remain, which rules out an exponent, a second number or a call left unfolded.
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << drawn;
}

TEST_F(FunctionsTest, Warnings) {
  {
    Capture err(std::cerr);
    // One expression evaluated three times.
    parse_with_grammar(2, "WarnOnce('only once')", 0);
    const Expression expr(get_variable_builder().nodes);
    get_variable_builder().reset(0);
    // The list starts with one element so that finding it empty afterwards proves that the
    // evaluation cleared it.
    korvex::List<double> values(1, 1.0);
    for (int i = 0; i < 3; ++i) expr.root().get(values, expr);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(err.text(), "Warning: only once (future warnings of this type suppressed)\n");
  }
  {
    Capture err(std::cerr);
    // Each round parses and evaluates anew. Two lines for two rounds show that Warn prints on
    // evaluation and not a second time during the parse.
    for (int i = 0; i < 2; ++i) value_of("Warn('every time')");
    EXPECT_EQ(err.text(), "Warning: every time\nWarning: every time\n");
  }
}

namespace spins {
// 1H, 13C, 1H
bool defined = false;
// Takes a zero-based index: the 13C spin is at 1 here and appears as position 2 in the results of
// Indicesof.
size_t nucleus_of(size_t i) { return i == 1 ? 13 : 1; }
// These codes only have to agree with those of nucleus_of. 15N is known although no spin has it,
// which gives an empty result; an unknown name throws instead.
size_t code_of(const char* name) {
  const std::string text(name);
  if (text == "1H") return 1;
  if (text == "13C") return 13;
  if (text == "15N") return 15;
  throw korvex::Failed("Nucleus name not recognised");
}
}  // namespace spins

TEST_F(FunctionsTest, IndicesofReadsTheSpinSystem) {
  // The first function reads the flag at each call, so changing spins::defined takes effect
  // without installing the services again. While it is false, Indicesof has to stay a call in the
  // tree.
  set_spin_system_services(
      {[] { return spins::defined; }, [] { return size_t(3); }, spins::nucleus_of, spins::code_of});
  EXPECT_EQ(tree_of("Indicesof('1H')"), "Indicesof('1H')");
  spins::defined = true;
  const value_case cases[] = {
      {"Indicesof('1H')", "[1,3]"},
      {"Indicesof()", "[1,2,3]"},
      {"Indicesof('13C')", "2"},
      {"Indicesof('15N')", "[]"},
  };
  check(std::begin(cases), std::end(cases));
  // Constant once the spin system exists.
  EXPECT_EQ(tree_of("Indicesof('1H')"), "[1,3]");
  // Both the flag and the services go back to their initial state, as other tests expect Indicesof
  // to fail for want of a spin system.
  spins::defined = false;
  set_spin_system_services({});
}

// Runs without the fixture, so it switches optimisation on and off itself. Declaring the same name
// and argument count again replaces the earlier function. The count -1 stands for a variable
// number of arguments, as for switch, and such a name accepts no fixed count beside it.
TEST(FunctionTable, DeclarationRules) {
  interactive_optimisation = true;
  struct Probe : ExpressionSimpleFunction {
    Probe() : ExpressionSimpleFunction("probe", 1) {}
  };
  // Static because the table stores the pointers and nothing here removes the probe entry, which
  // outlives this function.
  static Probe probes[2];
  Probe* first = &probes[0];
  Probe* second = &probes[1];
  declare_function("probe", 1, first);
  declare_function("probe", 1, second);
  EXPECT_EQ(get_function_table().at(function_key{"probe", 1}).function, second);
  // A fixed number over a multivariate name is refused.
  EXPECT_THROW(declare_function("switch", 2, first), InputError);
  interactive_optimisation = false;
  // Every built-in pair is declared.
  const std::pair<const char*, int> builtins[] = {
      {"sin", 1},          {"cos", 1},      {"tan", 1},       {"asin", 1},
      {"acos", 1},         {"atan", 1},     {"atan", 2},      {"exp", 1},
      {"ln", 1},           {"sqrt", 1},     {"abs", 1},       {"sign", 1},
      {"floor", 1},        {"floor", 2},    {"ceil", 1},      {"ceil", 2},
      {"round", 1},        {"round", 2},    {"gcd", 2},       {"lcm", 2},
      {"random", 1},       {"random", 2},   {"noise", 1},     {"noise", 2},
      {"badparameter", 1}, {"if", 3},       {"switch", -1},   {"switchdefault", -1},
      {"echo", 1},         {"extract", 2},  {"repeat", 2},    {"size", 1},
      {"head", 1},         {"head", 2},     {"tail", 1},      {"tail", 2},
      {"last", 1},         {"last", 2},     {"rev", 1},       {"replace", 3},
      {"mutable", 1},      {"const", 1},    {"sortindex", 1}, {"Error", 1},
      {"Warn", 1},         {"WarnOnce", 1}, {"Indicesof", 0}, {"Indicesof", 1},
  };
  for (const auto& [name, n] : builtins)
    EXPECT_EQ(get_function_table().count(function_key{name, n}), 1u) << name << ' ' << n;
}

// Unlike gcd in an expression, the helper accepts a zero and returns the other number. INT_MIN
// with -1 is a case of its own because that remainder overflows in plain int arithmetic. INT_MAX
// and INT_MAX - 1 are neighbours and share no factor, so their lcm is the full product, about
// 4.6e18: it fits 64 bits but not an int, and is refused.
TEST(ParHelpers, GcdLcmAndTimeRange) {
  EXPECT_EQ(gcd(12, 18), 6);
  EXPECT_EQ(gcd(5, 0), 5);
  EXPECT_EQ(gcd(INT_MIN, -1), -1);
  EXPECT_EQ(lcm(4, 6), 12);
  EXPECT_THROW(lcm(0, 3), korvex::InvalidParameter);
  EXPECT_THROW(lcm(INT_MAX, INT_MAX - 1), korvex::InvalidParameter);
  std::ostringstream ostr;
  print_time_range(ostr, 1.5, 2.25);
  EXPECT_EQ(ostr.str(), "1.5 s to 2.25 s");
}

}  // namespace functions_test
