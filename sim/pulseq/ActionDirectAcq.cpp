// The direct acquisition.
#include "sim/pulseq/ActionDirectAcq.h"

#include <ostream>

#include "sim/input/Parser.h"

namespace {
bool direct_acquisition_defined = false;
}

ActionDirectAcq::ActionDirectAcq(CompSequenceBase* sequence, double synctime, double duration)
    : sequence_(sequence), synctime_(synctime), duration_(duration) {
  if (direct_acquisition_defined) input_error("can't have more than one direct dimension acq");
  direct_acquisition_defined = true;
  acquisition_count++;
}

std::ostream& ActionDirectAcq::print(std::ostream& ostr) const { return ostr << "acq"; }

bool have_direct_acquisition() { return direct_acquisition_defined; }
