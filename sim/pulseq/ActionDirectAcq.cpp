// The direct acquisition.
#include "sim/pulseq/ActionDirectAcq.h"

#include <ostream>

#include "sim/driver/AcquisitionOptions.h"
#include "sim/driver/DirectAcquisition.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"

size_t acquired_points = 0;

namespace {
// In the block being parsed; in any block.
bool direct_acquisition_defined = false;
bool direct_acquisition_seen = false;
}

ActionDirectAcq::ActionDirectAcq(CompSequenceBase* sequence, double synctime, double duration)
    : sequence_(sequence), synctime_(synctime), duration_(duration) {
  if (direct_acquisition_defined) input_error("can't have more than one direct dimension acq");
  direct_acquisition_defined = true;
  direct_acquisition_seen = true;
  acquisition_count++;
}

std::ostream& ActionDirectAcq::print(std::ostream& ostr) const { return ostr << "acq"; }

void ActionDirectAcq::flush(int) {
  if (sw_hertz < 0.0) input_error("sw cannot be <0.0");
  if (np_points < 1) input_error("np cannot be <1");
  if (sw_hertz == 0.0) {
    if (np_points > 1) input_error("sw unset (or zero) for direct acquisition with >1 data points");
    if (acquisition_mode != 0) input_error("frequency domain calculation requires sw to be set");
  }
  if (!prepared_) prepare();
}

void ActionDirectAcq::prepare() {
  set_acquisition_mode(*this);
  prepared_ = true;
}

void ActionDirectAcq::exec(MasterObj& master, korvex::BlockedOperator& sigma, double& t) {
  direct_acquire(master, *this, sigma, t);
}

bool have_direct_acquisition() { return direct_acquisition_seen; }

void reset_direct_acquisition_state() { direct_acquisition_defined = false; }

ActionCommand* make_acq() { return new ActionDirectAcq(nullptr, 0.0, 0.0); }
