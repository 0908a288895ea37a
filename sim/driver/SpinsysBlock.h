// sim/driver/SpinsysBlock.h: the spinsys block: its directive table and the spin-system state
// it builds (spin system, interaction store, blocked nuclei), kept until exit.
#ifndef QARVEL_DRIVER_SPINSYSBLOCK_H
#define QARVEL_DRIVER_SPINSYSBLOCK_H

#include <cstddef>
#include <iosfwd>

#include "korvex/List"
#include "sim/input/Directives.h"

namespace korvex {
class spin_system;
template <class T>
class HamiltonianStore;
}  // namespace korvex

// The spinsys directive table (precision; the spin-system directives add theirs).
handler_table& initialise_spinsys_Factory();

// Built while the block is parsed; null without a spin system.
extern korvex::spin_system* current_spin_system;
extern korvex::HamiltonianStore<double>* current_interaction_store;
// Nuclei whose magnetisation defines the mz block structure.
extern korvex::List<size_t> blocked_nuclei;

bool have_spin_system();
// The spin system and its interactions, as the block would give them.
void print_spinsys(std::ostream& ostr);

// Options generalisedQ and classicQ (1 at start).
extern int option_generalisedQ;
extern int option_classicQ;
void register_spinsys_options();
// The classic second-order quadrupole treatment applies: generalisedQ not enabled, or
// classicQ enabled.
bool isclassicQ();

#endif
