// sim/processing/ProcessDomain.h: the commands that change the description of a data set:
// setdomain (domain and States mode of a dimension) and set (spectral width, reference and
// spectrometer frequency).
//
//   setdomain -frequency     the direct dimension is a spectrum (values untouched)
//   setdomain 1 -States      hypercomplex acquisition of dimension 1
//   set -sw 10000 -ref 50
#ifndef QARVEL_PROCESSING_PROCESSDOMAIN_H
#define QARVEL_PROCESSING_PROCESSDOMAIN_H

#include <cstddef>
#include <iosfwd>

#include "sim/processing/ProcessCommand.h"

enum : int {
  DOMAIN_SWITCH = 1,
  DOMAIN_TIME = 2,
  DOMAIN_FREQUENCY = 4,
  DOMAIN_STATES = 8,
  DOMAIN_NOSTATES = 16,
};

// setdomain [dimension] [-switch|-time|-frequency] [-States|-noStates]; without flags the
// domains are written to standard output.
class ProcessSetDomain : public ProcessCommand {
 public:
  // dimension from 1, 0 when neither a dimension nor a flag was given.
  // direct: the dimension was not given (flags alone), so the command acts on the last
  // dimension the data set has when it runs (one after sum).
  ProcessSetDomain(size_t dimension, int flags, bool direct = false)
      : ProcessCommand(PROC_HAS1D | PROC_HAS2D),
        dimension_(dimension),
        domain_flags_(flags),
        direct_(direct) {}
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  size_t dimension_;
  int domain_flags_;
  bool direct_;
};

// Bits of the set types.
enum : int {
  SET_SW = 1,
  SET_SW1 = 2,
  SET_REF = 4,
  SET_REF1 = 8,
  SET_SFRQ = 16,
  SET_SFRQ1 = 32,
};

// set -type value [-type value ...] with the types sw, sw1, ref, ref1, sfrq, sfrq1 (a 1 for
// the indirect dimension). Each value is settable under its bit.
class ProcessSet : public ProcessCommand {
 public:
  ProcessSet() : ProcessCommand(PROC_HAS1D | PROC_HAS2D) {}
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
  int mask() const { return mask_; }
  void mask(int bits) { mask_ = bits; }

 private:
  // The given values of dimension 0 (direct) or 1 (indirect) into state.
  void apply(processing_state& state, int dimension) const;
  double values_[6] = {};
  int mask_ = 0;
};

// Every type any set command has been given.
extern int set_types_given;

ProcessCommand* ProcessSetDomain_create();
ProcessCommand* ProcessSet_create();
// Enters setdomain and set into the proc map and setdomain into the finalise map.
void register_domain_commands();

#endif
