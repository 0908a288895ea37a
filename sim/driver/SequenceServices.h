// sim/driver/SequenceServices.h: what the master object hands to the pulse sequences: the
// static Hamiltonian for the pulse generators.
#ifndef QARVEL_DRIVER_SEQUENCESERVICES_H
#define QARVEL_DRIVER_SEQUENCESERVICES_H

#include "korvex/BlockedMatrix"
#include "korvex/List"

// Hands a new first-order static Hamiltonian to the pulse generators of the sequences.
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<double>& H);
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<korvex::complex>& H);

#endif
