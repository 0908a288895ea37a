// convert/magres_reader.h: reading the CASTEP magres text format into converter sites.
#ifndef CONVERT_MAGRES_READER_H
#define CONVERT_MAGRES_READER_H

#include <cstdio>

#include "convert/converter_settings.h"
#include "convert/site_records.h"

// Appends a site for each selected atom of an open magres file and stores its tensors. The
// subset read:
//      O Isotope 17 Q = -2.558 Barn        (quadrupole moment of a species)
//   Atom: H      1                         (atom header)
//   (one line skipped)
//   H      1 Coordinates   1.000  2.000  3.000 A
//   TOTAL Shielding Tensor                 (or "TOTAL tensor" for the EFG, atomic units)
//       30.0  1.0  0.0
//        1.0 28.0  0.0
//        0.0  0.0 25.0
// Other lines are skipped. Errors write their message, with the line number where there is
// one, to standard error and throw ConverterExit(1).
void scan_magres(FILE* file, SiteList& sites, ConverterSettings& settings);

// Longest species name read (more is refused).
constexpr std::size_t species_length = 255;

#endif
