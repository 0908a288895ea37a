// The fitting run and its failures, the run factories, and the results of the last fit.
#include "sim/fitting/FitRuns.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "korvex/SingularMatrix"
#include "korvex/constrained_fit"
#include "korvex/matrix_print"
#include "korvex/prompt"
#include "sim/fitting/FitData.h"
#include "sim/fitting/FitObjectives.h"
#include "sim/fitting/FitVariables.h"
#include "sim/fitting/InteractiveSession.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/ValueServices.h"
#include "sim/state/MainOptions.h"
#include "sim/state/Workers.h"

namespace fit_runs_detail {

const flag_table& run_flags() {
  static const flag_table table{{"allowinteractive", FITRUN_ALLOW_INTERACTIVE}};
  return table;
}

// The curvature had no inverse: the variables it does not depend on (a diagonal element
// that is 0, not a number, or in units of the variable's error below 1e-20 of the largest,
// as the fitter judges it), or its pattern and its elements on standard error.
// "At line 7 of run.in: " for the run in progress, or "" when it has no position.
std::string fit_position() {
  const input_position* at = running_directive::current();
  if (!at || !at->known) return "";
  std::ostringstream text;
  at->print(text << "At ") << ": ";
  return text.str();
}

void report_singular(const korvex::Matrix<double>& curvature) {
  const std::vector<VarVariable*>& variables = fit_variables();
  std::vector<size_t> active;  // the fit variable of each row
  for (size_t i = 0; i < variables.size(); ++i)
    if (!variables[i]->fit_parameter().fixed()) active.push_back(i);
  const size_t n = std::min({active.size(), curvature.rows(), curvature.cols()});
  double stiffest = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const double e = variables[active[k]]->fit_parameter().error();
    stiffest = std::fmax(stiffest, curvature(k, k) * e * e);
  }
  bool reported = false;
  for (size_t k = 0; k < n; ++k) {
    const double e = variables[active[k]]->fit_parameter().error();
    if (curvature(k, k) * e * e > 1e-20 * stiffest) continue;
    if (!reported)
      std::cerr << fit_position() << "Hessian matrix was singular.  Simulation appears to be invariant to the following "
                   "parameter(s):\n";
    reported = true;
    std::cerr << (active[k] + 1) << ' ';
    print_label(std::cerr, *variables[active[k]]);
    std::cerr << '\n';
  }
  if (reported) return;
  std::cerr << fit_position() << "Inversion of Hessian failed without obviously invariant parameters: its pattern and "
               "elements\n";
  korvex::print_nonzero_pattern(std::cerr, curvature, 1e-10);
  std::cerr << curvature << '\n';
}

// One fit by the method in force, from the parameters' current values.
struct fit_problem {
  korvex::BaseList<korvex::Parameter> parameters;
  const FitObj& model;
  const korvex::List<double>& data;
  double tolerance;
  int verbosity;
  int maxevaluations;
};

void fit_once(korvex::fit_result& result, korvex::Matrix<double>& covariance,
              const fit_problem& p) {
  if (fitting().method == FIT_SIMPLEX)
    korvex::constrained_simplex_fitdata(result, covariance, p.parameters, p.model, p.data,
                                        p.tolerance, fit_noisevector(), p.verbosity,
                                        p.maxevaluations);
  else
    korvex::constrained_fitdata(result, covariance, p.parameters, p.model, p.data, p.tolerance,
                                fit_noisevector(), p.verbosity, p.maxevaluations,
                                noise_specified());
}

bool bounded_active_variable() {
  for (const VarVariable* variable : fit_variables())
    if (!variable->fit_parameter().fixed() && variable->fit_parameter().isconstrained())
      return true;
  return false;
}

// The bound that a bounded parameter reached, within the finite-difference offset (1% of
// its step), if any.
bool reached_bound(const VarVariable& variable, double& bound) {
  const korvex::Parameter& parameter = variable.fit_parameter();
  const double reach = 0.01 * parameter.error(), x = parameter.value();
  const unsigned state = variable.bounds.state();
  if ((state & korvex::SimpleBoundsState::minimum_set) && x - variable.bounds.minimum() <= reach) {
    bound = variable.bounds.minimum();
    return true;
  }
  if ((state & korvex::SimpleBoundsState::maximum_set) && variable.bounds.maximum() - x <= reach) {
    bound = variable.bounds.maximum();
    return true;
  }
  return false;
}

// Holds the parameters fixed while it lives.
class held_parameters {
 public:
  void hold(VarVariable& variable) {
    variable.fit_parameter().fixed(true);
    held_.push_back(&variable);
  }
  bool empty() const { return held_.empty(); }
  ~held_parameters() {
    for (VarVariable* variable : held_) variable->fit_parameter().fixed(false);
  }

 private:
  std::vector<VarVariable*> held_;
};

// chi^2 of the model at the values of every fit variable (fixed ones are left as they are).
double chi_squared(const fit_problem& p, const std::vector<double>& values) {
  korvex::List<double> model(static_cast<long>(p.data.size()));
  p.model(model, korvex::BaseList<double>(values.size(), const_cast<double*>(values.data())));
  const korvex::List<double>& noise = fit_noisevector();
  double sum = 0.0;
  for (size_t i = p.data.size(); i-- > 0;) {
    const double r = (p.data(i) - model(i)) / noise(i);
    sum += r * r;
  }
  return sum;
}

// Whether chi^2 falls when the variable, held on its bound, moves inwards: then its optimum
// lies inside. The step, 1e-4 of its error step, is small enough for the slope to
// dominate.
bool descends_inwards(const fit_problem& p, VarVariable& variable, double bound) {
  korvex::Parameter& parameter = variable.fit_parameter();
  const bool lower = (variable.bounds.state() & korvex::SimpleBoundsState::minimum_set) &&
                     bound == variable.bounds.minimum();
  std::vector<double> values;
  for (const korvex::Parameter& each : fit_parameters()) values.push_back(each.value());
  const size_t k = variable.parameter;
  parameter.fixed(false);  // set_variables moves only free variables
  const double on_bound = chi_squared(p, values);
  values[k] = bound + (lower ? 1e-4 : -1e-4) * parameter.error();
  const double inside = chi_squared(p, values);
  parameter.fixed(true);
  set_value(variable, bound);
  update_expression_links();
  return inside < on_bound;
}

// After a converged fit with bounded parameters. The fitter moves a bounded parameter in an
// internal coordinate whose map to the value is stationary at the bounds: a parameter whose
// optimum lies on a bound loses its slope there and the fit stops short, with the other
// parameters unsettled. A parameter that reached a bound (within the finite-difference
// offset, 1% of its error step) is put exactly on it and held there while the others are
// fitted again. If chi^2 then falls inwards from such a bound, the optimum lies inside
// after all: the fit starts again from that point with those parameters released, moved
// inwards (by their error, at most a tenth of the range between their bounds), and keeps
// whichever converged fit has the lower chi^2, never one above the fit as it stopped.
// The covariance is then that of the values themselves, not of the internal coordinates
// (whose errors are those of the values divided by the map's derivative), taken at the
// optimum with the parameters on a bound held there: they have no error, and their rows
// and columns are 0.
void settle_bounds(korvex::fit_result& result, korvex::Matrix<double>& covariance,
                   const fit_problem& p) {
  const std::vector<VarVariable*>& variables = fit_variables();
  std::vector<VarVariable*> candidates;
  std::vector<double> bounds;
  for (VarVariable* variable : variables) {
    const korvex::Parameter& parameter = variable->fit_parameter();
    double bound = 0.0;
    if (parameter.fixed() || !parameter.isconstrained() || !reached_bound(*variable, bound))
      continue;
    candidates.push_back(variable);
    bounds.push_back(bound);
  }
  if (!candidates.empty()) {
    // The fit as it stopped, to go back to.
    const std::vector<korvex::Parameter> stopped = fit_parameters();
    const korvex::fit_result stopped_result = result;
    korvex::fit_result held_result = result;
    bool inside = false;
    {
      held_parameters held;
      for (size_t i = 0; i < candidates.size(); ++i) {
        candidates[i]->fit_parameter().set(bounds[i]);
        set_value(*candidates[i], bounds[i]);
        held.hold(*candidates[i]);
      }
      update_expression_links();
      if (count_active() > 0) {
        korvex::Matrix<double> ignored;
        fit_once(held_result, ignored, p);
        held_result.iterations += result.iterations;
      }
      for (size_t i = 0; held_result.converged && i < candidates.size(); ++i)
        if (descends_inwards(p, *candidates[i], bounds[i])) inside = true;
    }
    const bool held_better =
        held_result.converged && !(held_result.value > stopped_result.value);
    // Back to a fit found before, its parameters and its result.
    const auto go_back = [&](const std::vector<korvex::Parameter>& parameters,
                             const korvex::fit_result& fit) {
      for (size_t i = 0; i < parameters.size(); ++i) fit_parameters()[i] = parameters[i];
      variables_from_parameters();
      result = fit;
    };
    const auto mark_at_bound = [&] {
      for (VarVariable* variable : candidates) variable->at_bound = true;
    };
    if (held_better && inside) {
      // From the settled point, the parameters released just inside their bounds.
      const std::vector<korvex::Parameter> settled = fit_parameters();
      for (size_t i = 0; i < candidates.size(); ++i) {
        VarVariable& variable = *candidates[i];
        korvex::Parameter& parameter = variable.fit_parameter();
        const unsigned state = variable.bounds.state();
        double step = std::fabs(parameter.error());
        if ((state & korvex::SimpleBoundsState::minimum_set) &&
            (state & korvex::SimpleBoundsState::maximum_set))
          step = std::fmin(step, 0.1 * (variable.bounds.maximum() - variable.bounds.minimum()));
        const bool lower = (state & korvex::SimpleBoundsState::minimum_set) &&
                           bounds[i] == variable.bounds.minimum();
        const double start = bounds[i] + (lower ? step : -step);
        parameter.set(start);
        set_value(variable, start);
      }
      update_expression_links();
      korvex::fit_result released;
      korvex::Matrix<double> ignored;
      fit_once(released, ignored, p);
      released.iterations += held_result.iterations;
      if (released.converged && !(released.value > held_result.value)) {
        result = released;
      } else {
        go_back(settled, held_result);
        mark_at_bound();
      }
    } else if (held_better) {
      result = held_result;
      mark_at_bound();
    } else {
      go_back(stopped, stopped_result);
    }
  }
  values_covariance(covariance, p.model, p.parameters, p.verbosity, true);
}

}  // namespace fit_runs_detail

using namespace fit_runs_detail;

void values_covariance(korvex::Matrix<double>& covariance, const FitObj& model,
                       korvex::BaseList<korvex::Parameter> parameters, int verbosity,
                       bool hold_at_bounds) {
  const std::vector<VarVariable*>& variables = fit_variables();
  korvex::Matrix<double> free_covariance;
  {
    held_parameters held;
    if (hold_at_bounds)
      for (VarVariable* variable : variables)
        if (variable->at_bound && !variable->fit_parameter().fixed()) held.hold(*variable);
    if (count_active() > 0)
      korvex::parameter_covariance(free_covariance, model, parameters, fit_noisevector(), verbosity,
                                   1);
  }
  // The evaluations left the variables at the last point evaluated.
  variables_from_parameters();
  std::vector<long> place;  // of each active variable: its row in free_covariance, or -1
  long row = 0;
  for (const VarVariable* variable : variables) {
    if (variable->fit_parameter().fixed()) continue;
    place.push_back(hold_at_bounds && variable->at_bound ? -1 : row++);
  }
  const long n = static_cast<long>(place.size());
  covariance.create(n, n, 0.0);
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < n; ++j)
      if (place[i] >= 0 && place[j] >= 0) covariance(i, j) = free_covariance(place[i], place[j]);
}

namespace fit_runs_detail {

// The answer to "Continue? " (default yes); the end of standard input answers no, so a
// batch run keeps the fit it has made.
bool continue_fitting() {
  try {
    return korvex::getlogical("Continue? ", true);
  } catch (const korvex::Failed&) {
    if (!std::cin.eof()) throw;
    return false;
  }
}

}  // namespace fit_runs_detail

using namespace fit_runs_detail;

korvex::Matrix<double>& fit_covariance() {
  static auto& covariance = *new korvex::Matrix<double>;
  return covariance;
}

FitRun::FitRun(int flags, bool interactive) : flags_(flags), interactive_(interactive) {
  fitting().run_created = true;
}

void FitRun::exec() {
  if (interactive_) {
    // Input errors at the prompt throw, and the session reports them and goes on.
    const bool outer = interactive_optimisation;
    interactive_optimisation = true;
    std::string refusal;
    try {
      refusal = interactive_session();
    } catch (...) {
      interactive_optimisation = outer;
      throw;
    }
    interactive_optimisation = outer;
    if (!refusal.empty()) {
      std::cerr << refusal << '\n';
      error_exit(3);
    }
    return;
  }
  prepare_parameters(silent, false);
  ensure_fitdatastore();
  const DataStore& experimental = fit_datastore();
  korvex::List<double> data(static_cast<long>(fitsize(experimental.row().size())));
  extractdata(data, experimental.row());
  const int verbosity = fit_verbosity();
  const int maxevaluations = get_maxevaluations();
  const double tolerance = get_tolerance();
  korvex::List<size_t> lengths;
  experimental.row_lengths(lengths);
  ensure_noisevector(lengths);
  {
    // chi^2 must be finite for the fit to compare its steps.
    const korvex::List<double>& noise = fit_noisevector();
    double sum = 0.0;
    for (size_t i = 0; i < data.size() && i < noise.size(); ++i) sum += (data(i) / noise(i)) * (data(i) / noise(i));
    if (!std::isfinite(sum))
      input_error("fit: the data set's values are too large for their noise level: the sum of their squares "
                  "over the noise is not finite");
  }
  const FitObj* model = fit_object();
  if (!model) throw korvex::InternalError("FitRun: no fit model");
  std::vector<korvex::Parameter>& parameters = fit_parameters();
  const korvex::BaseList<korvex::Parameter> list(parameters.size(), parameters.data());
  try {
    korvex::fit_result result;
    korvex::Matrix<double> covariance;
    const fit_problem problem{list, *model, data, tolerance, verbosity, maxevaluations};
    switch (fitting().method) {
      case FIT_GRADIENT:
        fit_once(result, covariance, problem);
        break;
      case FIT_SIMPLEX:
        for (;;) {
          fit_covariance() = korvex::Matrix<double>();
          fit_once(result, covariance, problem);
          if (!(flags_ & FITRUN_ALLOW_INTERACTIVE) || !continue_fitting()) break;
        }
        break;
      default:
        throw korvex::InternalError("perform_fit");
    }
    if (result.converged && bounded_active_variable()) {
      if (fitting().method == FIT_SIMPLEX) {
        settle_bounds(result, covariance, problem);
      } else {
        // The gradient fit holds a parameter whose optimum lies on its bound there, without
        // variance.
        size_t active = 0;
        for (VarVariable* variable : fit_variables()) {
          if (variable->fit_parameter().fixed()) continue;
          const size_t k = active++;
          if (variable->fit_parameter().isconstrained() && k < covariance.rows() &&
              covariance(k, k) == 0.0)
            variable->at_bound = true;
        }
        values_covariance(covariance, problem.model, problem.parameters, problem.verbosity, true);
      }
    }
    // A fit that did not converge has no errors: the curvature where it stopped says
    // nothing about the uncertainty of an optimum.
    if (!result.converged) covariance = korvex::Matrix<double>();
    fitting().converged = result.converged;
    if (!silent) {
      if (result.converged)
        std::cout << "Fitting converged in " << result.iterations << " iteration"
                  << (result.iterations > 1 ? "s\n" : "\n");
      else
        std::cout << "Fitting did not converge\n";
    }
    fitting().chisquared = result.value;
    variables_from_parameters();
    fit_covariance() = covariance;
    // Without a noise level the residual stands for the noise; a fit that matches the data
    // exactly leaves none, and its errors are those of the noise level 1 (as warned).
    if (!noise_specified() && fitting().chisquared != 0.0) fit_covariance() *= fitting().chisquared;
    if (result.converged && !silent) {
      if (noise_specified())
        std::cout << "Normalised chi^2 (should be ~1): " << fitting().chisquared
                  << " (using specified noiselevel of " << fit_noise << ")\n";
      else
        std::cout << "N.B. cannot use chi^2 to assess quality of fit (noise level unspecified)\n";
    }
    fitting().result_available = true;
  } catch (const InputError& error) {
    // At the interactive prompt the fit fails; elsewhere the run ends.
    if (!interactive_optimisation) throw;
    std::cerr << "Fitting failed (" << error.message() << ") - results discarded\n";
  } catch (const korvex::SingularMatrix<double>& exc) {
    report_singular(exc.matrix());
  } catch (const korvex::MatrixException& exc) {
    std::cerr << fit_position() << "Fitting failed (" << exc.message() << ") - results discarded\n";
  } catch (const std::exception& exc) {
    std::cerr << fit_position() << "Fitting failed (" << exc.what() << ") - results discarded\n";
  }
}

FitCommand* parse_fitrun() { return new FitRun(parse_flags(run_flags()), false); }

FitCommand* parse_minuitrun() { return new FitMinuitRun(); }

FitCommand* parse_fitinteractive() {
  if (silent) input_error("can't optimise interactively with -silent");
  if (nworkers > 1) input_error("can't optimise interactively in multi-processor mode");
  fitting().interactive_requested = true;
  return new FitRun(0, true);
}
