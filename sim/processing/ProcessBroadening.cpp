// sim/processing/ProcessBroadening.cpp: line broadening in the time and frequency domains.
#include "sim/processing/ProcessBroadening.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <string>

#include "korvex/Exceptions"
#include "korvex/HistogramSpec"
#include "korvex/Matrix"
#include "korvex/broadening"
#include "korvex/list_print"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

namespace process_broadening {
// "addlb: the Gaussian fraction must be between 0 and 1 (given <f>)", or "" when it is.
std::string fraction_refusal(double gauss_frac) {
  // Written as a test for the accepted range, so that NaN, which fails both comparisons, is
  // refused as well.
  if (gauss_frac >= 0.0 && gauss_frac <= 1.0) return "";
  char message[128];
  std::snprintf(message, sizeof message,
                "addlb: the Gaussian fraction must be between 0 and 1 (given %g)", gauss_frac);
  return message;
}
}  // namespace process_broadening

void lorentz_gauss_parameters(double& time_constant, double& gaussian_width, double& lb,
                              double gauss_frac) {
  const std::string refusal = process_broadening::fraction_refusal(gauss_frac);
  if (!refusal.empty()) throw korvex::InvalidParameter(refusal.c_str());
  // The absolute value is written back through the reference, so the width held by the caller is
  // never negative either.
  lb = std::fabs(lb);
  const double lorentzian_width = (1.0 - gauss_frac) * lb;
  // A Lorentzian of width w decays with time constant 1/(pi w). For lb 50 and fraction 0.3 the
  // Lorentzian width is 35 Hz, giving about 0.0091 s, and the Gaussian width is 15 Hz. Zero stands
  // for no Lorentzian part and avoids the division.
  time_constant = lorentzian_width ? 1.0 / (std::numbers::pi * lorentzian_width) : 0.0;
  gaussian_width = lb * gauss_frac;
}

void mlaroll(korvex::BaseList<complex>& dest, const korvex::BaseList<double>& lineshape, size_t k,
             const complex& v) {
  const size_t n = dest.size();
  if (lineshape.size() != n) throw korvex::Mismatch("mlaroll", lineshape.size(), n);
  // A roll of 0 is let through even for empty lists, where the loop does nothing.
  if (k && k >= n) throw korvex::InvalidParameter("mlaroll: roll");
  for (size_t j = 0; j < n; ++j) {
    // With j and k both below n one subtraction is enough to wrap: for n = 8, j = 6 and k = 5 the
    // target is 3.
    const size_t to = j + k < n ? j + k : j + k - n;
    dest(to) += v * lineshape(j);
  }
}

// The fractions are initialised before the body runs because each set call derives the time
// constant and Gaussian width from the fraction already stored. 15 and 16 are the subsids of the
// two widths.
ProcessAddLB::ProcessAddLB(double lb, double gauss_frac, double lb1, double gauss_frac1)
    : ProcessCommand(PROC_HAS1D | PROC_HAS2D), gauss_frac_(gauss_frac), gauss_frac1_(gauss_frac1) {
  set(lb, 15);
  set(lb1, 16);
}

void ProcessAddLB::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << "addlb_";
  switch (subsid) {
    case 13:
      ostr << "gauss_frac";
      return;
    case 14:
      ostr << "gauss_frac1";
      return;
    case 15:
      ostr << "lb";
      return;
    case 16:
      ostr << "lb1";
      return;
  }
  throw korvex::InvalidParameter("ProcessAddLB::set");
}

void ProcessAddLB::set(double value, int subsid) {
  switch (subsid) {
    case 13:
      gauss_frac_ = value;
      break;
    case 14:
      gauss_frac1_ = value;
      break;
    case 15:
      lb_ = value;
      break;
    case 16:
      lb1_ = value;
      break;
    default:
      throw korvex::InternalError("ProcessAddLB: invalid variable specifier");
  }
  // Each dimension has its own pair of width and fraction, and a change to either one recomputes
  // both derived values of that dimension only.
  if (subsid == 13 || subsid == 15)
    lorentz_gauss_parameters(time_constant_, gaussian_width_, lb_, gauss_frac_);
  else
    lorentz_gauss_parameters(time_constant1_, gaussian_width1_, lb1_, gauss_frac1_);
}

std::ostream& ProcessAddLB::print(std::ostream& ostr) const {
  ostr << "addlb " << lb_ << " Hz (" << static_cast<int>((1.0 - gauss_frac_) * 100.0)
       << "% Lorentzian)";
  if (lb1_ != 0.0)
    ostr << ' ' << lb1_ << " Hz (" << static_cast<int>((1.0 - gauss_frac1_) * 100.0)
         << "% Lorentzian)";
  return ostr;
}

// exec -> frequency domain: convolution | time domain: exponential, then Gaussian window
void ProcessAddLB::exec(korvex::BaseList<complex> row, processing_state& state) {
  if (time_constant1_ != 0.0) input_error("2D version of addlb inapplicable to 1D data");
  const double sw = sw_hertz;
  if (sw == 0.0) throw korvex::Failed("Can't add linebroadening if spectral width unset");
  // The frequency branch works from lb_ and gauss_frac_ directly; the derived time constant and
  // Gaussian width serve the time-domain windows.
  if (!state.istime) {
    addlb_frequency(row, sw);
    return;
  }
  if (verbose & VER_GEN)
    std::cout << "Add line-broadening with t2 " << time_constant_ << " lbg " << gaussian_width_
              << '\n';
  const double n = static_cast<double>(row.size());
  // The factor is the duration of the row in units of the time constant: 1000 points at 10000 Hz
  // last 0.1 s, so a time constant of 0.05 s gives 2.
  korvex::exponential_multiply_ip(row, time_constant_ ? (n / sw) / time_constant_ : 0.0);
  if (gaussian_width_ != 0.0) korvex::gaussian_multiply_ip(row, gaussian_width_, 1.0 / sw);
}

void ProcessAddLB::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  // The last state belongs to the direct dimension, the one before it to the indirect dimension.
  const processing_state& direct = states.back();
  if (!direct.istime) {
    if (time_constant1_ != 0.0)
      input_error("2D frequency domain version of addlb not (yet?) implemented");
    for (size_t r = 0; r < data.rows(); ++r) {
      // Every row gets its own copy, so the row method cannot change the state stored for the
      // matrix.
      processing_state state = direct;
      exec(data.row(r), state);
    }
    return;
  }
  if (direct.sw == 0.0) input_error("Can't add linebroadening if spectral width unset");
  const processing_state& indirect = states.size() > 1 ? states(states.size() - 2) : direct;
  const size_t step = dimensions().row_step_table[0];
  const double cols = static_cast<double>(data.cols());
  // One indirect time point per group of step rows.
  const double increments = static_cast<double>(data.rows() / (step ? step : 1));
  // Both factors are durations over time constants, as for a single row. Indirect points are
  // counted in groups of rows: 64 rows with a step of 2 make 32 increments.
  const double x_direct = time_constant_ ? (cols / direct.sw) / time_constant_ : 0.0;
  const double x_indirect =
      time_constant1_ ? increments / (time_constant1_ * indirect.sw) : 0.0;
  korvex::exponential_multiply_ip(data, x_indirect, x_direct, step);
  // One call covers both dimensions, so it is made if either has a Gaussian part; the indirect
  // dwell time is worked out only when its width is non-zero, which avoids a needless division by
  // indirect.sw.
  if (gaussian_width_ != 0.0 || gaussian_width1_ != 0.0)
    korvex::gaussian_multiply_ip(data, step, gaussian_width1_,
                                 gaussian_width1_ ? 1.0 / indirect.sw : 0.0, gaussian_width_,
                                 1.0 / direct.sw);
}

// Samples the line once at bin 0, then adds a copy of it for each non-zero point, scaled by that
// point and rolled to its bin. This is a circular convolution, so tails leaving one edge come back
// at the other.
void ProcessAddLB::addlb_frequency(korvex::BaseList<complex> row, double sw) {
  const size_t n = row.size();
  if (n == 0 || lb_ == 0.0) return;
  // One bin is sw/n wide: 10000 Hz over 1000 points gives 10 Hz, so an lb of 5 Hz raises the
  // warning.
  if (lb_ < sw / static_cast<double>(n))
    once_warning(
        "linewidth in addlb is narrower than histogram bin width - results may be unreliable")
        .raise();
  if (!lineshape_) {
    lineshape_.reset(new korvex::LorentzianGaussian(korvex::LineshapeSpec(), lb_, gauss_frac_));
  } else {
    // The lineshape object is kept between rows, but set may have changed the width or fraction
    // since the last one, so both are passed on again.
    lineshape_->set_linewidth(lb_);
    lineshape_->set_gaussian_fraction(gauss_frac_);
  }
  // One line at frequency 0 (bin 0), folded round the window; sampled afresh for every row.
  const double n_points = static_cast<double>(n);
  // The window starts half a bin below zero, which centres bin 0 on frequency 0: with sw 1000 and
  // 100 points that bin runs from -5 to 5 Hz.
  const korvex::HistogramSpec histogram(n, sw, -sw / (2.0 * n_points));
  sampled_.clear();
  const int start = lineshape_->add(sampled_, histogram, 0.0);
  shape_.create(static_cast<long>(n), 0.0);
  // The sampled piece may run past the last bin and is folded back: with n = 8 and start 6, sample
  // 3 lands in bin 1. A negative start adds nothing and leaves the shape at zero.
  if (start >= 0)
    for (size_t j = 0; j < sampled_.size(); ++j) shape_((static_cast<size_t>(start) + j) % n) += sampled_(j);
  if ((verbose & VER_GEN) && verbose_level > 1) std::cout << "Addlb lineshape: " << shape_ << '\n';
  // The sum is built in a separate list because the points of row are still being read; work is a
  // view of work_, which is copied back at the end.
  work_.create(static_cast<long>(n), complex(0.0));
  korvex::BaseList<complex> work = work_;
  for (size_t k = n; k-- > 0;)
    if (row(k) != complex(0.0)) mlaroll(work, shape_, k, row(k));
  row = work_;
}

ProcessCommand* ProcessAddLB_create() {
  Variable link(15);
  const int flags = processing_parse_flags();
  const double lb = parse_double(&link, flags);
  double gauss_frac = 0.0, lb1 = 0.0, gauss_frac1 = 0.0;
  if (parser_nextisargument()) {
    // The subsid has to be changed before each parse, so that a variable in that place is tied to
    // the right quantity in set.
    link.subsid = 13;
    gauss_frac = parse_double(&link, flags);
    // The indirect pair is read only in 2D processing, and once lb1 is present its fraction is
    // parsed without a further check, so the two go together.
    if (processing2D && parser_nextisargument()) {
      link.subsid = 16;
      lb1 = parse_double(&link, flags);
      link.subsid = 14;
      gauss_frac1 = parse_double(&link, flags);
    }
  }
  // refused at the directive's line, in the user's terms
  for (const double fraction : {gauss_frac, gauss_frac1}) {
    const std::string refusal = process_broadening::fraction_refusal(fraction);
    if (!refusal.empty()) input_error(refusal);
  }
  return new ProcessAddLB(lb, gauss_frac, lb1, gauss_frac1);
}

void register_broadening_commands() { get_proc_Factory()["addlb"] = &ProcessAddLB_create; }
