// The warnings of the calculation set-up.
#include "sim/state/MasterWarnings.h"

#include <iostream>

#include "sim/input/Parser.h"

namespace {

// Builds one set of warnings on the first call of master_warnings() and hands out that same set on
// every later call. Two local helpers allocate the warnings on the heap, one helper for each
// warning class, and give each the parent passed in and the number 3. The struct holds only
// references, so the warnings must exist before it is filled and can't be exchanged afterwards.
// Nothing here deletes the struct or the warnings, so code that runs during exit can still use
// them.
ThreadWarning<korvex::Failed>& thread_warning(const char* text, korvex::BaseWarning& parent) {
  return *new ThreadWarning<korvex::Failed>(text, &parent, 3);
}

// Differs from thread_warning only in the class it creates. The parent goes in by address, so
// callers pass a long-lived object and not a temporary.
ContextWarning<korvex::Failed>& context_warning(const char* text, korvex::BaseWarning& parent) {
  return *new ContextWarning<korvex::Failed>(text, &parent, 3);
}

}  // namespace

master_warnings_t& master_warnings() {
  // The braces fill the struct by position, not by name: the fifth text, about synchronisation,
  // binds to the fifth member, synchronisation. Two entries of the same class that change places
  // still compile but then report each other's text. A reference member can't be left without an
  // entry, so a new member needs its entry at the same position. The static makes the first call
  // build the set once, even when several threads arrive together.
  static auto& warnings = *new master_warnings_t{
      thread_warning(
          "No states survive both spin selection and coherence filter - statistics will all be zero!",
          program_warning_once),
      context_warning("phase modulation optimisation is likely to interact poorly with spin rate "
                      "jitter and has been disabled (use -enable:phasemodulation to override",
                      program_warning_once),
      context_warning("The following optimisations may be inappropriate in the presence of "
                      "spinning rate jitter: combinepropagators, smartprop, gammacompute. "
                      "Consider explicitly disabling them and/or explicitly enabling "
                      "forcepointbypoint.",
                      program_warning_once),
      context_warning(
          "Spinning rate jitter parameter exceeds 100 ns. This is unlikely to be simulated well.",
          program_warning_once),
      thread_warning("failed to find synchronisation: ", program_warning),
      thread_warning("write to log file failed: object not defined at this point", program_warning),
      thread_warning("Usage statistics requested for undefined Hamiltonian", program_warning_once),
      thread_warning("Optimisation for special case of common PAS is not implemented",
                     program_warning_once),
      thread_warning("The generalised quadrupole treatment has not been fully evaluated.  Use at "
                     "your own risk!",
                     program_warning_once),
      thread_warning("RF sequences have been defined with non-first-order quadrupoles present.  "
                     "Treatment is only approximate and has not been fully evaluated.  Use at "
                     "your own risk!",
                     program_warning_once),
      thread_warning("Spinning rate jitter not currently implemented for diagonal Hamiltonians - "
                     "reverting to full Hamiltonian",
                     program_warning_once),
      context_warning("zerotolerance should be a small value", program_warning_once),
      context_warning("chebyshev_iterations set to less than CHEBYSHEV_TRIGGER; this is unlikely "
                      "to work properly",
                      program_warning_once),
      context_warning("maxdt set to >MAXDT_TRIGGER us - are you sure about this?",
                      program_warning_once),
      context_warning("parameter (maxdt/maxjumpdt) set here overrides earlier setting",
                      program_warning),
      context_warning("rotor_angle of zero makes little sense!", program_warning_once),
      thread_warning("Filter matrix created that is all zero - probably not intended!",
                     program_warning_once),
      thread_warning("All zero filter matrix created. Filter matrices may not work as expected "
                     "for blocked problems - try using -disable:mzblocking",
                     program_warning),
      thread_warning("-full currently only supported for operator matrices.  Ignoring flag for: ",
                     program_warning_once),
      thread_warning("Operator undefined at this point: ", program_warning),
      context_warning("-once flag is meaningless in par block. More appropriate for use in pulseq "
                      "block once operators / matrices have been defined",
                      program_warning),
      context_warning("overlapping sets of spin indices in spin order specification - this may be "
                      "an error (disable warning with -nochecks)",
                      program_warning_once),
      context_warning("filter matrix defined without specifying coherences of all spins - may "
                      "give unexpected results",
                      program_warning_once),
      thread_warning("exchange matrix elements are expected to lie between 0 and 1: ",
                     program_warning_once),
  };
  // The set is returned by non-const reference. Callers share the warning objects, and a change
  // made to one through its member is seen by every other caller.
  return warnings;
}
