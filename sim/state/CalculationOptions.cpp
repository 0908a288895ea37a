// The calculation options of the par block and their system variables.
#include "sim/state/CalculationOptions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "korvex/Exceptions"
#include "korvex/NMR/RotorInfo"
#include "korvex/Timers"
#include "korvex/eigensystem_control"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/MasterWarnings.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/PutMatrix.h"
#include "sim/state/SpinsysState.h"

// Stores the calculation settings of the par block and checks them. Options are registered first,
// and a hook later adds the system variables and directives; the directives then write either the
// globals here, through variables that point at them, or the shared calculation() settings. The
// time step comes from maxdt or from steps_per_rotation, whichever claimed the mode, and
// integration_timestep() turns that into seconds. The step checks build on it to keep counts
// within an int. Helpers for synchronisation ratios and spin indices serve other parts of the
// program.
int option_synchronise = 1;
int option_realhamiltonian = 1;

double spin_rate = 0.0;
double spin_rate_jitter = 0.0;
double rotor_angle = korvex::magic_angle;
int gamma_angles = 0;
double gamma_zero = 0.0;
int i_evaluation = 0;
int sideband = -10000;
int selected_eigenvalue_block = eigenvalue_unset;
int eigenvalue_block_count = eigenvalue_unset;
double calculation_time = 0.0;

namespace calculation_options_detail {

// Degrees per radian, the scale of the angle variables: angles are stored in radians and written
// in degrees, so 90 in the input is held as about 1.5708.
constexpr double degrees = 57.29577951308232;
// maxdt above this (seconds) is suspicious.
constexpr double maxdt_trigger = 10.0;
// chebyshev_iterations at or below this is unlikely to converge.
constexpr size_t chebyshev_trigger = 4;
constexpr double zerotolerance_trigger = 0.1;
// Jitter (us) beyond which the simulation is unlikely to be good.
constexpr double jitter_trigger = 0.1;

dimension_position gamma_angles_where;

// name=value in microseconds, for a time setting without argument.
void print_time_us(const char* name, double seconds) {
  std::cout << name << '=' << seconds * 1e6 << " us\n";
}

// A time in microseconds, as seconds; not above 0 ends the run (status 3).
double parse_time_us(const char* name, bool& given) {
  // The flag belongs to the caller's setting, so maxdt and maxjumpdt each notice their own second
  // use. The later value replaces the earlier one after the warning.
  if (given)
    master_warnings().maxdt_override.raise();
  else
    given = true;
  const double value = parse_double(0) * 1e-6;
  // The negated form also refuses a value that is not a number. An input of 5 arrives here as
  // 5e-6.
  if (!(value > 0.0)) {
    parser_printcontext(std::cerr) << name << " must be >0\n";
    error_exit(3);
  }
  return value;
}

// The CPU time of the process at the unit's static initialisation. A forked worker's clock
// starts again from 0, so there the reading counts from the fork.
struct cpu_start_t {
  pid_t pid = getpid();
  timespec reading = read();
  static timespec read() {
    timespec now{};
    korvex::read_cpu_clock(now);
    return now;
  }
} cpu_start;

double cpu_seconds() {
  timespec now = cpu_start_t::read();
  // An unchanged process id means the clock still includes the time before the start reading,
  // which is taken off.
  if (getpid() == cpu_start.pid) korvex::timespec_subtract(now, cpu_start.reading);
  return korvex::cpu_clock::seconds(now);
}

// spin_rate_jitter, gamma_zero, chebyshev_iterations and time are not entered here, although they
// have accessors below.
void register_variables() {
  // proton_frequency and cputime come with putmatrix, whose output they describe.
  register_system_variable(proton_frequency_variable());
  register_system_variable(cputime_variable());
  register_system_variable(spin_rate_variable());
  register_system_variable(rotor_angle_variable());
  register_system_variable(gamma_angles_variable());
  register_system_variable(observe_frequency_variable());
  register_system_variable(i_evaluation_variable());
  register_system_variable(sideband_variable());
  register_system_variable(eigenvalue_variable());
  register_system_variable(eigenvalues_variable());
}

}  // namespace calculation_options_detail

using namespace calculation_options_detail;

// Built on the first call, so other static initialisers can use it whatever the order in which
// units are initialised.
calculation_settings& calculation() {
  static calculation_settings settings;
  return settings;
}

// This and the accessors that follow create their variable on first use and do not free it, so
// pointers kept in a variable table stay valid. Each holds the address of its value, so parsing
// changes the global without a copy step.
SystemVariable<double*>& spin_rate_variable() {
  static auto& v = *new SystemVariable<double*>("spin_rate", &spin_rate, 6);
  return v;
}
SystemVariable<double*>& spin_rate_jitter_variable() {
  static auto& v = *new SystemVariable<double*>("spin_rate_jitter", &spin_rate_jitter, 6);
  return v;
}
SystemVariable<double*>& rotor_angle_variable() {
  static auto& v = *new SystemVariable<double*>("rotor_angle", &rotor_angle, 6, degrees);
  return v;
}
SystemVariable<int*>& gamma_angles_variable() {
  static auto& v = *new SystemVariable<int*>("gamma_angles", &gamma_angles, 4);
  return v;
}
const dimension_position& gamma_angles_position() { return gamma_angles_where; }
SystemVariable<double*>& gamma_zero_variable() {
  static auto& v = *new SystemVariable<double*>("gamma_zero", &gamma_zero, 6, degrees);
  return v;
}
SystemVariable<double*>& observe_frequency_variable() {
  static auto& v = *new SystemVariable<double*>("observe_frequency", &observe_frequency, 1);
  return v;
}
SystemVariable<int*>& i_evaluation_variable() {
  static auto& v = *new SystemVariable<int*>("i_evaluation", &i_evaluation, 1);
  return v;
}
SystemVariable<int*>& sideband_variable() {
  static auto& v = *new SystemVariable<int*>("sideband", &sideband, 0);
  return v;
}
SystemVariable<int*>& eigenvalue_variable() {
  static auto& v = *new SystemVariable<int*>("eigenvalue", &selected_eigenvalue_block, 0);
  return v;
}
SystemVariable<int*>& eigenvalues_variable() {
  static auto& v = *new SystemVariable<int*>("eigenvalues", &eigenvalue_block_count, 5);
  return v;
}
// Points straight into the library's control object, so the directive changes the limit the
// library itself reads.
SystemVariable<unsigned long*>& chebyshev_iterations_variable() {
  static auto& v = *new SystemVariable<unsigned long*>(
      "chebyshev_iterations", &korvex::eigensystem_control.chebyshev_iterations, 4);
  return v;
}
// Backed by a function instead of a stored number, as the CPU time has to be read afresh.
SystemVariable<double (*)()>& cputime_variable() {
  static auto& v = *new SystemVariable<double (*)()>("cputime", cpu_seconds);
  return v;
}
// Held in seconds and shown in microseconds through the factor 1e6.
SystemVariable<double*>& time_variable() {
  static auto& v = *new SystemVariable<double*>("time", &calculation_time, 1, 1e6);
  return v;
}

// Works in two stages: the flags enter the option table at once, the variables and directives only
// when the par hook runs. That lets the hook act on option_synchronise as it stands by then.
void register_master_options() {
  std::map<std::string, int*>& options = get_option_flags();
  options["minimalupdating"] = &dimensions().minimalupdating;
  options["synchronise"] = &option_synchronise;
  options["realhamiltonian"] = &option_realhamiltonian;
  register_par_hook(register_calculation_options);
}

void register_calculation_options() {
  if (option_synchronise == 0) master_warnings().synchronisation.type(0);
  register_variables();
  handler_table& table = get_par_Factory();
  // With true the directive may be repeated, which the override warning in parse_time_us() relies
  // on; the entries with false are single use.
  table["maxdt"] = par_t(maxdt_directive, true);
  table["maxjumpdt"] = par_t(maxjumpdt_directive, true);
  table["steps_per_rotation"] = par_t(steps_per_rotation_directive, false);
  table["eigenvalue"] = par_t(eigenvalue_directive, false);
  table["sideband"] = par_t(sideband_directive, false);
  table["propagation_method"] = par_t(propagation_method_directive, false);
  table["chebyshev_iterations"] = par_t(chebyshev_iterations_directive, false);
  table["zerotolerance"] = par_t(zerotolerance_directive, false);
  add_putmatrix_directive(table);
}

void add_spinning_directives(handler_table& table) {
  table["spin_rate"] = par_t(spin_rate_directive, false);
  table["spin_rate_jitter"] = par_t(spin_rate_jitter_directive, false);
  table["gamma_angles"] = par_t(gamma_angles_directive, false);
  table["gamma_zero"] = par_t(gamma_zero_directive, false);
  table["rotor_angle"] = par_t(rotor_angle_directive, false);
}

void maxdt_directive() {
  calculation_settings& settings = calculation();
  // A query without argument returns before the mode is claimed, so printing maxdt does not rule
  // out steps_per_rotation.
  if (!parser_haveargument()) {
    print_time_us("maxdt", settings.maxdt);
    return;
  }
  // Claimed before the value is parsed, so a mix with steps_per_rotation is refused before
  // anything is stored.
  set_timestep_mode(TIMESTEP_MAXDT);
  // Kept so that check_integration_steps() can later point its error at this directive.
  settings.maxdt_where.record();
  settings.maxdt = parse_time_us("maxdt", settings.maxdt_given);
  if (settings.maxdt > maxdt_trigger) master_warnings().maxdt.raise();
}

// Leaves the timestep mode alone, so maxjumpdt goes together with either way of giving the
// integration step.
void maxjumpdt_directive() {
  calculation_settings& settings = calculation();
  if (!parser_haveargument()) {
    print_time_us("maxjumpdt", settings.maxjumpdt);
    return;
  }
  settings.maxjumpdt_where.record();
  settings.maxjumpdt = parse_time_us("maxjumpdt", settings.maxjumpdt_given);
}

void steps_per_rotation_directive() {
  set_timestep_mode(TIMESTEP_STEPS);
  const int steps = parse_int();
  // Zero has to be refused here because integration_timestep() divides by this number.
  if (steps <= 0) input_error("steps_per_rotation must be >0");
  calculation().steps_per_rotation = steps;
}

void eigenvalue_directive() { eigenvalue_variable().parse(0); }

void check_eigenvalue() {
  const int selected = selected_eigenvalue_block, count = eigenvalue_block_count;
  // An unset selection passes. A negative count sets no upper limit, so then only negative
  // selections fail. With a count of 4, 0 to 3 pass and 4 is refused with that range in the
  // message; a count of 0 refuses every selection and names no range.
  if (selected == eigenvalue_unset || (selected >= 0 && (count < 0 || selected < count))) return;
  std::string message = "eigenvalue " + std::to_string(selected) + " out of range";
  if (count > 0)
    message += ": the spin system has " + std::to_string(count) + " eigenvalue block(s), 0 to " +
               std::to_string(count - 1);
  input_error_in_block("par", message);
}
void sideband_directive() { sideband_variable().parse(0); }

void propagation_method_directive() {
  const char* method = parse_string(0);
  if (std::strcmp(method, "diagonalise") == 0)
    calculation().chebyshev = 0;
  else if (std::strcmp(method, "chebyshev") == 0)
    calculation().chebyshev = 1;
  else
    input_error("Unknown propagation method.  Known: diagonalise, chebyshev");
}

void chebyshev_iterations_directive() {
  if (!parser_haveargument()) {
    std::cout << "chebyshev_iterations=" << korvex::eigensystem_control.chebyshev_iterations << '\n';
    return;
  }
  chebyshev_iterations_variable().parse(0);
  if (korvex::eigensystem_control.chebyshev_iterations <= chebyshev_trigger)
    master_warnings().chebyshev.raise();
}

void zerotolerance_directive() {
  calculation_settings& settings = calculation();
  if (!parser_haveargument()) {
    std::cout << "zerotolerance=" << settings.zerotolerance << '\n';
    return;
  }
  const double value = parse_double(0);
  // Tested before storing, so a negative value does not replace the old one. Exactly 0.1 is still
  // accepted without the warning below.
  if (value < 0.0) input_error("zerotolerance must be >=0.0");
  settings.zerotolerance = value;
  if (value > zerotolerance_trigger) master_warnings().zerotolerance.raise();
}

void spin_rate_directive() {
  spin_rate_variable().parse(PARSE_NONZERO);
  // Every rotor-period calculation divides by the rate: a subnormal one gives no period.
  if (spin_rate != 0.0 && !std::isfinite(1.0 / std::fabs(spin_rate))) {
    std::ostringstream message;
    message << "spin_rate " << spin_rate << " Hz is too small: its rotor period is not a finite number of seconds";
    input_error(message.str());
  }
}

void spin_rate_jitter_directive() {
  spin_rate_jitter_variable().parse(PARSE_NOSUM);
  check_jitter();
}

void gamma_angles_directive() {
  // Recorded before parsing, so gamma_angles_position() gives the place of this directive.
  gamma_angles_where.record();
  gamma_angles_variable().parse(0);
}

void gamma_zero_directive() { gamma_zero_variable().parse(0); }

void rotor_angle_directive() {
  rotor_angle_variable().parse(0);
  if (rotor_angle == 0.0) master_warnings().zero_rotor_angle.raise();
}

// Without steps_per_rotation the step is maxdt, also when no mode was claimed. Otherwise one rotor
// period is split: 10000 Hz and 50 steps give 100 us / 50 = 2 us. The sign of the rate, a sense of
// rotation, does not matter.
double integration_timestep() {
  const calculation_settings& settings = calculation();
  if (settings.timestep_mode != TIMESTEP_STEPS) return settings.maxdt;
  if (spin_rate == 0.0)
    input_error("integration timestep cannot be specified by steps_per_rotation in static simulation");
  return 1.0 / std::fabs(spin_rate) / settings.steps_per_rotation;
}

namespace {

// Whether an interval cut into steps takes at most 2147483647 of them, the most an int
// counts (a count that is not a number does not).
bool within_step_limit(double duration, double step) {
  // The count is rounded up because a last partial step costs a whole one: 1000 us in steps of 3
  // us takes 334. It stays a double, since converting a huge count to int first would be
  // undefined.
  return std::ceil(duration / step) <= 2147483647.0;
}

}  // namespace

// An empty string means the interval fits, so callers can test the result instead of a separate
// flag.
std::string excess_time_steps(const std::string& what, double duration, double step, const char* name) {
  if (within_step_limit(duration, step)) return {};
  return time_steps_message(what, std::ceil(duration / step), step, name);
}

std::string time_steps_message(const std::string& what, double steps, double step, const char* name) {
  std::ostringstream message;
  message << what << " would take " << steps << " time steps of " << name << " (" << step * 1e6
          << " us), more than 2147483647";
  return message.str();
}

std::string excess_integration_steps(const std::string& what, double duration) {
  // Names the setting that fixed the step, so the message tells the user which one to change.
  const char* name =
      calculation().timestep_mode == TIMESTEP_STEPS ? "rotor period/steps_per_rotation" : "maxdt";
  return excess_time_steps(what, duration, integration_timestep(), name);
}

// The same test as excess_integration_steps() without building any text, so the checks below pay
// for a message only when they fail.
bool within_integration_steps(double duration) {
  return within_step_limit(duration, integration_timestep());
}

void check_interval_steps(double duration) {
  if (within_integration_steps(duration)) return;
  std::ostringstream what;
  what << "propagation over " << duration * 1e6 << " us";
  input_error(excess_integration_steps(what.str(), duration));
}

void check_integration_steps(const std::string& what, double duration) {
  if (within_integration_steps(duration)) return;
  const std::string message = excess_integration_steps(what, duration);
  // Only in maxdt mode is there a recorded directive to blame; otherwise the error is raised at
  // the current input position.
  if (calculation().timestep_mode == TIMESTEP_MAXDT) input_error_at(calculation().maxdt_where, message);
  input_error(message);
}

void set_timestep_mode(int mode) {
  int& stored = calculation().timestep_mode;
  // The first directive fixes the mode. Claiming the same one again is accepted, which a repeated
  // maxdt needs.
  if (stored != TIMESTEP_NONE && stored != mode)
    input_error("cannot mix steps_per_rotation and maxdt when specifying integration time step");
  stored = mode;
}

void check_jitter() {
  // Comes before the quiet test, so a negative jitter is refused even with checks off.
  if (spin_rate_jitter < 0.0) input_error("spinning rate jitter cannot be <0");
  // Being static, this keeps the value nochecks had at the first call; a later change has no
  // effect here. When quiet, the change to phasemodulation below is skipped along with the
  // warnings.
  static const bool quiet = nochecks;
  if (quiet || spin_rate_jitter == 0.0) return;
  master_warnings_t& warnings = master_warnings();
  // Only the automatic setting is switched off; an explicit choice stays as the user made it.
  if (pulseq().phasemodulation == 1) {
    warnings.jitter_phasemodulation.raise();
    pulseq().phasemodulation = 0;
  }
  if (pulseq().smartprop == 1 || pulseq().combinepropagators == 1 || option_gammacompute == 1 ||
      option_forcepointbypoint != 2)
    warnings.jitter_optimisations.raise();
  if (spin_rate_jitter > jitter_trigger) warnings.jitter_large.raise();
}

// Returns the nearest integer if x lies within the tolerance, else 0. With 1e-6, 3.9999999 gives 4
// and 4.01 gives 0. A tiny x such as 1e-7 rounds to 0, which callers read as no match. The sign
// test precedes the option test, so a ratio of 0 or less throws even with synchronise off.
int check_sync(double x, double tolerance) {
  if (!(x > 0.0)) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "check_sync: asked to round to an integer a number (%g) which is <=0", x);
    throw korvex::InvalidParameter(text);
  }
  if (option_synchronise == 0) return 0;
  // Beyond the int range there is no integer to synchronise to.
  if (!(x < 2147483647.0)) return 0;
  // Adding 0.5 before truncation rounds to nearest, which works because x is known to be positive.
  // The range test above keeps the cast defined.
  const int n = static_cast<int>(x + 0.5);
  return std::fabs(x - n) > tolerance ? 0 : n;
}

size_t spin_count() {
  if (!have_spin_system()) input_error("cannot refer to spin indices before spin system defined");
  return spinsys().system->nspins();
}

// Turns the 1-based indices of the input into 0-based ones in place, so 1 and 3 become 0 and 2.
// Call it once per list, as a second pass would shift the indices again.
void convert_spin_indices(korvex::BaseList<size_t> indices) {
  const size_t n = spin_count();
  for (size_t i = 0; i < indices.size(); ++i) {
    size_t& b = indices(i);
    // The test for 0 matters because the type is unsigned: the decrement below would wrap to a
    // huge index.
    if (b < 1 || b > n) {
      parser_printcontext(std::cerr) << "spin index (" << b << ") out of range\n";
      error_exit(3);
    }
    --b;
  }
}
