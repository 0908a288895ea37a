// sim/processing/ProcessShaping.h: the commands that change the shape of a data set:
// zerofill and transpose.
//
//   zerofill            double the points (next power of 2)
//   zerofill 1500       exactly 1500 points
//   zerofill 2 2        both dimensions of a 2D data set
#ifndef QARVEL_PROCESSING_PROCESSSHAPING_H
#define QARVEL_PROCESSING_PROCESSSHAPING_H

#include <cstddef>
#include <iosfwd>

#include "sim/processing/ProcessCommand.h"

// The smallest power of 2 not below m; InvalidParameter "roundup2" for m <= 0.
size_t roundup2(long m);
// New size for the argument a and the current size n: a >= n gives a, 0 gives n, 1 to 8 a
// fill factor (roundup2(a n)); 9 or more below n is the input error "zerofill argument (<new
// points | fill factor>) is ambiguous".
size_t zerofill_size(int a, size_t n);

// zerofill [points or factor [indirect points or factor]]: zeros after the data.
class ProcessZeroFill : public ProcessCommand {
 public:
  ProcessZeroFill(int direct, int indirect)
      : ProcessCommand(PROC_HAS2D | PROC_CHANGES_SIZE), direct_(direct), indirect_(indirect) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::List<korvex::complex>& dest, const korvex::BaseList<korvex::complex>& source,
            processing_state& state) override;

 private:
  int direct_, indirect_;
};

// Rows become columns: a matrix is transposed and its first two states exchanged; a row
// list of rows of one length and one state becomes a row list of the transposed rows.
// Inconsistent rows are the input error "transpose not possible e.g. data rows are of
// inconsistent length or parameters (e.g. spectral width".
void transpose_data(DataStore& data);

// transpose (t1 step 1 only).
class ProcessTranspose : public ProcessCommand {
 public:
  ProcessTranspose() : ProcessCommand(PROC_HAS2D | PROC_CHANGES_SIZE) {}
  std::ostream& print(std::ostream& ostr) const override;
  void exec(DataStore& data) override;
  using ProcessCommand::exec;
};

ProcessCommand* ProcessZeroFill_create();
ProcessCommand* ProcessTranspose_create();
// Enters zerofill and transpose into the proc map.
void register_shaping_commands();

#endif
