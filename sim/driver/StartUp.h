// sim/driver/StartUp.h: the start-up of the simulation program: library version, the two
// passes over the flags around the worker set-up, the warning policy, the input name and the
// reading of the input file.
//
//   Qarvel [-help|-news|-version]|[-noshortcuts|-nochecks|-noexecute|-debug|-enable:<option>|
//          -disable:<option>|-verbose[:<category>]|-qualify <string>|-silent|-randomise|
//          -abort] <.in file>|- [$1 ...]
#ifndef QARVEL_DRIVER_STARTUP_H
#define QARVEL_DRIVER_STARTUP_H

#include <string>

// The release of the library the program was built for.
extern const char* const expected_korvex_version;

// The syntax line (without newline), and the documents to read (-help prints both).
extern const char* const qarvel_syntax;
extern const char* const qarvel_documents;

struct command_line {
  int argc = 0;
  char** argv = nullptr;
  int index = 1;  // the input argument after the second pass
  const char* qualifier = nullptr;
  bool noshortcuts = false;
  bool disable_seen = false;
};

// The input file's name less a trailing ".in", with the whole qualifier; empty for standard
// input. The automatic save writes <input name>.fid or .spe.
const std::string& input_name();

// Version check, the timer "Initialise/global", every registration of the program's
// directives, options and services, and the option parallel; every option is 1.
void start_program();
// -enable:, -disable: (unknown names ignored) and -verbose among the leading flags.
void first_pass(command_line& line);
// The workers; the stored command line; the main options registered and every option 1.
void set_up_processes(command_line& line);
// All flags. Returns -1 to go on, else the exit status (0 after -help, --help, -news or
// -version, 3 after
// an unknown flag or a missing -qualify argument).
int second_pass(command_line& line);
// The flags' consequences (random seed, -noshortcuts, overwrite protection, verbose level,
// cache, warning kinds). Returns -1 to go on, 1 after the syntax line when no input is left.
int apply_flags(command_line& line);
// The system variables name and qualifier, the positional arguments ($1 ...), the blocks and
// the input file.
void read_input(command_line& line);
// The -noexecute listing of the blocks.
void list_blocks();

// The -debug, -nochecks, -silent policy of warning kinds (nochecks, debug, silent as set).
void set_warning_policy();

#endif
