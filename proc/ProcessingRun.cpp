// The processing of the program.
#include "proc/ProcessingRun.h"

#include <iostream>

#include "sim/input/LogFiles.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/VariableListing.h"
#include "sim/processing/ExperimentalData.h"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

namespace processing_run_detail {

// Reads the proc blocks into one stack of commands and runs it once on a store that holds the
// single data matrix. While the blocks are parsed, a wrapper around the creation of save commands
// sets this flag, so run_processing knows before it executes the stack whether a save exists.
bool save_created = false;

ProcessCommand* recording_save_create() {
  ProcessCommand* command = ProcessSave_create();
  if (command) save_created = true;
  return command;
}

}  // namespace processing_run_detail

using namespace processing_run_detail;

int run_processing(const input_data_set& data, const korvex::List<processing_state>& states) {
  if (verbose_general()) print_variable_listing();
  DataStore store;
  const korvex::List<korvex::Matrix<korvex::complex>> data_sets(1, data.matrix);
  set_experimental_data(store, data_sets, states, verbose_general() ? verbose_level : 0, false,
                        data.matrix.rows());
  process_map_t table = get_proc_Factory();
  // The table is a copy of the factory, so the wrapper counts for this parsing only; it must be in
  // place before the loop reads a block.
  table["save"] = &recording_save_create;
  // The commands live until the program ends, reachable from the stack.
  static procstack_t& stack = *new procstack_t;
  bool found = false;
  while (parse_processing_block(stack, "proc", table, false)) found = true;
  if (!found) {
    parser_checkfinished();  // a misspelt proc block is named first
    input_error("Failed to find proc block in " + parser_inputname());
  }
  if (verbose_general()) {
    std::cout << "Processing to be applied:\n";
    stack.print(std::cout, "\n");
  }
  parser_checkfinished();
  if (!save_created) once_warning("no save command in processing.  This is probably a mistake!").raise();
  stack.exec(store);
  close_all_logfiles();
  // Known only after exec has run the save commands.
  return save_failed() ? 4 : 0;
}
