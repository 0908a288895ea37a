// sim/state/RunHooks.h: the replaceable steps around the run (the pre-run hook of autoopt,
// the run hook that the fit runs replace, the post-optimise hook) and the calls from the
// pulse programs and the fits up into the program and across to the pulse generators.
#ifndef QARVEL_STATE_RUNHOOKS_H
#define QARVEL_STATE_RUNHOOKS_H

#include "korvex/complex"
#include "sim/processing/ProcessStacks.h"

class ActionDirectAcq;
class MasterObj;
class DataStore;
namespace korvex {
template <class T>
class BlockedMatrix;
class BlockedOperator;
}  // namespace korvex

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

// What the program installs at start-up (install_driver_hooks, sim/driver/RunCalculation.h)
// for the fits and the acquisition directives; null before.
//   calculation_hook      computes the data set into result (run_calculation)
//   finalise_stage_hook   the processing stage of the finalise blocks
//   acquisition_mode_hook the timing of the direct acquisition, when acq is prepared
//   direct_acquire_hook   acq: the points left of the row of the current data set
//   acquire_point_hook    acqpoint: one point of target
using calculation_hook_t = void (*)(MasterObj& master, DataStore& result, int verbose,
                                    bool all_processes);
using finalise_stage_hook_t = procstage_t& (*)();
using acquisition_mode_hook_t = void (*)(ActionDirectAcq& directive);
using direct_acquire_hook_t = int (*)(MasterObj& master, ActionDirectAcq& directive,
                                      korvex::BlockedOperator& sigma, double& t);
using acquire_point_hook_t = int (*)(DataStore& target, const korvex::complex& scale,
                                     korvex::BlockedOperator& sigma);
extern calculation_hook_t calculation_hook;
extern finalise_stage_hook_t finalise_stage_hook;
extern acquisition_mode_hook_t acquisition_mode_hook;
extern direct_acquire_hook_t direct_acquire_hook;
extern acquire_point_hook_t acquire_point_hook;

// The pulse generators' reception of a new first-order static Hamiltonian, set when the
// generators are made (ensure_pgens); null before, when there is none to give it to.
using real_hamiltonian_hook_t = void (*)(const korvex::BlockedMatrix<double>& H);
using complex_hamiltonian_hook_t = void (*)(const korvex::BlockedMatrix<korvex::complex>& H);
extern real_hamiltonian_hook_t real_hamiltonian_hook;
extern complex_hamiltonian_hook_t complex_hamiltonian_hook;
// Hands H to the pulse generators through those hooks (nothing while they are null).
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<double>& H);
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<korvex::complex>& H);

#endif
