// The hooks of the run.
#include "sim/state/RunHooks.h"

// Holds the replaceable steps of the run as function pointers, null until installed, with the
// run's status; the two functions at the end forward a static Hamiltonian only when its hook is
// set.
prerun_hook_t pre_run_hook = nullptr;
run_hook_t run_hook = nullptr;
postoptimise_hook_t post_optimise_hook = nullptr;
int run_result_status = 0;

calculation_hook_t calculation_hook = nullptr;
finalise_stage_hook_t finalise_stage_hook = nullptr;
acquisition_mode_hook_t acquisition_mode_hook = nullptr;
direct_acquire_hook_t direct_acquire_hook = nullptr;
acquire_point_hook_t acquire_point_hook = nullptr;

real_hamiltonian_hook_t real_hamiltonian_hook = nullptr;
complex_hamiltonian_hook_t complex_hamiltonian_hook = nullptr;

// The element type picks the overload, so a real Hamiltonian never reaches the complex hook.
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<double>& H) {
  if (real_hamiltonian_hook) real_hamiltonian_hook(H);
}

void hand_over_static_hamiltonian(const korvex::BlockedMatrix<korvex::complex>& H) {
  if (complex_hamiltonian_hook) complex_hamiltonian_hook(H);
}
