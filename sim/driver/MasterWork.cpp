// The master object's work function: the integration steps of a run.
#include "sim/driver/MasterObj.h"

void MasterObj::operator()(size_t, size_t, size_t, size_t, size_t) {}
