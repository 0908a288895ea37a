// sim/driver/BlockSequence.h: the blocks of the input in their fixed order (spinsys, par, the
// master object, pulseq, initialproc and proc, optimise, finalise), the defaults the main
// program adds, and the run with its closing reports.
#ifndef QARVEL_DRIVER_BLOCKSEQUENCE_H
#define QARVEL_DRIVER_BLOCKSEQUENCE_H

// Parses the blocks and runs; returns the exit status (0, or 4 when the run failed or a
// data file could not be written).
int run_block_sequence();

#endif
