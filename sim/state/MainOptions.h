// sim/state/MainOptions.h: the global options of the main program and the switches of the
// command line that other parts of the simulation read.
#ifndef QARVEL_STATE_MAINOPTIONS_H
#define QARVEL_STATE_MAINOPTIONS_H

// Option cells (0 disabled, 1 automatic, 2 enabled).
extern int option_parallel;
extern int option_periodic;
extern int option_cache;
extern int option_mzsymmetry;
extern int option_mzblocking;
extern int option_eigsymmetry;
extern int option_partitioning;
extern int option_mergeprocessing;

// Enters parallel into the option table.
void register_parallel_option();
// Enters periodic, cache, mzsymmetry, mzblocking, eigsymmetry, partitioning and
// mergeprocessing, in this order.
void register_main_options();

// Switches of the command line (false at start): -debug, -silent, -randomise.
extern bool debug;
extern bool silent;
extern bool randomise;

#endif
