// sim/driver/ProgramRun.h: the main sequence of the simulation program, shared by Qarvel's
// main and by the programs that stand in for it in the tests and the benchmarks.
#ifndef QARVEL_DRIVER_PROGRAMRUN_H
#define QARVEL_DRIVER_PROGRAMRUN_H

#include <functional>

// Starts the program, lets install_hooks replace its hooks (when given), reads the command
// line and the input file, and lists the blocks under -noexecute or parses and runs them.
// Returns the exit status; library exceptions pass to the caller.
int run_program(int argc, char* argv[], const std::function<void()>& install_hooks = {});

#endif
