// autoopt_driver: the simulation program with a model acquisition whose result depends on the
// calculation parameters in known ways, for the tests of the autoopt searches.
//
//   autoopt_driver [-prehook] <Qarvel arguments>
//
// Every run of a pulse program adds, times weight_orientation, to point k of the first row:
//   0  1 + A (dt/us)^2, dt the integration time step; NaN when dt/us < AUTOOPT_NAN_BELOW
//   1  1 + B 2^-n, n = chebyshev_iterations
//   2  1 + C (maxjumpdt/us)^2
//   3  cos^2 beta
//   4  exp(i G sin gamma)
// with A, B, C, G from AUTOOPT_TIMESTEP, AUTOOPT_CHEBYSHEV, AUTOOPT_JUMP, AUTOOPT_GAMMA (0 when
// unset); AUTOOPT_ZERO set adds nothing; AUTOOPT_OBSERVATIONS=<n> sets the observations per
// period as an acquisition would. The controlling process prints "run <i_evaluation>:" and the
// parameters at the first acquisition of each run; after the main run "autoopt_results:" and
// its values (when the variable exists), "result" and every value of the result as "%.17g
// %.17g"; and at the end "children left: <n>". -prehook installs a pre-run hook that prints
// "previous pre-run hook" before the input is read.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/eigensystem_control"
#include "sim/driver/PowderDriver.h"
#include "sim/driver/PulseProgram.h"
#include "sim/driver/RunCalculation.h"
#include "sim/input/Dimensions.h"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/UserVariables.h"
#include "sim/processing/DataStore.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/RunHooks.h"
#include "sim/state/Workers.h"
#include "tests/sim/driver/program_testing.h"

namespace autoopt_driver {

double coefficient(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtod(value, nullptr) : 0.0;
}

void print_parameters(const char* lead) {
  const calculation_settings& settings = calculation();
  std::printf(
      "%s maxdt=%g maxjumpdt=%g steps_per_rotation=%d chebyshev_iterations=%zu "
      "gamma_angles=%d powderquality=%d orientations=%zu\n",
      lead, settings.maxdt, settings.maxjumpdt, settings.steps_per_rotation,
      korvex::eigensystem_control.chebyshev_iterations, gamma_angles,
      orientation_set().powderquality, total_orientations);
}

int last_run = 0;

void model_acquisition(MasterObj&, const actionstack_t*, DataStore& target) {
  // Printed by the process that takes the first orientation of the run: the orientations are
  // dealt out on demand, so a parallel run's controller may take none of them.
  if (i_orientation == 1 && i_evaluation != last_run) {
    last_run = i_evaluation;
    char lead[32];
    std::snprintf(lead, sizeof lead, "run %d:", i_evaluation);
    print_parameters(lead);
    std::fflush(stdout);
  }
  if (const char* n = std::getenv("AUTOOPT_OBSERVATIONS"))
    acquisition().observations_per_period = static_cast<size_t>(std::atoi(n));
  if (target.empty() || std::getenv("AUTOOPT_ZERO")) return;
  const double w = weight_orientation;
  const double dt = integration_timestep() * 1e6;
  const double jump = calculation().maxjumpdt * 1e6;
  const double n = static_cast<double>(korvex::eigensystem_control.chebyshev_iterations);
  const double g = coefficient("AUTOOPT_GAMMA") * std::sin(orientation_gamma);
  const char* nan_below = std::getenv("AUTOOPT_NAN_BELOW");
  const korvex::complex values[5] = {
      korvex::complex((nan_below && dt < std::strtod(nan_below, nullptr))
                          ? std::nan("")
                          : 1.0 + coefficient("AUTOOPT_TIMESTEP") * dt * dt),
      korvex::complex(1.0 + coefficient("AUTOOPT_CHEBYSHEV") * std::pow(2.0, -n)),
      korvex::complex(1.0 + coefficient("AUTOOPT_JUMP") * jump * jump),
      korvex::complex(std::cos(orientation_beta) * std::cos(orientation_beta)),
      korvex::complex(std::cos(g), std::sin(g)),
  };
  korvex::BaseList<korvex::complex> points = target.row(0);
  for (size_t k = 0; k < points.size() && k < 5; k++)
    points(k) += korvex::complex(w * values[k].real(), w * values[k].imag());
}

bool printing_run(MasterObj& master, DataStore& result) {
  const bool ok = default_run(master, result);
  if (!iscontroller) return ok;
  if (const UserVariable* found = lookup_user_variable("autoopt_results")) {
    std::printf("autoopt_results:");
    const korvex::BaseList<double> values = found->get();
    for (size_t i = 0; i < values.size(); i++) std::printf(" %g", values(i));
    std::printf("\n");
  }
  if (result.empty()) return ok;
  std::printf("result\n");
  const korvex::BaseList<korvex::complex> values = result.row();
  for (size_t i = 0; i < values.size(); i++)
    std::printf("%.17g %.17g\n", values(i).real(), values(i).imag());
  std::fflush(stdout);
  return ok;
}

void previous_hook(MasterObj&) { std::printf("previous pre-run hook\n"); }

int run(int argc, char* argv[]) {
  std::vector<char*> args(argv, argv + argc);
  const bool prehook = args.size() > 1 && std::strcmp(args[1], "-prehook") == 0;
  if (prehook) args.erase(args.begin() + 1);
  return program_testing::run_program(args, [prehook] {
    pulse_program_runner = model_acquisition;
    run_hook = printing_run;
    if (prehook) pre_run_hook = previous_hook;
  });
}

}  // namespace autoopt_driver

int main(int argc, char* argv[]) {
  int status;
  try {
    status = autoopt_driver::run(argc, argv);
  } catch (const InputError& error) {
    return report_input_error(error);
  }
  if (iscontroller) {
    std::fflush(stdout);
    std::printf("children left: %d\n", program_testing::children_left());
    std::fflush(stdout);
  }
  return status;
}
