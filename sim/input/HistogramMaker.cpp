// sim/input/HistogramMaker.cpp: choosing and sizing the spectrum histogram, and the lost
// intensity.
#include "sim/input/HistogramMaker.h"

#include <sstream>

#include "korvex/Exceptions"
#include "sim/input/Dimensions.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"

// Chooses the histogram that collects the transitions of a spectrum row and accounts for what
// falls outside it. The constructor takes the range from the global limits or else from the
// spectral width, and prefers a line-shape histogram to the plain and folding ones. The destructor
// adds the losses to the global lists. A change to either line-shape variable rebuilds or adjusts
// global_lineshape, which the constructor reads, so settings must be in place before a
// HistogramMaker is made.
double histogram_range_min = 0.0;
double histogram_range_max = 0.0;
int histogram_flags_word = 0;
double histogram_linewidth = 0.0;
double histogram_gaussianfraction = 0.0;
korvex::LineshapeSpec histogram_lineshape_spec;
std::unique_ptr<korvex::LorentzianGaussian> global_lineshape;
korvex::List<size_t> lost_histogram_counts;
korvex::List<korvex::complex> lost_histogram_intensity;

namespace {

ThreadWarning<korvex::Failed>& fold_range_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "-fold combined with specified histogram range", &program_warning_once, 3);
  return w;
}

}  // namespace

ThreadWarning<korvex::Failed>& lost_intensity_warning() {
  static auto& w =
      *new ThreadWarning<korvex::Failed>("lost histogram intensity: ", &program_warning, 3);
  return w;
}

HistogramMaker::HistogramMaker(korvex::BaseList<korvex::complex> row, double sw) {
  const size_t n = row.size();
  // Checked first because the default lower limit below divides by n.
  if (n == 0) throw korvex::InvalidParameter("HistogramMaker");
  double range = 0.0;
  double lower = 0.0;
  if (histogram_range_min != histogram_range_max) {
    range = histogram_range_max - histogram_range_min;
    lower = histogram_range_min;
    if (histogram_flags_word & HISTOGRAM_FOLD) fold_range_warning().raise();
  } else {
    if (sw == 0.0)
      throw korvex::Failed(
          "Histogram (unspecified range) requires specification of spectral width");
    range = sw;
    // The range starts half a bin below -sw/2, so that for even n zero frequency is the centre of
    // a bin. With sw = 10000 and n = 4 the bins are 2500 wide and start at -6250; their centres
    // are -5000, -2500, 0 and 2500.
    lower = (-sw - sw / static_cast<double>(n)) / 2.0;
  }
  if (global_lineshape) {
    // A line shape takes precedence: the flags are not examined on this path.
    histogram_.reset(
        new korvex::LineshapeHistogram<korvex::complex>(row, *global_lineshape, range, lower));
    return;
  }
  // The mask keeps bits 8 and 2. Flags 9 give 8 and fold; flags 2 or 10 match no case and throw.
  switch (histogram_flags_word & 10) {
    case 0:
      histogram_.reset(new korvex::Histogram<korvex::complex>(row, range, lower));
      break;
    case HISTOGRAM_FOLD:
      histogram_.reset(new korvex::FoldingHistogram<korvex::complex>(row, range, lower));
      break;
    default:
      throw korvex::InternalError("HistogramMaker: invalid histogram mode");
  }
}

HistogramMaker::~HistogramMaker() {
  // A run ending at an input error neither counts nor reports what was lost.
  if (!histogram_ || input_error_ending_run()) return;
  const size_t lost = histogram_->lost();
  if (lost == 0) return;
  if (lost_histogram_counts.empty()) {
    // A row count of 0 is taken as one row, so after the first loss the lists are no longer empty
    // and are not created again.
    const size_t rows = dimensions().array_n0 ? dimensions().array_n0 : 1;
    lost_histogram_counts.create(rows, size_t(0));
    lost_histogram_intensity.create(rows, korvex::complex(0.0));
  }
  for (size_t i = 0; i < lost_histogram_counts.size(); ++i) {
    lost_histogram_counts(i) += lost;
    lost_histogram_intensity(i) += histogram_->lostsum();
  }
  // The totals above are kept at any verbosity; only the message depends on it.
  if ((verbose & VER_GEN) && lost_intensity_warning().enabled()) {
    std::ostringstream extra;
    extra << "Transitions: " << lost << "  Total intensity: " << histogram_->lostsum();
    lost_intensity_warning().raise(extra.str().c_str());
  }
}

void update_histogram_lineshape() {
  if (histogram_linewidth != 0.0) {
    if (global_lineshape) {
      // An existing line shape is adjusted in place; histogram_lineshape_spec is read only when a
      // new one is made.
      global_lineshape->set_linewidth(histogram_linewidth);
      global_lineshape->set_gaussian_fraction(histogram_gaussianfraction);
    } else {
      global_lineshape.reset(new korvex::LorentzianGaussian(
          histogram_lineshape_spec, histogram_linewidth, histogram_gaussianfraction));
    }
  } else {
    global_lineshape.reset();
  }
}

SysVar_histogram& histogram_linewidth_variable() {
  static auto& v = *new SysVar_histogram("histogram_linewidth", &histogram_linewidth);
  return v;
}

SysVar_histogram& histogram_gaussianfraction_variable() {
  static auto& v = *new SysVar_histogram("histogram_gaussianfraction", &histogram_gaussianfraction);
  return v;
}

void register_histogram_variables() {
  register_system_variable(histogram_linewidth_variable());
  register_system_variable(histogram_gaussianfraction_variable());
}
