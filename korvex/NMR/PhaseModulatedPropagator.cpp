/*
 * Thin front for a phase-modulated generator: the constructor takes the repeat period from the
 * generator's modulation, and the other calls are passed on to that generator after a checked
 * downcast.
 */
#include "korvex/NMR/PhaseModulatedPropagator"

namespace korvex {

PhaseModulatedPropagator::PhaseModulatedPropagator(BasePMSPropagator_* generator)
    : MetaPropagator(generator, generator->modulation().period()) {}

// The cast to a reference throws std::bad_cast if the base propagator is of another type.
BasePMSPropagator_& PhaseModulatedPropagator::pms_propagator() const {
  return dynamic_cast<BasePMSPropagator_&>(base_propagator());
}

void PhaseModulatedPropagator::set_time_offset(double x) { pms_propagator().set_time_offset(x); }

bool PhaseModulatedPropagator::all_cached() const { return pms_propagator().all_cached(); }

double PhaseModulatedPropagator::generator_period() const {
  return pms_propagator().modulation().period();
}

}  // namespace korvex
