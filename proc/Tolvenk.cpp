// Tolvenk: the processing program. Applies the par and proc blocks of an input file to an
// existing data set, once.
//
// Exit status: 0 success (also -version and -noexecute), 3 unknown flag, missing input or
// data file and every input error, 4 a library error or a data file that could not be
// written.
#include <exception>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "proc/CommandLine.h"
#include "proc/DataSetInput.h"
#include "proc/ProcessingRun.h"
#include "proc/StartUp.h"
#include "proc/TolvenkServices.h"
#include "sim/input/InputError.h"
#include "sim/input/Options.h"

namespace {

int run(int argc, char* argv[]) {
  install_tolvenk_services();
  set_all_options(1);
  tolvenk_command_line line;
  line.argc = argc;
  line.argv = argv;
  if (const int status = read_flags(line); status >= 0) return status;
  apply_flags(line);
  input_file(line);
  prepare_input(line);
  input_data_set data;
  read_input_data_set(data, data_file(line));
  open_input(line);
  if (line.noexecute) {
    list_blocks();
    return 0;
  }
  parse_par_block_for(data);
  return run_processing(data, set_up_dimensions(data));
}

}  // namespace

int main(int argc, char* argv[]) {
  // The files of the run land when it succeeds; a run that fails leaves none.
  korvex::LandingGroup outputs;
  int status = 4;
  try {
    status = run(argc, argv);
  } catch (const InputError& error) {
    status = report_input_error(error);
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc << '\n';
  } catch (const std::exception& exc) {
    std::cerr << exc.what() << "\n\n";
  }
  std::string target;
  if (status == 0 && !outputs.land(&target)) {
    std::cerr << "Write failed: could not write '" << target << "'\n";
    return 4;
  }
  return status;
}
