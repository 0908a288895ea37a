// The master object's services to the pulse sequences.
#include "sim/driver/SequenceServices.h"

#include "sim/pulseq/PulseGenerators.h"

void hand_over_static_hamiltonian(const korvex::BlockedMatrix<double>& H) { pulse_generators_Hsystem(H); }
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<korvex::complex>& H) {
  pulse_generators_Hsystem(H);
}
