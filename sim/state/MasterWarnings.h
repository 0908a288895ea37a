// sim/state/MasterWarnings.h: the warnings of the calculation set-up, of the Hamiltonian
// choice and of the matrix directives; each inherits the kind of its parent
// (program_warning or program_warning_once).
#ifndef QARVEL_STATE_MASTERWARNINGS_H
#define QARVEL_STATE_MASTERWARNINGS_H

#include "korvex/Exceptions"
#include "korvex/Warnings"

struct master_warnings_t {
  ThreadWarning<korvex::Failed>& no_states_survive;
  ContextWarning<korvex::Failed>& jitter_phasemodulation;
  ContextWarning<korvex::Failed>& jitter_optimisations;
  ContextWarning<korvex::Failed>& jitter_large;
  ThreadWarning<korvex::Failed>& synchronisation;
  ThreadWarning<korvex::Failed>& log_write;
  ThreadWarning<korvex::Failed>& undefined_usage;
  ThreadWarning<korvex::Failed>& common_pas;
  ThreadWarning<korvex::Failed>& generalised_quadrupole;
  ThreadWarning<korvex::Failed>& rf_quadrupole;
  ThreadWarning<korvex::Failed>& jitter_diagonal;
  ContextWarning<korvex::Failed>& zerotolerance;
  ContextWarning<korvex::Failed>& chebyshev;
  ContextWarning<korvex::Failed>& maxdt;
  ContextWarning<korvex::Failed>& maxdt_override;
  ContextWarning<korvex::Failed>& zero_rotor_angle;
  ThreadWarning<korvex::Failed>& zero_filter;
  ThreadWarning<korvex::Failed>& zero_filter_blocked;
  ThreadWarning<korvex::Failed>& full_ignored;
  ThreadWarning<korvex::Failed>& operator_undefined;
  ContextWarning<korvex::Failed>& once_in_par;
  ContextWarning<korvex::Failed>& overlapping_spins;
  ContextWarning<korvex::Failed>& incomplete_coherences;
  ThreadWarning<korvex::Failed>& exchange_range;
};

// Built on first use, in this order, and kept until exit.
master_warnings_t& master_warnings();

#endif
