// Qarvel: the simulation program. Reads the command line and an input file of blocks,
// interprets the blocks in their fixed order and runs the calculation.
//
// Exit status: 0 success (also -news, -version, -noexecute, nothing to do), 1 no input file,
// 3 input error or unknown flag, 4 run failure (a library error, a failed fit run, a data
// file that could not be written).
#include <exception>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "sim/driver/ProgramRun.h"
#include "sim/input/InputError.h"
#include "sim/state/Workers.h"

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
  // The files of the run land when it succeeds (a fit that did not converge keeps its
  // results too); a run that fails leaves none.
  korvex::LandingGroup outputs;
  int status = 4;
  try {
    status = run_program(argc, argv);
  } catch (const InputError& error) {
    // Workers end here too: their controller sees the status.
    status = report_input_error(error);
  } catch (const korvex::MatrixException& exc) {
    status = failed(nullptr, &exc);
  } catch (const std::exception& exc) {
    status = failed(exc.what(), nullptr);
  }
  std::string target;
  if ((status == 0 || status == 5) && !outputs.land(&target)) {
    std::cerr << "Write failed: could not write '" << target << "'\n";
    return 4;
  }
  return status;
}
