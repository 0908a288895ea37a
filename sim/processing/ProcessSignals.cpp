// sim/processing/ProcessSignals.cpp: synthetic lines added to time- or frequency-domain rows.
#include "sim/processing/ProcessSignals.h"

#include <algorithm>
#include <iostream>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/NMR/periodic_kernels"
#include "sim/input/HistogramMaker.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Values.h"
#include "sim/input/Variable.h"
#include "sim/processing/ListRange.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

// Adds synthetic lines to a row, as complex exponentials in the time domain or as histogram
// entries in the frequency domain. Frequencies, amplitudes and optional phases come from variables
// whose values are read afresh at each exec, so a value stored through set takes effect the next
// time a row is processed. The subsid numbers given to the variables at parsing are the ones that
// source and printvariablename recognise. List lengths are checked before list_value is used,
// which lets a single value serve every line.
double list_value(const korvex::BaseList<double>& values, size_t i) {
  return values.size() == 1 ? values(0) : values(i);
}

ProcessAddSignals::ProcessAddSignals(VariableBase* frequencies, VariableBase* amplitudes,
                                     VariableBase* phases)
    : ProcessCommand(PROC_HAS1D), frequencies_(frequencies), amplitudes_(amplitudes),
      phases_(phases) {}

// Gives null for an unknown subsid, and also for subsid 4 when the command has no phase argument.
VariableBase* ProcessAddSignals::source(int subsid) const {
  switch (subsid) {
    case 7:
      return frequencies_;
    case 15:
      return amplitudes_;
    case 4:
      return phases_;
  }
  return nullptr;
}

void ProcessAddSignals::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << "addsignals_";
  switch (subsid) {
    case 7:
      ostr << "frequency";
      return;
    case 15:
      ostr << "intensity";
      return;
    case 4:
      ostr << "phase";
      return;
  }
  throw korvex::InternalError("AddSignals::printvariablename: unknown subsid");
}

void ProcessAddSignals::set(double value, int subsid) {
  // A one-element list applies the value to every line, whatever the length of the other lists.
  korvex::List<double> one(1, value);
  set(one, subsid);
}

void ProcessAddSignals::set(const korvex::BaseList<double>& values, int subsid) {
  VariableBase* target = source(subsid);
  if (!target) throw korvex::InternalError("ProcessAddSignals::set");
  // Comparing the storage addresses skips the assignment when values is already the target's own
  // list.
  if (values.vector() != target->value.vector()) target->value = values;
}

std::ostream& ProcessAddSignals::print(std::ostream& ostr) const {
  ostr << "addsignals ";
  frequencies_->print(ostr);
  ostr << ' ';
  amplitudes_->print(ostr);
  if (phases_) {
    ostr << ' ';
    phases_->print(ostr);
  }
  return ostr;
}

// exec -> checks | time domain: one exponential per line | frequency domain: histogram lines
void ProcessAddSignals::exec(korvex::BaseList<complex> row, processing_state& state) {
  const double sw = state.sw;
  // Time-domain frequencies are divided by sw below, so zero must be refused first.
  if (sw == 0.0) input_error("Can't apply addsignals when spectral width is undefined");
  const korvex::BaseList<double> frequencies = frequencies_->value;
  const korvex::BaseList<double> amplitudes = amplitudes_->value;
  // Stands in for missing phases, so the check for ignored phases at the end finds nothing to
  // report.
  static const korvex::List<double> no_phases;
  const korvex::BaseList<double> phases = phases_ ? phases_->value : no_phases;
  // The longest list sets the number of lines. For 100 [1,2] [0,90] that is 2, and the single
  // frequency is used for both.
  size_t lines = std::max(frequencies.size(), amplitudes.size());
  if (phases_) lines = std::max(lines, phases.size());
  // A list of another length, such as 2 entries against 3 lines, would make list_value read past
  // its end.
  const auto agrees = [lines](size_t n) { return n == 1 || n == lines; };
  if (!agrees(frequencies.size()) || !agrees(amplitudes.size()) ||
      (phases_ && !agrees(phases.size())))
    input_error("addsignals: lists have different lengths");
  if (state.istime) {
    for (size_t i = lines; i-- > 0;) {
      // The exponential takes its frequency as a fraction of the spectral width: 100 Hz with sw =
      // 1000 gives 0.1.
      const double fraction = list_value(frequencies, i) / sw;
      const double amplitude = list_value(amplitudes, i);
      complex scale(amplitude);
      if (phases_) {
        const double phase = list_value(phases, i);
        if (verbose & VER_GEN)
          std::cout << "Adding line of fractional frequency " << fraction << ", amplitude "
                    << amplitude << " and phase " << phase << " degrees\n";
        // The phase is in degrees: 90 becomes pi/2 radians before it turns the amplitude into a
        // complex factor.
        scale = amplitude * korvex::expi(phase * std::numbers::pi / 180.0);
      }
      korvex::add_FID(row, scale, fraction);
    }
    return;
  }
  {
    HistogramMaker maker(row, sw);
    // Here frequencies go in as Hz, undivided, because the maker was given sw.
    for (size_t i = 0; i < lines; ++i)
      maker.histogram().add(complex(list_value(amplitudes, i)), list_value(frequencies, i));
  }
  // Phases have no effect on histogram lines. One warning is enough for the row, hence the break
  // at the first non-zero phase.
  for (size_t i = 0; i < phases.size(); ++i)
    if (phases(i) != 0.0) {
      every_warning("non-zero phase parameter has been ignored (frequency domain addsignals)").raise();
      break;
    }
}

ProcessCommand* ProcessAddSignals_create() {
  const int flags = processing_sum_flag() | PARSE_LIST;
  Variable frequency_link(7), amplitude_link(15), phase_link(4);
  VariableBase* frequencies = parse_double_variable(frequency_link, flags);
  VariableBase* amplitudes = parse_double_variable(amplitude_link, flags);
  VariableBase* phases = parser_nextisargument() ? parse_double_variable(phase_link, flags) : nullptr;
  // Amplitudes that are not constant may still change after parsing, so only constant ones are
  // tested.
  if (amplitudes->isconst) {
    // An empty list also leaves this true, which is the "missing" case of the message.
    bool all_zero = true;
    for (double a : elements(amplitudes->value)) all_zero = all_zero && a == 0.0;
    if (all_zero)
      context_warning(
          "amplitudes are all zero (or missing).  Note that argument order is <freq> <amp> "
          "<phase>.",
          true)
          .raise();
  }
  return new ProcessAddSignals(frequencies, amplitudes, phases);
}

void register_signal_commands() { get_proc_Factory()["addsignals"] = &ProcessAddSignals_create; }
