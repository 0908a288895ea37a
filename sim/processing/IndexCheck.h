// sim/processing/IndexCheck.h: checking lists of row or column indices against a size.
#ifndef QARVEL_PROCESSING_INDEXCHECK_H
#define QARVEL_PROCESSING_INDEXCHECK_H

#include <cstddef>

#include "korvex/BaseList"

// Scans from the last entry to the first; true, with the entry and its position, for the
// first entry met that is not below n; false when every entry is below n.
bool find_bad_index(const korvex::BaseList<size_t>& indices, size_t n, size_t& entry,
                    size_t& position);
// A bad index is the input error "Bad <name> index (<entry + 1>) when data set has <n>
// <name>s" (status 3), at the line being read or the command running.
void check_indices(const korvex::BaseList<size_t>& indices, size_t n, const char* name);

#endif
