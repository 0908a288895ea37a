// The directives that fix, release, constrain, set and show fit variables.
#include "sim/fitting/FitVariableCommands.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "sim/fitting/FitVariables.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/ProcessWarnings.h"

namespace fit_variable_commands_detail {

// The listed variables, or every fit variable when none are listed.
fit_variable_list or_all(const fit_variable_list& listed) {
  // The choice is made when the command runs, not when it is read, so an empty list also covers
  // variables created in between. The result is a copy of the pointers; changes still reach the
  // shared variables.
  return listed.empty() ? fit_variables() : listed;
}

}  // namespace fit_variable_commands_detail

using namespace fit_variable_commands_detail;

void FitRelease::exec() {
  for (VarVariable* variable : or_all(variables_)) variable->fit_parameter().fixed(false);
}

void FitFix::exec() {
  for (VarVariable* variable : variables_) variable->fit_parameter().fixed(true);
  // The count covers every fit variable, not just the listed ones. It only warns, because a later
  // release can make the set usable again before prepare_parameters refuses to run without an
  // active variable.
  if (count_active() == 0)
    every_warning(
        "all parameters are fixed.  One or more parameters must be released before running optimisation")
        .raise();
}

void FitUnconstrain::exec() {
  // The parameter is touched only when clear() returns true. The next prepare_parameters applies
  // the eta and width rules again, so a bound that comes from them can return.
  for (VarVariable* variable : or_all(variables_))
    if (variable->bounds.clear()) variable->fit_parameter().unconstrain();
}

void FitConstrain::exec() {
  for (VarVariable* variable : variables_) {
    const double value = get_value(*variable);
    // Each variable is checked against its own current value just before it is bounded. When a
    // prefix selected several, those ahead of the failing one already have the new bounds.
    if (!bounds_.bound()->isvalid(value)) {
      std::ostringstream message;
      message << "constrain: the value of " << variable->fit_parameter().name() << ", " << value
              << ", lies outside the new constraint (" << bounds_ << ')';
      input_error(message.str());
    }
    // The parameter may still hold an older value, so it takes the checked one before the bound is
    // applied to it.
    variable->fit_parameter().update(value);
    variable->fit_parameter().constrain(*bounds_.bound());
    variable->bounds = bounds_;
  }
}

void FitError::exec() {
  for (VarVariable* variable : variables_) {
    if (error_ != 0.0) {
      set_error(*variable, error_);
      continue;
    }
    const korvex::Parameter& parameter = variable->fit_parameter();
    // The percentage is relative to the current value: an error of 50 on a value of 1000 prints
    // 5%.
    std::cout << "Estimated error on parameter " << parameter.name() << ": " << parameter.error() << " ("
              << 100.0 * parameter.error() / get_value(*variable) << "%)\n";
  }
}

void FitSet::exec() {
  if (variables_.empty()) {
    // The listing goes through the same preparation as a run, so it shows the bounds that the eta
    // and width rules add. It also means that the listing needs at least one active variable.
    prepare_parameters(true, false);
    print_parameters(std::cout, false, false);
    return;
  }
  for (VarVariable* variable : variables_) {
    if (set_) {
      // A parameter without a bound gives a null pointer here and accepts the value unchecked.
      const korvex::BaseBoundFunction* bound = variable->fit_parameter().bound();
      if (bound && !bound->isvalid(value_)) {
        std::ostringstream message;
        message << "set: " << value_ << " lies outside the constraint of "
                << variable->fit_parameter().name() << " (" << variable->bounds << ')';
        input_error(message.str());
      }
      set_value(*variable, value_);
    } else {
      print_fitvariable(std::cout, *variable);
      std::cout << '\n';
    }
  }
}

FitCommand* parse_fitrelease() {
  fit_variable_list list;
  parse_parameters(list);
  return new FitRelease(list);
}

FitCommand* parse_fitfix() {
  fit_variable_list list;
  parse_parameters(list);
  if (list.empty()) context_warning("fix with no parameters specified (does nothing)", true).raise();
  return new FitFix(list);
}

FitCommand* parse_fitunconstrain() {
  fit_variable_list list;
  parse_parameters(list);
  return new FitUnconstrain(list);
}

FitCommand* parse_fitconstrain() {
  fit_variable_list list;
  parse_parameter(list);
  if (!parser_haveargument()) input_error("Syntax: constrain <parameter> <min> <max>|<min> -minimum|<max> -maximum");
  const double first = parse_double(nullptr, 0);
  korvex::SimpleBoundsState bounds;
  // A second value, negative ones too, is the maximum; a word of letters after a '-' a flag.
  if (parser_haveargument() && !parser_nextisflag()) {
    const double second = parse_double(nullptr, 0);
    // Written as a negated comparison so that equal limits and NaN are refused too.
    if (!(first < second)) {
      std::ostringstream message;
      message << "constrain: the minimum (" << first << ") must be below the maximum (" << second << ')';
      input_error(message.str());
    }
    bounds.set_range(first, second);
  } else {
    static const flag_table kinds{{"minimum", 1}, {"maximum", 2}};
    // A lone value without a flag leaves kind at 0 and ends in the syntax error; "5000 -minimum"
    // gives kind 1 and a lower limit of 5000.
    const int kind = parser_haveargument() ? parse_flags(kinds, 0, true) : 0;
    if (kind == 1)
      bounds.set_minimum(first);
    else if (kind == 2)
      bounds.set_maximum(first);
    else
      input_error("Syntax: constrain <parameter> <min> <max>|<min> -minimum|<max> -maximum");
  }
  return new FitConstrain(list, bounds);
}

double parse_error_estimate(const VarVariable& variable) {
  const char* word = parse_string(0);
  char* end = nullptr;
  const double x = std::strtod(word, &end);
  // A plain number must use up the whole word; a word with no leading number leaves end at its
  // start and falls through to the error.
  if (end != word && *end == '\0') return x;
  if (end != word && *end == '%') {
    const double value = get_value(variable);
    if (value == 0.0) {
      parser_printcontext(std::cerr) << "can't use % scale factor if parameter is zero\n";
      throw korvex::Failed("parse_error");
    }
    // The size of the value is used so that the estimate stays positive: 10% of -200 gives 10 *
    // 200 / 100 = 20.
    return x * std::fabs(value) / 100.0;
  }
  std::cerr << "failed to parse as error estimate: " << word << '\n';
  throw korvex::Failed("parse_error");
}

FitCommand* parse_fiterror() {
  fit_variable_list list;
  parse_parameter(list);
  // parse_parameter returns only after adding a variable, so front() exists. With a prefix, a
  // percentage is taken of the first match, and the resulting absolute error goes to every match.
  const double error = parser_haveargument() ? parse_error_estimate(*list.front()) : 0.0;
  // The negated test also stops NaN. Zero passes, since FitError takes it as the request to
  // display.
  if (!(error >= 0.0)) {
    std::ostringstream message;
    message << "error: an error estimate must be above 0 (given " << error << ')';
    input_error(message.str());
  }
  return new FitError(list, error);
}

FitCommand* parse_fitset() {
  fit_variable_list list;
  // With no argument the empty list selects the full listing in exec(); a reference without a
  // value displays just the variables it selects.
  if (!parser_haveargument()) return new FitSet(list, false, 0.0);
  parse_parameter(list);
  if (!parser_haveargument()) return new FitSet(list, false, 0.0);
  return new FitSet(list, true, parse_double(nullptr, 0));
}
