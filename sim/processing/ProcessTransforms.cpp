// sim/processing/ProcessTransforms.cpp: Fourier transforms, phasing, magnitude, conjugate and
// the half-spectrum exchange.
#include "sim/processing/ProcessTransforms.h"

#include <iostream>
#include <string>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/fft"
#include "korvex/phase_correct"
#include "sim/input/ArrayIterator.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/Variable.h"
#include "sim/processing/ListRange.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

namespace {

// Transforms, phases and rearranges complex data in place, either row by row or as a whole matrix.
// For each command a create function turns the parsed arguments into an object, and exec later
// applies it to the data. The processing states carry the domain flag and the reference from one
// command to the next, so an exec that changes either must update them. The matrix commands also
// depend on the shared row step, which says how many consecutive rows make up one t1 point. The
// names become usable once register_transform_commands has put the create functions into the proc
// map.
const char* const reference_reset =
    "shifthalf: referencing has been reset to give zero at mid spectrum. Use set -ref to "
    "explicitly set reference";

// An odd number of points has no half to exchange: ft puts its zero frequency half a point
// off the grid.
const char* const odd_points =
    "shifthalf can only be applied to data sets with an even number of points";

// Changing the sign of every second point before a transform moves zero frequency from point 0 to
// point n/2, without a separate exchange of halves. For example 1, 2, 3, 4 becomes 1, -2, 3, -4.
// Applying it twice restores the row.
void negate_odd(korvex::BaseList<complex>& row) {
  for (size_t i = 1; i < row.size(); i += 2) row(i) = -row(i);
}

// An ft entered with -fid prints as -inv, because ProcessFT_create stores both as FT_INVERSE.
void print_ft_options(std::ostream& ostr, int options) {
  if (options & FT_INVERSE) ostr << " -inv";
  if (options & FT_NOSCALEFIRST) ostr << " -noscalefirst";
  if (options & FT_NOSHIFT) ostr << " -noshift";
}

// With n = 4 the points a b c d become c d a b. An odd n would leave the last point where it is,
// so callers check the length first.
void swap_halves(complex* data, size_t n) {
  const size_t half = n / 2;
  for (size_t k = 0; k < half; ++k) std::swap(data[k], data[k + half]);
}

// Even rows (cosine part) and odd rows (sine part).
void split_hypercomplex(korvex::Matrix<complex>& cosine, korvex::Matrix<complex>& sine,
                        const korvex::Matrix<complex>& data) {
  // Zero rows would pass the test for an even number below, so they are refused separately.
  if (data.rows() == 0) throw korvex::Undefined("split");
  if (data.rows() % 2) throw korvex::Failed("Hypercomplex signal must have even number of rows");
  const long half = static_cast<long>(data.rows() / 2);
  const long cols = static_cast<long>(data.cols());
  cosine.create(half, cols);
  sine.create(half, cols);
  // The two parts alternate in the input: of 8 rows, 0, 2, 4 and 6 go to cosine and 1, 3, 5 and 7
  // to sine.
  for (size_t r = 0; r < static_cast<size_t>(half); ++r) {
    cosine.row(r) = data.row(2 * r);
    sine.row(r) = data.row(2 * r + 1);
  }
}

// The halves of every row and of the row order exchanged; the sizes are powers of 2, so a
// dimension of one point has nothing to exchange.
void exchange_halves(korvex::Matrix<complex>& data) {
  const size_t ncols = data.cols(), nrows = data.rows();
  if (ncols > 1)
    for (size_t r = 0; r < nrows; ++r) swap_halves(data.row_start(r), ncols);
  // Together with the exchange within rows, this takes the corner point to the middle: in a 4 by 4
  // matrix (0, 0) ends at (2, 2).
  const size_t half = nrows / 2;
  for (size_t r = 0; r < half; ++r)
    for (size_t c = 0; c < ncols; ++c) std::swap(data(r, c), data(r + half, c));
}

}  // namespace

const flag_table& ft_flags() {
  static const flag_table table{{"inv", FT_INVERSE},
                                {"noscalefirst", FT_NOSCALEFIRST},
                                {"noshift", FT_NOSHIFT},
                                {"fid", FT_FID},
                                {"spectrum", FT_SPECTRUM}};
  return table;
}

// ---- ft

std::ostream& ProcessFT::print(std::ostream& ostr) const {
  ostr << "ft";
  print_ft_options(ostr, options_);
  return ostr;
}

void ProcessFT::exec(korvex::BaseList<complex> row, processing_state& state) {
  const size_t n = row.size();
  // A single point is left as it is, but its domain flag still flips at the end.
  if (n < 2) once_warning("FT applied to data set with single point does nothing!").raise();
  const bool shift = !(options_ & FT_NOSHIFT);
  const bool scalefirst = !(options_ & FT_NOSCALEFIRST);
  const int sign = (options_ & FT_INVERSE) ? -1 : 1;
  // The bound is 2^30, the largest power of 2 a 32-bit int holds, so the cast to int cannot
  // overflow.
  const bool fast = n <= 0x40000000u && korvex::ispowerof2(static_cast<int>(n));
  if (!fast)
    once_warning(
        "data set length is not a power of 2 and so not using Fast FT; use zerofill to pad to "
        "power of 2?")
        .raise();
  if (n >= 2) {
    // A discrete sum counts the first time point in full where the integral gives it half weight;
    // halving it avoids a constant offset in the spectrum. Point 0 is not touched by negate_odd,
    // so these two steps could run in either order.
    if (state.istime) {
      if (shift) negate_odd(row);
      if (scalefirst) row(0) *= 0.5;
    }
    if (fast)
      korvex::fft_ip(row, sign, 1.0);
    else
      row = korvex::ft(row, sign, 1.0);
    // Going back to time, the same steps are undone after the transform: the second negation
    // cancels the first, and 2.0 cancels 0.5. The options must therefore match those of the
    // forward ft for the round trip to cancel.
    if (!state.istime) {
      if (shift) negate_odd(row);
      if (scalefirst) row(0) *= 2.0;
    }
  }
  // The flag flips last because both tests above must see the domain the row came in with.
  state.istime = !state.istime;
}

ProcessCommand* ProcessFT_create() {
  const int flags = parse_flags(ft_flags());
  const int direction = flags & (FT_INVERSE | FT_FID | FT_SPECTRUM);
  // Comparing with each single bit rejects combinations: -inv with -fid gives 1 + 8 = 9, which
  // matches none of them.
  if (direction != 0 && direction != FT_INVERSE && direction != FT_FID &&
      direction != FT_SPECTRUM)
    input_error("ft: can only specify one of -inv, -fid or -spectrum");
  // The direction is reduced to one bit here, so exec tests FT_INVERSE alone; -spectrum means the
  // same as giving no direction.
  const bool inverse = direction == FT_INVERSE || direction == FT_FID;
  return new ProcessFT((flags & (FT_NOSCALEFIRST | FT_NOSHIFT)) | (inverse ? FT_INVERSE : 0));
}

// ---- ft2d

ProcessFT2d::ProcessFT2d(int options) : ProcessCommand(PROC_HAS2D), options_(options) {
  // A step of 3 or more only warns at this point; exec is where it becomes an error.
  if (dimensions().row_step_table[0] >= 3)
    once_warning(
        "ft2d only understands t1 steps of 1 (phase-modulated, default) or 2 (hypercomplex)")
        .raise();
}

// Delegating to the other constructor keeps the row step check for the phased form too.
ProcessFT2d::ProcessFT2d(int options, double first_direct, double zero_direct,
                         double first_indirect, double zero_indirect)
    : ProcessFT2d(options) {
  phased_ = true;
  first_direct_ = first_direct;
  zero_direct_ = zero_direct;
  first_indirect_ = first_indirect;
  zero_indirect_ = zero_indirect;
}

std::ostream& ProcessFT2d::print(std::ostream& ostr) const {
  ostr << "ft2d ";
  print_ft_options(ostr, options_);
  if (phased_)
    ostr << first_direct_ << ' ' << zero_direct_ << ' ' << first_indirect_ << ' '
         << zero_indirect_;
  return ostr;
}

// exec -> checks, first-point scaling, phase-modulated | hypercomplex transform, shift,
// phasing of the spectrum as it is left (the ramps of phase, from the first point)
void ProcessFT2d::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  const int sign = (options_ & FT_INVERSE) ? -1 : 1;
  if (states.size() != 2) command_error("2D FT only valid for 2D data");
  if (!states(0).istime || !states(1).istime)
    command_error("2D FT only valid for time-domain data");
  const auto power2 = [](size_t n) {
    return n <= 0x40000000u && korvex::ispowerof2(static_cast<int>(n));
  };
  if (!power2(data.cols()) || !power2(data.rows()))
    command_error("ft2d only applicable when acquisition dimensions are powers of 2");
  const size_t step = dimensions().row_step_table[0];
  // One row passes the power of 2 test but cannot hold a cosine and sine pair.
  if (step == 2 && data.rows() < 2)
    command_error("Hypercomplex signal must have even number of rows");
  // This has to come before the transform, while point 0 is still the first time point. The corner
  // point gets both factors, 0.5 * 0.5 = 0.25.
  if (!(options_ & FT_NOSCALEFIRST)) scale_first_matrix(data, 0.5, 0.5);
  const bool shift = !(options_ & FT_NOSHIFT);
  const double zd = zero_direct_ * deg_to_rad, fd = first_direct_ * deg_to_rad;
  const double zi = zero_indirect_ * deg_to_rad, fi = first_indirect_ * deg_to_rad;
  if (step == 1) {
    // A single column is handed over as one list and gets a one-dimensional transform.
    if (data.cols() == 1)
      korvex::fft_ip(data.row(), sign, 1.0);
    else
      korvex::fft2d_ip(data, sign, 1.0, 1.0);
    // Here the shift is an exchange after the transform instead of a sign change before it; for
    // even lengths the two are equivalent.
    if (shift) exchange_halves(data);
    if (phased_) korvex::phase_correct_ip(data, zd, fd, 0.0, zi, fi, 0.0);
  } else if (step == 2) {
    korvex::Matrix<complex> cosine, sine;
    split_hypercomplex(cosine, sine, data);
    korvex::ampfft_ip(cosine, sine, sign, 1.0, 1.0);
    if (shift) {
      exchange_halves(cosine);
      exchange_halves(sine);
    }
    if (phased_) korvex::ampphase_correct_ip(cosine, sine, zd, fd, 0.0, zi, fi, 0.0);
    // The finished spectrum is in cosine, and sine is dropped on return. The matrix now has half
    // its rows, so 8 by 512 leaves as 4 by 512.
    data.swap(cosine);
    // These settings take the row count from data, so they must follow the swap. The rows are no
    // longer paired, hence the step of 1.
    set_increments(1, data.rows(), 1);
    dimensions().array_n0 = data.rows();
    set_array_loop();
  } else {
    command_error("ft2d only valid with skip of 1 or 2 (" + std::to_string(step) + ")");
  }
  // With both flags cleared a second ft2d is refused, and a following ft treats the rows as
  // frequency domain.
  states(0).istime = false;
  states(1).istime = false;
}

ProcessCommand* ProcessFT2d_create() {
  if (!processing2D) input_error("ft2d only valid for 2D data");
  // Phasing is all or nothing: one argument commits the user to four numbers, read in the order of
  // the syntax line, with the flags after them.
  if (parser_nextisargument()) {
    if (!dimensions().indirect_dimensions)
      input_error("ft2d with phasing only valid for true 2D data (ni unset)");
    const double first_direct = parse_double(nullptr, 0);
    const double zero_direct = parse_double(nullptr, 0);
    const double first_indirect = parse_double(nullptr, 0);
    const double zero_indirect = parse_double(nullptr, 0);
    return new ProcessFT2d(parse_flags(ft_flags()), first_direct, zero_direct, first_indirect,
                           zero_indirect);
  }
  return new ProcessFT2d(parse_flags(ft_flags()));
}

// ---- phase

void ProcessPhase::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << "phase_";
  switch (subsid) {
    case 15:
      ostr << "first";
      return;
    case 16:
      ostr << "zero";
      return;
  }
  throw korvex::InvalidParameter("ProcessPhase::printvariablename");
}

// The numbers 15 and 16 are the ones ProcessPhase_create puts into its link, so they must stay the
// same here, there and in printvariablename.
void ProcessPhase::set(double value, int subsid) {
  switch (subsid) {
    case 15:
      first_ = value;
      return;
    case 16:
      zero_ = value;
      return;
  }
  throw korvex::InternalError("ProcessPhase::set");
}

std::ostream& ProcessPhase::print(std::ostream& ostr) const {
  return ostr << "phase " << first_ << ' ' << zero_ << " (pivot: " << pivot_ << ')';
}

// Settings stay in degrees and are converted on each call, so a value changed through set takes
// effect on the next row. For example phase 0 90 turns (1, 0) into (0, 1).
void ProcessPhase::exec(korvex::BaseList<complex> row, processing_state&) {
  korvex::phase_correct_ip(row, zero_ * deg_to_rad, first_ * deg_to_rad, pivot_);
}

ProcessCommand* ProcessPhase_create() {
  Variable link(15);
  const double first = parse_double(&link, processing_sum_flag());
  // The link must name the zero-order setting before the second number is parsed, or a variable
  // there would be tied to the first-order one.
  link.subsid = 16;
  const double zero = parse_double(&link, processing_sum_flag());
  return new ProcessPhase(first, zero);
}

// ---- magnitude, conjugate

std::ostream& ProcessMagnitude::print(std::ostream& ostr) const { return ostr << "magnitude"; }

// (3, 4) becomes (5, 0). The phase is lost, so any phasing has to come before this command.
void ProcessMagnitude::exec(korvex::BaseList<complex> row, processing_state&) {
  for (complex& z : elements(row)) z = complex(korvex::abs(z), 0.0);
}

void ProcessMagnitude::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  // The row version needs a state argument but does not use it, so a dummy is passed and the whole
  // matrix is treated as one long row.
  processing_state unused;
  (void)states;
  exec(data.row(), unused);
}

std::ostream& ProcessConjugate::print(std::ostream& ostr) const { return ostr << "conjugate"; }

void ProcessConjugate::exec(korvex::BaseList<complex> row, processing_state&) {
  for (complex& z : elements(row)) z = korvex::conj(z);
}

void ProcessConjugate::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>&) {
  processing_state unused;
  exec(data.row(), unused);
}

// ---- shifthalf

void shifthalf_matrix(korvex::Matrix<complex>& data, bool rows) {
  const size_t ncols = data.cols(), nrows = data.rows();
  if (ncols > 1) {
    if (ncols % 2)
      throw korvex::Failed("shifthalf can only be applied to data sets with an even number of points");
    for (size_t r = 0; r < nrows; ++r) swap_halves(data.row_start(r), ncols);
  }
  // The count is checked in t1 points, not rows, so that pairs stay together. With 8 rows and a
  // step of 2 there are 4 points, and rows 0 and 1 change places with rows 4 and 5; 6 rows make 3
  // points and are refused.
  if (rows) {
    if ((nrows / dimensions().row_step_table[0]) % 2)
      throw korvex::Failed("shifthalf can only be applied to data sets with an even number of rows");
    const size_t half = nrows / 2;
    for (size_t r = 0; r < half; ++r)
      for (size_t c = 0; c < ncols; ++c) std::swap(data(r, c), data(r + half, c));
  }
}

std::ostream& ProcessShiftHalf::print(std::ostream& ostr) const { return ostr << "shifthalf"; }

void ProcessShiftHalf::exec(korvex::BaseList<complex> row, processing_state& state) {
  if (row.size() % 2) command_error(odd_points);
  swap_halves(row.vector(), row.size());
  // The exchange moves the frequency axis, so an old reference would no longer fit the points.
  if (state.ref != 0.0) {
    state.ref = 0.0;
    every_warning(reference_reset).raise();
  }
}

void ProcessShiftHalf::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  // These tests repeat those of shifthalf_matrix, so the user gets a command error instead of a
  // Failed exception. One column passes, as it has nothing to exchange.
  if (data.cols() > 1 && data.cols() % 2) command_error(odd_points);
  if (processing2D && (data.rows() / dimensions().row_step_table[0]) % 2)
    command_error("shifthalf can only be applied to data sets with an even number of rows");
  shifthalf_matrix(data, processing2D);
  // The warning waits until the loop ends, so two reset dimensions give one message.
  bool reset = false;
  for (processing_state& state : elements(states))
    if (state.ref != 0.0) {
      state.ref = 0.0;
      reset = true;
    }
  if (reset) every_warning(reference_reset).raise();
}

void scale_first_matrix(korvex::Matrix<complex>& data, double factor, double row_factor) {
  const size_t nrows = data.rows(), ncols = data.cols();
  if (ncols == 0) return;
  for (size_t r = 0; r < nrows; ++r) data(r, 0) *= factor;
  if (row_factor != 1.0) {
    // The first t1 point spans as many rows as the row step, two for hypercomplex data, and all of
    // them must be scaled alike. The minimum covers a matrix with fewer rows than that.
    const size_t first = std::min(nrows, dimensions().row_step_table[0]);
    for (size_t r = 0; r < first; ++r)
      for (size_t c = 0; c < ncols; ++c) data(r, c) *= row_factor;
  }
}

ProcessCommand* ProcessMagnitude_create() { return new ProcessMagnitude(); }
ProcessCommand* ProcessConjugate_create() { return new ProcessConjugate(); }
ProcessCommand* ProcessShiftHalf_create() { return new ProcessShiftHalf(); }

// The map holds function pointers; an object is made when a create function is called. Registering
// twice just writes the same entries again.
void register_transform_commands() {
  process_map_t& map = get_proc_Factory();
  map["ft"] = &ProcessFT_create;
  map["ft2d"] = &ProcessFT2d_create;
  map["phase"] = &ProcessPhase_create;
  map["magnitude"] = &ProcessMagnitude_create;
  map["conjugate"] = &ProcessConjugate_create;
  map["shifthalf"] = &ProcessShiftHalf_create;
}
