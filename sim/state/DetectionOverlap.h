// sim/state/DetectionOverlap.h: whether a detection operator can see anything of the
// density matrix it is traced with.
#ifndef QARVEL_STATE_DETECTIONOVERLAP_H
#define QARVEL_STATE_DETECTIONOVERLAP_H

#include "korvex/NMR/BlockedOperator"

// False when detect (not empty) shares no block with sigma: the two are of other coherence
// orders, or of the same order between other blocks, so that every trace of detect with
// sigma propagated under a Hamiltonian that keeps the blocks is zero. Then the FID is zero,
// and "Warning: sigma0 and detection operator do not overlap:" and the two block patterns
// go to standard error (after the worker prefix), once for each pair of patterns met in
// a process. An empty detect (sigma0 detected against itself) always overlaps.
bool detection_overlaps(const korvex::BlockedOperator& sigma, const korvex::BlockedOperator& detect);

#endif
