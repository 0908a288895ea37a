// sim/processing/IndexCheck.cpp: index checks of the extraction commands.
#include "sim/processing/IndexCheck.h"

#include <string>

#include "sim/input/Parser.h"

// Turns an out-of-range index into an input error. Indices are held from 0 but reported from 1:
// with n = 4, a stored 4 is reported as 5.
bool find_bad_index(const korvex::BaseList<size_t>& indices, size_t n, size_t& entry,
                    size_t& position) {
  // The test precedes the decrement, so the unsigned i stops at 0 and an empty list passes.
  for (size_t i = indices.size(); i-- > 0;)
    if (indices(i) >= n) {
      entry = indices(i);
      position = i;
      return true;
    }
  return false;
}

void check_indices(const korvex::BaseList<size_t>& indices, size_t n, const char* name) {
  size_t entry = 0, position = 0;
  if (!find_bad_index(indices, n, entry, position)) return;
  input_error("Bad " + std::string(name) + " index (" + std::to_string(entry + 1) +
              ") when data set has " + std::to_string(n) + ' ' + name + 's');
}
