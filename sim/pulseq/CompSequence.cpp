// Sequence fragments: their parameters, dirty states, printing and full layout.
#include "sim/pulseq/CompSequence.h"

#include <cmath>
#include <iostream>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/driver/CalculationOptions.h"
#include "sim/driver/OperatorSpecs.h"
#include "sim/driver/ReportOption.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/PulseqSettings.h"

namespace {

ThreadWarning<korvex::Failed>& off_resonance_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Sequence with continuous off-resonance irradiation detected.  This may behave strangely.  "
      "Consider whether -coherent flag is appropriate for: ",
      &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& no_phase_modulation_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "NB. Fast MAS+RF propagation could not be applied to sequence (verbose -general gives more "
      "information): ",
      &program_warning_once, 3, std::cout);
  return w;
}

}  // namespace

const char* dirty_state_name(int status) { return flush_level_name(status); }

CompSequenceBase::CompSequenceBase(const CompSequenceBase& source)
    : Setable(source),
      sequences_(source.sequences_),
      channel_ends_(source.channel_ends_),
      cw_(source.cw_),
      synctime_(source.synctime_),
      partitioning_type_(source.partitioning_type_),
      name_(source.name_),
      synchint_(source.synchint_),
      duration_(source.duration_),
      status_(DIRTY_LAYOUT) {}

void CompSequenceBase::printvariablename(std::ostream& ostr, int) const { ostr << name_ << "_synctime"; }

void CompSequenceBase::set(double value, int subsid) {
  switch (subsid) {
    case 15:
      if (value < 0.0) input_error("synchronisation time can't be <0");
      synctime_ = 1e-6 * value;
      return;
    case 16:
      if (value < 0.0) input_error("synchronisation hint can't be <0");
      synchint_ = static_cast<size_t>(round_to_int(value));
      return;
    default:
      throw korvex::InternalError("CompSequenceBase::set");
  }
}

void CompSequenceBase::clear() {
  sequences_.clear();
  duration_ = 0.0;
  status_ = DIRTY_CLEAN;
  cw_ = true;
}

double CompSequenceBase::duration() const {
  if (status_ >= DIRTY_LAYOUT) throw korvex::Failed("CompSequence: info requested while sequence is in undefined state");
  return duration_;
}

double CompSequenceBase::duration_rebuilding() {
  if (status_ >= DIRTY_LAYOUT) bring_up_to_date();
  return duration_;
}

void CompSequenceBase::flagdirty(int level) {
  if (level <= status_) return;
  status_ = level;
  if (tracing_general())
    std::cout << "Increased 'dirty' status of " << name_ << " to: " << dirty_state_name(level) << '\n';
}

void CompSequenceBase::bring_up_to_date() {
  if (status_ == DIRTY_LAYOUT)
    full_rebuild();
  else if (status_ != DIRTY_CLEAN)
    update(status_);
  status_ = DIRTY_CLEAN;
}

void CompSequenceBase::update(int level) {
  refresh_phase_modulation(level);
  if (tracing_general()) std::cout << "Clearing propagator cache for " << name_ << '\n';
}

void CompSequenceBase::refresh_phase_modulation(int level) {
  const bool trace = tracing_general();
  if (trace) std::cout << "PhaseModulation: needs refresh: " << (level > 1 ? "Yes" : "No") << '\n';
  if (level <= 1 || spin_rate == 0.0) {
    if (level > 1) modulation_.reset();
    return;
  }
  modulation_.reset();
  if (phasemodulation != 0 && duration_ != 0.0) {
    double period = duration_;
    const double rotor_period = 1.0 / std::fabs(spin_rate);
    if (cw_ && period > rotor_period) period = rotor_period;
    if (trace) {
      std::cout << "PhaseModulation: checking whether phase modulation is possible for sequence " << name_
                << '\n';
      std::cout << "PhaseModulation: effective RF period: " << period * 1e6 << " us\n";
    }
    try {
      const korvex::BaseList<korvex::Sequence> channels(sequences_.size(), sequences_.data());
      modulation_ = std::make_unique<korvex::PhaseModulation>(channels, verbose_general() ? verbose_level : 0, 2,
                                                              period, timing_tolerance);
      if (trace) std::cout << "PhaseModulation: created new PhaseModulation object\n";
    } catch (const korvex::MatrixException& exc) {
      if (verbose_general())
        std::cout << "Sequence " << name_ << " could not be reduced to phase modulation: " << exc;
      else
        no_phase_modulation_warning().raise(name_.c_str());
    }
    if (modulation_ && cw_ && !modulation_->isCW()) {
      std::cerr << "Internal error: PhaseModulation object created from CW sequence " << name_
                << " is not itself CW!\n";
      error_exit(3);
    }
  }
  const std::string description = "phase modulated optimisation for sequence " + name_;
  report_option(phasemodulation, description.c_str(), modulation_ != nullptr, "phasemodulation");
}

void CompSequenceBase::full_rebuild() {
  duration_ = raw_rebuild();
  cw_ = true;
  bool off_resonance = false;
  const double tolerance = timing_tolerance;
  for (size_t i = 0; i < sequences_.size(); ++i) {
    korvex::Sequence& sequence = sequences_[i];
    const double end = channel_ends_[i];
    if (tracing_general()) std::cout << "Overall duration on channel " << (i + 1) << ": " << end * 1e6 << " us\n";
    if (sequence.events().empty() && end == 0.0) continue;
    sequence.fix_boundaries(tolerance, end - tolerance);
    if (i == 0)
      duration_ = end;
    else if (std::fabs(end - duration_) > 1e-8)
      throw korvex::Failed("Sync failure: sequences on different channels have different durations");
    const auto& events = sequence.events();
    if (events.size() > 1 || (events.size() == 1 && events.front().end - events.front().start != duration_)) {
      cw_ = false;
    } else if (events.size() == 1) {
      const auto* pulse = dynamic_cast<const korvex::RFPulseEvent*>(events.front().event);
      if (pulse && pulse->offset() != 0.0 && !(pulse->flags() & 1)) off_resonance = true;
    }
  }
  update(DIRTY_LAYOUT);
  status_ = DIRTY_CLEAN;
  if (verbose_general()) {
    std::cout << "Reconstructed sequence: " << name_ << '\n';
    print(std::cout);
    if (verbose_level > 1) std::cout << "Overall duration: " << duration_ * 1e6 << " us\n";
  }
  if (cw_ && off_resonance) off_resonance_warning().raise(name_.c_str(), true);
}

std::ostream& CompSequenceBase::print(std::ostream& ostr) const {
  ostr << name_ << " (" << dirty_state_name(status_) << ")\n";
  if (status_ != DIRTY_LAYOUT) {
    const bool several = rf_channel_nuclei().size() > 1;
    for (size_t i = 0; i < sequences_.size(); ++i) {
      if (sequences_[i].events().empty()) continue;
      if (several) ostr << "Channel " << (i + 1) << '\n';
      ostr << sequences_[i];
    }
    ostr << "Total duration: ";
    korvex::printtime(ostr, 2, duration_);
    ostr << "\nCW: " << (cw_ ? "Yes" : "No") << '\n';
  }
  ostr << "Synchronise over: ";
  if (synctime_ != 0.0)
    ostr << synctime_ * 1e6 << " us";
  else
    ostr << "<unspecified>";
  ostr << '\n';
  if (tracing_general()) ostr << "Partitioning type: " << partitioning_type_ << '\n';
  return ostr;
}

void SyncSequence::clear() {
  events_.clear();
  CompSequenceBase::clear();
}

void PhasedSequence::printvariablename(std::ostream& ostr, int) const {
  ostr << fragment_->name() << "_phaseshift";
}

std::ostream& operator<<(std::ostream& ostr, const PhasedSequence& reference) {
  if (reference.phase() != 0.0) ostr << reference.phase() << '+';
  return ostr << reference.fragment()->name();
}
