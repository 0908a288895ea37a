// sim/fitting/FitState.h: the state of fitting and optimisation shared by the optimise block,
// its commands and its runs: the kind of work, the method and flags, the tolerance and the
// evaluation limit, the command list, and the base of the commands.
#ifndef QARVEL_FITTING_FITSTATE_H
#define QARVEL_FITTING_FITSTATE_H

#include <cstdint>

#include "korvex/List"
#include "sim/input/Parser.h"

// Kind of work: none until the first exp / add of fit (fitting) or minimise / maximise.
enum : int { OPTIMISE_NONE = 0, OPTIMISE_FIT = 1, OPTIMISE_MINUIT = 2 };

// Methods (low two bits of the method word) and the fitting flags.
enum : int {
  FIT_GRADIENT = 1,
  FIT_SIMPLEX = 2,
  FIT_RANDOMISE = 4,
  FIT_COMPLEX = 8,
  FIT_REAL = 16,
  FIT_IMAG = 32,
  FIT_NO_ETA_CONSTRAINTS = 64,
};

// The settings of fitting and optimisation and the results of the last run. The one object
// is fitting(); the system variables final_chisquared and final_optimisation point into it,
// so it is assigned (reset, restored) in place, never replaced.
struct fitting_state {
  int optimise_type = OPTIMISE_NONE;
  // Maximise rather than minimise; fixed when the optimisation type is entered.
  bool optimise_maximise = false;
  // A run or interactive directive made its command (or the default run was appended).
  bool run_created = false;
  // A run command produced a result; cleared by abort at the prompt.
  bool result_available = false;
  // An interactive directive was read: no fit, minimise or maximise line may follow. (The
  // input language's interactive flag, under which input errors throw, is set only while the
  // session runs.)
  bool interactive_requested = false;

  int method = FIT_GRADIENT;  // 1 gradient (default) or 2 simplex
  int flags = FIT_COMPLEX;    // FIT_COMPLEX at start; exactly one of complex / real / imag
  // 0 selects the defaults of get_tolerance and get_maxevaluations.
  double tolerance = 0.0;
  int maxevaluations = 0;

  // The normalised chi-squared of the last fit (0 before), and whether it converged; a run
  // that did not has no errors.
  double chisquared = 0.0;
  bool converged = true;
  // The results bound to the system variables final_chisquared and final_optimisation.
  double final_chisquared = 0.0;
  double final_optimisation = 0.0;
};

namespace fitting_detail {
extern fitting_state state;
}  // namespace fitting_detail

// The run's fitting state (a plain global underneath: as cheap to read as one).
inline fitting_state& fitting() { return fitting_detail::state; }
// fitting() back to its start state (tests).
void reset_fitting();

// The set tolerance, else 1e-4 (optimisation passes 1000 times it to the minimiser).
double get_tolerance();
// The set limit, else 100 for fitting and 100 n + 5 n^2 + 200 for n active variables.
int get_maxevaluations();
// 2 for complex comparison, else 1.
int values_per_point();
// 0 under -silent or without the verbose category optimise, else the verbose level up to 2.
int fit_verbosity();

// A command of the optimise block or of the prompt; arguments are read by the factories.
class FitCommand {
 public:
  // Keeps the input line being read (unknown for the default run), which input errors of
  // its run name.
  FitCommand() { position_.record(); }
  virtual ~FitCommand() = default;
  // InternalError "FitCommand::exec" unless overridden.
  virtual void exec();
  // Whether this is a run command (run, the default run, not interactive).
  virtual bool isrun() const { return false; }
  const input_position& position() const { return position_; }

 private:
  input_position position_;
};

// The commands of the block, in order; owned by the list.
korvex::List<FitCommand*>& fit_commandlist();

#endif
