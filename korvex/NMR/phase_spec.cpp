// RF phases from their names or from degrees.
#include "korvex/NMR/phase_spec"

#include <cctype>
#include <cstdlib>
#include <numbers>

#include "korvex/Exceptions"

namespace korvex {

// Turns an axis letter or a number of degrees into a phase in radians, the string constructor
// handing a lone letter, signed or not, to the character one.
phase_spec::phase_spec(char c) {
  switch (c) {
    case 'x': phase = 0.0; break;
    case 'y': phase = std::numbers::pi / 2; break;
    default: throw InvalidParameter("phase_spec: bad phase specification");
  }
}

phase_spec::phase_spec(const char* s) {
  const bool negative = (*s == '-');
  const char* name = negative ? s + 1 : s;
  if ((name[0] == 'x' || name[0] == 'y') && name[1] == '\0') {
    // A leading minus adds half a turn without wrapping, so "-y" gives pi/2 + pi = 3 pi/2, not
    // -pi/2.
    phase = phase_spec(name[0]).phase + (negative ? std::numbers::pi : 0.0);
    return;
  }
  char* end;
  const double degrees = std::strtod(s, &end);
  if (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end)))
    throw InvalidParameter("phase_spec: failed to parse numeric phase");
  phase = degrees * 0.017453292519943295;
}

}  // namespace korvex
