// The start and detect operators of the par block.
#include "sim/state/AcquisitionOperators.h"

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/Parser.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/SpinsysState.h"

// Holds the two operator specifications of the par block and fills them in where the input gave
// none. The directives store what they parse, and set_default_operators() then touches only
// pointers that are still null. It therefore has to run after the par block is read and once
// rf_used is settled, because that flag picks the default start operator.
setableoperator_spec* start_operator_spec = nullptr;
setableoperator_spec* detect_operator_spec = nullptr;

namespace {

ThreadWarning<korvex::Failed>& default_start_warning() {
  static auto& warning = *new ThreadWarning<korvex::Failed>(
      "no start_operator specified, defaulting to ", &program_warning, 3);
  return warning;
}

}  // namespace

void add_operator_directives(handler_table& table) {
  table["start_operator"] = par_t(start_operator_directive, false);
  table["detect_operator"] = par_t(detect_operator_directive, false);
}

void start_operator_directive() { start_operator_spec = parse_operator_list_line(0); }

void detect_operator_directive() { detect_operator_spec = parse_operator_list_line(0); }

void set_default_operators() {
  // The existence test comes first, as spinsys() may only be asked about its system once there is
  // one.
  if (!have_spin_system() || !spinsys().system->ishomonuclear()) return;
  if (!detect_operator_spec) detect_operator_spec = parse_operator_list("F+", 0);
  if (!start_operator_spec) {
    const char* spec = pulseq().rf_used ? "Fz" : "Fx";
    default_start_warning().raise(spec);
    start_operator_spec = parse_operator_list(spec, 0);
  }
}
