// sim/pulseq/ActionDirectAcq.h: the acquisition directives of the direct dimension and the
// parse-time state that tells the dimension of each acquisition directive.
//
//   acq [<phase> [<fragment>|- [<synchronisation time in us>]]]   all remaining points of the row
//   acqn <count> [<phase> [<fragment>|-]] [-putmatrix]           count points one dwell apart
//   acqpoint <phase>                                           one point, the time unchanged
//
// In a block of n acquisition dimensions the first n - 1 acq directives are the indirect
// evolution periods (sim/pulseq/ActionAcq.h); the next acquisition directive is in the direct
// dimension, and after acqn or acqpoint any number of acqn and acqpoint and one final acq may
// follow there.
#ifndef QARVEL_PULSEQ_ACTIONDIRECTACQ_H
#define QARVEL_PULSEQ_ACTIONDIRECTACQ_H

#include <cstddef>
#include <iosfwd>
#include <memory>

#include "korvex/NMR/BlockedOperator"
#include "korvex/complex"
#include "sim/pulseq/ActionAcq.h"
#include "sim/pulseq/ActionCommand.h"

class CompSequenceBase;

class ActionDirectAcq : public ActionCommand {
 public:
  // phase in degrees, synctime in seconds (0: the fragment's).
  ActionDirectAcq(CompSequenceBase* sequence, double phase, double synctime);

  // 4 "acq_phase", any other "acq_synctime".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // 4 the phase; 15 the synchronisation time from microseconds (negative: input error "acq:
  // synctime cannot be negative"); InternalError "ActionDirectAcq::set" otherwise.
  void set(double value, int subsid) override;
  using ActionCommand::set;
  // "acq (direct) ", the phase, the fragment's name and the synchronisation time in us.
  std::ostream& print(std::ostream& ostr) const override;

  // Checks np and sw, then times the acquisition: on the first flush, and again when the
  // level is above 1 or the fragment needs a fresh set-up. Input errors: "sw cannot be <0.0",
  // "np cannot be <1", "sw unset (or zero) for direct acquisition with >1 data points",
  // "frequency domain calculation requires sw to be set".
  void flush(int level) override;
  // The timing of the acquisition, whether or not it was prepared before.
  void prepare();
  // All remaining points of the row (direct_acquire).
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

  CompSequenceBase* sequence() const { return sequence_; }
  double phase() const { return phase_; }
  // The user's synchronisation time in seconds, 0 when not given.
  double synctime() const { return synctime_; }
  // The complex factor of every acquired value: exp(i phase).
  korvex::complex scale() const;
  // No synchronisation was found: the FID is propagated point by point.
  bool pointbypoint() const { return pointbypoint_; }
  void pointbypoint(bool flag) { pointbypoint_ = flag; }
  bool prepared() const { return prepared_; }

 private:
  CompSequenceBase* sequence_;
  double phase_;
  double synctime_;
  bool pointbypoint_ = false;
  bool prepared_ = false;
};

class ActionAcqPoint : public ActionCommand {
 public:
  explicit ActionAcqPoint(double phase) : phase_(phase) {}
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int) override { phase_ = value; }
  using ActionCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  // One point tr(detect sigma) exp(i phase) at the current point of the row; sigma and t
  // unchanged (the last point of the row clears sigma). "acqpoint failed: FID already fully
  // acquired" when the row is full.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;
  korvex::complex scale() const;

 private:
  double phase_;
};

class ActionAcqN : public ActionCommand {
 public:
  ActionAcqN(size_t count, CompSequenceBase* sequence, int flags, double phase, size_t dimension);
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override { point_.set(value, subsid); }
  using ActionCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  void reset() override {}
  void flush(int level) override { evolution_.flush(level); }
  // count points, point i from sigma evolved for i dwell times; t advances by count dwells.
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;
  korvex::memory_usage usage() const override { return evolution_.usage(); }

 private:
  size_t count_;
  ActionAcq evolution_;
  ActionAcqPoint point_;
  korvex::BlockedOperator start_;
};

// Whether a direct acquisition was created (in any pulseq block, or by default).
bool have_direct_acquisition();
// A new pulseq block counts its own acquisition dimensions and may have its own direct
// acquisition.
void reset_direct_acquisition_state();
// Counts a direct acquisition: a second non-repeatable one is the input error "can't have
// more than one direct dimension acq".
void register_direct_acquisition(bool repeatable);

// The factories of acq (direct or indirect), acqn and acqpoint.
ActionCommand* make_acq();
ActionCommand* make_acqn();
ActionCommand* make_acqpoint();

// The points of the current row acquired so far; 0 at the start of every run of a block.
extern size_t acquired_points;

#endif
