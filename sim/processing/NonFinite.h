// sim/processing/NonFinite.h: finding a value that is not a finite number (NaN or infinity)
// in data read or about to be saved.
#ifndef QARVEL_PROCESSING_NONFINITE_H
#define QARVEL_PROCESSING_NONFINITE_H

#include <string>

#include "korvex/BaseList"
#include "korvex/complex"

// The index of the first point with a part that is NaN or infinite; values.size() when
// there is none.
size_t first_nonfinite(const korvex::BaseList<korvex::complex>& values);

// "row r, point p", both counted from 1, of row and point counted from 0.
std::string point_position(size_t row, size_t point);

#endif
