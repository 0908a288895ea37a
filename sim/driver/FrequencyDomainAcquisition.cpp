// The frequency-domain acquisition of one orientation: the spectrum meta-object of the
// Hamiltonian type and the acquisition timing, its lines into the histogram.
#include "korvex/Exceptions"
#include "korvex/NMR/MetaPropagator"
#include "korvex/NMR/SequencePropagator"
#include "sim/driver/DirectAcquisition.h"
#include "sim/driver/MetaDrivers.h"
#include "sim/driver/SpectrumLines.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequencePropagation.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/StartDetect.h"

namespace frequency_domain_detail {

// The static spectrum of a static source over one dwell: the ED class when matched.
template <class P>
void add_static_spectrum(MasterObj& master, korvex::BaseHistogram<korvex::complex>& histogram,
                         P& source, const korvex::complex& scale, int verbose) {
  // Both branches run over one dwell from current_sigma. They differ in the spectrum class and in
  // the detection argument: the matched class is given no_detect, the general one detect_op.
  if (acquisition().ED_matched) {
    korvex::StaticSpectrumED& prototype = master.spectrum_object<korvex::StaticSpectrumED>();
    add_meta_spectrum(histogram, scale, prototype, source, acquisition().current_sigma,
                      acquisition().no_detect, acquisition().dwell, verbose);
  } else {
    korvex::StaticSpectrum& prototype = master.spectrum_object<korvex::StaticSpectrum>();
    add_meta_spectrum(histogram, scale, prototype, source, acquisition().current_sigma,
                      acquisition().detect_op, acquisition().dwell, verbose);
  }
}

// The channels' RF sequences of a fragment, as the sequence propagators take them.
korvex::BaseList<korvex::Sequence> spectrum_channel_sequences(const CompSequenceBase& fragment) {
  const std::vector<korvex::Sequence>& channels = fragment.sequences();
  // The list is made from the address and length of the fragment's own vector, so the fragment
  // must stay alive and its sequences unchanged while the list is in use. The const_cast only
  // satisfies the pointer type of the constructor.
  return korvex::BaseList<korvex::Sequence>(channels.size(), const_cast<korvex::Sequence*>(channels.data()));
}

}  // namespace frequency_domain_detail

using namespace frequency_domain_detail;

void MasterObj::add_freq(korvex::BaseHistogram<korvex::complex>& histogram,
                         const korvex::BlockedOperator& sigma, double t, const ActionDirectAcq& acq,
                         const korvex::complex& scale) {
  // The routines below read the density operator from acquisition().current_sigma and not from an
  // argument, so it must be put there first. The address test avoids copying the operator onto
  // itself when the caller already passes that object.
  if (&sigma != &acquisition().current_sigma) acquisition().current_sigma = sigma;
  // The start time travels through calculation_time too: add_freq_of and add_sequence_freq_of take
  // no time argument and read it back from here.
  calculation_time = t;
  if (iscomplex())
    add_freq_of<korvex::complex>(histogram, acq, scale);
  else
    add_freq_of<double>(histogram, acq, scale);
}

template <class T>
void MasterObj::add_freq_of(korvex::BaseHistogram<korvex::complex>& histogram,
                            const ActionDirectAcq& acq, const korvex::complex& scale) {
  acquisition_state& state = acquisition();
  const bool sequence = acq.sequence() != nullptr;
  // Without a Hamiltonian and without sequence events nothing evolves, so the signal is constant
  // and its spectrum is one line at 0 Hz with the detected signal as amplitude. This case comes
  // before the timing checks and so needs no repeat period.
  if (Hempty() && (!sequence || !acq.sequence()->has_events())) {
    histogram_add_line(histogram, detected_signal(state.current_sigma) * scale, 0.0);
    return;
  }
  // The frequency-domain routes need a period that repeats with a known number of observations.
  // The check also protects the division by repeat_period further down.
  if (acquisition_pointbypoint || state.repeat_period == 0.0 || state.observations_per_period == 0)
    throw korvex::InternalError("add_freq");
  const bool diagonal = hamobjtype_ == HAM_DIAGONAL_STATIC || hamobjtype_ == HAM_DIAGONAL_SPINNING;
  // Only the static and spinning types go to the sequence routine, which has no case for the
  // diagonal ones. With a diagonal Hamiltonian control stays here and the lines come from the
  // Hamiltonian alone.
  if (sequence && !diagonal) {
    add_sequence_freq_of<T>(histogram, *acq.sequence(), scale);
    return;
  }

  const int V = calculator_verbose();
  const int flags = default_propagator_flags();
  const double t = calculation_time;
  // The spectral width covered by one repeat period: 10 observations in 1 ms give 10 / 0.001 =
  // 10000 Hz.
  const double width = static_cast<double>(state.observations_per_period) / state.repeat_period;
  switch (hamobjtype_) {
    // The static types work from the dwell inside add_static_spectrum and use neither width nor
    // the end time.
    case HAM_STATIC:
      add_static_spectrum(*this, histogram, static_of<T>(), scale, V);
      return;
    case HAM_DIAGONAL_STATIC:
      add_static_spectrum(*this, histogram, *diagonal_static_H_, scale, V);
      return;
    case HAM_SPINNING: {
      // The propagator is a local object, so it is built anew for each call and picks up the
      // Hamiltonian as it stands for the present orientation.
      korvex::MetaPropagator propagator(spinning_of<T>(), V, flags, integration_timestep());
      add_periodic_spectrum(histogram, propagator, scale);
      return;
    }
    case HAM_DIAGONAL_SPINNING: {
      korvex::MetaPropagator propagator(*diagonal_spinning_H_, V, flags, 0.0);
      // The end of one repeat period after the start time; the spectrum object gets both ends of
      // the interval.
      const double t2 = t + state.repeat_period;
      // With no gamma steps the number of observations per period sets the division of the period.
      // Otherwise gamma_compute_steps does, and a matched start and detection selects the ED class
      // with no_detect in place of detect_op.
      if (state.gamma_compute_steps == 0) {
        korvex::InhomogeneousSpectrum& prototype = spectrum_object<korvex::InhomogeneousSpectrum>();
        add_meta_spectrum(histogram, scale, prototype, propagator, state.observations_per_period,
                          state.current_sigma, width, t, t2, state.detect_op, V);
      } else if (state.ED_matched) {
        korvex::GammaInhomogeneousSpectrumED& prototype =
            spectrum_object<korvex::GammaInhomogeneousSpectrumED>();
        add_meta_spectrum(histogram, scale, prototype, propagator, state.gamma_compute_steps,
                          state.current_sigma, width, t, t2, state.no_detect, V);
      } else {
        korvex::GammaInhomogeneousSpectrum& prototype =
            spectrum_object<korvex::GammaInhomogeneousSpectrum>();
        add_meta_spectrum(histogram, scale, prototype, propagator, state.gamma_compute_steps,
                          state.current_sigma, width, t, t2, state.detect_op, V);
      }
      return;
    }
  }
  // Reached only for a Hamiltonian type without a case above, since each case returns.
  throw korvex::InternalError("Unknown Hamiltonian type");
}

template <class T>
void MasterObj::add_sequence_freq_of(korvex::BaseHistogram<korvex::complex>& histogram, CompSequenceBase& fragment,
                                     const korvex::complex& scale) {
  const int V = calculator_verbose();
  const double t = calculation_time;
  const int flags = fragment.propagator_flags();
  // For a continuous-wave sequence this may be the repeat period instead of its nominal duration,
  // so an "infinite" 1e6 s pulse is not propagated over its full length.
  const double period = acquisition_sequence_duration(fragment);
  const korvex::BaseList<korvex::Sequence> channels = spectrum_channel_sequences(fragment);
  switch (hamobjtype_) {
    case HAM_STATIC: {
      // The 0.0 stands where the spinning case passes integration_timestep(): a static Hamiltonian
      // does not change with time and needs no integration step.
      korvex::SequencePropagator propagator(static_of<T>(), channels, V, flags, 0.0, t, period,
                                            pulseq().timing_tolerance);
      // With two or more observations the repeat period is divided and the width is their number
      // over the period: 4 observations in 200 us give 20 kHz. A single observation (zero was
      // refused in add_freq_of) makes the sequence look like a constant source, so the static
      // route over one dwell serves.
      if (acquisition().observations_per_period >= 2) {
        korvex::PeriodicSpectrum& prototype = spectrum_object<korvex::PeriodicSpectrum>();
        add_meta_spectrum(histogram, scale, prototype, propagator,
                          acquisition().observations_per_period, acquisition().current_sigma,
                          static_cast<double>(acquisition().observations_per_period) /
                              acquisition().repeat_period,
                          t, t + acquisition().repeat_period, acquisition().detect_op, V);
      } else {
        add_static_spectrum(*this, histogram, propagator, scale, V);
      }
      return;
    }
    case HAM_SPINNING: {
      // With caching on, a phase-modulated fragment supplies its own propagator, brought up to
      // date by updatepm and held by reference. In the other cases a new SequencePropagator is
      // built below for this call.
      if (fragment.phase_modulation() && option_cache != 0) {
        korvex::PhaseModulatedPropagator& propagator = fragment.updatepm(*this);
        add_periodic_spectrum(histogram, propagator, scale);
        return;
      }
      korvex::SequencePropagator propagator(spinning_of<T>(), channels, V, flags,
                                            integration_timestep(), t, period,
                                            pulseq().timing_tolerance);
      // As for the FID: the propagators repeat over the repeat period.
      propagator.synchronisation_hint(acquisition().repeat_period);
      // The synchronisation hint has to be set before this call, because the propagators are drawn
      // from the object while the spectrum is being computed.
      add_periodic_spectrum(histogram, propagator, scale);
      return;
    }
  }
  // The diagonal types would end here, but add_freq_of does not send them to this routine.
  throw korvex::InternalError("Unknown Hamiltonian type");
}
