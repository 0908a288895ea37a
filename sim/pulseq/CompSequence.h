// sim/pulseq/CompSequence.h: sequence fragments, the named stretches of RF pulses and delays
// that the par block defines and the pulse programs use, their dirty states, and a phase-
// shifted reference to a fragment.
//
//   par {
//     pulse 2.5 100000 0      a 90 degree pulse at 100 kHz, phase 0
//     delay 10
//     store p90                the fragment p90 (12.5 us)
//   }
#ifndef QARVEL_PULSEQ_COMPSEQUENCE_H
#define QARVEL_PULSEQ_COMPSEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "korvex/NMR/PhaseModulatedPropagator"
#include "korvex/NMR/PhaseModulation"
#include "korvex/NMR/Sequence"
#include "korvex/memory_usage"
#include "sim/input/Parser.h"
#include "sim/input/Setable.h"

class MasterObj;

class EventID;

// Dirty states of a fragment (the flush levels of the pulse programs): 0 up to date, 1 the
// gamma angle changed, 2 the Hamiltonian or RF changed, 3 the layout changed (durations
// undefined).
enum : int {
  DIRTY_CLEAN = 0,
  DIRTY_GAMMA = 1,
  DIRTY_RF = 2,
  DIRTY_LAYOUT = 3,
};

class CompSequenceBase : public Setable {
 public:
  CompSequenceBase() = default;
  // The copy shares the events but no phase modulation: its layout is undefined until it is
  // brought up to date.
  CompSequenceBase(const CompSequenceBase& source);
  CompSequenceBase& operator=(const CompSequenceBase&) = delete;
  ~CompSequenceBase() override = default;

  // The name followed by "_synctime".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // 15: the synchronisation time from microseconds (x < 0 the input error
  // "synchronisation time can't be <0"); 16: the synchronisation hint (rounded to an
  // integer; x < 0 "synchronisation hint can't be <0"); InternalError "CompSequenceBase::set"
  // for any other parameter.
  void set(double value, int subsid) override;
  using Setable::set;

  virtual CompSequenceBase* clone() const = 0;
  // Empties the timelines: duration 0, status clean, continuous.
  virtual void clear();
  virtual void push_back(EventID* event) = 0;
  // Lays the events out on one RF timeline per channel; the running total of the delays.
  virtual double raw_rebuild() = 0;
  // Before the fragment is stepped at the integration time step (a spinning Hamiltonian):
  // the input error of excess_integration_steps at the line of the first event that would
  // take more than 2147483647 steps ("pulse 1e+18 us would take ..."). Nothing for a
  // fragment without events of its own.
  virtual void check_time_steps() const {}

  // The name, " (" and the dirty state; unless the layout is undefined each non-empty channel
  // timeline, "Total duration: " and "CW: "; then "Synchronise over: ".
  virtual std::ostream& print(std::ostream& ostr) const;
  // The MAS cache: n x s items and 16 n x s bytes for n slots of s elements in slot 0;
  // nothing while empty.
  virtual korvex::memory_usage usage() const;

  // Failed "CompSequence: info requested while sequence is in undefined state" while the
  // layout is undefined.
  double duration() const;
  // The duration after bringing the fragment up to date when its layout is undefined.
  double duration_rebuilding();
  // The status becomes the larger of itself and level ("Increased 'dirty' status of ..."
  // under detailed general traces when it rises).
  void flagdirty(int level);
  int status() const { return status_; }
  bool needsrebuild() const { return status_ != DIRTY_CLEAN; }
  // Status 3: the full layout; 1 or 2: the update at that level; the status is then clean.
  void bring_up_to_date();
  // The phase modulation refreshed at level (1 to 3) and the MAS cache emptied, except for a
  // new gamma angle (level 1) whose rotor phases lie on the slots the cache has: its
  // propagators are those of the same Hamiltonian and RF at the same rotor phases.
  void update(int level);
  // Level > 1: the phase modulation made again under spinning, when the option
  // phasemodulation allows it ("phase modulated optimisation for sequence <name>").
  void refresh_phase_modulation(int level);
  // The fragment reduced to phase modulation, or null.
  korvex::PhaseModulation* phase_modulation() const { return modulation_.get(); }
  // The phase-modulated propagator brought up to date for the master object's spinning
  // Hamiltonian: made once (with the jump steps of maxjumpdt, "phase modulation: failed to
  // cache all propagators ..." when the budget is too small), then only moved to the
  // current gamma angle; made again when the master's rotor angle has changed. InternalError
  // "updatepm: not spinning Hamiltonian!" for another kind; without phase modulation Failed
  // "smartptr: attempt to dereference null pointer".
  korvex::PhaseModulatedPropagator& updatepm(const MasterObj& master);
  korvex::PhaseModulatedPropagator* pm_propagator() const { return pm_propagator_.get(); }
  // The time origin (seconds) of the fragment's RF in the phase-modulated propagator.
  double pm_origin() const { return pm_origin_; }
  // The flags of the fragment's partitioning type.
  int propagator_flags() const;

  // The propagator of the fragment from t over duration T (seconds), offset seconds into it,
  // turned by phase degrees about the channels' z axis: from the MAS cache (one slot per
  // rotor-phase step of the fragment under spinning, one slot when static) unless the
  // option cache is disabled, nocache is set or the offset is not 0. The result may be the
  // shared work propagator, valid until the next evaluation. InternalError
  // "CompSequenceBase::evaluate called before sequence rebuilt" unless the status is clean.
  const korvex::BlockedMatrix<korvex::complex>& evaluate(const MasterObj& master, bool nocache, double t, double T,
                                                         double phase = 0.0, double offset = 0.0);
  // The MAS cache: a slot per rotor-phase step, slot k starting at the phase of slot 0 plus
  // k 360/n degrees; the rotor angle (radians) and the duration it was filled for. Without a
  // synchronisation hint the steps are those of the fragment in the rotor period, refined
  // to hold the rotor phases of every explicit gamma angle as well; the slots of a refined
  // cache claim their bytes from the propagator-cache budget (a slot that does not fit is
  // not kept), and the rotor phase at t = 0 when it was made tells whether a new gamma
  // angle still falls on its slots.
  struct mas_cache {
    std::vector<korvex::BlockedMatrix<korvex::complex>> slots;
    double rotor_angle = 0.0;
    double phase0 = -1.0;  // degrees; -1 when empty
    double duration = 0.0;
    bool refined = false;
    std::int64_t claimed = 0;    // bytes
    double phase_at_zero = 0.0;  // degrees
  };
  const mas_cache& cache() const { return cache_; }

  // long_period / short_period when within 1e-6 of a whole number (and the option
  // synchronise is not disabled), else 0 with, the first time for this fragment, the warning
  // "failed to find synchronisation: <short name> (<short>) does not divide into <long
  // name> (<long>) for sequence <name> (future warnings for this sequence suppressed)".
  // A ratio <= 0: InvalidParameter "check_sync: asked to round ...".
  int divisibility(const char* long_name, const char* short_name, double long_period, double short_period);

  // What checksync found: the synchronisation period and its label, the rotor and RF
  // periods in it, and the factor of the modulation's time base (0 when not reached).
  struct sync_figures {
    double period = 0.0;
    const char* label = "";
    int rotor_periods = 0;
    int rf_periods = 0;
    size_t factor = 0;
  };
  // Fits the phase modulation's time base to the observation period (seconds) under
  // spinning: the synchronisation period is the synchronisation time, else the longest of
  // the rotor period, the fragment (unless CW) and the observation period; rotor and
  // fragment must divide into it, and the time base is sub-divided for the dwell time and
  // the gamma angles within maxdt. The phase modulation is dropped, with a warning, when
  // that fails or when the fragment is checked against two periods needing different
  // factors. Nothing without phase modulation or for an observation period of 0; a static
  // run: InternalError "checksync called for static simulation".
  sync_figures checksync(double observation);

  const char* name() const { return name_.c_str(); }
  void name(const std::string& text) { name_ = text; }
  // Where the fragment was stored (unknown for one the program makes), which the errors of
  // its layout name.
  const input_position& position() const { return where_; }
  void record_position() { where_.record(); }
  double synctime() const { return synctime_; }
  size_t synchint() const { return synchint_; }
  bool iscw() const { return cw_; }
  size_t partitioning_type() const { return partitioning_type_; }
  void partitioning_type(size_t type) { partitioning_type_ = type; }
  const std::vector<korvex::Sequence>& sequences() const { return sequences_; }
  // Some channel holds an RF event: a fragment of delays alone, or an empty one, has none.
  bool has_events() const {
    for (const korvex::Sequence& channel : sequences_)
      if (!channel.events().empty()) return true;
    return false;
  }

 protected:
  // The full layout: raw_rebuild, then each channel closed over the fragment and checked
  // against the duration (the input error "Sync failure: sequences on different channels
  // have different durations" beyond 1e-8 s, at the store line), which also decides the CW flag; then the update at
  // level 3.
  void full_rebuild();

  std::vector<korvex::Sequence> sequences_;
  std::vector<double> channel_ends_;
  bool cw_ = false;
  double synctime_ = 0.0;
  size_t partitioning_type_ = ~size_t(0);
  std::string name_;
  input_position where_;
  size_t synchint_ = 0;
  double duration_ = 0.0;
  int status_ = DIRTY_LAYOUT;
  std::unique_ptr<korvex::PhaseModulation> modulation_;
  // The last reduction to a phase modulation was refused for a step of zero duration (an
  // ideal pulse) at this period and timing tolerance: a matter of the layout's timing, which
  // a change of the Hamiltonian or of the pulses' amplitudes and phases leaves as it was.
  bool zero_step_refused_ = false;
  double zero_step_period_ = 0.0, zero_step_tolerance_ = 0.0;
  size_t pm_factor_ = 0;
  bool divisibility_warned_ = false;
  std::unique_ptr<korvex::PhaseModulatedPropagator> pm_propagator_;
  double pm_origin_ = 0.0;
  double pm_rotor_angle_ = 0.0;  // radians, of the phase-modulated propagator
  mas_cache cache_;
  bool no_effect_warned_ = false;

 private:
  // The slot of the MAS cache for a propagator from t over T (empty when to be computed).
  korvex::BlockedMatrix<korvex::complex>& cache_slot(const MasterObj& master, double t, double T);
  // The slot whose rotor phase is p degrees, or -1.
  long find_phase(double p) const;
  // The MAS cache emptied, its bytes given back to the budget.
  void clear_mas_cache();
  // The rotor phases of the current gamma angle fall on the slots of the MAS cache.
  bool gamma_on_cache_grid() const;
  // A propagator just computed into a slot of a refined MAS cache claims its bytes, or is
  // moved to the work propagator when the budget has no room; the slot kept.
  korvex::BlockedMatrix<korvex::complex>* keep_in_cache(korvex::BlockedMatrix<korvex::complex>* slot,
                                                        korvex::BlockedMatrix<korvex::complex>& work);
  template <class H>
  void updatepm_of(const H& hamiltonian);
  void drop_phase_modulation() {
    pm_propagator_.reset();
    modulation_.reset();
  }
  // Raises n to its least common multiple with divisor within limit; false (with a warning)
  // when that goes beyond the limit.
  static bool subdivide(size_t& n, size_t divisor, const char* label, double limit);
};

// The text of a dirty state or flush level: "update not required", "gamma angle changed",
// "Hamiltonian/RF changed", "needs full rebuild".
const char* dirty_state_name(int status);

// A fragment of events laid out in order across all channels.
class SyncSequence : public CompSequenceBase {
 public:
  // The copy shares the events.
  SyncSequence* clone() const override { return new SyncSequence(*this); }
  void clear() override;
  void push_back(EventID* event) override { events_.push_back(event); }
  double raw_rebuild() override;
  void check_time_steps() const override;
  const std::vector<EventID*>& events() const { return events_; }

 private:
  std::vector<EventID*> events_;
};

// A fragment under a phase shift (degrees), for the cycled sequence lists.
class PhasedSequence : public Setable {
 public:
  explicit PhasedSequence(CompSequenceBase* fragment, double phase = 0.0)
      : fragment_(fragment), phase_(phase) {}
  // The fragment's name followed by "_phaseshift".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  void set(double value, int) override { phase_ = value; }
  using Setable::set;
  CompSequenceBase* fragment() const { return fragment_; }
  double phase() const { return phase_; }
  // The fragment's propagator turned by the phase (CompSequenceBase::evaluate); "Phase
  // shift: <phase>" under verbose general, and the propagator of a non-zero phase under
  // detailed traces.
  const korvex::BlockedMatrix<korvex::complex>& evaluate(const MasterObj& master, bool nocache, double t, double T,
                                                         double offset = 0.0) const;

 private:
  CompSequenceBase* fragment_;
  double phase_;
};

// "<phase>+<name>", or the name alone for phase 0.
std::ostream& operator<<(std::ostream& ostr, const PhasedSequence& reference);

#endif
