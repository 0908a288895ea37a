// Doubles as "%.*g" text through std::to_chars.
#include "korvex/text_numbers"

#include <charconv>

namespace korvex {

char* format_general(char* out, double value, int precision) {
  return std::to_chars(out, out + general_text_room, value, std::chars_format::general, precision)
      .ptr;
}

}  // namespace korvex
