// The expression grammar, tree and builder: texts parsed as values, compared with their
// values, printed forms and error texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "sim/input/Expression.h"
#include "sim/input/FunctionTable.h"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "sim/input/VariableBuilder.h"
#include "tests/sim/input/input_testing.h"

namespace expression_test {

// Test variables for $ references.
std::map<std::string, UserVariable*>& variables() {
  // Never destroyed: the variables live until exit.
  static auto& table = *new std::map<std::string, UserVariable*>;
  return table;
}

// Marks the variable as used only when asked to; the lookup itself leaves it untouched.
RealVariable* resolve(const char* name, bool mark) {
  const auto place = variables().find(name);
  if (place == variables().end()) throw korvex::Failed((std::string("variable ") + name + " not defined").c_str());
  if (mark) place->second->used();
  return place->second;
}

UserVariable& define(const char* name, VariableBase* holder) {
  // A reference into the map: for a new name the lookup inserts a null pointer, and the assignment
  // below fills that same entry.
  auto*& slot = variables()[name];
  if (!slot)
    slot = new UserVariable(name, holder);
  else
    slot->set_value(*holder);
  // A name that is already defined keeps its UserVariable and gets a new value, so pointers to it
  // from earlier parses stay valid.
  return *slot;
}

std::string text_of(const korvex::BaseList<double>& values) {
  std::ostringstream ostr;
  // A single element is printed without brackets, so a scalar reads "7" and a list "[1,2]".
  print_value_list(ostr, values, '[');
  return ostr.str();
}

// Runs each test with throwing errors, a known proton frequency and the two variables $x and $c,
// both 3. $x is varying, so expressions with it stay trees; $c is constant and folds like a
// number.
class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interactive_optimisation = true;
    set_variable_resolver(resolve);
    set_default_proton_frequency(4e8, true);
    // A varying variable and a constant one.
    static VariableBase varying(korvex::List<double>(1, 3.0));
    // Static, because define passes its address to a variable that lives until exit.
    static VariableBase constant(korvex::List<double>(1, 3.0));
    // The holders outlast a single test, so the value and the flag are set again each time, before
    // define hands them to the variable.
    varying.value.create(1, 3.0);
    varying.isconst = false;
    define("x", &varying);
    define("c", &constant);
  }
  void TearDown() override {
    interactive_optimisation = false;
    set_variable_resolver(nullptr);
    // Links still marked dirty by this test must not be carried over to the next one.
    discard_dirty_links();
  }

  // As members, the guards are made before SetUp runs and undone after TearDown, so they enclose
  // whatever a test declares.
  const qarvel_testing::FunctionTableGuard functions;
  const qarvel_testing::ValueLinksGuard links;

  // The constant value of text (lists allowed), or the error message.
  static std::string value_of(const char* text, int flags = PARSE_LIST) {
    // Only input errors become text. Another kind of exception leaves this function and fails the
    // test.
    try {
      korvex::List<double> values;
      parse_expression_value(values, text, flags);
      return text_of(values);
    } catch (const InputError& exc) {
      // The prefix keeps a message apart from a printed value.
      return std::string("error: ") + exc.message();
    }
  }
};

// Depending on the test, expected is the complete result or a piece that must occur in it.
struct value_case {
  const char* text;
  const char* expected;
};

// Some results depend on rules that are easy to break. A leading minus binds tighter than the
// power, so -2^2 is 4; the remainder takes the sign of the left operand, so -7%3 is -1. A bare x
// or y is a phase in degrees, with -x at 180 and -y at 270.
TEST_F(ExpressionTest, ConstantValues) {
  // A range is start:end or start:step:end, and the end is included only when a step lands on it:
  // [1:2:4] stops at 3, [1:2:5] reaches 5. Without a step, an end below the start gives an empty
  // list. The suffix p means ppm of the 4e8 proton frequency, so 10p is 10 * 400 = 4000.
  const value_case cases[] = {
      {"1+2*3", "7"},
      {"$c*2", "6"},
      {"2^3", "8"},
      {"2^-1", "0.5"},
      {"-2^2", "4"},
      {"2*-3", "-6"},
      {"--3", "3"},
      {"+3", "3"},
      {"(1+2)*3", "9"},
      {"7%3", "1"},
      {"-7%3", "-1"},
      {"7>3", "1"},
      {"7<3", "0"},
      {"x", "0"},
      {"y", "90"},
      {"-x", "180"},
      {"-y", "270"},
      {"x*2", "0"},
      {"[1,2,3]+1", "[2,3,4]"},
      {"2*[1,2,3]", "[2,4,6]"},
      {"[1,2]*[3,4]", "[3,8]"},
      {"[]+[1]", "[]"},
      {"[]", "[]"},
      {"[[1,2],3]", "[1,2,3]"},
      {"[1:3]", "[1,2,3]"},
      {"[1:0]", "[]"},
      {"[5:1]", "[]"},
      {"[1:2:4]", "[1,3]"},
      {"[1:2:5]", "[1,3,5]"},
      {"[0:0.25:1]", "[0,0.25,0.5,0.75,1]"},
      {"[3:-1:1]", "[3,2,1]"},
      {"[1:2,7]", "[1,2,7]"},
      {"3e9", "3e+09"},
      {"3000000000.0", "3e+09"},
      {"1e-3", "0.001"},
      {".5", "0.5"},
      {"5.", "5"},
      {"10p", "4000"},
      {"2*10p", "8000"},
      {"  4  ", "4"},
  };
  for (const value_case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text;
}

// 0.1 has no exact binary form, so dividing the span by the step and cutting off the fraction
// could lose the last element.
TEST_F(ExpressionTest, RangeCountsAreExactDespiteRoundingOfTheStep) {
  korvex::List<double> values;
  parse_expression_value(values, "[0:0.1:1]", PARSE_LIST);
  // Ten steps of 0.1 lead from 0 to 1, which makes 11 elements with both ends.
  ASSERT_EQ(values.size(), 11u);
  EXPECT_DOUBLE_EQ(values(10), 1.0);
  parse_expression_value(values, "[0:0.1:0.95]", PARSE_LIST);
  // 0.95 is nine and a half steps away, so the tolerance for rounding must not add an element: the
  // list ends at 0.9.
  EXPECT_EQ(values.size(), 10u);
  parse_expression_value(values, "[1:1/3:2]", PARSE_LIST);
  // The step 1/3 is a real quotient. Three steps lead from 1 to 2, which makes four elements.
  EXPECT_EQ(values.size(), 4u);
}

TEST_F(ExpressionTest, IntegerPowersMultiplyOut) {
  // (-8)^(1/3) is NaN through pow; an integer exponent node is exact.
  EXPECT_EQ(value_of("(-2)^3"), "-8");
  // The same exponent once as a literal and once as a quotient: 5/2 must be 2.5, not the truncated
  // 2.
  EXPECT_EQ(value_of("2^2.5"), value_of("2^(5/2)"));
  EXPECT_EQ(value_of("2^4"), "16");
  EXPECT_EQ(value_of("2^0"), "1");
  // 21/20 is 1.05; integer division would make the exponent 1 and the result 2.
  EXPECT_EQ(value_of("2^1.05"), value_of("2^(21/20)"));
  // A negative integer exponent gives the reciprocal: 1/(2*2).
  EXPECT_EQ(value_of("2^-2"), "0.25");
}

// The quoted part of a message is the text from the place where the parser stopped. Comparisons
// and powers do not chain, so 1<2<3 stops at "<3" and 2^3^2 at "^2". A whole number too large for
// an integer is refused, while the same number written with a decimal point is read as a real.
TEST_F(ExpressionTest, ErrorTexts) {
  const value_case cases[] = {
      {"1<2<3", "error: Failed to parse numerical / expression value at: \"<3\""},
      {"2^3^2", "error: Failed to parse numerical / expression value at: \"^2\""},
      {"2*x", "error: Failed to parse numerical / expression value at: \"*x\""},
      {"1,2", "error: Failed to parse numerical / expression value at: \",2\""},
      {"3000000000", "error: Failed to parse numerical / expression value at: \"3000000000\""},
      {"sin (1)", "error: Failed to parse numerical / expression value at: \"sin (1)\""},
      {"2 p", "error: Failed to parse numerical / expression value at: \"p\""},
      {"10px", "error: Failed to parse numerical / expression value at: \"px\""},
      {"1:10", "error: Failed to parse numerical / expression value at: \":10\""},
      {"1.5 V", "error: Failed to parse numerical / expression value at: \"V\""},
      {"xfun(1)", "error: Failed to parse numerical / expression value at: \"fun(1)\""},
      {"2+yval(3)", "error: Failed to parse numerical / expression value at: \"val(3)\""},
      {"$ x", "Failed to parse variable name."},
      {"$2x", "Failed to parse variable name."},
      {"#1", "#<n> argument specifiers only valid in function definitions"},
      {"#x", "Failed to parse function argument specification."},
      {"{1,2}:x", "Failed to parse virtual dimension qualifier."},
      {"[1,2]", "Can't use list result here"},
      {"^2", "error: Failed to parse numerical / expression value at: \"^2\""},
      {"[:5]", "error: Operation failed"},  // after "Parsing stopped before finding closing ]"
  };
  for (const value_case& c : cases) {
    // Flags of 0 replace the default of value_of, which allows lists; that is why [1,2] is an
    // error here.
    const std::string got = value_of(c.text, 0);
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.text << " gave " << got;
  }
}

// Errors written before the program ends (status 3): the text on standard error.
TEST_F(ExpressionTest, ErrorsReportedBeforeExit) {
  const value_case cases[] = {
      {"(1.5V)", "Parsing stopped before finding closing ) in () grouping [or variable quantity placed within ()]: \n"},
      {"$(x ", "Parsing stopped before finding closing ) in $(<variable>) specification: \n"},
      {"[1,2", "Parsing stopped before finding closing ]: \n"},
      {"[1,]", "Parsing stopped before finding closing ]: \n"},
      {"{1,}", "Parsing stopped before finding closing }: \n"},
      {"|1,2", "Parsing stopped before finding closing | in || summation list: \n"},
      {"f('a", "Parsing stopped before finding closing ) in function specification: \n"},
      {"nosuch(1,2)", "No function nosuch with 2 argument(s)\n"},
      {"[1,2]+[1,2,3]",
       "Error: Mismatch: Arguments to operator + have incompatible lengths (2 vs. 3)\nwhen evaluating: "
       "([1,2]+[1,2,3])\n"},
      {"[]+[1,2]", "Error: Failed: Empty (left) argument to operator +\nwhen evaluating: (<empty>+[1,2])\n"},
      {"[1,2]-[]", "Error: Failed: Empty (right) argument to operator -\nwhen evaluating: ([1,2]-<empty>)\n"},
      {"1/0", "Error: Failed: divide failed: divide by zero\n"},
      {"1%0", "Error: Failed: modulus failed: divide by zero\n"},
      {"[1:1:0]", "Error: Failed: <start>:<step>:<end> gives empty range\nwhen evaluating: [1 (integer):1 (integer):0 (integer)]\n"},
      {"[1:0:5]", "Error: Failed: <start>:<step>:<end> gives empty range\n"},
      {"[[1,2]:3]", "Error: Failed: Scalar result expected in this context\n"},
      {"2^1.5^2", "Failed to parse"},
  };
  for (const value_case& c : cases) {
    // The capture is started and ended for each case, since only one can be active per stream at a
    // time.
    testing::internal::CaptureStderr();
    // Standard output is captured too because a call to a missing function lists the function
    // table there; the text is dropped.
    testing::internal::CaptureStdout();
    const std::string got = value_of(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // Some texts travel in the exception and others are written to standard error before it is
    // thrown, so both are searched together.
    EXPECT_NE((got + err).find(c.expected), std::string::npos) << c.text << " gave " << got << " / " << err;
  }
}

TEST_F(ExpressionTest, PpmNeedsTheProtonFrequency) {
  // A frequency of zero counts as not set.
  set_default_proton_frequency(0.0, true);
  EXPECT_NE(value_of("10p").find("proton_frequency must be set for ppm qualifiers to be used"), std::string::npos);
  EXPECT_NE(value_of("10p2").find("can't qualify shift with nucleus type - no spin system set"), std::string::npos);
  set_default_proton_frequency(4e8, true);
  // The shift is scaled by the ratio of the current nucleus: 10 ppm of 4e8 is 4000, times 0.25
  // gives 1000.
  current_nucleus_ratio = 0.25;
  EXPECT_EQ(value_of("10p"), "1000");
  // SetUp sets the frequency again but not this ratio, so it has to be put back here for the later
  // tests.
  current_nucleus_ratio = default_nucleus_ratio;
}

// The pool left by a non-constant expression, folding 2*3 while reading.
TEST_F(ExpressionTest, FoldingLeavesOnlyVaryingNodes) {
  // The returned pointer marks the first character not parsed; an empty rest means that the whole
  // text was used.
  const char* rest = parse_with_grammar(2, "2*3+$x", 0);
  EXPECT_STREQ(rest, "");
  // A reference to the shared builder, not a copy: the second parse below changes what it shows.
  const Expression& nodes = get_variable_builder().nodes;
  // The three nodes are the folded 6, $x and the sum. The nodes for 2, 3 and their product are
  // gone.
  EXPECT_EQ(nodes.size(), 3u);
  std::ostringstream printed;
  printed << nodes;
  // The 6 has no "(integer)" after it: a folded result is stored as a plain value, unlike an
  // integer literal.
  EXPECT_EQ(printed.str(), "(6+$x)");
  EXPECT_FALSE(nodes.isconstant());
  korvex::List<double> values;
  nodes.evaluate(values);
  // The folded 6 plus the 3 that SetUp gives to $x.
  EXPECT_EQ(text_of(values), "9");

  // The trace of the folding step needs both the parse flag and level 2. Both settings are global
  // and are put back right after the parse.
  verbose = VER_PARSE;
  verbose_level = 2;
  testing::internal::CaptureStdout();
  parse_with_grammar(2, "2*3+$x", 0);
  const std::string trace = testing::internal::GetCapturedStdout();
  verbose = 0;
  verbose_level = 1;
  EXPECT_NE(trace.find("Eliminating constant sub-expression back to (2 (integer)*3 (integer)): 6\n"),
            std::string::npos)
      << trace;
}

// $x is varying and keeps the tree from folding into one value. Literals without a point or
// exponent are marked "(integer)", while 2.0 prints as a plain 2. The brackets show the grouping:
// subtraction goes from left to right, and multiplication comes before addition.
TEST_F(ExpressionTest, PrintedForms) {
  const value_case cases[] = {
      {"$x-2-3", "(($x-2 (integer))-3 (integer))"},
      {"2+3*$x", "(2 (integer)+(3 (integer)*$x))"},
      {"-$x^2", "(-$x^2 (integer))"},
      {"[$x,1.0]", "[$x,1]"},
      {"[$x:3.0]", "[$x:3]"},
      {"$x*10p", "($x*4000)"},
      {"$x+2", "($x+2 (integer))"},
      {"$x+2.0", "($x+2)"},
  };
  for (const value_case& c : cases) {
    parse_with_grammar(2, c.text, 0);
    std::ostringstream printed;
    printed << get_variable_builder().nodes;
    EXPECT_EQ(printed.str(), c.expected) << c.text;
  }
}

TEST_F(ExpressionTest, PpmNodesPrintAndEvaluate) {
  Expression expr;
  // Built by hand because a parsed 10p is already folded to 4000, as the printed forms above show,
  // and the ppm node itself would not be seen.
  expr.push(new ExpressionShift(0, 1.0));
  std::ostringstream printed;
  printed << expr;
  EXPECT_EQ(printed.str(), "1 ppm");
  korvex::List<double> values;
  expr.evaluate(values);
  // One millionth of the 4e8 set by the fixture.
  EXPECT_EQ(text_of(values), "400");
}

TEST_F(ExpressionTest, ValueListsAreCutBeyond31Elements) {
  // 31 elements are the most that are printed in full.
  EXPECT_EQ(value_of("[1:31]").find("items omitted"), std::string::npos);
  // One element more cuts the list to its first 30, so the remark counts 32 - 30 = 2 omitted
  // items.
  EXPECT_EQ(value_of("[1:32]"),
            "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30, 2 items omitted]");
}

// Test functions: an element-wise one and a general one that appends its list argument
// once per element of its scalar count.
class FunctionTwice : public ExpressionSimpleFunction {
 public:
  FunctionTwice() : ExpressionSimpleFunction("twice", 1) {}
  ExpressionBase* clone() const override { return new FunctionTwice(*this); }
  // Sees one element per call. For twice([1,2,3]) the caller walks the list, and the three
  // appended results make [2,4,6].
  void evaluate(korvex::List<double>& result, const korvex::BaseList<double>& args) const override {
    result.push_back(2 * args(0));
  }
};

class FunctionRepeatTest : public ExpressionGeneralFunction {
 public:
  FunctionRepeatTest() : ExpressionGeneralFunction("repeat", 1, 2) {}
  ExpressionBase* clone() const override { return new FunctionRepeatTest(*this); }
  // Appends to result and must not clear it, since it runs once for each count. With the arguments
  // [1,2] and [1,2], the first run adds 1,2 and the second 1,2,1,2, six elements in all.
  void evaluate(korvex::List<double>& result) const override {
    const korvex::List<double>& list = getarg(0);
    // The conversion cuts off fractions; a count below 1 appends nothing.
    const int n = static_cast<int>(getarg(1)(0));
    for (int k = 0; k < n; ++k)
      for (size_t i = 0; i < list.size(); ++i) result.push_back(list(i));
  }
};

class FunctionSeven : public ExpressionSimpleFunction {
 public:
  FunctionSeven() : ExpressionSimpleFunction("seven", 0) {}
  ExpressionBase* clone() const override { return new FunctionSeven(*this); }
  // Without arguments there is no list to walk, and one call gives one value.
  void evaluate(korvex::List<double>& result, const korvex::BaseList<double>&) const override {
    result.push_back(7);
  }
};

class FunctionLabel : public ExpressionStringFunction {
 public:
  FunctionLabel() : ExpressionStringFunction("label", 1) {}
  ExpressionBase* clone() const override { return new FunctionLabel(*this); }
  void evaluate(korvex::List<double>& result) const override {
    // Replaces the result by a single element, the length of the string: 3 for 'abc'. at() throws
    // if no string was passed.
    result.create(1, static_cast<double>(arguments_.at(0).size()));
  }
};

// User-function bodies, kept for the whole run.
Expression* body_of(const char* text) {
  // PARSE_SLOTS permits the argument places #1 and #2; without it they are refused, as the error
  // texts show.
  parse_with_grammar(2, text, PARSE_SLOTS);
  // The copy stays valid when later parses reuse the builder. It is not deleted, because the user
  // functions refer to it until the program ends.
  return new Expression(get_variable_builder().nodes);
}

// Declared into the table for each test (the fixture restores the table); the prototypes
// and bodies are made once.
void declare_test_functions() {
  // The user functions below get the addresses of these three pointers, so they see the bodies as
  // soon as they are assigned, although the pointers are still null when the functions are made.
  static Expression* product = nullptr;
  static Expression* sum_list = nullptr;
  static Expression* endless = nullptr;
  static ExpressionNamedBase* const twice = new FunctionTwice;
  static ExpressionNamedBase* const repeat = new FunctionRepeatTest;
  static ExpressionNamedBase* const label = new FunctionLabel;
  static ExpressionNamedBase* const seven = new FunctionSeven;
  static ExpressionNamedBase* const prod = new ExpressionUserFunction("prod", 2, &product, 0);
  static ExpressionNamedBase* const total = new ExpressionUserFunction("total", 1, &sum_list, 1);
  static ExpressionNamedBase* const endless_call =
      new ExpressionUserFunction("endless", 1, &endless, 0);
  // Functions are looked up by name and number of arguments, so the count given here must match
  // that of the prototype.
  declare_function("twice", 1, twice);
  declare_function("repeat", 2, repeat);
  declare_function("label", 1, label);
  declare_function("seven", 0, seven);
  declare_function("prod", 2, prod);
  declare_function("total", 1, total);
  declare_function("endless", 1, endless_call);
  // The bodies are parsed after the declarations because endless calls itself: its name must
  // already be in the table when its body is read. A non-null product shows that an earlier test
  // has made all three.
  if (!product) {
    product = body_of("#1*#2");
    sum_list = body_of("#1+0");
    endless = body_of("endless(#1+1)");
  }
}

TEST_F(ExpressionTest, FunctionCalls) {
  declare_test_functions();
  const value_case cases[] = {
      {"twice(3)", "6"},
      {"twice([1,2,3])", "[2,4,6]"},
      {"twice([])", "[]"},
      {"repeat([1,2],[1,2])", "[1,2,1,2,1,2]"},
      {"prod([1,2,3],2)", "[2,4,6]"},
      {"prod([1,2,3],[4,5,6])", "[4,10,18]"},
      {"total([1,2,3])", "[1,2,3]"},
      {"label('abc')", "3"},
      {"2*twice(1)", "4"},
      {"seven()", "7"},
      {"prod(seven(),[1,2])", "[7,14]"},
  };
  // Scalar arguments are matched element by element. One value is repeated for a list, so
  // prod([1,2,3],2) is [2,4,6]; lists of equal length are paired, so 1*4, 2*5 and 3*6 give
  // [4,10,18].
  for (const value_case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text;

  testing::internal::CaptureStderr();
  // Lengths 3 and 2 cannot be paired. The exception says no more than "Operation failed"; the
  // details are on standard error.
  EXPECT_NE(value_of("prod([1,2,3],[1,2])").find("Operation failed"), std::string::npos);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Mismatch: scalar arguments to function have incompatible lengths (3 vs. 2)"),
            std::string::npos);
  EXPECT_NE(value_of("twice('a')").find("string arguments passed to function not expecting strings"),
            std::string::npos);
  // An empty scalar argument warns and gives nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(value_of("prod([],2)"), "[]");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning: zero length scalar argument - argument not specified as list(L) - prod"),
            std::string::npos);
  // A missing function lists the table on standard output.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The returned error text is ignored; the listing on standard output is what counts here.
  value_of("nosuch(1)");
  // The text is not needed, but the capture has to be ended so that a later one can start.
  testing::internal::GetCapturedStderr();
  const std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_NE(listing.find("twice with 1 argument(s)\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("seven with 0 argument(s)\n"), std::string::npos) << listing;
  // A call whose arguments vary stays a node and flags the function as used.
  EXPECT_FALSE(find_function("twice", 1)->used);
  parse_with_grammar(2, "twice($x)", 0);
  EXPECT_TRUE(find_function("twice", 1)->used);
  std::ostringstream printed;
  printed << get_variable_builder().nodes;
  EXPECT_EQ(printed.str(), "twice($x)");
}

// Self-recursion ends at the depth limit with a clean Failed, not a stack overflow.
TEST_F(ExpressionTest, RecursionLimitEndsInFailed) {
  declare_test_functions();
  parse_with_grammar(2, "endless(1)", 0);
  // Copied, because the builder is used again by the parse at the end of the test.
  const Expression call = get_variable_builder().nodes;
  // The call must stay a node although its argument is constant. If it were folded, the recursion
  // would already run during parsing, before the capture is set up.
  EXPECT_FALSE(call.isconstant());
  // The trace counts the calls entered: 9999 before the 10000th fails, fewer where the
  // frames are so large (sanitizers) that the stack allowance ends the calls first.
  verbose = VER_PARSE;
  verbose_level = 2;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  korvex::List<double> values;
  EXPECT_THROW(call.evaluate(values), InputError);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string trace = testing::internal::GetCapturedStdout();
  verbose = 0;
  verbose_level = 1;
  // The search resumes one character after the last hit, so each occurrence is counted once.
  size_t entered = 0;
  for (size_t place = trace.find("Entering endless"); place != std::string::npos;
       place = trace.find("Entering endless", place + 1))
    ++entered;
  // The lower bound shows that real recursion took place and the call was not refused at once.
  EXPECT_GE(entered, 1000u);
  EXPECT_LE(entered, 9999u);
  EXPECT_NE(err.find("Warning: Highly recursive function call - infinite loop?"), std::string::npos) << err;
  EXPECT_NE(err.find("Error: Failed: Highly recursive function call - infinite loop?\nwhen evaluating: endless(1"),
            std::string::npos)
      << err;
  // The stacks are usable again.
  EXPECT_EQ(value_of("prod(2,3)"), "6");
}

TEST_F(ExpressionTest, ShellAndFileIncludes) {
  testing::internal::CaptureStderr();
  // Blanks in the command's output separate the elements of a list.
  EXPECT_EQ(value_of("`echo 1 2 3`"), "[1,2,3]");
  // The shell receives the two characters \n and printf turns them into a line end, so the output
  // is "4" with a newline, which still reads as a single number.
  EXPECT_EQ(value_of("2*`printf '4\\n'`"), "8");
  // A command without variables is run once, where it is written, without a warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  // Two ways to fail: output that is no number, and a command that ends with a nonzero status.
  // Both give the same report, with the command in brackets.
  EXPECT_NE(value_of("`echo abc`").find("Operation failed"), std::string::npos);
  EXPECT_NE(value_of("`exit 2`").find("Operation failed"), std::string::npos);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("`` expression (echo abc) failed or didn't return simple number\n"), std::string::npos) << err;
  EXPECT_NE(err.find("`` expression (exit 2) failed or didn't return simple number\n"), std::string::npos) << err;

  const std::string path = testing::TempDir() + "expression_test_values.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is read. The values come from two lines and form one list; the line starting with # is
  // skipped.
  std::ofstream(path) << "# comment\n1.5 2.5\n3.5\n";
  EXPECT_EQ(value_of(("[\"" + path + "\"]").c_str()), "[1.5,2.5,3.5]");
  std::remove(path.c_str());
  testing::internal::CaptureStderr();
  // The same text fails once the file is gone, which shows that the contents are read again at
  // each parse and not remembered.
  EXPECT_EQ(value_of(("[\"" + path + "\"]").c_str()), "error: Operation failed");
  const std::string missing = testing::internal::GetCapturedStderr();
  EXPECT_NE(missing.find("failed to read: " + path + "\n"), std::string::npos) << missing;
  EXPECT_NE(missing.find("Error: Failed: File open failed\n"), std::string::npos) << missing;
  // A file name in quotes is fixed when the text is parsed, so a $ reference in it is refused.
  EXPECT_NE(value_of("[\"$x\"]").find("Can't use $ variables in static includes"), std::string::npos);
}

TEST_F(ExpressionTest, ItemLists) {
  korvex::List<double> values;
  // Items may be bare ranges, which a single expression does not accept, and nested lists are
  // flattened: 1, then 2 to 4, then 5 and 6.
  parse_constant_list(values, " 1, 2:4, [5,6]", 0);
  EXPECT_EQ(text_of(values), "[1,2,3,4,5,6]");
  parse_constant_list(values, "  ", 0);
  // A blank text is a valid empty list, and it replaces the six values left by the call before.
  EXPECT_TRUE(values.empty());
  interactive_optimisation = true;
  // An empty item between two commas is an error, unlike a text that is blank as a whole.
  EXPECT_THROW(parse_constant_list(values, "1,,2", 0), InputError);
  testing::internal::CaptureStderr();
  // $x has a value, but it is varying, so it is refused where constants are required.
  EXPECT_THROW(parse_constant_list(values, "1,$x", 0), InputError);
  testing::internal::GetCapturedStderr();
}

}  // namespace expression_test
