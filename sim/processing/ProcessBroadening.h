// sim/processing/ProcessBroadening.h: the line-broadening command addlb: an exponential and
// Gaussian window on time-domain data, a convolution with a Lorentzian/Gaussian line on
// frequency-domain rows.
//
//   addlb 50 0.3          50 Hz, 30% Gaussian
//   addlb 50 0 20 0       and 20 Hz Lorentzian in the indirect dimension
#ifndef QARVEL_PROCESSING_PROCESSBROADENING_H
#define QARVEL_PROCESSING_PROCESSBROADENING_H

#include <iosfwd>
#include <memory>

#include "korvex/Lineshape"
#include "korvex/List"
#include "korvex/complex"
#include "sim/processing/ProcessCommand.h"

// Lorentzian time constant (s; 0 for no Lorentzian part) and Gaussian width (Hz) of a line
// of full width lb (Hz, taken as |lb|) with Gaussian fraction; a fraction outside [0, 1]
// throws InvalidParameter "addlb: the Gaussian fraction must be between 0 and 1 (given <f>)"
// (addlb refuses such a fraction at its line).
void lorentz_gauss_parameters(double& time_constant, double& gaussian_width, double& lb,
                              double gauss_frac);

// addlb lb [gauss_frac [lb1 gauss_frac1]]. Settable: 13 "addlb_gauss_frac", 14
// "addlb_gauss_frac1", 15 "addlb_lb", 16 "addlb_lb1".
class ProcessAddLB : public ProcessCommand {
 public:
  ProcessAddLB(double lb, double gauss_frac, double lb1, double gauss_frac1);
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  using ProcessCommand::set;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::Matrix<korvex::complex>& data,
            korvex::List<processing_state>& states) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  // Convolution of a spectrum of the spectral width sw with the line.
  void addlb_frequency(korvex::BaseList<korvex::complex> row, double sw);

  double lb_ = 0.0, gauss_frac_ = 0.0, lb1_ = 0.0, gauss_frac1_ = 0.0;
  double time_constant_ = 0.0, gaussian_width_ = 0.0;
  double time_constant1_ = 0.0, gaussian_width1_ = 0.0;
  std::unique_ptr<korvex::LorentzianGaussian> lineshape_;
  korvex::List<double> sampled_;
  korvex::List<double> shape_;
  korvex::List<korvex::complex> work_;
};

// dest[(j + k) mod n] += v lineshape[j] for every j; Mismatch "mlaroll" for lists of different
// lengths, InvalidParameter "mlaroll: roll" for k not below n.
void mlaroll(korvex::BaseList<korvex::complex>& dest, const korvex::BaseList<double>& lineshape,
             size_t k, const korvex::complex& v);

ProcessCommand* ProcessAddLB_create();
// Enters addlb into the proc map.
void register_broadening_commands();

#endif
