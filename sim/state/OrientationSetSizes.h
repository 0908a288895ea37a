// sim/state/OrientationSetSizes.h: the index of the ZCW-type orientation set that has a
// requested number of orientations.
//
//   zcw, sphericalzcw: 1, 2, 3, 5, 8, 13, 21, 34, 55, ... (index 0, 1, 2, ...)
//   3zcw:              1, 10, 20, 30, 40, 50, 100, ..., 10000, 50000
#ifndef QARVEL_STATE_ORIENTATIONSETSIZES_H
#define QARVEL_STATE_ORIENTATIONSETSIZES_H

#include <iosfwd>

// The set sizes of a family ("zcw", "sphericalzcw" or "3zcw"): the count of index i, 0 where
// the family has no set; InternalError "orientation_set_count" for another family.
long orientation_set_count(const char* type, int index);

// The index of the set with exactly count orientations, or -1 after writing to ostr
// "Unrecognised number of orientations.  " with the nearest allowed sizes, and the hint on
// the index syntax while the suggested index is below highest.
int find_orientation_set(long count, const char* type, int highest, std::ostream& ostr);

// As find_orientation_set, writing to standard error after the process prefix; an unknown
// count ends the run as an input error (status 3).
int orientation_set_index(long count, const char* type, int highest);

#endif
