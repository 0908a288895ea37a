// sim/state/PulseqSettings.h: the settings of the pulse sequences that other parts read: the
// timing and phase tolerances, the transient model, the propagator-cache budget, the options
// of the pulse sequences with the default propagator flags, and the flags set while the
// blocks are parsed.
//
//   spinsys { time_resolution 0.05 }        event times rounded to 0.05 us
//   par { tolerance 0.01   cache_limit 50 }  timing tolerance 0.01 us, 50 M of propagators
#ifndef QARVEL_STATE_PULSEQSETTINGS_H
#define QARVEL_STATE_PULSEQSETTINGS_H

#include "korvex/simple_counter"
#include "sim/input/Directives.h"

// The settings of the pulse sequences and the flags set while the blocks are parsed. The one
// object is pulseq(); the options phasemodulation, combinepropagators and smartprop point into
// it, so it is assigned (reset, restored) in place, never replaced.
struct pulseq_settings {
  // Timing tolerance (seconds, 5e-9) and phase tolerance (degrees, 0.0005).
  double timing_tolerance = 5e-9;
  double phase_tolerance = 0.0005;
  // Transient model: 0 none, 1 automatic, 2 manual.
  int transient_model = 0;

  // Options phasemodulation, combinepropagators, smartprop (1 at start).
  int phasemodulation = 1;
  int combinepropagators = 1;
  int smartprop = 1;

  // Set by directives that apply pulses or propagators; set when a sequence is defined; set
  // when a pulse-program event carries an RF sequence; set for multi-dimensional acquisitions.
  bool rf_used = false;
  bool sequence_defined = false;
  bool event_has_rf = false;
  bool nD_acquisition = false;
  // A scale factor of the pulse program or the processing is a varied variable (the fit
  // report reads it).
  bool scale_is_variable = false;
};

namespace pulseq_detail {
extern pulseq_settings state;
}  // namespace pulseq_detail

// The pulse sequences' settings (a plain global underneath: as cheap to read as one).
inline pulseq_settings& pulseq() { return pulseq_detail::state; }
// pulseq() back to its start state (tests).
void reset_pulseq_settings();

// The budget of the global propagator cache: 200 M at start, 0 under -disable:cache.
korvex::simple_counter& global_cache();

// The propagator flags of a propagator of the whole Hamiltonian, the default of every
// partitioning type (bit 1 combine propagators, bit 2 no synchronisation): 2 unless
// combinepropagators is disabled, plus 4 when synchronise is disabled, fixed when first
// asked for.
int default_propagator_flags();

// par: tolerance [<value> [-timing|-phase]], cache_limit [<size/M>]
void tolerance_directive();
void cache_limit_directive();

#endif
