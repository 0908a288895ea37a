// sim/processing/ExperimentalData.h: the experimental data set of a fit, made from the data
// files read, and the selection of part of a data matrix.
#ifndef QARVEL_PROCESSING_EXPERIMENTALDATA_H
#define QARVEL_PROCESSING_EXPERIMENTALDATA_H

#include "korvex/BaseList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/DataStore.h"

// A regular calculation takes exactly one data set (input error "can't fit rectangular
// spectrum to multiple data sets"); an irregular one a one-row data set per calculated row.
// calculated_rows is the number of rows of the calculated data set. Verbose level 1 prints
// the structure, 2 or more the whole data set.
void set_experimental_data(DataStore& target,
                           const korvex::BaseList<korvex::Matrix<korvex::complex>>& data_sets,
                           const korvex::BaseList<processing_state>& states,
                           int verbose_level, bool irregular, size_t calculated_rows);

// Reads [rows] columns (1-based lists) from the current line and replaces the matrix by the
// selection.
void extract_submatrix(korvex::Matrix<korvex::complex>& matrix);

#endif
