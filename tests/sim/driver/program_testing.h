// tests/sim/driver/program_testing.h: the main sequence of the simulation program with a
// test's own hooks, for the driver programs that stand in for Qarvel in the tests.
#ifndef QARVEL_TESTS_DRIVER_PROGRAM_TESTING_H
#define QARVEL_TESTS_DRIVER_PROGRAM_TESTING_H

#include <sys/wait.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "sim/driver/ProgramRun.h"
#include "sim/state/Workers.h"

namespace program_testing {

// Runs the program on args as Qarvel's main does; install sets the test's hooks once the
// program has started. A library exception ends the run with status 4, after the clean-up
// of the workers.
template <class Install>
int run_program(std::vector<char*>& args, Install install) {
  try {
    return ::run_program(static_cast<int>(args.size()), args.data(), install);
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc << '\n';
    if (!cleanup_parallel())
      std::cerr << "Warning: failed to cleanup parallel system - this may leave stuck processes\n";
    return 4;
  }
}

// Workers not yet awaited, zombies included.
inline int children_left() {
  int count = 0;
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) count++;
  if (errno != ECHILD) count++;
  return count;
}

}  // namespace program_testing

#endif
