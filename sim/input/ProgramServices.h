// sim/input/ProgramServices.h: the program-wide state that the input reader shares with the
// programs, and the hooks through which the variable tables reach the `$` substitution.
//
// Everything here has a default that needs neither the simulation, the pulse sequences nor
// the fitting code, so that the processing program links the reader on its own; the
// subsystems that own a service install their own version at start-up.
#ifndef QARVEL_INPUT_PROGRAMSERVICES_H
#define QARVEL_INPUT_PROGRAMSERVICES_H

#include <iosfwd>
#include <string>

#include "korvex/List"

// Verbose categories (bits of `verbose`).
enum : int {
  VER_GEN = 1,
  VER_POWDER = 8,
  VER_OPTIMISE = 16,
  VER_PARSE = 32,
  VER_PROFILE = 64,
  VER_DEFAULT = VER_GEN | VER_POWDER | VER_OPTIMISE,
};

// The verbose mask (0 at start) and the verbose level (1; 3 under -debug). Detailed
// traces need their category and a level above 1.
extern int verbose;
extern int verbose_level;
// The category general is selected; its detailed traces are.
inline bool verbose_general() { return (verbose & VER_GEN) != 0; }
inline bool tracing_general() { return verbose_general() && verbose_level > 1; }

// Set by the main program for -noexecute: undefined-variable errors then add a note
// instead of listing the defined variables.
extern bool noexecute;

// Set while the interactive optimisation prompt runs: input errors then throw Failed
// instead of ending the process.
extern bool interactive_optimisation;

// What the `$` substitution needs of the variable tables.
struct substitution_variables {
  // The text form of system variable `name` and whether it is constant; false when there
  // is none.
  bool (*system_text)(const char* name, std::string& text, bool& constant);
  // The values of user variable `name` and whether it is constant, marking it used; false
  // when there is none.
  bool (*user_values)(const char* name, korvex::List<double>& values, bool& constant);
  // Writes the defined user and system variables after an undefined-variable error.
  void (*list_defined)(std::ostream& ostr);
};

// The hooks in use. The defaults know no user variables and, as system variables, only
// `pi` once parser_init has registered it; installing null members restores defaults.
const substitution_variables& get_substitution_variables();
void set_substitution_variables(const substitution_variables& hooks);

// Registers the system variable `pi` with the variable tables (parser_init calls it); the
// default makes `pi` known to the default system_text.
extern void (*register_reader_variables)();

#endif
