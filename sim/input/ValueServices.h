// sim/input/ValueServices.h: what the values of the input language need of the simulation,
// the row iterator and the optimiser, as replaceable hooks with defaults that need none of
// them.
//
// Defaults: no proton frequency (0 Hz, constant); nucleus 0 is the current nucleus, whose
// ratio to the proton is 1 (the proton itself) until a spin system gives another; there is
// no spin system, so nucleus indices from 1 are refused; array and sum dimensions are
// recorded in `declared_dimensions`; a rows value selects its first element; fitted values
// go to `fit_parameters` and `fit_variables`.
#ifndef QARVEL_INPUT_VALUESERVICES_H
#define QARVEL_INPUT_VALUESERVICES_H

#include <cstddef>
#include <map>
#include <vector>

#include "korvex/Parameter"

class VariableBase;
class VarVariable;

// The calculation phase: 1 calculation started, 2 inside the loop over orientations, 4
// finalise processing, 5 after it, 6 while a value is (re-)evaluated outside the loop.
extern int calculation_phase;

// Restores the calculation phase when the scope ends.
class calculation_phase_guard {
 public:
  explicit calculation_phase_guard(int phase) : saved_(calculation_phase) { calculation_phase = phase; }
  ~calculation_phase_guard() { calculation_phase = saved_; }
  calculation_phase_guard(const calculation_phase_guard&) = delete;
  calculation_phase_guard& operator=(const calculation_phase_guard&) = delete;

 private:
  int saved_;
};

struct frequency_services {
  // The proton Larmor frequency in Hz (0: not set) and whether it is constant.
  double (*proton_frequency)();
  bool (*proton_frequency_constant)();
  // Ratio of the frequency of nucleus n (0: current or default nucleus, else 1-based spin
  // index) to the proton's; input errors (status 3) when there is none.
  double (*nucleus_ratio)(unsigned n);
};
const frequency_services& get_frequency_services();
// Null members restore the defaults.
void set_frequency_services(const frequency_services& hooks);

// The default proton frequency and its constant flag.
void set_default_proton_frequency(double hz, bool constant = true);
// The current-nucleus ratio of the default nucleus_ratio (1 at start).
extern double current_nucleus_ratio;
constexpr double default_nucleus_ratio = 1.0;

// The proton frequency for a ppm conversion: "proton_frequency unset" when 0, "proton_frequency
// must be fixed" when not constant (input errors, status 3).
double proton_frequency_for_ppm();
// 1e-6 x proton frequency x ratio of nucleus n: Hz per ppm.
double ppm_factor(unsigned nucleus);

struct row_services {
  // Records that sum dimension n (0: the overall sum index) has count components, and that
  // array dimension n (0: the overall row counter) steps through length values.
  void (*declare_sum_dimension)(size_t n, size_t count);
  void (*declare_array_dimension)(size_t n, size_t length);
  // The element of the flattened rows that the current calculation row selects.
  size_t (*current_element)(const VariableBase& holder);
};
const row_services& get_row_services();
void set_row_services(const row_services& hooks);

// What the default row services recorded: dimension number -> sizes seen, in order.
struct declared_dimensions_t {
  std::map<size_t, std::vector<size_t>> sums, arrays;
};
declared_dimensions_t& declared_dimensions();

// The optimiser's parameters. Fitted elements refer to theirs by position, which stays
// valid however long the list grows.
std::vector<korvex::Parameter>& fit_parameters();
// The fit variables (owned by the list, alive until exit).
std::vector<VarVariable*>& fit_variables();
// Registration of a fitted element: the default appends it to fit_variables, traces
// "Creating (array) fitting/optimisation variable <n>" (category optimise, level above 1)
// and pushes it on the dirty-links stack.
extern void (*register_fit_variable)(VarVariable* variable);

#endif
