// The calculation of a data set.
#include "sim/driver/RunCalculation.h"

#include "korvex/complex"
#include "sim/input/Dimensions.h"
#include "sim/input/SystemVariables.h"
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
