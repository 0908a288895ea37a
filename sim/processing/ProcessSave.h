// sim/processing/ProcessSave.h: the save command, writing a data set and its companion items
// as a Matlab structure, SIMPSON files (one file or one per row) or plain text.
#ifndef QARVEL_PROCESSING_PROCESSSAVE_H
#define QARVEL_PROCESSING_PROCESSSAVE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/ProcessCommand.h"
#include "sim/processing/ProcessStacks.h"

// Save flags.
enum : std::uint64_t {
  SAVE_SIMPSON = 1,
  SAVE_MATLAB = 2,
  SAVE_ASCII = 4,
  SAVE_NODATA = 8,
  SAVE_PROJECTION = 16,
  SAVE_SUM = 32,
  SAVE_SCALE = 64,
  SAVE_SIMPLOT = 128,
  SAVE_PARAMETERS = 256,
  SAVE_SOURCE = 1024,
  SAVE_PROTECT = 0x800,  // added by the command under -enable:preventoverwrite
  SAVE_NOSFRQ = 4096,
  SAVE_POSITIVESFRQ = 8192,
  SAVE_REALONLY = 0x4000,
  SAVE_FORMATS = SAVE_SIMPSON | SAVE_MATLAB | SAVE_ASCII | SAVE_SIMPLOT,
};

// Replaces characters not allowed in Matlab names.
inline constexpr char QARVEL_MATLAB_SQUASH_CHAR = 'X';

// Set by the -abort command-line flag: a refused overwrite ends the program (status 3).
extern bool abort_on_refusal;

// The words of the program's command line, written by -source (set by the main program).
std::vector<std::string>& save_command_line();

// True once a data file could not be written; the program then ends with status 4.
bool save_failed();
void reset_save_failed();

class RealVariable;

class ProcessSave : public ProcessCommand {
 public:
  // Input error "Can't specify more than one format (Matlab, SIMPSON, ASCII)" for more than
  // one format flag; none gives -simplot.
  ProcessSave(const char* name, std::uint64_t flags);
  ProcessSave(const char* name, const korvex::BaseList<RealVariable*>& variables,
              std::uint64_t flags);

  std::ostream& print(std::ostream& ostr) const override;
  // The whole data set.
  void exec(DataStore& data) override;
  // One row with its state.
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
  using ProcessCommand::exec;

  std::uint64_t save_flags() const { return flags; }
  std::uint64_t format() const { return flags & SAVE_FORMATS; }

  std::string makefilename(const std::string& prefix, const char* item) const;
  // An input error (status 3) when the file is one the run reads (its input file, a data
  // file): no save replaces those, overwrite protection or not.
  void refuse_file_read(const std::string& filename) const;
  // True when the file must be skipped (exists under overwrite protection); refuses a file
  // the run reads.
  bool checkoverwrite(const std::string& filename) const;
  std::string matlab_name(const std::string& name) const;
  // The Matlab file of a save, less its extension: the name less a final ".mat", its last
  // part made a valid structure name (matlab_name).
  std::string matlab_stem(const std::string& prefix) const;
  bool openmatlab(const std::string& prefix);

  void save_data(const DataStore& data, const std::string& prefix, const char* item);
  void save_row(const korvex::BaseList<korvex::complex>& row, const processing_state& state,
                const std::string& prefix, const char* item);
  void save_item(const korvex::BaseList<double>& values, const std::string& prefix,
                 const char* item);
  void save_item(const korvex::BaseList<bool>& values, const std::string& prefix,
                 const char* item);
  void save_auxiliary(const korvex::Matrix<double>& values, const std::string& prefix,
                      const char* item);
  // The values of the variables, one item each; single_row: no warning for non-constant ones.
  void save_variables(const std::string& prefix, bool single_row);
  // Appends the command line, the input file's name and its lines to the data file (a
  // "source" field for Matlab). Failed "ProcessSave::savesource: can't open original input
  // file!" or "opencomments: failed to open output file".
  void savesource(const std::string& filename);
  // Calls the registered functions and completes the Matlab file.
  void write_parameters(const std::string& prefix, long row);

 private:
  std::string name;
  korvex::List<RealVariable*> variables;
  std::uint64_t flags;
  korvex::List<save_function_t> functions;
  bool freqdomain_ = false;
  size_t columns_ = 0;

  std::string output_prefix() const;
  // The bodies of the two exec, whose files land together when they return.
  void save_whole(DataStore& data);
  void save_one_row(korvex::BaseList<korvex::complex> row, processing_state& state);
  // The "parameters" item and its names (-parameters); row negative for the whole data set.
  void save_parameters_item(const std::string& prefix, long row);
  void write_names(const std::string& prefix, const std::vector<std::string>& names);
  // "Write failed: could not write '<file>'" (with the reason unless a file could not be
  // made or written); the run then ends with status 4.
  void report_failure(const std::exception& exc, const std::string& file) const;
  // The input error (at the save) of row files beyond max_row_files.
  void check_row_files(size_t rows) const;
};

// The save directive of the processing blocks: save name [variable ...] [-flag ...]. Null,
// after "Nothing to save! (directive ignored)", for -nodata alone.
ProcessCommand* ProcessSave_create();
// Enters save into the proc and finalise command maps.
void register_save_command();

// Row-by-row output names: the row index (padded to the digits of rows - 1) before a
// four-character extension, else at the end. Failed beyond 1000 rows.
// The most rows a save writes as files of their own.
inline constexpr size_t max_row_files = 1000;
std::string row_file_name(const std::string& name, size_t row, size_t rows);

// Axis lists of n entries, step entries a point (the rows of one increment): time in
// microseconds, or frequency in Hz with point p of m at (p - m/2) sw/m, the place ft gives
// it (half a point off the integer grid for odd m).
void make_axis(korvex::List<double>& axis, size_t n, size_t step, bool istime, double sw);

// The data as a matrix view (Undefined "trymatrix" empty, Failed "trymatrix: irregular data
// set" for rows of different lengths); sum of the rows, and the sum within each row.
korvex::Matrix<korvex::complex> trymatrix(const DataStore& data);
korvex::List<korvex::complex> project_row(const korvex::Matrix<korvex::complex>& m);
korvex::List<korvex::complex> row_sums(const korvex::Matrix<korvex::complex>& m);

#endif
