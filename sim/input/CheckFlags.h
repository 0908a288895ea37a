// sim/input/CheckFlags.h: the -nochecks flag, which silences the consistency warnings of the
// input and processing code.
#ifndef QARVEL_INPUT_CHECKFLAGS_H
#define QARVEL_INPUT_CHECKFLAGS_H

// Set by the main program for -nochecks (false at start).
extern bool nochecks;

#endif
