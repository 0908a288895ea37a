// sim/driver/DirectAcquisition.h: the acquisition directives' work: the timing of the direct
// acquisition when it is prepared, the acquisition of the remaining points of a row into the
// current data set, and the acquisition of a single point.
//
//   acq          direct_acquire: points acquired .. np - 1 of the row through add_td
//   acqpoint     acquire_point: one point, tr(detect sigma)
#ifndef QARVEL_DRIVER_DIRECTACQUISITION_H
#define QARVEL_DRIVER_DIRECTACQUISITION_H

#include "korvex/BaseList"
#include "korvex/complex"

class ActionDirectAcq;
class CompSequenceBase;
class DataStore;
class MasterObj;
namespace korvex {
class BlockedOperator;
template <class T>
class BlockedMatrix;
}

// The timing of the direct acquisition (set_acquisition_timing from the directive's
// synchronisation time); the directive's point-by-point flag follows it.
void set_acquisition_mode(ActionDirectAcq& directive);

// The period over which an acquisition sequence is propagated: its duration, or for a
// continuous-wave sequence the repeat period when that is not longer (else the warning
// "Continuous wave sequence with short duration may lead to inefficiences - consider using
// effectively infinite duration e.g. 1e6 for sequence: " with its name, once per sequence).
double acquisition_sequence_duration(const CompSequenceBase& sequence);

// Acquires points acquired_points .. np - 1 of the current row of the current data set, each
// scaled by the directive's factor x acquisition_scale x weight_orientation; t advances by
// one dwell per point and sigma is cleared (its storage kept in spent_sigma). Returns 0. Inside a control structure the input
// error "acq cannot be inside control / loop structure - did you mean to use acqn or
// acqpoint?"; nothing left to acquire warns "acquisition with zero data points to acquire".
int direct_acquire(MasterObj& master, ActionDirectAcq& directive, korvex::BlockedOperator& sigma,
                   double& t);

// The blocks of a spent sigma wait here for the next pulse program: direct_acquire clears
// sigma after exchanging its blocks with the held ones, and start_sigma, which sets sigma to
// the start operator, takes the held blocks back first when sigma is empty, so that the rows
// of a run assign one store again instead of allocating and freeing it each time.
korvex::BlockedMatrix<korvex::complex>& spent_sigma();
// sigma = start, through the blocks of spent_sigma when sigma is empty.
void start_sigma(korvex::BlockedOperator& sigma, const korvex::BlockedOperator& start);

// Adds detected_signal(sigma) x scale x acquisition_scale x weight_orientation to point
// acquired_points of the current row of target; the input error "acqpoint failed: FID
// already fully acquired" when the row is full. The result is 0 at the last point, else
// np - 1; sigma is left as it is.
int acquire_point(DataStore& target, const korvex::complex& scale, korvex::BlockedOperator& sigma);

#endif
