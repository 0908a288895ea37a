// Values through the expression parser, and plain numbers.
#include "sim/input/Values.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"

// Accepts exactly one number with optional blanks around it and ignores the flags. " 12 " gives
// 12, while "12x" is refused with "x" quoted.
void parse_plain_value(korvex::List<double>& values, const char* text, int) {
  const char* start = text;
  while (std::isspace(static_cast<unsigned char>(*start))) ++start;
  char* end = nullptr;
  errno = 0;
  const double value = *start ? std::strtod(start, &end) : 0.0;
  // Blank text leaves end null; setting it to start makes the test below refuse it and gives the
  // message a valid pointer.
  if (!*start || end == start) end = const_cast<char*>(start);
  const char* rest = end;
  while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
  if (end == start || *rest)
    input_error("Failed to parse numerical / expression value at: \"" + std::string(end) + "\"");
  values.create(1, value);
}

namespace {
value_parser_t value_parser = parse_expression_value;
}

value_parser_t set_value_parser(value_parser_t parser) {
  const value_parser_t previous = value_parser;
  // Null selects the expression parser, so the pointer can be called without a test.
  value_parser = parser ? parser : parse_expression_value;
  return previous;
}

void parse_value_list(korvex::List<double>& values, const char* text, int flags) {
  value_parser(values, text, flags);
}

double parse_double_raw(const char* text, int flags) {
  korvex::List<double> values;
  parse_value_list(values, text, flags);
  return values.empty() ? 0.0 : values(0);
}

// The token reader gets the flags without the optional bit; the value parser gets them unchanged.
double parse_double(int flags) { return parse_double_raw(parse_token(flags & ~TOKEN_OPTIONAL), flags); }
