// The FID meta-objects over static Hamiltonians.
#include "korvex/NMR/RawMetaFID"

namespace korvex {

template class RawMetaFID<BlockedStaticHamiltonian<double>, StaticFID_H>;
template class RawMetaFID<BlockedStaticHamiltonian<complex>, StaticFID_H>;
template class RawMetaFID<BlockedDiagonalStaticHamiltonian, StaticFID_H>;

}  // namespace korvex
