// Qarvel: the simulation program. Reads the command line and an input file of blocks,
// interprets the blocks in their fixed order and runs the calculation.
//
// Exit status: 0 success (also -news, -version, -noexecute, nothing to do), 1 no input file,
// 3 input error or unknown flag, 4 run failure (a library error, a failed fit run, a data
// file that could not be written).
#include <exception>
#include <iostream>

#include "korvex/Exceptions"
#include "sim/driver/BlockSequence.h"
#include "sim/driver/StartUp.h"
#include "sim/driver/Workers.h"
#include "sim/input/ProgramServices.h"

namespace {

int run(int argc, char* argv[]) {
  command_line line;
  line.argc = argc;
  line.argv = argv;
  start_program();
  first_pass(line);
  set_up_processes(line);
  if (const int status = second_pass(line); status >= 0) return status;
  if (const int status = apply_flags(line); status >= 0) return status;
  read_input(line);
  if (noexecute) {
    list_blocks();
    return 0;
  }
  return run_block_sequence();
}

int failed(const char* message, const korvex::MatrixException* exc) {
  if (exc)
    std::cerr << *exc;
  else
    std::cerr << message << '\n';
  std::cerr << '\n';
  if (!cleanup_parallel())
    std::cerr << "Warning: failed to cleanup parallel system - this may leave stuck processes\n";
  return 4;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const korvex::MatrixException& exc) {
    return failed(nullptr, &exc);
  } catch (const std::exception& exc) {
    return failed(exc.what(), nullptr);
  }
}
