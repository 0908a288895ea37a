// The histogram directives.
#include "sim/driver/HistogramDirectives.h"

#include <map>
#include <string>
#include <utility>

#include "korvex/Warnings"
#include "korvex/chebyshev_propagator"
#include "korvex/eigensystem_control"
#include "korvex/propagator_checks"
#include "sim/driver/PowderDriver.h"
#include "sim/driver/SpectrumLines.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/HistogramMaker.h"
#include "sim/input/LogFiles.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/MainOptions.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/TransitionsLog.h"

namespace {

// A cutoff from this fraction of the peak on warns.
constexpr double cutoff_trigger = 0.01;
// The bits that belong to the log file. histogram_log_file clears them as a group, which leaves
// the fold bit in the same word untouched.
constexpr int log_flag_bits = TRANSITIONS_BINARY | TRANSITIONS_DOUBLE | TRANSITIONS_REAL |
                              TRANSITIONS_APPEND;

// Set once a lineshape has been given. The lineshape takes over the fold setting at that moment,
// so histogram_flags refuses later flag changes until reset_histogram_settings clears this.
bool lineshape_given = false;

ContextWarning<korvex::Failed>& ascii_double_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>("-double has no effect on ASCII output",
                                                       &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& cutoff_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "histogram lineshape cutoff is more than CUTOFF_TRIGGER%", &program_warning_once, 3);
  return w;
}

const std::map<std::string, void (*)()>& histogram_options() {
  // The option words and their handlers; histogram_directive looks a word up here and lets the
  // handler parse the rest of the line.
  static const auto& table = *new std::map<std::string, void (*)()>{
      {"range", histogram_range},
      {"log_file", histogram_log_file},
      {"lineshape", histogram_lineshape},
  };
  return table;
}

}  // namespace

void register_driver_directives() {
  register_orientation_variables();
  register_crystal_file_directives();
  register_dimension_directives();
  handler_table& table = get_par_Factory();
  // The second value is the mode handed to histogram_directive and stored in acquisition_mode: 1
  // for histogram, 2 for pseudohistogram.
  table["histogram"] = par_t(histogram_directive, 1, true);
  table["pseudohistogram"] = par_t(histogram_directive, 2, true);
  table["method"] = par_t(ignored_directive, true);
  // The initialiser of a static local runs once, so calling this function again only rewrites the
  // table entries and does not register the hooks and warnings a second time.
  static const bool once = [] {
    register_end_of_run_hook(close_histogram_log);
    register_orientation_warning(korvex::convergence_warning);
    register_orientation_warning(korvex::nonunitary_warning);
    register_orientation_warning(korvex::eigensystem_control.nonorthogonal_warning);
    return true;
  }();
  (void)once;
}

void histogram_directive(int mode) {
  // Mode 0 means that none was chosen yet. Repeating the same directive is allowed, for instance
  // to add a lineshape after the flags; mixing histogram and pseudohistogram is not.
  if (acquisition_mode != 0 && acquisition_mode != mode)
    input_error("can't switch between acquisition modes");
  acquisition_mode = mode;
  if (!parser_nextisargument()) {
    histogram_flags();
    return;
  }
  const std::string word = parse_string();
  const auto option = histogram_options().find(word);
  if (option != histogram_options().end()) {
    option->second();
    return;
  }
  histogram_flags();
}

void histogram_flags() {
  // The threshold is optional and keeps its earlier value when left out.
  if (parser_nextisargument()) line_threshold = parse_double();
  // With nothing left on the line the fold setting stays as it was; going on would parse an empty
  // flag list and clear it.
  if (!parser_haveargument()) return;
  if (lineshape_given) input_error("can't change flags after histogram lineshape");
  static const flag_table flags{{"fold", HISTOGRAM_FOLD}};
  const int given = parse_flags(flags);
  // The fold bit is replaced by what was given now, while the log file bits in the same word are
  // kept.
  histogram_flags_word = (histogram_flags_word & ~HISTOGRAM_FOLD) | given;
}

void histogram_range() {
  double low = parse_double();
  double high = parse_double();
  // Equal limits are refused because minimum == maximum is how the stored range says that none was
  // given.
  if (low == high) input_error("Bad histogram range: histogram -range <min> <max>");
  // The limits may come in either order: 500 -500 is stored as -500 to 500.
  if (low > high) std::swap(low, high);
  histogram_range_min = low;
  histogram_range_max = high;
}

void histogram_log_file() {
  const std::string name = parse_string();
  if (parser_nextisargument()) log_threshold = parse_double();
  static const flag_table flags{{"binary", TRANSITIONS_BINARY},
                                {"double", TRANSITIONS_DOUBLE},
                                {"real", TRANSITIONS_REAL},
                                {"append", TRANSITIONS_APPEND}};
  const int given = parse_flags(flags);
  // The log bits are replaced as a whole, so a second log_file option does not inherit binary or
  // append from the first. They are stored before the log is opened below, as that call is given
  // only the name.
  histogram_flags_word = (histogram_flags_word & ~log_flag_bits) | given;
  if ((given & TRANSITIONS_DOUBLE) && !(given & TRANSITIONS_BINARY)) ascii_double_warning().raise();
  if (name == "-") {
    // For the name "-" the binary bit is dropped again, and neither of the file name checks below
    // is made.
    histogram_flags_word &= ~TRANSITIONS_BINARY;
  } else if (const std::string problem = logfile_over_file_read(name, 0); !problem.empty()) {
    input_error(problem);
  } else if (!nochecks) {
    // nochecks skips only this check; a log that would overwrite a file the run reads is refused
    // in either case.
    check_logfile_name(name.c_str(), histogram_log_open(), given & TRANSITIONS_APPEND);
  }
  open_transitions_log(name.c_str());
}

void histogram_lineshape() {
  // Pseudohistogram mode is refused as well as time domain, so the histogram directive must have
  // set mode 1.
  if (acquisition_mode != 1)
    input_error("can only specify lineshape in histogram mode (use addlb for time-domain data)");
  korvex::LineshapeSpec& spec = histogram_lineshape_spec;
  // The defaults are set before the optional arguments are read, so a repeated lineshape option
  // does not keep steps or cutoff from the previous one.
  spec.cutoff = 0.0;
  spec.steps = 5;
  spec.cache_size = option_cache ? 5 : 0;
  histogram_linewidth_variable().parse();
  if (parser_haveargument()) {
    histogram_gaussianfraction_variable().parse();
    if (parser_haveargument()) {
      // Steps and cutoff go together: once a step count is given, the cutoff is read without
      // asking whether it is there.
      const int steps = parse_int();
      if (steps <= 0) input_error("histogram steps must be >0");
      spec.steps = static_cast<size_t>(steps);
      const double cutoff = parse_double();
      // Written as a negated condition, so that NaN, for which each comparison is false, is
      // refused too.
      if (!(cutoff >= 0.0 && cutoff < 1.0))
        input_error("histogram lineshape cutoff must be >=0 and <1");
      // The comparison includes the limit: 0.01, which is 1% of the peak, already warns, 0.005
      // does not. The value is used in either case.
      if (cutoff >= cutoff_trigger) cutoff_warning().raise();
      spec.cutoff = cutoff;
    }
  }
  // The fold bit is read now and becomes part of the lineshape, which is why -fold has to be given
  // before this option.
  spec.flags = static_cast<unsigned>(lineshape_flags(histogram_flags_word & HISTOGRAM_FOLD));
  lineshape_given = true;
  // The previous shape is dropped before the update, so that nothing computed from the old
  // settings is carried over.
  global_lineshape.reset();
  update_histogram_lineshape();
}

int lineshape_flags(bool fold) {
  // The results are 4 with folding and 5 without; general verbose output above level 1 adds 2,
  // giving 6 or 7.
  int flags = fold ? 4 : 5;
  if ((verbose & VER_GEN) && verbose_level > 1) flags += 2;
  return flags;
}

void reset_histogram_settings() {
  // Back to mode 0, so that the next input may choose either histogram mode without meeting the
  // refusal to switch.
  acquisition_mode = 0;
  histogram_range_min = histogram_range_max = 0.0;
  histogram_flags_word = 0;
  line_threshold = log_threshold = 0.0;
  // Cleared together with the flags word, otherwise the next input could not set -fold.
  lineshape_given = false;
  histogram_linewidth = histogram_gaussianfraction = 0.0;
  histogram_lineshape_spec = korvex::LineshapeSpec();
  global_lineshape.reset();
  reset_transitions_log();
}
