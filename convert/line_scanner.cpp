// Bounded field reads from one line.
#include "convert/line_scanner.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Reads fields by moving one pointer, p_, forward through a NUL-terminated line that is not
// copied, so the text must outlive the scanner. The readers skip white space first, except
// starts_with; a number or literal that is refused leaves p_ in front of it. The too_long_ and
// not_finite_ flags stay set once raised, so a caller can test them after a chain of reads.
void LineScanner::skip_space() {
  while (*p_ && std::isspace(static_cast<unsigned char>(*p_))) p_++;
}

bool LineScanner::literal(const char* text) {
  skip_space();
  return starts_with(text);
}

bool LineScanner::starts_with(const char* text) {
  const size_t n = std::strlen(text);
  if (std::strncmp(p_, text, n)) return false;
  p_ += n;
  return true;
}

bool LineScanner::word(std::string& out, std::size_t limit) {
  skip_space();
  const char* start = p_;
  while (*p_ && !std::isspace(static_cast<unsigned char>(*p_))) p_++;
  if (p_ == start) return false;
  if (static_cast<std::size_t>(p_ - start) > limit) {
    too_long_ = true;
    return false;
  }
  out.assign(start, p_);
  return true;
}

bool LineScanner::real(double& out) {
  skip_space();
  char* end;
  const double value = std::strtod(p_, &end);
  if (end == p_) return false;
  if (!std::isfinite(value)) {
    not_finite_ = true;
    return false;
  }
  p_ = end;
  out = value;
  return true;
}

bool LineScanner::integer(long& out) {
  skip_space();
  char* end;
  errno = 0;
  // Base 0 makes 010 read as 8 and 0x1F as 31. errno is cleared beforehand because strtol leaves
  // it alone on success.
  const long value = std::strtol(p_, &end, 0);
  if (end == p_ || errno == ERANGE) return false;
  p_ = end;
  out = value;
  return true;
}

bool LineScanner::unsigned_integer(std::size_t& out) {
  skip_space();
  const char* q = p_;
  if (*q == '+') q++;
  if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  std::size_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*q)); q++) {
    const std::size_t digit = static_cast<std::size_t>(*q - '0');
    // Tested before multiplying, as unsigned arithmetic would wrap silently. With a 64-bit size_t,
    // 1844674407370955161 may be followed by 5 but not by 6.
    if (value > (static_cast<std::size_t>(-1) - digit) / 10) return false;
    value = value * 10 + digit;
  }
  p_ = q;
  out = value;
  return true;
}

bool LineScanner::at_end() {
  skip_space();
  return !*p_;
}
