// sim/processing/ProcessResample.cpp: resampling and normalisation of spectra.
#include "sim/processing/ProcessResample.h"

#include <cmath>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/cubic_interpolate"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/ListRange.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

// ---- resample

ProcessResample::ProcessResample(size_t points, bool fold)
    : ProcessCommand(PROC_HAS1D | PROC_HAS2D | PROC_CHANGES_SIZE), points_(points), fold_(fold) {}

// Leaves fold_ at its default false; ProcessResample_create takes this constructor only when a
// width was read, so a window and -fold never meet in one object.
ProcessResample::ProcessResample(size_t points, double width, double offset)
    : ProcessCommand(PROC_HAS1D | PROC_HAS2D | PROC_CHANGES_SIZE),
      points_(points),
      width_(width),
      offset_(offset) {}

void ProcessResample::printvariablename(std::ostream& ostr, int) const {
  ostr << "resample_offset";
}

void ProcessResample::set(double value, int subsid) {
  // 15 is the number ProcessResample_create gives the Variable of the offset; the point count and
  // the width cannot be changed after construction.
  if (subsid != 15) throw korvex::InternalError("Resample::set");
  offset_ = value;
}

std::ostream& ProcessResample::print(std::ostream& ostr) const {
  ostr << "resample " << points_;
  if (fold_) ostr << " -fold";
  // A negative width_ means that none was given, so print leaves it out and resample falls back on
  // the width of the data.
  if (width_ >= 0.0) ostr << ' ' << width_;
  if (offset_ != 0.0) ostr << ' ' << offset_;
  return ostr;
}

// Point j of N over the width W lies at -W/2 + j W/N (where ft puts it, the axis save
// writes); the new points at offset - V/2 + i V/n.
void ProcessResample::resample(korvex::BaseList<complex> dest,
                               const korvex::BaseList<complex>& source, double old_width) const {
  if (source.size() < 3)
    command_error("resample: a row of " + std::to_string(source.size()) +
                  (source.size() == 1 ? " point" : " points") +
                  " cannot be interpolated (3 or more needed)");
  // The cyclic form takes no grid: width and offset play no part, as the parser refuses them
  // together with -fold.
  if (fold_) {
    korvex::cubic_interpolate(dest, source);
    return;
  }
  const double old_n = static_cast<double>(source.size());
  const double new_width = width_ >= 0.0 ? width_ : old_width;
  const double new_n = static_cast<double>(points_);
  // Start and step of the new grid come first, then those of the old one. For "resample 64 5000
  // 100" the new points start at 100 - 2500 = -2400 Hz and lie 5000/64 = 78.125 Hz apart.
  korvex::cubic_interpolate(dest, source, offset_ - new_width / 2.0, new_width / new_n,
                            -old_width / 2.0, old_width / old_n, complex(0.0));
}

// The window's offset moves the reference with it: bin i lies at ref + offset - V/2 + i V/n.
void ProcessResample::adjust(processing_state& state) const {
  // Overwrites the width that resample needs as old_width, so both exec methods call this after
  // the last row is done.
  if (width_ >= 0.0) state.sw = width_;
  state.ref += offset_;
}

void ProcessResample::check_width(const processing_state& state) const {
  // Written as !(sw > 0) so that a NaN fails here as well as zero and negative widths.
  if (!(state.sw > 0.0) || !std::isfinite(state.sw))
    command_error("resample: the data set has no spectral width to interpolate over");
}

void ProcessResample::exec(korvex::List<complex>& dest, const korvex::BaseList<complex>& source,
                           processing_state& state) {
  if (state.istime) command_error("Cannot (or rather won't!) resample time domain data");
  check_width(state);
  // The size is checked as a double before anything is allocated for the requested points.
  check_result_size(1.0, static_cast<double>(points_));
  dest.create(static_cast<long>(points_));
  resample(dest, source, state.sw);
  adjust(state);
}

void ProcessResample::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  // The last state describes the direct dimension, the one along the rows; states of indirect
  // dimensions stay as they are.
  processing_state& direct = states.back();
  if (direct.istime) command_error("cannot (or rather won't!) resample time domain data");
  check_width(direct);
  check_result_size(static_cast<double>(data.rows()), static_cast<double>(points_));
  // The row length changes, so the new rows are built in a separate matrix and swapped in once all
  // are complete.
  korvex::Matrix<complex> result(static_cast<long>(data.rows()), static_cast<long>(points_));
  for (size_t r = data.rows(); r-- > 0;) resample(result.row(r), data.row(r), direct.sw);
  data.swap(result);
  adjust(direct);
}

// Reads points, then optionally width, then optionally offset, and flags last; an offset can
// therefore be given only after a width.
ProcessCommand* ProcessResample_create() {
  static const flag_table flags{{"fold", 1}};
  const int points = parse_unsigned(0);
  if (points == 0) input_error("new number of points cannot be zero");
  // -1 stands for "no width given". Since a negative input is refused below, it cannot be confused
  // with one the user typed.
  double width = -1.0, offset = 0.0;
  if (parser_nextisargument()) {
    width = parse_double(nullptr, 0);
    if (width < 0.0) input_error("spectral width cannot be negative");
    // A NaN is not below zero and gets past the test above; isfinite stops it here.
    if (width == 0.0 || !std::isfinite(width))
      input_error("spectral width must be a positive finite number");
    if (parser_nextisargument()) {
      Variable link(15);
      offset = parse_double(&link, processing_parse_flags());
    }
  }
  const bool fold = parse_flags(flags) & 1;
  if (fold && width >= 0.0) input_error("cannot combine -fold with frequency range selection");
  if (width >= 0.0) return new ProcessResample(static_cast<size_t>(points), width, offset);
  return new ProcessResample(static_cast<size_t>(points), fold);
}

// ---- normalise

ProcessNormalise::ProcessNormalise(double value, unsigned mode)
    : ProcessCommand(PROC_HAS1D | PROC_HAS2D), value_(value), mode_(mode) {
  // Shared by all objects of the class, so the second normalise created anywhere in the run raises
  // the warning, whatever its mode.
  static bool exists = false;
  if (exists)
    context_warning(">1 normalise directives created - this is probably an error", true).raise();
  exists = true;
}

std::ostream& ProcessNormalise::print(std::ostream& ostr) const {
  // Indexed by the NORMALISE_ values 1 to 4; entry 0 is the blank used for a mode outside that
  // range.
  static const char* const names[] = {"", "-minmax", "-integral", "-abs", "-area"};
  return ostr << "normalise " << value_ << ' ' << names[mode_ <= 4 ? mode_ : 0];
}

// normalise -> measure by mode, refusal of 0, scaling
void ProcessNormalise::normalise(korvex::BaseList<complex> data, double area_scale) const {
  double measure = 0.0;
  switch (mode_) {
    case NORMALISE_MINMAX:
      for (const complex& z : elements(data)) measure = std::max(measure, std::fabs(z.re));
      break;
    case NORMALISE_INTEGRAL:
    case NORMALISE_AREA:
      // The sum is signed: with real parts adding up to -2 and a target of 10 the factor is -5,
      // which turns the data over so that the sum becomes +10.
      for (const complex& z : elements(data)) measure += z.re;
      if (mode_ == NORMALISE_AREA) measure *= area_scale;
      break;
    case NORMALISE_ABS:
      // norm is the squared modulus, so the largest is found without a root per point and one sqrt
      // follows after the loop.
      for (const complex& z : elements(data)) measure = std::max(measure, korvex::norm(z));
      measure = std::sqrt(measure);
      break;
    default:
      throw korvex::InternalError("ProcessNormalise");
  }
  // Tested before the division below, which would otherwise fill the data with infinities or NaN.
  if (measure == 0.0) input_error("Normalisation failed - metric was zero");
  const double factor = value_ / measure;
  for (complex& z : elements(data)) z *= factor;
}

void ProcessNormalise::exec(korvex::BaseList<complex> row, processing_state& state) {
  normalise(row, state.sw);
}

void ProcessNormalise::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  double scale = 1.0;
  // Each dimension contributes its width to the area: widths of 2000 and 1000 give a scale of 2e6.
  // Only -area uses it.
  for (const processing_state& state : elements(states)) scale *= state.sw;
  // row() without an index gives the whole matrix as one list, so a single factor applies to all
  // rows and their relative sizes survive.
  normalise(data.row(), scale);
}

ProcessCommand* ProcessNormalise_create() {
  static const flag_table modes{{"minmax", NORMALISE_MINMAX},
                                {"integral", NORMALISE_INTEGRAL},
                                {"abs", NORMALISE_ABS},
                                {"area", NORMALISE_AREA}};
  double value = 1.0;
  if (parser_nextisargument()) value = parse_double(nullptr, 0);
  // A target of zero would give the factor 0 and wipe out the data.
  if (value == 0.0) input_error("can't (meaningfully) normalise to zero");
  const unsigned mode = static_cast<unsigned>(parse_flags(modes, NORMALISE_MINMAX, true));
  return new ProcessNormalise(value, mode);
}

void register_resample_commands() {
  // Both spellings of each command share one creator, so they parse and behave alike.
  process_map_t& map = get_proc_Factory();
  map["resample"] = &ProcessResample_create;
  map["newnp"] = &ProcessResample_create;
  map["normalise"] = &ProcessNormalise_create;
  map["normalize"] = &ProcessNormalise_create;
}
