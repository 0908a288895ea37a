// sim/processing/ProcessSave.cpp: the save command: output names, overwrite protection and the
// Matlab, SIMPSON and text writers.
#include "sim/processing/ProcessSave.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/MultiMatrix"
#include "korvex/ReplacingFile"
#include "korvex/Warnings"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "korvex/simpson"
#include "sim/input/Dimensions.h"
#include "sim/input/FilesRead.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/ListRange.h"
#include "sim/processing/NonFinite.h"
#include "sim/processing/ProcessWarnings.h"
#include "sim/processing/SaveParameters.h"

// Writes a processed data set, or one row of it, to disk with the extras its flags ask for. Each
// exec opens a save_landing, checks the data for non-finite values, writes the data first, then
// variables, axes, sums and parameters, and finally lets the landing rename the files. Text
// formats put items in separate files, while Matlab items share one structure in the matlab()
// object, opened by openmatlab and finished in write_parameters. write_failed carries a failure
// from report_failure to the landing. save_whole must set columns_ before save_data, which chooses
// its layout by it.
bool abort_on_refusal = false;

namespace {

using korvex::complex;

// Set by report_failure and by save_landing::land. Within one save it stops the remaining steps
// after the data could not be written; across saves it collects the answer of save_failed().
bool write_failed = false;

// The open Matlab file (a temporary renamed over its target when complete) and structure.
struct matlab_output {
  // The three depend on each other: the controller writes under the stem of the replacement and
  // the structure writes through the controller. Both ways of finishing therefore take them down
  // from structure to replacement.
  std::unique_ptr<korvex::detail::matlab_replacement> replacement;
  std::unique_ptr<korvex::matlab_controller> controller;
  std::unique_ptr<korvex::matlab_controller::composite> structure;
  std::string target;

  // Can be called at any stage, even with nothing open, because resetting an empty pointer does
  // nothing. The target name is kept, so a failure can still be reported with it afterwards.
  void discard() {
    if (structure) structure->abandon();  // the file goes: nothing more to write to it
    structure.reset();
    controller.reset();
    replacement.reset();
  }
  // Writes the structure and moves the file into place.
  void complete() {
    // The order matters: the structure is finished while its controller is still open, and the
    // controller is closed before the commit moves the file. If a step throws, the remaining
    // members stay set and write_parameters clears them with discard(). A structure must be open
    // on entry.
    structure->close();
    structure.reset();
    controller->close();
    controller.reset();
    replacement->commit();
    replacement.reset();
  }
};

// One object for the whole process, so only one Matlab file is open at a time. The item writers
// reach it from here and skip their write when its structure is empty.
matlab_output& matlab() {
  static matlab_output output;
  return output;
}

// Text output through a temporary; Failed "<lead>: failed to write '<path>'" when incomplete.
class text_file {
 public:
  // An open failure leaves as an exception, so whoever holds a text_file can print to fp() without
  // testing it.
  explicit text_file(const std::string& path) : path_(path), file_(path.c_str(), "w") {
    if (!file_.is_open()) throw korvex::Failed(("failed to open '" + path + "' for writing").c_str());
  }
  std::FILE* fp() const { return file_.stream(); }
  // Has to be the last call on the object. A writer that leaves early by an exception does not
  // reach it, and a commit that does not succeed turns into Failed.
  void commit() {
    if (!file_.commit()) throw korvex::Failed(("failed to write '" + path_ + "'").c_str());
  }

 private:
  std::string path_;
  korvex::ReplacingFile file_;
};

// One value per line with 14 significant digits; an empty list gives an empty file.
void write_values(std::FILE* fp, const korvex::BaseList<double>& values) {
  for (size_t i = 0; i < values.size(); ++i) std::fprintf(fp, "%.14g\n", values(i));
}

// A matrix with a single row counts as one-dimensional, which makes save_whole set columns_ to 0
// and save_data write it as a plain row.
bool is_true2D(const DataStore& data) { return data.is2D() && data.matrix().rows() > 1; }

}  // namespace

// Returned by reference so that the list can be filled from outside; savesource joins the words
// with blanks for its header.
std::vector<std::string>& save_command_line() {
  static std::vector<std::string> words;
  return words;
}

// Covers all saves since the last reset, since save_landing adds the outcome of each save to what
// stood before it.
bool save_failed() { return write_failed; }
void reset_save_failed() { write_failed = false; }

ProcessSave::ProcessSave(const char* name_, std::uint64_t flags_)
    : ProcessSave(name_, korvex::List<RealVariable*>(), flags_) {}

ProcessSave::ProcessSave(const char* name_, const korvex::BaseList<RealVariable*>& variables_,
                         std::uint64_t flags_)
    : ProcessCommand(PROC_HAS2D), name(name_), variables(variables_), flags(flags_) {
  // After this test exactly one format bit is set. No bit selects SIMPLOT; two bits together equal
  // none of the four constants and are refused.
  const std::uint64_t fmt = flags & SAVE_FORMATS;
  if (fmt == 0)
    flags |= SAVE_SIMPLOT;
  else if (fmt != SAVE_SIMPSON && fmt != SAVE_MATLAB && fmt != SAVE_ASCII && fmt != SAVE_SIMPLOT)
    input_error("Can't specify more than one format (Matlab, SIMPSON, ASCII)");
  // Bits from 0x10000 upwards are looked up among the registered save functions; the loop ends
  // when the shift pushes the bit out of the 64-bit word. The functions later run in bit order. A
  // bit without an entry is stored as null, which write_parameters reports as an internal error.
  for (std::uint64_t bit = 0x10000; bit; bit <<= 1) {
    if (!(flags & bit)) continue;
    const auto& table = get_save_functions();
    const auto it = table.find(bit);
    functions.push_back(it == table.end() ? nullptr : it->second);
  }
  const bool simpson = flags & (SAVE_SIMPSON | SAVE_SIMPLOT);
  const std::uint64_t sfrq_flags = flags & (SAVE_NOSFRQ | SAVE_POSITIVESFRQ);
  static const char* misused =
      "-nosfrq, -positivesfrq flags misused: only valid with SIMPSON/SIMPLOT formats and cannot "
      "be sensibly combined";
  // For the other formats the flags are removed. When both are given with SIMPSON or SIMPLOT they
  // stay set after the warning, and sfrq_written lets -nosfrq win.
  if (!simpson && sfrq_flags) {
    once_warning(misused).raise();
    flags &= ~std::uint64_t(SAVE_NOSFRQ | SAVE_POSITIVESFRQ);
  } else if (simpson && sfrq_flags == (SAVE_NOSFRQ | SAVE_POSITIVESFRQ)) {
    once_warning(misused).raise();
  }
}

std::ostream& ProcessSave::print(std::ostream& ostr) const { return ostr << "save " << name; }

// The name is kept unsubstituted in the object and expanded at every save, so a name holding a
// variable follows its current value. The expanded name shares a buffer of 2048 bytes with its
// terminating zero.
std::string ProcessSave::output_prefix() const {
  std::vector<char> buffer(2048);
  substitute_variables(buffer.data(), buffer.size(), name.c_str(), 0);
  return buffer.data();
}

// A null item means the main data and gives the prefix itself.
std::string ProcessSave::makefilename(const std::string& prefix, const char* item) const {
  if (!item) return prefix;
  if (flags & (SAVE_SIMPSON | SAVE_SIMPLOT)) {
    // An extension of three characters stays at the end: "spec.spe" with item "sum" gives
    // "spec_sum.spe", and "spec" gives "spec_sum". The length of 5 ensures that at least one
    // character stands before the dot.
    const size_t n = prefix.size();
    if (n >= 5 && prefix[n - 4] == '.')
      return prefix.substr(0, n - 4) + "_" + item + prefix.substr(n - 4);
    return prefix + "_" + item;
  }
  // Here the item goes after the whole name: "out.txt" with "sum" gives "out.txt_sum".
  return prefix.empty() ? std::string(item) : prefix + "_" + item;
}

// Holds with or without SAVE_PROTECT: replacing a file that the run reads would change its own
// input.
void ProcessSave::refuse_file_read(const std::string& filename) const {
  if (is_file_read(filename.c_str()))
    command_error("Refusing to overwrite a file this run reads: " + filename);
}

// Returns true when the caller must skip this file. Such a refusal does not set write_failed, so
// the other files of the same save can still land.
bool ProcessSave::checkoverwrite(const std::string& filename) const {
  refuse_file_read(filename);
  if (!(flags & SAVE_PROTECT)) return false;
  struct stat status;
  // A file that stat cannot find counts as absent, and so does one it cannot examine.
  if (::stat(filename.c_str(), &status) != 0) return false;
  print_thread_prefix(std::cerr) << "Refusing to overwrite existing file: " << filename
                                 << "\nUse -disable:preventoverwrite to force overwriting\n";
  // With abort_on_refusal set, a refusal ends the run with status 3 instead of passing over the
  // one file.
  if (abort_on_refusal) error_exit(3);
  return true;
}

// Other formats get the name back unchanged. For Matlab the name is cut to 63 characters and must
// start with a letter, followed by letters, digits or underscores: in "2nd-fit" the "2" and the
// "-" are replaced, while "nd" and "fit" stay.
std::string ProcessSave::matlab_name(const std::string& source) const {
  if (!(flags & SAVE_MATLAB)) return source;
  // The replacement may end up as the first character, where a digit or an underscore is not
  // allowed, so it has to be a letter itself.
  static const bool squash_ok = std::isalpha(static_cast<unsigned char>(QARVEL_MATLAB_SQUASH_CHAR));
  if (!squash_ok)
    throw korvex::InternalError("Illegal QARVEL_MATLAB_SQUASH_CHAR (must be alphabet char)");
  bool changed = source.size() > 63;
  std::string result = source.substr(0, 63);
  for (size_t i = 0; i < result.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(result[i]);
    const bool ok = i == 0 ? std::isalpha(c) : (std::isalnum(c) || c == '_');
    if (!ok) {
      result[i] = QARVEL_MATLAB_SQUASH_CHAR;
      changed = true;
    }
  }
  // The source name is passed to the warning, so each altered name can be told from the others.
  if (changed)
    once_warning(
        "invalid characters (replaced by _) or too many characters (truncated) in MATLAB "
        "variable name: ")
        .raise(source.c_str(), true);
  return result;
}

// Only the last path component becomes a Matlab name, because openmatlab uses it for the structure
// as well as the file. For "runs.1/2d.mat" the directory "runs.1/" is kept as it is and "2d" has
// its first character replaced.
std::string ProcessSave::matlab_stem(const std::string& prefix) const {
  // "out.mat" names the file out.mat, as "out" does.
  const size_t n = prefix.size();
  // The length test and the look at the character before ".mat" keep a name that consists of
  // nothing but ".mat", alone or after a slash, from becoming empty.
  const std::string name = n > 4 && prefix.compare(n - 4, 4, ".mat") == 0 && prefix[n - 5] != '/'
                               ? prefix.substr(0, n - 4)
                               : prefix;
  const size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  return directory + matlab_name(slash == std::string::npos ? name : name.substr(slash + 1));
}

// False means that overwriting was refused and the caller gives up the whole save. True leaves a
// structure named after the file open in matlab(), ready for the item writers. Failures to create
// the file leave as exceptions.
bool ProcessSave::openmatlab(const std::string& prefix) {
  const std::string stem = matlab_stem(prefix);
  const size_t slash = stem.rfind('/');
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  // Asked before anything is created, so a refused save touches no file.
  if (checkoverwrite(stem + ".mat")) return false;
  matlab_output& out = matlab();
  // Drops whatever an earlier save may have left open before the shared object is used again.
  out.discard();
  out.target = stem + ".mat";
  out.replacement = std::make_unique<korvex::detail::matlab_replacement>(stem.c_str());
  // The controller is given the stem of the replacement, not the target, so an existing file under
  // the target name stays intact while the new one is being filled.
  out.controller = std::make_unique<korvex::matlab_controller>(out.replacement->stem(), 5);
  out.structure = std::make_unique<korvex::matlab_controller::composite>(
      *out.controller, base.c_str(), korvex::matlab_controller::STRUCT);
  return true;
}

// Called before the first row is written, so too many rows are reported at the command's line
// rather than by the exception in row_file_name.
void ProcessSave::check_row_files(size_t rows) const {
  if (rows <= max_row_files) return;
  command_error("save writes a file for each of the " + std::to_string(rows) + " rows, more than the " +
                std::to_string(max_row_files) + " it numbers (-simpson or -matlab writes one file)");
}

// Rows count from 0 and the index is padded to a width set by the total, so names sort in row
// order: row 3 of 12 turns "spec.spe" into "spec03.spe". Ten rows need one digit (0 to 9), a
// thousand need three (000 to 999).
std::string row_file_name(const std::string& name, size_t row, size_t rows) {
  if (rows > max_row_files) throw korvex::Failed("row_file_name: more than 1000 rows");
  const int digits = rows <= 10 ? 1 : rows <= 100 ? 2 : 3;
  char index[8];
  std::snprintf(index, sizeof index, "%0*zu", digits, row);
  const size_t n = name.size();
  if (n >= 5 && name[n - 4] == '.') return name.substr(0, n - 4) + index + name.substr(n - 4);
  return name + index;
}

namespace {

// The suppressing flag is tested first and wins over the other. A value of -400e6 is written as
// -400, as 400 with -positivesfrq, and as 0 with -nosfrq.
double sfrq_written(std::uint64_t flags, double sfrq) {
  if (flags & SAVE_NOSFRQ) return 0.0;
  if (flags & SAVE_POSITIVESFRQ) return std::fabs(sfrq) * 1e-6;
  return sfrq * 1e-6;
}

// The descriptor wants to know whether the data are a spectrum, hence the negated istime. Without
// with_ref its reference is left untouched, as for the rows of a matrix in SIMPLOT format.
void write_simpson_row(const std::string& path, const korvex::BaseList<complex>& row,
                       const processing_state& state, std::uint64_t flags, bool with_ref) {
  korvex::simpson_descriptor d(row, !state.istime, state.sw);
  d.sfrq = sfrq_written(flags, state.sfrq);
  if (with_ref) d.ref = state.ref;
  korvex::write_open(path.c_str(), d);
}

korvex::List<double> to_real(const korvex::BaseList<complex>& values) {
  korvex::List<double> result(values.size());
  for (size_t i = 0; i < values.size(); ++i) result(i) = real(values(i));
  return result;
}

// Three or four data dimensions become arrays over the data as stored, the direct
// dimension first.
void write_matlab_matrix(korvex::matlab_controller::composite& structure,
                         const korvex::Matrix<complex>& m, size_t ndims, size_t columns,
                         const char* item, bool realonly) {
  if (ndims > 4) throw korvex::Failed("save: unhandled Matlab dimensionality");
  // One or two dimensions are the matrix as it stands. With a single column the direct dimension
  // has length 1 and is dropped, so three dimensions also fit into a matrix.
  if (ndims <= 2 || (ndims == 3 && columns == 1)) {
    structure.write(m, item, realonly);
    return;
  }
  // Guards the indices used below: three dimensions read entries 0 and 1 of array_ns, four read
  // entries 0 to 2.
  if (dimensions().array_ns.size() < ndims - 1)
    throw korvex::Failed("save: unhandled Matlab dimensionality");
  // The direct dimension has length 1 again, so the three indirect ones make up the whole array.
  if (ndims == 4 && columns == 1) {
    structure.write(
        korvex::MultiMatrix<complex, 3>(dimensions().array_ns(0), dimensions().array_ns(1),
                                        dimensions().array_ns(2), m.vector()),
        item, realonly);
  } else if (ndims == 3) {
    structure.write(korvex::MultiMatrix<complex, 3>(columns, dimensions().array_ns(0),
                                                    dimensions().array_ns(1), m.vector()),
                    item, realonly);
  } else {
    structure.write(
        korvex::MultiMatrix<complex, 4>(columns, dimensions().array_ns(0), dimensions().array_ns(1),
                                        dimensions().array_ns(2), m.vector()),
        item, realonly);
  }
}

}  // namespace

namespace {

// The start of a write failure's message: the worker's prefix, then the line of the save
// that failed ("At line 14 of run.in: ") when it is known.
std::ostream& failure_lead() {
  std::ostream& ostr = print_thread_prefix(std::cerr);
  // There may be no current directive, or one without a known position; the message then carries
  // the worker's prefix alone.
  const input_position* at = running_directive::current();
  if (at && at->known) at->print(ostr << "At ") << ": ";
  return ostr;
}

}  // namespace

// Meant for catch blocks. Besides printing, it raises write_failed, which makes the landing leave
// out the files of this save.
void ProcessSave::report_failure(const std::exception& exc, const std::string& file) const {
  write_failed = true;
  // A file that could not be made, written or put in place needs no more words; anything
  // else that stopped the write is said.
  const std::string reason = exc.what();
  const bool io = dynamic_cast<const korvex::OpenFailed*>(&exc) != nullptr ||
                  reason.find("fail") != std::string::npos ||
                  reason.find("cannot") != std::string::npos ||
                  reason.find("can't") != std::string::npos;
  // The system's reason that a file could not be made ("cannot create 'x': <reason>") is kept.
  const size_t quoted = reason.rfind("': ");
  // "failed to write 'x'" adds no words, "cannot create 'x': disk full" adds ": disk full", and a
  // reason of another kind is quoted whole. Searching from the end passes over quotes inside the
  // path; quoted + 1 drops the closing quote and keeps the colon.
  const std::string said =
      !io ? ": " + reason : (quoted == std::string::npos ? std::string() : reason.substr(quoted + 1));
  failure_lead() << "Write failed: could not write '" << file << "'" << said << '\n';
}

// Writes the points themselves, choosing the layout by format and shape. For Matlab, openmatlab
// must have succeeded beforehand. Failures are reported here and do not reach the caller, which
// has to look at write_failed.
void ProcessSave::save_data(const DataStore& data, const std::string& prefix, const char* item) {
  const std::string file = makefilename(prefix, item);
  const std::uint64_t fmt = format();
  // For Matlab the target was already checked in openmatlab, and an item is a field of the
  // structure rather than a file.
  if (fmt != SAVE_MATLAB && checkoverwrite(file)) return;
  // For a matrix the last state is that of the direct dimension; for separate rows it is that of
  // the last row. At least one state must exist.
  const processing_state& last = data.states()(data.states().size() - 1);
  const bool realonly = flags & SAVE_REALONLY;
  if (realonly && (fmt == SAVE_SIMPSON || fmt == SAVE_SIMPLOT))
    once_warning("-realonly flag is ignored for this format").raise();
  const bool matrix = data.is2D();
  const size_t ndims = data.states().size();
  // Here and below, an input error met while writing is a failed write at the interactive
  // prompt (reported, and the prompt goes on), as any other failure.
  try {
    failed_at_prompt([&] {
      switch (fmt) {
        case SAVE_SIMPSON:
        case SAVE_SIMPLOT: {
          if (matrix && fmt == SAVE_SIMPSON) {
            if (ndims > 2) once_warning("File format does not support >2D data").raise();
            korvex::simpson_descriptor d(data.matrix(), !last.istime, last.sw, 0.0);
            d.sfrq = sfrq_written(flags, last.sfrq);
            d.ref = last.ref;
            if (ndims > 1) {
              // The state before the last describes the indirect dimension nearest to the rows;
              // further ones have no place in the descriptor, hence the warning above.
              const processing_state& indirect = data.states()(ndims - 2);
              d.sw1 = indirect.sw;
              d.sfrq1 = sfrq_written(flags, indirect.sfrq);
              d.ref1 = indirect.ref;
            }
            // Without a second dimension a one-row matrix is written as an ordinary 1D file.
            if (data.matrix().rows() == 1) d.ni = 0;
            korvex::write_open(file.c_str(), d);
          } else if (matrix && fmt == SAVE_SIMPLOT && columns_ > 1) {
            const size_t rows = data.matrix().rows();
            check_row_files(rows);
            // Every row name is tested before the first row is written, so a clash with an input
            // file leaves no partial set.
            for (size_t r = 0; r < rows; ++r) refuse_file_read(row_file_name(file, r, rows));
            for (size_t r = 0; r < rows; ++r)
              write_simpson_row(row_file_name(file, r, rows), data.row(r), last, flags, false);
          } else if (!matrix && data.rows() > 1) {
            // Separate rows may differ in length, width and reference, so each file takes the
            // state of its own row.
            const size_t rows = data.rows();
            check_row_files(rows);
            for (size_t r = 0; r < rows; ++r) refuse_file_read(row_file_name(file, r, rows));
            for (size_t r = 0; r < rows; ++r)
              write_simpson_row(row_file_name(file, r, rows), data.row(r), data.states()(r), flags,
                                true);
          } else {
            // What remains is one row or a matrix with a single column; data.row() gives all
            // points as one list in either case.
            write_simpson_row(file, data.row(), last, flags, true);
          }
          break;
        }
        case SAVE_MATLAB: {
          auto& structure = *matlab().structure;
          if (data.rows() == 1 || matrix) {
            if (data.rows() == 1)
              structure.write(data.row(), item, realonly);
            else
              write_matlab_matrix(structure, data.matrix(), ndims, columns_, item, realonly);
          } else if (realonly) {
            // A ListList keeps each row at its own length, which a matrix could not do.
            korvex::ListList<double> rows;
            for (size_t r = 0; r < data.rows(); ++r) rows.push_back(to_real(data.row(r)));
            structure.write(rows, item);
          } else {
            structure.write(data.rowlist(), item);
          }
          break;
        }
        case SAVE_ASCII: {
          text_file out(file);
          // Each matrix row becomes a text line. Complex points take two neighbouring columns,
          // real then imaginary, so n points give 2n numbers.
          if (matrix && columns_ > 1) {
            if (ndims > 2) once_warning("File format does not support >2D data").raise();
            const auto& m = data.matrix();
            for (size_t r = 0; r < static_cast<size_t>(m.rows()); ++r) {
              for (size_t c = 0; c < static_cast<size_t>(m.cols()); ++c) {
                if (realonly)
                  std::fprintf(out.fp(), "%.14g ", real(m(r, c)));
                else
                  std::fprintf(out.fp(), "%.14g %.14g ", real(m(r, c)), imag(m(r, c)));
              }
              std::fputc('\n', out.fp());
            }
          } else {
            if (!matrix && data.rows() > 1)
              once_warning("ASCII format does not support irregular data").raise();
            // All rows run on in one column with nothing between them; a complex point takes two
            // lines, real part first.
            for (size_t r = 0; r < data.rows(); ++r)
              for (size_t i = 0; i < data.row(r).size(); ++i) {
                const complex z = data.row(r)(i);
                if (realonly)
                  std::fprintf(out.fp(), "%.14g\n", real(z));
                else
                  std::fprintf(out.fp(), "%.14g\n%.14g\n", real(z), imag(z));
              }
          }
          // Stays inside the try block, so that a file which cannot be completed is reported like
          // any other failed write.
          out.commit();
          break;
        }
        default:
          input_error("ProcessSave: Unknown write format");
      }
    });
  } catch (const std::exception& exc) {
    report_failure(exc, fmt == SAVE_MATLAB ? matlab().target : file);
    // A Matlab file without its data is not written at all.
    if (fmt == SAVE_MATLAB) matlab().discard();
    if (fmt != SAVE_ASCII) return;
  }
  // The source comes after the data because, outside Matlab, savesource reads the finished file
  // back and extends it.
  if (!(flags & SAVE_SOURCE)) return;
  if (fmt == SAVE_SIMPLOT) {
    once_warning("can't save source to this format (ignored)").raise();
    return;
  }
  try {
    failed_at_prompt([&] { savesource(file); });
  } catch (const std::exception& exc) {
    report_failure(exc, fmt == SAVE_MATLAB ? matlab().target : file);
  }
}

// Writes a single list of points. Unlike save_data it lets exceptions pass, so its callers need
// their own catch blocks.
void ProcessSave::save_row(const korvex::BaseList<complex>& row, const processing_state& state,
                           const std::string& prefix, const char* item) {
  const std::string file = makefilename(prefix, item);
  const std::uint64_t fmt = format();
  if (fmt != SAVE_MATLAB && checkoverwrite(file)) return;
  switch (fmt) {
    case SAVE_SIMPSON:
    case SAVE_SIMPLOT:
      write_simpson_row(file, row, state, flags, true);
      break;
    case SAVE_MATLAB:
      // Rows such as sums are temporaries: the structure keeps a copy.
      if (matlab().structure) matlab().structure->write(korvex::List<complex>(row), item);
      break;
    case SAVE_ASCII: {
      text_file out(file);
      for (size_t i = 0; i < row.size(); ++i)
        std::fprintf(out.fp(), "%g %g\n", real(row(i)), imag(row(i)));
      out.commit();
      break;
    }
  }
}

// Matlab takes the values as a field, ASCII as a file of their own named by makefilename, and the
// SIMPSON formats drop them with a warning.
void ProcessSave::save_item(const korvex::BaseList<double>& values, const std::string& prefix,
                            const char* item) {
  const std::uint64_t fmt = format();
  if (fmt == SAVE_SIMPSON || fmt == SAVE_SIMPLOT) {
    once_warning("SIMPLOT/SIMPSON format not suitable for data set (ignored): ").raise(item, true);
    return;
  }
  if (fmt == SAVE_MATLAB) {
    // Axes and widths are locals of the caller, so the structure is handed a List of its own
    // instead of a view of them.
    if (matlab().structure) matlab().structure->write(korvex::List<double>(values), item);
    return;
  }
  const std::string file = makefilename(prefix, item);
  // A refused file skips this item alone; the rest of the save goes on.
  if (checkoverwrite(file)) return;
  text_file out(file);
  write_values(out.fp(), values);
  out.commit();
}

void ProcessSave::save_item(const korvex::BaseList<bool>& values, const std::string& prefix,
                            const char* item) {
  const std::uint64_t fmt = format();
  if (fmt == SAVE_SIMPSON || fmt == SAVE_SIMPLOT) {
    once_warning("SIMPLOT/SIMPSON format not suitable for data set (ignored): ").raise(item, true);
    return;
  }
  // save_whole sends flags of this type only while a Matlab structure is open, so arriving here
  // with a text format is a programming error.
  if (fmt != SAVE_MATLAB) throw korvex::InternalError("write_ascii");
  (void)prefix;
  if (matlab().structure) matlab().structure->write(korvex::List<bool>(values), item);
}

// The counterpart of save_item for a table: in text each matrix row becomes one line of
// blank-separated values.
void ProcessSave::save_auxiliary(const korvex::Matrix<double>& values, const std::string& prefix,
                                 const char* item) {
  const std::uint64_t fmt = format();
  if (fmt == SAVE_SIMPSON || fmt == SAVE_SIMPLOT) {
    once_warning("SIMPLOT/SIMPSON format not suitable for data set (ignored): ").raise(item, true);
    return;
  }
  if (fmt == SAVE_MATLAB) {
    if (matlab().structure) matlab().structure->write(values, item);
    return;
  }
  const std::string file = makefilename(prefix, item);
  if (checkoverwrite(file)) return;
  text_file out(file);
  for (size_t r = 0; r < static_cast<size_t>(values.rows()); ++r) {
    for (size_t c = 0; c < static_cast<size_t>(values.cols()); ++c)
      std::fprintf(out.fp(), "%.14g ", values(r, c));
    std::fputc('\n', out.fp());
  }
  out.commit();
}

// Joins the names with a newline after each, giving one string field in Matlab or one name per
// line in a file. The order is that of the parameter table, which ties names to values.
void ProcessSave::write_names(const std::string& prefix, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  if (format() == SAVE_MATLAB) {
    if (matlab().structure) matlab().structure->write(text, "parameternames");
    return;
  }
  const std::string file = makefilename(prefix, "parameternames");
  // A refused file is an exception here, whereas save_item merely skips its item.
  if (checkoverwrite(file)) throw korvex::Failed("opencomments: failed to open output file");
  std::unique_ptr<text_file> out;
  try {
    out = std::make_unique<text_file>(file);
  } catch (const korvex::Failed&) {
    throw korvex::Failed("opencomments: failed to open output file");
  }
  std::fputs(text.c_str(), out->fp());
  out->commit();
}

// A negative row stands for the whole data set; otherwise row selects one row of the simulation
// parameters.
void ProcessSave::save_parameters_item(const std::string& prefix, long row) {
  const parameter_table& simulation = simulation_parameters();
  const parameter_table& fit = fit_results();
  if (simulation.empty() && fit.empty()) {
    every_warning("-parameters save requested but no active simulation parameters").raise();
    return;
  }
  if (flags & (SAVE_SIMPSON | SAVE_SIMPLOT)) {
    once_warning("SIMPLOT/SIMPSON format not suitable for data set (ignored): ")
        .raise("parameters", true);
    return;
  }
  // Fit results describe the run as a whole, so a save of a single row uses the simulation
  // parameters even when a fit exists.
  const bool isfit = row < 0 && !fit.empty();
  if (!isfit && dimensions().sum_position < 0 && dimensions().sum_n0 > 1)
    once_warning("-parameters save outside summation array will only save last set of parameters")
        .raise();
  // Only a fit written as text, with one row of values per name, goes on to the combined table
  // below; everything else is written as values and names separately.
  if (format() == SAVE_MATLAB || !isfit || fit.values.rows() != fit.names.size()) {
    if (row < 0) {
      save_auxiliary(isfit ? fit.values : simulation.values, prefix, "parameters");
    } else if (static_cast<size_t>(row) < simulation.values.rows()) {
      save_item(simulation.values.row(static_cast<size_t>(row)), prefix, "parameters");
    } else {
      // Only fit results: no simulation parameters for this row.
      every_warning("-parameters save requested but no active simulation parameters").raise();
      return;
    }
    write_names(prefix, isfit ? fit.names : simulation.names);
    return;
  }
  const std::string file = makefilename(prefix, "parameters");
  if (checkoverwrite(file)) throw korvex::Failed("opencomments: failed to open output file");
  std::unique_ptr<text_file> out;
  try {
    out = std::make_unique<text_file>(file);
  } catch (const korvex::Failed&) {
    throw korvex::Failed("opencomments: failed to open output file");
  }
  // Each line pairs a name with the first two columns of its row, which relies on the row count
  // tested above.
  for (size_t i = 0; i < fit.names.size(); ++i)
    std::fprintf(out->fp(), "%s \t%g \t%g\n", fit.names[i].c_str(), fit.values(i, 0),
                 fit.values(i, 1));
  out->commit();
}

// The last step of both save_whole and save_one_row. The Matlab file is completed here and not
// earlier, so that the registered functions can still add fields to the open structure.
void ProcessSave::write_parameters(const std::string& prefix, long row) {
  if (flags & SAVE_PARAMETERS) save_parameters_item(prefix, row);
  for (size_t i = 0; i < functions.size(); ++i) {
    const save_function_t function = functions(i);
    if (!function) throw korvex::InternalError("ProcessSave");
    // The row -1 of a whole data set reaches the function as the largest unsigned long.
    function(*this, prefix.c_str(), static_cast<unsigned long>(row));
  }
  matlab_output& out = matlab();
  // Empty for the text formats, whose files are already complete at this point.
  if (out.structure) {
    try {
      out.complete();
    } catch (const std::exception& exc) {
      // The pieces are removed first; the report then raises write_failed, so that the landing
      // renames nothing. discard() leaves the target name in place for the message.
      out.discard();
      report_failure(exc, out.target);
    }
  }
}

// Gathers the environment used, the command line and the input file into one text. Matlab stores
// it as a field; otherwise it is added behind the data in the file just saved.
void ProcessSave::savesource(const std::string& filename) {
  const std::string& input = parser_inputname();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(std::fopen(input.c_str(), "r"),
                                                         &std::fclose);
  if (!source) throw korvex::Failed("ProcessSave::savesource: can't open original input file!");
  std::ostringstream header;
  print_used_environment(header);
  for (const std::string& word : save_command_line()) header << word << ' ';
  std::string text = "Command line: " + header.str() + "\n";
  text += "Input file: " + input + "\n";
  std::string line;
  char piece[4096];
  auto add_line = [&]() {
    // Trailing blanks and carriage returns go. On a line of white space alone find_last_not_of
    // returns npos, npos + 1 wraps to 0, and the whole line is erased.
    line.erase(line.find_last_not_of(" \t\r\n\f\v") + 1);
    text += line + "\n";
    line.clear();
  };
  while (std::fgets(piece, sizeof piece, source.get())) {
    // fgets delivers at most 4095 characters at a time, so a longer line is put together from
    // pieces until its newline arrives.
    line += piece;
    if (line.back() == '\n') add_line();
  }
  // A last line without a newline still receives one. The text therefore always ends in a newline,
  // which the output loop below depends on.
  if (!line.empty()) add_line();
  if (std::ferror(source.get())) throw korvex::Failed("ProcessSave::savesource: read failed");
  if (format() == SAVE_MATLAB) {
    if (matlab().structure) matlab().structure->write(text, "source");
    return;
  }
  // The saved file and the source after it, written whole under a temporary name: an
  // interrupted or failed write leaves the saved file as it was.
  std::string saved;
  {
    // The data file may still be waiting under a temporary name for the landing, so the group is
    // asked where its contents are now.
    const std::string written = korvex::LandingGroup::current_name(filename);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(written.c_str(), "rb"),
                                                       &std::fclose);
    if (!in) throw korvex::Failed("opencomments: failed to open output file");
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in.get())) > 0;) saved.append(block, n);
    if (std::ferror(in.get())) throw korvex::Failed("opencomments: failed to open output file");
  }
  korvex::ReplacingFile out(filename.c_str(), "wb");
  if (!out.is_open()) throw korvex::Failed("opencomments: failed to open output file");
  std::fwrite(saved.data(), 1, saved.size(), out.stream());
  // In ASCII files each added line starts with '#', which keeps it apart from the columns of
  // numbers.
  const bool marked = format() == SAVE_ASCII;
  size_t start = 0;
  while (start < text.size()) {
    // Cannot come back as npos, since every piece of text was appended with its newline; end + 1
    // then moves to the next line.
    const size_t end = text.find('\n', start);
    if (marked) std::fputc('#', out.stream());
    std::fwrite(text.data() + start, 1, end + 1 - start, out.stream());
    start = end + 1;
  }
  if (!out.commit()) throw korvex::Failed("opencomments: failed to write output file");
}

// Fills axis with n positions, microseconds for time and the unit of sw for frequency. step is the
// number of consecutive rows that share one position; it must be at least 1, and sw must not be
// zero.
void make_axis(korvex::List<double>& axis, size_t n, size_t step, bool istime, double sw) {
  axis.create(n);
  if (istime) {
    // k counts stored rows, not increments, so the spacing is divided by step: with n = 4, step =
    // 2 and sw = 1000, dt is 0.0005 s and the axis reads 0, 0, 1000, 1000.
    const double dt = 1.0 / (static_cast<double>(step) * sw);
    for (size_t k = 0; k < n; k += step)
      for (size_t j = k; j < k + step && j < n; ++j) axis(j) = static_cast<double>(k) * dt * 1e6;
  } else {
    // Where ft puts point p of m: (p - m/2) sw/m, half a point off the integer grid for odd
    // m. The step rows of one point (the cosine and sine rows of States data) share it.
    const size_t m = (n + step - 1) / step;
    // With sw = 1000 four points lie at -500, -250, 0 and 250. With sw = 3000 three points lie at
    // -1500, -500 and 500, none of them at zero.
    const double half = 0.5 * static_cast<double>(m);
    for (size_t j = 0; j < n; ++j)
      axis(j) = (static_cast<double>(j / step) - half) * sw / static_cast<double>(m);
  }
}

// Gives a matrix whatever the storage. Separate rows are accepted if they share one length;
// otherwise Failed tells the caller that sums across rows make no sense.
korvex::Matrix<complex> trymatrix(const DataStore& data) {
  if (data.empty() || data.rows() == 0) throw korvex::Undefined("trymatrix");
  if (data.is2D()) return data.matrix();
  const size_t rows = data.rows();
  const size_t cols = data.row(0).size();
  for (size_t r = 1; r < rows; ++r)
    if (data.row(r).size() != cols) throw korvex::Failed("trymatrix: irregular data set");
  // row() without an index yields the points of all rows one after another, which fill the matrix
  // row by row.
  return korvex::Matrix<complex>(static_cast<long>(rows), static_cast<long>(cols), data.row());
}

// Adds the rows together, leaving one value per column; this is what -sum writes.
korvex::List<complex> project_row(const korvex::Matrix<complex>& m) {
  if (m.rows() == 0) throw korvex::Undefined("project_row");
  korvex::List<complex> sum(m.cols(), complex(0.0));
  for (size_t r = 0; r < m.rows(); ++r)
    for (size_t c = 0; c < m.cols(); ++c) sum(c) += m(r, c);
  return sum;
}

// Adds along each row, leaving one value per row; this is what -projection writes for spectra.
korvex::List<complex> row_sums(const korvex::Matrix<complex>& m) {
  korvex::List<complex> sums(m.rows(), complex(0.0));
  for (size_t r = 0; r < m.rows(); ++r)
    for (size_t c = 0; c < m.cols(); ++c) sums(r) += m(r, c);
  return sums;
}

namespace {

// A result that is not finite is refused before any file is opened (status 4).
[[noreturn]] void refuse_nonfinite(const std::string& where, const std::string& prefix) {
  const std::string message =
      "data set holds a value that is not a finite number (NaN or infinity) at " + where +
      ": not saved to " + prefix;
  input_error(message, 4);  // at the save's line
}

// The extras beside the data (-sum, -projection, -scale) are refused as the data are, before
// any file is written, where they would hold a value that is not finite: a sum that
// overflows, a time axis in microseconds beyond the range of a double.
void check_extras(const DataStore& data, std::uint64_t flags, const std::string& prefix) {
  const korvex::List<processing_state>& states = data.states();
  // The sums are computed once here and again when they are written, the price of refusing them
  // before a file is opened.
  if ((flags & (SAVE_SUM | SAVE_PROJECTION)) && !data.empty() && data.rows() > 0) {
    korvex::Matrix<complex> m;
    try {
      m = trymatrix(data);
    } catch (const korvex::Failed&) {
      return;  // no sums: a warning when the save runs
    }
    if (flags & SAVE_SUM) {
      const korvex::List<complex> sum = project_row(m);
      const size_t bad = first_nonfinite(sum);
      if (bad < sum.size()) refuse_nonfinite("point " + std::to_string(bad + 1) + " of -sum", prefix);
    }
    // For time-domain data -projection takes the first point of each row, so there is no sum that
    // could overflow.
    if ((flags & SAVE_PROJECTION) && !states(states.size() - 1).istime) {
      const korvex::List<complex> sums = row_sums(m);
      const size_t bad = first_nonfinite(sums);
      if (bad < sums.size())
        refuse_nonfinite("point " + std::to_string(bad + 1) + " of -projection", prefix);
    }
  }
  if (flags & SAVE_SCALE) {
    // The longest side stands in for every dimension. The last time point is (n - 1)/sw in
    // microseconds, so testing n/sw is slightly stricter than needed.
    size_t longest = data.is2D() ? std::max(data.matrix().rows(), data.matrix().cols()) : 0;
    for (size_t r = 0; !data.is2D() && r < data.rows(); ++r)
      longest = std::max(longest, data.row(r).size());
    const double points = static_cast<double>(longest);
    // A state with zero width is passed over here, as save_whole writes no axis for it.
    for (const processing_state& s : elements(states))
      if (s.sw && !std::isfinite(s.istime ? points / s.sw * 1e6 : s.sw))
        refuse_nonfinite("the axis of -scale", prefix);
  }
}

}  // namespace

namespace {

// The files of one save land together or not at all: a data file that could not be written
// takes the files written beside it with it. The failure flag of the run keeps what earlier
// saves set.
class save_landing {
 public:
  // Starts the save with a clear flag, so that an earlier failure does not make save_whole stop
  // after its data.
  save_landing() : failed_before_(write_failed) { write_failed = false; }
  save_landing(const save_landing&) = delete;
  save_landing& operator=(const save_landing&) = delete;
  // Runs on exceptions too, so the run's flag is restored and extended however the save ends.
  ~save_landing() { write_failed = failed_before_ || write_failed; }

  // Renames the files written, unless a write of this save failed (then they are removed).
  void land() {
    if (write_failed) return;
    std::string target;
    // On failure target receives the name of the file that could not be put in place, which the
    // message needs.
    if (!group_.land(&target)) {
      write_failed = true;
      failure_lead() << "Write failed: failed to write '" << target << "'\n";
    }
  }

 private:
  bool failed_before_;
  korvex::LandingGroup group_;
};

}  // namespace

// A refusal that throws inside save_whole skips land(), so the files of that save are not renamed.
void ProcessSave::exec(DataStore& data) {
  save_landing landing;
  save_whole(data);
  landing.land();
}

void ProcessSave::exec(korvex::BaseList<complex> row, processing_state& state) {
  save_landing landing;
  save_one_row(row, state);
  landing.land();
}

// The checks for non-finite values stand ahead of everything that opens a file. After that the
// data are written first, since a failure there cancels the rest.
void ProcessSave::save_whole(DataStore& data) {
  const std::string prefix = output_prefix();
  if (!(flags & SAVE_NODATA))
    for (size_t r = 0; r < data.rows(); ++r) {
      const size_t bad = first_nonfinite(data.row(r));
      if (bad < data.row(r).size()) refuse_nonfinite(point_position(r, bad), prefix);
    }
  check_extras(data, flags, prefix);
  const bool true2D = is_true2D(data);
  // Zero tells save_data and write_matlab_matrix that there is no true second dimension, even if
  // the data are stored as a matrix.
  columns_ = true2D ? data.matrix().cols() : 0;
  const bool ismatlab = format() == SAVE_MATLAB;
  if (ismatlab) {
    bool opened = false;
    try {
      opened = failed_at_prompt([&] { return openmatlab(prefix); });
    } catch (const std::exception& exc) {
      matlab().discard();
      report_failure(exc, matlab_stem(prefix) + ".mat");
      return;
    }
    // Overwriting was refused. The save ends without counting as failed.
    if (!opened) return;
  }
  const korvex::List<processing_state>& states = data.states();
  freqdomain_ = !states(states.size() - 1).istime;
  if (!(flags & SAVE_NODATA)) {
    // Text data take the plain prefix as file name, while Matlab needs a field name.
    save_data(data, prefix, ismatlab ? "data" : nullptr);
    if (write_failed) return;  // nothing of this save is written
    if (ismatlab && matlab().structure) {
      const size_t d = states.size();
      korvex::List<double> widths(d, 0.0), sfrqs(d, 0.0), refs(d, 0.0);
      korvex::List<bool> types(d, false);
      bool alltime = true;
      // The widths are given as sampling intervals only if all states are in the time domain; a
      // mixed set is written as spectral widths and "type" tells the dimensions apart.
      for (size_t g = 0; g < d; ++g) alltime = alltime && states(g).istime;
      bool anysfrq = false, anyref = false;
      for (size_t g = d; g-- > 0;) {
        const processing_state& s = states(g);
        // For a matrix the order is turned round, so that the direct dimension, last among the
        // states, comes first: with d = 2, state 1 goes to position 0. Separate rows keep their
        // order.
        const size_t pos = data.is2D() ? d - 1 - g : g;
        // A zero width leaves the 0.0 from the initialisation, which also avoids a division by
        // zero.
        if (s.sw) widths(pos) = alltime ? 1.0 / s.sw : s.sw;
        if (s.sfrq) {
          sfrqs(pos) = s.sfrq * 1e-6;
          anysfrq = true;
        }
        if (s.ref) {
          refs(pos) = s.ref;
          anyref = true;
        }
        types(pos) = !s.istime;
      }
      save_item(widths, prefix, alltime ? "dt" : "sw");
      save_item(types, prefix, "type");
      // Written only if at least one state has a frequency; dimensions without one then show 0.
      // The reference below follows the same rule.
      if (anysfrq) save_item(sfrqs, prefix, "sfrq");
      if (anyref) save_item(refs, prefix, "ref");
    }
  }
  save_variables(prefix, false);
  if (flags & SAVE_SCALE) {
    if (data.is2D()) {
      const size_t last = states.size() - 1;
      for (size_t i = 0; i <= last; ++i) {
        const processing_state& s = states(i);
        // Without a width there is no axis, and make_axis would divide by zero for time data.
        if (!s.sw) continue;
        korvex::List<double> axis;
        // The direct dimension runs along the columns with one position per point; its item is
        // plain "scale", while indirect ones are numbered from "scale1".
        if (i == last) {
          make_axis(axis, data.matrix().cols(), 1, s.istime, s.sw);
          save_item(axis, prefix, "scale");
        } else if (i < dimensions().array_ns.size() && i < dimensions().array_skips.size()) {
          // A single indirect dimension follows the rows saved, which transforms and
          // splitsincos change after the dimensions were declared; its step is the row
          // step they leave.
          const bool single = last == 1;
          const size_t n = single ? data.matrix().rows() : dimensions().array_ns(i);
          const size_t step = single && dimensions().indirect_dimensions
                                  ? dimensions().row_step_table[0]
                                  : dimensions().array_skips(i);
          make_axis(axis, n, step, s.istime, s.sw);
          save_item(axis, prefix, ("scale" + std::to_string(i + 1)).c_str());
        }
      }
    } else {
      once_warning("scale save not possible for irregular data").raise();
    }
  }
  if (flags & (SAVE_SUM | SAVE_PROJECTION)) {
    try {
      const korvex::Matrix<complex> m = trymatrix(data);
      // The summed row still runs along the direct dimension and so takes the last state.
      if (flags & SAVE_SUM) save_row(project_row(m), states(states.size() - 1), prefix, "sum");
      if (flags & SAVE_PROJECTION) {
        korvex::List<complex> projection;
        // At time zero a signal equals, up to a factor, the sum over its spectrum, so the first
        // point of each row serves as its projection.
        if (states(states.size() - 1).istime) {
          projection.create(m.rows());
          for (size_t r = 0; r < m.rows(); ++r) projection(r) = m(r, 0);
        } else {
          projection = row_sums(m);
        }
        // A projection has one point per row and therefore runs along the first dimension, whose
        // state is the first.
        save_row(projection, states(0), prefix, "projection");
      }
      if (data.rows() == 1) once_warning("-sum / -projection save on single row data set").raise();
    } catch (const korvex::Failed&) {
      once_warning("-sum / -projection save requires nD data set").raise();
    }
  }
  // Has to come last, as it closes the Matlab file; -1 says that no single row is meant.
  write_parameters(prefix, -1);
}

// The counterpart of save_whole for a row at a time. There is one state, no matrix to sum, and the
// parameters are those of the current row.
void ProcessSave::save_one_row(korvex::BaseList<complex> row, processing_state& state) {
  const std::string prefix = output_prefix();
  if (!(flags & SAVE_NODATA)) {
    const size_t bad = first_nonfinite(row);
    // A negative row_index means that no row is being counted; the message then speaks of the
    // first row, while write_parameters below gets the negative value as it is.
    const size_t r = dimensions().row_index < 0 ? 0 : static_cast<size_t>(dimensions().row_index);
    if (bad < row.size()) refuse_nonfinite(point_position(r, bad), prefix);
  }
  // The same bound as in check_extras, applied to the one row and its state.
  if ((flags & SAVE_SCALE) && state.sw &&
      !std::isfinite(state.istime ? static_cast<double>(row.size()) / state.sw * 1e6 : state.sw))
    refuse_nonfinite("the axis of -scale", prefix);
  const bool ismatlab = format() == SAVE_MATLAB;
  if (ismatlab) {
    bool opened = false;
    try {
      opened = failed_at_prompt([&] { return openmatlab(prefix); });
    } catch (const std::exception& exc) {
      matlab().discard();
      report_failure(exc, matlab_stem(prefix) + ".mat");
      return;
    }
    if (!opened) return;
  }
  if (!(flags & SAVE_NODATA)) {
    try {
      failed_at_prompt([&] { save_row(row, state, prefix, ismatlab ? "data" : nullptr); });
    } catch (const std::exception& exc) {
      report_failure(exc, ismatlab ? matlab().target : makefilename(prefix, nullptr));
    }
    // A failed data write ends the save here, and the half-filled Matlab file is dropped before
    // the next save can find it open.
    if (write_failed) {  // nothing of this save is written
      if (ismatlab) matlab().discard();
      return;
    }
    if (ismatlab && matlab().structure) {
      // A zero width is written as 0 for time data instead of being inverted.
      const double value = state.istime ? (state.sw ? 1.0 / state.sw : 0.0) : state.sw;
      save_item(korvex::List<double>(1, value), prefix, state.istime ? "dt" : "sw");
    }
  }
  save_variables(prefix, true);
  if (flags & SAVE_SCALE) {
    if (state.sw) {
      korvex::List<double> axis;
      make_axis(axis, row.size(), 1, state.istime, state.sw);
      save_item(axis, prefix, "scale");
    } else {
      every_warning("scale save not possible").raise();
    }
  }
  if (flags & (SAVE_SUM | SAVE_PROJECTION))
    once_warning("-sum / -projection save requires nD data set").raise();
  // Passes the row on, so that parameters are taken from the matching line of the simulation
  // table.
  write_parameters(prefix, dimensions().row_index);
}

// Each listed variable becomes an item under its own name. With a whole data set a changing
// variable has just its present value to offer, hence the warning; for a single row that value
// belongs to the row.
void ProcessSave::save_variables(const std::string& prefix, bool single_row) {
  for (size_t i = 0; i < variables.size(); ++i) {
    const RealVariable& variable = *variables(i);
    if (!single_row && !variable.isconstant())
      once_warning(
          "Trying to save value of non-constant variable - explore using log_file mechanism "
          "instead? ")
          .raise(variable.name().c_str(), true);
    // Kept as a named string because c_str() must stay valid during the call; only Matlab output
    // alters the name.
    const std::string item = matlab_name(variable.name());
    save_item(variable.get(), prefix, item.c_str());
  }
}

namespace {

const flag_table& save_flag_table() {
  // Built at the first use and then kept, so flags registered after the first save command has
  // been parsed are not seen.
  static flag_table table = [] {
    flag_table t{{"simpson", int(SAVE_SIMPSON)},       {"matlab", int(SAVE_MATLAB)},
                 {"ascii", int(SAVE_ASCII)},           {"nodata", int(SAVE_NODATA)},
                 {"projection", int(SAVE_PROJECTION)}, {"sum", int(SAVE_SUM)},
                 {"scale", int(SAVE_SCALE)},           {"simplot", int(SAVE_SIMPLOT)},
                 {"parameters", int(SAVE_PARAMETERS)}, {"source", int(SAVE_SOURCE)},
                 {"nosfrq", int(SAVE_NOSFRQ)},         {"positivesfrq", int(SAVE_POSITIVESFRQ)},
                 {"realonly", int(SAVE_REALONLY)}};
    // Registered names (their bits fit the 32-bit flag word).
    for (const auto& [flag, bit] : get_save_flags())
      if (bit <= 0x40000000u) t.add(flag.c_str(), static_cast<int>(bit));
    return t;
  }();
  return table;
}


}  // namespace

// Reads the file name, then variable names, then flags. A null result means that the directive is
// to be ignored.
ProcessCommand* ProcessSave_create() {
  // Taken without substitution, since output_prefix expands the name afresh at each save.
  const std::string name = parse_string(TOKEN_NOSUBST);
  korvex::List<RealVariable*> variables;
  while (parser_nextisargument()) {
    const char* word = parse_string(0);
    // The dollar sign is skipped after a warning, so "$x" and "x" name the same variable.
    if (*word == '$') {
      context_warning("variable names should supplied without leading $ (ignored)").raise();
      ++word;
    }
    variables.push_back(parse_variable_name(word, true));
  }
  const std::uint64_t flags = static_cast<unsigned>(parse_flags(save_flag_table()));
  // True only if -nodata is the sole flag besides a format and no variables are listed; any extra
  // such as -scale still gives something to write.
  if ((flags & ~std::uint64_t(SAVE_FORMATS)) == SAVE_NODATA && variables.size() == 0) {
    context_warning("Nothing to save! (directive ignored)").raise();
    return nullptr;
  }
  // The protection is fixed when the command is created, so a later change of preventoverwrite
  // does not affect this object.
  return new ProcessSave(name.c_str(), variables,
                         preventoverwrite == 2 ? flags | SAVE_PROTECT : flags);
}

void register_save_command() {
  // The same creator serves both maps, so save reads the same arguments in either place.
  get_proc_Factory()["save"] = &ProcessSave_create;
  get_finalise_Factory()["save"] = &ProcessSave_create;
}
