// The start of the processing program.
#include "proc/StartUp.h"

#include <iostream>

#include "korvex/Random"
#include "proc/AutoPhase.h"
#include "sim/input/Options.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/ProcessStacks.h"

namespace start_up_detail {

// The arguments after the data file.
int positional_count(const tolvenk_command_line& line) { return line.argc - line.index - 2; }
// Points into argv rather than copying it, and element 0 is an argument only when positional_count
// is above 0: with argc 5 and index 2 the count is 1 and argv[4] is the first argument.
char* const* positional(const tolvenk_command_line& line) { return line.argv + line.index + 2; }

}  // namespace start_up_detail

using namespace start_up_detail;

void apply_flags(const tolvenk_command_line& line) {
  // The save command protects existing files when the option is enabled; here its automatic
  // value protects them too.
  if (preventoverwrite != 0) preventoverwrite = 2;
  abort_on_refusal = line.abort;
  autophase_silent = line.silent;
  noexecute = line.noexecute;
  if (line.randomise) korvex::reseed_randomly();
  verbose_level = line.debug ? 2 : 1;
  // Assigned, not added to the mask, so the parse category replaces whatever was set before.
  if (line.debug && line.noexecute) verbose = VER_PARSE;
  // -debug wins when both flags are given.
  if (line.debug)
    set_warning_kinds(2);
  else if (line.silent)
    set_warning_kinds(1);
}

const char* input_file(const tolvenk_command_line& line) {
  if (line.index >= line.argc) input_error(tolvenk_syntax);
  return line.argv[line.index];
}

const char* data_file(const tolvenk_command_line& line) {
  // With argc 3 and index 2 the input file is argv[2], and this test stops the read of argv[3].
  if (line.index + 1 >= line.argc) input_error(tolvenk_syntax);
  return line.argv[line.index + 1];
}

std::string data_name(const std::string& file) {
  const size_t dot = file.rfind('.');
  const size_t slash = file.rfind('/');
  // npos is the largest size_t, so without its own test a path with no slash would compare as
  // slash > dot and keep its extension.
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return file;
  return file.substr(0, dot);
}

void prepare_input(const tolvenk_command_line& line) {
  // Allocated with no matching delete here, so the registered object outlives this call.
  register_system_variable(*new SystemVariable<std::string>("name", data_name(data_file(line))));
  if (positional_count(line) > 0 && positional(line)[0][0] == '-')
    std::cerr << "Warning: $1 begins with - (" << positional(line)[0] << ").  Misplaced flag?\n";
  // The blocks are declared here because run calls prepare_input before open_input reads the file.
  parser_declareblock("par");
  parser_declareblock("proc");
  // The simulation's other blocks may stand in the input; they are passed over.
  for (const char* block : {"spinsys", "pulseq", "initialproc", "optimise", "finalise"})
    parser_tolerateblock(block);
}

void open_input(const tolvenk_command_line& line) {
  parser_init(input_file(line), positional_count(line), positional(line));
}

void list_blocks() {
  parser_dumpblock("par", true, false);
  parser_dumpblock("proc", true, true);
}
