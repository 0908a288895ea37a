// sim/driver/MetaDrivers.h: the acquisition drivers of the meta-objects: each builds the
// meta-object of one combination of propagator source and calculator from a prototype (or,
// for the periodic FIDs, reassigns the one kept from the last acquisition) and runs it into
// the FID or the spectrum histogram; and the master object's prototype getters and periodic
// drivers over the calculator caches.
//
//   PeriodicFID& prototype = master.FID_object<PeriodicFID>();  // first: sets active_detect
//   add_meta_FID(prototype, fid, propagator, N, current_sigma, scale, time,
//                time + repeat_period, *active_detect, calculator_verbose());
#ifndef QARVEL_DRIVER_METADRIVERS_H
#define QARVEL_DRIVER_METADRIVERS_H

#include <cmath>
#include <cstddef>
#include <iostream>
#include <type_traits>
#include <typeinfo>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Histogram"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/MetaPropagator"
#include "korvex/NMR/PhaseModulatedPropagator"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/RawMetaSpectrum"
#include "korvex/NMR/SequencePropagator"
#include "korvex/NMR/calculator_interfaces"
#include "korvex/Warnings"
#include "korvex/complex"
#include "korvex/smartptr"
#include "sim/driver/SpectrumLines.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CalculatorCaches.h"
#include "sim/state/DetectionOverlap.h"
#include "sim/state/MasterObj.h"

// "sideband ignored in static/time-domain simulation": kind 3 under program_warning_once.
ThreadWarning<korvex::Failed>& sideband_ignored_warning();

// The run step of add_meta_FID: the eigenvalue restriction when selected_eigenvalue_block is set (a
// negative value is out of range: InvalidParameter "BaseMetaObj::eigenvalue out of range",
// the FID unchanged), the sideband warning when sideband is set, then FID += scale x the
// meta-object's signal.
template <class Meta>
void run_meta_FID(Meta& meta, korvex::BaseList<korvex::complex> FID,
                  const korvex::complex& scale) {
  if (selected_eigenvalue_block != eigenvalue_unset)
    meta.eigenvalue(static_cast<std::size_t>(static_cast<long>(selected_eigenvalue_block)));
  if (sideband != -10000) sideband_ignored_warning().raise();
  meta.add(FID, scale);
}

// How the meta-object of calculator F holds sigma0 and detect (see add_meta_FID).
template <class F>
constexpr korvex::operators_held meta_FID_operators =
    std::is_same_v<F, korvex::InhomogeneousFID> || std::is_same_v<F, korvex::PeriodicFID>
        ? korvex::operators_held::referred
        : korvex::operators_held::copied;

// The FID of nobs observations over [t1, t2] of propagator source P (seconds); none when
// detect cannot see sigma0 (see detection_overlaps). Points added before a failure stay in
// the FID. The inhomogeneous and the periodic FID only read the
// blocks of sigma0 and detect (the periodic FID steps sigma0's block on a copy of its own),
// so their meta-objects refer to them instead of copying them for each orientation; the
// other calculators may work on a block in place (a copy of a block shares its storage)
// and take copies.
template <class P, class F>
void add_meta_FID(F& prototype, korvex::BaseList<korvex::complex> FID, P& propagator,
                  std::size_t nobs, const korvex::BlockedOperator& sigma0,
                  const korvex::complex& scale, double t1, double t2,
                  const korvex::BlockedOperator& detect, int verbose) {
  if (!detection_overlaps(sigma0, detect)) return;
  korvex::RawMetaFID<P, F> meta(prototype, propagator, static_cast<int>(nobs), sigma0, detect, t1,
                                t2, verbose, meta_FID_operators<F>);
  run_meta_FID(meta, FID, scale);
}

// add_meta_FID (nothing when detect cannot see sigma0) on the meta-object that kept holds
// when it is of the same propagator source and calculator, reassigned to these arguments (the same bits as one made afresh, on the
// storage of the last), or else on a new one that kept then holds, so that rows and
// orientations one after another make their meta-object once. A refusal or failure leaves
// kept empty.
template <class P, class F>
void add_kept_meta_FID(korvex::smartptr<korvex::BaseFID_>& kept, F& prototype,
                       korvex::BaseList<korvex::complex> FID, P& propagator, std::size_t nobs,
                       const korvex::BlockedOperator& sigma0, const korvex::complex& scale,
                       double t1, double t2, const korvex::BlockedOperator& detect, int verbose) {
  if (!detection_overlaps(sigma0, detect)) return;
  using Meta = korvex::RawMetaFID<P, F>;
  korvex::BaseFID_* held = kept.get();
  Meta* meta = held && typeid(*held) == typeid(Meta) ? static_cast<Meta*>(held) : nullptr;
  try {
    if (meta) {
      meta->reassign(prototype, propagator, static_cast<int>(nobs), sigma0, detect, t1, t2,
                     verbose, meta_FID_operators<F>);
    } else {
      kept.clear();
      meta = new Meta(prototype, propagator, static_cast<int>(nobs), sigma0, detect, t1, t2,
                      verbose, meta_FID_operators<F>);
      kept.reset(meta);
    }
    run_meta_FID(*meta, FID, scale);
  } catch (...) {
    kept.clear();
    throw;
  }
}

// Only times within the acquisition matter to a time-independent Hamiltonian: after a very
// long evolution the current time t holds the dwell too coarsely (or not at all), and the
// acquisition is timed from 0 instead.
inline double static_acquisition_start(double t, double dwell_time) {
  return std::fabs((t + dwell_time) - t - dwell_time) <= 1e-9 * dwell_time ? t : 0.0;
}

// The FID of a static Hamiltonian, one dwell per point from the current time.
template <class P, class F>
void add_meta_FID(F& prototype, korvex::BaseList<korvex::complex> FID, P& hamiltonian,
                  const korvex::BlockedOperator& sigma0, const korvex::BlockedOperator& detect,
                  const korvex::complex& scale, double dwell_time, int verbose) {
  const double start = static_acquisition_start(calculation_time, dwell_time);
  add_meta_FID(prototype, FID, hamiltonian, 1, sigma0, scale, start, start + dwell_time, detect,
               verbose);
}

// The spectrum classes whose lines come in sidebands of a period.
template <class S>
constexpr bool sideband_spectrum = !std::is_same_v<S, korvex::StaticSpectrum> &&
                                   !std::is_same_v<S, korvex::StaticSpectrumED>;

// The lines of nobs steps over [t1, t2] (seconds) of propagator source P into the
// histogram, folded at sw, each amplitude times scale. A set sideband restricts the
// prototype, and so every later spectrum it serves until it is rebuilt; a sideband out of
// the calculator's range fails when the meta-object sets its steps.
template <class P, class S>
  requires sideband_spectrum<S>
void add_meta_spectrum(korvex::BaseHistogram<korvex::complex>& histogram,
                       const korvex::complex& scale, S& prototype, P& propagator,
                       std::size_t nobs, const korvex::BlockedOperator& sigma0, double sw,
                       double t1, double t2, const korvex::BlockedOperator& detect, int verbose) {
  if (sideband != -10000) prototype.set_sideband(sideband);
  if (!detection_overlaps(sigma0, detect)) return;
  korvex::RawMetaSpectrum<P, S> meta(prototype, propagator, static_cast<int>(nobs), sigma0,
                                     detect, t1, t2, verbose);
  add_spectrum(histogram, scale, meta, sw);
}

// The lines of a static source (a sequence propagator or a static Hamiltonian) over one
// dwell from the current time, never folded; a set sideband only warns.
template <class P, class S>
  requires(!sideband_spectrum<S>)
void add_meta_spectrum(korvex::BaseHistogram<korvex::complex>& histogram,
                       const korvex::complex& scale, S& prototype, P& source,
                       const korvex::BlockedOperator& sigma0,
                       const korvex::BlockedOperator& detect, double dwell_time, int verbose) {
  if (sideband != -10000) sideband_ignored_warning().raise();
  if (!detection_overlaps(sigma0, detect)) return;
  korvex::RawMetaSpectrum<P, S> meta(prototype, source, 1, sigma0, detect, calculation_time,
                                     calculation_time + dwell_time, verbose);
  add_spectrum(histogram, scale, meta, 0.0);
}

template <class S>
S& MasterObj::spectrum_object() {
  const S* held = SpectrumObjectCache.held<S>();
  bool valid = SpectrumObjectCache.tag() == spectrum_object_cache::slot<S>;
  if constexpr (gamma_calculator<S>)
    valid = valid && held->nobs == acquisition().observations_per_period;
  if constexpr (requires { held->sideband_restricted; })
    // An unset sideband lists every sideband, whatever an earlier acquisition restricted.
    valid = valid && !(sideband == -10000 && held->sideband_restricted);
  if (!valid)
    make_prototype<S>(SpectrumObjectCache, acquisition().observations_per_period,
                      calculator_verbose());
  refresh_ed_matching();
  return SpectrumObjectCache.object<S>();
}

template <class F>
F& MasterObj::FID_object() {
  const F* held = FIDObjectCache.held<F>();
  bool valid = FIDObjectCache.tag() == fid_object_cache::slot<F>;
  if constexpr (gamma_calculator<F>)
    valid = valid && held->nobs == acquisition().observations_per_period;
  if (!valid)
    make_prototype<F>(FIDObjectCache, acquisition().observations_per_period, calculator_verbose());
  constexpr bool sigma0_alone =
      std::is_same_v<F, korvex::StaticFID_H> || std::is_same_v<F, korvex::GammaInhomogeneousFID> ||
      std::is_same_v<F, korvex::InhomogeneousFID> || std::is_same_v<F, korvex::GammaPeriodicFID>;
  acquisition().active_detect = (acquisition().ED_matched && sigma0_alone)
                                    ? &acquisition().no_detect
                                    : &acquisition().detect_op;
  refresh_ed_matching();
  return FIDObjectCache.object<F>();
}

// The period of the propagators of a source: the handle's own.
template <class P>
double propagator_period(const P& propagator) {
  return propagator.period();
}
// A phase-modulated handle: the period of its phase-modulated generator.
inline double propagator_period(const korvex::PhaseModulatedPropagator& propagator) {
  return propagator.generator_period();
}

template <class P>
void MasterObj::add_periodic_FID(korvex::BaseList<korvex::complex> FID, P& propagator,
                                 const korvex::complex& scale, double period) {
  const int level = calculator_verbose();
  if (acquisition().gamma_compute_steps == 0) {
    korvex::PeriodicFID& prototype = FID_object<korvex::PeriodicFID>();
    add_kept_meta_FID(kept_meta_fid_, prototype, FID, propagator,
                      acquisition().observations_per_period, acquisition().current_sigma, scale,
                      calculation_time, calculation_time + acquisition().repeat_period,
                      *acquisition().active_detect, level);
    return;
  }
  korvex::GammaPeriodicFID& prototype = FID_object<korvex::GammaPeriodicFID>();
  if (period == 0.0) period = propagator_period(propagator);
  if (level) std::cout << "Propagator generator period: " << period * 1e6 << " us\n";
  double interval;
  std::size_t steps;
  set_fid_sampling(prototype, interval, steps, period);
  add_kept_meta_FID(kept_meta_fid_, prototype, FID, propagator, steps,
                    acquisition().current_sigma, scale, calculation_time,
                    calculation_time + interval, *acquisition().active_detect, level);
}

template <class P>
void MasterObj::add_periodic_spectrum(korvex::BaseHistogram<korvex::complex>& histogram,
                                      P& propagator, const korvex::complex& scale) {
  acquisition_state& state = acquisition();
  const double sw = static_cast<double>(state.observations_per_period) / state.repeat_period;
  const double t1 = calculation_time, t2 = calculation_time + state.repeat_period;
  const int level = calculator_verbose();
  if (state.gamma_compute_steps == 0) {
    korvex::PeriodicSpectrum& prototype = spectrum_object<korvex::PeriodicSpectrum>();
    add_meta_spectrum(histogram, scale, prototype, propagator, state.observations_per_period,
                      state.current_sigma, sw, t1, t2, state.detect_op, level);
  } else if (state.ED_matched) {
    korvex::GammaPeriodicSpectrumED& prototype = spectrum_object<korvex::GammaPeriodicSpectrumED>();
    add_meta_spectrum(histogram, scale, prototype, propagator, state.gamma_compute_steps,
                      state.current_sigma, sw, t1, t2, state.no_detect, level);
  } else {
    korvex::GammaPeriodicSpectrum& prototype = spectrum_object<korvex::GammaPeriodicSpectrum>();
    add_meta_spectrum(histogram, scale, prototype, propagator, state.gamma_compute_steps,
                      state.current_sigma, sw, t1, t2, state.detect_op, level);
  }
}

#endif
