// The frequency-domain acquisition of one orientation: the spectrum meta-object of the
// Hamiltonian type and the acquisition timing, its lines into the histogram.
#include "korvex/Exceptions"
#include "korvex/NMR/MetaPropagator"
#include "sim/driver/AcquisitionState.h"
#include "sim/driver/AcquisitionTiming.h"
#include "sim/driver/CalculationOptions.h"
#include "sim/driver/MasterObj.h"
#include "sim/driver/MetaDrivers.h"
#include "sim/driver/SequenceServices.h"
#include "sim/driver/SpectrumLines.h"
#include "sim/driver/StartDetect.h"
#include "sim/pulseq/ActionDirectAcq.h"

namespace frequency_domain_detail {

// The static spectrum of a static source over one dwell: the ED class when matched.
template <class P>
void add_static_spectrum(MasterObj& master, korvex::BaseHistogram<korvex::complex>& histogram,
                         P& source, const korvex::complex& scale, int verbose) {
  if (ED_matched) {
    korvex::StaticSpectrumED& prototype = master.spectrum_object<korvex::StaticSpectrumED>();
    add_meta_spectrum(histogram, scale, prototype, source, current_sigma, no_detect, dwell, verbose);
  } else {
    korvex::StaticSpectrum& prototype = master.spectrum_object<korvex::StaticSpectrum>();
    add_meta_spectrum(histogram, scale, prototype, source, current_sigma, detect_op, dwell, verbose);
  }
}

}  // namespace frequency_domain_detail

using namespace frequency_domain_detail;

void MasterObj::add_freq(korvex::BaseHistogram<korvex::complex>& histogram,
                         const korvex::BlockedOperator& sigma, double t, const ActionDirectAcq& acq,
                         const korvex::complex& scale) {
  if (&sigma != &current_sigma) current_sigma = sigma;
  calculation_time = t;
  if (iscomplex())
    add_freq_of<korvex::complex>(histogram, acq, scale);
  else
    add_freq_of<double>(histogram, acq, scale);
}

template <class T>
void MasterObj::add_freq_of(korvex::BaseHistogram<korvex::complex>& histogram,
                            const ActionDirectAcq& acq, const korvex::complex& scale) {
  const bool sequence = acq.sequence() != nullptr;
  if (!sequence && Hempty()) {
    histogram_add_line(histogram, detected_signal(current_sigma) * scale, 0.0);
    return;
  }
  if (acquisition_pointbypoint || repeat_period == 0.0 || observations_per_period == 0)
    throw korvex::InternalError("add_freq");
  const bool diagonal = hamobjtype_ == HAM_DIAGONAL_STATIC || hamobjtype_ == HAM_DIAGONAL_SPINNING;
  // Propagation under the RF of an acquisition sequence is left to the sequence code.
  if (sequence && !diagonal) throw korvex::InternalError("add_freq: acquisition sequences not available");

  const int V = calculator_verbose();
  const int flags = default_propagator_flags();
  const double t = calculation_time;
  const double width = static_cast<double>(observations_per_period) / repeat_period;
  switch (hamobjtype_) {
    case HAM_STATIC:
      add_static_spectrum(*this, histogram, static_of<T>(), scale, V);
      return;
    case HAM_DIAGONAL_STATIC:
      add_static_spectrum(*this, histogram, *diagonal_static_H_, scale, V);
      return;
    case HAM_SPINNING: {
      korvex::MetaPropagator propagator(spinning_of<T>(), V, flags, integration_timestep());
      add_periodic_spectrum(histogram, propagator, scale);
      return;
    }
    case HAM_DIAGONAL_SPINNING: {
      korvex::MetaPropagator propagator(*diagonal_spinning_H_, V, flags, 0.0);
      const double t2 = t + repeat_period;
      if (gamma_compute_steps == 0) {
        korvex::InhomogeneousSpectrum& prototype = spectrum_object<korvex::InhomogeneousSpectrum>();
        add_meta_spectrum(histogram, scale, prototype, propagator, observations_per_period,
                          current_sigma, width, t, t2, detect_op, V);
      } else if (ED_matched) {
        korvex::GammaInhomogeneousSpectrumED& prototype =
            spectrum_object<korvex::GammaInhomogeneousSpectrumED>();
        add_meta_spectrum(histogram, scale, prototype, propagator, gamma_compute_steps,
                          current_sigma, width, t, t2, no_detect, V);
      } else {
        korvex::GammaInhomogeneousSpectrum& prototype =
            spectrum_object<korvex::GammaInhomogeneousSpectrum>();
        add_meta_spectrum(histogram, scale, prototype, propagator, gamma_compute_steps,
                          current_sigma, width, t, t2, detect_op, V);
      }
      return;
    }
  }
  throw korvex::InternalError("Unknown Hamiltonian type");
}
