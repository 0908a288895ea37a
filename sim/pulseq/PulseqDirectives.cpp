// The directive names of the pulse programs.
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/ActionDo.h"
#include "sim/pulseq/ActionInversion.h"
#include "sim/pulseq/ActionProp.h"
#include "sim/pulseq/FunctionSyncRatio.h"
#include "sim/pulseq/MaskDirectives.h"
#include "sim/pulseq/OperatorDirectives.h"
#include "sim/pulseq/OutputDirectives.h"
#include "sim/pulseq/TimeDirectives.h"

namespace {

// filter in a par block: replaced by the filter matrices.
void deprecated_filter() { input_error("filter deprecated - use matrix set <name> coherence etc."); }

}  // namespace

void register_pulseq_directives() {
  get_par_Factory()["filter"] = par_t(deprecated_filter, true);
  action_map_t& table = get_pulseq_Factory();
  table["acq"] = make_acq;
  table["acqn"] = make_acqn;
  table["acqpoint"] = make_acqpoint;
  table["do"] = make_do;
  table["pulse180"] = make_pulse180;
  table["prop"] = make_prop;
  table["propfor"] = make_propfor;
  table["rotor_angle"] = make_rotor_angle;
  table["filter"] = make_filter;
  table["putmatrix"] = make_putmatrix;
  table["echo"] = make_echo;
  table["get"] = make_get;
  table["scale"] = make_scale;
  table["timeadjust"] = make_timeadjust;
  table["transfer"] = make_transfer;
  table["exchange"] = make_exchange;
  register_sync_ratio();
}
