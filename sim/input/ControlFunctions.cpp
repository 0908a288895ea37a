// The built-in control and utility functions: if, switch, switchdefault, echo,
// badparameter, mutable, const, and the split functions of tuple assignments.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "sim/input/BuiltinFunctions.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"

using korvex::InvalidParameter;
using korvex::List;

namespace control_functions_detail {

// Appends list to result.
void append(List<double>& result, const List<double>& list) {
  // Elements are added after those already in result, so the switch functions can join several
  // chosen alternatives into one list.
  for (size_t i = 0; i < list.size(); ++i) result.push_back(list(i));
}

// The lowest pool index of the node's sub-expression (the node's own when it has no
// children).
int subtree_lowest(const ExpressionBase& node, const Expression& expr, int own) {
  // Starts from the node's own index and takes the minimum over the recursive results of its
  // children, so a node without children yields own.
  int lowest = own;
  for (size_t i = 0; i < node.children().size(); ++i) {
    const size_t index = node.child(i);
    const int below = subtree_lowest(expr(index), expr, static_cast<int>(index));
    if (below < lowest) lowest = below;
  }
  return lowest;
}

// n (argument 1) and i (argument 2) of a split function.
void split_arguments(int& n, int& i, const char* name) {
  // Both numbers are taken from the first element of their argument and rounded. The error texts
  // count arguments from one, so getarg(1) is reported as argument 2.
  n = round_to_int(ExpressionGeneralFunction::getarg(1)(0));
  i = round_to_int(ExpressionGeneralFunction::getarg(2)(0));
  if (n <= 0) throw InvalidParameter((std::string(name) + " argument 2").c_str());
  // i is one-based: with n = 3 the values 1, 2 and 3 pass, while 0 and 4 throw.
  if (i <= 0 || i > n) throw InvalidParameter((std::string(name) + " argument 3").c_str());
}

korvex::List<size_t> three(size_t a, size_t b, size_t c) {
  korvex::List<size_t> children;
  children.push_back(a);
  children.push_back(b);
  children.push_back(c);
  return children;
}

}  // namespace control_functions_detail

using namespace control_functions_detail;

void FunctionIf::evaluate(List<double>& result) const {
  // Only the chosen branch is requested. The condition is the first element of argument 0, and a
  // value that chop_small turns into zero selects argument 2.
  result = getarg(chop_small(getarg(0)(0)) != 0.0 ? 1 : 2);
}

void FunctionSwitch::evaluate(List<double>& result) const {
  const size_t n = argument_count();
  if (n < 3) input_error("switch() has less than three arguments!");
  const List<double> selectors(getarg(0));
  // Argument 0 holds the selectors, so the position among the n - 1 alternatives is shifted by
  // one. The chosen lists are joined in selector order.
  for (size_t i = 0; i < selectors.size(); ++i)
    append(result, getarg(1 + position_of_index(n - 1, selectors(i))));
}

void FunctionSwitchDefault::evaluate(List<double>& result) const {
  const size_t n = argument_count();
  if (n < 3) input_error("switchdefault() has less than three arguments!");
  const List<double> selectors(getarg(0));
  // Two arguments are not numbered alternatives: the selectors (0) and the default (n - 1). With
  // five arguments, selectors 1 to 3 pick arguments 1 to 3, while 0 or 7 picks argument 4.
  const size_t alternatives = n - 2;
  for (size_t i = 0; i < selectors.size(); ++i) {
    const int k = round_to_int(selectors(i));
    append(result, getarg(k >= 1 && static_cast<size_t>(k) <= alternatives ? static_cast<size_t>(k)
                                                                           : n - 1));
  }
}

void FunctionEcho::evaluate(List<double>& result) const {
  result = getarg(0);
  print_value_list(std::cout, result, '[');
  std::cout << '\n';
}

// Ends in an exception on purpose of the input: the value list of argument 0 becomes the message,
// and result is left untouched.
void FunctionBadParameter::evaluate(List<double>&) const {
  std::ostringstream text;
  print_value_list(text, getarg(0), '[');
  throw InvalidParameter(text.str().c_str());
}

void FunctionMutable::evaluate(List<double>& result) const { result = getarg(0); }

void FunctionConst::evaluate(List<double>& result) const { result = getarg(0); }

// Reports constant whatever the arguments are, and lowers lowest to the smallest pool index used
// below them. A negative lowest means that no index has been noted yet.
bool FunctionConst::isconstant(int& lowest, const Expression& expr) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    const int below = subtree_lowest(expr(child(i)), expr, static_cast<int>(child(i)));
    if (lowest < 0 || below < lowest) lowest = below;
  }
  return true;
}

FunctionSplitRow::FunctionSplitRow(size_t list, size_t n, size_t i)
    : ExpressionGeneralFunction("splitrow", 1, three(list, n, i)) {}

void FunctionSplitRow::evaluate(List<double>& result) const {
  int n, i;
  split_arguments(n, i, "splitrow");
  const List<double>& list = getarg(0);
  // split_arguments has already rejected n below 1, so the divisor is not zero. A remainder is an
  // error here, unlike in splitcolumn.
  if (list.size() % static_cast<size_t>(n)) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "can't split list of size %zu evenly between %i destination variables",
                  list.size(), n);
    throw korvex::Failed(buffer);
  }
  const size_t length = list.size() / static_cast<size_t>(n);
  result.reserve(result.size() + length);
  // Copies one contiguous block. Six elements with n = 3 and i = 2 give length 2, so k runs over 2
  // and 3.
  for (size_t k = (static_cast<size_t>(i) - 1) * length; k < static_cast<size_t>(i) * length; ++k)
    result.push_back(list(k));
}

FunctionSplitColumn::FunctionSplitColumn(size_t list, size_t n, size_t i)
    : ExpressionGeneralFunction("splitcolumn", 1, three(list, n, i)) {}

void FunctionSplitColumn::evaluate(List<double>& result) const {
  int n, i;
  split_arguments(n, i, "splitcolumn");
  const List<double>& list = getarg(0);
  const size_t step = static_cast<size_t>(n);
  // Rounds up, because the first columns get the extra elements of an uneven list: seven elements
  // with n = 3 reserve 3.
  result.reserve(result.size() + (list.size() + step - 1) / step);
  // Takes every n-th element from i - 1 on. Seven elements with n = 3 give 0, 3, 6 for i = 1 but
  // 1, 4 for i = 2.
  for (size_t k = static_cast<size_t>(i) - 1; k < list.size(); k += step) result.push_back(list(k));
}
