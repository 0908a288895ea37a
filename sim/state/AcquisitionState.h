// sim/state/AcquisitionState.h: the state of the current acquisition that the calculators
// and meta-objects are driven from: the density matrix at the acquisition point, the
// detection operators, the ED match and the timing of the repeat period.
#ifndef QARVEL_STATE_ACQUISITIONSTATE_H
#define QARVEL_STATE_ACQUISITIONSTATE_H

#include <cstddef>

#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/GammaPeriodicFID"

// The state of the current acquisition. The one object is acquisition(), assigned (reset,
// restored) in place: active_detect may point at its detect_op or no_detect.
struct acquisition_state {
  // The density matrix at the acquisition point (sigma0 of every meta-object).
  korvex::BlockedOperator current_sigma;
  // The detection operator, "Detection operator (detect)".
  korvex::BlockedOperator detect_op;
  // Never set: the detection operator of the ED forms, which work from sigma0 alone.
  korvex::BlockedOperator no_detect;
  // detect_op or no_detect, as the last FID prototype getter chose; null before.
  korvex::BlockedOperator* active_detect = nullptr;
  // The start and detection operators matched under EDmatching.
  bool ED_matched = false;

  // Seconds; 0 for point-by-point acquisition.
  double repeat_period = 0.0;
  // 0 while not determined.
  std::size_t observations_per_period = 0;
  // Gamma steps per repeat period; 0 without gamma compute.
  std::size_t gamma_compute_steps = 0;
  // 1/sw of the current acquisition in seconds (0 when sw is 0).
  double dwell = 0.0;
};

namespace acquisition_detail {
extern acquisition_state state;
}  // namespace acquisition_detail

// The current acquisition's state (a plain global underneath: as cheap to read as one).
inline acquisition_state& acquisition() { return acquisition_detail::state; }
// acquisition() back to its start state (tests).
void reset_acquisition();

// The verbose level handed to calculators and meta-objects: the program's level under the
// verbose category general, else 0.
int calculator_verbose();

// The sampling of a gamma-periodic FID whose propagators repeat with period (seconds):
// interval = repeat_period and steps = gamma_compute_steps, both divided by r when
// repeat_period / period lies within 1e-6 of an integer r > 1, synchronise is on and there
// is at most one observation per repeat period ("FID sampling reduction factor: " r under
// verbose general). The prototype's reduction factor
// becomes r, or 1 when no reduction applies. Steps reduced to 0 throw InternalError "add_td:
// gamma angles < reduction factor"; a ratio not above 0 InvalidParameter from check_sync.
void set_fid_sampling(korvex::GammaPeriodicFID& prototype, double& interval, std::size_t& steps,
                      double period);

// With EDmatching not 0: the identity factors of current_sigma and of *active_detect (when
// set) computed again.
void refresh_ed_matching();

#endif
