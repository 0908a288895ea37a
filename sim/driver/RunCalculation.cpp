// The default run and the program's entries in the hook table.
#include "sim/driver/RunCalculation.h"

#include "sim/driver/DirectAcquisition.h"
#include "sim/driver/ProgramStacks.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/RunHooks.h"
#include "sim/state/Workers.h"

bool default_run(MasterObj& master, DataStore& result) {
  run_calculation(master, result, verbose, false);
  // The check is limited to the controller and comes after the calculation, since it inspects the
  // finished result.
  if (iscontroller) check_finite_result(result);
  return true;
}

// Plain assignments: they overwrite earlier entries, and a hook set afterwards replaces these.
void install_driver_hooks() {
  calculation_hook = run_calculation;
  finalise_stage_hook = finalise_stacks;
  acquisition_mode_hook = set_acquisition_mode;
  direct_acquire_hook = direct_acquire;
  acquire_point_hook = acquire_point;
}
