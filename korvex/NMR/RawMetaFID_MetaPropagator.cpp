// The FID meta-objects over meta-propagator handles.
#include "korvex/NMR/RawMetaFID"

namespace korvex {

template class RawMetaFID<MetaPropagator, PeriodicFID>;
template class RawMetaFID<MetaPropagator, GammaPeriodicFID>;
template class RawMetaFID<MetaPropagator, InhomogeneousFID>;
template class RawMetaFID<MetaPropagator, GammaInhomogeneousFID>;
template class RawMetaFID<MetaPropagator, AsynchronousFID>;

}  // namespace korvex
