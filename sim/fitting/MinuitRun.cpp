// The optimisation run: the fit variables as the minimiser's parameters, the minimiser of
// the method, the acceptance of its result, and the run hook that reports it.
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "korvex/Exceptions"
#include "korvex/MinuitAdaptor"
#include "sim/fitting/FitDirectives.h"
#include "sim/fitting/FitObjectives.h"
#include "sim/fitting/FitRuns.h"
#include "sim/fitting/FitVariables.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"
#include "sim/processing/SaveParameters.h"
#include "sim/state/MainOptions.h"
#include "sim/state/RunHooks.h"
#include "sim/state/Workers.h"

namespace mn = korvex::minimiser;

namespace minuit_run_detail {

// Hands the fit variables to a minimiser, decides whether its result is kept, and writes the
// optimum back to the variables. optimise_run sets run_master before it calls run_fitcommands,
// because FitMinuitRun::exec throws without a master object. exec leaves an accepted minimum in
// last_minuit_result and sets result_available; optimise_run needs both before it reports
// anything. Parameter i of the minimiser is fit variable i throughout, so the order of
// fit_variables must not change between building the parameters and writing them back.
MasterObj* run_master = nullptr;

// The fit variables in order; the minimiser's names must differ, so a missing or repeated
// name becomes "p<number>".
mn::MnUserParameters user_parameters() {
  mn::MnUserParameters parameters;
  std::set<std::string> used;
  const std::vector<VarVariable*>& variables = fit_variables();
  for (size_t i = 0; i < variables.size(); ++i) {
    const VarVariable& variable = *variables[i];
    const korvex::Parameter& parameter = variable.fit_parameter();
    std::string name = parameter.name();
    // The number is the 1-based position in the list, not a running count of replaced names: the
    // names a, (empty), a become a, p2, p3.
    if (name.empty() || used.count(name)) name = "p" + std::to_string(i + 1);
    used.insert(name);
    const double value = get_value(variable);
    // A fixed variable is still added, without an error, so the minimiser holds it constant.
    // Leaving it out would shift the positions that the limits below and variables_from_state rely
    // on.
    if (parameter.fixed()) {
      parameters.add(name, value);
      continue;
    }
    parameters.add(name, value, parameter.error());
    const korvex::SimpleBoundsState& bounds = variable.bounds;
    switch (bounds.state()) {
      case korvex::SimpleBoundsState::minimum_set:
        parameters.setLowerLimit(i, bounds.minimum());
        break;
      case korvex::SimpleBoundsState::maximum_set:
        parameters.setUpperLimit(i, bounds.maximum());
        break;
      case korvex::SimpleBoundsState::both_set:
        parameters.setLimits(i, bounds.minimum(), bounds.maximum());
        break;
      default:
        parameters.removeLimits(i);
    }
  }
  return parameters;
}

// Built at the first run from the master object; serves every later run.
korvex::MinuitAdaptor<MinObj>& adaptor(MasterObj& master) {
  // The adaptor is allocated once and never deleted, so no destructor runs at exit. Its MinObj
  // comes from the master of the first call.
  static korvex::MinuitAdaptor<MinObj>& made = *new korvex::MinuitAdaptor<MinObj>(MinObj(master));
  return made;
}

}  // namespace minuit_run_detail

using namespace minuit_run_detail;

const mn::ModularFunctionMinimizer& minuit_minimiser(int method) {
  static std::unique_ptr<mn::ModularFunctionMinimizer>& minimiser = *new std::unique_ptr<mn::ModularFunctionMinimizer>;
  static int built = 0;
  // The method is checked before the stored minimiser is touched, so a bad value leaves the
  // earlier one in place.
  if (method != FIT_GRADIENT && method != FIT_SIMPLEX) throw korvex::InternalError("FitMinuitRun");
  // A new minimiser is made only when the method differs from the last one built. That replaces
  // the old object, so a reference returned earlier must not be used after a call with another
  // method.
  if (!minimiser || built != method) {
    if (method == FIT_GRADIENT)
      minimiser = std::make_unique<mn::VariableMetricMinimizer>();
    else
      minimiser = std::make_unique<mn::SimplexMinimizer>();
    built = method;
  }
  return *minimiser;
}

bool accept_minimum(const mn::FunctionMinimum& minimum, bool quiet) {
  if (minimum.isValid()) {
    if (!quiet) std::cout << "Optimisation converged after " << minimum.nfcn() << " evaluations\n";
    return true;
  }
  // Reaching the call limit still counts as acceptance: the caller keeps the best point so far,
  // and optimise_run later marks it through isValid. Only a minimum that is invalid for another
  // reason is refused.
  if (minimum.hasReachedCallLimit()) {
    if (!quiet) std::cout << "Optimisation unfinished after maximum evaluations\n";
    return true;
  }
  // Named at the run's line, or where no run was written at the objective's (minimise sum).
  const input_position* at = running_directive::current();
  if (at && at->known)
    at->print(std::cerr << "At ") << ": ";
  else
    std::cerr << objective_position();
  std::cerr << "Optimisation did not converge or failed (optimisation ignored)\n";
  return false;
}

std::optional<mn::FunctionMinimum>& last_minuit_result() {
  static auto& result = *new std::optional<mn::FunctionMinimum>;
  return result;
}

void variables_from_state(const mn::MnUserParameters& state) {
  std::vector<VarVariable*>& variables = fit_variables();
  // The loop ends at the shorter of the two lists. The expression links are updated once, after
  // the loop, so that they see the complete set of new values and not a mixture.
  for (size_t i = 0; i < variables.size() && i < state.size(); ++i) set_value(*variables[i], state.value(i));
  update_expression_links();
}

FitMinuitRun::FitMinuitRun() { fitting().run_created = true; }

void FitMinuitRun::exec() {
  prepare_parameters(silent, false);
  if (!run_master) throw korvex::InternalError("FitMinuitRun: no master object");
  const mn::MnUserParameters parameters = user_parameters();
  korvex::MinuitAdaptor<MinObj>& objective = adaptor(*run_master);
  const mn::ModularFunctionMinimizer& minimiser = minuit_minimiser(fitting().method);
  // The adaptor is shared by all runs, so its count has to start again from 0 here or it would
  // carry on from the previous run.
  objective.function().evaluations = 0;
  mn::FunctionMinimum minimum =
      minimiser.minimize(objective, parameters, mn::MnStrategy(1), get_maxevaluations(), 1000.0 * get_tolerance());
  // Returning here stores nothing, so a refused run leaves an earlier result and result_available
  // as they were.
  if (!accept_minimum(minimum, silent)) return;
  last_minuit_result() = std::move(minimum);
  fitting().result_available = true;
}

bool optimise_run(MasterObj& master, DataStore& result) {
  run_master = &master;
  run_fitcommands();
  if (!fitting().result_available || !last_minuit_result()) return false;
  const mn::FunctionMinimum& minimum = *last_minuit_result();
  const mn::MnUserParameters& state = minimum.userState();
  // The minimiser only goes downwards, so for a maximisation the sign is turned back: an fval of
  // -3.5 is reported as 3.5.
  fitting().final_optimisation = fitting().optimise_maximise ? -minimum.fval() : minimum.fval();
  // An optimisation stopped short keeps what it reached, under the status of a fit that
  // did not converge.
  run_result_status = minimum.isValid() ? 0 : 5;
  // This is reached with an invalid minimum when accept_minimum let it through at the call limit.
  if (!minimum.isValid()) context_warning("optimisation did not properly converge").raise();
  if (!silent) {
    std::cout << "Optimised parameters:\n";
    const std::vector<VarVariable*>& variables = fit_variables();
    // The values are printed from the minimiser's state, since the variables themselves receive
    // the optimum only after this block.
    for (size_t i = 0; i < variables.size(); ++i) {
      std::cout << (i + 1);
      const std::string& name = variables[i]->fit_parameter().name();
      if (!name.empty()) std::cout << " (" << name << ')';
      std::cout << ": " << state.value(i) << '\n';
    }
    std::cout << "\nOptimised value: " << fitting().final_optimisation << '\n';
  }
  // This must come before the table and the final calculation below, which both work from the
  // current values of the variables.
  variables_from_state(state);
  if (iscontroller) {
    // final_parameters holds the optimum; an optimisation estimates no errors (0).
    parameter_table& results = fit_results();
    const std::vector<VarVariable*>& variables = fit_variables();
    // One row per variable: column 0 takes the value, and column 1 keeps the 0.0 it is created
    // with.
    results.values.create(static_cast<long>(variables.size()), 2, 0.0);
    for (size_t i = 0; i < variables.size(); ++i) results.values(i, 0) = get_value(*variables[i]);
    publish_final_variables();
  }
  bool finalise = false;
  // The calculation is repeated at the optimum only if at least one finalise stack has something
  // to do.
  for (const procstack_t& stack : finalise_stage_hook())
    if (!stack.empty()) finalise = true;
  if (finalise) calculation_hook(master, result, verbose, false);
  return true;
}
