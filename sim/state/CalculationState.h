// sim/state/CalculationState.h: what the powder loop keeps of the calculation in progress for
// the pulse programs and the fits: the flush level of the pulse programs, the data set the
// acquisitions write to, and the shape of the last result.
#ifndef QARVEL_STATE_CALCULATIONSTATE_H
#define QARVEL_STATE_CALCULATIONSTATE_H

#include <cstddef>

#include "korvex/List"

class DataStore;

// What the pulse programs must update before they run on the orientation (flush_level_name):
// 0 nothing, 1 the gamma angle changed, 2 the Hamiltonian or RF changed, 3 a full rebuild.
extern int flush_level;
// Points of the last result and the length of each of its rows (empty for an empty result).
extern size_t result_points;
extern korvex::List<size_t> result_row_lengths;

// The data set the acquisitions of the current step write to; Undefined
// "current_data_set" before one was set.
DataStore& current_data_set();
void current_data_set(DataStore& target);

#endif
