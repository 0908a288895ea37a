// sim/input/Substitution.h: `$` references in input text, the environment, the number
// format of printed values and the setenv directive.
//
//   $1 $*2 $(1?given:absent) $(2!nonempty:empty)   arguments (line mode)
//   $HOME $(HOME)x                                 environment (line mode, no lower case)
//   $np $(x)                                       system and user variables (later pass)
//   \$                                             a literal '$'
#ifndef QARVEL_INPUT_SUBSTITUTION_H
#define QARVEL_INPUT_SUBSTITUTION_H

#include <cstddef>
#include <iosfwd>
#include <string>

struct input_context;

// Flags of substitute_variables.
enum : int {
  SUBST_LINE = 1,       // arguments and environment; lower-case names kept for later
  SUBST_UNESCAPE = 2,   // "\$" loses its backslash
  SUBST_COMMENT = 4,    // undefined references kept in text that begins with '#'
  SUBST_NONCONST = 8,   // warn on substituting a variable that is not constant
  SUBST_FULLPREC = 16,  // variable values with "%.15g"
};

// Copies source into destination (size bytes with the terminating zero), replacing the
// references; returns the end of the output. Overflow is the input error "overflow when
// constructing input line".
char* substitute_variables(char* destination, size_t size, const char* source, int flags);

// Argument n (1-based) of the context; beyond the count (or 0): "invalid argument number",
// status 3.
const char* parser_argument(const input_context& context, size_t n);

bool is_environment_name(const char* text);
// getenv, recording the name as read by the program.
const char* parser_getenv(const char* name);
bool parser_envread(const char* name);
// "NAME=value " for every environment variable substituted into the input.
void print_used_environment(std::ostream& ostr);

// x by "%.15g" or by the process number format (QARVEL_FORMAT, default "%.*g" with the
// matrix precision of standard output); cut to size - 1 characters.
void format_number(char* buffer, size_t size, bool full_precision, double x);
// Sets the process number format from QARVEL_FORMAT's value (null or empty: default). Only
// [flags][width][.precision] and one of e E f F g G a A are accepted; precision may be '*'.
void set_number_format(const char* text);
// Forgets the format, so that the next use reads QARVEL_FORMAT again.
void reset_number_format();

// The input directive setenv NAME value.
void setenv_directive();

#endif
