// The master object's services to the pulse sequences.
#include "sim/driver/SequenceServices.h"

#include <algorithm>
#include <iostream>

#include "sim/driver/CalculationOptions.h"
#include "sim/input/ProgramServices.h"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/pulseq/PulseqSettings.h"

namespace {

korvex::List<int>& partition_flags() {
  static korvex::List<int> table;
  return table;
}

}  // namespace

void setup_default_propagator_flags(size_t partitions) {
  int flags = 0;
  if (option_synchronise == 0) flags |= 4;
  if (combinepropagators != 0) flags |= 2;
  partition_flags().create(static_cast<long>(std::max<size_t>(1, partitions)), flags);
  if ((verbose & VER_GEN) && verbose_level > 1) std::cout << "Default propagator flags: " << flags << '\n';
}

const korvex::List<int>& propagator_partition_flags() { return partition_flags(); }

int default_propagator_flags() { return partition_flags().empty() ? 0 : partition_flags().front(); }

void hand_over_static_hamiltonian(const korvex::BlockedMatrix<double>& H) { pulse_generators_Hsystem(H); }
void hand_over_static_hamiltonian(const korvex::BlockedMatrix<korvex::complex>& H) {
  pulse_generators_Hsystem(H);
}
