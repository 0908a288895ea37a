// sim/driver/OptimiseBlock.h: the optimise block of the fitting and optimisation runs.
#ifndef QARVEL_DRIVER_OPTIMISEBLOCK_H
#define QARVEL_DRIVER_OPTIMISEBLOCK_H

#include "sim/input/Directives.h"

// The optimise directive table.
handler_table& get_optimise_Factory();
// Parses the optional optimise block; unrecognised words are input errors.
bool parse_optimise_block();

#endif
