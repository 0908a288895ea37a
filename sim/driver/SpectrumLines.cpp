// The last step of every spectral line: the threshold, then the histogram.
#include "sim/driver/SpectrumLines.h"

int eigenvalue = -10000;
double line_threshold = 0.0;

void add_line(korvex::BaseHistogram<korvex::complex>& histogram, const korvex::complex& amplitude,
              double frequency) {
  if (norm(amplitude) < line_threshold * line_threshold) return;
  histogram.add(amplitude, frequency);
}
