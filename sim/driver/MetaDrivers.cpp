// The warning of the acquisition drivers.
#include "sim/driver/MetaDrivers.h"

#include "sim/input/Parser.h"

ThreadWarning<korvex::Failed>& sideband_ignored_warning() {
  static auto& warning = *new ThreadWarning<korvex::Failed>(
      "sideband ignored in static/time-domain simulation", &program_warning_once, 3);
  return warning;
}
