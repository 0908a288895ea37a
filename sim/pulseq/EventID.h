// sim/pulseq/EventID.h: one delay or pulse of a sequence fragment: its duration, its
// synchronisation mark and, for a pulse, one record of RF parameters per channel, from which
// it builds the RF events of each step.
//
//   delay 10                        10 us
//   pulse 2 100000 0                2 us at 100 kHz, phase 0 (each RF channel in turn)
//   pulse 2 100000 90 500 -coherent with an offset of 500 Hz, phase coherent
//   pulseid 100000 90               an ideal pulse
//   pulseauto | 10 50000 0          10 us centred on the end of what precedes it
//   pulse {1,2,3} 100000 0          three steps of 1, 2 and 3 us
#ifndef QARVEL_PULSEQ_EVENTID_H
#define QARVEL_PULSEQ_EVENTID_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "korvex/NMR/RFEvent"
#include "sim/input/Parser.h"
#include "sim/input/Setable.h"

class CompSequenceBase;
class VariableBase;

// Event kinds: an ideal pulse, a finite pulse or delay, an automatically placed pulse.
enum : int {
  EVENT_IDEAL = 0,
  EVENT_FINITE = 1,
  EVENT_AUTO = 2,
};

// Parameter types of the sub-identifiers type x 8 + record (9: the whole event's duration).
enum : int {
  RF_PHASE = 4,
  RF_OFFSET = 7,
  RF_NUTATION = 8,
  EVENT_DURATION = 9,
};

// Pulse flags.
enum : int {
  PULSE_COHERENT = 1,
  PULSE_TRANSIENTS = 2,
};

// The RF parameters of one channel (the holders live until exit).
struct channel_record {
  VariableBase* nutation = nullptr;
  VariableBase* phase = nullptr;
  VariableBase* offset = nullptr;  // null without offsets
  int flags = 0;
  int type = RF_PHASE;  // the type of the last parameter read
};

class EventID : public Setable {
 public:
  // A delay of duration seconds.
  EventID(CompSequenceBase* owner, double duration);
  // A pulse of records channel records from channel first (0-based), mark 0, '|', '+' or '-';
  // InternalError "EventID::init" for more than one record of a selected channel.
  EventID(CompSequenceBase* owner, size_t records, int64_t first, int kind, char mark, double duration);
  ~EventID() override = default;
  EventID(const EventID&) = delete;
  EventID& operator=(const EventID&) = delete;

  // "duration" for 9; else ("Channel " <the record's channel, 1-based> " " with several
  // channels) "offset", "nutation rate" or "phase"; InternalError "Unknown RF subsid type".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // 9: a new duration in microseconds; otherwise the RF parameter of record subsid & 7.
  void set(double value, int subsid) override;
  void set(const korvex::BaseList<double>& values, int subsid) override;

  bool isdelay() const { return first_ < 0; }
  // The directive that defined the event ("delay", "pulse", "pulseid" or "pulseauto") and
  // where it was read.
  const char* directive_name() const;
  const input_position& position() const { return where_; }
  int kind() const { return kind_; }
  char mark() const { return mark_; }
  int64_t first_channel() const { return first_; }
  size_t records() const { return records_.size(); }
  channel_record& record(size_t i) { return records_.at(i); }
  const channel_record& record(size_t i) const { return records_.at(i); }
  void duration_list(VariableBase* holder) { duration_list_ = holder; }
  // Constant when no present holder depends on a variable.
  bool isconstant() const;

  // The steps the parameter lists agree on (1 for a delay, -1 undetermined); the input error
  // "Different parameters of a pulse definition have incompatible list sizes".
  long steps() const;
  // Seconds: 0 for an ideal pulse, the sum of a duration list, else steps x duration (-1
  // when undetermined).
  double duration() const;
  // The shortest step that takes time, in seconds; 0 when none does (an ideal pulse, a
  // duration of 0).
  double shortest_step() const;
  // Builds the RF events of every record that lacks them.
  void build();
  // The RF events of record i, one per step (empty before build).
  const std::vector<std::unique_ptr<korvex::RFPulseEvent>>& built(size_t i) const;
  // The part of an automatically placed pulse before its synchronisation point.
  double inset() const;
  // The placing mark of record i ('|' for none).
  char placing_mark(size_t i) const;

 private:
  void set_parameter(size_t record, int type, double value);
  void set_parameter(size_t record, int type, const korvex::BaseList<double>& values);
  void set_duration(double microseconds);
  void build_record(size_t i, long count);
  // The record's value of a parameter at a step.
  static double value_at(const VariableBase* holder, long step, double absent);
  // An input error at the pulse's line for a nutation rate or offset too large to hold.
  void check_rf(int type, double value) const;
  void update_event(korvex::RFPulseEvent& event, int type, double value) const;
  bool waiting(size_t record, int type) const;

  CompSequenceBase* owner_;
  int kind_;
  double duration_;
  VariableBase* duration_list_ = nullptr;
  std::vector<std::vector<std::unique_ptr<korvex::RFPulseEvent>>> built_;
  char mark_;
  int64_t first_;
  std::vector<channel_record> records_;
  input_position where_;
};

// Reads a pulse of the given kind and mark from the rest of the line for owner (the
// directives pulse, pulseid and pulseauto): duration in us, then per record nutation rate
// (Hz), phase (degrees), optional offset (Hz) and the flags -coherent and -transients.
// selected is the channel chosen by the channel directive (1-based, 0: every channel);
// mask receives a bit per addressed channel.
EventID* parse_pulse_event(CompSequenceBase* owner, int kind, char mark, size_t selected, unsigned& mask);

#endif
