// convert/line_scanner.h: reading the fields of one text line in the manner of scanf, with
// every word bounded and numbers refused when they are not finite.
#ifndef CONVERT_LINE_SCANNER_H
#define CONVERT_LINE_SCANNER_H

#include <cstddef>
#include <string>

class LineScanner {
 public:
  explicit LineScanner(const char* text) : p_(text) {}

  // Skips white space.
  void skip_space();
  // White space, then the literal text (which must follow at once); false when it does not.
  bool literal(const char* text);
  // The literal text at the very start, without skipping white space.
  bool starts_with(const char* text);
  // White space, then a word of non-blank characters. False at the end of the line; a word
  // longer than limit sets too_long() and gives false.
  bool word(std::string& out, std::size_t limit);
  // White space, then a number as strtod reads it; false when there is none or it is not
  // finite (nan, inf), which also sets not_finite().
  bool real(double& out);
  // White space, then an integer as "%i" reads it (0x hexadecimal, 0 octal, a sign).
  bool integer(long& out);
  // White space, then decimal digits (an optional "+"); no sign, no overflow.
  bool unsigned_integer(std::size_t& out);
  // True when nothing but white space is left.
  bool at_end();

  bool too_long() const noexcept { return too_long_; }
  bool not_finite() const noexcept { return not_finite_; }
  const char* rest() const noexcept { return p_; }

 private:
  const char* p_;
  bool too_long_ = false;
  bool not_finite_ = false;
};

#endif
