// sim/pulseq/ActionProp.h: the propagation directives, which let the density matrix evolve
// through a cycled sequence list for a number of fragments (prop) or for a duration
// (propfor), or freely under the Hamiltonian; whole cycles are combined into one power, and
// kept in the list's row caches for the next use.
//
//   prop [a,b] 8          four whole cycles of a then b
//   propfor 150 xy        150 us of xy; the next propfor on xy goes on where this stopped
//   propfor 20            20 us under the Hamiltonian alone
//   prop a 2 -inv         twice a under the Hamiltonian with its shifts inverted
#ifndef QARVEL_PULSEQ_ACTIONPROP_H
#define QARVEL_PULSEQ_ACTIONPROP_H

#include <iosfwd>

#include "korvex/BlockedMatrix"
#include "korvex/complex"
#include "sim/pulseq/ActionCommand.h"

class CycledSequence;

class ActionProp : public ActionCommand {
 public:
  enum : unsigned { PROP_INV = 1, PROP_PUTMATRIX = 2, PROP_RESET = 8 };

  // prop: count fragments of sequence (not null).
  ActionProp(CycledSequence* sequence, int count, unsigned flags);
  // propfor: microseconds of sequence, or of free evolution for a null sequence.
  ActionProp(CycledSequence* sequence, unsigned flags, double microseconds);

  // "prop_" or "propfor_", the list and "_" when there is one, then "repeat_count" or
  // "duration" for parameter 15, else "element_<k + 1>_phase" for parameter 100 + k.
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // 15: the count (rounded to an integer) or the duration (us); 100 + k: the phase of element
  // k of the list, whose caches are emptied (InternalError "ActionProp::set" without one).
  void set(double value, int subsid) override;
  using ActionCommand::set;
  // InvalidParameter "ActionProp::set_ntimes" / "ActionProp::set_propfor" when negative;
  // both reset the directive.
  void set_ntimes(int count);
  void set_propfor(double microseconds);

  // "prop <list>[ <count>]" (the count when above 1) or "propfor <duration/us>[ <list>]",
  // then the flags.
  std::ostream& print(std::ostream& ostr) const override;
  // The duration, or the cycle duration of the list's current row (seconds).
  double duration() const override;
  // The list's rows back at their first elements, their caches emptied.
  void reset() override;
  // Checks the synchronisation of the list's fragments over the duration when anything
  // changed ("Need resync for <directive>: Yes|No" under detailed traces).
  void flush(int level) override;
  // sigma becomes U sigma U+ for the overall propagator U of the step; t advances.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

  CycledSequence* sequence() const { return sequence_; }
  bool isprop() const { return count_ >= 0; }
  unsigned flags() const { return flags_; }
  // A count of 0 or a duration below the timing tolerance, without -putmatrix.
  bool repeats_as_once() const override { return isempty() && !(flags_ & PROP_PUTMATRIX); }

 private:
  // The count is 0, or the duration is below the timing tolerance.
  bool isempty() const;
  // The input error "trying to use propfor with sequence (<name>) with zero duration!" at
  // the directive's line.
  [[noreturn]] void zero_duration_error() const;
  // U becomes E U (U takes E when it has none yet); an empty E changes nothing.
  void multiply_onto(const korvex::BlockedMatrix<korvex::complex>& E);
  // The whole periods of exec; the remaining time of a propfor; the remaining fragments.
  void apply_periods(MasterObj& master, double& t, size_t& remaining, double offset, bool caching);
  bool apply_remainder(MasterObj& master, double& t, double t0, double offset, bool caching);

  CycledSequence* sequence_;
  double duration_ = 0.0;  // microseconds
  int count_ = -1;         // -1: propfor
  unsigned flags_;
  bool synchronised_ = false;
  // The overall propagator, the propagator of one period, its power and scratch of the step,
  // kept to reuse their storage.
  korvex::BlockedMatrix<korvex::complex> U_, cycle_, power_, scratch_;
  bool have_U_ = false;
};

// The flag table of prop and propfor: -inv, -putmatrix, -reset.
const flag_table& prop_flags();

// Writes U under the name "propagator": into the open log file (with its running numbers),
// else the name, a newline and U on standard output.
void log_propagator(const korvex::BlockedMatrix<korvex::complex>& U);

// The factories of prop <list> [<count>] [flags] and propfor <duration/us> [<list>] [flags].
ActionCommand* make_prop();
ActionCommand* make_propfor();

#endif
