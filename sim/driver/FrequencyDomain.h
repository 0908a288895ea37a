// sim/driver/FrequencyDomain.h: the frequency-domain branch of the direct acquisition: the
// spectral lines of the master object's acquisition into a histogram over the data row.
#ifndef QARVEL_DRIVER_FREQUENCYDOMAIN_H
#define QARVEL_DRIVER_FREQUENCYDOMAIN_H

#include "korvex/BaseList"
#include "korvex/NMR/BlockedOperator"
#include "korvex/complex"
#include "korvex/Warnings"

class ActionDirectAcq;
class MasterObj;

// The lines of acq from sigma at time t (seconds), times scale, into a histogram over row
// with the current sw (binned, or their signal in pseudohistogram mode). A spinning
// calculation without -fold raises the MAS folding warning once. The element type of the
// Hamiltonian (complex_hamiltonian) is the master object's own, which add_freq follows.
void add_frequency_domain(MasterObj& master, korvex::BaseList<korvex::complex> row,
                          bool complex_hamiltonian, const korvex::BlockedOperator& sigma, double t,
                          const ActionDirectAcq& acq, const korvex::complex& scale);

// "frequency domain MAS propagation but without folding of spectral histogram\nConsider
// adding histogram method -fold to par" (once).
ThreadWarning<korvex::Failed>& mas_without_fold_warning();

#endif
