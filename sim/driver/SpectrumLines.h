// sim/driver/SpectrumLines.h: the spectral lines of one acquisition into the spectrum
// histogram: the eigenvalue selection, the folding into the spectral window, the scale, the
// line threshold, the pseudohistogram signal and the transitions log.
#ifndef QARVEL_DRIVER_SPECTRUMLINES_H
#define QARVEL_DRIVER_SPECTRUMLINES_H

#include <cstddef>

#include "korvex/Histogram"
#include "korvex/NMR/calculator_interfaces"
#include "korvex/complex"
#include "sim/state/CalculationOptions.h"

// The minimum intensity: lines whose amplitude has a magnitude below this are dropped (0:
// none).
extern double line_threshold;

// One line (frequency in Hz); false when it is below the line threshold and dropped. In
// pseudohistogram mode its time-domain signal at -frequency / sw (sw the histogram's range)
// is added to the histogram's bins, else the histogram bins it. A line that reaches the log
// threshold is logged while the transitions log is open: under -fold at its frequency folded
// into the histogram window, with a histogram range only when inside it.
bool histogram_add_line(korvex::BaseHistogram<korvex::complex>& histogram,
                        const korvex::complex& amplitude, double frequency);

// Every line of lines: with sw >= 0 (a NaN width does not fold) a frequency at or above sw/2
// becomes f - sw and one below -sw/2 becomes f + sw, once; the amplitude times scale.
template <class T>
void add_lines(korvex::BaseHistogram<korvex::complex>& histogram, const korvex::complex& scale,
               korvex::SpectrumIterator<T>& lines, double sw) {
  const double half = sw / 2;
  const bool fold = sw >= 0.0;
  T amplitude;
  double frequency;
  while (lines.next(amplitude, frequency)) {
    if (fold) {
      if (frequency >= half)
        frequency -= sw;
      else if (frequency < -half)
        frequency += sw;
    }
    histogram_add_line(histogram, scale * amplitude, frequency);
  }
}

// The lines of a spectrum meta-object (a RawMetaSpectrum), restricted first to the
// eigenvalue block selected_eigenvalue_block names when it is set (a negative value other than
// eigenvalue_unset is out of range: InvalidParameter "BaseMetaObj::eigenvalue out of range",
// nothing added).
template <class Spectrum>
void add_spectrum(korvex::BaseHistogram<korvex::complex>& histogram, const korvex::complex& scale,
                  Spectrum& spectrum, double sw) {
  if (selected_eigenvalue_block != eigenvalue_unset)
    spectrum.eigenvalue(static_cast<std::size_t>(static_cast<long>(selected_eigenvalue_block)));
  add_lines<typename Spectrum::T>(histogram, scale, spectrum, sw);
}

#endif
