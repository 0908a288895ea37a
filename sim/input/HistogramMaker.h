// sim/input/HistogramMaker.h: the histogram over a spectrum row into which frequency-domain
// calculations and addsignals add transitions, chosen from the global histogram settings,
// and the accounting of the intensity that falls outside its range.
//
//   HistogramMaker maker(row, 10000.0);             // no range: the bins span sw
//   maker.histogram().add(amplitude, frequency_hz);
#ifndef QARVEL_INPUT_HISTOGRAMMAKER_H
#define QARVEL_INPUT_HISTOGRAMMAKER_H

#include <memory>

#include "korvex/BaseList"
#include "korvex/Histogram"
#include "korvex/Lineshape"
#include "korvex/List"
#include "korvex/complex"
#include "korvex/Warnings"
#include "sim/input/SystemVariables.h"

// Histogram flags: fold frequencies outside the range back into it.
enum : int {
  HISTOGRAM_FOLD = 8,
};

// Global histogram settings (set by the histogram directive): range in Hz (equal limits: no
// range), flags, line width (Hz) and Gaussian fraction of the broadened histograms, the
// line-shape parameters and the line shape made from them (null while the width is 0).
extern double histogram_range_min;
extern double histogram_range_max;
extern int histogram_flags_word;
extern double histogram_linewidth;
extern double histogram_gaussianfraction;
extern korvex::LineshapeSpec histogram_lineshape_spec;
extern std::unique_ptr<korvex::LorentzianGaussian> global_lineshape;

// Transitions and intensity lost outside the histogram range, one element per data-set row
// (empty until something was lost).
extern korvex::List<size_t> lost_histogram_counts;
extern korvex::List<korvex::complex> lost_histogram_intensity;
// "lost histogram intensity: " (printed every time).
ThreadWarning<korvex::Failed>& lost_intensity_warning();

class HistogramMaker {
 public:
  // Over the bins of row; sw in Hz. InvalidParameter "HistogramMaker" for an empty row,
  // Failed "Histogram (unspecified range) requires specification of spectral width" with
  // neither range nor sw, InternalError "HistogramMaker: invalid histogram mode" for
  // unsupported flags.
  HistogramMaker(korvex::BaseList<korvex::complex> row, double sw);
  // Adds what was lost to the lost-intensity lists and reports it under verbose general.
  ~HistogramMaker();
  HistogramMaker(const HistogramMaker&) = delete;
  HistogramMaker& operator=(const HistogramMaker&) = delete;

  korvex::BaseHistogram<korvex::complex>& histogram() { return *histogram_; }

 private:
  std::unique_ptr<korvex::BaseHistogram<korvex::complex>> histogram_;
};

// Makes the global line shape agree with the line width and Gaussian fraction.
void update_histogram_lineshape();

// A line-shape variable: every change updates the line shape.
class SysVar_histogram : public SystemVariable<double*> {
 public:
  SysVar_histogram(const char* name, double* target) : SystemVariable<double*>(name, target) {}
  void changed() override { update_histogram_lineshape(); }
};

// histogram_linewidth (Hz) and histogram_gaussianfraction.
SysVar_histogram& histogram_linewidth_variable();
SysVar_histogram& histogram_gaussianfraction_variable();

// Registers histogram_linewidth and histogram_gaussianfraction.
void register_histogram_variables();

#endif
