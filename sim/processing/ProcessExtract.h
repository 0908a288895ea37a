// sim/processing/ProcessExtract.h: the command extract, which keeps selected columns (and
// rows) of a data set and adjusts the spectral width and reference of frequency-domain
// dimensions.
//
//   extract 1:64            the first 64 points of every row
//   extract 1:64 2:3        rows 2 and 3 of a matrix, at points 1 to 64
#ifndef QARVEL_PROCESSING_PROCESSEXTRACT_H
#define QARVEL_PROCESSING_PROCESSEXTRACT_H

#include <cstddef>
#include <iosfwd>

#include "korvex/List"
#include "sim/processing/ProcessCommand.h"

// State after keeping count of the total points from first on: a time-domain state is left
// alone; a frequency-domain one gets the width of the selection and, for a contiguous one,
// the reference of its centre (a single point: width 0, the point's offset). A
// non-contiguous selection resets a non-zero reference to 0 with a warning.
void adjust_for_selection(processing_state& state, size_t first, size_t count, size_t total,
                          bool noncontiguous);

// extract columns [rows]; the indices are 1-based in the input, 0-based here.
class ProcessExtract : public ProcessCommand {
 public:
  ProcessExtract(const korvex::BaseList<size_t>& columns, const korvex::BaseList<size_t>& rows);
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::List<korvex::complex>& dest, const korvex::BaseList<korvex::complex>& source,
            processing_state& state) override;

 private:
  korvex::List<size_t> columns_, rows_;
  bool columns_noncontiguous_, rows_noncontiguous_;
  korvex::Matrix<korvex::complex> work_;
};

ProcessCommand* ProcessExtract_create();
// Enters extract into the proc map.
void register_extract_command();

#endif
