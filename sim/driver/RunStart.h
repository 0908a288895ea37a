// sim/driver/RunStart.h: the settings made once the master object exists, before the pulse
// programs are read.
#ifndef QARVEL_DRIVER_RUNSTART_H
#define QARVEL_DRIVER_RUNSTART_H

// Hands the check tolerance (none under -nochecks), the zero tolerance, the verbosity and the
// -abort flag to the library; the run stage becomes 1.
void set_library_settings();
// The system variables of the run: time, and rotor_phase when spinning.
void register_run_variables();

#endif
