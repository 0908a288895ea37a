// The master object's work function: the integration steps of a run.
#include "sim/state/MasterObj.h"

#include "sim/driver/PowderDriver.h"

void MasterObj::operator()(size_t start, size_t end, size_t index, size_t, size_t) {
  powder_work(*this, start, end, index);
}
