// The spinsys block and the spin-system state.
#include "sim/driver/SpinsysBlock.h"

#include <ostream>

#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"

korvex::spin_system* current_spin_system = nullptr;
korvex::HamiltonianStore<double>* current_interaction_store = nullptr;
korvex::List<size_t> blocked_nuclei;

int option_generalisedQ = 1;
int option_classicQ = 1;

handler_table& initialise_spinsys_Factory() {
  static auto& table = *new handler_table{{"precision", par_t(precision_directive, true)}};
  return table;
}

bool have_spin_system() { return current_spin_system != nullptr; }

void print_spinsys(std::ostream&) {}

void register_spinsys_options() {
  std::map<std::string, int*>& options = get_option_flags();
  options["generalisedQ"] = &option_generalisedQ;
  options["classicQ"] = &option_classicQ;
}

bool isclassicQ() { return option_generalisedQ != 2 || option_classicQ == 2; }
