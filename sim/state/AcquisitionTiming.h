// sim/state/AcquisitionTiming.h: how the direct acquisition is timed: the repeat period that
// the dwell, rotor and RF periods divide, the observations per repeat period, the gamma-COMPUTE
// steps and the fall-back to point-by-point propagation.
#ifndef QARVEL_STATE_ACQUISITIONTIMING_H
#define QARVEL_STATE_ACQUISITIONTIMING_H

#include <cstddef>

#include "sim/state/AcquisitionState.h"

// The timing results are repeat_period, observations_per_period, gamma_compute_steps and dwell
// of the acquisition state; these complete it. Process-wide, set before any orientation.
extern bool acquisition_pointbypoint;
// 1, or 0.5 after a successful EDmatching: every acquired value is multiplied by it.
extern double acquisition_scale;

// The pulse program propagates more than a plain acquisition (prop, propfor, indirect acq, an
// acquisition sequence).
extern bool pulse_program_nontrivial;

// The number of times period fits into x, when synchronise is on and it is an integer within
// 1e-6; otherwise 0. InvalidParameter for a ratio <= 0.
int integer_ratio(double x, double period);

// A synchronisation time (seconds, 0 when unset) that a period must divide.
struct synchronisation_time {
  double time = 0.0;
  // The multiple of period that the time is, or 0, which also clears the time.
  int check_divides(const char* label, double period);
};

// What the timing needs of the acquisition sequence (all 0 / true without one).
struct acquisition_sequence_timing {
  bool present = false;
  bool cw = true;
  double rf_period = 0.0;  // seconds
  double duration = 0.0;   // seconds of one pass (a continuous-wave sequence's too)
  double synctime = 0.0;   // the sequence's own synchronisation time
  bool zero_duration = false;
};

// Propagators over a stretch are int powers of the propagator of one period: a dwell time
// (1/sw, with sw the spectral width named width) of more periods than an int counts is the
// input error "dwell time 1/<width> (<dwell> s, <width> <sw> Hz) spans more than 2147483647
// <what> (<width> too small?)" at the par block. Nothing for a period or dwell of 0.
void check_periods_per_dwell(const char* width, double sw, double period, const char* what);

// Times the direct acquisition from np, sw, spin_rate, gamma_angles, the acquisition mode and
// the options; synctime is the directive's (0 when not given).
void set_acquisition_timing(double synctime, const acquisition_sequence_timing& sequence);

#endif
