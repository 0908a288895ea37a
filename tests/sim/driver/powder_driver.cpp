// powder_driver: the simulation program with a test acquisition in place of the pulse
// programs, for the tests of the powder and parallel loop.
//
//   powder_driver [-trace] <Qarvel arguments>
//
// Every run of a pulse program adds, times weight_orientation, to point k of the current
// row: 1 (k = 0), cos^2 beta (1), alpha + i beta in degrees (2), gamma in degrees + i times
// the sum position (3), cos(k alpha) sin(beta) + i cos(k gamma) (k >= 4). With -trace the
// program first prints "pid <process id>", each run of a pulse program prints "acq
// <orientation> <row> <alpha> <beta> <gamma> <weight>" (degrees; the orientation counted
// from 0, i_orientation - 1), and at the end the
// controlling process prints "children left: <n>" (0 when every worker was awaited).
// POWDER_FAIL=<i> makes the acquisition of orientation i throw Failed "test acquisition".
// After the run the controlling process prints "result <rows> <points>" and every value of
// the result as two hexadecimal floats.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "sim/driver/PulseProgram.h"
#include "sim/driver/RunCalculation.h"
#include "sim/input/Dimensions.h"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "sim/processing/DataStore.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/RunHooks.h"
#include "sim/state/Workers.h"
#include "tests/sim/driver/program_testing.h"

namespace powder_driver {

bool trace = false;

void test_acquisition(MasterObj&, const actionstack_t*, DataStore& target) {
  const double w = weight_orientation;
  const double a = orientation_alpha, b = orientation_beta, g = orientation_gamma;
  const size_t row = (!target.empty() && target.rows() > 1 && dimensions().row_index > 0)
                         ? static_cast<size_t>(dimensions().row_index)
                         : 0;
  const int orientation = i_orientation - 1;
  if (trace)
    std::printf("acq %d %zu %.10g %.10g %.10g %.17g\n", orientation, row, a * degrees_per_radian,
                b * degrees_per_radian, g * degrees_per_radian, w);
  if (const char* fail = std::getenv("POWDER_FAIL"); fail && std::atoi(fail) == orientation)
    throw korvex::Failed("test acquisition");
  if (target.empty()) return;
  korvex::BaseList<korvex::complex> points = target.row(row);
  for (size_t k = 0; k < points.size(); k++) {
    korvex::complex value;
    switch (k) {
      case 0:
        value = korvex::complex(1.0);
        break;
      case 1:
        value = korvex::complex(std::cos(b) * std::cos(b));
        break;
      case 2:
        value = korvex::complex(a * degrees_per_radian, b * degrees_per_radian);
        break;
      case 3:
        value = korvex::complex(g * degrees_per_radian, dimensions().sum_position);
        break;
      default:
        value = korvex::complex(std::cos(k * a) * std::sin(b), std::cos(k * g));
    }
    points(k) += korvex::complex(w * value.real(), w * value.imag());
  }
}

bool printing_run(MasterObj& master, DataStore& result) {
  const bool ok = default_run(master, result);
  if (!iscontroller) return ok;
  if (result.empty()) {
    std::printf("result empty\n");
    return ok;
  }
  const korvex::BaseList<korvex::complex> values = result.row();
  std::printf("result %zu %zu\n", result.rows(), values.size());
  for (size_t i = 0; i < values.size(); i++)
    std::printf("%a %a\n", values(i).real(), values(i).imag());
  std::fflush(stdout);
  return ok;
}

int run(int argc, char* argv[]) {
  std::vector<char*> args(argv, argv + argc);
  if (args.size() > 1 && std::strcmp(args[1], "-trace") == 0) {
    trace = true;
    args.erase(args.begin() + 1);
  }
  // Every process traces its own steps: one write per line keeps the lines whole however
  // the processes' output interleaves.
  if (trace) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (trace) std::printf("pid %d\n", static_cast<int>(getpid()));
  return program_testing::run_program(args, [] {
    pulse_program_runner = test_acquisition;
    run_hook = printing_run;
  });
}

}  // namespace powder_driver

int main(int argc, char* argv[]) {
  int status;
  try {
    status = powder_driver::run(argc, argv);
  } catch (const InputError& error) {
    return report_input_error(error);
  }
  if (powder_driver::trace && iscontroller) {
    std::printf("children left: %d\n", program_testing::children_left());
    std::fflush(stdout);
  }
  return status;
}
