// sim/input/LogFiles.h: log files, which collect echo output and matrix listings in a text or
// MAT file instead of standard output; the stack of open log files behind the log_file
// directive; the names of log entries; and the echo output shared by every echo directive.
//
//   par {
//     log_file run -matlab       entries become variables of run.mat: echo_1, echo_2_1 ...
//     echo np=$np
//     log_file                   closes run.mat
//   }
// A text log holds each entry as plain lines:
//   %putmatrix_1
//   1 0
//   0 1
#ifndef QARVEL_INPUT_LOGFILES_H
#define QARVEL_INPUT_LOGFILES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvex/BaseList"
#include "korvex/BlockedMatrix"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"

// Bits of the log_file flags.
enum : int {
  LOG_DOUBLE = 1,
  LOG_MATLAB = 2,
  LOG_ASCII = 4,
  LOG_APPEND = 8,
};

class logfile_controller {
 public:
  // Opens path: with LOG_MATLAB the MAT file path.mat (version 5, single precision unless
  // LOG_DOUBLE, appending with LOG_APPEND), else the text file path (Failed
  // "logfile_controller: couldn't open file").
  logfile_controller(const char* path, int flags);
  // Closes, unless this process is not the one that opened the file: a worker process leaves
  // the controlling process's file alone.
  ~logfile_controller();
  // InternalError "logfile_controller object cannot be copied".
  logfile_controller(const logfile_controller&);
  logfile_controller& operator=(const logfile_controller&);

  // Later writes become fields of the structure name until close_composite (Matlab logs).
  void open_composite(const char* name);
  void close_composite();

  void write(const char* text, const char* name);
  void write(const korvex::ListList<size_t>& a, const char* name);
  void write(const korvex::BaseList<korvex::complex>& a, const char* name);
  void write(const korvex::BlockedMatrix<double>& a, const char* name);
  void write(const korvex::BlockedMatrix<korvex::complex>& a, const char* name);
  void write(const korvex::BlockedMatrix<bool>& a, const char* name);
  void write(const korvex::BaseList<size_t>& a, const char* name);
  void write(const korvex::BaseList<unsigned int>& a, const char* name);
  void write(const korvex::BaseList<double>& a, const char* name);
  void write(const korvex::Matrix<korvex::complex>& a, const char* name);

  void flush();
  int flags() const { return flags_; }
  bool ismatlab() const { return flags_ & LOG_MATLAB; }

  class scratch_matlab;

 private:
  // Closes the composite and appends the structure to the file.
  void finish_composite();
  template <class T>
  void write_matlab(const T& object, const char* name);
  // A text entry: directly, or as one write of the whole entry while other processes share
  // the file.
  void write_text(const std::string& text);
  // One entry as one write, at the end of the file.
  void write_unit(const std::string& bytes);
  bool shared_writing() const;

  int flags_ = 0;
  std::unique_ptr<korvex::matlab_controller> matlab_;
  std::unique_ptr<scratch_matlab> composite_file_;
  std::unique_ptr<korvex::matlab_controller::composite> composite_;
  std::FILE* file_ = nullptr;
  std::string path_;
  pid_t owner_ = 0;
};

// Opens a composite in a log file for its lifetime.
class logfile_composite_scope {
 public:
  logfile_composite_scope(logfile_controller* log, const char* name);
  ~logfile_composite_scope();
  logfile_composite_scope(const logfile_composite_scope&) = delete;
  logfile_composite_scope& operator=(const logfile_composite_scope&) = delete;

 private:
  logfile_controller* log_;
};

// The current log file (the last opened that is still open), or null.
logfile_controller* current_logfile();
bool have_logfile();

// log_file [<name> [-double] [-matlab|-ascii] [-append]]: no name is a close request.
std::pair<std::optional<std::string>, int> parse_logfile_arguments();
void open_or_close_logfile(const std::optional<std::string>& name, int flags);
// The par directive.
void logfile_directive();
void check_logfile_name(const char* path, bool active, bool append);
// "Refusing to overwrite a file this run reads: <file>" when a log of that name and flags
// (the file name, or name.mat with LOG_MATLAB) would write into the input file, an included,
// crystal or data file of the run; empty when it would not.
std::string logfile_over_file_read(const std::string& name, int flags);
// The name of the last log file opened by either kind of log directive.
std::string& last_logfile_name();

// "base_N" before the calculation, "base_R_N" during it (R rows, N entries of the row).
void make_log_entry_name(char* buffer, size_t size, const char* base);
void next_log_row();
// Closes every log file.
void close_all_logfiles();
// Removes the log files this process made, for a run that failed (they stay open; files that
// existed before the run are left as they are).
void remove_made_logfiles();
// Flushes every log file; also run before every fork, so that no buffered entry is written
// twice.
void flush_all_logfiles();

// What the log files need of the parallel calculation. Defaults: a serial run.
struct logfile_services {
  bool (*worker_process)();        // a process other than the controlling one
  int (*process_index)();          // 0 for the controlling process
  bool (*parallel_calculation)();  // calculating with worker processes
  bool (*histogram_log_open)();    // the histogram log of the calculation is open
};
const logfile_services& get_logfile_services();
// Null members restore the defaults.
void set_logfile_services(const logfile_services& hooks);

// Echo output.
bool echo_enabled();
void echo_write(const char* text);

// The text of an echo command, substituted anew at every execution: its variable references
// ($np, $x) show their values at that moment, as the par block's echo shows them when read;
// a backslash before the $ keeps it literal and is removed.
class BaseEcho {
 public:
  explicit BaseEcho(const char* text) : text_(text ? text : "") {}
  const std::string& text() const { return text_; }

 private:
  friend void echo_output(BaseEcho& echo);
  std::string text_;
  char buffer_[256] = {};
};
void echo_output(BaseEcho& echo);

// Enters log_file into the par table and routes the par block's echo and end-of-run closing
// through the log files.
void register_logfile_directive();
// Start state: no log files, counters 0, no last name (tests).
void reset_logfiles();

#endif
