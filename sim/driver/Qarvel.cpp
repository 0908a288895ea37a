// Qarvel: the simulation program. Reads the command line and an input file of blocks,
// interprets the blocks in their fixed order and runs the calculation.
//
// Exit status: 0 success (also -news, -version, -noexecute, nothing to do), 1 no input file,
// 3 input error or unknown flag, 4 run failure (a library error, a failed fit run, a data
// file that could not be written).
#include <exception>
#include <iostream>

#include "korvex/Exceptions"
#include "sim/driver/ProgramRun.h"
#include "sim/driver/Workers.h"

namespace {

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
    return run_program(argc, argv);
  } catch (const korvex::MatrixException& exc) {
    return failed(nullptr, &exc);
  } catch (const std::exception& exc) {
    return failed(exc.what(), nullptr);
  }
}
