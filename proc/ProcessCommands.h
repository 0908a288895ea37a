// proc/ProcessCommands.h: the processing commands of the processing program beside the
// shared ones: add, sum, splitsincos, ftindirect and baselinecorrect.
//
//   proc {
//     add background.fid -1    subtracts another data set
//     splitsincos              cosine | sine halves of each row -> two rows (States pairs)
//     ftindirect               transform along the rows
//     baselinecorrect 1 2      subtracts the mean of points 1 and 2 from every row
//   }
#ifndef TOLVENK_PROCESSCOMMANDS_H
#define TOLVENK_PROCESSCOMMANDS_H

#include <iosfwd>
#include <string>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/ProcessCommand.h"
#include "sim/processing/ReadDataSet.h"

// add <name> [scale]: adds scale x the data set read from name when the command is made.
// Another shape: "Can't add data set <name> (RxC) to current data set (RxC)" and status 3.
// Spectral widths that differ by more than 1e-5 relative warn "apparently mismatched spectral
// widths"; another domain warns "current and added data set apparently in different domains
// - dimension: "; the data are added in any case.
class ProcessAdd : public ProcessCommand {
 public:
  ProcessAdd(const char* name, double scale);
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data, korvex::List<processing_state>& states) override;

 private:
  std::string name_;
  korvex::Matrix<korvex::complex> added_;
  data_set_parameters parameters_;
  double scale_;
};

// sum: one row, the sum of all; the data-set dimensions are emptied and one state (the
// direct one) is left. A single row is left as it is.
class ProcessSum : public ProcessCommand {
 public:
  ProcessSum() : ProcessCommand(PROC_HAS2D | PROC_CHANGES_SIZE) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data, korvex::List<processing_state>& states) override;
};

// splitsincos: r rows of c points become 2r rows of c/2: row 2i the first half of row i, row
// 2i+1 its second half; the step of indirect dimension 1 becomes 2 (States pairs). Input error
// "splitsincos applied to data with odd number of columns"; frequency-domain data warn once.
class ProcessSplitSinCos : public ProcessCommand {
 public:
  ProcessSplitSinCos() : ProcessCommand(PROC_HAS2D | PROC_CHANGES_SIZE) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data, korvex::List<processing_state>& states) override;
};

// ftindirect [-inv] [-noscalefirst] [-noshift]: the transform of ft along every column, with
// the indirect state; step 1 of indirect dimension 1 takes the rows as phase-modulated, step 2
// as States pairs (cosine row, sine row), whose real and imaginary parts are transformed
// apart. Input errors (status 3): "ftindirect - data set has no indirect dimension",
// "ftindirect - skip can only be 1 or 2", "ftindirect - States data need an even number of
// rows". The indirect state changes domain.
class ProcessFTIndirect : public ProcessCommand {
 public:
  // options: FT_INVERSE, FT_NOSCALEFIRST, FT_NOSHIFT.
  explicit ProcessFTIndirect(int options) : ProcessCommand(PROC_HAS2D), options_(options) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data, korvex::List<processing_state>& states) override;

 private:
  int options_;
};

// baselinecorrect <columns, from 1>: subtracts from every row the mean of its points at the
// columns (held from 0). InvalidParameter "ProcessBaselineCorrect()" for no columns; a column
// beyond a row: "Bad data point index (<n>) when data set has <count> data points", status 3.
class ProcessBaselineCorrect : public ProcessCommand {
 public:
  explicit ProcessBaselineCorrect(const korvex::BaseList<size_t>& columns);
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  korvex::List<size_t> columns_;
};

ProcessCommand* ProcessAdd_create();
ProcessCommand* ProcessSum_create();
ProcessCommand* ProcessSplitSinCos_create();
ProcessCommand* ProcessFTIndirect_create();
ProcessCommand* ProcessBaselineCorrect_create();

// Enters add, sum, splitsincos, ftindirect and baselinecorrect into the proc map.
void register_tolvenk_commands();

#endif
