// sim/fitting/InteractiveSession.h: the interactive prompt of fitting ("fit> ") and
// optimisation ("optimise> ").
//
//   fit> set 1
//   - shift_1_aniso=10000 +/- 1000
//   fit> run
#ifndef QARVEL_FITTING_INTERACTIVESESSION_H
#define QARVEL_FITTING_INTERACTIVESESSION_H

// Reads commands from standard input until finish or abort (which clears the result flag).
// An unknown word, bad arguments and a failed command are reported and the prompt returns.
// End of input throws Failed "getline: end of input".
void interactive_session();

#endif
