// sim/processing/SpinSight.h: SpinSight data directories: <dir>/data (big-endian 32-bit
// words, all real parts then all imaginary parts), <dir>/acq and <dir>/proc (key=value).
#ifndef QARVEL_PROCESSING_SPINSIGHT_H
#define QARVEL_PROCESSING_SPINSIGHT_H

#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/ReadDataSet.h"

// The matrix becomes current_size2 rows x current_size1 columns. Failed for missing files,
// bad values, a missing or non-positive size and a length that is not a multiple of 8;
// Mismatch when the length does not match the sizes.
void read_spinsight(korvex::Matrix<korvex::complex>& matrix, data_set_parameters& parameters,
                    const char* directory);

#endif
