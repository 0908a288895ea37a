// The fit variables: creation, names, references, values and the preparation before a run.
#include "sim/fitting/FitVariables.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/Random"
#include "sim/fitting/FitState.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/ProcessBroadening.h"
#include "sim/processing/ProcessWarnings.h"
#include "sim/state/Interaction.h"

namespace fit_variables_detail {

// The first fit variable not yet named, or -1.
long first_unnamed = -1;

// An empty word, a sign or a decimal point makes this false, so parse_parameter looks up "-1" or
// "1.5" as a name. The cast is needed because isdigit is undefined for negative char values.
bool isdecimal(const char* word) {
  if (!*word) return false;
  for (const char* c = word; *c; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  return true;
}

[[noreturn]] void number_out_of_range(long n, size_t count) {
  // At the prompt a bad number throws, so that the session can refuse the line and carry on;
  // elsewhere it ends the program with status 3.
  if (interactive_optimisation) throw korvex::BadIndex("optimisation parameter", n, count);
  parser_printcontext(std::cerr) << "parameter number must be between 1 and " << count << '\n';
  error_exit(3);
}

[[noreturn]] void name_not_found(const char* word) {
  parser_printcontext(std::cerr) << "fitting parameter " << word << " not found\n";
  if (!fit_names().empty()) {
    std::cerr << "Defined entries are:";
    for (const auto& entry : fit_names()) std::cerr << ' ' << entry.first;
    std::cerr << '\n';
  }
  const char* star = std::strchr(word, '*');
  // The hint is given only when text follows the first star, as in "*t1"; a prefix such as "t1*"
  // that matched nothing gets just the list of names.
  if (star && star[1] != '\0' && !nochecks)
    context_warning("* can only be used for parameter matching at end of name e.g. t1* not *t1", true)
        .raise();
  error_exit(3);
}

// The eta rule: bounds [0, 1] when applied, none otherwise.
void eta_rule(VarVariable& variable, bool applied) {
  korvex::Parameter& parameter = variable.fit_parameter();
  if (applied) {
    // variable.bounds and the parameter each hold the bound, so they are changed together, here
    // and in the branch below.
    if (variable.bounds.set_range(0.0, 1.0)) parameter.constrain(*variable.bounds.bound());
  } else if (variable.bounds.clear()) {
    parameter.unconstrain();
  }
}

// The width rule: a line width of addlb that the user left unbounded has the minimum 0,
// below which its broadening would be a growing exponential (addlb takes the size of a
// negative width, so the fit would only mirror it there).
void width_rule(VarVariable& variable, bool applied) {
  // A target of another type, or none, makes the cast null and leaves the variable alone.
  if (!dynamic_cast<const ProcessAddLB*>(variable.target)) return;
  korvex::Parameter& parameter = variable.fit_parameter();
  korvex::SimpleBoundsState& bounds = variable.bounds;
  // A minimum of exactly 0 is taken for the rule's own. Other bounds, such as a range, are kept
  // when the rule is lifted.
  const bool ours = bounds.state() == korvex::SimpleBoundsState::minimum_set && bounds.minimum() == 0.0;
  if (applied) {
    if (bounds.state() != 0) return;
    const double value = get_value(variable);
    if (std::isnan(value)) return;
    // A negative width is mirrored before the minimum is set, so that the start value lies inside
    // the bound: -50 becomes 50.
    if (value < 0.0) set_value(variable, -value);
    parameter.update(std::fabs(value));
    bounds.set_minimum(0.0);
    parameter.constrain(*bounds.bound());
  } else if (ours && bounds.clear()) {
    parameter.unconstrain();
  }
}

// Picks the rule by the parameter's subsid. For 15 and 16 width_rule checks the target itself, 13
// and 14 take the eta rule directly, and ASYM needs an Interaction target that is not in xy form.
// Any other subsid is left as it is.
void apply_eta_rule(VarVariable& variable, bool applied) {
  if (variable.subsid == 15 || variable.subsid == 16) {
    width_rule(variable, applied);
    return;
  }
  if (variable.subsid == Interaction::ASYM) {
    const Interaction* interaction = dynamic_cast<const Interaction*>(variable.target);
    if (!interaction) {
      every_warning("fitted eta parameter is not part of an NMR interaction").raise();
      return;
    }
    if (!interaction->isxy()) eta_rule(variable, applied);
  } else if (variable.subsid == 13 || variable.subsid == 14) {
    eta_rule(variable, applied);
  }
}

}  // namespace fit_variables_detail

using namespace fit_variables_detail;

void add_fitvariable(VarVariable* variable) {
  // Taken before push_back, so it is the index of the new variable. Further additions leave it
  // alone, and the next naming starts from the oldest unnamed one.
  if (first_unnamed < 0) first_unnamed = static_cast<long>(fit_variables().size());
  fit_variables().push_back(variable);
  if ((verbose & VER_OPTIMISE) && verbose_level > 1)
    std::cout << "Creating (array) fitting/optimisation variable " << fit_variables().size() << '\n';
  push_dirty_link(variable);
}

std::map<std::string, VarVariable*>& fit_names() {
  // Allocated once and never destroyed, so the map stays usable while other static objects are
  // being torn down.
  static auto& names = *new std::map<std::string, VarVariable*>;
  return names;
}

void name_fitvariables() {
  if (first_unnamed < 0) return;
  std::vector<VarVariable*>& variables = fit_variables();
  const bool trace = (verbose & VER_OPTIMISE) && verbose_level > 1;
  // Only the new tail is named: with three variables named and two added, first_unnamed is 3 and
  // the loop names numbers 4 and 5.
  for (size_t i = static_cast<size_t>(first_unnamed); i < variables.size(); ++i) {
    VarVariable& variable = *variables[i];
    std::ostringstream name;
    if (variable.target) variable.target->printvariablename(name, variable.subsid);
    if (isarray(variable)) name << '_' << (variable.index + 1);
    const std::string text = name.str();
    variable.fit_parameter().name(text);
    if (!text.empty()) {
      // If two variables yield the same name, the later one takes the entry and the earlier can
      // still be reached by number. An empty name is not entered at all.
      fit_names()[text] = &variable;
      if (trace) std::cout << "Naming fitting/optimisation variable " << (i + 1) << ": " << text << '\n';
    } else if (trace) {
      std::cout << "Failed to name fitting/optimisation variable " << (i + 1) << '\n';
    }
  }
  first_unnamed = -1;
}

void parse_parameter(std::vector<VarVariable*>& list) {
  // Names are given lazily, so variables added since the last reference must be named before the
  // lookup.
  name_fitvariables();
  const char* word = parse_string(0);
  std::vector<VarVariable*>& variables = fit_variables();
  if (isdecimal(word)) {
    // More than nine digits become 0, which the range test refuses; this keeps atol within the
    // range of a 32-bit long.
    const long n = std::strlen(word) > 9 ? 0 : std::atol(word);
    if (n < 1 || static_cast<size_t>(n) > variables.size()) number_out_of_range(n, variables.size());
    list.push_back(variables[static_cast<size_t>(n - 1)]);
    return;
  }
  const size_t length = std::strlen(word);
  const size_t before = list.size();
  // A lone "*" leaves an empty prefix, which matches every named variable. Matches are appended in
  // name order, and one already in the list is added again.
  if (length && word[length - 1] == '*') {
    const std::string prefix(word, length - 1);
    for (const auto& entry : fit_names())
      if (entry.first.compare(0, prefix.size(), prefix) == 0) list.push_back(entry.second);
  } else {
    const auto place = fit_names().find(word);
    if (place != fit_names().end()) list.push_back(place->second);
  }
  // An unchanged size means that nothing matched. Callers rely on this: after a normal return the
  // list has grown by at least one.
  if (list.size() == before) name_not_found(word);
}

void parse_parameters(std::vector<VarVariable*>& list) {
  list.clear();
  while (parser_haveargument()) parse_parameter(list);
}

bool isarray(const VarVariable& variable) { return variable.value().isrows(); }

double get_value(const VarVariable& variable) {
  const VariableBase& holder = variable.value();
  if (holder.isrows()) return holder.rows.row()(static_cast<size_t>(variable.index));
  return get_single_value(variable);
}

void set_value(VarVariable& variable, double x) {
  VariableBase& holder = variable.value();
  // An array element is written straight into its row, without a call to the target; a simple
  // value goes through target->set below.
  if (holder.isrows()) {
    holder.rows.row()(static_cast<size_t>(variable.index)) = x;
    return;
  }
  if (!variable.target) throw korvex::InternalError("Variable: ptr unset");
  if (!holder.issimple()) throw korvex::Failed("Can only set simple variables");
  if (holder.value.size() != 1) throw korvex::InternalError("Variable: can't set list variable");
  // An unchanged value skips the call to the target.
  if (holder.value(0) == x) return;
  // The target comes first: if it throws, the holder still has the old value and the next attempt
  // is not skipped as unchanged.
  variable.target->set(x, variable.subsid);
  holder.value(0) = x;
}

void set_error(VarVariable& variable, double x) {
  // A zero leaves the parameter's own error as it was but is still stored for the element, where
  // print_fitvariable shows it as "<default>".
  if (x != 0.0) variable.fit_parameter().error(x);
  variable.value().set_error(static_cast<size_t>(variable.index), x);
}

void set_variables(const korvex::BaseList<double>& values) {
  std::vector<VarVariable*>& variables = fit_variables();
  if (values.size() != variables.size()) throw korvex::Mismatch("set_variables", values.size(), variables.size());
  // The values are indexed over all variables, fixed ones included, whose entries are ignored.
  // Testing before the decrement lets the unsigned index stop cleanly at 0.
  for (size_t i = variables.size(); i-- > 0;)
    if (!variables[i]->fit_parameter().fixed()) set_value(*variables[i], values(i));
  // Expressions are re-evaluated once, after the last value is in place, so that they never see a
  // half-updated set.
  update_expression_links();
}

void variables_from_parameters() {
  std::vector<VarVariable*>& variables = fit_variables();
  for (size_t i = variables.size(); i-- > 0;) {
    const korvex::Parameter& parameter = variables[i]->fit_parameter();
    // A fixed variable keeps its input value, whatever its parameter holds.
    if (!parameter.fixed()) set_value(*variables[i], parameter.value());
  }
  update_expression_links();
}

size_t count_active() {
  size_t active = 0;
  for (const VarVariable* variable : fit_variables())
    if (!variable->fit_parameter().fixed()) ++active;
  return active;
}

size_t prepare_parameters(bool quiet, bool keep) {
  korvex::global_random.seed(korvex::fresh_seed());
  const bool eta_bounds = !keep && !(fitting().flags & FIT_NO_ETA_CONSTRAINTS);
  size_t active = 0;
  for (VarVariable* variable : fit_variables()) {
    if (!keep) variable->at_bound = false;
    // This must precede the update below, because the width rule can change the sign of the value.
    apply_eta_rule(*variable, eta_bounds);
    korvex::Parameter& parameter = variable->fit_parameter();
    parameter.update(get_value(*variable));
    // Fixed parameters have received their current value by now, but are neither randomised nor
    // counted.
    if (parameter.fixed()) continue;
    if (!keep && (fitting().flags & FIT_RANDOMISE)) {
      // The offset runs from -error to +error: for value 100 and error 10, a draw of 0.5 gives 100
      // + 10 * (0.5 - 1) = 95. The new start goes to both the variable and the parameter to keep
      // them equal.
      const double start = parameter.value() + parameter.error() * (korvex::random_uniform(2.0) - 1.0);
      set_value(*variable, start);
      parameter.update(start);
    }
    ++active;
  }
  if (!active) input_error("Can't fit/optimise with no active variables!");
  if (!quiet) {
    std::cout << "\nFitting/optimisation parameters: " << fit_variables().size() << '\n';
    print_parameters(std::cout, false, false);
    std::cout << '\n';
  }
  return active;
}

void print_label(std::ostream& ostr, const VarVariable& variable) {
  const std::string& name = variable.fit_parameter().name();
  if (!name.empty()) {
    ostr << "- " << name;
    return;
  }
  ostr << '(';
  if (variable.target) variable.target->printvariablename(ostr, variable.subsid);
  ostr << ')';
}

void print_parameters(std::ostream& ostr, bool active_only, bool brief, bool errors) {
  size_t number = 0;
  for (const VarVariable* variable : fit_variables()) {
    const korvex::Parameter& parameter = variable->fit_parameter();
    if (active_only && parameter.fixed()) continue;
    // Only printed lines are counted. Without active_only the number is the one parse_parameter
    // accepts; with it, variable 2 is printed as 1 when variable 1 is fixed.
    ostr << ++number << ' ';
    print_label(ostr, *variable);
    ostr << ":\t " << get_value(*variable);
    if (parameter.fixed()) {
      ostr << "  (fixed)\n";
      continue;
    }
    if (variable->at_bound)
      ostr << "\t at its bound";
    else if (errors)
      ostr << "\t +/- " << parameter.error();
    if (!brief) ostr << "  (" << variable->bounds << ')';
    if ((verbose & VER_OPTIMISE) && parameter.isconstrained())
      ostr << "  Internal value: " << parameter.internal();
    ostr << '\n';
  }
}

void print_fitvariable(std::ostream& ostr, const VarVariable& variable) {
  if (isarray(variable)) ostr << "Element " << variable.index << " of ";
  print_label(ostr, variable);
  ostr << '=' << get_value(variable);
  if (variable.fit_parameter().fixed()) {
    ostr << " (fixed)\n";
    return;
  }
  // This is the element's error as stored by set_error, not the parameter's error that
  // print_parameters shows.
  const double error = variable.value().get_error(static_cast<size_t>(variable.index));
  ostr << " +/- ";
  if (error == 0.0)
    ostr << "<default>";
  else
    ostr << error;
  ostr << '\n';
}
