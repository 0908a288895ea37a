// The hooks of the run.
#include "sim/state/RunHooks.h"

#include "sim/driver/RunCalculation.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/Workers.h"

prerun_hook_t pre_run_hook = nullptr;
run_hook_t run_hook = nullptr;
postoptimise_hook_t post_optimise_hook = nullptr;
int run_result_status = 0;

bool default_run(MasterObj& master, DataStore& result) {
  run_calculation(master, result, verbose, false);
  if (iscontroller) check_finite_result(result);
  return true;
}
