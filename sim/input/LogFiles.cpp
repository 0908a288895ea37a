// sim/input/LogFiles.cpp: opening, writing and closing log files, the log-file stack and the
// echo output.
#include "sim/input/LogFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <streambuf>
#include <type_traits>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "korvex/TemporaryFiles"
#include "korvex/Warnings"
#include "sim/input/CheckFlags.h"
#include "sim/input/FilesRead.h"
#include "sim/input/InputError.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"

using korvex::Failed;

namespace {

// Collects echo text and matrix listings in text or MAT logs kept on a stack, where the last one
// opened receives the output. The log_file directive parses its arguments, refuses a name the run
// reads, then pushes a new controller or pops the top one. The write overloads hand a MAT log the
// object itself and format a text entry completely before output, so that it can go out as one
// unit while worker processes share the file. A controller remembers the process that opened it:
// other processes may append entries, but leave flushing and closing to that owner.
bool default_worker_process() { return false; }
int default_process_index() { return 0; }
bool default_parallel_calculation() { return false; }
bool default_histogram_log_open() { return false; }

// No member is ever null, because set_logfile_services puts a default in place of each missing
// hook; callers use them unchecked.
logfile_services log_hooks{default_worker_process, default_process_index,
                           default_parallel_calculation, default_histogram_log_open};

// The vector is never destroyed, so logs still open at exit are not closed by static destruction;
// close_all_logfiles has to empty it.
std::vector<std::unique_ptr<logfile_controller>>& log_stack() {
  static auto* stack = new std::vector<std::unique_ptr<logfile_controller>>();
  return *stack;
}

// 0 until the first next_log_row, which selects the shorter entry name without a row number.
int log_row_counter = 0;
int log_entry_counter = 0;

// What worker processes leave unclosed: kept reachable, never destroyed.
struct abandoned_files {
  std::vector<std::unique_ptr<korvex::matlab_controller>> matlab;
  std::vector<std::unique_ptr<korvex::matlab_controller::composite>> composites;
  // Closing such a stream in a worker would act on a file the controlling process still uses, so
  // the pointer is only parked here.
  std::vector<std::FILE*> files;
  std::vector<std::unique_ptr<logfile_controller::scratch_matlab>> scratch;
};
abandoned_files& abandoned() {
  static auto* files = new abandoned_files();
  return *files;
}

// Like the warnings below, built on first use and never destroyed, so it stays usable during
// static destruction.
ContextWarning<Failed>& same_name_active_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "opening log file while another log file with the same name is active - this is almost "
      "certainly an "
      "error. Close one before re-opening.",
      &program_warning, 3);
  return w;
}
ContextWarning<Failed>& same_name_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "opening log file with same name as one used previously, which is expected to overwrite the "
      "first. Add "
      "-append flag?",
      &program_warning, 3);
  return w;
}
ContextWarning<Failed>& close_without_file_warning() {
  static auto& w = *new ContextWarning<Failed>("log_file close requested with no active file",
                                               &program_warning, 3);
  return w;
}
ThreadWarning<Failed>& worker_logging_warning() {
  static auto& w = *new ThreadWarning<Failed>(
      "logging commands will be ignored during powder averaging", &program_warning_once, 3);
  return w;
}
ThreadWarning<Failed>& no_composite_warning() {
  static auto& w = *new ThreadWarning<Failed>(
      "logfile_controller: attempt to close non-existent composite object", &program_warning, 3);
  return w;
}
ThreadWarning<Failed>& bool_format_warning() {
  static auto& w = *new ThreadWarning<Failed>("Flag/format not supported for writing Matrix<bool>",
                                              &program_warning_once, 3);
  return w;
}


// Matches exactly BaseList<E>, not types derived from it. That is enough for write_matlab, whose T
// is deduced from the declared parameter type of the write overloads.
template <class T>
struct is_list_view : std::false_type {};
template <class E>
struct is_list_view<korvex::BaseList<E>> : std::true_type {
  using element = E;
};

void flush_before_fork() { flush_all_logfiles(); }

void register_fork_flush() {
  // The static initialiser runs once however many logs are opened, so the handler is not
  // registered again for each. The comma expression discards the call's result and yields true.
  static const bool registered = (pthread_atfork(flush_before_fork, nullptr, nullptr), true);
  (void)registered;
}

// "%" and the name, each line of a multi-line name on its own comment line.
void append_name(std::string& out, const char* name) {
  // A null name counts as an empty one and still writes a line holding only "%".
  const char* start = name ? name : "";
  for (;;) {
    const char* end = std::strchr(start, '\n');
    out += '%';
    // The last piece has no newline of its own and ends the loop: "a\nb" becomes "%a" and "%b",
    // each on its own line.
    if (!end) {
      out += start;
      out += '\n';
      return;
    }
    out.append(start, end);
    out += '\n';
    start = end + 1;
  }
}

// The values go straight to snprintf, so the format must match their types: %zu for size_t, %u for
// unsigned int, %g forms for double.
void append_format(std::string& out, const char* format, auto... values) {
  // Longer output would be cut at 127 characters; the number formats used here, at most two values
  // of six digits or one of fourteen, stay far below that.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, values...);
  out += buffer;
}

template <class T>
void append_line(std::string& out, const korvex::BaseList<T>& a, const char* format) {
  for (size_t i = 0; i < a.size(); ++i) {
    // The space goes before every element but the first, so a line has no trailing blank; an empty
    // list gives an empty line.
    if (i) out += ' ';
    append_format(out, format, a(i));
  }
  out += '\n';
}

void append_real_matrix(std::string& out, const korvex::Matrix<double>& m, const char* format) {
  for (size_t r = 0; r < m.rows(); ++r) {
    for (size_t c = 0; c < m.cols(); ++c) {
      if (c) out += ' ';
      append_format(out, format, m(r, c));
    }
    out += '\n';
  }
}

// Each element takes two columns, real then imaginary, so a row of 1+2i and 3 reads "1 2 3 0" and
// a matrix of c columns gives 2c numbers a line.
void append_complex_matrix(std::string& out, const korvex::Matrix<korvex::complex>& m,
                           const char* format) {
  for (size_t r = 0; r < m.rows(); ++r) {
    for (size_t c = 0; c < m.cols(); ++c) {
      if (c) out += ' ';
      append_format(out, format, real(m(r, c)));
      out += ' ';
      append_format(out, format, imag(m(r, c)));
    }
    out += '\n';
  }
}

}  // namespace

// A version 5 MAT file in a private temporary directory, whose elements are taken out as bytes
// and appended to a log: entries of worker processes and structure composites reach the log as
// one write each, at its end.
class logfile_controller::scratch_matlab {
 public:
  explicit scratch_matlab(bool single) {
    // Must be a writable array, as mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qarvel_logXXXXXX";
    // Lives to the end of the constructor, so it spans the creation of the directory and of the
    // file as well as both watch registrations.
    const korvex::TemporaryCreation hold;
    if (!mkdtemp(pattern)) throw Failed("logfile_controller: couldn't create temporary file");
    directory_ = pattern;
    // Kept without the extension, because matlab_controller adds ".mat" itself; code that touches
    // the file on disk appends it.
    base_ = directory_ + "/entry";
    directory_watch_ = korvex::watch_temporary(directory_.c_str(), true);
    file_watch_ = korvex::watch_temporary((base_ + ".mat").c_str());
    // The destructor does not run for an object whose constructor throws, so the directory and the
    // watch slots have to be given back here.
    try {
      file_.reset(new korvex::matlab_controller(
          base_.c_str(), 5, single ? korvex::matlab_controller::singleprecision : 0));
    } catch (...) {
      rmdir(directory_.c_str());
      unwatch();
      throw;
    }
  }
  ~scratch_matlab() {
    // The order matters: the controller lets go of the file before it is removed, rmdir works only
    // on an empty directory, and the watches end once nothing is left to clean up.
    file_.reset();
    std::remove((base_ + ".mat").c_str());
    rmdir(directory_.c_str());
    unwatch();
  }
  scratch_matlab(const scratch_matlab&) = delete;
  scratch_matlab& operator=(const scratch_matlab&) = delete;

  korvex::matlab_controller& file() { return *file_; }
  // Closes the file and returns its elements.
  std::string elements() {
    // Closing first brings everything to disk before the file is read back; nothing more can be
    // written to this scratch file afterwards.
    file_->close();
    std::ifstream in(base_ + ".mat", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    // A version 5 MAT file starts with a 128-byte header. The target log has its own, so only what
    // follows is taken: a 200-byte file yields its last 72 bytes.
    constexpr size_t header = 128;
    if (bytes.size() < header) throw Failed("logfile_controller: couldn't create temporary file");
    return bytes.substr(header);
  }

 private:
  void unwatch() {
    korvex::unwatch_temporary(file_watch_);
    korvex::unwatch_temporary(directory_watch_);
  }

  std::string directory_;
  std::string base_;
  int directory_watch_ = -1, file_watch_ = -1;  // slots of the signal handler's list
  std::unique_ptr<korvex::matlab_controller> file_;
};

namespace {}  // namespace

const logfile_services& get_logfile_services() { return log_hooks; }

// Members are replaced one by one and null ones go back to the default, not to their earlier
// value. To change a single hook, start from a copy of get_logfile_services().
void set_logfile_services(const logfile_services& hooks) {
  log_hooks.worker_process = hooks.worker_process ? hooks.worker_process : default_worker_process;
  log_hooks.process_index = hooks.process_index ? hooks.process_index : default_process_index;
  log_hooks.parallel_calculation =
      hooks.parallel_calculation ? hooks.parallel_calculation : default_parallel_calculation;
  log_hooks.histogram_log_open =
      hooks.histogram_log_open ? hooks.histogram_log_open : default_histogram_log_open;
}

logfile_controller::logfile_controller(const char* path, int flags)
    : flags_(flags), path_(path), owner_(getpid()) {
  register_fork_flush();
  // Written under a temporary name that lands with the run's files: a run that fails leaves
  // no log.
  const bool append = flags & LOG_APPEND;
  if (flags & LOG_MATLAB) {
    int mode = 0;
    if (append) mode |= korvex::matlab_controller::append;
    if (!(flags & LOG_DOUBLE)) mode |= korvex::matlab_controller::singleprecision;
    korvex::LandingFile landing(std::string(path) + ".mat", ".mat", append);
    // Drops the four characters of ".mat", since the controller appends the extension to the stem
    // it is given.
    const std::string stem = landing.path().substr(0, landing.path().size() - 4);
    matlab_.reset(new korvex::matlab_controller(stem.c_str(), 5, mode));
    // Reached only when the open succeeded; if the controller throws, landing is destroyed without
    // this call.
    landing.opened();
  } else {
    korvex::LandingFile landing(path, "", append);
    file_ = std::fopen(landing.path().c_str(), append ? "a" : "w");
    if (!file_) throw Failed("logfile_controller: couldn't open file");
    landing.opened();
  }
  if (tracing_general()) std::cout << "Opened log file: " << path << '\n';
}

logfile_controller::~logfile_controller() {
  // In a process that did not open the log, the members are moved out so that their destructors
  // never run. Those would close the owner's file or delete the scratch directory it may still be
  // filling.
  if (getpid() != owner_) {
    if (matlab_) abandoned().matlab.push_back(std::move(matlab_));
    if (composite_) abandoned().composites.push_back(std::move(composite_));
    if (composite_file_) abandoned().scratch.push_back(std::move(composite_file_));
    if (file_) abandoned().files.push_back(file_);
    return;
  }
  // The structure has to be finished while matlab_ is still open, because its bytes are appended
  // to that stream.
  if (composite_) {
    // A MatrixException is printed instead of leaving the destructor, where it would end the
    // program.
    try {
      finish_composite();
    } catch (const korvex::MatrixException& exc) {
      std::cerr << exc << '\n';
    }
  }
  if (matlab_) {
    try {
      matlab_->close();
    } catch (const korvex::MatrixException& exc) {
      std::cerr << exc << '\n';
    }
    matlab_.reset();
  }
  if (file_) std::fclose(file_);
  if (tracing_general()) std::cout << "Closed log file\n";
}

logfile_controller::logfile_controller(const logfile_controller&) {
  throw korvex::InternalError("logfile_controller object cannot be copied");
}

logfile_controller& logfile_controller::operator=(const logfile_controller&) {
  throw korvex::InternalError("logfile_controller object cannot be copied");
}

// Fields are gathered in a scratch MAT file rather than in the log, which receives the complete
// structure only from finish_composite. Structures can't be nested.
void logfile_controller::open_composite(const char* name) {
  if (!ismatlab())
    throw Failed("logfile_controller::open_composite can only be used for Matlab output format");
  if (composite_) throw Failed("logfile_controller: can't recursively create structured objects");
  // The composite refers to the scratch file's controller, so the scratch file is made first and
  // has to outlive it. It takes the log's precision.
  composite_file_.reset(new scratch_matlab(!(flags_ & LOG_DOUBLE)));
  composite_.reset(new korvex::matlab_controller::composite(composite_file_->file(), name,
                                                            korvex::matlab_controller::STRUCT));
}

void logfile_controller::finish_composite() {
  // The composite is closed and released before elements() closes the scratch file beneath it; the
  // bytes are copied out before the reset deletes that file.
  composite_->close();
  composite_.reset();
  const std::string bytes = composite_file_->elements();
  composite_file_.reset();
  // While other processes may be writing, the structure goes out through write_unit so that it
  // isn't left in a stdio buffer.
  if (shared_writing()) {
    write_unit(bytes);
    return;
  }
  std::FILE* stream = matlab_->file();
  std::fseek(stream, 0, SEEK_END);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
    throw Failed("logfile_controller: write failed");
}

void logfile_controller::close_composite() {
  // A close without an open structure is only warned about and leaves the log unchanged.
  if (!composite_) {
    no_composite_warning().raise();
    return;
  }
  if (!composite_->can_close()) {
    print_thread_prefix(std::cerr)
        << "Can't close structured object - no items written? File will be corrupt\n";
    error_exit(3);
  }
  finish_composite();
}

// True in any process but the owner, and in the owner too while a parallel calculation runs, since
// its entries then mix with those of the workers.
bool logfile_controller::shared_writing() const {
  return getpid() != owner_ || log_hooks.parallel_calculation();
}

// Bypasses stdio and writes to the descriptor. Forked processes share its file offset, so each
// write continues where the previous one ended, whichever process made it.
void logfile_controller::write_unit(const std::string& bytes) {
  std::FILE* stream = matlab_ ? matlab_->file() : file_;
  const bool owner = getpid() == owner_;
  // Entries still buffered by the owner must reach the file first or they would land after this
  // one. A worker leaves its inherited copy of the buffer alone.
  if (owner) std::fflush(stream);
  const int fd = fileno(stream);
  size_t done = 0;
  // write may accept only part of the data: if it takes 3000 of 5000 bytes, the next round sends
  // the 2000 from offset 3000. An interrupted call is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failed("logfile_controller: write failed");
    }
    done += static_cast<size_t>(n);
  }
  // The descriptor moved without stdio knowing; seeking brings the stream's position back in step
  // before the next buffered write.
  if (owner) std::fseek(stream, 0, SEEK_END);
}

void logfile_controller::write_text(const std::string& text) {
  if (shared_writing()) {
    write_unit(text);
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    throw Failed("logfile_controller: write failed");
}

// Chooses among three routes: a field of the open structure, a stand-alone entry built in a
// scratch file and appended as one unit, or a direct write by the controller.
template <class T>
void logfile_controller::write_matlab(const T& object, const char* name) {
  // Only the owner adds fields. A worker that inherited an open structure falls through to the
  // shared route and writes a separate variable.
  if (composite_ && getpid() == owner_) {
    // A structure keeps its fields until it is closed: lists are copied, as the caller's
    // view may not live that long.
    if constexpr (is_list_view<T>::value)
      composite_->write(korvex::List<typename is_list_view<T>::element>(object), name);
    else
      composite_->write(object, name);
    return;
  }
  if (shared_writing()) {
    // A local object, so its temporary directory is removed on return and also when a write
    // throws.
    scratch_matlab entry(!(flags_ & LOG_DOUBLE));
    entry.file().write(object, name);
    write_unit(entry.elements());
    return;
  }
  matlab_->write(object, name);
}

// A text log has no place for the name and holds just the text and a newline; null text gives an
// empty line.
void logfile_controller::write(const char* text, const char* name) {
  if (ismatlab()) return write_matlab(text, name);
  std::string out(text ? text : "");
  out += '\n';
  write_text(out);
}

void logfile_controller::write(const korvex::ListList<size_t>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  append_name(out, name);
  // One line per row, so rows of different length are fine: (0 1) and (2) print as "0 1" and "2",
  // and an empty row keeps its blank line.
  for (size_t r = 0; r < a.rows(); ++r) append_line(out, a(r), "%zu");
  write_text(out);
}

void logfile_controller::write(const korvex::BaseList<korvex::complex>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  append_name(out, name);
  // One element per line, real and imaginary part side by side, with six digits whatever the
  // precision flag.
  for (size_t i = 0; i < a.size(); ++i) append_format(out, "%.6g %.6g\n", real(a(i)), imag(a(i)));
  write_text(out);
}

void logfile_controller::write(const korvex::BlockedMatrix<double>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  // The name is repeated above every block, so a reader can tell where one ends; a matrix without
  // blocks adds nothing to the log.
  for (size_t b = 0; b < a.size(); ++b) {
    append_name(out, name);
    // LOG_DOUBLE raises the digits from 6 to 14: a third prints as 0.33333333333333 instead of
    // 0.333333.
    append_real_matrix(out, a(b), (flags_ & LOG_DOUBLE) ? "%.14g" : "%.6g");
  }
  write_text(out);
}

void logfile_controller::write(const korvex::BlockedMatrix<korvex::complex>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  for (size_t b = 0; b < a.size(); ++b) {
    append_name(out, name);
    append_complex_matrix(out, a(b), (flags_ & LOG_DOUBLE) ? "%.14g" : "%.6g");
  }
  write_text(out);
}

void logfile_controller::write(const korvex::BlockedMatrix<bool>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  // The flag has no meaning for 0 and 1 in a text log, so it only causes a warning and the entry
  // is still written.
  if (flags_ & LOG_DOUBLE) bool_format_warning().raise();
  std::string out;
  for (size_t b = 0; b < a.size(); ++b) {
    append_name(out, name);
    const korvex::Matrix<bool>& m = a(b);
    for (size_t r = 0; r < m.rows(); ++r) {
      for (size_t c = 0; c < m.cols(); ++c) out += m(r, c) ? "1 " : "0 ";
      out += '\n';
    }
  }
  write_text(out);
}

void logfile_controller::write(const korvex::BaseList<size_t>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  append_name(out, name);
  append_line(out, a, "%zu");
  write_text(out);
}

void logfile_controller::write(const korvex::BaseList<unsigned int>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  append_name(out, name);
  append_line(out, a, "%u");
  write_text(out);
}

// %g gives six significant digits here, also with LOG_DOUBLE.
void logfile_controller::write(const korvex::BaseList<double>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  append_name(out, name);
  append_line(out, a, "%g");
  write_text(out);
}

void logfile_controller::write(const korvex::Matrix<korvex::complex>& a, const char* name) {
  if (ismatlab()) return write_matlab(a, name);
  std::string out;
  append_name(out, name);
  append_complex_matrix(out, a, (flags_ & LOG_DOUBLE) ? "%.14g" : "%.6g");
  write_text(out);
}

void logfile_controller::flush() {
  // A worker holds only a copy of the owner's buffer; flushing it would write the same entries a
  // second time.
  if (getpid() != owner_) return;
  // The controller may exist with its file already closed, so isopen() is asked before the stream
  // is fetched.
  std::FILE* stream = matlab_ ? (matlab_->isopen() ? matlab_->file() : nullptr) : file_;
  if (stream) std::fflush(stream);
}

logfile_composite_scope::logfile_composite_scope(logfile_controller* log, const char* name)
    : log_(log) {
  // A null log makes the scope do nothing, so current_logfile() can be passed unchecked. The
  // pointer isn't owned: the log must stay open until the scope ends.
  if (log_) log_->open_composite(name);
}

logfile_composite_scope::~logfile_composite_scope() {
  // A run ending at an input error leaves the structure as the error found it: closing it
  // could only report another error.
  if (log_ && !input_error_ending_run()) log_->close_composite();
}

// The pointer is valid only until that log is popped, so it shouldn't be kept across a log_file
// directive.
logfile_controller* current_logfile() {
  const auto& stack = log_stack();
  return stack.empty() ? nullptr : stack.back().get();
}

bool have_logfile() { return current_logfile() != nullptr; }

std::string& last_logfile_name() {
  static std::string name;
  return name;
}

// log_file -> [name flags*]
std::pair<std::optional<std::string>, int> parse_logfile_arguments() {
  // A missing name is returned as nullopt, which open_or_close_logfile takes as a close request.
  if (!parser_haveargument()) return {std::nullopt, 0};
  std::string name = parse_string(0);
  static const flag_table table{
      {"double", LOG_DOUBLE}, {"matlab", LOG_MATLAB}, {"ascii", LOG_ASCII}, {"append", LOG_APPEND}};
  int flags = parse_flags(table);
  // Text is the default format: -double alone gives 1 | 4 = 5, while -matlab -append stays 2 | 8 =
  // 10.
  if (!(flags & (LOG_MATLAB | LOG_ASCII)))
    flags |= LOG_ASCII;
  else if ((flags & LOG_MATLAB) && (flags & LOG_ASCII))
    input_error("can't combine -matlab and -ascii flags");
  return {std::move(name), flags};
}

// Compares with the previous name only, then records the new one in every case. With a log active
// the stronger warning is raised even if -append was given.
void check_logfile_name(const char* path, bool active, bool append) {
  std::string& last = last_logfile_name();
  if (last == path) {
    if (active)
      same_name_active_warning().raise();
    else if (!append)
      same_name_warning().raise();
  }
  last = path;
}

void open_or_close_logfile(const std::optional<std::string>& name, int flags) {
  // Workers return before touching the stack, so a directive they run can neither open a log nor
  // close an inherited one.
  if (log_hooks.worker_process()) {
    worker_logging_warning().raise();
    return;
  }
  auto& stack = log_stack();
  // An empty name is treated like a missing one and closes the current log.
  if (name && !name->empty()) {
    // With nochecks set the name isn't recorded either, so a later check compares with an older
    // one.
    if (!nochecks)
      check_logfile_name(name->c_str(), have_logfile() || log_hooks.histogram_log_open(),
                         flags & LOG_APPEND);
    stack.emplace_back();
    stack.back().reset(new logfile_controller(name->c_str(), flags));
    return;
  }
  if (stack.empty()) {
    close_without_file_warning().raise();
    return;
  }
  // Destroying the controller closes its file, and the log opened before it becomes current again.
  stack.pop_back();
}

std::string logfile_over_file_read(const std::string& name, int flags) {
  // The check needs the name on disk: "run" with LOG_MATLAB is looked up as "run.mat".
  const std::string file = (flags & LOG_MATLAB) ? name + ".mat" : name;
  if (!is_file_read(file.c_str())) return std::string();
  return "Refusing to overwrite a file this run reads: " + file;
}

void logfile_directive() {
  const auto [name, flags] = parse_logfile_arguments();
  // Tested before anything is opened, so a refused name creates no file; close requests have
  // nothing to test.
  if (name && !name->empty())
    if (const std::string problem = logfile_over_file_read(*name, flags); !problem.empty())
      input_error(problem);
  open_or_close_logfile(name, flags);
}

// The counter goes up first, so numbering starts at 1: "echo" gives echo_1 before any row and
// echo_1_1 after the first next_log_row. A name too long for the buffer is cut.
void make_log_entry_name(char* buffer, size_t size, const char* base) {
  log_entry_counter++;
  if (log_row_counter == 0)
    std::snprintf(buffer, size, "%s_%i", base, log_entry_counter);
  else
    std::snprintf(buffer, size, "%s_%i_%i", base, log_row_counter, log_entry_counter);
}

// Entry numbers restart with each row, so echo_1_3 is followed by echo_2_1.
void next_log_row() {
  log_entry_counter = 0;
  log_row_counter++;
}

void close_all_logfiles() {
  auto& stack = log_stack();
  while (!stack.empty()) stack.pop_back();
}

void flush_all_logfiles() {
  // A slot is null while open_or_close_logfile is still constructing its controller.
  for (const auto& log : log_stack())
    if (log) log->flush();
  // With a null argument all stdio output streams are flushed, including stdout, whose waiting
  // text a fork would duplicate as well.
  std::fflush(nullptr);
}

// Silent mode drops echo text only when no log is open to take it.
bool echo_enabled() { return !(echo_silent && !have_logfile()); }

void echo_write(const char* text) {
  logfile_controller* log = current_logfile();
  // During a parallel calculation the text is marked with its process, counted from 1: index 0
  // gives "T1: ..." on standard output and names starting with echoT1 in a log.
  if (calculation_phase == 2 && log_hooks.parallel_calculation()) {
    const int k = log_hooks.process_index();
    if (log) {
      std::string base = "echoT" + std::to_string(k + 1);
      // Limiting the base leaves room in the 32 bytes for the row and entry numbers.
      if (base.size() > 15) base.resize(15);
      char name[32];
      make_log_entry_name(name, sizeof name, base.c_str());
      log->write(text, name);
    } else {
      std::cout << 'T' << (k + 1) << ": " << text << '\n';
    }
    return;
  }
  if (log) {
    char name[32];
    // The size passed is 16, not that of the array, which holds these names to 15 characters.
    make_log_entry_name(name, 16, "echo");
    log->write(text, name);
  } else {
    std::cout << text << '\n';
  }
}

void echo_output(BaseEcho& echo) {
  // Returning first avoids substituting variables for text that would not be shown.
  if (!echo_enabled()) return;
  substitute_variables(echo.buffer_, sizeof echo.buffer_, echo.text_.c_str(), SUBST_UNESCAPE);
  echo_write(echo.buffer_);
}

namespace {

// Collects the par block's echo text a line at a time for echo_write.
class echo_line_buffer : public std::streambuf {
 protected:
  // No put area is ever set, so the stream passes every character through here. Text without a
  // newline waits in line_ until a later call completes the line.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
      echo_write(line_.c_str());
      line_.clear();
    } else {
      line_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::string line_;
};

std::ostream* logfile_echo_stream() {
  // Asked at each call, since opening or closing a log can change the answer; the buffer and
  // stream are shared by all callers.
  if (!echo_enabled()) return nullptr;
  static echo_line_buffer buffer;
  static std::ostream stream(&buffer);
  return &stream;
}

}  // namespace

void register_logfile_directive() {
  get_par_Factory()["log_file"] = par_t(logfile_directive, true);
  // Starts from the current services so that hooks other than the two set below survive.
  par_services hooks = get_par_services();
  hooks.echo_stream = logfile_echo_stream;
  hooks.close_log_files = close_all_logfiles;
  set_par_services(hooks);
}

// The hooks set by set_logfile_services are kept; only logs, counters and the last name return to
// their start state.
void reset_logfiles() {
  close_all_logfiles();
  log_row_counter = 0;
  log_entry_counter = 0;
  last_logfile_name().clear();
}
