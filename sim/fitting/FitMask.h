// sim/fitting/FitMask.h: the fit mask directive, which selects the experimental points that
// take part in a fit.
//
//   fit mask 1:100            points 1 to 100 of a 1D data set
//   fit mask 1,2 3 -exclude   a 2D data set: all but columns 1 and 2 of row 3
//   fit mask                  removes the mask
#ifndef QARVEL_FITTING_FITMASK_H
#define QARVEL_FITTING_FITMASK_H

#include "korvex/List"
#include "sim/fitting/FitState.h"

class FitMask : public FitCommand {
 public:
  explicit FitMask(const korvex::List<size_t>& indices) : indices_(indices) {}
  // Replaces fit_mask (an empty list removes it).
  void exec() override;

 private:
  korvex::List<size_t> indices_;
};

// Input error "fit mask can only be used after data sets are defined" before any data set.
// An index beyond its range or given twice is reported on standard error and no command is
// made.
FitCommand* parse_fitmask();

#endif
