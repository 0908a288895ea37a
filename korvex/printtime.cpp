// Breakdown of a duration into the units of the time printer.
#include "korvex/printtime"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/ostream_controller"

namespace korvex {

namespace {

struct time_unit {
  double divisor;  // seconds
  int digits;
  const char* text;
};

constexpr time_unit units[] = {
    {3600, 2, "h"}, {60, 2, "m"}, {1, 2, "s"}, {1e-3, 3, "ms"}, {1e-6, 3, "us"}, {1e-9, 3, "ns"},
};
constexpr int unit_count = sizeof(units) / sizeof(units[0]);

}  // namespace

void printtime(const ostream_controller& settings, std::ostream& ostr, int switch_level, double t) {
  if (switch_level >= unit_count) throw InvalidParameter("printtime (switch_level)");
  if (t < 0) {
    ostr << '-';
    t = -t;
  }
  if (t == 0) {
    ostr << 0.0 << " s";
    return;
  }
  int budget =
      settings.timeprecision < 0 ? static_cast<int>(ostr.precision()) : settings.timeprecision;
  bool written = false;
  for (int i = 0; i < unit_count; i++) {
    const time_unit& unit = units[i];
    if (written) {
      ostr << ' ';
    } else {
      if (!(t >= unit.divisor)) continue;  // also skips every unit for not-a-number
      if (unit.digits < budget && i >= switch_level) {
        ostr << t / unit.divisor << ' ' << unit.text;
        return;
      }
    }
    if (unit.digits >= budget) {
      ostr << std::floor(t / unit.divisor + 0.5) << ' ' << unit.text;
      return;
    }
    const double whole = std::floor(t / unit.divisor);
    ostr << whole << ' ' << unit.text;
    budget -= unit.digits;
    // The remainder of the count written: fmod could disagree with a quotient that rounded
    // up to a whole number (0.5 s is just below 500 x 0.001) and show 0.5 s as 501 ms.
    t = std::max(t - whole * unit.divisor, 0.0);
    written = true;
  }
  // The budget outlasted "ns": the remainder below a nanosecond is dropped.
  if (!written) ostr << t / 1e-9 << " ns";
}

void printtime(std::ostream& ostr, int switch_level, double seconds) {
  printtime(get_ostream_controller(ostr), ostr, switch_level, seconds);
}

}  // namespace korvex
