// The directive names of the pulse programs.
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/ActionDo.h"

namespace {

// filter in a par block: replaced by the filter matrices.
void deprecated_filter() { input_error("filter deprecated - use matrix set <name> coherence etc."); }

}  // namespace

void register_pulseq_directives() {
  get_par_Factory()["filter"] = par_t(deprecated_filter, true);
  action_map_t& table = get_pulseq_Factory();
  table["acq"] = make_acq;
  table["do"] = make_do;
}
