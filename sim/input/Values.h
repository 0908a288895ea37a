// sim/input/Values.h: numeric arguments read as values: expressions of the input language
// (Variable.h), e.g. "128", "-2.5e3", "2*$x", "[1,2,3]".
#ifndef QARVEL_INPUT_VALUES_H
#define QARVEL_INPUT_VALUES_H

#include "korvex/List"

// Parse flags of numeric values (the flags word of the value readers).
enum : int {
  PARSE_NONZERO = 0x1,
  PARSE_CONSTANT = 0x10,
  PARSE_NOFIT = 0x20,
  PARSE_SLOTS = 0x40,
  PARSE_LIST = 0x100,
  PARSE_NOARRAY = 0x200,
  PARSE_ALWAYSNEW = 0x400,
  PARSE_INTEGER = 0x800,
  PARSE_NOSUM = 0x1000,
};

// The value of text under the parse flags. Text that does not parse is the input error
// "Failed to parse numerical / expression value at: " with the unparsed rest quoted.
void parse_value_list(korvex::List<double>& values, const char* text, int flags = 0);
// The parser behind parse_value_list; set_value_parser installs another (null: the
// expression parser) and returns the one it replaces.
using value_parser_t = void (*)(korvex::List<double>& values, const char* text, int flags);
value_parser_t set_value_parser(value_parser_t parser);
void parse_plain_value(korvex::List<double>& values, const char* text, int flags);
// The expression parser: the value through a temporary link of sub-identifier 15.
void parse_expression_value(korvex::List<double>& values, const char* text, int flags);

// The first element of the value (0 when empty).
double parse_double_raw(const char* text, int flags = 0);
// parse_double_raw of the next token.
double parse_double(int flags = 0);

#endif
