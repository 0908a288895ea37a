// sim/state/HamiltonianChoice.h: the rotor state beside the master object's Hamiltonian:
// the orientation of the current crystallite, the jittered rotor sampler and the rotor
// phase as the input sees it.
#ifndef QARVEL_STATE_HAMILTONIANCHOICE_H
#define QARVEL_STATE_HAMILTONIANCHOICE_H

#include "korvex/NMR/IntervalSampler"

// Euler angles of the current orientation in radians (the variables alpha, beta, gamma).
extern double orientation_alpha;
extern double orientation_beta;
extern double orientation_gamma;
// Gamma angle of the current orientation set by the driver; -1e4: unset.
extern double current_gamma;
constexpr double unset_gamma = -1e4;

// The sampler of jittered rotor intervals and the jitter (us) it was built for (-1e10).
korvex::IntervalSampler& jitter_sampler();
extern double last_jitter;
// Rebuilds the sampler when spin_rate_jitter changed; true when the jitter is not 0.
bool update_jitter();

// The rotor phase in degrees at time t for the variable rotor_phase: 0 within the phase
// tolerance of a whole turn, and for a static Hamiltonian. InternalError
// "get_rotor_phase: called before Hamiltonian created" without master object.
double get_rotor_phase(double t);
// Seconds corresponding to the current gamma angle; InternalError "gammatimeoffset" when
// static or unset.
double gammatimeoffset();

// Called when the Hamiltonian type changes (null: nothing); the driver installs the check of
// the gamma settings.
extern void (*check_gamma_settings_hook)();

#endif
