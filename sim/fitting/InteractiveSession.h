// sim/fitting/InteractiveSession.h: the interactive prompt of fitting ("fit> ") and
// optimisation ("optimise> ").
//
//   fit> set 1
//   - shift_1_aniso=10000 +/- 1000
//   fit> run
#ifndef QARVEL_FITTING_INTERACTIVESESSION_H
#define QARVEL_FITTING_INTERACTIVESESSION_H

#include <string>

// Reads commands from standard input until finish or abort (which clears the result flag).
// An unknown word, bad arguments, a line that cannot be read and a failed command are
// reported and the prompt returns; a line is reported as "At line 2 of standard input (the
// optimise> prompt): <message>". The end of standard input ends the session as finish does
// once something has run; before that the session returns the input error "End of standard
// input at the optimise> prompt (line <n>), with nothing run" (n the line it would have
// read), and so is finish before anything ran ("At line 2 of standard input (the fit>
// prompt): finish with nothing run"); else "".
std::string interactive_session();

#endif
