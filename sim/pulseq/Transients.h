// sim/pulseq/Transients.h: the RF transient model of the spin system: the transients
// directive, the variables transient_amplitude<n> of the RF channels and what the pulses
// ask of them.
//
//   spinsys { channels 1H 13C   transients automatic 0.1 0 }
//   par { transient_amplitude2=0.2 }     the 13C channel's amplitude, every fragment rebuilt
#ifndef QARVEL_PULSEQ_TRANSIENTS_H
#define QARVEL_PULSEQ_TRANSIENTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "korvex/List"
#include "sim/input/SystemVariables.h"

// The transient amplitude of one RF channel (0-based index), in degrees per kHz of RF
// amplitude. A change hands the amplitude to the channel's pulse generator once the
// generators exist (they read the amplitudes when they are made) and sets the global flush
// level to 3.
class SysVar_trans : public SystemVariable<double*> {
 public:
  SysVar_trans(const std::string& name, size_t channel);
  void changed() override;
  size_t channel() const { return channel_; }
  double amplitude() const { return value_; }

 private:
  size_t channel_;
  double value_ = 0.0;
};

// The variable of each RF channel; empty before a transients directive.
size_t transient_variable_count();
SysVar_trans& transient_variable(size_t channel);

// The amplitudes of the channels, one per variable (empty without a transients directive).
korvex::List<double> transient_amplitudes();

// Under the automatic model: a finite pulse on the channel is built with transients when
// the channel's variable is not constant or not 0.
bool automatic_transients(size_t channel);

// The transient state of the RF channels at time t (seconds), kept by the acquisitions
// after each increment: nothing without a transient model; else one entry per RF channel
// and, under verbose general, "Storing transient state at t=<t>". The library's pulse
// generators keep no transient state of their own, so nothing more is handed over.
void store_transient_state(std::vector<double>& states, double t);
// Trailing transients are never pending; applying them to a propagator or handing them on
// to the channels does nothing.
inline bool trailing_transients_pending() { return false; }

// spinsys: transients manual|automatic <amplitude> ... with one amplitude per RF channel
// (model 2 or 1; another word: "Unknown transient model"). An amplitude that is not 0 turns
// the option phasemodulation from automatic to disabled.
void transients_directive();

#endif
