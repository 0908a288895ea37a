// sim/driver/SpinsysBlock.h: the directive table of the spinsys block and its directives
// other than the interaction lines (nuclei, cells, user kinds and nuclei, proton_frequency,
// truncate), the listing of the block's result and the update of changed interactions.
//
//   spinsys {
//     cells 4 {2,1}
//     nuclei 1H 23Na:c            23Na restricted to its central transition
//     usershift csa
//     usernucleus X 1.5 1e8       I = 3/2, Larmor frequency 100 MHz
//     proton_frequency 400e6
//     truncate dipole
//   }
#ifndef QARVEL_DRIVER_SPINSYSBLOCK_H
#define QARVEL_DRIVER_SPINSYSBLOCK_H

#include <cstddef>
#include <iosfwd>
#include <string>

#include "sim/input/Directives.h"

// The table with nuclei, cells, usercoupling, usernucleus, usershift, proton_frequency and
// precision entered; the interaction kinds and truncate are in it from start-up. A second
// call warns "initialise_spinsys_Factory called twice!" and enters the seven again.
handler_table& initialise_spinsys_Factory();

// Appends a kind record and enters name as a repeatable interaction directive; a name in
// the table already is InternalError "can't create interaction twice!".
void create_interaction(size_t type, const std::string& name, bool coupling);

void parse_nuclei();
void parse_cells();
// 0: usercoupling, 1: usershift. A name that is already a directive of the block is the input
// error "can't define interaction <name>: the name is already a spinsys directive".
void parse_userinteraction(int single);
void parse_usernucleus();
void parse_proton_frequency();
void parse_truncate();

// Each interaction on a line ("(empty)" without any) and a blank line; at a verbose level
// above 1 also the interaction store and the truncated kinds.
void print_spinsys(std::ostream& ostr);

// Rebuilds the interactions whose parameters changed, the last defined first.
void update_interactions();

// Enters generalisedQ and classicQ in the global option table (start-up does it too).
void register_spinsys_options();

#endif
