// Run-start settings.
#include "sim/driver/RunStart.h"

#include "korvex/eigensystem_control"
#include "sim/input/CheckFlags.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/ProcessSave.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/HamiltonianChoice.h"

namespace {

// Tolerance of the eigensolvers' orthogonality and unitarity checks.
constexpr double check_tolerance = 1e-6;

// Reads calculation_time at each call, so the variable follows the clock of the run instead of
// keeping the phase at registration.
double rotor_phase_now() { return get_rotor_phase(calculation_time); }

}  // namespace

void set_library_settings() {
  korvex::eigensystem_controller& control = korvex::eigensystem_control;
  // Reads nochecks and the other option globals once, so they must have their final values before
  // this call; later changes do not reach the library.
  control.tolerance = nochecks ? 0.0 : check_tolerance;
  control.chop_tolerance = calculation().zerotolerance;
  control.throw_exceptions = abort_on_refusal;
  // Needs both the general flag and a level above 1: level 3 is passed on as 3, while level 1
  // falls to the other branch, which gives 1 under abort_on_refusal and 0 otherwise.
  if ((verbose & VER_GEN) && verbose_level > 1)
    control.verbose = verbose_level;
  else
    control.verbose = abort_on_refusal ? 1 : 0;
  calculation_phase = 1;
}

void register_run_variables() {
  register_system_variable(time_variable());
  if (spin_rate != 0.0) {
    // Built once, on the first call with spinning, and never deleted, so the registered object
    // remains valid until the process ends.
    static auto& rotor_phase = *new SystemVariable<double (*)()>("rotor_phase", rotor_phase_now);
    register_system_variable(rotor_phase);
  }
}
