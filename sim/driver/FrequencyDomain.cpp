// The frequency-domain acquisition into the data row.
#include "sim/driver/FrequencyDomain.h"

#include "sim/input/HistogramMaker.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MasterObj.h"

ThreadWarning<korvex::Failed>& mas_without_fold_warning() {
  // One object for the whole program, kept until exit, so that the limit on repeated warnings
  // counts over all rows and orientations.
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "frequency domain MAS propagation but without folding of spectral histogram\nConsider "
      "adding histogram method -fold to par",
      &program_warning_once, 3);
  return w;
}

void add_frequency_domain(MasterObj& master, korvex::BaseList<korvex::complex> row,
                          bool /*complex_hamiltonian*/, const korvex::BlockedOperator& sigma,
                          double t, const ActionDirectAcq& acq, const korvex::complex& scale) {
  // The histogram is laid over the row itself, so the lines that add_freq puts into it arrive in
  // the data set without a copy afterwards.
  HistogramMaker maker(row, sw_hertz);
  // Spinning produces sidebands that may lie outside the spectral width, hence the hint to fold.
  // It is only a warning and the calculation goes on.
  if (!(histogram_flags_word & HISTOGRAM_FOLD) && spin_rate != 0.0)
    mas_without_fold_warning().raise();
  master.add_freq(maker.histogram(), sigma, t, acq, scale);
}
