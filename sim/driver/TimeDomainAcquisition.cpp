// The time-domain acquisition of one orientation: the meta-object of the Hamiltonian type and
// the acquisition timing, fed into the points of the FID.
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/MetaPropagator"
#include "sim/driver/AcquisitionState.h"
#include "sim/driver/AcquisitionTiming.h"
#include "sim/driver/CalculationOptions.h"
#include "sim/driver/MasterObj.h"
#include "sim/driver/MetaDrivers.h"
#include "sim/driver/SequenceServices.h"
#include "sim/driver/StartDetect.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/pulseq/ActionDirectAcq.h"

void MasterObj::add_td(korvex::BaseList<korvex::complex> FID, const korvex::BlockedOperator& sigma,
                       double t, const ActionDirectAcq& acq, const korvex::complex& scale) {
  if (&sigma != &current_sigma) current_sigma = sigma;
  calculation_time = t;
  if (iscomplex())
    add_td_of<korvex::complex>(FID, acq, scale);
  else
    add_td_of<double>(FID, acq, scale);
}

template <class T>
void MasterObj::add_td_of(korvex::BaseList<korvex::complex> FID, const ActionDirectAcq& acq,
                          const korvex::complex& scale) {
  const size_t N = FID.size();
  const bool sequence = acq.sequence() != nullptr;
  const int V = calculator_verbose();
  const double t = calculation_time;

  if (N == 1 || (!sequence && Hempty())) {
    const korvex::complex value = detected_signal(current_sigma) * scale;
    if (V > 1) std::cout << "Adding " << value << " to FID\n";
    for (size_t k = 0; k < N; k++) FID(k) += value;
    return;
  }

  const bool diagonal = hamobjtype_ == HAM_DIAGONAL_STATIC || hamobjtype_ == HAM_DIAGONAL_SPINNING;
  // Propagation under the RF of an acquisition sequence is left to the sequence code.
  if (sequence && !diagonal) throw korvex::InternalError("add_td: acquisition sequences not available");
  const int flags = default_propagator_flags();

  if (acquisition_pointbypoint) {
    korvex::AsynchronousFID& asynchronous = FIDObjectCache.emplace<korvex::AsynchronousFID>(V, t, dwell);
    const double end = t + static_cast<double>(N - 1) * dwell;
    switch (hamobjtype_) {
      case HAM_STATIC: {
        korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
        add_meta_FID(prototype, FID, static_of<T>(), current_sigma, *active_detect, scale, dwell, V);
        return;
      }
      case HAM_SPINNING: {
        korvex::MetaPropagator propagator(spinning_of<T>(), V, flags, integration_timestep());
        add_meta_FID(asynchronous, FID, propagator, N - 1, current_sigma, scale, t, end, detect_op, V);
        return;
      }
      case HAM_DIAGONAL_STATIC:
      case HAM_DIAGONAL_SPINNING:
        block_input_error(
            "par",
            "cannot combine diagonal Hamiltonian with point by point acquisition (unexpected "
            "combination of -enable/-disable flags?)");
    }
    throw korvex::InternalError("Unknown Hamiltonian type");
  }

  if (repeat_period == 0.0 && sw_hertz != 0.0) throw korvex::InternalError("add_td: detect_period unset");
  switch (hamobjtype_) {
    case HAM_STATIC: {
      korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
      add_meta_FID(prototype, FID, static_of<T>(), current_sigma, *active_detect, scale, dwell, V);
      return;
    }
    case HAM_DIAGONAL_STATIC: {
      korvex::StaticFID_H& prototype = FID_object<korvex::StaticFID_H>();
      add_meta_FID(prototype, FID, *diagonal_static_H_, current_sigma, *active_detect, scale, dwell, V);
      return;
    }
    case HAM_SPINNING: {
      korvex::MetaPropagator propagator(spinning_of<T>(), V, flags, integration_timestep());
      add_periodic_FID(FID, propagator, scale, 0.0);
      return;
    }
    case HAM_DIAGONAL_SPINNING: {
      korvex::MetaPropagator propagator(*diagonal_spinning_H_, V, flags, 0.0);
      if (gamma_compute_steps > 0) {
        korvex::GammaInhomogeneousFID& prototype = FID_object<korvex::GammaInhomogeneousFID>();
        add_meta_FID(prototype, FID, propagator, gamma_compute_steps, current_sigma, scale, t,
                     t + repeat_period, *active_detect, V);
      } else {
        korvex::InhomogeneousFID& prototype = FID_object<korvex::InhomogeneousFID>();
        add_meta_FID(prototype, FID, propagator, observations_per_period, current_sigma, scale, t,
                     t + repeat_period, *active_detect, V);
      }
      return;
    }
  }
  throw korvex::InternalError("Unknown Hamiltonian type");
}
