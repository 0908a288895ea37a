// Shared helpers of the acquisition-driver tests: a guard that restores the process-wide
// acquisition state, the verbose settings and the options the drivers read.
#ifndef QARVEL_TESTS_ACQUISITION_TESTING_H
#define QARVEL_TESTS_ACQUISITION_TESTING_H

#include <cstddef>

#include "korvex/NMR/BlockedOperator"
#include "sim/driver/SpectrumLines.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/CalculationOptions.h"
#include "tests/sim/input/input_testing.h"

namespace acquisition_testing {

// Starts the test from a fresh acquisition() and restores it whole, with the options and
// verbose settings the drivers read.
class StateGuard {
 public:
  StateGuard()
      : sideband_(sideband),
        selected_block_(selected_eigenvalue_block),
        time_(calculation_time),
        EDmatching_(option_EDmatching),
        synchronise_(option_synchronise),
        verbose_(verbose),
        level_(verbose_level) {
    reset_acquisition();
  }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ~StateGuard() {
    sideband = sideband_;
    selected_eigenvalue_block = selected_block_;
    calculation_time = time_;
    option_EDmatching = EDmatching_;
    option_synchronise = synchronise_;
    verbose = verbose_;
    verbose_level = level_;
  }

 private:
  qarvel_testing::StateGuard<acquisition_state, acquisition> acquisition_;
  int sideband_;
  int selected_block_;
  double time_;
  int EDmatching_;
  int synchronise_;
  int verbose_;
  int level_;
};

}  // namespace acquisition_testing

#endif
