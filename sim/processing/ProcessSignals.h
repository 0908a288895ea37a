// sim/processing/ProcessSignals.h: the command addsignals, which adds synthetic lines to a
// data set: undamped complex exponentials in the time domain, histogram lines in the
// frequency domain.
//
//   addsignals [100,200] 1          two lines of amplitude 1 at 100 and 200 Hz
//   addsignals 100 [1,2] [0,90]     amplitudes and phases (degrees) per line
#ifndef QARVEL_PROCESSING_PROCESSSIGNALS_H
#define QARVEL_PROCESSING_PROCESSSIGNALS_H

#include <iosfwd>

#include "korvex/BaseList"
#include "sim/processing/ProcessCommand.h"

class VariableBase;

// The only element of a one-element list, else element i.
double list_value(const korvex::BaseList<double>& values, size_t i);

// addsignals frequencies amplitudes [phases]. Settable: 7 "addsignals_frequency", 15
// "addsignals_intensity", 4 "addsignals_phase"; a value or a list replaces the source's
// values.
class ProcessAddSignals : public ProcessCommand {
 public:
  // phases may be null.
  ProcessAddSignals(VariableBase* frequencies, VariableBase* amplitudes, VariableBase* phases);
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int subsid) override;
  void set(const korvex::BaseList<double>& values, int subsid) override;
  std::ostream& print(std::ostream& ostr) const override;
  using ProcessCommand::exec;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;

 private:
  VariableBase* source(int subsid) const;
  VariableBase* frequencies_;
  VariableBase* amplitudes_;
  VariableBase* phases_;
};

ProcessCommand* ProcessAddSignals_create();
// Enters addsignals into the proc map.
void register_signal_commands();

#endif
