// Settings and directives of the pulse sequences read outside them.
#include "sim/state/PulseqSettings.h"

#include <cstring>
#include <iostream>

#include "sim/input/Options.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MainOptions.h"

// Holds the shared pulse-sequence settings and the directives that change or report them. The
// tolerances live in one global object, whereas the cache budget and the default propagator flags
// are function statics, computed from the options at their first use.
pulseq_settings pulseq_detail::state;

// Assigns into the existing object, so option pointers into it stay valid.
void reset_pulseq_settings() { pulseq() = pulseq_settings(); }

namespace {

constexpr double bytes_per_megabyte = 1048576.0;

}  // namespace

korvex::simple_counter& global_cache() {
  // option_cache is read only at the first call, so it must be set before then.
  static korvex::simple_counter counter(option_cache == 0 ? 0 : static_cast<std::int64_t>(200 * bytes_per_megabyte));
  return counter;
}

int default_propagator_flags() {
  // Fixed at first use: both options on gives 2, both off gives 4.
  static const int flags =
      (pulseq().combinepropagators != 0 ? 2 : 0) | (option_synchronise == 0 ? 4 : 0);
  return flags;
}

// tolerance -> [value [-timing | -phase]]
void tolerance_directive() {
  if (!parser_nextisargument()) {
    std::cout << "tolerances:  " << (pulseq().timing_tolerance * 1e6) << " us (timing)  "
              << pulseq().phase_tolerance << " degrees (phase)\n";
    return;
  }
  const double value = parse_double(0);
  if (value <= 0) input_error("tolerance must be >0");
  static const flag_table kinds{{"timing", 0}, {"phase", 1}};
  // Without -phase the value is in microseconds: 0.01 is stored as 1e-8 s.
  if (parse_flags(kinds, 0, true) == 1)
    pulseq().phase_tolerance = value;
  else
    pulseq().timing_tolerance = 1e-6 * value;
}

// cache_limit -> [megabytes]
void cache_limit_directive() {
  korvex::simple_counter& cache = global_cache();
  if (!parser_haveargument()) {
    const double limit = static_cast<double>(cache.limit());
    // The test on limit avoids dividing by zero when the budget is 0.
    std::cout << "cache_limit=" << (limit / bytes_per_megabyte) << " M (Used "
              << (limit ? 100.0 * static_cast<double>(cache.count()) / limit : 0.0) << "%)\n";
    return;
  }
  const double megabytes = parse_double(0);
  // This bound also keeps the byte count far inside the 64-bit range; 50 becomes 52428800.
  if (megabytes > 100000) input_error("Unfeasibly large cache_limit - value is specified in M");
  const double bytes = bytes_per_megabyte * megabytes;
  if (bytes < 0) input_error("cache_limit must be >=0");
  cache.set_limit(static_cast<std::int64_t>(bytes));
}
