// The spectrum meta-objects over static Hamiltonians.
#include "korvex/NMR/RawMetaSpectrum"

namespace korvex {

// Each of the three static Hamiltonian types is paired with both StaticSpectrum and
// StaticSpectrumED, so adding a Hamiltonian type to this list takes two lines.
template class RawMetaSpectrum<BlockedStaticHamiltonian<double>, StaticSpectrum>;
template class RawMetaSpectrum<BlockedStaticHamiltonian<double>, StaticSpectrumED>;
template class RawMetaSpectrum<BlockedStaticHamiltonian<complex>, StaticSpectrum>;
template class RawMetaSpectrum<BlockedStaticHamiltonian<complex>, StaticSpectrumED>;
template class RawMetaSpectrum<BlockedDiagonalStaticHamiltonian, StaticSpectrum>;
template class RawMetaSpectrum<BlockedDiagonalStaticHamiltonian, StaticSpectrumED>;

}  // namespace korvex
