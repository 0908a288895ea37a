// The pulse sequences' entries in the program's tables: the pulse-program directives with
// their syntax lines, the options, and the directives of the spinsys and par blocks.
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/ActionDo.h"
#include "sim/pulseq/ActionInversion.h"
#include "sim/pulseq/ActionProp.h"
#include "sim/pulseq/FunctionSyncRatio.h"
#include "sim/pulseq/MaskDirectives.h"
#include "sim/pulseq/OperatorDirectives.h"
#include "sim/pulseq/OutputDirectives.h"
#include "sim/pulseq/SequenceDefinition.h"
#include "sim/pulseq/TimeDirectives.h"
#include "sim/pulseq/TimeResolution.h"
#include "sim/pulseq/Transients.h"
#include "sim/state/PulseqSettings.h"

namespace {

// filter in a par block: replaced by the filter matrices.
void deprecated_filter() { input_error("filter deprecated - use matrix set <name> coherence etc."); }

}  // namespace

// Finds the usage line of a pulse-program directive by its word, and gives nullptr for a word it
// doesn't know, which the caller has to allow for. The words are the same sixteen that
// register_pulseq_directives enters with their factories; a new directive needs a line in both
// places, or it will work without a usage text.
const char* command_family<ActionCommand>::syntax(const char* word) {
  // The lambda runs once, at the first call; afterwards the table is constant and later calls only
  // search it.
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
  // Uses find, since indexing with an unknown word would insert an entry and is not possible on a
  // constant table.
  const auto found = syntaxes.find(word);
  return found == syntaxes.end() ? nullptr : found->second;
}

// Connects each directive word with the factory that reads its arguments, so that putmatrix in a
// pulse program leads to make_putmatrix. The factories are only stored here, not called. Entries
// are assigned by key, so a word entered twice keeps the later factory.
void register_pulseq_directives() {
  // The word filter lives in two tables with different meanings: in a par block it does nothing
  // but report the deprecation, while in a pulse program make_filter below handles it.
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

// The option table holds the addresses of the fields in pulseq(), so a value written through it
// changes the setting itself and needs no copying afterwards. This relies on pulseq() returning
// the same object at every call.
void register_pulseq_options() {
  std::map<std::string, int*>& options = get_option_flags();
  options["phasemodulation"] = &pulseq().phasemodulation;
  options["combinepropagators"] = &pulseq().combinepropagators;
  options["smartprop"] = &pulseq().smartprop;
  register_system_variable(time_resolution_variable());
}

// Adds to the table it is given instead of fetching a global one, so the caller decides which
// block gets these words.
void add_pulseq_spinsys_directives(handler_table& table) {
  table["time_resolution"] = par_t(time_resolution_directive, false);
  table["transients"] = par_t(transients_directive, false);
}

void add_pulseq_par_directives(handler_table& table) {
  // Brings in channel, delay, the pulse words and store. None of them shares a name with the two
  // entries below, so the order of these steps is free. The par block's filter entry comes from
  // register_pulseq_directives instead.
  add_sequence_definition_directives(table);
  table["tolerance"] = par_t(tolerance_directive, true);
  table["cache_limit"] = par_t(cache_limit_directive, false);
}
