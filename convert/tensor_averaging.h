// convert/tensor_averaging.h: replacing the shift and EFG tensors of a group of sites by their
// mean.
#ifndef CONVERT_TENSOR_AVERAGING_H
#define CONVERT_TENSOR_AVERAGING_H

#include <cstddef>
#include <vector>

#include "convert/site_records.h"
#include "korvex/List"
#include "korvex/Matrix"

// The tensors of one kind taking part in an average, and the running sum of their matrices.
struct AveragingAccumulator {
  std::vector<tensordesc*> tensors;
  korvex::Matrix<double> sum{3, 3, 0.0};

  void clear();
};

// Adds the tensor's Cartesian matrix rebuilt from iso, aniso, asym and its angles.
void average_add(AveragingAccumulator& acc, tensordesc& tensor);
// Gives every tensor added the mean matrix and its iso, aniso, asym and angles.
void average_finish(AveragingAccumulator& acc);

// Averages the tensors of every group (row) of every set, sets and rows from the last.
void average_groups(SiteList& sites, const korvex::BaseList<korvex::Matrix<std::size_t>>& sets,
                    int verbosity);

#endif
