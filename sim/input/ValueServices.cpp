// Defaults of the services that values need of the simulation, row iterator and optimiser.
#include "sim/input/ValueServices.h"

#include <iostream>

#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Variable.h"

int calculation_phase = 0;
// parse_double_for_nucleus changes this for the length of one parse, and the default ratio
// function reads it at that time.
double current_nucleus_ratio = default_nucleus_ratio;

namespace {

// Zero stands for "not set" and is refused by proton_frequency_for_ppm.
double default_proton = 0.0;
bool default_proton_constant = true;

double default_proton_frequency() { return default_proton; }
bool default_proton_frequency_constant() { return default_proton_constant; }

// Only index 0, the current nucleus, can be answered here, since a higher index needs a spin
// system.
double default_nucleus_ratio_of(unsigned n) {
  if (n) input_error("can't qualify shift with nucleus type - no spin system set");
  if (current_nucleus_ratio == 0.0) input_error("no current (or default) nucleus");
  return current_nucleus_ratio;
}

// The table starts complete and its setter replaces null members, so callers use the pointers
// without testing them.
frequency_services frequency_hooks{default_proton_frequency, default_proton_frequency_constant,
                                   default_nucleus_ratio_of};

// Sizes are appended, so declaring the same dimension twice leaves two entries, in order of
// declaration.
void default_declare_sum(size_t n, size_t count) { declared_dimensions().sums[n].push_back(count); }
void default_declare_array(size_t n, size_t length) {
  declared_dimensions().arrays[n].push_back(length);
}
size_t default_current_element(const VariableBase&) { return 0; }

row_services row_hooks{default_declare_sum, default_declare_array, default_current_element};

void default_register_fit_variable(VarVariable* variable) {
  // The variable is appended first, so the size in the trace is its own number, counted from 1.
  fit_variables().push_back(variable);
  if ((verbose & VER_OPTIMISE) && verbose_level > 1)
    std::cout << "Creating (array) fitting/optimisation variable " << fit_variables().size() << '\n';
  push_dirty_link(variable);
}

}  // namespace

const frequency_services& get_frequency_services() { return frequency_hooks; }

// Each call replaces the whole table: a member left null goes back to the default even if another
// hook was installed before.
void set_frequency_services(const frequency_services& hooks) {
  frequency_hooks.proton_frequency =
      hooks.proton_frequency ? hooks.proton_frequency : default_proton_frequency;
  frequency_hooks.proton_frequency_constant = hooks.proton_frequency_constant
                                                  ? hooks.proton_frequency_constant
                                                  : default_proton_frequency_constant;
  frequency_hooks.nucleus_ratio = hooks.nucleus_ratio ? hooks.nucleus_ratio : default_nucleus_ratio_of;
}

// These values count while the default hooks are in place; an installed hook answers instead of
// them.
void set_default_proton_frequency(double hz, bool constant) {
  default_proton = hz;
  default_proton_constant = constant;
}

double proton_frequency_for_ppm() {
  const double hz = frequency_hooks.proton_frequency();
  // Zero is tested first, so an unset frequency gets its own message whatever its constant flag
  // says.
  if (hz == 0.0) input_error("proton_frequency unset");
  if (!frequency_hooks.proton_frequency_constant()) input_error("proton_frequency must be fixed");
  return hz;
}

double ppm_factor(unsigned nucleus) {
  const double hz = proton_frequency_for_ppm();
  // For a proton frequency of 400 MHz and a ratio of 0.25 this is 1e-6 x 4e8 x 0.25 = 100 Hz per
  // ppm.
  return 1e-6 * hz * frequency_hooks.nucleus_ratio(nucleus);
}

const row_services& get_row_services() { return row_hooks; }

void set_row_services(const row_services& hooks) {
  row_hooks.declare_sum_dimension =
      hooks.declare_sum_dimension ? hooks.declare_sum_dimension : default_declare_sum;
  row_hooks.declare_array_dimension =
      hooks.declare_array_dimension ? hooks.declare_array_dimension : default_declare_array;
  row_hooks.current_element = hooks.current_element ? hooks.current_element : default_current_element;
}

declared_dimensions_t& declared_dimensions() {
  static auto& dimensions = *new declared_dimensions_t;
  return dimensions;
}

std::vector<korvex::Parameter>& fit_parameters() {
  // Growth can move the parameters in memory, so a reference to one must not be kept across a
  // registration; its position can.
  static auto& parameters = *new std::vector<korvex::Parameter>;
  return parameters;
}

std::vector<VarVariable*>& fit_variables() {
  // Never destroyed: the fit variables live until exit.
  static auto& variables = *new std::vector<VarVariable*>;
  return variables;
}

// Called directly through this pointer with no fallback, so a replacement must not be null.
void (*register_fit_variable)(VarVariable*) = default_register_fit_variable;
