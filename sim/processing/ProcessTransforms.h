// sim/processing/ProcessTransforms.h: the transform and phasing commands ft, ft2d, phase,
// magnitude, conjugate and shifthalf.
//
//   proc {
//     ft -noscalefirst      time <-> frequency domain, row by row
//     phase 0 90            first-order, zero-order phase (degrees)
//   }
#ifndef QARVEL_PROCESSING_PROCESSTRANSFORMS_H
#define QARVEL_PROCESSING_PROCESSTRANSFORMS_H

#include <iosfwd>

#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/input/Tokens.h"
#include "sim/processing/ProcessCommand.h"

// Option bits of ft and ft2d.
enum : int {
  FT_INVERSE = 1,
  FT_NOSCALEFIRST = 2,
  FT_NOSHIFT = 4,
  FT_FID = 8,
  FT_SPECTRUM = 16,
};
// -inv, -noscalefirst, -noshift, -fid, -spectrum.
const flag_table& ft_flags();

// Degrees to radians.
constexpr double deg_to_rad = 0.017453292519943295;

// ft [-inv|-fid|-spectrum] [-noscalefirst] [-noshift]: forward (sign +1) or inverse (-1)
// transform of each row. Time-domain rows have their odd points negated (zero frequency in
// the middle) and their first point halved before; frequency-domain rows the reverse after.
// The domain flips.
class ProcessFT : public ProcessCommand {
 public:
  // options: FT_INVERSE, FT_NOSCALEFIRST, FT_NOSHIFT.
  explicit ProcessFT(int options) : ProcessCommand(PROC_HAS1D), options_(options) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
  int options() const { return options_; }

 private:
  int options_;
};

// ft2d [first0 zero0 first1 zero1] [-inv] [-noscalefirst] [-noshift]: two-dimensional
// transform of a time-domain matrix, phase-modulated (t1 step 1) or hypercomplex (2),
// optionally phased (degrees; direct dimension first).
class ProcessFT2d : public ProcessCommand {
 public:
  explicit ProcessFT2d(int options);
  ProcessFT2d(int options, double first_direct, double zero_direct, double first_indirect,
              double zero_indirect);
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;

 private:
  int options_;
  bool phased_ = false;
  double zero_direct_ = 0.0, first_direct_ = 0.0, zero_indirect_ = 0.0, first_indirect_ = 0.0;
};

// phase first zero (degrees): point i of n is multiplied by exp(i (first i/n + zero)).
// Settable: 15 first order ("phase_first"), 16 zero order ("phase_zero").
class ProcessPhase : public ProcessCommand {
 public:
  ProcessPhase(double first, double zero) : ProcessCommand(PROC_HAS1D), first_(first), zero_(zero) {}
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  double first_, zero_;
  double pivot_ = 0.0;
};

// magnitude: every point becomes (|z|, 0).
class ProcessMagnitude : public ProcessCommand {
 public:
  ProcessMagnitude() : ProcessCommand(PROC_HAS1D | PROC_HAS2D) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
};

// conjugate: every point becomes its complex conjugate.
class ProcessConjugate : public ProcessCommand {
 public:
  ProcessConjugate() : ProcessCommand(PROC_HAS1D | PROC_HAS2D) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
};

// shifthalf: exchanges the two halves of each row (and, for 2D processing, of the row order);
// a non-zero reference is reset to 0 with a warning.
class ProcessShiftHalf : public ProcessCommand {
 public:
  ProcessShiftHalf() : ProcessCommand(PROC_HAS1D | PROC_HAS2D) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
};

// Exchanges the halves of every row (more than one column; odd: Failed "shifthalf can only be
// applied to data sets with an even number of points") and, with rows, row k with row
// k + R/2 (R / t1_step odd: Failed "... even number of rows").
void shifthalf_matrix(korvex::Matrix<korvex::complex>& data, bool rows);
// Point 0 of every row times factor; with a row factor other than 1, every point of the
// first t1_step rows times it as well.
void scale_first_matrix(korvex::Matrix<korvex::complex>& data, double factor, double row_factor);

ProcessCommand* ProcessFT_create();
ProcessCommand* ProcessFT2d_create();
ProcessCommand* ProcessPhase_create();
ProcessCommand* ProcessMagnitude_create();
ProcessCommand* ProcessConjugate_create();
ProcessCommand* ProcessShiftHalf_create();
// Enters ft, ft2d, phase, magnitude, conjugate and shifthalf into the proc map.
void register_transform_commands();

#endif
