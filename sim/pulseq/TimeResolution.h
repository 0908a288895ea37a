// sim/pulseq/TimeResolution.h: the program's spectrometer, whose time grid every RF timeline
// of a sequence fragment follows, and the system variable time_resolution that sets it.
//
//   spinsys { time_resolution 0.05 }     event times rounded up to the next 0.05 us
//   par { time_resolution=0.1 }          the same through the variable
#ifndef QARVEL_PULSEQ_TIMERESOLUTION_H
#define QARVEL_PULSEQ_TIMERESOLUTION_H

#include "korvex/NMR/Sequence"
#include "korvex/NMR/Spectrometer"
#include "sim/input/SystemVariables.h"

// The spectrometer of the run (resolution 0 at start).
korvex::Spectrometer& spectrometer();

// time_resolution: microseconds in the input, seconds in the spectrometer. A change hands
// the new value to the spectrometer (InvalidParameter "Spectrometer::time_resolution" for a
// negative one, the old value staying) and sets the global flush level to 3, so every
// fragment is laid out again.
class SysVar_tres : public SystemVariable<double*> {
 public:
  SysVar_tres();
  void changed() override;

 private:
  double seconds_ = 0.0;
};

SysVar_tres& time_resolution_variable();

// A new RF timeline on the spectrometer's grid (offset 0, tolerance 1 ns).
korvex::Sequence make_channel_sequence();

// spinsys: time_resolution [<resolution/us>]; without argument prints
// "time_resolution=<us> us".
void time_resolution_directive();

#endif
