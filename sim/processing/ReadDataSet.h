// sim/processing/ReadDataSet.h: reading experimental data sets (SpinSight directories, MAT,
// SIMPSON and plain matrix files) with the processing parameters they carry.
#ifndef QARVEL_PROCESSING_READDATASET_H
#define QARVEL_PROCESSING_READDATASET_H

#include "korvex/Matrix"
#include "korvex/complex"

// Index 0 the direct dimension, 1 the indirect one; 0 is undetermined. Spectral widths,
// spectrometer frequencies and references in Hz, whatever unit the file uses.
struct data_set_parameters {
  int type[2] = {0, 0};  // 1 frequency domain, 2 time domain
  double sw[2] = {0.0, 0.0};
  double sfrq[2] = {0.0, 0.0};
  double ref[2] = {0.0, 0.0};
};

// A data set that cannot be read in any format ends the program (status 3) after
// "Couldn't open data set: <name> (use verbose -general for more information)". A single
// column becomes a single row. A data set without points, with a value that is not finite or
// with a negative or non-finite spectral width is an input error naming the file (status 3).
void read_data_set(korvex::Matrix<korvex::complex>& matrix, data_set_parameters& parameters,
                   const char* name);

// The reference offset in Hz from the units (1 ppm, 2 kHz, 5 Hz), the reference position
// (MHz) and value.
double process_ref(int units, double rmp, double rmv, double sfrq);

#endif
