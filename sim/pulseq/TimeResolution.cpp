// The spectrometer's time grid and the variable that sets it.
#include "sim/pulseq/TimeResolution.h"

#include <iostream>

#include "sim/input/Tokens.h"
#include "sim/state/CalculationState.h"

// Keeps the run's single spectrometer and the variable that writes its time grid. The directive
// either prints the grid in microseconds or has the variable parse a value, and a change reaches
// the spectrometer through changed(). New sequences are built on that same object.
korvex::Spectrometer& spectrometer() {
  static korvex::Spectrometer instance;
  return instance;
}

SysVar_tres::SysVar_tres() : SystemVariable<double*>("time_resolution", &seconds_, 0, 1e6) {}

void SysVar_tres::changed() {
  spectrometer().time_resolution(seconds_);
  // Raised after the spectrometer has taken the value: a refused negative one throws first and
  // leaves the level as it was.
  flush_level = 3;
}

SysVar_tres& time_resolution_variable() {
  static auto& v = *new SysVar_tres;
  return v;
}

korvex::Sequence make_channel_sequence() { return korvex::Sequence(spectrometer()); }

void time_resolution_directive() {
  if (!parser_haveargument()) {
    std::cout << "time_resolution=" << (spectrometer().time_resolution() * 1e6) << " us\n";
    return;
  }
  time_resolution_variable().parse();
}
