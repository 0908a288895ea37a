// The RF transient model and the transient amplitudes of the channels.
#include "sim/pulseq/Transients.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/state/CalculationState.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"

namespace {

// The variables stay alive for the run: expressions and the variable table point at them.
std::vector<SysVar_trans*>& variables() {
  static auto& list = *new std::vector<SysVar_trans*>;
  return list;
}

}  // namespace

// The base gets the address of value_ before value_ is initialised to 0, so anything it wrote
// through the pointer during construction would be lost.
SysVar_trans::SysVar_trans(const std::string& name, size_t channel)
    : SystemVariable<double*>(name.c_str(), &value_), channel_(channel) {}

void SysVar_trans::changed() {
  if (pulse_generator_count() != 0) pulse_generator(channel_).transients(value_);
  flush_level = 3;
}

size_t transient_variable_count() { return variables().size(); }

// at() throws std::out_of_range for an index without a variable, which before a transients
// directive means any index.
SysVar_trans& transient_variable(size_t channel) { return *variables().at(channel); }

korvex::List<double> transient_amplitudes() {
  const std::vector<SysVar_trans*>& list = variables();
  korvex::List<double> amplitudes(list.size(), 0.0);
  for (size_t i = 0; i < list.size(); ++i) amplitudes(i) = list[i]->amplitude();
  return amplitudes;
}

// Does not look at the model itself, so the caller has to. A variable that is not constant counts
// even while its amplitude is 0, since a later change could make it non-zero.
bool automatic_transients(size_t channel) {
  const std::vector<SysVar_trans*>& list = variables();
  if (channel >= list.size()) return false;
  const SysVar_trans& variable = *list[channel];
  return !variable.isconstant() || variable.amplitude() != 0.0;
}

void store_transient_state(std::vector<double>& states, double t) {
  if (pulseq().transient_model == 0) return;
  // Entries already present keep their values; only added ones start at 0.
  states.resize(rf_channel_nuclei().size(), 0.0);
  if (verbose_general()) {
    std::cout << "Storing transient state at t=";
    korvex::printtime(std::cout, 2, t);
    std::cout << '\n';
  }
}

void transients_directive() {
  const char* model = parse_string(0);
  if (std::strcmp(model, "manual") == 0)
    pulseq().transient_model = 2;
  else if (std::strcmp(model, "automatic") == 0)
    pulseq().transient_model = 1;
  else
    input_error("Unknown transient model");
  std::vector<SysVar_trans*>& list = variables();
  // Drops the pointers, not the objects: expressions may still refer to variables of an earlier
  // directive.
  list.clear();
  bool any = false;
  for (size_t i = 0; i < rf_channel_nuclei().size(); ++i) {
    // Channel index 0 gets the name transient_amplitude1, index 1 transient_amplitude2.
    auto* variable = new SysVar_trans("transient_amplitude" + std::to_string(i + 1), i);
    list.push_back(variable);
    register_system_variable(*variable);
    variable->parse();
    if (variable->amplitude() != 0.0) any = true;
  }
  // Only the automatic setting (1) is turned off; another value of the option stays.
  if (any && pulseq().phasemodulation == 1) pulseq().phasemodulation = 0;
}
