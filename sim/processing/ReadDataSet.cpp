// sim/processing/ReadDataSet.cpp: the data-set reader: the Matlab path and the SIMPSON and
// plain-matrix fall-backs.
#include "sim/processing/ReadDataSet.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Warnings"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "korvex/matrix_reader"
#include "korvex/simpson"
#include "sim/input/FilesRead.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/processing/Matlab4Source.h"
#include "sim/processing/NonFinite.h"
#include "sim/processing/SpinSight.h"

namespace {

using korvex::complex;
using korvex::matlab_controller;

// Loads a data set into a complex matrix together with its type, spectral widths, frequencies and
// references. read_data_set picks the reader from the path: a directory is read as SpinSight, a
// name ending in .mat as Matlab, and anything else as SIMPSON first and then as a plain matrix.
// Matlab files are searched for items with known names and, if there is no data item, again from
// the start for a usable matrix. Whatever the reader, the result goes through the same turning of
// a single column and the same check of its values.
ThreadWarning<korvex::Failed>& matlab_warning(const char* text) {
  static auto& warnings = *new std::map<std::string, ThreadWarning<korvex::Failed>*>;
  auto& w = warnings[text];
  if (!w) w = new ThreadWarning<korvex::Failed>(text, &program_warning, 3);
  return *w;
}


// Both overloads must be declared before report_attempt. Its call depends on the template
// argument, and lookup by argument would search the namespaces of the exceptions, not this one.
std::string reason_of(const korvex::MatrixException& exc);
std::string reason_of(const std::exception& exc);

// Under -verbose:general, each form tried and why it did not fit, in the user's terms.
template <class Exception>
void report_attempt(const char* name, const char* as, const Exception& exc) {
  if (!verbose_general()) return;
  print_thread_prefix(std::cerr) << "Attempt to read " << name << as << reason_of(exc) << '\n';
}

// The message of a failed read in the user's terms: without the exception's kind and
// without a leading reader name ("read_simpson: ").
std::string reason_of(const std::string& message) {
  std::string reason = message;
  // The prefix goes only if it is one word with an underscore: "read_simpson: bad header" becomes
  // "bad header", while "bad header: x" stays whole.
  const size_t colon = reason.find(": ");
  if (colon != std::string::npos && reason.find_first_of(" ") > colon &&
      reason.find('_') < colon)
    reason.erase(0, colon + 2);
  return reason;
}

std::string reason_of(const korvex::MatrixException& exc) { return reason_of(std::string(exc.message())); }

std::string reason_of(const std::exception& exc) {
  // Handlers here often catch std::exception, so the cast recovers the library's own message;
  // other exceptions, such as a failed allocation, fall back to what().
  const auto* library = dynamic_cast<const korvex::MatrixException*>(&exc);
  return library ? reason_of(*library) : reason_of(std::string(exc.what()));
}

// "Couldn't open data set: bad.fid: failed to read point 2 at line 8 (use ...)"
[[noreturn]] void fail(const char* text, const char* name, const std::string& reason) {
  parser_printcontext(std::cerr, false);
  std::cerr << text << name;
  if (!reason.empty()) std::cerr << ": " << reason;
  std::cerr << " (use verbose -general for more information)\n";
  error_exit(3);
}

// Why a text data set could not be read: the file's own error when it cannot be opened,
// else the SIMPSON reader's for a file that begins as a SIMPSON file, else the matrix
// reader's.
std::string text_reason(const char* name, const std::exception& simpson,
                        const std::exception& matrix) {
  FILE* file = std::fopen(name, "rb");
  // errno is read straight after fopen, before another call can change it.
  if (!file) return std::strerror(errno);
  // The fifth byte stays zero and ends the string for strcmp. A file shorter than four bytes
  // counts as not SIMPSON.
  char start[5] = {};
  const bool simpson_file = std::fread(start, 1, 4, file) == 4 && std::strcmp(start, "SIMP") == 0;
  std::fclose(file);
  return reason_of(simpson_file ? simpson : matrix);
}

// An error in the content of the MAT file file (status 3), naming it.
[[noreturn]] void matlab_error(const char* file, const std::string& message) {
  input_error("Data file " + std::string(file) + ": " + message);
}

// Reads the named items of a file or structure (source: controller, composite or version 4
// file) of the MAT file file.
template <class Source>
bool read_matlab_parameters(Source& source, korvex::Matrix<complex>& matrix,
                            data_set_parameters& parameters, const char* file) {
  // Zero marks the type as not given yet; the default at the end depends on it.
  parameters.type[0] = 0;
  bool found = false;
  try {
    matlab_controller::header h;
    // peek shows the next header without passing the item, so each turn must either read the item
    // or call next, or the loop would stay on it.
    while (source.peek(h)) {
      const std::string name = h.name;
      const bool known = name == "data" || name == "dt" || name == "sw" || name == "type" ||
                         name == "ref" || name == "sfrq";
      if (!known) {
        if (!source.next()) break;
        continue;
      }
      if (h.kind != matlab_controller::NUMERIC) {
        print_thread_prefix(std::cerr) << "Data file " << file << ": MATLAB read: '" << name
                                       << "' array is not a simple matrix\n";
        error_exit(3);
      }
      if (name == "data") {
        source.read(matrix);
        found = true;
        continue;
      }
      korvex::List<double> values;
      source.read(values);
      if (values.size() != 1 && values.size() != 2)
        matlab_warning(
            "MATLAB: dt/sw/type/ref specification is not 1 or 2 element array - using first "
            "elements")
            .raise();
      // An empty array has no values(0) to take, so it is skipped after the warning.
      if (values.size() == 0) continue;
      if (name == "ref" || name == "sfrq") {
        // The file holds the spectrometer frequency in MHz, the parameters in Hz.
        const double unit = name == "ref" ? 1.0 : 1e6;
        double* target = name == "ref" ? parameters.ref : parameters.sfrq;
        // An sfrq of 400 is stored as 4e8. With a single element, the value for the second
        // dimension keeps what it had.
        target[0] = values(0) * unit;
        if (values.size() > 1) target[1] = values(1) * unit;
        continue;
      }
      if (parameters.type[0] && name != "type")
        matlab_warning("MATLAB: dt/sw/type specified more than once - using last specification")
            .raise();
      // At most two elements are used, one per dimension; further ones are ignored.
      for (size_t d = 0; d < 2 && d < values.size(); ++d) {
        const double value = values(d);
        if (name == "type") {
          // In the file any non-zero type becomes 1 and zero becomes 2, the same mapping as for
          // SIMPSON headers.
          parameters.type[d] = value ? 1 : 2;
        } else if (value == 0.0) {
          matlab_warning("MATLAB: dt/sw is zero - value ignored").raise();
        } else if (name == "dt") {
          // A dwell time implies time-domain data, type 2, and is kept as its reciprocal: a dt of
          // 0.0001 gives a width of 10000. Zero was caught above, so the division is defined.
          parameters.type[d] = 2;
          parameters.sw[d] = 1.0 / value;
        } else {
          parameters.sw[d] = value;
        }
      }
    }
  } catch (const std::exception& exc) {
    matlab_error(file, exc.what());
  }
  if (found) {
    // Without a type or dt item the data counts as type 1.
    if (parameters.type[0] == 0) parameters.type[0] = 1;
    return true;
  }
  // Settings read along the way are dropped, so they do not attach to whichever matrix the
  // fall-back picks.
  parameters = data_set_parameters();
  return false;
}

void read_matlab(korvex::Matrix<complex>& matrix, data_set_parameters& parameters,
                 const char* name) {
  std::string base(name);
  // The caller has checked that the name ends in .mat, so rfind finds a dot and just the extension
  // is removed.
  base.erase(base.rfind('.'));
  matlab_controller file(base.c_str());
  // The search by name moves through the file, so the fall-back needs this position to begin again
  // at the first item.
  const long start = file.tell();
  if (file.version() == 4) {
    // data, dt, sw ... by name, else the first matrix that is not text.
    matlab4_source source(file);
    if (read_matlab_parameters(source, matrix, parameters, name)) return;
    file.seek(start);
    matlab_controller::header h;
    try {
      for (;;) {
        if (!source.peek(h)) matlab_error(name, "MATLAB file did not contain data");
        if (h.kind == matlab_controller::NUMERIC) break;
        source.next();
      }
      source.read(matrix);
    } catch (const std::exception& exc) {
      matlab_error(name, exc.what());
    }
    return;
  }
  file.dimension_mode = 1;
  if (read_matlab_parameters(file, matrix, parameters, name)) return;
  file.seek(start);
  matlab_controller::header h;
  for (;;) {
    if (!file.peek(h)) matlab_error(name, "MATLAB file did not contain data");
    // Text is skipped, the first numeric matrix is taken, and a structure is searched by field
    // name with the same function as the file itself. A cell array or an unknown kind is an error,
    // even if a matrix follows it.
    switch (h.kind) {
      case matlab_controller::NUMERIC:
        file.read(matrix);
        return;
      case matlab_controller::CELL:
        matlab_error(name, "MATLAB file consists of cell array - input must be individual matrix");
      case matlab_controller::STRUCT: {
        matlab_controller::composite structure(file);
        if (!read_matlab_parameters(structure, matrix, parameters, name))
          matlab_error(name, "MATLAB structure does not contain array called data");
        return;
      }
      case matlab_controller::CHAR:
        if (!file.next()) matlab_error(name, "MATLAB file did not contain data");
        break;
      default:
        matlab_error(name, "Unknown MATLAB data structure");
    }
  }
}

// A data set must hold points, finite values and a spectral width that is finite and not
// negative (0: not given) with a finite dwell time; sfrq and ref finite.
void check_data_set(const korvex::Matrix<complex>& matrix, const data_set_parameters& p,
                    const char* name) {
  const std::string file = std::string("Data file ") + name + ": ";
  if (matrix.empty() || matrix.rows() == 0 || matrix.cols() == 0)
    input_error(file + "data set holds no points");
  // The matrix is scanned as one list, so the index is split by the column count: with 4 columns,
  // index 10 is row 2, column 2, counted from 0.
  const size_t bad = first_nonfinite(matrix.row());
  if (bad < matrix.row().size())
    input_error(file + "value that is not a finite number (NaN or infinity) at " +
                point_position(bad / matrix.cols(), bad % matrix.cols()));
  // The %g format keeps very small values readable; std::to_string would print 1e-310 as 0.000000.
  const auto text = [](double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return std::string(buffer);
  };
  const char* const dimensions[2] = {"", "indirect "};
  for (size_t d = 0; d < 2; ++d) {
    if (!std::isfinite(p.sw[d]) || p.sw[d] < 0.0)
      input_error(file + dimensions[d] + "spectral width is negative or not a finite number (" +
                  text(p.sw[d]) + ")");
    // A tiny width can be finite and positive while its reciprocal overflows: 1 / 1e-310 is
    // infinite in double precision.
    if (p.sw[d] > 0.0 && !std::isfinite(1.0 / p.sw[d]))
      input_error(file + dimensions[d] + "spectral width has no finite dwell time (" +
                  text(p.sw[d]) + ")");
    if (!std::isfinite(p.sfrq[d]))
      input_error(file + dimensions[d] + "spectrometer frequency is not a finite number (" +
                  text(p.sfrq[d]) + ")");
    if (!std::isfinite(p.ref[d]))
      input_error(file + dimensions[d] + "reference is not a finite number (" + text(p.ref[d]) +
                  ")");
  }
}

// stat follows symbolic links, so a link to a directory counts as one. A missing path gives false
// and is then reported by one of the file readers.
bool is_directory(const char* name) {
  struct stat status;
  return ::stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void read_data_set(korvex::Matrix<complex>& matrix, data_set_parameters& parameters,
                   const char* name) {
  const size_t length = std::strlen(name);
  if (is_directory(name)) {
    // The names are noted before reading, so they are recorded even when the read fails.
    for (const char* part : {"/data", "/acq", "/proc"})
      note_file_read((std::string(name) + part).c_str());
    try {
      read_spinsight(matrix, parameters, name);
    } catch (const korvex::MatrixException& exc) {
      report_attempt(name, " as SpinSight data directory failed: ", exc);
      fail("Couldn't open data directory: ", name, reason_of(exc));
    }
  } else if (length >= 4 && std::strcmp(name + length - 4, ".mat") == 0) {
    note_file_read(name);
    try {
      read_matlab(matrix, parameters, name);
    } catch (const std::exception& exc) {
      // Opening the file again separates one that cannot be opened, reported with the system's
      // reason, from one whose content could not be read.
      FILE* file = std::fopen(name, "rb");
      if (!file) fail("Couldn't open data set: ", name, std::strerror(errno));
      std::fclose(file);
      fail("Couldn't open data set: ", name, reason_of(exc));
    }
  } else {
    note_file_read(name);
    try {
      korvex::simpson_descriptor header;
      korvex::read_simpson(name, matrix, header);
      // The parameters are filled after read_simpson has returned, so when it throws, the plain
      // matrix goes on with the caller's values.
      parameters.type[0] = header.type ? 1 : 2;
      parameters.sw[0] = header.sw;
      parameters.sw[1] = header.sw1;
      // SFRQ and SFRQ1 are in MHz.
      parameters.sfrq[0] = header.sfrq * 1e6;
      parameters.sfrq[1] = header.sfrq1 * 1e6;
      parameters.ref[0] = header.ref;
      parameters.ref[1] = header.ref1;
    } catch (const std::exception& simpson_exc) {
      report_attempt(name, " as SIMPSON failed: ", simpson_exc);
      try {
        korvex::read_matrix(name, matrix);
      } catch (const std::exception& exc) {
        report_attempt(name, " as simple matrix failed: ", exc);
        // Both failures are passed on, since the start of the file decides which of them explains
        // the problem to the user.
        fail("Couldn't open data set: ", name, text_reason(name, simpson_exc, exc));
      }
    }
  }
  // A single column is taken as one row of points, so 1024 by 1 becomes 1 by 1024. This comes
  // before the check, so positions in its messages refer to the matrix as the caller receives it.
  if (matrix.cols() == 1) matrix.transpose();
  check_data_set(matrix, parameters, name);
}
