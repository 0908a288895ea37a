// Valueof, Valuesof, Errorof and Errorsof: a variable's value, values and fit errors in
// expressions.
#include <iostream>

#include "korvex/Exceptions"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/UserVariables.h"
#include "sim/input/VariableDirectives.h"

using korvex::Failed;
using korvex::List;

namespace variable_functions_detail {

// Evaluates the functions that take a quoted variable name. set_arguments resolves the name once
// and keeps the variable in variable_; the evaluate methods then read that variable afresh at each
// call. They use variable_ without a null test, so set_arguments has to come first, while
// print_call and the isfixed methods that look at it also cope with a null one.
ContextWarning<Failed>& expression_value_warning() {
  // The warning is built on first use and never deleted, so it stays usable until the program
  // ends.
  static auto& w = *new ContextWarning<Failed>(
      "variable function applied to expression rather than value set", &program_warning, 3);
  return w;
}

}  // namespace variable_functions_detail

void ExpressionVariableFunction::print_call(std::ostream& ostr) const {
  ostr << name_ << "('" << (variable_ ? variable_->name() : std::string()) << "')";
}

void ExpressionVariableFunction::set_arguments(std::vector<std::string>& strings) {
  if (strings.size() != 1)
    throw korvex::InternalError("Functions operating on variables only take one argument");
  // The base call comes before the lookup because the name is read back from arguments_.
  ExpressionStringFunction::set_arguments(strings);
  variable_ = find_user_variable(arguments_[0].c_str(), true);
  if (variable_->hasvalue() && variable_->value().isexpression())
    variable_functions_detail::expression_value_warning().raise();
}

bool FunctionValueof::isfixed() const { return variable_ && variable_->isconstant(); }

void FunctionValueof::evaluate(List<double>& result) const { result = variable_->get(); }

bool FunctionValuesof::isfixed() const { return true; }

void FunctionValuesof::evaluate(List<double>& result) const {
  const VariableBase& holder = variable_->value();
  // set_arguments only warns about a variable holding an expression; for Valuesof the evaluation
  // then fails here.
  if (holder.isexpression()) throw Failed("Valuesof applied to expression");
  if (!holder.isrows()) {
    result = holder.value;
    return;
  }
  // Null entries are skipped; either attribute bit alone is enough to refuse the variable.
  for (const auto& expr : holder.element_expressions)
    if (expr && (expr->variable_attributes() & (ATTR_ARRAY | ATTR_SUM)))
      input_error("Valuesof applied to array which can only be evaluated inside calculation loop");
  result = holder.rows.row();
  if ((verbose & VER_GEN) && verbose_level > 1) {
    std::cout << "Evaluated Valuesof to: ";
    print_value_list(std::cout, result, '[');
    std::cout << '\n';
  }
}

bool FunctionErrorof::isfixed() const {
  return variable_ && variable_->hasvalue() && variable_->value().issimple();
}

void FunctionErrorof::evaluate(List<double>& result) const {
  variable_->note_evaluation();
  // No value gives 0, and a negative error is reported as 0: -1 becomes 0, 0.2 stays 0.2.
  const double error = variable_->hasvalue() ? variable_->value().current_error() : 0.0;
  result.create(1, error < 0.0 ? 0.0 : error);
}

bool FunctionErrorsof::isfixed() const { return true; }

void FunctionErrorsof::evaluate(List<double>& result) const {
  // Without a value the result is an empty list, where Errorof gives a single 0.
  if (!variable_->hasvalue()) {
    result.clear();
    return;
  }
  result = variable_->value().errors;
  for (size_t i = 0; i < result.size(); ++i)
    if (result(i) < 0.0) result(i) = 0.0;
}
