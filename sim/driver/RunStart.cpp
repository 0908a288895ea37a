// Run-start settings.
#include "sim/driver/RunStart.h"

#include "sim/input/ValueServices.h"

void set_library_settings() { calculation_phase = 1; }

void register_run_variables() {}
