// proc/StartUp.h: the start of the processing program once its flags are read: their
// consequences, the input and data file names, the variable `name`, the positional
// arguments, the blocks, and the -noexecute listing.
#ifndef TOLVENK_STARTUP_H
#define TOLVENK_STARTUP_H

#include <string>

#include "proc/CommandLine.h"

// Overwrite protection on unless preventoverwrite is disabled; -abort, -randomise; the debug
// level (2 with -debug, else 1) and the verbose mask 32 for -debug -noexecute; the kinds of
// the root warnings (2 with -debug, else 1 with -silent); -silent also drops the autophase
// report.
void apply_flags(const tolvenk_command_line& line);
// The input file and the data file after the flags; the syntax line as an input error
// (status 3) when either is missing.
const char* input_file(const tolvenk_command_line& line);
const char* data_file(const tolvenk_command_line& line);

// The data file's name less its extension: cut at the last '.' when no '/' follows it, and
// otherwise whole, however long ("run/x.fid" gives "run/x", "dir.old/data" stays).
std::string data_name(const std::string& file);
// The system variable `name` of the data file; the warning "$1 begins with - (...).  Misplaced
// flag?" when the first positional argument looks like a flag; the blocks par and proc.
void prepare_input(const tolvenk_command_line& line);
// Opens and reads the input file, with the arguments after the data file as $1 onwards.
void open_input(const tolvenk_command_line& line);
// -noexecute: the first par block and every proc block on standard output.
void list_blocks();

#endif
