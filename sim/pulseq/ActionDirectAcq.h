// sim/pulseq/ActionDirectAcq.h: the acquisition in the direct dimension, and the state that
// tells whether one was defined.
#ifndef QARVEL_PULSEQ_ACTIONDIRECTACQ_H
#define QARVEL_PULSEQ_ACTIONDIRECTACQ_H

#include <iosfwd>

#include "sim/pulseq/ActionCommand.h"

class CompSequenceBase;

class ActionDirectAcq : public ActionCommand {
 public:
  // Counts an acquisition; a second direct acquisition is the input error "can't have more
  // than one direct dimension acq". Times in seconds.
  ActionDirectAcq(CompSequenceBase* sequence, double synctime, double duration);
  std::ostream& print(std::ostream& ostr) const override;

  CompSequenceBase* sequence() const { return sequence_; }

 private:
  CompSequenceBase* sequence_;
  double synctime_;
  double duration_;
};

// Whether a direct acquisition was created.
bool have_direct_acquisition();

#endif
