// Value holders, links and their binding onto settable objects: plain constants, fitted
// values, arrays and sums, expression values, the registries and the parse-core refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/DirtyLinks.h"
#include "sim/input/Expression.h"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "tests/sim/input/input_testing.h"

namespace variable_test {

// Records what the links set.
class Recorder : public Setable {
 public:
  void printvariablename(std::ostream& ostr, int subsid) const override { ostr << "p" << subsid; }
  // A scalar is stored as a one-element vector, so both overloads leave records of one form:
  // set(5, 15) gives {15, {5}}.
  void set(double x, int subsid) override { sets.push_back({subsid, std::vector<double>{x}}); }
  void set(const korvex::BaseList<double>& values, int subsid) override {
    // The values are copied out, so a record does not depend on the caller's list living on.
    sets.push_back({subsid, std::vector<double>(values.vector(), values.vector() + values.size())});
  }
  std::vector<std::pair<int, std::vector<double>>> sets;
};

// Takes scalars only.
class ScalarOnly : public Setable {
 public:
  void printvariablename(std::ostream& ostr, int subsid) const override { ostr << "scalar" << subsid; }
  // Overriding one overload hides the other, hence the using-declaration below. A list set then
  // goes to the base class version, which ends in InputError.
  void set(double, int) override {}
  using Setable::set;
};

std::map<std::string, UserVariable*>& table() {
  // Never destroyed: the variables live until exit.
  static auto& variables = *new std::map<std::string, UserVariable*>;
  return variables;
}

// The resolver the fixture installs for $name references. It uses find, not operator[], so an
// unknown name throws without leaving a null entry in the table.
RealVariable* resolve(const char* name, bool mark) {
  const auto place = table().find(name);
  if (place == table().end()) throw korvex::Failed((std::string("variable ") + name + " not defined").c_str());
  if (mark) place->second->used();
  return place->second;
}

// A `variable name value` line as the life of a user variable has it: the value parsed with
// ALWAYSNEW and lists allowed through a link to the existing variable, the variable made or
// given the new holder, the links flushed into it.
UserVariable& variable_line(const char* name, const char* value) {
  // The mark must exist before the parse, as its flush deals with the links pushed since it was
  // made.
  dirty_links_mark mark;
  const auto place = table().find(name);
  UserVariable* existing = place == table().end() ? nullptr : place->second;
  // Giving the link its target now lets the parser look up the key (existing, 15) and refuse to
  // redefine a varying variable. For a new name the target is null and there is nothing to find.
  Variable link(15, existing);
  parse_double_raw(&link, value, PARSE_ALWAYSNEW | PARSE_LIST);
  if (!existing) {
    // value_ptr is set even for a plain constant because of PARSE_ALWAYSNEW; without that flag "7"
    // would leave it null, and the other branch would dereference null.
    existing = new UserVariable(name, link.value_ptr);
    table()[name] = existing;
  } else {
    existing->set_value(*link.value_ptr);
  }
  // Flushing comes last because the links need a target, and a new variable does not exist until
  // after the parse. If the parse throws, the table is left unchanged.
  mark.flush(existing);
  return *existing;
}

std::string printed(const VariableBase& holder, bool full = true) {
  std::ostringstream ostr;
  holder.print(ostr, full);
  return ostr.str();
}

// Returns the InputError text, or "no error" when the parse is accepted; other exceptions pass
// through. Links pushed by an accepted parse stay waiting, so callers discard them afterwards.
std::string error_of(const char* text, int flags, int subsid = 15) {
  try {
    Variable link(subsid);
    parse_double_raw(&link, text, flags);
    return "no error";
  } catch (const InputError& exc) {
    return exc.message();
  }
}

class VariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interactive_optimisation = true;
    set_variable_resolver(resolve);
    set_default_proton_frequency(4e8, true);
    discard_dirty_links();
    // Static because x is made from this holder and stays in the table between tests. The two
    // lines below restore value 3 and the varying state, since tests give x other values.
    static VariableBase varying(korvex::List<double>(1, 3.0));
    varying.value.create(1, 3.0);
    varying.isconst = false;
    testing::internal::CaptureStderr();
    define("x", &varying);
    testing::internal::GetCapturedStderr();
  }
  // The resolver and the waiting links are global, so both are cleared for the next test.
  void TearDown() override {
    interactive_optimisation = false;
    set_variable_resolver(nullptr);
    discard_dirty_links();
  }

  const qarvel_testing::ValueLinksGuard links;
  // Puts a holder under a name without parsing, links or the variable map, so even a varying
  // definition can be replaced here.
  static UserVariable& define(const char* name, VariableBase* holder) {
    // A reference into the map: assigning to slot below fills the table entry itself.
    UserVariable*& slot = table()[name];
    if (!slot)
      slot = new UserVariable(name, holder);
    else
      slot->set_value(*holder);
    // Passed on by hand, because no flush takes place here to give the variable its array, sum or
    // fit attributes.
    slot->attributes(holder->attributes());
    return *slot;
  }
};

TEST_F(VariableTest, PlainConstantsMakeNoHolder) {
  // The registries are shared by the process, so the test compares sizes before and after instead
  // of expecting them empty.
  const size_t expressions = expression_links().size(), arrays = array_links().size();
  Variable link(15);
  EXPECT_EQ(parse_double_raw(&link, "2*2.5", 0), 5.0);
  // The link started with subsid 15; the parser sets it to 0 to say the value is constant and
  // needs no binding.
  EXPECT_EQ(link.subsid, 0);
  EXPECT_EQ(link.value_ptr, nullptr);
  EXPECT_EQ(dirty_links_depth(), 0u);
  EXPECT_EQ(expression_links().size(), expressions);
  EXPECT_EQ(array_links().size(), arrays);

  Variable always(15);
  EXPECT_EQ(parse_double_raw(&always, "5", PARSE_ALWAYSNEW), 5.0);
  EXPECT_EQ(always.subsid, 0);
  ASSERT_NE(always.value_ptr, nullptr);
  EXPECT_TRUE(always.value_ptr->isconst);
  EXPECT_EQ(printed(*always.value_ptr), "5");
  EXPECT_EQ(dirty_links_depth(), 0u);
  // A forced holder has nowhere to go without a link, so this is an internal error. A null link is
  // accepted when no holder is needed, and an empty list then gives 0.
  EXPECT_THROW(parse_double_raw(nullptr, "5", PARSE_ALWAYSNEW), korvex::InternalError);
  EXPECT_EQ(parse_double_raw(nullptr, "[]", PARSE_LIST), 0.0);
}

struct fitted_case {
  const char* text;
  double value, error;
};

TEST_F(VariableTest, FittedValuesBindOntoTheirTarget) {
  // Without an explicit error it is a tenth of the value: 5V gives 0.5, and 1.5V0 counts as not
  // given, so 0.15. A percentage is of the value: 20% of 1.5 is 0.3. A p suffix is ppm of the 4e8
  // Hz set in SetUp, 400 Hz each, so 10pV0.5p is 4000 with error 200.
  const fitted_case cases[] = {
      {"5V", 5, 0.5},          {"1.5V", 1.5, 0.15},      {"1.5V0.1", 1.5, 0.1},
      {"1.5V0", 1.5, 0.15},    {"1.5V20%", 1.5, 0.3},    {"100V5%", 100, 5},
      {"-2V0.1", -2, 0.1},     {"10pV", 4000, 400},      {"10pV0.5p", 4000, 200},
      {"{1.5V}", 1.5, 0.15},   {"1.5V0.5p", 1.5, 200},
  };
  for (const fitted_case& c : cases) {
    const size_t before = fit_variables().size();
    Recorder target;
    dirty_links_mark mark;
    Variable link(15);
    EXPECT_DOUBLE_EQ(parse_double_raw(&link, c.text, 0), c.value) << c.text;
    ASSERT_NE(link.value_ptr, nullptr) << c.text;
    const VariableBase& holder = *link.value_ptr;
    EXPECT_TRUE(holder.issimple()) << c.text;
    EXPECT_FALSE(holder.isconst) << c.text;
    EXPECT_EQ(holder.attributes(), unsigned(ATTR_FIT)) << c.text;
    EXPECT_DOUBLE_EQ(holder.get_error(0), c.error) << c.text;
    ASSERT_EQ(fit_variables().size(), before + 1) << c.text;
    VarVariable& fitted = *fit_variables().back();
    EXPECT_DOUBLE_EQ(fitted.fit_parameter().value(), c.value) << c.text;
    EXPECT_DOUBLE_EQ(fitted.fit_parameter().error(), c.error) << c.text;
    // Until the flush the fit variable has no bound target; flushing sets it, passes on the
    // attributes and enters the link in the variable map.
    EXPECT_TRUE(mark.pending());
    mark.flush(&target);
    EXPECT_FALSE(mark.pending());
    EXPECT_EQ(fitted.target, &target);
    EXPECT_EQ(target.attributes, unsigned(ATTR_FIT)) << c.text;
    EXPECT_EQ(variable_map().at({&target, 15}), link.value_ptr) << c.text;
  }
  Variable link(15);
  parse_double_raw(&link, "5V", 0);
  EXPECT_EQ(printed(*link.value_ptr), "5 +/- 0.5");
  discard_dirty_links();
}

TEST_F(VariableTest, FittedValueRefusals) {
  // 0V is refused because a tenth of zero gives no usable error. 0V1 has its own error, but a
  // parameter flagged non-zero may not start at zero.
  const struct {
    const char* text;
    int flags;
    const char* message;
  } cases[] = {
      {"0V", 0, "error cannot be determined from zero parameter - set explicitly"},
      {"1.5V0%", 0, "can't use 0 as a scaling factor!"},
      {"5V", PARSE_NOFIT, "variable quantity not permitted"},
      {"5V", PARSE_INTEGER, "integer quantity cannot be made variable (V)"},
      {"0V1", PARSE_NONZERO, "can't allow this parameter to vary through zero"},
      {"{1,2V}", PARSE_NOFIT, "variable quantity not permitted"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text, c.flags), c.message) << c.text;

  set_frequency_services({nullptr, [] { return false; }, nullptr});
  // The p suffix is refused on either side of the V: here on the value, next on the error alone.
  EXPECT_EQ(error_of("10pV", 0), "Can't combine variable proton frequency with variable shifts");
  EXPECT_EQ(error_of("10V1p", 0), "Can't combine variable proton frequency with variable shifts");
  // The services are global; leaving the lambda in place would make later ppm fits fail.
  set_frequency_services({nullptr, nullptr, nullptr});
  discard_dirty_links();
}

struct rows_case {
  const char* text;
  const char* printed;
  unsigned attributes;
};

TEST_F(VariableTest, ArraysAndSums) {
  // Text before the colon in the printed form is the current value, the first element. A colon
  // inside the brackets is a range, so {1:3} is 1,2,3, while one after them names a dimension.
  // Bracketed lists are flattened into the row.
  const rows_case cases[] = {
      {"{1,2,3}", "1: {1,2,3}", ATTR_ARRAY},
      {"{1,2}:2", "1: {1,2}:2", ATTR_ARRAY},
      {"|1,2,3|", "1: |1,2,3|", ATTR_SUM},
      {"|1,2|:3", "1: |1,2|:3", ATTR_SUM},
      {"|{1,2},{3,4}|", "1: |{1,2},{3,4}|", ATTR_SUM | ATTR_ARRAY},
      {"|{1,2}:1,{3,4}|:2", "1: |{1,2}:1,{3,4}|:2", ATTR_SUM | ATTR_ARRAY},
      {"|1,{2,3}:2|", "1: |1,{2,3}:2|", ATTR_SUM | ATTR_ARRAY},
      {"{1:3}", "1: {1,2,3}", ATTR_ARRAY},
      {"|1:3|", "1: |1,2,3|", ATTR_SUM},
      {"{ 1 , 2 } : 4", "1: {1,2}:4", ATTR_ARRAY},
      {"{1.5V,2}", "1.5: {1.5 +/- 0.15,2}", ATTR_ARRAY | ATTR_FIT},
      {"{1,$x}", "1: {1,$x}", ATTR_ARRAY},
      {"{[1,2],3}", "1: {1,2,3}", ATTR_ARRAY},
  };
  for (const rows_case& c : cases) {
    Variable link(15);
    parse_double_raw(&link, c.text, 0);
    ASSERT_NE(link.value_ptr, nullptr) << c.text;
    EXPECT_TRUE(link.value_ptr->isrows()) << c.text;
    // A row is not constant even when all its elements are.
    EXPECT_FALSE(link.value_ptr->isconst) << c.text;
    EXPECT_EQ(printed(*link.value_ptr), c.printed) << c.text;
    EXPECT_EQ(link.value_ptr->attributes(), c.attributes) << c.text;
    EXPECT_EQ(array_links().back().value_ptr, link.value_ptr) << c.text;
    // These links are never flushed to a target, so each case drops its own before the next one.
    discard_dirty_links();
  }
  // One element is a simple value: constant, its holder kept in the link.
  Variable single(15);
  EXPECT_EQ(parse_double_raw(&single, "{5}", 0), 5.0);
  EXPECT_EQ(single.subsid, 0);
  ASSERT_NE(single.value_ptr, nullptr);
  EXPECT_TRUE(single.value_ptr->issimple());
  EXPECT_TRUE(single.value_ptr->isconst);
  // The element expression keeps its position in the expression's result.
  Variable mixed(15);
  parse_double_raw(&mixed, "{1,[$x,7]}", 0);
  const VariableBase& holder = *mixed.value_ptr;
  // The elements are 1, $x and 7. The plain 1 has no expression; the other two share that of
  // [$x,7] and pick results 0 and 1 from it, although 7 alone is constant.
  ASSERT_EQ(holder.element_expressions.size(), 3u);
  EXPECT_EQ(holder.element_expressions[0], nullptr);
  EXPECT_EQ(holder.element_expressions[1], holder.element_expressions[2]);
  EXPECT_EQ(holder.element_indices(1), 0u);
  EXPECT_EQ(holder.element_indices(2), 1u);
  discard_dirty_links();
}

TEST_F(VariableTest, DimensionsAreDeclared) {
  // The declarations gather in a shared record, so it is emptied before the sizes are checked.
  declared_dimensions().arrays.clear();
  declared_dimensions().sums.clear();
  Variable link(15);
  // The sum has two terms, the inner array and 4, so dimension 3 has size 2; the inner array gives
  // dimension 2 size 3.
  parse_double_raw(&link, "|{1,2,3}:2,4|:3", 0);
  EXPECT_EQ(declared_dimensions().sums[3], std::vector<size_t>{2});
  EXPECT_EQ(declared_dimensions().arrays[2], std::vector<size_t>{3});
  EXPECT_EQ(declared_dimensions().arrays.count(0), 0u);
  discard_dirty_links();
}

TEST_F(VariableTest, RefusedForms) {
  // A subsid of 0 marks a link that takes nothing but a plain constant, so it refuses $x+1 and
  // even a constant list. PARSE_NOSUM leaves arrays alone, as the "no error" row shows.
  const struct {
    const char* text;
    int flags;
    int subsid;
    const char* message;
  } cases[] = {
      {"{1,2}", PARSE_NOARRAY, 15, "{} arrayed quantity not permitted in this context"},
      {"|1,2|", PARSE_NOSUM, 15, "|| arrayed quantity not permitted in this context"},
      {"{1,2}", PARSE_NOSUM, 15, "no error"},
      {"[1,2,3]", 0, 15, "Can't use list result here"},
      {"[1,2,3]", PARSE_LIST, 0, "Can't use non-constant value here"},
      {"$x+1", 0, 0, "Can't use non-constant value here"},
      {"$x+1", PARSE_CONSTANT, 15, "Can't use non-const expressions here"},
      {"{}", 0, 15, "Failed to parse numerical / expression value at: \"{}\""},
      {"||", 0, 15, "Failed to parse numerical / expression value at: \"||\""},
      {"{1,2} 3", 0, 15, "Failed to parse numerical / expression value at: \"{1,2} 3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text, c.flags, c.subsid), c.message) << c.text;
  EXPECT_EQ(error_of("$x+1", 0, 0), "Can't use non-constant value here");
  discard_dirty_links();
}

TEST_F(VariableTest, ConstantListsLeaveAConstantHolder) {
  Variable link(15);
  // The return value is just the first element; the full list is in the holder, and
  // get_single_value throws rather than pick one of three.
  EXPECT_EQ(parse_double_raw(&link, "[1,2,3]", PARSE_LIST), 1.0);
  EXPECT_EQ(link.subsid, 0);
  ASSERT_NE(link.value_ptr, nullptr);
  EXPECT_TRUE(link.value_ptr->isconst);
  EXPECT_EQ(printed(*link.value_ptr, false), "1 2 3");
  EXPECT_THROW(get_single_value(link), korvex::Failed);
  EXPECT_EQ(dirty_links_depth(), 0u);
}

TEST_F(VariableTest, ExpressionValuesFollowTheirVariables) {
  UserVariable& x = *table()["x"];
  Recorder target;
  dirty_links_mark mark;
  Variable link(15);
  // A non-constant expression returns 0 instead of 6+3, so callers must look at the link, whose
  // subsid stays 15, and not at the return value.
  EXPECT_EQ(parse_double_raw(&link, "2*3+$x", 0), 0.0);
  EXPECT_EQ(link.subsid, 15);
  ASSERT_NE(link.value_ptr, nullptr);
  EXPECT_TRUE(link.value_ptr->isexpression());
  // 2*3 is folded to 6 while parsing, leaving three nodes: 6, $x and the addition.
  EXPECT_EQ(link.value_ptr->expression.size(), 3u);
  EXPECT_EQ(expression_links().back().value_ptr, link.value_ptr);
  mark.flush(&target);
  EXPECT_EQ(target.attributes, 0u);
  EXPECT_EQ(variable_map().at({&target, 15}), link.value_ptr);

  x.set(5.0, 15);
  // Emptied so that the record checked below must come from update_expression_links: 6+5 gives 11.
  target.sets.clear();
  update_expression_links();
  ASSERT_FALSE(target.sets.empty());
  EXPECT_EQ(target.sets.back(), (std::pair<int, std::vector<double>>{15, {11.0}}));
  std::ostringstream ostr;
  expression_links().back().print(ostr, true);
  EXPECT_EQ(ostr.str(), "p15: 11 (6+$x)");

  // A list value goes through set (list); a target that takes none ends the run.
  x.set(korvex::List<double>(2, 1.0), 15);
  update_expression_links();
  EXPECT_EQ(target.sets.back().second, (std::vector<double>{7.0, 7.0}));
  ScalarOnly scalar;
  // A second link to the same holder, which now has two values, aimed at a target without a list
  // overload of its own.
  Variable to_scalar(3, nullptr, link.value_ptr);
  to_scalar.bind(&scalar);
  testing::internal::CaptureStderr();
  EXPECT_THROW(to_scalar.apply(), InputError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't set this setable quantity (scalar3) to a list\n");
  x.set(3.0, 15);
}

TEST_F(VariableTest, DependenciesOnVaryingVariables) {
  testing::internal::CaptureStderr();
  Variable a(15), f(15), s(15);
  parse_double_raw(&a, "{1,2}", 0);
  parse_double_raw(&f, "2V", 0);
  parse_double_raw(&s, "|1,2|", 0);
  define("arr", a.value_ptr);
  define("fit", f.value_ptr);
  define("sum", s.value_ptr);
  testing::internal::GetCapturedStderr();
  // The holders are now owned by name in the table, and the links that made them will not be
  // flushed.
  discard_dirty_links();
  // A variable's attributes reach every expression that uses it, so the flags forbid indirect use
  // as well; in $sum+$arr below both attributes combine.
  EXPECT_EQ(error_of("$arr*2", PARSE_NOARRAY), "Dependency on arrayed variable not permitted in this context");
  EXPECT_EQ(error_of("$fit*2", PARSE_NOFIT), "Dependency on fitting variable not permitted in this context");
  EXPECT_EQ(error_of("$sum*2", PARSE_NOSUM), "Dependency on sum || parameter not permitted in this context");
  EXPECT_EQ(error_of("$arr*2", PARSE_NOSUM), "no error");
  Variable link(15);
  parse_double_raw(&link, "$sum+$arr", 0);
  EXPECT_EQ(link.value_ptr->attributes(), unsigned(ATTR_SUM | ATTR_ARRAY));
  discard_dirty_links();
}

TEST_F(VariableTest, VariableLinesAndRedefinition) {
  testing::internal::CaptureStderr();
  UserVariable& a = variable_line("a_const", "[1,2]*2");
  EXPECT_TRUE(a.isconstant());
  std::ostringstream ostr;
  ostr << a;
  EXPECT_EQ(ostr.str(), "a_const = 2 4 (const, unused)");
  // Redefining a constant keeps the same variable object, so the reference a sees the new value.
  variable_line("a_const", "7");
  EXPECT_EQ(a.get()(0), 7.0);

  UserVariable& arrayed = variable_line("arrayed", "{1,2,3}");
  std::ostringstream ostr2;
  ostr2 << arrayed;
  EXPECT_EQ(ostr2.str(), "arrayed = 1: {1,2,3} (unused) [array]");
  variable_line("summed", "|1,2|");
  variable_line("expr", "$x*2");
  UserVariable& fitted = variable_line("fitted", "2V0.5");
  std::ostringstream ostr3;
  ostr3 << fitted;
  EXPECT_EQ(ostr3.str(), "fitted = 2 +/- 0.5 (unused) [fit-variable]");
  testing::internal::GetCapturedStderr();

  // A definition that is not constant is in the variable map: no redefinition.
  for (const char* name : {"arrayed", "fitted", "summed", "expr"})
    for (const char* value : {"1", "{4,5}"}) {
      // Even the constant 1 is refused: what counts is that the existing definition varies, not
      // what replaces it.
      try {
        variable_line(name, value);
        ADD_FAILURE() << name << " redefined";
      } catch (const InputError& exc) {
        EXPECT_EQ(exc.message(), "Can only redefine const variable") << name;
      }
    }
  // Without ALWAYSNEW a registered key is a fault of the program.
  Variable link(15, table()["arrayed"]);
  EXPECT_THROW(parse_double_raw(&link, "1", 0), korvex::InternalError);
  // A constant holder in the map may only take constants.
  Recorder target;
  Variable constant(15);
  parse_double_raw(&constant, "[1,2]", PARSE_LIST | PARSE_ALWAYSNEW);
  // The parse set subsid to 0 for a constant. It must be 15 again before bind, or the map key
  // would not match the one the next link looks up.
  constant.subsid = 15;
  constant.bind(&target);
  Variable again(15, &target);
  try {
    parse_double_raw(&again, "$x", PARSE_ALWAYSNEW);
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "Can only overwrite existing variable with constant expression");
  }
  discard_dirty_links();
}

TEST_F(VariableTest, DirtyLinks) {
  Recorder target;
  {
    dirty_links_mark mark;
    Variable a(15), b(16);
    parse_double_raw(&a, "{1,2}", 0);
    parse_double_raw(&b, "3V", 0);
    EXPECT_EQ(dirty_links_depth(), 2u);
    // A stale value, there to show that the flush replaces the attributes and does not add to
    // them.
    target.attributes = 0x4000;
    mark.flush(&target);
    EXPECT_EQ(target.attributes, unsigned(ATTR_ARRAY | ATTR_FIT));
    EXPECT_EQ(dirty_links_depth(), 0u);
  }
  {
    dirty_links_mark mark;
    Variable a(15);
    parse_double_raw(&a, "{1,2}", 0);
    // Flushing to no target drops the waiting links and still satisfies the mark, so its
    // destructor does not warn.
    mark.flush(nullptr);
    EXPECT_EQ(dirty_links_depth(), 0u);
  }
  testing::internal::CaptureStderr();
  {
    // This block ends without a flush: the destructor warns but leaves the link waiting, which is
    // what check_dirty_links finds next.
    dirty_links_mark mark;
    Variable a(15);
    parse_double_raw(&a, "{1,2}", 0);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning: mark destroyed before flush (ignore if triggered by exception)"),
            std::string::npos);
  // The copy waiting has no target: nothing to print, and the input error all the same.
  testing::internal::CaptureStderr();
  EXPECT_THROW(check_dirty_links(), InputError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  discard_dirty_links();
  Variable waiting(15, &target);
  // A local holder, so the link pointing to it has to be discarded before the test returns.
  VariableBase four(korvex::List<double>(1, 4.0));
  waiting.value_ptr = &four;
  push_dirty_link(&waiting);
  testing::internal::CaptureStderr();
  try {
    check_dirty_links();
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "Line finished with dirty objects uncleared");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "p15: 4\n");
  discard_dirty_links();
}

TEST_F(VariableTest, LinkAndHolderFaults) {
  Variable link(15);
  EXPECT_THROW(link.bind(nullptr), korvex::InvalidParameter);
  // Key and name need a target, and value needs a holder; a new link has neither.
  EXPECT_THROW(link.key(), korvex::InternalError);
  EXPECT_THROW(link.name(), korvex::InternalError);
  EXPECT_THROW(link.value(), korvex::Undefined);
  EXPECT_THROW(link.print(std::cout), korvex::InternalError);
  EXPECT_THROW(UserVariable(nullptr, nullptr), korvex::InvalidParameter);
  // Supplies just get, so the calls below reach the base class versions of set_const and value,
  // which throw.
  class Fixed : public RealVariable {
   public:
    Fixed() : RealVariable("fixed", false, true, 0) {}
    const korvex::BaseList<double> get() const override { return korvex::BaseList<double>(); }
  } fixed;
  EXPECT_THROW(fixed.set_const(false), korvex::InternalError);
  EXPECT_THROW(fixed.value(), korvex::Undefined);

  VariableBase holder(2.0, 0.5);
  EXPECT_FALSE(holder.isconst);
  EXPECT_EQ(holder.get_error(0), 0.5);
  // A holder made with an error has one for index 0 and checks the range. The list holder below
  // was given no errors and answers 0 for index 3 instead of throwing.
  EXPECT_THROW(holder.get_error(1), korvex::BadIndex);
  EXPECT_THROW(holder.set_error(1, 0.1), korvex::BadIndex);
  EXPECT_EQ(VariableBase(korvex::List<double>(1, 1.0)).get_error(3), 0.0);
  EXPECT_EQ(holder.current_error(), 0.5);
  // A zero error makes the value constant, whereas 0.5 made it varying.
  EXPECT_TRUE(VariableBase(2.0, 0.0).isconst);
}

TEST_F(VariableTest, UserVariableSetsItsValue) {
  testing::internal::CaptureStderr();
  UserVariable& v = variable_line("settable", "[1,2,3]");
  testing::internal::GetCapturedStderr();
  // A scalar replaces the whole list, so the size drops from three to one.
  v.set(4.0, 15);
  EXPECT_EQ(v.get().size(), 1u);
  EXPECT_EQ(v.get()(0), 4.0);
  korvex::List<double> list(2, 9.0);
  v.set(list, 15);
  EXPECT_EQ(v.get().size(), 2u);
  // The source is the variable's own value, so set must cope with its argument being the list it
  // overwrites.
  v.set(v.value().value, 15);
  EXPECT_EQ(v.get()(1), 9.0);
  std::ostringstream name;
  v.printvariablename(name, 99);
  EXPECT_EQ(name.str(), "settable");
}

TEST_F(VariableTest, IntegerAndIndexLists) {
  // Three words, each taken by one call below: 1.05 is near enough to round to 1 and 2:4 expands,
  // giving 1,2,3,4.
  char line[] = "1.05,2:4 0,1 1.5";
  parser_setline(line);
  korvex::List<int> ints;
  parse_int_list(ints, 0);
  ASSERT_EQ(ints.size(), 4u);
  EXPECT_EQ(ints(0), 1);
  EXPECT_EQ(ints(3), 4);
  korvex::List<size_t> indices;
  try {
    // 0 is below the minimum of 1. The refused word is still consumed, so the next call reads 1.5,
    // which is too far from an integer.
    parse_unsigned_list(indices, 1, 0);
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "list contains elements less than 1");
  }
  try {
    parse_int_list(ints, 0);
    ADD_FAILURE();
  } catch (const korvex::Failed& exc) {
    EXPECT_NE(std::string(exc.message()).find("does not round to integer"), std::string::npos);
  }
  char indexline[] = "1,3";
  parser_setline(indexline);
  parse_unsigned_list(indices, 1, 0);
  // The lower limit is also subtracted, turning the 1-based 1,3 into the indices 0 and 2.
  EXPECT_EQ(indices(0), 0u);
  EXPECT_EQ(indices(1), 2u);
}

TEST_F(VariableTest, PpmOfAGivenNucleus) {
  char line[] = "10p";
  parser_setline(line);
  // 10 ppm of 400 MHz is 4000 Hz, halved by the ratio 0.5. The ratio holds for this call alone;
  // the current one is back at its default afterwards.
  EXPECT_DOUBLE_EQ(parse_double_for_nucleus(nullptr, 0, 0.5), 2000.0);
  EXPECT_EQ(current_nucleus_ratio, default_nucleus_ratio);
  double hz = 2.0;
  ppm_to_hz(hz, 0);
  EXPECT_DOUBLE_EQ(hz, 800.0);
  // Without a proton frequency there is no ppm scale, so conversion throws; the setting is global
  // and is put back below.
  set_default_proton_frequency(0.0);
  EXPECT_THROW(ppm_to_hz(hz, 0), InputError);
  set_default_proton_frequency(4e8);
  // Reading stops at the first character that is not a digit. No digits and a number too large
  // both give 0, so callers cannot tell these from a written 0.
  EXPECT_EQ(parse_decimal_or_zero("12x"), 12u);
  EXPECT_EQ(parse_decimal_or_zero("x"), 0u);
  EXPECT_EQ(parse_decimal_or_zero("99999999999"), 0u);
}

}  // namespace variable_test
