// The work of the acquisition directives.
#include "sim/driver/DirectAcquisition.h"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/Warnings"
#include "korvex/printtime"
#include "sim/driver/DataSet.h"
#include "sim/driver/FrequencyDomain.h"
#include "sim/input/Dimensions.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/processing/DataStore.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/AcquisitionTiming.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CalculationState.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/StartDetect.h"

namespace {

ThreadWarning<korvex::Failed>& zero_points_warning() {
  // The warning object is created on first use and never destroyed, so the returned reference
  // stays valid even while static objects are torn down at exit.
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "acquisition with zero data points to acquire", &program_warning_once, 3);
  return w;
}

// The row of the current calculation row, made to exist first.
korvex::BaseList<korvex::complex> acquisition_row(DataStore& data) {
  // Every acquisition directive (acqpoint, acqn ... as well as acq) needs the points of par.
  if (!isirregular() && np_points < 1)
    block_input_error("par", par_np_set() ? "np cannot be <1"
                                          : "np not set in the par block (the acquisition needs it)");
  // This has to come before the rows are counted or indexed: an irregular data set may gain its
  // row here, and an empty regular one is only now created.
  ensure_data_row(data);
  // A negative row_index (no current calculation row) and a data set with a single row both give
  // row 0, so with one row even row_index 3 adds into that same row.
  const size_t row = (dimensions().row_index < 0 || data.rows() == 1)
                         ? 0
                         : static_cast<size_t>(dimensions().row_index);
  return data.row(row);
}

ThreadWarning<korvex::Failed>& short_cw_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Continuous wave sequence with short duration may lead to inefficiences - consider using effectively "
      "infinite duration e.g. 1e6 for sequence: ",
      &program_warning_once, 3);
  return w;
}

}  // namespace

double acquisition_sequence_duration(const CompSequenceBase& sequence) {
  const double period = sequence.duration();
  if (!sequence.iscw()) return period;
  // A continuous-wave sequence given as 1e6 s with a repeat period of 1e-3 s is propagated over
  // 1e-3 s. One of only 1e-4 s (tolerance far smaller) raises the warning and keeps its own 1e-4
  // s. The tolerance lets a repeat period equal to the duration pass despite rounding.
  if (acquisition().repeat_period < period + pulseq().timing_tolerance)
    return acquisition().repeat_period;
  short_cw_warning().raise(sequence.name(), true);
  return period;
}

void set_acquisition_mode(ActionDirectAcq& directive) {
  acquisition_sequence_timing timing;
  if (CompSequenceBase* sequence = directive.sequence()) {
    timing.present = true;
    timing.cw = sequence->iscw();
    // A continuous-wave sequence has no RF period of its own, so 0 is passed on, while its
    // duration is still recorded in the next field.
    timing.rf_period = timing.cw ? 0.0 : sequence->duration_rebuilding();
    timing.duration = sequence->duration_rebuilding();
    timing.synctime = sequence->synctime();
    timing.zero_duration = sequence->duration_rebuilding() == 0.0;
    // The dwell 1/sw is checked against the sequence only for a spinning calculation; the test on
    // sw_hertz also keeps the division from a zero sw.
    if (spin_rate != 0.0 && sw_hertz > 0.0) sequence->checksync(1.0 / sw_hertz);
  }
  set_acquisition_timing(directive.synctime(), timing);
  // The flag is copied after set_acquisition_timing, which settles the timing; copied earlier, the
  // directive would keep the choice of a previous preparation.
  directive.pointbypoint(acquisition_pointbypoint);
}

int direct_acquire(MasterObj& master, ActionDirectAcq& directive, korvex::BlockedOperator& sigma,
                   double& t) {
  if (verbose_general()) {
    std::cout << "Acquisition starts at t=";
    korvex::printtime(std::cout, 2, t);
    std::cout << '\n';
  }
  if (inside_control)
    input_error(
        "acq cannot be inside control / loop structure - did you mean to use acqn or acqpoint?");
  const korvex::complex scale = directive.scale() * (acquisition_scale * weight_orientation);
  korvex::BaseList<korvex::complex> row = acquisition_row(current_data_set());
  // Points already taken by acqpoint are skipped. With np 512 and 12 points acquired, the slice is
  // the 500 points from index 12, t advances by 500 dwells and acquired_points ends at 512.
  const size_t first = acquired_points;
  const size_t total = np_points > 0 ? static_cast<size_t>(np_points) : 0;
  // This check must precede the slice, which is made from a bare pointer and a length and could
  // otherwise run past the end of the row.
  if (row.size() < total) throw korvex::InternalError("direct_acquire: row shorter than np");
  if (first >= total) {
    zero_points_warning().raise();
  } else {
    const size_t n = total - first;
    korvex::BaseList<korvex::complex> slice(n, row.vector() + first);
    if (acquisition_mode == 0) {
      master.add_td(slice, sigma, t, directive, scale);
    } else {
      // Histogram mode (1) needs the slice to be the whole row, so it fails once an acqpoint has
      // taken a point or when the row is longer than np. Pseudohistogram mode (2) accepts a
      // partial slice.
      if (acquisition_mode == 1 && n != row.size())
        throw korvex::InternalError(
            "frequency domain propagation combined with partial acquisition");
      add_frequency_domain(master, slice, master.iscomplex(), sigma, t, directive, scale);
    }
    t += static_cast<double>(n) * acquisition().dwell;
    acquired_points += n;
  }
  // The blocks wait for the next start operator (stores of two kinds are not exchanged).
  korvex::BlockedMatrix<korvex::complex>& spent = spent_sigma();
  // The exchange also happens when there was nothing to acquire. If one store is a view and the
  // other is not, it is skipped, and the assignment below simply drops the blocks of sigma.
  if (sigma.matrix().isview() == spent.isview()) spent.swap(sigma.matrix());
  sigma = korvex::BlockedOperator();
  return 0;
}

korvex::BlockedMatrix<korvex::complex>& spent_sigma() {
  static auto& held = *new korvex::BlockedMatrix<korvex::complex>;
  return held;
}

void start_sigma(korvex::BlockedOperator& sigma, const korvex::BlockedOperator& start) {
  korvex::BlockedMatrix<korvex::complex>& spent = spent_sigma();
  // The held blocks are taken only as storage: their old values are overwritten by the assignment
  // that follows, so the swap has to come first. A sigma that still has contents keeps its own
  // store.
  if (sigma.empty() && !spent.empty() && sigma.matrix().isview() == spent.isview())
    sigma.matrix().swap(spent);
  sigma = start;
}

int acquire_point(DataStore& target, const korvex::complex& scale, korvex::BlockedOperator& sigma) {
  const korvex::complex factor = scale * (acquisition_scale * weight_orientation);
  korvex::BaseList<korvex::complex> row = acquisition_row(target);
  const size_t index = acquired_points;
  // The np test is needed here as well, because acquisition_row does not make it for an irregular
  // data set. It also keeps a negative np from turning into a huge size_t, and the last test keeps
  // the index inside the row.
  if (np_points < 1 || index >= static_cast<size_t>(np_points) || index >= row.size())
    input_error("acqpoint failed: FID already fully acquired");
  const korvex::complex value = detected_signal(sigma) * factor;
  if (verbose_general() && verbose_level > 1)
    std::cout << "Adding to data point " << (index + 1) << ": " << value << '\n';
  // The value is added, not stored, so contributions from several orientations sum up in the same
  // point; this relies on the row starting from zero.
  row(index) += value;
  acquired_points++;
  // sigma stays as it is after the last point: a loop of acqpoint and propagation still
  // propagates once after it.
  if (index == static_cast<size_t>(np_points) - 1) return 0;
  return np_points - 1;
}
