// The run commands, the run hooks, the fitting statistics and the save flags of fitting.
#include "sim/fitting/FitRuns.h"

#include <iostream>

#include "korvex/Exceptions"
#include "sim/driver/MainOptions.h"
#include "sim/driver/Workers.h"
#include "sim/fitting/FitData.h"
#include "sim/fitting/FitDirectives.h"
#include "sim/fitting/FitVariables.h"
#include "sim/fitting/InteractiveSession.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

namespace fit_runs_detail {

void no_fitting_data_warning() {
  once_warning(
      "-statistics/-original save requested but no fitting data available (fitting not active or save "
      "erroneously placed in proc rather than finalise?)")
      .raise();
}

void save_statistics(const ProcessSave&, const char*, unsigned long) {
  if (fit_covariance().rows() == 0) no_fitting_data_warning();
}

void save_original(const ProcessSave&, const char*, unsigned long) {
  if (fit_covariance().rows() == 0) no_fitting_data_warning();
}

const flag_table& run_flags() {
  static const flag_table table{{"allowinteractive", FITRUN_ALLOW_INTERACTIVE}};
  return table;
}

}  // namespace fit_runs_detail

using namespace fit_runs_detail;

FitRun::FitRun(int flags, bool interactive) : flags_(flags), interactive_(interactive) { fit_run_created = true; }

void FitRun::exec() {
  if (interactive_) {
    interactive_session();
    return;
  }
  prepare_parameters(silent, false);
  ensure_fitdatastore();
  const DataStore& experimental = fit_datastore();
  korvex::List<double> values(static_cast<long>(fitsize(experimental.row().size())));
  extractdata(values, experimental.row());
  korvex::List<size_t> lengths;
  experimental.row_lengths(lengths);
  ensure_noisevector(lengths);
}

FitMinuitRun::FitMinuitRun() { fit_run_created = true; }

void FitMinuitRun::exec() { prepare_parameters(silent, false); }

const flag_table& statistics_flags() {
  static const flag_table table{{"release_constraints", 1}, {"silent", 2}, {"if_constrained", 4}};
  return table;
}

void fit_statistics(int flags) {
  if (flags & 4) {
    bool constrained = false;
    for (const VarVariable* variable : fit_variables())
      if (!variable->fit_parameter().fixed() && variable->fit_parameter().isconstrained()) constrained = true;
    if (!constrained) return;
  }
  prepare_parameters(true, true);
}

ProcessStatistics::ProcessStatistics(int flags) : ProcessCommand(PROC_HAS2D), flags_(flags) {}

std::ostream& ProcessStatistics::print(std::ostream& ostr) const {
  ostr << "fit statistics ";
  print_flags(ostr, statistics_flags(), flags_);
  return ostr;
}

void ProcessStatistics::exec(DataStore&) {
  ensure_fitobj();
  name_fitvariables();
  fit_statistics(flags_);
}

korvex::Matrix<double>& fit_covariance() {
  static auto& covariance = *new korvex::Matrix<double>;
  return covariance;
}

bool fit_run(MasterObj&, DataStore&) {
  ensure_fitdatastore();
  ensure_fitobj();
  run_fitcommands();
  return fit_result_available;
}

bool optimise_run(MasterObj&, DataStore&) {
  run_fitcommands();
  return fit_result_available;
}

FitCommand* parse_fitrun() { return new FitRun(parse_flags(run_flags()), false); }

FitCommand* parse_minuitrun() { return new FitMinuitRun(); }

FitCommand* parse_fitinteractive() {
  if (silent) input_error("can't optimise interactively with -silent");
  if (nworkers > 1) input_error("can't optimise interactively in multi-processor mode");
  interactive_optimisation = true;
  return new FitRun(0, true);
}

FitCommand* parse_fitstatistics() { return new FitStatistics(parse_flags(statistics_flags())); }

ProcessCommand* ProcessStatistics_create() {
  const char* word = parse_string(0);
  if (std::string(word) != "statistics") input_error("only fit statistics is valid in finalise block");
  return new ProcessStatistics(parse_flags(statistics_flags()));
}

void register_fit_save_flags() {
  register_save_function("statistics", save_statistics);
  register_save_function("original", save_original);
}
