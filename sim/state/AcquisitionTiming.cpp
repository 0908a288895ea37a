// The timing of the direct acquisition.
#include "sim/state/AcquisitionTiming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/StorageLimit.h"
#include "sim/input/SystemVariables.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/ReportOption.h"

// Works out how the direct acquisition is stepped through time. set_acquisition_timing() gathers
// the dwell, rotor and RF periods, takes the longest of them or the synchronisation time as repeat
// period, and keeps it only if the others divide it. From that follow the observations per period
// and the gamma steps; otherwise the run falls back to point-by-point propagation. Results go into
// the shared acquisition state and the globals here, and settings that cannot be timed or stored
// become input errors. The spin rate, spectral width and options must be final before the call.
bool acquisition_pointbypoint = false;
double acquisition_scale = 1.0;
bool pulse_program_nontrivial = false;

namespace {

// Allocated and not freed, so the reference stays valid for the rest of the run.
ThreadWarning<korvex::Failed>& timing_once_warning(const char* text) {
  return *new ThreadWarning<korvex::Failed>(text, &program_warning_once, 3, std::cerr);
}

struct timing_warnings_t {
  ThreadWarning<korvex::Failed>& unstable_histogram = timing_once_warning(
      "frequency domain propagation (histogram) can be numerically unstable in the presence of "
      "non-trival RF irradiation.  Check results against equivalent time domain simulation.");
  ThreadWarning<korvex::Failed>& irrelevant_sync =
      timing_once_warning("synchronisation time irrelevant for zero duration sequence (ignored)");
  ThreadWarning<korvex::Failed>& gamma_multiple =
      timing_once_warning("gamma steps not a multiple of observation steps");
  ThreadWarning<korvex::Failed>& sync_not_found =
      timing_once_warning("synchronisation time set, but no sync found");
  ThreadWarning<korvex::Failed>& not_synchronised = timing_once_warning(
      "could not synchronise acquisition, so calculation may be very slow.  Turn on verbose "
      "-general for more details (or use -nochecks to disable warning)");
  ThreadWarning<korvex::Failed>& gammacompute_dropped = timing_once_warning(
      "not enabling gammacompute algorithm due to non-trivial pulseq. Gamma compute can be "
      "enabled explicity (if appropriate) using -enable:gammacompute.");
};

timing_warnings_t& timing_warnings() {
  static auto& warnings = *new timing_warnings_t;
  return warnings;
}


const char* yes_no(bool flag) { return flag ? "Yes\n" : "No\n"; }

}  // namespace

void check_periods_per_dwell(const char* width, double sw, double period, const char* what) {
  if (sw == 0.0) return;
  const double dwell = 1.0 / sw;
  // With sw 1000 Hz the dwell time is 1 ms, and a period of 100 us fits 10 times, far inside the
  // int range.
  if (period <= 0.0 || dwell / period <= 2147483647.0) return;
  std::ostringstream message;
  message << "dwell time 1/" << width << " (" << dwell << " s, " << width << ' ' << sw
          << " Hz) spans more than 2147483647 " << what << " (" << width << " too small?)";
  block_input_error("par", message.str());
}

int integer_ratio(double x, double period) { return check_sync(x / period, 1e-6); }

// A failed check clears the time, which the caller reads as "no common period". For a time of 200
// us, a period of 50 us gives 4 and keeps it, while 60 us gives 3.33, returns 0 and clears it.
// Switching synchronise off clears it as well.
int synchronisation_time::check_divides(const char* label, double period) {
  if (time == 0.0 || option_synchronise == 0) {
    time = 0.0;
    return 0;
  }
  const int n = integer_ratio(time, period);
  if (n) {
    if (verbose_general() && verbose_level > 1)
      std::cout << label << " divides (x" << n << ") into synchronisation time (" << time * 1e6
                << " us)\n";
    return n;
  }
  if (verbose_general()) {
    std::cout << label << " (";
    korvex::printtime(std::cout, 2, period);
    std::cout << ") does not divide into sync time (" << time * 1e6 << " us)\n";
  }
  time = 0.0;
  return 0;
}

void set_acquisition_timing(double synctime, const acquisition_sequence_timing& sequence) {
  acquisition_state& state = acquisition();
  const bool spinning = spin_rate != 0.0;
  const double rotor_period = spinning ? 1.0 / std::fabs(spin_rate) : 0.0;
  const bool frequency_mode = acquisition_mode != 0;
  double rf_period = 0.0;
  bool cw = true;
  // A time given by the directive wins; the sequence's own stands in only when the directive's is
  // 0.
  double sync = (synctime == 0.0 && sequence.present) ? sequence.synctime : synctime;
  if (sequence.present) {
    if (verbose_general()) std::cout << "CW during acquistion: " << yes_no(sequence.cw);
    // A continuous-wave sequence leaves rf_period at 0, so it puts no condition on the repeat
    // period below.
    if (!sequence.cw) {
      cw = false;
      rf_period = sequence.rf_period;
    }
    if (rf_period != 0.0) {
      if (frequency_mode) timing_warnings().unstable_histogram.raise();
    } else {
      if (sequence.synctime != 0.0) timing_warnings().irrelevant_sync.raise();
      // A continuous-wave sequence has no RF period but is no zero-duration sequence.
      if (spinning && (sequence.zero_duration || !sequence.cw))
        input_error("MAS incompatible with zero duration acquisition sequences");
    }
  }
  state.dwell = sw_hertz != 0.0 ? 1.0 / sw_hertz : 0.0;
  // Under spinning the observations must keep their place in the rotor period, which a dwell
  // time below the timing tolerance cannot: such a run fell to propagating point by point.
  if (spinning && state.dwell != 0.0 && state.dwell < pulseq().timing_tolerance) {
    std::ostringstream message;
    message << "dwell time 1/sw (" << state.dwell * 1e6 << " us, sw " << sw_hertz
            << " Hz) is below the timing tolerance (" << pulseq().timing_tolerance * 1e6
            << " us) under spinning (sw too large?)";
    block_input_error("par", message.str());
  }
  // For a continuous-wave sequence rf_period is 0 here, so its duration is what gets compared with
  // the dwell time.
  check_periods_per_dwell("sw", sw_hertz, std::max(rf_period, sequence.present ? sequence.duration : 0.0),
                          "periods of the acquisition sequence");
  check_periods_per_dwell("sw", sw_hertz, rotor_period, "rotor periods");

  // A single point, or point-by-point forced with 2, needs no common period; 0 selects that path
  // below.
  if (np_points == 1 || option_forcepointbypoint == 2) {
    state.repeat_period = 0.0;
  } else {
    // The longest candidate is tried and no larger common multiple is searched for. A rotor period
    // of 100 us and a dwell time of 25 us give 100 us, holding them 1 and 4 times. With a dwell
    // time of 150 us the ratio 1.5 fails, unless a synchronisation time of 300 us is given, which
    // both divide.
    synchronisation_time period{std::max({sync, rf_period, rotor_period, state.dwell})};
    if (period.time != 0.0 && spinning) period.check_divides("MAS period", rotor_period);
    if (period.time != 0.0 && rf_period != 0.0) period.check_divides("RF period", rf_period);
    // The histogram modes skip this test because they round the number of observations up instead.
    if (period.time != 0.0 && !frequency_mode && state.dwell != 0.0)
      period.check_divides("dwell time", state.dwell);
    state.repeat_period = period.time;
  }
  // Has to be taken before the fall-back below gives repeat_period a non-zero value again.
  acquisition_pointbypoint = state.repeat_period == 0.0;

  // gammacompute 0 means an explicit gamma loop.
  bool candidate = gamma_angles > 1 && spinning && option_gammacompute != 0;
  // At 1 the choice is automatic and is dropped for a non-trivial pulse program; a larger value
  // set explicitly keeps the candidate.
  if (candidate && option_gammacompute == 1 && (!cw || pulse_program_nontrivial)) {
    timing_warnings().gammacompute_dropped.raise();
    candidate = false;
  }
  state.gamma_compute_steps = 0;
  state.observations_per_period = 0;
  if (!acquisition_pointbypoint) {
    // Counted as a double first: a rotor period far beyond the dwell time gives more
    // observations than any integer holds.
    double observations = 0.0;
    if (frequency_mode) {
      // Rounded up so that the observations cover the period: 100 us at a dwell time of 30 us
      // gives 4. With 6 gamma angles the next line raises that to 6, the next multiple of the
      // angles.
      observations = std::ceil(state.repeat_period / state.dwell);
      if (candidate) observations = std::ceil(observations / gamma_angles) * gamma_angles;
    } else {
      observations = state.dwell != 0.0
                         ? static_cast<double>(integer_ratio(state.repeat_period, state.dwell))
                         : 0.0;
    }
    // Each observation of the period keeps at least a propagator of two states (64 bytes)
    // and its row of the traces the periodic signal computes 16 periods at a time (256).
    constexpr double observation_bytes = 64.0 + 256.0;
    // Written as a negated comparison so that a count that is not a number is refused too. This
    // must come before the cast to size_t, which is undefined for a value the type cannot hold.
    // 1000 observations ask for 320000 bytes.
    if (!(observations * observation_bytes <= storage_limit_bytes)) {
      std::ostringstream message;
      message << "too many observations per repeat period: ";
      if (observations < 1e18)
        message << static_cast<unsigned long long>(observations);
      else
        message << observations;
      message << " (spin_rate " << spin_rate
              << " Hz, sw " << sw_hertz << " Hz) need at least " << observations * observation_bytes
              << " bytes (storage limit " << static_cast<long long>(storage_limit_bytes) << " bytes)";
      block_input_error("par", message.str());
    }
    state.observations_per_period = static_cast<size_t>(observations);
    if (candidate) {
      // The zero test guards the remainder operation. The observations have to divide the gamma
      // angles: 20 angles go with 4 observations but not with 3, which only warns and leaves gamma
      // compute off.
      if (state.observations_per_period == 0 ||
          gamma_angles % static_cast<int>(state.observations_per_period) != 0) {
        char extra[256];
        std::snprintf(extra, sizeof extra, ": gamma angles=%i, observations=%zu", gamma_angles,
                      state.observations_per_period);
        timing_warnings().gamma_multiple.raise(extra);
      } else {
        // Steps are counted over the whole repeat period. With 200 us, a rotor period of 100 us
        // and 20 angles this is 2 * 20 = 40. The rotor period was already found to divide the
        // repeat period, so the ratio is at least 1.
        state.gamma_compute_steps =
            static_cast<size_t>(integer_ratio(state.repeat_period, rotor_period)) * gamma_angles;
        // Each step keeps a propagator too.
        if (static_cast<double>(state.gamma_compute_steps) * 64.0 > storage_limit_bytes) {
          std::ostringstream message;
          message << "too many gamma angle steps per repeat period: " << state.gamma_compute_steps
                  << " (gamma_angles " << gamma_angles << ") need at least "
                  << static_cast<double>(state.gamma_compute_steps) * 64.0
                  << " bytes (storage limit " << static_cast<long long>(storage_limit_bytes)
                  << " bytes)";
          block_input_error("par", message.str());
        }
      }
    }
  } else {
    if (np_points > 1) {
      // One warning at most is given, the most specific first: a synchronisation time that was
      // asked for and failed outranks the general notices.
      if (sync != 0.0) {
        timing_warnings().sync_not_found.raise();
      } else if (verbose_general()) {
        print_thread_prefix(std::cerr) << "Warning: no synchronisation condition found\n";
      } else {
        timing_warnings().not_synchronised.raise();
      }
      // The period now spans the whole acquisition, for example 512 points of 10 us give 5.12 ms.
      // Code that needs to know whether a true repeat period exists has to ask
      // acquisition_pointbypoint, not test this for 0.
      state.repeat_period = np_points * state.dwell;
    }
    // A single point and forced point-by-point propagation end up here too, so neither goes with a
    // histogram mode.
    if (frequency_mode)
      block_input_error("par",
                        "frequency domain calculation is incompatible with asynchronous calculation");
  }

  if (verbose_general()) {
    if (np_points != 1) std::cout << "Point by point propagation: " << yes_no(acquisition_pointbypoint);
    std::cout << "Overall repeat period: ";
    korvex::printtime(std::cout, 2, state.repeat_period);
    std::cout << '\n';
    if (state.observations_per_period)
      std::cout << "Observations per repeat period: " << state.observations_per_period << '\n';
    if (sequence.present) {
      std::cout << "Acquisition RF period: ";
      korvex::printtime(std::cout, 2, rf_period);
      std::cout << '\n';
    }
  }
  if (spinning && gamma_angles >= 2)
    report_option(option_gammacompute, "gamma compute", state.gamma_compute_steps != 0,
                  "gammacompute");
}
