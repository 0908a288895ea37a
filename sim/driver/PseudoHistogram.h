// sim/driver/PseudoHistogram.h: a spectral line turned into its time-domain signal, the
// pseudohistogram form of a frequency-domain calculation.
#ifndef QARVEL_DRIVER_PSEUDOHISTOGRAM_H
#define QARVEL_DRIVER_PSEUDOHISTOGRAM_H

#include "korvex/BaseList"
#include "korvex/complex"

// fid(k) += amplitude exp(2 pi i fraction k) for every point k: fraction is the line's
// frequency in cycles per point (-frequency / sw for a line at frequency Hz).
void add_pseudohistogram_line(korvex::BaseList<korvex::complex> fid,
                              const korvex::complex& amplitude, double fraction);

#endif
