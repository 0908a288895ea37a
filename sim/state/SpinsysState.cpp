// The spin-system state of the spinsys block and the frequencies behind ppm values.
#include "sim/state/SpinsysState.h"

#include "korvex/Exceptions"
#include "sim/input/Options.h"
#include "sim/input/Parser.h"
#include "sim/input/SpinSystemServices.h"
#include "sim/input/ValueServices.h"
#include "sim/state/OperatorSpecs.h"

// Keeps the one spin-system record and derives nuclear frequencies from it. Ratios to 1H come from
// getgrat, and nucleus_frequency scales them by the checked proton frequency. Static
// initialisation at the end hands small adapters to the input layer, so that expressions read the
// same state, and enters the two quadrupole options in the global table.
double proton_frequency = 0.0;
int generalisedQ_option = 1;
int classicQ_option = 1;
bool common_pas = true;

spinsys_state& spinsys() {
  // Never destroyed: the interactions and the store live until exit.
  static auto& state = *new spinsys_state;
  return state;
}

bool have_spin_system() { return spinsys().system != nullptr; }

double proton_gamma() {
  static const double gamma = korvex::gamma(korvex::labeltonuc("1H"));
  return gamma;
}

SystemVariable<double*>& proton_frequency_variable() {
  static auto& variable =
      *new SystemVariable<double*>("proton_frequency", &proton_frequency, SYSVAR_UPDATE | SYSVAR_CONST);
  return variable;
}

bool proton_frequency_isconst() { return proton_frequency_variable().isconstant(); }

double get_proton_frequency() {
  if (proton_frequency == 0.0) input_error("proton_frequency unset");
  if (!proton_frequency_isconst()) input_error("proton_frequency must be fixed");
  return proton_frequency;
}

double getgrat(size_t n) {
  const spinsys_state& state = spinsys();
  // Index 0 needs no spin system, only a current ratio, where 0.0 marks that none is set.
  if (n == 0) {
    if (state.current_ratio == 0.0) input_error("no current (or default) nucleus");
    return state.current_ratio;
  }
  if (!state.system) input_error("can't qualify shift with nucleus type - no spin system set");
  if (n > state.system->nspins()) input_error("nucleus index out of range");
  // The index is 1-based and 0 was handled above, so n - 1 cannot wrap. For 13C the ratio is about
  // 0.251, which at 400e6 gives roughly 100.6 MHz.
  const double ratio = (*state.system)(n - 1).gamma() / proton_gamma();
  if (ratio == 0.0) throw korvex::InternalError("getgrat");
  return ratio;
}

double nucleus_frequency(size_t n) { return get_proton_frequency() * getgrat(n); }

bool isclassicQ() {
  if (generalisedQ_option == 2 && classicQ_option == 2)
    input_error("Cannot simultaneously enable classicQ and generalisedQ options");
  // With both options at 1 the result is true; generalisedQ 2 with classicQ 0 or 1 gives false.
  return generalisedQ_option != 2 || classicQ_option == 2;
}

namespace spinsys_state_detail {

// The raw value, 0 when unset: the checks of get_proton_frequency are not applied here.
double frequency() { return proton_frequency; }
double ratio_of(unsigned n) { return getgrat(n); }

bool defined() { return spinsys().system != nullptr; }
size_t nspins() { return spinsys().system ? spinsys().system->nspins() : 0; }
// Takes a 0-based index and dereferences the system, so it may be called only once defined() is
// true.
size_t nucleus(size_t i) { return (*spinsys().system)(i).nucleus(); }
size_t nucleus_code_of(const char* name) { return parse_nucleus(name); }

// ppm values and the spin functions of expressions read this spin system.
const bool installed = [] {
  set_frequency_services({frequency, proton_frequency_isconst, ratio_of});
  set_spin_system_services({defined, nspins, nucleus, nucleus_code_of});
  // The table holds addresses, so a setting written through it is what isclassicQ reads.
  get_option_flags()["generalisedQ"] = &generalisedQ_option;
  get_option_flags()["classicQ"] = &classicQ_option;
  return true;
}();

}  // namespace spinsys_state_detail
