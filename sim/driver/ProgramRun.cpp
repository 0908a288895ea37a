// The main sequence of the simulation program.
#include "sim/driver/ProgramRun.h"

#include "sim/driver/BlockSequence.h"
#include "sim/driver/StartUp.h"
#include "sim/input/ProgramServices.h"

int run_program(int argc, char* argv[], const std::function<void()>& install_hooks) {
  command_line line;
  line.argc = argc;
  line.argv = argv;
  start_program();
  // Runs after start_program, so the caller's hooks replace those set at start-up, and before the
  // command line is read.
  if (install_hooks) install_hooks();
  first_pass(line);
  set_up_processes(line);
  // A negative status means carry on; zero or more ends the program with that exit status.
  if (const int status = second_pass(line); status >= 0) return status;
  if (const int status = apply_flags(line); status >= 0) return status;
  read_input(line);
  if (noexecute) {
    list_blocks();
    return 0;
  }
  return run_block_sequence();
}
