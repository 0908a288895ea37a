// The last step of every spectral line: the threshold, then the histogram or the
// pseudohistogram signal, and the log.
#include "sim/driver/SpectrumLines.h"

#include <cmath>

#include "sim/driver/PseudoHistogram.h"
#include "sim/driver/RunCalculation.h"
#include "sim/input/HistogramMaker.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/TransitionsLog.h"

double line_threshold = 0.0;

namespace {

// The frequency moved by whole window widths into [origin, origin + range).
double fold_into_window(double frequency, const korvex::HistogramSpec& window) {
  double offset = std::fmod(frequency - window.origin, window.range);
  if (offset < 0.0) offset += window.range;
  return offset + window.origin;
}

void log_line(const korvex::BaseHistogram<korvex::complex>& histogram,
              const korvex::complex& amplitude, double intensity, double frequency) {
  if (intensity < log_threshold * log_threshold) return;
  if (histogram_flags_word & HISTOGRAM_FOLD) frequency = fold_into_window(frequency, histogram);
  if (histogram_range_min != histogram_range_max &&
      (frequency < histogram_range_min || frequency > histogram_range_max))
    return;
  log_transition(amplitude, frequency);
}

}  // namespace

bool histogram_add_line(korvex::BaseHistogram<korvex::complex>& histogram,
                        const korvex::complex& amplitude, double frequency) {
  // A line of an overflowed Hamiltonian would be lost from the histogram (or written to the
  // log as nan) and leave a spectrum that looks sound: the calculation is refused instead.
  if (!std::isfinite(frequency) || !std::isfinite(amplitude.real()) ||
      !std::isfinite(amplitude.imag()))
    refuse_non_finite_calculation();
  const double intensity = norm(amplitude);
  if (intensity < line_threshold * line_threshold) return false;
  if (acquisition_mode == 2)
    add_pseudohistogram_line(histogram.bins(), amplitude, -frequency / histogram.range);
  else
    histogram.add(amplitude, frequency);
  if (histogram_log_open()) log_line(histogram, amplitude, intensity, frequency);
  return true;
}
