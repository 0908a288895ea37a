// sim/state/CalculationOptions.h: the settings that shape a spin-dynamics calculation: the
// options minimalupdating, synchronise and realhamiltonian, the par directives of the
// integration time step, propagation method and selections, the spinning directives, the
// system variables behind them, and the small services built on them.
//
//   par {
//     spin_rate 10000          Hz
//     steps_per_rotation 20    integration time step 1 / 10000 / 20 = 5 us
//     rotor_angle 54.7356      degrees, held in radians
//     propagation_method chebyshev
//   }
#ifndef QARVEL_STATE_CALCULATIONOPTIONS_H
#define QARVEL_STATE_CALCULATIONOPTIONS_H

#include <cstddef>
#include <string>

#include "korvex/BaseList"
#include "sim/input/Dimensions.h"
#include "sim/input/Directives.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/ProcessEnvironment.h"

// Option cells (0 disabled, 1 automatic, 2 enabled); minimalupdating is the dimensions'.
extern int option_synchronise;
extern int option_realhamiltonian;

// Integration time step settings.
enum timestep_mode_t : int { TIMESTEP_NONE = 0, TIMESTEP_MAXDT = 1, TIMESTEP_STEPS = 2 };
struct calculation_settings {
  double maxdt = 1e-6;     // seconds
  double maxjumpdt = 0.0;  // seconds, 0: unset
  int steps_per_rotation = 0;
  int timestep_mode = TIMESTEP_NONE;
  bool maxdt_given = false;
  bool maxjumpdt_given = false;
  input_position maxjumpdt_where;  // the maxjumpdt directive last read
  input_position maxdt_where;      // the maxdt directive last read
  double zerotolerance = 0.0;
  int chebyshev = 0;  // propagation method: 0 diagonalisation, 1 Chebyshev expansion
};
calculation_settings& calculation();

// Spinning and calculation values behind their system variables.
extern double spin_rate;          // Hz
extern double spin_rate_jitter;   // microseconds
extern double rotor_angle;        // radians; the magic angle at start
extern int gamma_angles;
extern double gamma_zero;         // radians
extern int i_evaluation;
extern int sideband;      // -10000: not selected
// Neither selected nor known: the value of both eigenvalue settings below until set.
constexpr int eigenvalue_unset = -10000;
// The eigenvalue block (from 0) every FID and spectrum is restricted to (the variable
// eigenvalue); eigenvalue_unset: all blocks.
extern int selected_eigenvalue_block;
// The eigenvalue blocks of the generator in use (the variable eigenvalues); eigenvalue_unset
// before a generator is made.
extern int eigenvalue_block_count;
// A selected eigenvalue block that the generator does not have is the input error
// "eigenvalue <n> out of range: the spin system has <N> eigenvalue block(s), 0 to <N - 1>"
// (at the par block).
void check_eigenvalue();
extern double calculation_time;  // the variable time, seconds

SystemVariable<double*>& spin_rate_variable();
SystemVariable<double*>& spin_rate_jitter_variable();
SystemVariable<double*>& rotor_angle_variable();
SystemVariable<int*>& gamma_angles_variable();
// The input line of the gamma_angles directive (unknown until it is read): its value is
// checked only when the orientations are set up.
const dimension_position& gamma_angles_position();
SystemVariable<double*>& gamma_zero_variable();
SystemVariable<double*>& observe_frequency_variable();
SystemVariable<int*>& i_evaluation_variable();
SystemVariable<int*>& sideband_variable();
SystemVariable<int*>& eigenvalue_variable();
SystemVariable<int*>& eigenvalues_variable();
SystemVariable<unsigned long*>& chebyshev_iterations_variable();
SystemVariable<double*>& time_variable();
// The CPU time of the process in seconds since start-up, read-only.
SystemVariable<double (*)()>& cputime_variable();

// Enters minimalupdating, synchronise and realhamiltonian into the option table and
// register_calculation_options among the par initialisers.
void register_master_options();
// The system variables of the calculation and the directives maxdt, maxjumpdt,
// steps_per_rotation, eigenvalue, sideband, propagation_method, chebyshev_iterations,
// zerotolerance and putmatrix; with synchronise disabled the synchronisation warning is
// silenced.
void register_calculation_options();
// spin_rate, spin_rate_jitter, gamma_angles, gamma_zero and rotor_angle (single use).
void add_spinning_directives(handler_table& table);

// The directive handlers.
void maxdt_directive();
void maxjumpdt_directive();
void steps_per_rotation_directive();
void eigenvalue_directive();
void sideband_directive();
void propagation_method_directive();
void chebyshev_iterations_directive();
void zerotolerance_directive();
void spin_rate_directive();
void spin_rate_jitter_directive();
void gamma_angles_directive();
void gamma_zero_directive();
void rotor_angle_directive();

// Mode 2: 1 / |spin_rate| / steps per rotation (input error "integration timestep cannot be
// specified by steps_per_rotation in static simulation" when static); otherwise maxdt.
double integration_timestep();
// The input-error text of an interval of duration seconds cut into steps of step seconds
// (named as the input sets them) when it takes more than 2147483647 of them (or its count
// is not a number): "<what> would take <N> time steps of <name> (<step> us), more than
// 2147483647"; empty when it takes no more.
std::string excess_time_steps(const std::string& what, double duration, double step, const char* name);
// That text for a count of steps found otherwise.
std::string time_steps_message(const std::string& what, double steps, double step, const char* name);
// The same for the steps of integration_timestep(), named "maxdt" or "rotor
// period/steps_per_rotation".
std::string excess_integration_steps(const std::string& what, double duration);
// Whether an interval of duration seconds takes at most 2147483647 steps of
// integration_timestep().
bool within_integration_steps(double duration);
// The input error (at the directive running) of excess_integration_steps for an interval of
// duration seconds stepped from one time to another: "propagation over <duration/us> us
// would take ...".
void check_interval_steps(double duration);
// The input error of excess_integration_steps for what (a text such as "rotor period 100
// us") lasting duration seconds, at the line of maxdt when maxdt sets the step, else at the
// directive running.
void check_integration_steps(const std::string& what, double duration);
// Input error "cannot mix steps_per_rotation and maxdt when specifying integration time
// step" when another mode is stored.
void set_timestep_mode(int mode);
// The jitter checks: "spinning rate jitter cannot be <0"; under -nochecks nothing more.
void check_jitter();
// x rounded to the nearest integer n when |x - n| <= tolerance and synchronisation is
// allowed, else 0 (also beyond the int range). InvalidParameter for x <= 0.
int check_sync(double x, double tolerance);

// Spins of the spin system; input error "cannot refer to spin indices before spin system
// defined" without one.
size_t spin_count();
// 1-based spin numbers to 0-based indices in place; "spin index (<b>) out of range",
// status 3.
void convert_spin_indices(korvex::BaseList<size_t> indices);

#endif
