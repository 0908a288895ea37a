// The built-in functions of quoted strings: Error, Warn, WarnOnce and Indicesof.
#include "korvex/Exceptions"
#include "sim/input/BuiltinFunctions.h"
#include "sim/input/Parser.h"
#include "sim/input/SpinSystemServices.h"

using korvex::List;

// Evaluates the built-in functions whose arguments are quoted strings. Strings are turned into
// what evaluation needs in set_arguments (a warning object, a nucleus code), so a bad one is
// reported there, before evaluate runs. Error raises its text on evaluation, Warn yields an empty
// list, and Indicesof lists spin numbers counted from 1.
void FunctionError::evaluate(List<double>&) const {
  input_error(arguments_.empty() ? std::string() : arguments_[0]);
}

void FunctionWarn::set_arguments(std::vector<std::string>& strings) {
  ExpressionStringFunction::set_arguments(strings);
  if (arguments_.empty() || arguments_[0].empty())
    input_error(std::string(name_) + ": warning message is empty!");
  warning_ = std::make_shared<ThreadWarning<korvex::Failed>>(
      arguments_[0].c_str(), once_ ? &program_warning_once : &program_warning, 3);
}

void FunctionWarn::evaluate(List<double>& result) const {
  result.clear();
  if (warning_) warning_->raise();
}

void FunctionIndicesof::set_arguments(std::vector<std::string>& strings) {
  ExpressionStringFunction::set_arguments(strings);
  // Code 0 stands for no argument, and evaluate then lists every spin.
  nucleus_ =
      arguments_.empty() ? 0 : get_spin_system_services().nucleus_from_name(arguments_[0].c_str());
}

// Not fixed until a spin system exists, since evaluate throws before that.
bool FunctionIndicesof::isfixed() const { return get_spin_system_services().defined(); }

void FunctionIndicesof::evaluate(List<double>& result) const {
  const spin_system_services& spins = get_spin_system_services();
  if (!spins.defined())
    throw korvex::Failed("Cannot evaluate Indicesof before spin system is defined");
  result.clear();
  const size_t n = spins.nspins();
  for (size_t i = 0; i < n; ++i)
    if (nucleus_ == 0 || spins.nucleus(i) == nucleus_) result.push_back(static_cast<double>(i + 1));
}
