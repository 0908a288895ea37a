// The spectrum meta-objects over phase-modulated propagator handles.
#include "korvex/NMR/RawMetaSpectrum"

namespace korvex {

template class RawMetaSpectrum<PhaseModulatedPropagator, PeriodicSpectrum>;
template class RawMetaSpectrum<PhaseModulatedPropagator, GammaPeriodicSpectrum>;
template class RawMetaSpectrum<PhaseModulatedPropagator, GammaPeriodicSpectrumED>;

}  // namespace korvex
