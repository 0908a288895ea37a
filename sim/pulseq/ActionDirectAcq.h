// sim/pulseq/ActionDirectAcq.h: the acquisition in the direct dimension, the state that tells
// whether one was defined, and the count of points acquired in the current row.
//
//   pulseq { acq }      all np points of the row from the density matrix at this point
#ifndef QARVEL_PULSEQ_ACTIONDIRECTACQ_H
#define QARVEL_PULSEQ_ACTIONDIRECTACQ_H

#include <cstddef>
#include <iosfwd>

#include "korvex/complex"
#include "sim/pulseq/ActionCommand.h"

class CompSequenceBase;

class ActionDirectAcq : public ActionCommand {
 public:
  // Counts an acquisition; a second direct acquisition is the input error "can't have more
  // than one direct dimension acq". Times in seconds.
  ActionDirectAcq(CompSequenceBase* sequence, double synctime, double duration);
  std::ostream& print(std::ostream& ostr) const override;

  // Checks np and sw, then the timing of the acquisition (set_acquisition_mode) on the first
  // flush. Input errors: "sw cannot be <0.0", "np cannot be <1", "sw unset (or zero) for
  // direct acquisition with >1 data points", "frequency domain calculation requires sw to
  // be set".
  void flush(int level) override;
  // The timing of the acquisition, whether or not it was prepared before.
  void prepare();
  // All remaining points of the row (direct_acquire).
  void exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) override;

  CompSequenceBase* sequence() const { return sequence_; }
  // The user's synchronisation time in seconds, 0 when not given.
  double synctime() const { return synctime_; }
  // The complex factor of every acquired value (the receiver phase).
  const korvex::complex& scale() const { return scale_; }
  // No synchronisation was found: the FID is propagated point by point.
  bool pointbypoint() const { return pointbypoint_; }
  void pointbypoint(bool flag) { pointbypoint_ = flag; }
  bool prepared() const { return prepared_; }

 private:
  CompSequenceBase* sequence_;
  double synctime_;
  double duration_;
  korvex::complex scale_{1.0};
  bool pointbypoint_ = false;
  bool prepared_ = false;
};

// Whether a direct acquisition was created (in any pulseq block, or by default).
bool have_direct_acquisition();
// A new pulseq block may have its own direct acquisition.
void reset_direct_acquisition_state();

// acq (the pulseq factory): the whole row in the direct dimension.
ActionCommand* make_acq();

// The points of the current row acquired so far; 0 at the start of every run of a block.
extern size_t acquired_points;

#endif
