// The fitting run hook, the results of a fit, the fitting statistics and the save flags.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/constrained_fit"
#include "korvex/matrix_print"
#include "korvex/statistics"
#include "sim/fitting/FitData.h"
#include "sim/fitting/FitDirectives.h"
#include "sim/fitting/FitObjectives.h"
#include "sim/fitting/FitRuns.h"
#include "sim/fitting/FitVariables.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/UserVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"
#include "sim/processing/SaveParameters.h"
#include "sim/state/CalculationState.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/RunHooks.h"
#include "sim/state/SpinsysState.h"
#include "sim/state/Workers.h"

namespace fit_results_detail {

// Runs a fit as the run hook and turns its outcome into tables, user variables, printed output and
// saved data. fit_run prepares the data and model, executes the command list, then passes the
// covariance through update_fit_results to print_fit_results and publish_final_variables, and
// finally forms the residuals. fit_statistics recalculates the covariance for values already
// reached and takes the same path; ProcessStatistics calls it from finalise. The steps share
// fit_covariance(), fit_results() and fit_residuals(), so update_fit_results has to run before
// anything that prints or publishes.
enum : int { STATISTICS_RELEASE = 1, STATISTICS_SILENT = 2, STATISTICS_IF_CONSTRAINED = 4 };

// Null until the first publish, which creates the variable; later fits update the same one.
UserVariable* final_parameters = nullptr;
UserVariable* final_errors = nullptr;

// Takes the pointer by reference so that the variable created on the first call is remembered.
// Later calls replace its list in place, and whoever refers to the variable keeps a valid object.
void publish(UserVariable*& variable, const char* name, const korvex::List<double>& values) {
  if (!variable) {
    variable = create_user_variable(name, new VariableBase(values), UserVariable::ignore_unused);
    return;
  }
  variable->value().set_constant_list(values);
}

// A fixed parameter does not count even if it has limits, as its value is not varied.
bool any_active_constrained() {
  for (const VarVariable* variable : fit_variables())
    if (!variable->fit_parameter().fixed() && variable->fit_parameter().isconstrained()) return true;
  return false;
}

// The largest real part.
double max_real(const DataStore& data) {
  const korvex::BaseList<korvex::complex> points = data.row();
  // The search starts from the first point, so there must be one.
  if (points.empty()) throw korvex::Failed("max: container is empty!");
  // Starting from a point and not from zero keeps negative data right: for -3 and -1 the result is
  // -1.
  double largest = points(0).re;
  for (size_t i = 1; i < points.size(); ++i) largest = std::fmax(largest, points(i).re);
  return largest;
}

// One place for the warning, because fit_run both asks whether it is still enabled and raises it.
ThreadWarning<korvex::Failed>& no_scaling_warning() {
  return once_warning("no variable scaling parameter in fitting.  Suggest adding scaling command into proc");
}

void no_fitting_data_warning() {
  once_warning(
      "-statistics/-original save requested but no fitting data available (fitting not active or save "
      "erroneously placed in proc rather than finalise?)")
      .raise();
}

void save_statistics(const ProcessSave& save, const char* prefix, unsigned long) {
  // An empty covariance is taken as the sign that no fit results exist; a warning is raised and
  // nothing is written.
  if (fit_covariance().rows() == 0) {
    no_fitting_data_warning();
    return;
  }
  // The save callback receives a const reference, while the writing calls below need a non-const
  // object.
  ProcessSave& writer = const_cast<ProcessSave&>(save);
  writer.save_auxiliary(fit_covariance(), prefix, "covariance");
  // Residuals are formed at the end of fit_run on the controller, so a covariance can be present
  // without them.
  if (!fit_residuals().empty()) {
    korvex::List<double> residuals;
    get_residuals(residuals);
    writer.save_item(residuals, prefix, "residuals");
  }
}

void save_original(const ProcessSave& save, const char* prefix, unsigned long) {
  if (fit_covariance().rows() == 0) {
    no_fitting_data_warning();
    return;
  }
  const_cast<ProcessSave&>(save).save_data(fit_datastore(), prefix, "original");
}

}  // namespace fit_results_detail

using namespace fit_results_detail;

void update_fit_results() {
  const std::vector<VarVariable*>& variables = fit_variables();
  parameter_table& results = fit_results();
  results.values.create(static_cast<long>(variables.size()), 2);
  const korvex::Matrix<double>& covariance = fit_covariance();
  const bool have_covariance = covariance.rows() != 0;
  if (have_covariance && fit_verbosity() >= 2)
    std::cout << "Updating standard errors using covariance matrix\n" << covariance << '\n';
  // Counts the variables that are not fixed, because the covariance has rows for those alone. With
  // a, b and c where b is fixed, a reads row 0, b gets error 0 without moving the counter, and c
  // reads row 1.
  size_t active = 0;
  for (size_t i = 0; i < variables.size(); ++i) {
    VarVariable& variable = *variables[i];
    results.values(i, 0) = get_value(variable);
    double error = 0.0;
    if (!variable.fit_parameter().fixed()) {
      // The standard error is the root of the diagonal element: 0.04 gives 0.2. A variable beyond
      // the last row keeps 0.
      if (have_covariance && active < covariance.rows()) error = std::sqrt(covariance(active, active));
      ++active;
    }
    results.values(i, 1) = error;
    // A zero means that no error is known, so an error set on the variable earlier is left alone,
    // although the table shows 0.
    if (error != 0.0) set_error(variable, error);
  }
}

// Copies what update_fit_results stored, so that must have run first. Column 0 holds the values
// and column 1 the errors.
void publish_final_variables() {
  const parameter_table& results = fit_results();
  const size_t n = results.values.rows();
  korvex::List<double> values(static_cast<long>(n)), errors(static_cast<long>(n));
  for (size_t i = 0; i < n; ++i) {
    values(i) = results.values(i, 0);
    errors(i) = results.values(i, 1);
  }
  publish(final_parameters, "final_parameters", values);
  publish(final_errors, "final_errors", errors);
  // Rebuilt from scratch, or a second call would append the names again.
  fit_results().names.clear();
  for (const VarVariable* variable : fit_variables()) fit_results().names.push_back(variable->fit_parameter().name());
}

void print_fit_results(bool released, bool errors) {
  std::cout << "\nFitting parameters and errors\n";
  print_parameters(std::cout, true, released, errors);
  std::cout << '\n';
  if (!errors) return;  // nothing to qualify
  // Without a given noise level the errors rest on an assumption: a non-zero chisquared means they
  // were scaled by the residual, zero that the default level of 1.0 was used.
  if (!noise_specified()) {
    if (fitting().chisquared != 0.0)
      every_warning(
          "Errors are estimated assuming residual is random noise i.e. overestimated if fit is poor.  Use fit "
          "noiselevel to specify noise level explicitly to avoid this.")
          .raise();
    else
      every_warning("Used default noise level of 1.0 i.e. errors should be scaled by true noise level").raise();
  }
  // With released constraints the bounds played no part in the errors, so the caution does not
  // apply.
  if (!released && any_active_constrained())
    once_warning(
        "error bounds are more doubtful in presence of constraints (particularly if parameter values are close "
        "to their limits).  Consider re-calculating from converged parameters without constraints or using "
        "fit statistics -release_constraints in finalise.")
        .raise();
  const korvex::Matrix<double>& covariance = fit_covariance();
  const size_t n = covariance.rows();
  if (n == 0) return;
  // A single variable has nothing to be correlated with.
  if (n > 1) {
    std::vector<size_t> numbers;
    const std::vector<VarVariable*>& variables = fit_variables();
    // Rows are labelled by the 1-based place among all variables: if the second of three is fixed,
    // the labels are 1 and 3.
    for (size_t i = 0; i < variables.size(); ++i)
      if (!variables[i]->fit_parameter().fixed()) numbers.push_back(i + 1);
    std::cout << "\nCorrelation matrix\n";
    // The last variable gets no column, as the table shows just the part below the diagonal.
    for (size_t j = 0; j + 1 < n && j < numbers.size(); ++j) std::cout << '\t' << numbers[j];
    std::cout << '\n';
    for (size_t i = 1; i < n && i < numbers.size(); ++i) {
      std::cout << numbers[i] << ": ";
      for (size_t j = 0; j < i; ++j) {
        // A variable held at its bound has no variance, and no correlation ("-").
        const double variances = covariance(j, j) * covariance(i, i);
        // Dividing by the root of both variances gives the correlation: covariance 0.01 with
        // variances 0.04 and 0.01 is 0.01 / 0.02 = 0.5. The test also prevents a division by zero.
        if (variances > 0.0)
          std::cout << covariance(i, j) / std::sqrt(variances) << " \t";
        else
          std::cout << "- \t";
      }
      std::cout << '\n';
    }
  }
  std::cout << '\n';
}

const flag_table& statistics_flags() {
  static const flag_table table{{"release_constraints", STATISTICS_RELEASE},
                                {"silent", STATISTICS_SILENT},
                                {"if_constrained", STATISTICS_IF_CONSTRAINED}};
  return table;
}

void fit_statistics(int flags) {
  // Comes before the checks that raise input errors, so if_constrained without an active
  // constraint does nothing, even where no model exists.
  if ((flags & STATISTICS_IF_CONSTRAINED) && !any_active_constrained()) return;
  const FitObj* model = fit_object();
  if (!model) input_error("fit statistics: only available when fitting experimental data");
  prepare_parameters(true, true);
  size_t simulated = 0;
  for (size_t i = 0; i < result_row_lengths.size(); ++i) simulated += result_row_lengths(i);
  // The row lengths come from a calculation; a total of zero means there are no simulated points
  // to derive statistics from.
  if (simulated == 0) input_error("fit statistics needs a simulated data set: give it after a fit run");
  ensure_noisevector(result_row_lengths);
  std::vector<korvex::Parameter>& parameters = fit_parameters();
  // if_constrained implies the release: once past the test at the top, it acts like
  // release_constraints.
  const bool released = flags & (STATISTICS_RELEASE | STATISTICS_IF_CONSTRAINED);
  // The errors of the values themselves; released, also of those at a bound.
  values_covariance(fit_covariance(), *model,
                    korvex::BaseList<korvex::Parameter>(parameters.size(), parameters.data()),
                    fit_verbosity(), !released);
  // With unknown noise the misfit stands in for it. A chisquared of 4 multiplies the variances by
  // 4 and so doubles the errors, which is why this precedes update_fit_results.
  if (!noise_specified() && fitting().chisquared != 0.0) fit_covariance() *= fitting().chisquared;
  update_fit_results();
  // Must follow update_fit_results, which still needs the one variance. The print below then finds
  // no rows and ends before the correlation matrix.
  if (fit_covariance().rows() == 1) fit_covariance() = korvex::Matrix<double>();
  publish_final_variables();
  if (!(flags & STATISTICS_SILENT)) print_fit_results(released);
}

ProcessStatistics::ProcessStatistics(int flags) : ProcessCommand(PROC_HAS2D), flags_(flags) {}

std::ostream& ProcessStatistics::print(std::ostream& ostr) const {
  ostr << "fit statistics ";
  print_flags(ostr, statistics_flags(), flags_);
  return ostr;
}

// Works on the fit state and ignores the data set passed in. The model is made here if the fit has
// not done so; for other types fit_statistics reports the missing model as an input error.
void ProcessStatistics::exec(DataStore&) {
  if (masterobjp && fitting().optimise_type == OPTIMISE_FIT) ensure_fitobj(*masterobjp);
  name_fitvariables();
  fit_statistics(flags_);
}

bool fit_run(MasterObj& master, DataStore& result) {
  ensure_fitdatastore();
  ensure_fitobj(master);
  if (fit_normalisation && fitted_scale) {
    once_warning(
        "Variable scaling in processing when data is being normalised.  Fitting will probably fail due to this "
        "dependent parameter.")
        .raise();
  } else if (have_spin_system() && !fitted_scale && no_scaling_warning().enabled()) {
    // A trial calculation before the fit, used for suggesting a scale. It is skipped once the
    // warning is no longer enabled, which saves a full calculation.
    calculation_hook(master, result, 0, true);
    check_fit_sizes(result);
    const double e = max_real(fit_datastore());
    const double c = max_real(result);
    if ((verbose & VER_OPTIMISE) && verbose_level > 1)
      std::cout << "Max experimental: " << e << "\tMax calculated: " << c << '\n';
    // Zero would make the ratio below a division by zero, so no scale is suggested.
    if (c == 0.0) {
      once_warning("Calculated spectrum has zero maximum!").raise();
    } else {
      char extra[64];
      // The suggestion is the ratio of the maxima: experimental 5 and calculated 2 give "scale
      // 2.5V".
      std::snprintf(extra, sizeof extra, "\n\tscale %gV", e / c);
      no_scaling_warning().raise(extra);
    }
  }
  run_fitcommands();
  // Without a result the status and the published variables stay as they were.
  if (!fitting().result_available) return false;
  // A fit that did not converge keeps and saves what it reached, under its own status.
  run_result_status = fitting().converged ? 0 : 5;
  // This field is the one behind the final_chisquared system variable.
  fitting().final_chisquared = fitting().chisquared;
  update_fit_results();
  if (!silent) print_fit_results(false, fitting().converged);
  calculation_hook(master, result, verbose, false);
  // Other processes stop here: the variables and residuals are made on the controller alone.
  if (!iscontroller) return true;
  publish_final_variables();
  // The residuals compare what the fit compared: the simulation normalised as the data are.
  DataStore simulated(result);
  // Applied to a copy, so the result handed back to the caller is not normalised.
  apply_fitnormalisation(simulated);
  fit_residuals() = fit_datastore();
  // Data minus simulation: a measured 5 against a calculated 4.5 leaves 0.5.
  fit_residuals() -= simulated;
  if (!silent) {
    korvex::List<double> residuals;
    get_residuals(residuals);
    // With fewer than three residuals no deviation is printed.
    if (residuals.size() >= 3)
      std::cout << "\nStandard deviation of residuals (noiselevel if random): " << korvex::stddev(residuals) << '\n';
    std::cout << '\n';
  }
  return true;
}

FitCommand* parse_fitstatistics() { return new FitStatistics(parse_flags(statistics_flags())); }

// Handles fit inside finalise, where register_fit_directives enters it. It shares the flag table
// with parse_fitstatistics, so both places accept the same options.
ProcessCommand* ProcessStatistics_create() {
  const char* word = parse_string(0);
  if (std::string(word) != "statistics") input_error("only fit statistics is valid in finalise block");
  return new ProcessStatistics(parse_flags(statistics_flags()));
}

// Links the save flags to their writers; called from register_fit_directives.
void register_fit_save_flags() {
  register_save_function("statistics", save_statistics);
  register_save_function("original", save_original);
}
