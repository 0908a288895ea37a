// sim/state/RunHooks.h: the replaceable steps around the run: the pre-run hook (autoopt),
// the run hook (the fit runs replace the default) and the post-optimise hook.
#ifndef QARVEL_STATE_RUNHOOKS_H
#define QARVEL_STATE_RUNHOOKS_H

class MasterObj;
class DataStore;

using prerun_hook_t = void (*)(MasterObj& master);
using run_hook_t = bool (*)(MasterObj& master, DataStore& result);
using postoptimise_hook_t = void (*)();

// Null at start.
extern prerun_hook_t pre_run_hook;
extern run_hook_t run_hook;
extern postoptimise_hook_t post_optimise_hook;

// The exit status of a run that produced a result (0): 5 when that result is a fit that
// did not converge.
extern int run_result_status;

// run_calculation with the global verbose mask; always true.
bool default_run(MasterObj& master, DataStore& result);

#endif
