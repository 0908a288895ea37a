// The direct acquisition.
#include "sim/pulseq/ActionDirectAcq.h"

#include <ostream>

#include "sim/driver/AcquisitionOptions.h"
#include "sim/driver/DirectAcquisition.h"
#include "sim/input/ParBlock.h"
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
  // Checked once the input is read: the par block is where np and sw belong.
  if (sw_hertz < 0.0) block_input_error("par", "sw cannot be <0.0");
  if (np_points < 1 && !par_np_set())
    block_input_error("par", "np not set in the par block (the acquisition needs it)");
  if (np_points < 1) block_input_error("par", "np cannot be <1");
  if (sw_hertz == 0.0) {
    if (np_points > 1)
      block_input_error("par", "sw unset (or zero) for direct acquisition with >1 data points");
    if (acquisition_mode != 0)
      block_input_error("par", "frequency domain calculation requires sw to be set");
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
