// The FID meta-objects over sequence propagator handles.
#include "korvex/NMR/RawMetaFID"

namespace korvex {

template class RawMetaFID<SequencePropagator, PeriodicFID>;
template class RawMetaFID<SequencePropagator, GammaPeriodicFID>;
template class RawMetaFID<SequencePropagator, StaticFID_H>;
template class RawMetaFID<SequencePropagator, StaticFID_U>;
template class RawMetaFID<SequencePropagator, AsynchronousFID>;

}  // namespace korvex
