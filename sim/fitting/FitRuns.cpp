// The fitting run and its failures, the run factories, and the results of the last fit.
#include "sim/fitting/FitRuns.h"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/SingularMatrix"
#include "korvex/constrained_fit"
#include "korvex/matrix_files"
#include "korvex/matrix_print"
#include "korvex/prompt"
#include "sim/driver/MainOptions.h"
#include "sim/driver/Workers.h"
#include "sim/fitting/FitData.h"
#include "sim/fitting/FitObjectives.h"
#include "sim/fitting/FitVariables.h"
#include "sim/fitting/InteractiveSession.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/ValueServices.h"

double fit_chisquared = 0.0;

namespace fit_runs_detail {

const flag_table& run_flags() {
  static const flag_table table{{"allowinteractive", FITRUN_ALLOW_INTERACTIVE}};
  return table;
}

// The curvature had no inverse: the variables it does not depend on, or the dump.
void report_singular(const korvex::Matrix<double>& curvature) {
  bool reported = false;
  size_t active = 0;
  const std::vector<VarVariable*>& variables = fit_variables();
  for (size_t i = 0; i < variables.size(); ++i) {
    if (variables[i]->fit_parameter().fixed()) continue;
    const size_t k = active++;
    if (k >= curvature.rows() || k >= curvature.cols()) break;
    const double diagonal = curvature(k, k);
    if (diagonal != 0.0 && !std::isnan(diagonal)) continue;
    if (!reported)
      std::cerr << "Hessian matrix was singular.  Simulation appears to be invariant to the following "
                   "parameter(s):\n";
    reported = true;
    std::cerr << (i + 1) << ' ';
    print_label(std::cerr, *variables[i]);
    std::cerr << '\n';
  }
  if (reported) return;
  std::cerr << "Inversion of Hessian failed without obviously invariant parameters: contents in HessianDump\n";
  korvex::print_nonzero_pattern(std::cerr, curvature, 1e-10);
  try {
    korvex::write_matrix("HessianDump", curvature, nullptr, 18);
  } catch (const korvex::MatrixException&) {
  }
}

}  // namespace fit_runs_detail

using namespace fit_runs_detail;

korvex::Matrix<double>& fit_covariance() {
  static auto& covariance = *new korvex::Matrix<double>;
  return covariance;
}

FitRun::FitRun(int flags, bool interactive) : flags_(flags), interactive_(interactive) { fit_run_created = true; }

void FitRun::exec() {
  if (interactive_) {
    // Input errors at the prompt throw, and the session reports them and goes on.
    const bool outer = interactive_optimisation;
    interactive_optimisation = true;
    try {
      interactive_session();
    } catch (...) {
      interactive_optimisation = outer;
      throw;
    }
    interactive_optimisation = outer;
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
  const FitObj* model = fit_object();
  if (!model) throw korvex::InternalError("FitRun: no fit model");
  std::vector<korvex::Parameter>& parameters = fit_parameters();
  const korvex::BaseList<korvex::Parameter> list(parameters.size(), parameters.data());
  try {
    korvex::fit_result result;
    korvex::Matrix<double> covariance;
    switch (fit_method) {
      case FIT_GRADIENT:
        korvex::constrained_fitdata(result, covariance, list, *model, data, tolerance, fit_noisevector(),
                                    verbosity, maxevaluations);
        break;
      case FIT_SIMPLEX:
        for (;;) {
          fit_covariance() = korvex::Matrix<double>();
          korvex::constrained_simplex_fitdata(result, covariance, list, *model, data, tolerance,
                                              fit_noisevector(), verbosity, maxevaluations);
          if (!(flags_ & FITRUN_ALLOW_INTERACTIVE) || !korvex::getlogical("Continue? ", true)) break;
        }
        break;
      default:
        throw korvex::InternalError("perform_fit");
    }
    if (!silent) {
      if (result.converged)
        std::cout << "Fitting converged in " << result.iterations << " iteration"
                  << (result.iterations > 1 ? "s\n" : "\n");
      else
        std::cout << "Fitting did not converge\n";
    }
    fit_chisquared = result.value;
    variables_from_parameters();
    fit_covariance() = covariance;
    if (!noise_specified()) fit_covariance() *= fit_chisquared;
    if (result.converged && !silent) {
      if (noise_specified())
        std::cout << "Normalised chi^2 (should be ~1): " << fit_chisquared << " (using specified noiselevel of "
                  << fit_noise << ")\n";
      else
        std::cout << "N.B. cannot use chi^2 to assess quality of fit (noise level unspecified)\n";
    }
    fit_result_available = true;
  } catch (const korvex::SingularMatrix<double>& exc) {
    report_singular(exc.matrix());
  } catch (const korvex::MatrixException& exc) {
    std::cerr << "Fitting failed (" << exc.message() << ") - results discarded\n";
  } catch (const std::exception& exc) {
    std::cerr << "Fitting failed (" << exc.what() << ") - results discarded\n";
  }
}

FitCommand* parse_fitrun() { return new FitRun(parse_flags(run_flags()), false); }

FitCommand* parse_minuitrun() { return new FitMinuitRun(); }

FitCommand* parse_fitinteractive() {
  if (silent) input_error("can't optimise interactively with -silent");
  if (nworkers > 1) input_error("can't optimise interactively in multi-processor mode");
  fit_interactive_requested = true;
  return new FitRun(0, true);
}
