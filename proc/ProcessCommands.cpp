// The processing commands of the processing program.
#include "proc/ProcessCommands.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/IndexCheck.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessSyntax.h"
#include "sim/processing/ProcessTransforms.h"
#include "sim/processing/ProcessWarnings.h"

using korvex::complex;

namespace process_commands_detail {

// Implements five processing commands that change the data matrix in place and keep its
// description in step: the list of states, with the direct dimension last, and the global
// dimensions(). The create functions parse a command's arguments into an object, and
// register_tolvenk_commands makes them known by name. Order matters between commands: splitsincos
// sets the row step that ftindirect later reads to choose its method, and sum leaves one state,
// after which ftindirect ends in an input error.
constexpr int time_domain = 2;

// An added data set's spectral width S and domain code against the current state.
void compare_dimension(const processing_state& state, double added_sw, int added_type,
                       const char* dimension) {
  const double current = state.sw;
  // A width of 0 on either side counts as unknown and is not compared. For an added width of 20000
  // Hz, a difference above 0.2 Hz warns.
  if (added_sw != 0.0 && current != 0.0 && std::fabs(added_sw - current) > 1e-5 * added_sw) {
    char extra[160];
    std::snprintf(extra, sizeof extra,
                  ": sw of current data set=%g kHz, sw of added data set=%g kHz (%s dimension)",
                  current / 1000.0, added_sw / 1000.0, dimension);
    every_warning("apparently mismatched spectral widths").raise(extra);
  }
  // Type 0 is undetermined and skipped; a code other than time_domain counts as frequency domain.
  if (added_type != 0 && state.istime != (added_type == time_domain))
    every_warning("current and added data set apparently in different domains - dimension: ")
        .raise(dimension);
}

}  // namespace process_commands_detail

using namespace process_commands_detail;

// ---- add

ProcessAdd::ProcessAdd(const char* name, double scale)
    : ProcessCommand(PROC_HAS2D), name_(name), scale_(scale) {
  read_data_set(added_, parameters_, name);
}

std::ostream& ProcessAdd::print(std::ostream& ostr) const {
  ostr << "add " << name_;
  // A scale of 1 is left out because it is also the default when parsing, so the printed line
  // reads back as the same command.
  if (scale_ != 1.0) ostr << ' ' << scale_;
  return ostr;
}

void ProcessAdd::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  if (data.rows() != added_.rows() || data.cols() != added_.cols()) {
    command_error("Can't add data set " + name_ + " (" + std::to_string(added_.rows()) + 'x' +
                  std::to_string(added_.cols()) + ") to current data set (" +
                  std::to_string(data.rows()) + 'x' + std::to_string(data.cols()) + ")");
  }
  // Both matrices are walked as one flat run of points. This relies on the shape check above: 2x8
  // and 4x4 have equal counts, but their points would not correspond.
  complex* target = data.row().vector();
  const complex* source = added_.row().vector();
  const size_t n = data.rows() * data.cols();
  if (scale_ != 1.0) {
    for (size_t i = 0; i < n; ++i) target[i] += scale_ * source[i];
  } else {
    for (size_t i = 0; i < n; ++i) target[i] += source[i];
  }
  compare_dimension(states.back(), parameters_.sw[0], parameters_.type[0], "direct");
  if (data.rows() > 1)
    compare_dimension(states.front(), parameters_.sw[1], parameters_.type[1], "indirect");
}

ProcessCommand* ProcessAdd_create() {
  const std::string name = parse_string(0);
  const double scale = parser_haveargument() ? parse_double(nullptr, 0) : 1.0;
  return new ProcessAdd(name.c_str(), scale);
}

// ---- sum

std::ostream& ProcessSum::print(std::ostream& ostr) const { return ostr << "sum"; }

void ProcessSum::exec(korvex::Matrix<complex>& data, korvex::List<processing_state>& states) {
  const size_t rows = data.rows(), cols = data.cols();
  if (rows < 2) return;
  korvex::Matrix<complex> sum(1, static_cast<long>(cols), complex(0.0));
  // The test comes before the decrement, so the unsigned r runs from rows - 1 down to 0 and the
  // loop ends without using a wrapped index.
  for (size_t r = rows; r-- > 0;)
    for (size_t c = 0; c < cols; ++c) sum(0, c) += data(r, c);
  data.swap(sum);
  // The array dimensions must describe the single row that is left, not the rows that were summed.
  dimensions().array_ns.clear();
  dimensions().array_n0 = 1;
  // Copied out first, because create rebuilds the list that holds this state.
  const processing_state direct = states.back();
  states.create(1, direct);
}

ProcessCommand* ProcessSum_create() { return new ProcessSum(); }

// ---- splitsincos

std::ostream& ProcessSplitSinCos::print(std::ostream& ostr) const { return ostr << "splitsincos"; }

void ProcessSplitSinCos::exec(korvex::Matrix<complex>& data,
                              korvex::List<processing_state>& states) {
  const size_t rows = data.rows(), cols = data.cols();
  if (cols % 2) input_error("splitsincos applied to data with odd number of columns");
  if (!states.back().istime) once_warning("splitsincos applied to frequency domain data").raise();
  const size_t half = cols / 2;
  korvex::Matrix<complex> split(static_cast<long>(2 * rows), static_cast<long>(half));
  // Two rows of 8 points become four rows of 4: points 4 to 7 of row 1 land in row 3. A separate
  // matrix is filled and swapped in because the shape changes.
  for (size_t i = rows; i-- > 0;)
    for (size_t c = 0; c < half; ++c) {
      split(2 * i, c) = data(i, c);
      split(2 * i + 1, c) = data(i, half + c);
    }
  data.swap(split);
  // Tells ftindirect that rows now come in cosine and sine pairs.
  dimensions().row_step_table[0] = 2;
}

ProcessCommand* ProcessSplitSinCos_create() { return new ProcessSplitSinCos(); }

// ---- ftindirect

std::ostream& ProcessFTIndirect::print(std::ostream& ostr) const {
  ostr << "ftindirect ";
  if (options_ & FT_INVERSE) ostr << " -inv";
  if (options_ & FT_NOSCALEFIRST) ostr << " -noscalefirst";
  if (options_ & FT_NOSHIFT) ostr << " -noshift";
  return ostr;
}

void ProcessFTIndirect::exec(korvex::Matrix<complex>& data,
                             korvex::List<processing_state>& states) {
  if (states.size() < 2) input_error("ftindirect - data set has no indirect dimension");
  const size_t rows = data.rows(), cols = data.cols();
  const size_t skip = dimensions().row_step_table[0];
  if (skip != 1 && skip != 2) input_error("ftindirect - skip can only be 1 or 2");
  if (skip == 2 && rows % 2) input_error("ftindirect - States data need an even number of rows");
  if (verbose_general())
    std::cout << "Performing ftindirect over " << rows << " data rows assuming "
              << (skip == 2 ? "amplitude (States)" : "phase") << " modulated data.\n";
  ProcessFT ft(options_);
  processing_state& indirect = states.front();
  if (skip == 1) {
    korvex::List<complex> column(rows);
    for (size_t c = cols; c-- > 0;) {
      for (size_t r = 0; r < rows; ++r) column(r) = data(r, c);
      // The transform takes the state by reference and may change it, so each column starts from a
      // fresh copy. The real indirect state is switched once, after the loops.
      processing_state state = indirect;
      ft.exec(korvex::BaseList<complex>(column), state);
      for (size_t r = 0; r < rows; ++r) data(r, c) = column(r);
    }
  } else {
    const size_t h = rows / 2;
    korvex::List<complex> p(h), q(h);
    for (size_t c = cols; c-- > 0;) {
      for (size_t j = 0; j < h; ++j) {
        const complex cosine = data(2 * j, c), sine = data(2 * j + 1, c);
        // Regroups a pair by direct-dimension part: p gets the two real parts, q the two imaginary
        // parts. A cosine point 3+4i and a sine point 5+6i give p = 3+5i and q = 4+6i, each an
        // ordinary complex series along the indirect dimension.
        p(j) = complex(real(cosine), real(sine));
        q(j) = complex(imag(cosine), imag(sine));
      }
      processing_state state = indirect;
      ft.exec(korvex::BaseList<complex>(p), state);
      state = indirect;
      ft.exec(korvex::BaseList<complex>(q), state);
      for (size_t j = 0; j < h; ++j) {
        // Undoes the regrouping: p = 3+5i and q = 4+6i would go back as 3+4i and 5+6i. The even
        // row thus holds the real part of the indirect dimension and the odd row its imaginary
        // part, with the direct dimension still complex within each row.
        data(2 * j, c) = complex(real(p(j)), real(q(j)));
        data(2 * j + 1, c) = complex(imag(p(j)), imag(q(j)));
      }
    }
  }
  indirect.istime = !indirect.istime;
}

ProcessCommand* ProcessFTIndirect_create() {
  const int flags = parse_flags(ft_flags());
  const int direction = flags & (FT_INVERSE | FT_FID | FT_SPECTRUM);
  // Two directions given together leave both bits set, which equals none of the single flags and
  // is rejected.
  if (direction != 0 && direction != FT_INVERSE && direction != FT_FID &&
      direction != FT_SPECTRUM)
    input_error("ftindirect: can only specify one of -inv, -fid or -spectrum");
  // -fid is stored as FT_INVERSE, so print shows it as -inv; -spectrum and no direction both mean
  // the forward transform.
  const bool inverse = direction == FT_INVERSE || direction == FT_FID;
  return new ProcessFTIndirect((flags & (FT_NOSCALEFIRST | FT_NOSHIFT)) | (inverse ? FT_INVERSE : 0));
}

// ---- baselinecorrect

ProcessBaselineCorrect::ProcessBaselineCorrect(const korvex::BaseList<size_t>& columns)
    : ProcessCommand(PROC_HAS1D), columns_(columns) {
  // An empty selection would make exec divide by zero when it takes the mean.
  if (columns_.empty()) throw korvex::InvalidParameter("ProcessBaselineCorrect()");
}

std::ostream& ProcessBaselineCorrect::print(std::ostream& ostr) const {
  return ostr << "baselinecorrect " << columns_;
}

void ProcessBaselineCorrect::exec(korvex::BaseList<complex> row, processing_state&) {
  // The row length is not known when the command is parsed, so the columns are checked here,
  // before the first is read.
  check_indices(columns_, row.size(), "data point");
  complex sum(0.0);
  for (size_t i = 0; i < columns_.size(); ++i) sum += row(columns_(i));
  // The mean is complete before a point changes, since the selected points are themselves
  // corrected below. Selected values 2 and 4+2i give 3+i, which is taken from the whole row.
  const complex mean = sum / static_cast<double>(columns_.size());
  for (size_t i = 0; i < row.size(); ++i) row(i) -= mean;
}

ProcessCommand* ProcessBaselineCorrect_create() {
  korvex::List<size_t> columns;
  // Columns are written from 1 and held from 0, so "1 2" selects points 0 and 1.
  parse_unsigned_list(columns, 1, 0);
  if (columns.empty()) input_error("baselinecorrect: column selection cannot be empty");
  return new ProcessBaselineCorrect(columns);
}

void register_tolvenk_commands() {
  // The map key is the word used in the proc block; the syntax text is entered under the same
  // word, so a renamed command needs both changed.
  process_map_t& map = get_proc_Factory();
  map["add"] = &ProcessAdd_create;
  map["sum"] = &ProcessSum_create;
  map["splitsincos"] = &ProcessSplitSinCos_create;
  map["ftindirect"] = &ProcessFTIndirect_create;
  map["baselinecorrect"] = &ProcessBaselineCorrect_create;
  set_processing_syntax("add", "add <data file> [<scale>]");
  set_processing_syntax("sum", "sum");
  set_processing_syntax("splitsincos", "splitsincos");
  set_processing_syntax("ftindirect",
                        "ftindirect [-inv|-fid|-spectrum] [-noscalefirst] [-noshift]");
  set_processing_syntax("baselinecorrect", "baselinecorrect <columns>");
}
