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

// Timing tolerance (seconds, 5e-9) and phase tolerance (degrees, 0.0005).
extern double timing_tolerance;
extern double phase_tolerance;
// Transient model: 0 none, 1 automatic, 2 manual.
extern int transient_model;

// The budget of the global propagator cache: 200 M at start, 0 under -disable:cache.
korvex::simple_counter& global_cache();

// Options phasemodulation, combinepropagators, smartprop (1 at start), registered with the
// system variable time_resolution by register_pulseq_options (sim/pulseq/ActionCommand.h).
extern int phasemodulation;
extern int combinepropagators;
extern int smartprop;

// The propagator flags of a propagator of the whole Hamiltonian, the default of every
// partitioning type (bit 1 combine propagators, bit 2 no synchronisation): 2 unless
// combinepropagators is disabled, plus 4 when synchronise is disabled, fixed when first
// asked for.
int default_propagator_flags();

// Set by directives that apply pulses or propagators; set when a sequence is defined; set
// when a pulse-program event carries an RF sequence; set for multi-dimensional acquisitions.
extern bool pulseq_rf_used;
extern bool pulseq_sequence_defined;
extern bool pulseq_event_has_rf;
extern bool pulseq_nD_acquisition;
// A scale factor of the pulse program or the processing is a varied variable (the fit report
// reads it).
extern bool scale_is_variable;

// par: tolerance [<value> [-timing|-phase]], cache_limit [<size/M>]
void tolerance_directive();
void cache_limit_directive();

#endif
