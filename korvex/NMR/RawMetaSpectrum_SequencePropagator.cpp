// The spectrum meta-objects over sequence propagators.
#include "korvex/NMR/RawMetaSpectrum"

namespace korvex {

template class RawMetaSpectrum<SequencePropagator, PeriodicSpectrum>;
template class RawMetaSpectrum<SequencePropagator, GammaPeriodicSpectrum>;
template class RawMetaSpectrum<SequencePropagator, GammaPeriodicSpectrumED>;
// Static spectra join the periodic ones for this handle, and here the ED form pairs directly with
// the plain type.
template class RawMetaSpectrum<SequencePropagator, StaticSpectrum>;
template class RawMetaSpectrum<SequencePropagator, StaticSpectrumED>;

}  // namespace korvex
