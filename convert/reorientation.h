// convert/reorientation.h: turning all sites into the frame of a bond and a third atom.
#ifndef CONVERT_REORIENTATION_H
#define CONVERT_REORIENTATION_H

#include <cstddef>

#include "convert/site_records.h"

// With s the unit vector from site b to site a and p the unit part of (a - c) perpendicular to
// s, rotates every position and tensor by the matrix of rows s x p, s, p (the bond along y,
// the perpendicular along z) and puts the bond midpoint at the origin. Sites a and b at one
// place, or c on the line of a and b (within 1e-9 of |a - c|), write "Orientation atoms are
// co-incident or collinear" and throw ConverterExit(1).
void reorient_sites(SiteList& sites, std::size_t a, std::size_t b, std::size_t c,
                    int verbosity);

#endif
