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

const char* command_family<ActionCommand>::syntax(const char* word) {
  static const keyword_table<const char*> syntaxes = [] {
    auto table = make_keyword_table<const char*>();
    table["acq"] = "acq [<phase> [<fragment>|- [<synchronisation us>]]]";
    table["acqn"] = "acqn <count> [<phase> [<fragment>|-]] [-putmatrix]";
    table["acqpoint"] = "acqpoint <phase>";
    table["do"] = "do <count>";
    table["echo"] = "echo <text>";
    table["exchange"] = "exchange <operator> ... <matrix>";
    table["filter"] = "filter <matrix>";
    table["get"] = "get '<variable>' <operator>";
    table["prop"] = "prop [<fragment or list> [<count>]] [-inv]";
    table["propfor"] = "propfor <us> [<fragment or list>]";
    table["pulse180"] = pulse180_syntax;
    table["putmatrix"] =
        "putmatrix <name> [-full|-structure|-eigenbasis|-statistics [<spins>] [<filter>]] [-once]";
    table["rotor_angle"] = "rotor_angle <degrees>";
    table["scale"] = "scale <factor> [<matrix>]";
    table["timeadjust"] = "timeadjust <us> [--absolute]";
    table["transfer"] = "transfer <operator> <operator>";
    return table;
  }();
  const auto found = syntaxes.find(word);
  return found == syntaxes.end() ? nullptr : found->second;
}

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
