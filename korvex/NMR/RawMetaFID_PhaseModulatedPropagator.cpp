// The FID meta-objects over phase-modulated propagator handles.
#include "korvex/NMR/RawMetaFID"

namespace korvex {

template class RawMetaFID<PhaseModulatedPropagator, PeriodicFID>;
template class RawMetaFID<PhaseModulatedPropagator, GammaPeriodicFID>;

}  // namespace korvex
