// sim/input/Options.h: the global option table (-enable:<option>, -disable:<option>), the
// verbose mask (-verbose, -verbose:<category>, the verbose directive) and the other
// command-line helpers shared by the programs.
//
// Options take 0 (disabled), 1 (automatic, the start value) and 2 (enabled).
#ifndef QARVEL_INPUT_OPTIONS_H
#define QARVEL_INPUT_OPTIONS_H

#include <map>
#include <string>

#include "sim/input/Tokens.h"

// Option name to the cell of the subsystem that registered it: get_option_flags()[name] =
// &cell.
std::map<std::string, int*>& get_option_flags();
// False, quietly, for an unknown name with quiet; else an unknown name ends with status 3 on
// "Unrecognised option flag: '<name>' (in -enable:<name>)" (-disable: for value 0) and the
// list of options.
bool set_option(const char* name, int value, bool quiet = false);
void set_all_options(int value);
// "-enable:<name>" sets 2, "-disable:<name>" 0 (and disabled_seen); false for other text.
bool parse_enable_flag(const char* argument, bool& disabled_seen, bool quiet = false);
// "-verbose" sets the default mask, "-verbose:<category>" adds the category; false for
// other text.
bool parse_verbose_flag(const char* argument);
// The verbose directive: the mask becomes the flags given, or the default without any.
void verbose_directive();
const flag_table& get_verbose_categories();
// True, setting flag, when argument is "-" and name.
bool match_flag(bool& flag, const char* argument, const char* name);
// Kind of the library's root warning and of the program's two parents.
void set_warning_kinds(int kind);
// Warns "Potential incompatibility between korvex versions" when the library's version
// text compares lower than the expected one.
void check_library_version(const char* library, const char* expected);

#endif
