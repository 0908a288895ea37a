// sim/driver/RunCalculation.h: one complete calculation of the data set, over the sum-array
// positions and powder orientations.
#ifndef QARVEL_DRIVER_RUNCALCULATION_H
#define QARVEL_DRIVER_RUNCALCULATION_H

class MasterObj;
class DataStore;

// Computes the data set into result; verbose is the mask of the timing report; with
// all_processes every process, not only the controller, goes on after the steps.
void run_calculation(MasterObj& master, DataStore& result, int verbose, bool all_processes);

// "At lines 1-5 of run.in (the spin system): the calculation gave a value that is not a finite
// number ..." (status 4) when a value of the data set is NaN or infinite: a calculation that
// overflowed is refused rather than saved. At the interactive prompt (or without a spinsys
// block) it throws Failed with the message.
void check_finite_result(const DataStore& result);
// Refuses so (for a value found not finite before it reaches the data set).
[[noreturn]] void refuse_non_finite_calculation();

// run_calculation with the global verbose mask, then check_finite_result on the controller;
// always true. The run hook unless something else replaced it.
bool default_run(MasterObj& master, DataStore& result);

// Enters the program's calls into the hook table of sim/state/RunHooks.h: run_calculation,
// finalise_stacks and the work of the acquisition directives (DirectAcquisition.h). Done at
// start-up, before any input is read.
void install_driver_hooks();

#endif
