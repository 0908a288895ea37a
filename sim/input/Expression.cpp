// The expression tree: the pool, operators, ranges, leaves and printing.
#include "sim/input/Expression.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "korvex/Exceptions"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/StorageLimit.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"

using korvex::Failed;
using korvex::InternalError;
using korvex::List;

namespace expression_detail {

// The format must hold exactly one %c conversion, since op is the only argument passed.
[[noreturn]] void operator_failure(const char* format, char op) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, op);
  throw Failed(buffer);
}

[[noreturn]] void operator_mismatch(char op, size_t left, size_t right) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "Arguments to operator %c have incompatible lengths", op);
  throw korvex::Mismatch(buffer, left, right);
}

// A list for the duration of one evaluation step, taken from a pool by nesting depth, so
// that repeated evaluations reuse the storage of the last one.
class scratch_list {
 public:
  scratch_list() : list_(acquire()) {}
  // Only the level goes down; the list stays in the pool with its storage. The destructor does not
  // check which list it gives back, so scratch lists must end in the reverse order of their
  // creation, as local variables do.
  ~scratch_list() { --depth(); }
  scratch_list(const scratch_list&) = delete;
  scratch_list& operator=(const scratch_list&) = delete;
  List<double>& operator*() { return list_; }

 private:
  // Each list sits behind its own pointer, so growing the vector does not move the lists that
  // outer evaluation steps still refer to.
  static std::vector<std::unique_ptr<List<double>>>& pool() {
    static auto& lists = *new std::vector<std::unique_ptr<List<double>>>;
    return lists;
  }
  static size_t& depth() {
    static size_t level = 0;
    return level;
  }
  static List<double>& acquire() {
    auto& lists = pool();
    size_t& level = depth();
    // The pool grows only when nesting goes deeper than before. With two lists in the pool and
    // level 2, a third is made; the next evaluation of that depth finds it ready. A reused list
    // still holds old values, so its user must overwrite them.
    if (level == lists.size()) lists.push_back(std::make_unique<List<double>>());
    return *lists[level++];
  }
  List<double>& list_;
};

}  // namespace expression_detail

// ---- Expression

const ExpressionBase& Expression::root() const {
  // The last node is the root because children are pushed before their parent. Pushing another
  // node therefore changes what the expression evaluates to.
  if (nodes_.empty()) throw korvex::Undefined("Expression");
  return *nodes_.back();
}

// The returned index is what a parent stores as its child, so it stays valid only while the nodes
// before it are kept.
size_t Expression::push(ExpressionBase* node) {
  nodes_.emplace_back(node);
  return nodes_.size() - 1;
}

void Expression::print(std::ostream& ostr) const {
  if (nodes_.empty())
    ostr << "<undefined>";
  else
    root().print(ostr, *this);
}

std::ostream& operator<<(std::ostream& ostr, const Expression& expr) {
  expr.print(ostr);
  return ostr;
}

void Expression::evaluate(List<double>& result) const {
  reset_function_stacks();
  // Handlers are tried in order. The library's exception stands first so that it gets its own
  // message even if it also derives from std::exception.
  try {
    failed_at_prompt([&] { root().get(result, *this); });
  } catch (const korvex::MatrixException& exc) {
    parser_printcontext(std::cerr) << "Error: " << exc << "when evaluating: " << *this << '\n';
    error_exit(3);
  } catch (const std::exception& exc) {
    parser_printcontext(std::cerr) << "error '" << exc.what() << "' evaluating: " << *this << '\n';
    error_exit(3);
  }
}

void Expression::evaluate_throwing(List<double>& result) const {
  reset_function_stacks();
  root().get(result, *this);
}

bool Expression::isconstant() const {
  if (nodes_.empty()) return true;
  // -1 means that no index has been recorded yet. Only the yes or no answer is used here, and the
  // index is dropped.
  int lowest = -1;
  return root().isconstant(lowest, *this);
}

int Expression::variable_attributes() const {
  return nodes_.empty() ? 0 : variable_attributes_of_tree(root(), *this);
}

// A node is constant when all its children are, so a leaf that does not override this is constant
// and leaves lowest alone. The walk stops at the first child that can change, and lowest then
// covers only the part visited so far.
bool ExpressionBase::isconstant(int& lowest, const Expression& expr) const {
  if ((verbose & VER_PARSE) && verbose_level > 1) {
    std::cout << "Evaluating const status of expression " << static_cast<const void*>(this) << ": ";
    print(std::cout, expr);
    std::cout << '\n';
  }
  for (size_t i = children_.size(); i-- > 0;) {
    const size_t index = children_(i);
    if (!expr(index).isconstant(lowest, expr)) return false;
    // A child does not know its own index, so the parent records it. For 2+3 in the pool [2, 3,
    // (2+3)], child 1 is visited first and then child 0, taking lowest from -1 to 1 to 0.
    if (lowest < 0 || lowest > static_cast<int>(index)) lowest = static_cast<int>(index);
  }
  return true;
}

// Unlike the constant test, this has no early exit: the bits of every child are needed for the
// union.
int variable_attributes_of_tree(const ExpressionBase& node, const Expression& expr) {
  int bits = node.variable_attributes();
  for (size_t i = 0; i < node.children().size(); ++i)
    bits |= variable_attributes_of_tree(expr(node.child(i)), expr);
  return bits;
}

double evaluate_scalar(const ExpressionBase& node, const Expression& expr) {
  expression_detail::scratch_list scratch;
  List<double>& value = *scratch;
  node.get(value, expr);
  // An empty list fails here just as a longer one does, so value(0) below is always present.
  if (value.size() != 1) throw Failed("Scalar result expected in this context");
  return value(0);
}

void print_value_list(std::ostream& ostr, const korvex::BaseList<double>& values, char open) {
  if (values.size() == 1) {
    ostr << values(0);
    return;
  }
  ostr << open;
  const bool all = (verbose & VER_GEN) && verbose_level > 1;
  // The cut starts at 32 values, so the note never stands for a single item: 31 values are printed
  // in full, while 32 give 30 values and "2 items omitted".
  const size_t shown = (!all && values.size() > 31) ? 30 : values.size();
  for (size_t i = 0; i < shown; ++i) {
    if (i) ostr << ',';
    ostr << values(i);
  }
  if (shown < values.size()) ostr << ", " << (values.size() - shown) << " items omitted";
  ostr << matchingbracket(open);
}

// ---- Operators

ExpressionBinary::ExpressionBinary(char op, size_t left, size_t right) : op_(op) {
  // The order matters: print and get take child 0 as the left operand and child 1 as the right
  // one.
  children_.push_back(left);
  children_.push_back(right);
}

// The brackets are written around every operation, so the grouping of the tree shows without
// knowing operator precedence.
void ExpressionBinary::print(std::ostream& ostr, const Expression& expr) const {
  ostr << '(';
  expr(child(0)).print(ostr, expr);
  ostr << op_;
  expr(child(1)).print(ostr, expr);
  ostr << ')';
}

// The left operand is evaluated straight into result and the right one into a scratch list; the
// operator then overwrites result element by element. A single value on either side is combined
// with each element of the other: [1,2,3]*2 gives [2,4,6].
void ExpressionBinary::get(List<double>& result, const Expression& expr) const {
  expr(child(0)).get(result, expr);
  const ExpressionBase& right_node = expr(child(1));
  expression_detail::scratch_list scratch;
  List<double>& right = *scratch;
  right_node.get(right, expr);
  // Only the right operand's node decides this, once for the whole list. It matters for the power
  // operator, which multiplies out small integer exponents.
  const bool integer = right_node.isinteger();
  auto op = [this, integer](double a, double b) {
    return integer ? apply_integer(a, round_to_int(b)) : apply(a, b);
  };
  const size_t nl = result.size(), nr = right.size();
  // Tested first so that two empty lists give an empty result instead of reaching the failures
  // below.
  if (nl == nr) {
    for (size_t i = nl; i-- > 0;) result(i) = op(result(i), right(i));
  } else if (nr == 0) {
    // A single value combined with an empty list gives an empty list; only a left list of two or
    // more values is refused.
    if (nl >= 2) expression_detail::operator_failure("Empty (right) argument to operator %c", op_);
    result.clear();
  } else if (nr == 1) {
    for (size_t i = nl; i-- > 0;) result(i) = op(result(i), right(0));
  } else if (nl == 1) {
    // Saved before create, which resizes the very list that holds the value.
    const double left = result(0);
    result.create(static_cast<long>(nr));
    for (size_t i = nr; i-- > 0;) result(i) = op(left, right(i));
  } else if (nl == 0) {
    // Reached only when the right side has two or more values. An empty left side with a single
    // right value was handled above and stays empty.
    expression_detail::operator_failure("Empty (left) argument to operator %c", op_);
  } else {
    expression_detail::operator_mismatch(op_, nl, nr);
  }
}

double ExpressionAdd::apply(double a, double b) const { return a + b; }
double ExpressionSubtract::apply(double a, double b) const { return a - b; }
double ExpressionMultiply::apply(double a, double b) const { return a * b; }
double ExpressionDivide::apply(double a, double b) const {
  // Floating-point division would not stop by itself: it would give an infinity or NaN that
  // travels on through the expression.
  if (b == 0.0) throw Failed("divide failed: divide by zero");
  return a / b;
}
double ExpressionModulus::apply(double a, double b) const {
  if (b == 0.0) throw Failed("modulus failed: divide by zero");
  // The result takes the sign of the left operand: -7 % 3 gives -1, not 2.
  return std::fmod(a, b);
}
// Comparisons give 1 or 0 as ordinary numbers, so their results can be used in further arithmetic.
double ExpressionGT::apply(double a, double b) const { return a > b ? 1.0 : 0.0; }
double ExpressionLT::apply(double a, double b) const { return a < b ? 1.0 : 0.0; }
double ExpressionPower::apply(double a, double b) const { return std::pow(a, b); }
double ExpressionPower::apply_integer(double a, int n) const {
  switch (n) {
    case 0: return 1.0;
    case 1: return a;
    case 2: return a * a;
    case 3: return a * a * a;
    // Negative exponents and those above 3 go through the general power function.
    default: return apply(a, n);
  }
}

ExpressionUnary::ExpressionUnary(size_t child) { children_.push_back(child); }

void ExpressionUnary::get(List<double>& result, const Expression& expr) const {
  expr(child(0)).get(result, expr);
  for (size_t i = result.size(); i-- > 0;) result(i) = apply(result(i));
}

void ExpressionMinus::print(std::ostream& ostr, const Expression& expr) const {
  ostr << '-';
  expr(child(0)).print(ostr, expr);
}

// ---- Ranges

ExpressionRange::ExpressionRange(size_t start, size_t end) {
  // The number of children tells the two forms apart later: two are start and end, three are
  // start, step and end. The end is last in both.
  children_.push_back(start);
  children_.push_back(end);
}

ExpressionRange::ExpressionRange(size_t start, size_t step, size_t end) {
  children_.push_back(start);
  children_.push_back(step);
  children_.push_back(end);
}

void ExpressionRange::print(std::ostream& ostr, const Expression& expr) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i) ostr << ':';
    expr(child(i)).print(ostr, expr);
  }
}

// Each bound must evaluate to exactly one value. The number of values is worked out first, and
// result is filled only once that number is accepted.
void ExpressionRange::get(List<double>& result, const Expression& expr) const {
  const bool stepped = children_.size() == 3;
  const double step = stepped ? evaluate_scalar(expr(child(1)), expr) : 1.0;
  const double start = evaluate_scalar(expr(child(0)), expr);
  const double end = evaluate_scalar(expr(children_.back()), expr);
  // floor(q + 1) with a relative tolerance against rounding of the step.
  const double q = (end - start) / step;
  // For 0:0.1:0.3 the quotient comes out just under 3, and without the tolerance the last value
  // would be lost. The added 3e-9 lifts x just above 4, giving the four values 0, 0.1, 0.2 and
  // 0.3.
  const double x = q + 1.0 + 1e-9 * std::max(1.0, std::fabs(q));
  long count = 0;
  // A step of zero makes q infinite or NaN. Neither passes this test, so count stays 0 and no such
  // value is converted to an integer.
  if (x >= 1.0 && x < 2147483648.0) count = static_cast<long>(std::floor(x));
  if (count < 1) {
    // Only a range with a written step fails when empty. 5:1 has q = -4 and quietly gives an empty
    // list, while 5:1:1 ends here.
    if (stepped) throw Failed("<start>:<step>:<end> gives empty range");
    result.clear();
    return;
  }
  // Refused before it is made, as the values of a data set are (counted without the
  // tolerance, which grows with the range).
  const double values = std::floor(q + 1.0 + 1e-6);
  if (values * sizeof(double) > storage_limit_bytes)
    throw Failed(("range too large: " + std::to_string(static_cast<long long>(values)) +
                  " values need " + std::to_string(static_cast<long long>(values * sizeof(double))) +
                  " bytes (storage limit " +
                  std::to_string(static_cast<long long>(storage_limit_bytes)) + " bytes)")
                     .c_str());
  result.create(count);
  // Each value is computed from its index and not by adding the step repeatedly, so rounding
  // errors do not build up along the range.
  for (long i = 0; i < count; ++i) result(i) = static_cast<double>(i) * step + start;
}

// ---- Leaves

ExpressionConstant::ExpressionConstant(double value, bool integer) : values_(1, value), integer_(integer) {}

ExpressionConstant::ExpressionConstant(const korvex::BaseList<double>& values, bool integer)
    : values_(values), integer_(integer) {}

ExpressionConstant::ExpressionConstant(const ExpressionBase& node, const Expression& expr, bool integer)
    : integer_(integer) {
  // The node is evaluated here and never again by this object. A failure in it leaves the
  // constructor, so no constant is made.
  node.get(values_, expr);
}

namespace expression_detail {
void print_constant(std::ostream& ostr, const korvex::BaseList<double>& values, bool integer) {
  // Tested here because the list printer would write an empty list as a bare pair of brackets.
  if (values.empty())
    ostr << "<empty>";
  else
    print_value_list(ostr, values, '[');
  if (integer) ostr << " (integer)";
}
}  // namespace expression_detail

void ExpressionConstant::print(std::ostream& ostr, const Expression&) const {
  expression_detail::print_constant(ostr, values_, integer_);
}

void ExpressionConstant::get(List<double>& result, const Expression&) const { result = values_; }

void ExpressionReference::print(std::ostream& ostr, const Expression&) const {
  expression_detail::print_constant(ostr, *values_, integer_);
}

// The list is read through the pointer at each evaluation, so values refilled in between are seen.
// It must outlive this node and its clones, which share the pointer.
void ExpressionReference::get(List<double>& result, const Expression&) const { result = *values_; }

void ExpressionVariable::print(std::ostream& ostr, const Expression&) const {
  ostr << '$' << variable_->name();
}

// Asks the variable anew at each evaluation, so the tree need not be rebuilt when its value
// changes.
void ExpressionVariable::get(List<double>& result, const Expression&) const { result = variable_->get(); }

// The answer is the variable's own. The lowest index is left alone, since the parent records this
// node's position.
bool ExpressionVariable::isconstant(int&, const Expression&) const { return variable_->isconstant(); }

int ExpressionVariable::variable_attributes() const { return static_cast<int>(variable_->attributes()); }

// ---- ppm values

namespace expression_detail {
// The constant status of ppm values, fixed by its first query.
int shift_constant = -1;
}  // namespace expression_detail

// The ratio is looked up once and kept. A zero proton frequency is refused here only if it can no
// longer change; otherwise the check waits for the evaluation.
ExpressionShift::ExpressionShift(unsigned nucleus, double value) : values_(1, value) {
  const frequency_services& hooks = get_frequency_services();
  ratio_ = hooks.nucleus_ratio(nucleus);
  if (hooks.proton_frequency() == 0.0 && hooks.proton_frequency_constant())
    input_error("proton_frequency must be set for ppm qualifiers to be used");
}

void ExpressionShift::print(std::ostream& ostr, const Expression&) const {
  print_value_list(ostr, values_, '[');
  ostr << " ppm";
}

void ExpressionShift::get(List<double>& result, const Expression&) const {
  const double proton = get_frequency_services().proton_frequency();
  if (proton == 0.0) input_error("proton_frequency not set");
  // The stored values stay in ppm and only the copy is scaled, so a later evaluation can use
  // another proton frequency. With a frequency of 5e8 and a ratio of 0.25 the factor is 125, and
  // 10 ppm becomes 1250.
  result = values_;
  const double factor = proton * ratio_ * 1e-6;
  for (size_t i = 0; i < result.size(); ++i) result(i) *= factor;
}

bool ExpressionShift::isconstant(int&, const Expression&) const {
  // A negative value means not asked yet. The answer is shared by all ppm nodes, so a later change
  // in what the frequency services report does not reach any of them.
  if (expression_detail::shift_constant < 0)
    expression_detail::shift_constant = get_frequency_services().proton_frequency_constant() ? 1 : 0;
  return expression_detail::shift_constant == 1;
}
