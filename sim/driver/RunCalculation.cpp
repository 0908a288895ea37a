// The calculation of a data set.
#include "sim/driver/RunCalculation.h"

#include "korvex/complex"
#include "sim/driver/ProgramStacks.h"
#include "sim/driver/Workers.h"
#include "sim/input/Dimensions.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/DataStore.h"

void prepare_data_set(DataStore& data) {
  if (np_points > 0) {
    const size_t rows = array_n0 ? array_n0 : 1;
    data.create(rows, static_cast<size_t>(np_points), korvex::complex(0.0),
                processing_state(true, sw_hertz));
  } else {
    data.clear();
  }
}

void run_calculation(MasterObj&, DataStore& result, int, bool all_processes) {
  calculation_phase = 1;
  prepare_data_set(result);
  if (!initialproc_stacks().empty()) {
    calculation_phase = 2;
    DataStore step;
    step.duplicate_structure(result);
    if (!result.empty()) step = korvex::complex(0.0);
    apply_procstacks(initialproc_stacks(), step);
    result = step;
  }
  sum_position = -1;
  calculation_phase = 3;
  if (!iscontroller && !all_processes) return;
  set_array_loop();
  if (iscontroller) apply_procstacks(proc_stacks(), result);
}
