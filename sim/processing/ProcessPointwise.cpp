// sim/processing/ProcessPointwise.cpp: scaling, reversal, offsets, fills, noise and the sign
// reversal.
#include "sim/processing/ProcessPointwise.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Random"
#include "korvex/list_print"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Values.h"
#include "sim/input/Variable.h"
#include "sim/processing/ListRange.h"
#include "sim/processing/IndexCheck.h"
#include "sim/processing/ProcessEnvironment.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessTransforms.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

// Each command here changes points by simple rules: multiply, add, overwrite, reverse or
// conjugate. The factories parse values, lists and flags and return a command object; exec then
// works in place on one row or on a whole matrix, and some methods also read or reset the state of
// the row. Values linked to variables come back through set() under the subsid chosen at parsing.
// Shared state outside the objects is small: fitted_scale, processing2D, observe_frequency and the
// global Gaussian generator.
const flag_table& data_type_flags() {
  static const flag_table table{{"imag", DATA_IMAG},
                                {"real", DATA_REAL},
                                {"complex", DATA_COMPLEX},
                                {"complexpair", DATA_COMPLEXPAIR}};
  return table;
}

int parse_data_type(int def) {
  const int type = parse_flags(data_type_flags(), def, true);
  if (type != DATA_COMPLEXPAIR) return type;
  context_warning("-complexpair is not meaningful in this context (treating as -complex)", true)
      .raise();
  return DATA_COMPLEX;
}

// Complex values arrive as a flat list of real and imaginary parts, so 6 numbers make 3 points and
// 5 are refused. An empty list gives 0.
size_t complex_count(const korvex::BaseList<double>& values) {
  if (values.size() % 2)
    input_error(
        "expression returning supposedly complex data returned list with odd number of elements (" +
        std::to_string(values.size()) + ")");
  return values.size() / 2;
}

// ---- scale

void ProcessScale::printvariablename(std::ostream& ostr, int) const { ostr << "scale"; }

std::ostream& ProcessScale::print(std::ostream& ostr) const { return ostr << "scale " << factor_; }

void ProcessScale::exec(korvex::BaseList<complex> row, processing_state&) {
  if (verbose & VER_GEN) std::cout << "Scaling 1D FID by " << factor_ << '\n';
  for (complex& z : elements(row)) z *= factor_;
}

void ProcessScale::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>&) {
  if (verbose & VER_GEN) std::cout << "Scaling 2D FID by " << factor_ << '\n';
  // Called without an index, row() presents the whole matrix as one list, so a single loop reaches
  // all rows.
  for (complex& z : elements(data.row())) z *= factor_;
}

ProcessCommand* ProcessScale_create() {
  Variable link(15);
  const double factor = parse_double(&link, processing_parse_flags() | PARSE_NONZERO);
  // A plain number leaves value_ptr null, so the pointer is tested before its attributes. The flag
  // is only ever raised here, so one fitted scale among several is enough to set it.
  if (link.value_ptr && (link.value_ptr->attributes() & ATTR_FIT)) fitted_scale = true;
  return new ProcessScale(factor);
}

// ---- scalefirst

void ProcessScaleFirst::printvariablename(std::ostream& ostr, int subsid) const {
  ostr << "scalefirst_";
  switch (subsid) {
    case 15:
      ostr << "scale";
      return;
    case 16:
      ostr << "scale1";
      return;
  }
  throw korvex::InvalidParameter("ProcessScaleFirst::printvariablename");
}

void ProcessScaleFirst::set(double value, int subsid) {
  switch (subsid) {
    // The subsids 15 and 16 must agree with those the factory puts into the link and with the
    // names in printvariablename.
    case 15:
      factor_ = value;
      return;
    case 16:
      row_factor_ = value;
      return;
  }
  throw korvex::InternalError("ProcessScaleFirst::set");
}

std::ostream& ProcessScaleFirst::print(std::ostream& ostr) const {
  return ostr << "scalefirst " << factor_ << ' ' << row_factor_;
}

void ProcessScaleFirst::exec(korvex::BaseList<complex> row, processing_state& state) {
  if (!state.istime) once_warning("scalefirst applied to frequency domain data").raise();
  // An empty row has no first point to scale. Frequency-domain data get the warning above but are
  // scaled all the same.
  if (row.size()) row(0) *= factor_;
}

void ProcessScaleFirst::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>&) {
  scale_first_matrix(data, factor_, row_factor_);
}

ProcessCommand* ProcessScaleFirst_create() {
  Variable link(15);
  const double factor = parse_double(&link, processing_parse_flags());
  double row_factor = 1.0;
  // When processing2D is false a second argument is not read here, and the row factor stays 1.
  if (processing2D && parser_nextisargument()) {
    link.subsid = 16;
    row_factor = parse_double(&link, processing_parse_flags());
  }
  return new ProcessScaleFirst(factor, row_factor);
}

// ---- rev

std::ostream& ProcessReverse::print(std::ostream& ostr) const { return ostr << "rev"; }

void ProcessReverse::exec(korvex::BaseList<complex> row, processing_state& state) {
  if (state.istime) {
    once_warning("rev applied to time domain data").raise();
  } else if (state.ref != 0.0) {
    // Only a non-zero reference is reset and reported, so a second rev on the same state finds 0
    // and stays quiet.
    state.ref = 0.0;
    every_warning(
        "rev: referencing has been reset to give zero at mid spectrum. Use set -ref to "
        "explicitly set reference")
        .raise();
  }
  // Point k moves to n - 1 - k, so with 8 points the first and the last change places. The sign
  // reversal further down differs in keeping bin 0 fixed.
  std::reverse(row.vector(), row.end());
}

ProcessCommand* ProcessReverse_create() { return new ProcessReverse(); }

// ---- offset

ProcessOffset::ProcessOffset(VariableBase* source, int type, bool constant)
    : ProcessCommand(PROC_HAS1D | (constant ? 0 : PROC_VARIABLE)), source_(source), type_(type) {}

void ProcessOffset::printvariablename(std::ostream& ostr, int) const { ostr << "offset"; }

// The source variable itself holds the value, and its list is replaced by one of length 1, which
// exec adds to every point.
void ProcessOffset::set(double value, int) { source_->value.create(1, value); }

void ProcessOffset::set(const korvex::BaseList<double>& values, int) {
  // Equal data pointers mean the list passed in is the source's own storage, so there is nothing
  // to copy.
  if (values.vector() != source_->value.vector()) source_->value = values;
}

std::ostream& ProcessOffset::print(std::ostream& ostr) const {
  ostr << "offset ";
  source_->print(ostr);
  if (type_ == DATA_IMAG) ostr << " -imag";
  if (type_ == DATA_COMPLEX) ostr << " -complex";
  return ostr;
}

// exec -> one value for all points | one per point | mismatch
void ProcessOffset::exec(korvex::BaseList<complex> row, processing_state&) {
  const korvex::BaseList<double> values = source_->value;
  // For complex data the count is in points, not numbers: two values with -complex give a count of
  // 1 and act as one offset for the whole row.
  const size_t count = type_ == DATA_COMPLEX ? complex_count(values) : values.size();
  const auto value_at = [&](size_t k) {
    switch (type_) {
      case DATA_REAL:
        return complex(values(k), 0.0);
      case DATA_IMAG:
        return complex(0.0, values(k));
      default:
        // Point k takes the pair at 2k and 2k + 1, so point 1 uses values 2 and 3.
        return complex(values(2 * k), values(2 * k + 1));
    }
  };
  // The single value is tested first; for a row of one point both branches would give the same
  // sum. An empty result, with count 0, fits only an empty row and otherwise ends in the error.
  if (count == 1) {
    const complex add = value_at(0);
    for (complex& z : elements(row)) z += add;
  } else if (count == row.size()) {
    for (size_t k = 0; k < count; ++k) row(k) += value_at(k);
  } else {
    command_error("offset: mismatch between length of data set (" + std::to_string(row.size()) +
                  ") and expression result (" + std::to_string(count) + ")");
  }
}

ProcessCommand* ProcessOffset_create() {
  Variable link(15);
  VariableBase* source = parse_double_variable(link, processing_sum_flag() | PARSE_LIST);
  // A source that is not constant makes the constructor set PROC_VARIABLE, which has the
  // expression evaluated again for every row.
  const bool constant = source->isconst;
  return new ProcessOffset(source, parse_data_type(DATA_REAL), constant);
}

// ---- fill

ProcessFill::ProcessFill(double value, int type, const korvex::BaseList<size_t>& columns,
                         const korvex::BaseList<size_t>& rows)
    : ProcessCommand(PROC_HAS1D | PROC_HAS2D), value_(value), type_(type), columns_(columns),
      rows_(rows) {}

void ProcessFill::printvariablename(std::ostream& ostr, int) const { ostr << "fill"; }

std::ostream& ProcessFill::print(std::ostream& ostr) const {
  ostr << "fill " << value_ << ' ';
  if (columns_.size()) ostr << ' ' << columns_;
  if (rows_.size()) ostr << ' ' << rows_;
  return ostr;
}

void ProcessFill::fill(korvex::BaseList<complex> row) const {
  const auto fill_point = [this](complex& z) {
    // The two parts are tested separately, so when just one bit is set the other part of the point
    // keeps its old value.
    if (type_ & DATA_REAL) z.re = value_;
    if (type_ & DATA_IMAG) z.im = value_;
  };
  if (columns_.empty()) {
    for (complex& z : elements(row)) fill_point(z);
    return;
  }
  // The column list is checked against the row before the first point is written.
  check_indices(columns_, row.size(), "column");
  for (size_t c : elements(columns_)) fill_point(row(c));
}

void ProcessFill::exec(korvex::BaseList<complex> row, processing_state&) { fill(row); }

void ProcessFill::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>&) {
  if (rows_.empty()) {
    for (size_t r = 0; r < data.rows(); ++r) fill(data.row(r));
    return;
  }
  // Checking the row list first means a bad row index is found before any row has been filled.
  check_indices(rows_, data.rows(), "row");
  for (size_t r : elements(rows_)) fill(data.row(r));
}

ProcessCommand* ProcessFill_create() {
  Variable link(15);
  const double value = parse_double(&link, processing_parse_flags());
  korvex::List<size_t> columns, rows;
  if (parser_nextisargument()) {
    parse_unsigned_list(columns, 1, 0);
    // Rows can be given only after columns, because the first list read is always the column list.
    if (parser_nextisargument()) parse_unsigned_list(rows, 1, 0);
  }
  return new ProcessFill(value, parse_data_type(DATA_COMPLEX), columns, rows);
}

// ---- addnoise

void ProcessAddNoise::printvariablename(std::ostream& ostr, int) const { ostr << "addnoise"; }

std::ostream& ProcessAddNoise::print(std::ostream& ostr) const {
  ostr << "addnoise " << level_;
  if (reseed_) ostr << " -reseed";
  return ostr;
}

void ProcessAddNoise::exec(korvex::BaseList<complex> row, processing_state&) {
  // The restart happens once in the life of the command. Later rows and later runs continue the
  // same stream rather than starting a new one.
  if (reseed_ && !reseeded_) {
    // The noise comes from the Gaussian stream: restart it from a seed of its own.
    korvex::global_gaussian = korvex::GaussianGenerator(korvex::fresh_seed());
    reseeded_ = true;
  }
  for (size_t i = row.size(); i-- > 0;) {
    // The draws have a fixed order: points run from last to first, and the first number of each
    // pair becomes the imaginary part. Changing either would give different noise for the same
    // seed. Named variables are needed because C++ does not fix the order in which function
    // arguments are evaluated.
    const double first = korvex::random_gaussian(level_);
    const double second = korvex::random_gaussian(level_);
    row(i) += complex(second, first);
  }
}

ProcessCommand* ProcessAddNoise_create() {
  static const flag_table flags{{"reseed", 1}};
  Variable link(15);
  const double level = parse_double(&link, processing_parse_flags());
  return new ProcessAddNoise(level, parse_flags(flags) & 1);
}

// ---- sign reversal

std::ostream& ProcessSignReverse::print(std::ostream& ostr) const {
  ostr << "sign_reverse";
  if (if_negative_gamma_) ostr << " -if_negative_gamma";
  return ostr;
}

void ProcessSignReverse::exec(korvex::BaseList<complex> row, processing_state& state) {
  // A frequency of 0, its value until the driver sets it, counts as positive, so with the flag the
  // row is left alone.
  if (if_negative_gamma_ && observe_frequency >= 0.0) return;
  if (state.istime) {
    // Conjugation turns exp(i w t) into exp(-i w t), which in the time domain is the same change
    // of sign as the bin reversal below.
    for (complex& z : elements(row)) z = korvex::conj(z);
    return;
  }
  // Bin k sits at (k - n/2) sw/n, so nu -> -nu takes it to bin (n - k) mod n: the first bin
  // (the edge of the window, -sw/2 = +sw/2) stays, the others reverse.
  if (row.size() > 1) std::reverse(row.vector() + 1, row.end());
}

void register_pointwise_commands() {
  process_map_t& map = get_proc_Factory();
  map["scale"] = &ProcessScale_create;
  map["scalefirst"] = &ProcessScaleFirst_create;
  map["rev"] = &ProcessReverse_create;
  map["offset"] = &ProcessOffset_create;
  map["fill"] = &ProcessFill_create;
  map["addnoise"] = &ProcessAddNoise_create;
  get_finalise_Factory()["rev"] = &ProcessReverse_create;
}
