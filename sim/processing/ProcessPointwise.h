// sim/processing/ProcessPointwise.h: the point-wise commands scale, scalefirst, rev, offset,
// fill and addnoise, and the sign reversal that the main program puts before the first
// processing stage.
//
//   proc {
//     scale 2*$x             every point
//     offset [1,2] -complex  adds 1+2i to every point
//     fill 0 1:4 -imag       imaginary parts of points 1 to 4
//   }
#ifndef QARVEL_PROCESSING_PROCESSPOINTWISE_H
#define QARVEL_PROCESSING_PROCESSPOINTWISE_H

#include <iosfwd>

#include "korvex/List"
#include "korvex/complex"
#include "sim/input/Tokens.h"
#include "sim/processing/ProcessCommand.h"

class VariableBase;

// Which parts of the data a value goes to.
enum : int {
  DATA_REAL = 1,
  DATA_IMAG = 2,
  DATA_COMPLEX = 3,
  DATA_COMPLEXPAIR = 4,
};
// -imag, -real, -complex, -complexpair.
const flag_table& data_type_flags();
// The data type flag of the current line (one at most); -complexpair warns and becomes
// -complex.
int parse_data_type(int def);
// Number of complex values in a list of (re, im) pairs; an odd length ends the run:
// "expression returning supposedly complex data returned list with odd number of elements
// (<n>)", status 3.
size_t complex_count(const korvex::BaseList<double>& values);

// scale factor. Settable under "scale".
class ProcessScale : public ProcessCommand {
 public:
  explicit ProcessScale(double factor) : ProcessCommand(PROC_HAS1D | PROC_HAS2D), factor_(factor) {}
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override { (void)subsid, factor_ = value; }
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  double factor_;
};

// scalefirst factor [row factor]: the first point of each row; the row factor scales the
// first t1_step rows of a matrix. Settable: 15 "scalefirst_scale", 16 "scalefirst_scale1".
class ProcessScaleFirst : public ProcessCommand {
 public:
  ProcessScaleFirst(double factor, double row_factor)
      : ProcessCommand(PROC_HAS1D | PROC_HAS2D), factor_(factor), row_factor_(row_factor) {}
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  double factor_, row_factor_;
};

// rev: reverses the points of each (frequency-domain) row; a reference is reset to 0.
class ProcessReverse : public ProcessCommand {
 public:
  ProcessReverse() : ProcessCommand(PROC_HAS1D) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
};

// offset expression [-real|-imag|-complex]: adds one value (pair for -complex) to every
// point, or one per point. Variable when the expression is not constant. Settable under
// "offset": the values replace those of the expression.
class ProcessOffset : public ProcessCommand {
 public:
  ProcessOffset(VariableBase* source, int type, bool constant);
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  void set(const korvex::BaseList<double>& values, int subsid) override;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  VariableBase* source_;
  int type_;
};

// fill value [columns [rows]] [-real|-imag|-complex]: sets the parts of the chosen points;
// indices are 1-based in the input, 0-based here. Indices beyond the data end the run
// ("Bad column index ...", status 3). Settable under "fill".
class ProcessFill : public ProcessCommand {
 public:
  ProcessFill(double value, int type, const korvex::BaseList<size_t>& columns,
              const korvex::BaseList<size_t>& rows);
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override { (void)subsid, value_ = value; }
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  void fill(korvex::BaseList<korvex::complex> row) const;
  double value_;
  int type_;
  korvex::List<size_t> columns_, rows_;
};

// addnoise level [-reseed]: complex Gaussian noise of standard deviation level in each part.
// -reseed seeds the noise generator afresh (korvex::fresh_seed), once, before the first noise
// is drawn.
// Settable under "addnoise".
class ProcessAddNoise : public ProcessCommand {
 public:
  ProcessAddNoise(double level, bool reseed)
      : ProcessCommand(PROC_HAS1D), level_(level), reseed_(reseed) {}
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override { (void)subsid, level_ = value; }
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  double level_;
  bool reseed_;
  bool reseeded_ = false;
};

// Conjugates time-domain rows and turns frequency-domain rows end for end about zero
// frequency (bin k to bin (n - k) mod n); with if_negative_gamma only when the observe
// frequency is negative.
class ProcessSignReverse : public ProcessCommand {
 public:
  explicit ProcessSignReverse(bool if_negative_gamma)
      : ProcessCommand(PROC_HAS1D), if_negative_gamma_(if_negative_gamma) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  bool if_negative_gamma_;
};

ProcessCommand* ProcessScale_create();
ProcessCommand* ProcessScaleFirst_create();
ProcessCommand* ProcessReverse_create();
ProcessCommand* ProcessOffset_create();
ProcessCommand* ProcessFill_create();
ProcessCommand* ProcessAddNoise_create();
// Enters scale, scalefirst, rev, offset, fill and addnoise into the proc map and rev into
// the finalise map.
void register_pointwise_commands();

#endif
