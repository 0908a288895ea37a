// The shared state of fitting and optimisation.
#include "sim/fitting/FitState.h"

#include "korvex/Exceptions"
#include "sim/fitting/FitVariables.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/MainOptions.h"

fitting_state fitting_detail::state;

void reset_fitting() { fitting() = fitting_state(); }

double get_tolerance() {
  // For fitting the fractional change of chi^2 that ends a fit. An optimisation multiplies
  // it by 1000 on the way to the minimiser, so the default is the minimiser's customary 0.1
  // (an estimated distance to the optimum below 1e-4).
  return fitting().tolerance != 0.0 ? fitting().tolerance : 1e-4;
}

int get_maxevaluations() {
  if (fitting().maxevaluations != 0) return fitting().maxevaluations;
  if (fitting().optimise_type == OPTIMISE_FIT) return 100;
  const int n = static_cast<int>(count_active());
  return 100 * n + 5 * n * n + 200;
}

int values_per_point() { return (fitting().flags & FIT_COMPLEX) ? 2 : 1; }

int fit_verbosity() {
  if (silent || !(verbose & VER_OPTIMISE)) return 0;
  return verbose_level > 2 ? 2 : verbose_level;
}

void FitCommand::exec() { throw korvex::InternalError("FitCommand::exec"); }

korvex::List<FitCommand*>& fit_commandlist() {
  static auto& list = *new korvex::List<FitCommand*>;
  return list;
}
