// sim/fitting/FitRuns.h: the run commands of fitting and optimisation, the run hooks that
// replace the powder calculation, the fitting statistics and the save flags of the fit
// results.
//
//   fit run                     a fit from the current values
//   fit interactive             the prompt, with run among its commands
//   finalise { fit statistics -release_constraints }
#ifndef QARVEL_FITTING_FITRUNS_H
#define QARVEL_FITTING_FITRUNS_H

#include <optional>

#include "korvex/Matrix"
#include "korvex/Parameter"
#include "korvex/minimiser/Minimiser"
#include "sim/fitting/FitState.h"
#include "sim/input/Tokens.h"
#include "sim/processing/ProcessCommand.h"

class MasterObj;
class DataStore;

enum : int { FITRUN_ALLOW_INTERACTIVE = 1 };

// A fit run, or with the interactive mark the interactive session.
class FitRun : public FitCommand {
 public:
  FitRun(int flags, bool interactive);
  void exec() override;
  bool isrun() const override { return true; }

 private:
  int flags_;
  bool interactive_;
};

// An optimisation run.
class FitMinuitRun : public FitCommand {
 public:
  FitMinuitRun();
  void exec() override;
  bool isrun() const override { return true; }
};

// release_constraints 1, silent 2, if_constrained 4.
const flag_table& statistics_flags();
// Input errors: "fit statistics: only available when fitting experimental data"; "fit
// statistics needs a simulated data set: give it after a fit run" before any simulation.
void fit_statistics(int flags);

class FitStatistics : public FitCommand {
 public:
  explicit FitStatistics(int flags) : flags_(flags) {}
  void exec() override { fit_statistics(flags_); }

 private:
  int flags_;
};

// fit statistics in the finalise block.
class ProcessStatistics : public ProcessCommand {
 public:
  explicit ProcessStatistics(int flags);
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(DataStore& data) override;

 private:
  int flags_;
};

// The covariance of the varied parameters of the last fit; empty before one.
korvex::Matrix<double>& fit_covariance();

// The minimiser of a method (1 variable metric, 2 simplex; else InternalError
// "FitMinuitRun"), made again only when the method changes.
const korvex::minimiser::ModularFunctionMinimizer& minuit_minimiser(int method);
// Whether a minimum is taken: valid, or stopped at the call limit; prints the outcome
// ("converged" and "unfinished" unless quiet, the rejection always).
bool accept_minimum(const korvex::minimiser::FunctionMinimum& minimum, bool quiet);
// The last accepted minimum of an optimisation run.
std::optional<korvex::minimiser::FunctionMinimum>& last_minuit_result();
// Every fit variable takes the state's value of its index; then the expressions.
void variables_from_state(const korvex::minimiser::MnUserParameters& state);

// The covariance of the active variables' values (not of the fitters' internal
// coordinates) at their current values. With hold_at_bounds the variables that the last fit
// left at a bound are held there: their rows and columns are 0. The variables keep their
// values.
class FitObj;
void values_covariance(korvex::Matrix<double>& covariance, const FitObj& model,
                       korvex::BaseList<korvex::Parameter> parameters, int verbosity,
                       bool hold_at_bounds);

// Value and error of every fit variable into fit_results (errors from the covariance).
void update_fit_results();
// final_parameters, final_errors and the names of fit_results.
void publish_final_variables();
// The listing of the active variables, the noise and constraint warnings, the correlations.
// Without errors (a fit that did not converge) the listing shows the values only.
void print_fit_results(bool released, bool errors = true);

// The run hooks of fitting and optimisation: true when a result exists.
bool fit_run(MasterObj& master, DataStore& result);
bool optimise_run(MasterObj& master, DataStore& result);

// The factories: run (fitting and optimisation), interactive, statistics, and fit in the
// finalise block ("only fit statistics is valid in finalise block").
FitCommand* parse_fitrun();
FitCommand* parse_minuitrun();
FitCommand* parse_fitinteractive();
FitCommand* parse_fitstatistics();
ProcessCommand* ProcessStatistics_create();
// The save flags statistics and original.
void register_fit_save_flags();

#endif
