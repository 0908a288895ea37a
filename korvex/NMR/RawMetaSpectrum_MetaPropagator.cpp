// The spectrum meta-objects over meta-propagator handles.
#include "korvex/NMR/RawMetaSpectrum"

namespace korvex {

// Periodic and inhomogeneous spectra are both instantiated for this handle, in plain, Gamma and
// Gamma ED forms; the plain forms have no ED partner here.
template class RawMetaSpectrum<MetaPropagator, PeriodicSpectrum>;
template class RawMetaSpectrum<MetaPropagator, GammaPeriodicSpectrum>;
template class RawMetaSpectrum<MetaPropagator, GammaPeriodicSpectrumED>;
template class RawMetaSpectrum<MetaPropagator, InhomogeneousSpectrum>;
template class RawMetaSpectrum<MetaPropagator, GammaInhomogeneousSpectrum>;
template class RawMetaSpectrum<MetaPropagator, GammaInhomogeneousSpectrumED>;

}  // namespace korvex
