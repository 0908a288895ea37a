// sim/driver/BlockSequence.h: the blocks of the input in their fixed order (spinsys, par, the
// master object, pulseq, initialproc and proc, optimise, finalise), the defaults the main
// program adds, and the run with its closing reports.
#ifndef QARVEL_DRIVER_BLOCKSEQUENCE_H
#define QARVEL_DRIVER_BLOCKSEQUENCE_H

#include "sim/input/Directives.h"

// The directives of the spinsys block, with channels and the pulse-sequence ones; filled on
// the first call.
handler_table& spinsys_directives();
// Adds to the par table the directives the block sequence adds before the par block (the
// operators, named matrices, spinning, pulse-sequence fragments, calculation options).
void complete_par_directives();

// Parses the blocks and runs; returns the exit status (0, or 4 when the run failed or a
// data file could not be written).
int run_block_sequence();

#endif
