// What the powder loop keeps of the calculation in progress.
#include "sim/state/CalculationState.h"

#include "korvex/Exceptions"

int flush_level = 0;
size_t result_points = 0;
korvex::List<size_t> result_row_lengths;

namespace {

DataStore* current_target = nullptr;

}  // namespace

DataStore& current_data_set() {
  if (!current_target) throw korvex::Undefined("current_data_set");
  return *current_target;
}

void current_data_set(DataStore& target) { current_target = &target; }
