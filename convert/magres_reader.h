// convert/magres_reader.h: reading the CASTEP magres text format into converter sites.
#ifndef CONVERT_MAGRES_READER_H
#define CONVERT_MAGRES_READER_H

#include <cstdio>

#include "convert/converter_settings.h"
#include "convert/input_files.h"
#include "convert/site_records.h"

// Appends a site for each selected atom of an open magres file and stores its tensors. The
// subset read:
//      O Isotope 17 Q = -2.558 Barn        (quadrupole moment of a species, in fm^2)
//   Atom: H      1                         (atom header)
//   (one line skipped)
//   H      1 Coordinates   1.000  2.000  3.000 A
//   TOTAL Shielding Tensor                 (or "TOTAL tensor" for the EFG, atomic units)
//       30.0  1.0  0.0
//        1.0 28.0  0.0
//        0.0  0.0 25.0
// Other lines are skipped; lines are read in pieces of at most 1023 characters, each piece
// counted as a line. Errors write their message, with the line number where there is one, to
// standard error and throw ConverterExit(1); among them a file of more than byte_limit bytes,
// a line of more than input_line_limit characters, a NUL byte, a read error and a
// coordinates line that does not give three numbers.
void scan_magres(FILE* file, SiteList& sites, ConverterSettings& settings,
                 std::size_t byte_limit = input_byte_limit);

// Longest species name read (more is refused).
constexpr std::size_t species_length = 255;

#endif
