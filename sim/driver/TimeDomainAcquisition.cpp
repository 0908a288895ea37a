// The time-domain acquisition of one orientation: the meta-object of the Hamiltonian type and
// the acquisition timing, fed into the points of the FID.
#include <iostream>
#include <sstream>

#include "korvex/Exceptions"
#include "korvex/NMR/MetaPropagator"
#include "korvex/NMR/SequencePropagator"
#include "korvex/Warnings"
#include "sim/driver/DirectAcquisition.h"
#include "sim/driver/MetaDrivers.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/SequencePropagation.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/StartDetect.h"

// Adds the signal of one orientation to the points of an FID. add_td puts the starting operator
// and time into shared state, then chooses the real or complex variant from the Hamiltonian.
// add_td_of deals with a constant signal itself, passes a sequence under a non-diagonal
// Hamiltonian to add_sequence_td_of, and otherwise pairs a propagator with an FID object by
// Hamiltonian type. Both functions separate point-by-point acquisition, which steps through the
// dwells, from periodic acquisition, which needs the repeat period and the observations per period
// set in the acquisition state beforehand.
void MasterObj::add_td(korvex::BaseList<korvex::complex> FID, const korvex::BlockedOperator& sigma,
                       double t, const ActionDirectAcq& acq, const korvex::complex& scale) {
  // The caller may pass the stored operator itself; comparing addresses avoids assigning it to
  // itself.
  if (&sigma != &acquisition().current_sigma) acquisition().current_sigma = sigma;
  calculation_time = t;
  if (iscomplex())
    add_td_of<korvex::complex>(FID, acq, scale);
  else
    add_td_of<double>(FID, acq, scale);
}

// T has to agree with iscomplex(), as add_td arranges, because static_of and spinning_of fetch the
// Hamiltonian by this element type.
template <class T>
void MasterObj::add_td_of(korvex::BaseList<korvex::complex> FID, const ActionDirectAcq& acq,
                          const korvex::complex& scale) {
  acquisition_state& state = acquisition();
  const size_t N = FID.size();
  const bool sequence = acq.sequence() != nullptr;
  const int V = calculator_verbose();
  const double t = calculation_time;

  // Nothing evolves without a Hamiltonian and without RF (no fragment, or one of delays
  // alone): the signal stays the first one.
  if (N == 1 || (Hempty() && (!sequence || !acq.sequence()->has_events()))) {
    // Evaluated once and added to every point, since it does not change with time. A single point
    // takes this route too: it is the signal before any evolution.
    const korvex::complex value = detected_signal(state.current_sigma) * scale;
    if (V > 1) std::cout << "Adding " << value << " to FID\n";
    for (size_t k = 0; k < N; k++) FID(k) += value;
    return;
  }

  // Separates the diagonal types because they have their own propagators below and no case in
  // add_sequence_td_of, which would throw for them.
  const bool diagonal = hamobjtype_ == HAM_DIAGONAL_STATIC || hamobjtype_ == HAM_DIAGONAL_SPINNING;
  if (sequence && !diagonal) {
    add_sequence_td_of<T>(FID, *acq.sequence(), scale);
    return;
  }
  const int flags = default_propagator_flags();

  if (acquisition_pointbypoint) {
    korvex::AsynchronousFID& asynchronous =
        FIDObjectCache.emplace<korvex::AsynchronousFID>(V, t, state.dwell);
    // N points are joined by N - 1 dwells, the first point lying at t itself: 4 points 10 us apart
    // starting at 0 end at 30 us, after 3 steps.
    const double end = t + static_cast<double>(N - 1) * state.dwell;
    switch (hamobjtype_) {
      // A constant Hamiltonian evolves alike over every dwell, so the static types need no
      // separate propagator for each point. They pass the dwell time and leave the asynchronous
      // object unused.
      case HAM_STATIC: {
        korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
        add_meta_FID(prototype, FID, static_of<T>(), state.current_sigma, *state.active_detect,
                     scale, state.dwell, V);
        return;
      }
      case HAM_SPINNING: {
        korvex::MetaPropagator propagator(spinning_of<T>(), V, flags, integration_timestep());
        add_meta_FID(asynchronous, FID, propagator, N - 1, state.current_sigma, scale, t, end,
                     state.detect_op, V);
        return;
      }
      case HAM_DIAGONAL_SPINNING: {
        // No period to repeat: the diagonal propagators of every dwell, one after another.
        korvex::MetaPropagator propagator(*diagonal_spinning_H_, V, flags, 0.0);
        add_meta_FID(asynchronous, FID, propagator, N - 1, state.current_sigma, scale, t, end,
                     state.detect_op, V);
        return;
      }
      case HAM_DIAGONAL_STATIC: {
        korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
        add_meta_FID(prototype, FID, *diagonal_static_H_, state.current_sigma, *state.active_detect,
                     scale, state.dwell, V);
        return;
      }
    }
    throw korvex::InternalError("Unknown Hamiltonian type");
  }

  // The spinning cases below divide the interval from t to t + repeat_period, which would be empty
  // with a zero period. Only a zero spectral width lets an unset period through.
  if (state.repeat_period == 0.0 && sw_hertz != 0.0)
    throw korvex::InternalError("add_td: detect_period unset");
  switch (hamobjtype_) {
    case HAM_STATIC: {
      korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
      add_meta_FID(prototype, FID, static_of<T>(), state.current_sigma, *state.active_detect, scale,
                   state.dwell, V);
      return;
    }
    case HAM_DIAGONAL_STATIC: {
      korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
      add_meta_FID(prototype, FID, *diagonal_static_H_, state.current_sigma, *state.active_detect,
                   scale, state.dwell, V);
      return;
    }
    case HAM_SPINNING: {
      korvex::MetaPropagator propagator(spinning_of<T>(), V, flags, integration_timestep());
      // The last argument is the duration of the RF fragment, as in the sequence variant; there is
      // no fragment here, hence 0.0.
      add_periodic_FID(FID, propagator, scale, 0.0);
      return;
    }
    case HAM_DIAGONAL_SPINNING: {
      // A diagonal Hamiltonian commutes with itself at all times, so it needs no integration in
      // small steps, and 0.0 is passed where the general spinning case gives its time step.
      korvex::MetaPropagator propagator(*diagonal_spinning_H_, V, flags, 0.0);
      // Both branches cover one repeat period from t. A positive gamma_compute_steps sets the
      // number of divisions and selects the gamma variant; otherwise the period is divided by the
      // observations made in it.
      if (state.gamma_compute_steps > 0) {
        korvex::GammaInhomogeneousFID& prototype = FID_object<korvex::GammaInhomogeneousFID>();
        add_meta_FID(prototype, FID, propagator, state.gamma_compute_steps, state.current_sigma,
                     scale, t, t + state.repeat_period, *state.active_detect, V);
      } else {
        korvex::InhomogeneousFID& prototype = FID_object<korvex::InhomogeneousFID>();
        add_meta_FID(prototype, FID, propagator, state.observations_per_period, state.current_sigma,
                     scale, t, t + state.repeat_period, *state.active_detect, V);
      }
      return;
    }
  }
  throw korvex::InternalError("Unknown Hamiltonian type");
}

namespace time_domain_detail {

ThreadWarning<korvex::Failed>& pointbypoint_modulation_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Unimplemented potential optimisation - PhaseModulation + point-by-point (unsynchronised)",
      &program_warning_once, 3);
  return w;
}

// The channels' RF sequences of a fragment, as the sequence propagators take them.
korvex::BaseList<korvex::Sequence> channel_sequences(const CompSequenceBase& fragment) {
  const std::vector<korvex::Sequence>& channels = fragment.sequences();
  // The list refers to the fragment's own vector, so the fragment must outlive its use and its
  // channels must not be resized meanwhile. The cast only satisfies the constructor's non-const
  // pointer.
  return korvex::BaseList<korvex::Sequence>(channels.size(), const_cast<korvex::Sequence*>(channels.data()));
}

}  // namespace time_domain_detail

// Keeps one propagator in the object and tries to reassign it to the current Hamiltonian, timing
// and channels before building another. The caller gets a reference to the held object, which a
// later call may replace or clear, so it must not be kept across calls.
template <class T>
korvex::SequencePropagator& MasterObj::spinning_sequence_propagator(
    const korvex::BaseList<korvex::Sequence>& channels, int verbose, int flags, double dt,
    double origin, double period, double tolerance) {
  korvex::SequencePropagator* held = sequence_propagator_.get();
  if (held) {
    bool reassigned = false;
    try {
      reassigned =
          held->reassign(spinning_of<T>(), channels, verbose, flags, dt, origin, period, tolerance);
    } catch (...) {
      sequence_propagator_.clear();  // a refused reassignment leaves it unusable
      throw;
    }
    if (reassigned) return *held;
  }
  // The new propagator is constructed before reset releases the old one, so an exception from the
  // constructor leaves the held one in place.
  sequence_propagator_.reset(new korvex::SequencePropagator(spinning_of<T>(), channels, verbose,
                                                            flags, dt, origin, period, tolerance));
  return *sequence_propagator_;
}

// Handles only the static and the general spinning Hamiltonian, with T chosen as in add_td_of.
// Timing is settled first, for both acquisition modes: the dwell check, the start time, and the
// lengths of the fragment.
template <class T>
void MasterObj::add_sequence_td_of(korvex::BaseList<korvex::complex> FID, CompSequenceBase& fragment,
                                   const korvex::complex& scale) {
  acquisition_state& state = acquisition();
  using namespace time_domain_detail;
  const size_t N = FID.size();
  // The propagator places times to within the timing tolerance: a dwell time of no more than
  // twice that cannot be told apart from its neighbours.
  if (state.dwell <= 2.0 * pulseq().timing_tolerance) {
    std::ostringstream text;
    text << "the dwell time of an acquisition under a sequence (1/sw, " << state.dwell * 1e6
         << " us) is not above twice the timing tolerance (" << pulseq().timing_tolerance * 1e6
         << " us, par's tolerance)";
    input_error(text.str());
  }
  const int V = calculator_verbose();
  // Under a static Hamiltonian the fragment starts with the acquisition, whatever the time.
  const double t = hamobjtype_ == HAM_STATIC ? static_acquisition_start(calculation_time, state.dwell)
                                             : calculation_time;
  const int flags = fragment.propagator_flags();
  // Two lengths are kept apart: the period tells the sequence propagators how the channels repeat,
  // while the fragment's own duration goes to add_periodic_FID.
  const double period = acquisition_sequence_duration(fragment);
  const double duration = fragment.duration();
  const korvex::BaseList<korvex::Sequence> channels = channel_sequences(fragment);
  // The phase-modulated route needs a spinning Hamiltonian, a fragment that has a phase modulation
  // and the cache option on. If one is lacking, periodic acquisition uses the ordinary sequence
  // propagator. Point-by-point acquisition does not consult this flag.
  const bool modulated = hamobjtype_ == HAM_SPINNING && fragment.phase_modulation() && option_cache != 0;

  if (acquisition_pointbypoint) {
    korvex::AsynchronousFID& asynchronous =
        FIDObjectCache.emplace<korvex::AsynchronousFID>(V, t, state.dwell);
    const double end = t + static_cast<double>(N - 1) * state.dwell;
    switch (hamobjtype_) {
      case HAM_STATIC: {
        // Between RF events a static Hamiltonian does not change, so no integration step is needed
        // and 0.0 is passed for it.
        korvex::SequencePropagator propagator(static_of<T>(), channels, V, flags, 0.0, t, period,
                                              pulseq().timing_tolerance);
        add_meta_FID(asynchronous, FID, propagator, N - 1, state.current_sigma, scale, t, end,
                     state.detect_op, V);
        return;
      }
      case HAM_SPINNING: {
        // Point by point, the acquisition is integrated in steps of at most the time step.
        if (!within_integration_steps(end - t)) {
          // The text is put together only after the plain test has failed, which spares the
          // formatting for acquisitions within the limit.
          std::ostringstream what;
          what << "acquisition over " << (end - t) * 1e6 << " us";
          check_integration_steps(what.str(), end - t);
        }
        // The acquisition goes on with the sequence propagator below, so the warning concerns
        // speed and not the result; -nochecks suppresses it.
        if (fragment.phase_modulation() && !nochecks) pointbypoint_modulation_warning().raise();
        korvex::SequencePropagator propagator(spinning_of<T>(), channels, V, flags,
                                              integration_timestep(), t, period,
                                              pulseq().timing_tolerance);
        add_meta_FID(asynchronous, FID, propagator, N - 1, state.current_sigma, scale, t, end,
                     state.detect_op, V);
        return;
      }
    }
    // Diagonal types do not arrive here from add_td_of, which keeps them for its own cases.
    throw korvex::InternalError("Unknown Hamiltonian type");
  }

  if (state.repeat_period == 0.0 && sw_hertz != 0.0)
    throw korvex::InternalError("add_td: detect_period unset");
  switch (hamobjtype_) {
    case HAM_STATIC: {
      korvex::SequencePropagator propagator(static_of<T>(), channels, V, flags, 0.0, t, period,
                                            pulseq().timing_tolerance);
      // With two or more observations in a repeat period, the sequence can act differently in each
      // dwell, so the propagators span the whole period. Otherwise one propagator from t to t +
      // dwell serves every point, and the code below asks for a single step.
      if (state.observations_per_period >= 2) {
        korvex::PeriodicFID& prototype = FID_object<korvex::PeriodicFID>();
        add_meta_FID(prototype, FID, propagator, state.observations_per_period, state.current_sigma,
                     scale, t, t + state.repeat_period, *state.active_detect, V);
        return;
      }
      // Only the value 2 selects the eigenbasis route through StaticFID_H. The value 1, which
      // start-up gives to the options, takes StaticFID_U, as 0 does.
      const bool eigenbasis = option_forceeigenbasis == 2;
      if (verbose_general()) std::cout << "Force eigenbasis propagation: " << (eigenbasis ? "Yes\n" : "No\n");
      if (eigenbasis) {
        korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
        add_meta_FID(prototype, FID, propagator, 1, state.current_sigma, scale, t, t + state.dwell,
                     *state.active_detect, V);
      } else {
        korvex::StaticFID_U& prototype = FID_object<korvex::StaticFID_U>();
        add_meta_FID(prototype, FID, propagator, 1, state.current_sigma, scale, t, t + state.dwell,
                     *state.active_detect, V);
      }
      return;
    }
    case HAM_SPINNING: {
      if (modulated) {
        // This propagator is obtained from the fragment, so the one held in sequence_propagator_
        // is neither used nor changed on this route.
        korvex::PhaseModulatedPropagator& propagator = fragment.updatepm(*this);
        add_periodic_FID(FID, propagator, scale, duration);
        return;
      }
      // Taken by reference so that the next orientation can reuse it. The hint is given after
      // every fetch, because the propagator may have just been built or reassigned.
      korvex::SequencePropagator& propagator = spinning_sequence_propagator<T>(
          channels, V, flags, integration_timestep(), t, period, pulseq().timing_tolerance);
      // The propagators repeat over the repeat period, which rotor and fragment divide; the
      // fragment's own duration is seldom a multiple of the rotor period.
      propagator.synchronisation_hint(state.repeat_period);
      add_periodic_FID(FID, propagator, scale, duration);
      return;
    }
  }
  throw korvex::InternalError("Unknown Hamiltonian type");
}
