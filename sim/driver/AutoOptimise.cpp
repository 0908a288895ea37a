// The autoopt directive and its searches over calculation parameters.
#include "sim/driver/AutoOptimise.h"

#include <cmath>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/complex"
#include "korvex/eigensystem_control"
#include "sim/driver/RunCalculation.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/UserVariables.h"
#include "sim/input/Variable.h"
#include "sim/processing/DataStore.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/MainOptions.h"
#include "sim/state/RunHooks.h"

namespace autoopt_detail {

// Refines calculation parameters step by step until the simulated result stops changing.
// parse_autoopt turns a directive into requests and, the first time, hooks run_autoopt in before
// the main run. There optimise_request picks, for each request in the order given, the variable,
// its starting value and a stepper, and auto_opt repeats the calculation with stepped values,
// comparing each result with the one before. The requests, the two result buffers and the mask of
// reset parameters live in one shared state. Since a request without -reset leaves its parameter
// at the optimum, later requests run with the earlier optima.
const char* const autoopt_syntax =
    "autoopt <stop fraction> "
    "powderquality|gamma_angles|maxdt|maxjumpdt|chebyshev_iterations|steps_per_rotation [-reset]";

// chebyshev_iterations is never raised beyond this.
constexpr unsigned long chebyshev_limit = 11;
// A first comparison below this (squared fraction) suggests the parameter does not matter.
constexpr double independence_threshold = 1e-8;

struct kind_name {
  const char* name;
  int kind;
};
constexpr kind_name kind_names[] = {
    {"powderquality", AUTOOPT_POWDERQUALITY},
    {"gamma_angles", AUTOOPT_GAMMA_ANGLES},
    {"maxdt", AUTOOPT_MAXDT},
    {"chebyshev_iterations", AUTOOPT_CHEBYSHEV_ITERATIONS},
    {"maxjumpdt", AUTOOPT_MAXJUMPDT},
    {"steps_per_rotation", AUTOOPT_STEPS_PER_ROTATION},
};

struct autoopt_state {
  korvex::List<autoopt_request> requests;
  // Bits of the kinds requested with -reset so far, so each kind needs a bit of its own.
  int reset_mask = 0;
  DataStore results[2];  // the current and the previous trial run, alternately
  int current = 0;
  prerun_hook_t previous_hook = nullptr;
  UserVariable* results_variable = nullptr;
  // Guards against a second installation, which would save run_autoopt as its own previous hook
  // and make it call itself without end.
  bool installed = false;
};

autoopt_state& autoopt_data() {
  static auto& s = *new autoopt_state;
  return s;
}

ContextWarning<korvex::Failed>& reset_request_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "request for autoopt on previously reset variable", &program_warning, 3);
  return w;
}

const flag_table& autoopt_flags() {
  static const flag_table table{{"reset", AUTOOPT_RESET}};
  return table;
}

// 0 means unknown, so no kind may have the value 0.
int lookup_kind(const char* name) {
  for (const kind_name& entry : kind_names)
    if (std::string(name) == entry.name) return entry.kind;
  return 0;
}

// Sum of |z|^2 over every value; 0 for an empty data set.
double result_norm(const DataStore& data) {
  if (data.empty()) return 0.0;
  const korvex::BaseList<korvex::complex> values = data.row();
  double sum = 0.0;
  for (size_t i = 0; i < values.size(); i++) sum += korvex::norm(values(i));
  return sum;
}

// Sum of |current - previous|^2, element by element over the flat values.
double result_difference(const DataStore& current, const DataStore& previous) {
  // An empty store is compared as a list of length 0, so two empty ones give 0 and an empty one
  // beside a filled one is a Mismatch.
  const korvex::BaseList<korvex::complex> now =
      current.empty() ? korvex::BaseList<korvex::complex>() : current.row();
  const korvex::BaseList<korvex::complex> before =
      previous.empty() ? korvex::BaseList<korvex::complex>() : previous.row();
  if (now.size() != before.size()) throw korvex::Mismatch("auto_opt: result size changed");
  double sum = 0.0;
  for (size_t i = 0; i < now.size(); i++) sum += korvex::norm(now(i) - before(i));
  return sum;
}

void print_first_autoopt_values(const DataStore& previous, const DataStore& current) {
  if (previous.empty() || current.empty() || current.row().empty()) return;
  const korvex::complex before = previous.row()(0);
  const korvex::complex now = current.row()(0);
  std::cout << before << "  " << now << "  " << (now - before) << '\n';
}

void install_autoopt_hook() {
  autoopt_state& s = autoopt_data();
  if ((verbose & VER_OPTIMISE) && verbose_level > 1) std::cout << "Inserting autoopt callback\n";
  s.previous_hook = pre_run_hook;
  pre_run_hook = run_autoopt;
  s.results_variable =
      create_user_variable("autoopt_results", new VariableBase, UserVariable::ignore_unused);
  s.installed = true;
}

// Each case binds a stepper to the setting itself, so stepping changes it for the whole program
// until auto_opt sets the final value. The last argument of auto_opt is the upper limit, 0 for
// none.
double optimise_request(MasterObj& master, const autoopt_request& request) {
  calculation_settings& settings = calculation();
  switch (request.kind) {
    case AUTOOPT_POWDERQUALITY: {
      if (!powderquality_settable()) input_error("Can't optimise this powder type");
      orientation_set_state& orientations = orientation_set();
      // A count (zcw144) becomes its set index before the index is stepped.
      create_powder_method();
      orientations.index_form = true;
      auto_opt_incr<int> stepper(orientations.powderquality, 1);
      return auto_opt<int>(master, stepper, stepper.get(), request, "powderquality", 0);
    }
    case AUTOOPT_GAMMA_ANGLES: {
      const int observations = static_cast<int>(acquisition().observations_per_period);
      // At least 2, and otherwise the observation count: 8 observations and an unset gamma_angles
      // give trials at 8, 16, 24, while 1 observation gives 2, 4, 6.
      const int increment = observations > 2 ? observations : 2;
      auto_opt_incr<int> stepper(gamma_angles, increment);
      const int start = gamma_angles ? gamma_angles : increment;
      return auto_opt<int>(master, stepper, start, request, "gamma_angles", 0);
    }
    case AUTOOPT_MAXDT: {
      set_timestep_mode(TIMESTEP_MAXDT);
      auto_opt_scale<double> stepper(settings.maxdt, 0.5);
      return auto_opt<double>(master, stepper, stepper.get(), request, "maxdt", 0.0);
    }
    case AUTOOPT_CHEBYSHEV_ITERATIONS: {
      auto_opt_incr<unsigned long> stepper(korvex::eigensystem_control.chebyshev_iterations, 1);
      return static_cast<double>(auto_opt<unsigned long>(master, stepper, stepper.get(), request,
                                                         "chebyshev_iterations", chebyshev_limit));
    }
    case AUTOOPT_MAXJUMPDT: {
      // Halving 0 gives 0 again, so the trials would be identical and seem converged.
      if (settings.maxjumpdt == 0.0) input_error("can't optimise maxjumpdt if is zero (disabled!)");
      auto_opt_scale<double> stepper(settings.maxjumpdt, 0.5);
      return auto_opt<double>(master, stepper, stepper.get(), request, "maxjumpdt", 0.0);
    }
    case AUTOOPT_STEPS_PER_ROTATION: {
      set_timestep_mode(TIMESTEP_STEPS);
      auto_opt_scale<int> stepper(settings.steps_per_rotation, 2);
      return auto_opt<int>(master, stepper, stepper.get(), request, "steps_per_rotation", 0);
    }
    default:
      throw korvex::InternalError("unknown autoopt");
  }
}

}  // namespace autoopt_detail

using namespace autoopt_detail;

template <class T>
auto_opt_incr<T>::auto_opt_incr(T& target, T increment)
    : auto_opt_base<T>(target), increment_(increment) {
  // A zero increment would repeat the same calculation, and the zero difference would pass for
  // convergence.
  if (increment == T(0)) throw korvex::InvalidParameter("auto_opt_incr: increment can't be zero!");
}

template <class T>
auto_opt_scale<T>::auto_opt_scale(T& target, T factor) : auto_opt_base<T>(target), factor_(factor) {
  if (!(factor > T(0)) || factor == T(1))
    throw korvex::InvalidParameter("auto_opt_scale: scale factor can't be <0 or 1!");
}

// The constructors are defined in this file, so other files can link only the types instantiated
// here; a new parameter type needs its own line.
template class auto_opt_incr<int>;
template class auto_opt_incr<unsigned long>;
template class auto_opt_scale<int>;
template class auto_opt_scale<double>;

// Runs at start, then steps and reruns until the difference from the previous run drops below
// request.stop. On convergence the result is the value before the last trial, as that trial showed
// the extra step to be unnecessary: with maxdt at 1.0, 0.5 and 0.25, if the run at 0.25 differs
// little from that at 0.5, the result is 0.5. Reaching a nonzero limit also ends the search, but
// does not count as convergence.
template <class T>
T auto_opt(MasterObj& master, auto_opt_base<T>& stepper, T start, const autoopt_request& request,
           const char* name, T limit) {
  autoopt_state& s = autoopt_data();
  const T initial = stepper.get();
  if (limit != T(0) && initial > limit)
    throw korvex::InvalidParameter("auto_opt: initial value exceeds maximum!");
  if (initial != start) stepper.set(start);
  T result = start;
  double norm0 = 0.0;
  double ratio = 0.0;
  bool converged = false;
  int i = 0;
  for (;;) {
    s.current = 1 - s.current;
    DataStore& current = s.results[s.current];
    const DataStore& previous = s.results[1 - s.current];
    // The buffer may still hold an older trial, so its values are cleared before the run.
    if (!current.empty()) current = korvex::complex(0.0);
    run_calculation(master, current, 0, true);
    if (i == 0) {
      norm0 = result_norm(current);
      if (norm0 == 0.0) input_error("Can't optimise empty spectrum!");
    } else {
      if ((verbose & VER_OPTIMISE) && verbose_level > 1)
        print_first_autoopt_values(previous, current);
      ratio = result_difference(current, previous) / norm0;
      // The root turns the squared ratio into an amplitude, which is what stop is compared with: a
      // ratio of 1e-4 becomes 0.01.
      const double fraction = std::sqrt(ratio);
      if (!silent)
        std::cout << "Fractional difference (compared to previous iteration) with " << name << '='
                  << stepper.get() << ": " << fraction << std::endl;
      // NaN compares false with stop, so without this test the loop could not end by convergence.
      if (std::isnan(fraction))
        input_error("Calculation of chi2 failed - optimised parameter is probably out of range");
      if (request.stop > fraction) {
        converged = true;
        break;
      }
    }
    result = stepper.get();
    stepper.step();
    // From 9 with limit 11 the runs use 9, 10 and 11; stepping to 12 ends the loop with result 11.
    if (limit != T(0) && stepper.get() > limit) {
      if (!silent)
        std::cout << "Optimisation of " << name << " stopped at " << result
                  << " (next increment would exceed limit)\n";
      break;
    }
    i++;
  }
  if (converged && !silent) {
    std::cout << name << " optimised at " << result << '\n';
    if (i == 1 && ratio < independence_threshold)
      std::cerr << "Warning: are you sure spectrum depends on " << name
                << " or is starting point already at or beyond optimum?\n";
  }
  // The stepper stands one step past result here, so it must be set back in either case. With
  // -reset the parameter returns to its initial value, while the optimum is still returned to the
  // caller.
  stepper.set((request.flags & AUTOOPT_RESET) ? initial : result);
  return result;
}

template int auto_opt<int>(MasterObj&, auto_opt_base<int>&, int, const autoopt_request&,
                           const char*, int);
template double auto_opt<double>(MasterObj&, auto_opt_base<double>&, double, const autoopt_request&,
                                 const char*, double);
template unsigned long auto_opt<unsigned long>(MasterObj&, auto_opt_base<unsigned long>&,
                                               unsigned long, const autoopt_request&, const char*,
                                               unsigned long);

void register_autoopt_directive() { get_par_Factory()["autoopt"] = par_t(parse_autoopt, true); }

void parse_autoopt() {
  autoopt_state& s = autoopt_data();
  if (!parser_haveargument()) input_error(autoopt_syntax);
  if (!s.installed) install_autoopt_hook();
  const double stop = parse_double(static_cast<Variable*>(nullptr), 0);
  // Written as a negation so that NaN is refused as well.
  if (!(stop > 0.0 && stop < 1.0)) input_error("autoopt stop parameter must be >0 and <1");
  // The flags follow the names, so the kinds are gathered first and one set of flags serves them
  // all.
  korvex::List<int> kinds;
  while (parser_nextisargument()) {
    const std::string name = parse_string();
    const int kind = lookup_kind(name.c_str());
    if (!kind) {
      parser_printcontext(std::cerr) << "not an autopt variable: " << name << '\n';
      input_error(autoopt_syntax);
    }
    kinds.push_back(kind);
  }
  const int flags = parse_flags(autoopt_flags());
  for (size_t i = 0; i < kinds.size(); i++) {
    const int kind = kinds(i);
    // As the mask is updated inside this loop, a name given twice with -reset in one directive
    // raises the warning too.
    if (s.reset_mask & kind) reset_request_warning().raise();
    autoopt_request request;
    request.kind = kind;
    request.stop = stop;
    request.flags = flags;
    s.requests.push_back(request);
    if (flags & AUTOOPT_RESET) s.reset_mask |= kind;
  }
}

void run_autoopt(MasterObj& master) {
  autoopt_state& s = autoopt_data();
  if (s.previous_hook) s.previous_hook(master);
  if (s.requests.empty()) return;
  korvex::List<double> results;
  for (size_t i = 0; i < s.requests.size(); i++)
    results.push_back(optimise_request(master, s.requests(i)));
  // One value per request, in request order, including those whose parameter -reset has put back.
  s.results_variable->set(results, 0);
}
