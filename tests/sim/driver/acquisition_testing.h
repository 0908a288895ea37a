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

namespace acquisition_testing {

class StateGuard {
 public:
  StateGuard()
      : repeat_period_(repeat_period),
        observations_(observations_per_period),
        gamma_steps_(gamma_compute_steps),
        dwell_(dwell),
        ED_(ED_matched),
        active_(active_detect),
        sideband_(sideband),
        eigenvalue_(eigenvalue),
        time_(calculation_time),
        EDmatching_(option_EDmatching),
        synchronise_(option_synchronise),
        verbose_(verbose),
        level_(verbose_level) {}
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ~StateGuard() {
    repeat_period = repeat_period_;
    observations_per_period = observations_;
    gamma_compute_steps = gamma_steps_;
    dwell = dwell_;
    ED_matched = ED_;
    active_detect = active_;
    sideband = sideband_;
    eigenvalue = eigenvalue_;
    calculation_time = time_;
    option_EDmatching = EDmatching_;
    option_synchronise = synchronise_;
    verbose = verbose_;
    verbose_level = level_;
    current_sigma = korvex::BlockedOperator();
    detect_op = korvex::BlockedOperator();
  }

 private:
  double repeat_period_;
  std::size_t observations_;
  std::size_t gamma_steps_;
  double dwell_;
  bool ED_;
  korvex::BlockedOperator* active_;
  int sideband_;
  int eigenvalue_;
  double time_;
  int EDmatching_;
  int synchronise_;
  int verbose_;
  int level_;
};

}  // namespace acquisition_testing

#endif
