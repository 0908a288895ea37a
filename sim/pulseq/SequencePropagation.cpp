// The propagators of sequence fragments: the factory over the Hamiltonian kinds, the
// phase-modulated propagator of a fragment and the flags of the partitioning types.
#include "sim/pulseq/SequencePropagation.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/NMR/BasePMSPropagator"
#include "korvex/NMR/PhaseModulatedPropagator"
#include "korvex/NMR/SequencePropagator"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/StorageLimit.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"

namespace {

// Turns a pulse sequence fragment into a propagator and reuses earlier results where it can.
// CompSequenceBase::evaluate picks a cache slot by rotor phase and duration, or a shared work
// matrix, and has MasterObj::propagator fill it when needed. That method chooses by Hamiltonian
// kind between the phase-modulated propagator kept in the fragment and a
// korvex::SequencePropagator built for the call. Both take flags and partitioning from tables
// indexed by channel mask, so create_partitioning must run before the propagators that are to use
// its result. The work matrix is shared between fragments, so a later evaluation can overwrite a
// returned reference.
struct type_tables {
  std::vector<int> flags;
  std::vector<korvex::List<korvex::matrix_partition>> partitionings;
  std::vector<bool> created;
  int default_flags = 0;
};

// The sizes are fixed at the first call from the number of RF channels at that moment: three
// channels give 1 << 3 = 8 masks, 0 to 7, and no channel still gives one entry. Channels added
// later would not enlarge the tables, which is why the accessors check the type against the size.
type_tables& tables() {
  static auto& t = *new type_tables;
  if (t.flags.empty()) {
    t.default_flags = default_propagator_flags();
    const size_t types = size_t(1) << rf_channel_nuclei().size();
    t.flags.assign(types, t.default_flags);
    t.partitionings.resize(types);
    t.created.assign(types, false);
  }
  return t;
}

ThreadWarning<korvex::Failed>& chebyshev_static_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Chebyshev propagation unlikely to work for time-independent Hamiltonians", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& incomplete_cache_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "phase modulation: failed to cache all propagators.  Increase cache_limit or use verbose -general for more "
      "information",
      &program_warning, 3);
  return w;
}

// The sequence propagator of the fragment for Hamiltonian H from t1 to t2.
template <class H>
void sequence_propagator(korvex::BlockedMatrix<korvex::complex>& U, const H& hamiltonian,
                         const CompSequenceBase& fragment, int verbose, double t1, double t2, double t0) {
  const int flags = fragment.propagator_flags();
  const double tolerance = pulseq().timing_tolerance;
  const double period = fragment.duration();
  const double dt = integration_timestep();
  const std::vector<korvex::Sequence>& channels = fragment.sequences();
  // The list is built from a non-const pointer although the fragment hands out its channels as
  // const, hence the cast.
  const korvex::BaseList<korvex::Sequence> list(channels.size(), const_cast<korvex::Sequence*>(channels.data()));
  korvex::SequencePropagator propagator(hamiltonian, list, verbose, flags, dt, t0, period, tolerance);
  // The partitioning and the synchronisation hint are set on the propagator before the call that
  // computes U. With no partitioning stored for the type, the propagator keeps its own default.
  if (const auto* partitioning = sequence_partitioning(fragment.partitioning_type()))
    propagator.partitioning(*partitioning);
  propagator.synchronisation_hint(fragment.synctime());
  propagator(U, t1, t2);
}

}  // namespace

void setup_default_propagators() {
  const type_tables& t = tables();
  if (verbose_general() && verbose_level > 1) std::cout << "Default propagator flags: " << t.default_flags << '\n';
}

int sequence_propagator_flags(size_t type) {
  const type_tables& t = tables();
  return type < t.flags.size() ? t.flags[type] : t.default_flags;
}

// The pointer leads into the table itself, so a caller sees the stored partitioning and not a
// copy. An unknown type and an empty entry both give null.
const korvex::List<korvex::matrix_partition>* sequence_partitioning(size_t type) {
  const type_tables& t = tables();
  if (type >= t.partitionings.size() || t.partitionings[type].empty()) return nullptr;
  return &t.partitionings[type];
}

// Works at most once per type. With partitioning disabled it returns before the Chebyshev choice
// too, so bit 0 of the flags stays as it was.
void create_partitioning(size_t type) {
  type_tables& t = tables();
  if (type >= t.partitionings.size() || t.created[type] || option_partitioning == 0) return;
  // Before the generators exist (a layout while the input is read) it waits for the next.
  if (pulse_generator_count() == 0) return;
  // Marked only after the early returns, so a call made before the generators exist does not use
  // up the type's single turn.
  t.created[type] = true;
  korvex::List<korvex::matrix_partition>& partitioning = t.partitionings[type];
  // The index is unsigned, so it is tested and then lowered in the condition. For type 5 (binary
  // 101) and three channels the loop takes channel 2, skips 1 and takes 0: the partitions of
  // channel 2 are copied and those of channel 0 merged into them.
  for (size_t b = rf_channel_nuclei().size(); b-- > 0;) {
    if (!(type & (size_t(1) << b))) continue;
    const korvex::List<korvex::matrix_partition>& parts = pulse_generator(b).parts();
    if (partitioning.empty()) {
      partitioning = parts;
    } else {
      // Blocks are merged pairwise by index, up to the shorter of the two lists; further blocks of
      // the longer one are left out of the merge.
      for (size_t k = 0; k < partitioning.size() && k < parts.size(); ++k) partitioning(k).merge(parts(k));
    }
  }
  if (tracing_general()) std::cout << "Created partitioning for type " << type << ":\n" << partitioning;
  const bool chebyshev = calculation().chebyshev != 0;
  if (verbose_general()) std::cout << "Use Chebyshev for partition " << type << ": " << (chebyshev ? "Yes" : "No") << '\n';
  if (chebyshev) {
    if (spin_rate == 0.0) chebyshev_static_warning().raise();
    // Only the entry of this mask changes. Propagators read the flags when they are built, so one
    // made earlier keeps the flags it was given.
    t.flags[type] |= 1;
  }
}

int CompSequenceBase::propagator_flags() const { return sequence_propagator_flags(partitioning_type_); }

// Makes the phase-modulated propagator of the fragment, or only moves the time offset of one that
// exists. A caller that needs a new one, for another rotor angle for instance, must reset
// pm_propagator_ first.
template <class H>
void CompSequenceBase::updatepm_of(const H& hamiltonian) {
  // Holds the last reported half period in microseconds, so the jump time is printed again only
  // when the period changes. The start value -1 matches no report, and 0 records that "disabled"
  // was printed. As a static of a template, it exists separately for real and complex
  // Hamiltonians.
  static double last_reported = -1.0;
  const int v = verbose_general() ? verbose_level : 0;
  const double dt = integration_timestep();
  if (pm_propagator_) {
    const double offset = gammatimeoffset();
    if (v > 1)
      std::cout << "PhaseModulation: updating PhaseModulatedPropagator gamma / time offset to " << offset * 1e6
                << " us\n";
    pm_propagator_->set_time_offset(offset);
    return;
  }
  // The cached propagators integrate the whole rotor period in steps of at most dt.
  const double period = hamiltonian.period();
  if (!within_integration_steps(period)) {
    std::ostringstream what;
    what << "rotor period " << period * 1e6 << " us";
    check_integration_steps(what.str(), period);
  }
  const korvex::List<korvex::matrix_partition>* partitioning = sequence_partitioning(partitioning_type_);
  // The old propagator goes before the new one is built, and the new one is stored only when
  // complete. An exception in between leaves the pointer empty, so the next call builds again.
  pm_propagator_.reset();
  const double J = calculation().maxjumpdt;
  double cached = 0.0;
  std::int64_t steps = 0;
  if (J != 0.0) {
    const double T = hamiltonian.period();
    // Counts steps of 2 J over the period and rounds up, except that an excess of less than 2% of
    // a step is ignored. With J = 2 us, a period of 101 us gives 25.25 + 0.98 = 26.23, so 26
    // steps, while 100 us gives 25.98 and stays at 25.
    const double quotient = T / (2.0 * J) + 0.98;
    // The bound keeps the conversion to a 32-bit integer below in range. Written as a negation,
    // the test also catches a NaN quotient, which compares false with any number.
    if (!(quotient < 2147483648.0)) {
      std::ostringstream what;
      what << "rotor period " << T * 1e6 << " us";
      input_error_at(calculation().maxjumpdt_where,
                     time_steps_message(what.str(), std::floor(quotient), 2.0 * J, "twice maxjumpdt"));
    }
    steps = static_cast<std::int32_t>(quotient);
    if (!modulation_) throw korvex::Failed("smartptr: attempt to dereference null pointer");
    const double tick = modulation_->tick();
    // The cached time is the shorter of the integration step and the tick of the modulation, so it
    // exceeds neither.
    cached = dt > tick ? tick : dt;
    if (v >= 1 && T * 500000.0 != last_reported) {
      // The jump time is half a step: a period of 100 us in 25 steps gives 500000 * 1e-4 / 25 = 2
      // us. A maxjumpdt far above the period can give 0 steps, for which the division uses 1.
      std::cout << "PhaseModulation maximum jump time: " << 500000.0 * T / static_cast<double>(steps ? steps : 1)
                << " us (" << steps << " step(s) over rotor period)  Cached time: ";
      korvex::printtime(std::cout, 2, cached);
      std::cout << '\n';
      last_reported = T * 500000.0;
    }
  } else if (v >= 1 && last_reported != 0.0) {
    std::cout << "PhaseModulation maximum jump time: disabled\n";
    last_reported = 0.0;
  }
  if (v > 1) std::cout << "PhaseModulation: creating new PhaseModulatedPropagator\n";
  // Tested again because the path without a maximum jump time has not looked at the modulation
  // yet, and it is dereferenced below.
  if (!modulation_) throw korvex::Failed("smartptr: attempt to dereference null pointer");
  const double offset = gammatimeoffset();
  const int flags = propagator_flags();
  auto generator = std::make_unique<korvex::BasePMSPropagator<H>>(
      hamiltonian, partitioning, *modulation_, &global_cache(), v, dt, calculation_time, offset,
      pulseq().timing_tolerance, cached, flags, static_cast<size_t>(steps));
  // release() gives up the generator to the propagator built from it; from here on this function
  // no longer deletes it.
  auto made = std::make_unique<korvex::PhaseModulatedPropagator>(generator.release());
  if (!made->all_cached()) incomplete_cache_warning().raise();
  pm_propagator_ = std::move(made);
  // MasterObj::propagator measures the start of a fragment against this origin. The early return
  // for an existing propagator leaves it alone, because changing the time offset does not move the
  // origin.
  pm_origin_ = calculation_time;
}

// Picks the real or complex form of the spinning Hamiltonian and returns the propagator held by
// the fragment. The reference becomes invalid once the propagator is replaced, as happens after a
// change of rotor angle.
korvex::PhaseModulatedPropagator& CompSequenceBase::updatepm(const MasterObj& master) {
  if (master.hamobjtype() != HAM_SPINNING) throw korvex::InternalError("updatepm: not spinning Hamiltonian!");
  // Its cached propagators are those of the Hamiltonian at the rotor angle it was made
  // with: a rotor_angle in the pulse program needs a new one.
  if (pm_propagator_ && master.rotor_angle() != pm_rotor_angle_) pm_propagator_.reset();
  const MasterObj::spinning_holder& holder = master.spinning_hamiltonian();
  if (holder.iscomplex())
    updatepm_of(*holder.complex_ptr());
  else
    updatepm_of(*holder.real_ptr());
  if (!pm_propagator_) throw korvex::Failed("smartptr: attempt to dereference null pointer");
  // Recorded only after the build has succeeded, so the stored angle belongs to the propagator
  // that is held.
  pm_rotor_angle_ = master.rotor_angle();
  return *pm_propagator_;
}

template <class Seq>
void MasterObj::propagator(korvex::BlockedMatrix<korvex::complex>& U, Seq& fragment, double t1, double t2,
                           double t0) const {
  // The step limits are checked before any of the spinning branches, so they also hold when no RF
  // channel exists and the fragment is not used further.
  if (hamobjtype_ == HAM_SPINNING) {
    fragment.check_time_steps();
    check_interval_steps(t2 - t1);
  }
  // Without RF channels the Hamiltonian alone determines the evolution, and the overload without a
  // fragment is used.
  if (rf_channel_nuclei().empty()) {
    propagator(U, t1, t2);
    return;
  }
  if (hamobjtype_ == HAM_DIAGONAL_STATIC) {
    sequence_propagator(U, *diagonal_static_H_, fragment, verbose_, t1, t2, t0);
    return;
  }
  if (hamobjtype_ == HAM_SPINNING) {
    if (fragment.phase_modulation() && option_cache != 0) {
      korvex::PhaseModulatedPropagator& modulated = fragment.updatepm(*this);
      // Its RF runs from the origin it was made with: a fragment begun elsewhere on that
      // period takes the sequence propagator.
      const double period = modulated.generator_period();
      // fmod keeps the sign of its first argument, so a negative remainder is moved up by one
      // period. For a period of 100 us, a start 30 us before the origin gives -30 and then 70 us,
      // which does not coincide. A start just short of a whole period is accepted through period -
      // shift.
      double shift = std::fmod(t0 - fragment.pm_origin(), period);
      if (shift < 0.0) shift += period;
      if (shift <= pulseq().timing_tolerance || period - shift <= pulseq().timing_tolerance) {
        modulated(U, t1, t2);
        return;
      }
    }
    if (spinning_H_.iscomplex())
      sequence_propagator(U, *spinning_H_.complex_ptr(), fragment, verbose_, t1, t2, t0);
    else
      sequence_propagator(U, *spinning_H_.real_ptr(), fragment, verbose_, t1, t2, t0);
    return;
  }
  if (hamobjtype_ == HAM_STATIC) {
    if (static_H_.iscomplex())
      sequence_propagator(U, *static_H_.complex_ptr(), fragment, verbose_, t1, t2, t0);
    else
      sequence_propagator(U, *static_H_.real_ptr(), fragment, verbose_, t1, t2, t0);
    return;
  }
  throw korvex::Failed("Unsupported combination of Hamiltonian and RF");
}

// The template body is visible only in this source file, so the instance other files link against
// is made here. A further fragment type would need its own line.
template void MasterObj::propagator(korvex::BlockedMatrix<korvex::complex>&, CompSequenceBase&, double, double,
                                    double) const;

namespace {

// One matrix serves all fragments as scratch space and as the result when nothing is cached. Its
// address also acts as a marker: evaluate takes a slot equal to it as "not cached".
korvex::BlockedMatrix<korvex::complex>& work_propagator() {
  static auto& U = *new korvex::BlockedMatrix<korvex::complex>;
  return U;
}

ThreadWarning<korvex::Failed>& fragment_no_effect_warning() {
  static auto& w =
      *new ThreadWarning<korvex::Failed>("sequence doesn't seem to do anything: ", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& oversized_cache_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("propagators not cached: ", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& cache_miss_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Unable to use previously calculated propagators because requests don't coincide with previous rotor phases / "
      "durations. If these are 'near misses' due to rounding errors, try relaxing the rotor phase tolerance "
      "(tolerance <value> -phase). Otherwise you may be able to improve efficiency by not re-using the same sequence "
      "at different points in the sequence or by changing the gamma angle sampling. Sequence: ",
      &program_warning_once, 3);
  return w;
}

// Under a static Hamiltonian only times within a fragment matter: after an evolution so
// long that the time t no longer resolves the timing tolerance (some 70 hours on), the
// events of a fragment could no longer be told apart (an ideal pulse at its start would be
// lost), and the fragment is evaluated from its origin at time 0 instead.
double static_fragment_start(const MasterObj& master, double t, double offset) {
  const int type = master.hamobjtype();
  if (type != HAM_STATIC && type != HAM_DIAGONAL_STATIC) return t;
  const double tolerance = pulseq().timing_tolerance;
  // Adds the tolerance to t and checks that it comes back within 1%. For a tolerance of 1e-9 s and
  // t = 1e6 s, doubles lie about 1.16e-10 s apart, so the sum returns about 1.048e-9 s, nearly 5%
  // off, and the offset is used.
  return std::fabs((t + tolerance) - t - tolerance) <= 0.01 * tolerance ? t : offset;
}

constexpr double flip_degrees_per_radian = 57.29577951308232;

// The rotor-phase steps of a turn that the explicit gamma angles of the powder loop make
// (gamma_angles over the gamma range), or 0 when there are none or they do not divide the
// turn.
size_t gamma_steps_in_turn() {
  if (acquisition().gamma_compute_steps != 0 || gamma_angles < 2) return 0;
  const double range = orientation_set().gamma_range;
  if (!(range > 0.0)) return 0;
  // Eight angles over half a turn give 2 pi * 8 / pi = 16 steps in a whole turn.
  const int k = check_sync(6.283185307179586 * gamma_angles / range, 1e-6);
  return k > 0 ? static_cast<size_t>(k) : 0;
}

}  // namespace

// The bytes claimed are given back to the global budget before the record of them is reset; in the
// other order the budget would stay reduced for good.
void CompSequenceBase::clear_mas_cache() {
  if (cache_.claimed != 0) global_cache() += -cache_.claimed;
  cache_ = mas_cache();
}

// Moves the first phase of the cache by the change of rotor phase at time 0 since the cache was
// built, and asks whether a slot lies there. With phase0 = 10, phase_at_zero = 350 and a present
// phase of 20 the sum is -320, which wraps to 40 degrees. The slot found may still be empty.
bool CompSequenceBase::gamma_on_cache_grid() const {
  if (cache_.phase0 < 0.0 || spin_rate == 0.0 || !masterobjp) return false;
  double p = cache_.phase0 + get_rotor_phase(0.0) - cache_.phase_at_zero;
  p -= 360.0 * std::floor(p / 360.0);
  return find_phase(p) >= 0;
}

korvex::BlockedMatrix<korvex::complex>* CompSequenceBase::keep_in_cache(korvex::BlockedMatrix<korvex::complex>* slot,
                                                                        korvex::BlockedMatrix<korvex::complex>& work) {
  // Only a cache refined for gamma angles is charged to the global budget, at 16 bytes per complex
  // element.
  if (!cache_.refined || slot->empty()) return slot;
  const std::int64_t bytes = 16 * static_cast<std::int64_t>(slot->elements());
  korvex::simple_counter& budget = global_cache();
  if (budget.count() + bytes > budget.limit()) {
    // When the budget is exhausted the result moves into the work matrix and the slot is emptied,
    // so the caller still gets its propagator. Returning the work matrix tells evaluate that
    // nothing was cached.
    work.swap(*slot);
    slot->kill();
    return &work;
  }
  budget += bytes;
  cache_.claimed += bytes;
  return slot;
}

// Returns the slot whose phase lies within the phase tolerance of p, or -1. With 8 slots the step
// is 45 degrees: 90.00001 degrees past phase0 gives slot 2 with a remainder of 0.00001. At
// 359.99999 the nearest index is 8, which the modulo turns into slot 0.
long CompSequenceBase::find_phase(double p) const {
  const size_t n = cache_.slots.size();
  double x = p - cache_.phase0;
  if (x < 0.0) x += 360.0;
  long k = 0;
  if (std::fabs(x) > pulseq().phase_tolerance) {
    if (n >= 2) {
      const double step = 360.0 / static_cast<double>(n);
      k = static_cast<long>(x / step + 0.5);
      x -= static_cast<double>(k) * step;
      k %= static_cast<long>(n);
    } else if (x > 180.0) {
      x -= 360.0;
    }
  }
  return std::fabs(x) <= pulseq().phase_tolerance ? k : -1;
}

// Returns the place for a propagator, which may be empty; evaluate fills it. Under spinning a slot
// is valid for one rotor phase, rotor angle and duration, and a request that fits no slot discards
// the whole cache before a new one is laid out.
korvex::BlockedMatrix<korvex::complex>& CompSequenceBase::cache_slot(const MasterObj& master, double t, double T) {
  mas_cache& C = cache_;
  if (spin_rate == 0.0 || T == 0.0) {
    // One slot, kept for one duration.
    C.slots.resize(1);
    // A slot left from a rotor-phase cache (phase0 not negative) or made for another duration is
    // emptied, so evaluate computes it again. The phase0 of -1 set next marks the cache as having
    // no rotor phases.
    if (C.phase0 >= 0.0 || std::fabs(C.duration - T) >= 1e-9) C.slots[0].kill();
    C.phase0 = -1.0;
    C.duration = T;
    return C.slots[0];
  }
  const double p = get_rotor_phase(t);
  const double angle = master.rotor_angle();
  if (C.phase0 >= 0.0) {
    if (C.rotor_angle == angle && std::fabs(C.duration - T) < 1e-9) {
      const long k = find_phase(p);
      if (k >= 0) {
        if (tracing_general()) std::cout << "Found cache match at index " << (k + 1) << '\n';
        return C.slots[static_cast<size_t>(k)];
      }
    }
    if (verbose_general()) {
      std::cout << "Clearing MAS propagator cache for rotor phase=" << p << " degrees, Rotor angle="
                << angle * flip_degrees_per_radian << " degrees  Duration: ";
      korvex::printtime(std::cout, 2, T);
      std::cout << '\n';
    }
    clear_mas_cache();
    cache_miss_warning().raise(name_.c_str());
  }
  size_t n = 1;
  if (synchint_ != 0) {
    n = synchint_;
  } else {
    const double R = 1.0 / std::fabs(spin_rate);  // the period, whichever the sense of rotation
    // A fragment longer than the rotor period keeps the single slot. Otherwise, a period of 100 us
    // and a fragment of 20 us give 5 slots, 72 degrees apart.
    if (R < T) {
      divisibility("propagator duration", "rotor period", T, R);
    } else {
      const int d = divisibility("rotor period", "propagator duration", R, T);
      n = d > 0 ? static_cast<size_t>(d) : 1;
    }
    // Each gamma angle starts the fragment at rotor phases of its own: with slots for them
    // too, every row and gamma angle of the orientation finds what another computed.
    if (const size_t k = gamma_steps_in_turn(); k != 0 && n % k != 0) {
      // The least common multiple contains both grids: 5 slots and 8 gamma steps give 40 slots, 9
      // degrees apart. The refined flag makes keep_in_cache charge them to the budget.
      n = std::lcm(n, k);
      C.refined = true;
    }
  }
  // One slot per rotor phase is made at once, filled or not: a rotor period far beyond the
  // fragment (or a large hint) would ask for more than a run may take, and the fragment is
  // then computed each time it is used.
  if (const double bytes = static_cast<double>(n) * sizeof(korvex::BlockedMatrix<korvex::complex>);
      bytes > storage_limit_bytes) {
    std::ostringstream text;
    text << "a cache of " << n << " rotor phases for sequence " << name_ << " would need " << bytes
         << " bytes (storage limit " << static_cast<long long>(storage_limit_bytes) << " bytes)";
    oversized_cache_warning().raise(text.str().c_str());
    return work_propagator();
  }
  C.slots.assign(n, korvex::BlockedMatrix<korvex::complex>());
  C.phase_at_zero = get_rotor_phase(0.0);
  C.phase0 = p;
  size_t k0 = 0;
  if (n > 1) {
    const double step = 360.0 / static_cast<double>(n);
    // The grid is shifted back so that slot 0 has the lowest phase. For p = 100 degrees and 5
    // slots, k0 is 1 and phase0 becomes 28, which puts slot 1 at the requested 100. The clamp
    // guards against an index of n when p reaches a full turn.
    k0 = static_cast<size_t>(std::floor(p / step));
    if (k0 >= n) k0 = n - 1;
    C.phase0 -= static_cast<double>(k0) * step;
  }
  if (verbose_general())
    std::cout << "Built MAS propagator cache with " << n << " step(s) and initial rotor phase " << C.phase0
              << " degrees\n";
  C.duration = T;
  C.rotor_angle = angle;
  return C.slots[k0];
}

// The fragment must have been brought up to date. The result refers to a cache slot or to the
// shared work matrix, so a caller that needs it beyond the next evaluation has to copy it.
const korvex::BlockedMatrix<korvex::complex>& CompSequenceBase::evaluate(const MasterObj& master, bool nocache,
                                                                         double t, double T, double phase,
                                                                         double offset) {
  if (status_ != DIRTY_CLEAN) throw korvex::InternalError("CompSequenceBase::evaluate called before sequence rebuilt");
  korvex::BlockedMatrix<korvex::complex>& work = work_propagator();
  korvex::BlockedMatrix<korvex::complex>* slot = &work;
  // The cache key has no entry for an offset into the sequence, so a fragment entered part-way is
  // computed afresh.
  if (option_cache != 0 && !nocache && offset == 0.0) slot = &cache_slot(master, t, T);
  bool cached = slot != &work;
  if (!cached || slot->empty()) {
    if (verbose_general()) {
      std::cout << "Evaluating propagator for " << name_;
      if (T != 0.0) {
        std::cout << " from t=";
        korvex::printtime(std::cout, 2, t);
        std::cout << " to ";
        korvex::printtime(std::cout, 2, t + T);
        if (offset != 0.0) std::cout << " (offset into sequence " << offset * 1e6 << " us)";
      } else {
        std::cout << " at t=";
        korvex::printtime(std::cout, 2, t);
      }
      std::cout << '\n';
    }
    const double start = static_fragment_start(master, t, offset);
    // The last argument is the time at which the fragment itself began: entered 5 us into the
    // sequence at t = 20 us, its origin lies at 15 us.
    master.propagator(*slot, *this, start, start + T, start - offset);
    if (cached) {
      slot = keep_in_cache(slot, work);
      cached = slot != &work;
    }
    if (tracing_general()) std::cout << *slot;
    // An empty result means that the fragment did nothing. It also leaves the slot empty, so the
    // evaluation is repeated on the next use, and the flag keeps the warning to one per fragment.
    if (slot->empty() && !no_effect_warned_) {
      fragment_no_effect_warning().raise(name_.c_str(), true);
      no_effect_warned_ = true;
    }
    if (verbose_general()) std::cout << "Caching resulting propagator: " << (cached ? "Yes" : "No") << '\n';
  } else if (verbose_general()) {
    std::cout << "Using cached propagator for " << name_ << " at t=";
    korvex::printtime(std::cout, 2, t);
    std::cout << '\n';
  }
  if (phase == 0.0) return *slot;
  // The cache keeps the propagator without phase shift, so the shift is applied to a copy. An
  // uncached result is already in the work matrix and is shifted in place.
  if (cached) work = *slot;
  phase_shift(work, phase);
  return work;
}
