// The state of the current acquisition, the FID sampling reduction and the identity factors.
#include "sim/state/AcquisitionState.h"

#include <iostream>

#include "korvex/Exceptions"
#include "sim/input/ProgramServices.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/CalculationOptions.h"

acquisition_state acquisition_detail::state;

void reset_acquisition() { acquisition() = acquisition_state(); }

int calculator_verbose() { return (verbose & VER_GEN) ? verbose_level : 0; }

void set_fid_sampling(korvex::GammaPeriodicFID& prototype, double& interval, std::size_t& steps,
                      double period) {
  interval = acquisition().repeat_period;
  steps = acquisition().gamma_compute_steps;
  // A period of 0 never divides the repeat period a whole number of times.
  int r = (option_synchronise && period != 0.0)
              ? check_sync(acquisition().repeat_period / period, 1e-6)
              : 0;
  // The calculator spaces the observations within a repeat period by the reduced interval,
  // so only one observation per repeat period is sampled right.
  if (acquisition().observations_per_period > 1) r = 0;
  if (r > 1) {
    if (verbose & VER_GEN) std::cout << "FID sampling reduction factor: " << r << '\n';
    prototype.reduction_factor(r);
    interval /= r;
    steps /= static_cast<std::size_t>(r);
    if (steps == 0) throw korvex::InternalError("add_td: gamma angles < reduction factor");
  } else {
    // A factor left from an earlier acquisition would sample this one wrongly.
    prototype.reduction_factor(1);
  }
}

void refresh_ed_matching() {
  if (option_EDmatching == 0) return;
  if (!acquisition().current_sigma.empty()) acquisition().current_sigma.match_identity();
  if (acquisition().active_detect && !acquisition().active_detect->empty())
    acquisition().active_detect->match_identity();
}
