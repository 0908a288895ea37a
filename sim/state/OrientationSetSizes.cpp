// Orientation-set sizes of the ZCW families.
#include "sim/state/OrientationSetSizes.h"

#include <cstring>
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/NMR/PowderMethod"
#include "sim/input/Parser.h"
#include "sim/state/Workers.h"

// Maps between set index and set size for the ZCW families. The size lookup reports 0 past the end
// of a family, and the search relies on that to stop as it steps through the indices. The outer
// function turns a failed search into a message on standard error and the end of the run.
long orientation_set_count(const char* type, int index) {
  if (index < 0) return 0;
  if (std::strcmp(type, "3zcw") == 0) return korvex::zcw3_count(index);
  if (std::strcmp(type, "zcw") == 0 || std::strcmp(type, "sphericalzcw") == 0)
    return korvex::zcw_count(index);
  throw korvex::InternalError("orientation_set_count");
}

int find_orientation_set(long count, const char* type, int highest, std::ostream& ostr) {
  // Sizes grow with the index; the search stops at the last set of the family.
  int found = 0;
  for (int i = 0;; i++) {
    const long size = orientation_set_count(type, i);
    if (size == 0) {
      // The count is above the largest set, so the last two sizes are suggested.
      found = i - 1;
      break;
    }
    if (size == count) return i;
    if (size > count) {
      // First size above the count: for zcw, 10 stops at index 5 and suggests 8 or 13.
      found = i;
      break;
    }
  }
  ostr << "Unrecognised number of orientations.  ";
  // Index 0 has no smaller neighbour to offer.
  if (found == 0)
    ostr << "Next allowed number is " << orientation_set_count(type, 0);
  else
    ostr << "Nearest allowed numbers are " << orientation_set_count(type, found - 1) << " or "
         << orientation_set_count(type, found);
  ostr << '\n';
  if (found < highest)
    ostr << "If an orientation set index is intended, please use the syntax " << type
         << ":<set no.> e.g. zcw:8\n";
  return -1;
}

int orientation_set_index(long count, const char* type, int highest) {
  std::ostringstream message;
  const int found = find_orientation_set(count, type, highest, message);
  if (found >= 0) return found;
  write_thread_prefix(std::cerr) << message.str();
  error_exit(3);
}
