// sim/driver/SequenceServices.h: what the master object hands to the pulse sequences: the
// propagator flags of each Hamiltonian partition and the static Hamiltonian for the pulse
// generators.
#ifndef QARVEL_DRIVER_SEQUENCESERVICES_H
#define QARVEL_DRIVER_SEQUENCESERVICES_H

#include "korvex/BlockedMatrix"
#include "korvex/List"

// Builds the flag table: 4 when synchronise is disabled, plus 2 when combinepropagators is
// not disabled, in every entry ("Default propagator flags: " under verbose general above
// level 1). One entry per Hamiltonian partition, at least one.
void setup_default_propagator_flags(size_t partitions);
const korvex::List<int>& propagator_flag_table();
// The first entry (0 before the set-up).
int default_propagator_flags();

// Hands a new first-order static Hamiltonian to the pulse generators of the sequences.
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<double>& H);
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<korvex::complex>& H);

#endif
