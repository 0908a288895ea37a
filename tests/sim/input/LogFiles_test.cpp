// Log files: the text formats of every entry type, MAT logs read back by scipy, the stack of
// log_file directives and its warnings, entry names before and during the calculation, echo
// output, structure composites, and entries written by forked worker processes.
#include "sim/input/LogFiles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../../korvex/file_testing.h"
#include "../../korvex/stream_testing.h"
#include "korvex/Exceptions"
#include "sim/input/ParBlock.h"
#include "sim/input/Tokens.h"
#include "sim/input/ValueServices.h"
#include "tests/sim/input_error_testing.h"

namespace logfiles_test {

using korvex::complex;

// An absolute path, since access() does not search PATH.
constexpr const char* python = "/usr/bin/python3";

// Every variable of the MAT file argv[1]: name, then the text or the values (column-major).
constexpr const char* describe_script = R"(import sys
import numpy as np
import scipy.io as sio

def d(v):
    if v.dtype.names:
        return 'struct{' + ','.join(n + '=' + d(v[n].flat[0]) for n in v.dtype.names) + '}'
    if v.dtype == object:
        return 'cell[' + ','.join(d(x) for x in v.flatten(order='F')) + ']'
    if v.dtype.kind == 'U':
        return repr(str(v.flat[0]) if v.size else '')
    return '%s%s%r' % (v.dtype.name, list(v.shape), v.flatten(order='F').tolist())

m = sio.loadmat(sys.argv[1], uint16_codec='utf_16_le')
for k in sorted(x for x in m if not x.startswith('__')):
    print(k, d(m[k]))
)";

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string, so the comparison in the test fails rather than the read.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The two hooks below read these flags at each call, so a test can become a worker or a parallel
// run midway without installing the services again.
bool logfile_worker = false;
bool parallel = false;
bool worker_process() { return logfile_worker; }
bool parallel_run() { return parallel; }

// Open logs, the echo switch, the calculation phase and the installed services are process-wide,
// so each test starts from a known state and leaves one behind. Most tests drive the log through
// directive(), as an input file would; others build a logfile_controller directly.
class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logfiles();
    echo_silent = false;
    calculation_phase = 0;
    logfile_worker = parallel = false;
    // The first hook answers whether this is a worker process and the third whether the run is
    // parallel; the other two stay null.
    set_logfile_services({worker_process, nullptr, parallel_run, nullptr});
  }
  void TearDown() override {
    // TearDown runs before directory_ is destroyed, so the log state is reset while the directory
    // holding the files still exists.
    reset_logfiles();
    echo_silent = false;
    calculation_phase = 0;
    set_logfile_services({});
  }
  std::string file(const char* name) const { return directory_.file(name); }
  // A log_file line.
  static void directive(const char* arguments) {
    // The parser takes a writable buffer, hence the copy, which has to live until the directive
    // has read its arguments. An empty line asks for the current log to be closed.
    std::string line(arguments);
    parser_setline(line.data());
    logfile_directive();
  }
  static bool have_python() {
    // The cheap check comes first, so no shell is started when the interpreter is missing. The
    // import then tells whether scipy is installed for it.
    return ::access(python, X_OK) == 0 &&
           std::system((std::string(python) + " -c 'import scipy.io' 2>/dev/null").c_str()) == 0;
  }
  // What scipy finds in the MAT file.
  std::string loaded(const std::string& mat) const {
    const std::string script = file("describe.py");
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before Python reads it.
    std::ofstream(script) << describe_script;
    // The quotes keep a path with blanks in one piece. Standard error joins the output so that a
    // Python traceback appears in the failure message when the exit status is not zero.
    const std::string command = std::string(python) + " '" + script + "' '" + mat + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
    return out;
  }

  // Each test gets a fixture object of its own and so a directory of its own; file names can be
  // reused between tests.
  korvex::testing::TemporaryDirectory directory_;
};

TEST_F(LogFiles, TextFormatsOfEveryEntry) {
  const std::string path = file("text.log");
  {
    // The inner scope destroys the controller before the file is read back, so the comparison sees
    // the finished file.
    logfile_controller log(path.c_str(), LOG_ASCII);
    // In a text log a string entry is written without its title, while the lists and matrices
    // below get a % line with theirs.
    log.write("plain text", "ignored");
    korvex::ListList<size_t> rows;
    korvex::List<size_t> first;
    first.push_back(1);
    first.push_back(22);
    rows.push_back(first);
    rows.push_back(korvex::List<size_t>(1, size_t(3)));
    log.write(rows, "rows");
    // The cast selects the overload for the base class of the list.
    log.write(static_cast<const korvex::BaseList<size_t>&>(first), "sizes");
    korvex::List<unsigned int> counts(2, 7u);
    log.write(static_cast<const korvex::BaseList<unsigned int>&>(counts), "counts");
    korvex::List<double> reals;
    reals.push_back(0.5);
    // Six significant digits are written by default, which gives 1e-07 here and 0.333333 for the
    // third below.
    reals.push_back(1e-7);
    log.write(static_cast<const korvex::BaseList<double>&>(reals), "reals");
    korvex::List<complex> zs;
    zs.push_back(complex(1.0, -2.0));
    zs.push_back(complex(1.0 / 3.0, 0.0));
    log.write(static_cast<const korvex::BaseList<complex>&>(zs), "zs");
    korvex::Matrix<complex> m(2, 2, complex(0.0));
    m(0, 0) = complex(1.0, 1.0);
    m(1, 1) = complex(2.0 / 3.0, -1.0);
    // A title with a line break gets a % on both of its lines, so no part of it can be taken for
    // data.
    log.write(m, "multi\nline");
    // The blocks are 1 by 2 and 1 by 1. Each is written as an entry of its own under a repeated
    // title, and the flags, unlike the numbers, leave a blank at the end of the row.
    korvex::List<size_t> block_rows(2, size_t(1));
    korvex::List<size_t> block_cols;
    block_cols.push_back(2);
    block_cols.push_back(1);
    korvex::BlockedMatrix<bool> flags(block_rows, block_cols, true);
    flags[1](0, 0) = false;
    log.write(flags, "flags");
    korvex::BlockedMatrix<double> blocks(korvex::Matrix<double>(1, 2, 0.25));
    log.write(blocks, "blocks");
  }
  EXPECT_EQ(read_file(path),
            "plain text\n"
            "%rows\n1 22\n3\n"
            "%sizes\n1 22\n"
            "%counts\n7 7\n"
            "%reals\n0.5 1e-07\n"
            "%zs\n1 -2\n0.333333 0\n"
            "%multi\n%line\n1 1 0 0\n0 0 0.666667 -1\n"
            "%flags\n1 1 \n%flags\n0 \n"
            "%blocks\n0.25 0.25\n");
  // Fourteen digits with -double.
  const std::string precise = file("precise.log");
  {
    logfile_controller log(precise.c_str(), LOG_ASCII | LOG_DOUBLE);
    // A complex value is written as two columns, so a zero imaginary part still shows as 0.
    log.write(korvex::Matrix<complex>(1, 1, complex(2.0 / 3.0)), "m");
  }
  EXPECT_EQ(read_file(precise), "%m\n0.66666666666667 0\n");
}

TEST_F(LogFiles, DirectiveOpensReplacesAndAppends) {
  const std::string out = file("out");
  { std::ofstream(out) << "old contents\n"; }
  // Without -append the old contents are discarded at opening.
  directive(out.c_str());
  echo_write("first");
  echo_write("second");
  directive("");
  EXPECT_EQ(read_file(out), "first\nsecond\n");
  {
    // Opening the same name again gives a warning elsewhere; with -append it must stay silent.
    korvex::testing::Capture errors(std::cerr);
    directive((out + " -append").c_str());
    echo_write("third");
    directive("");
    EXPECT_EQ(errors.text(), "");
  }
  EXPECT_EQ(read_file(out), "first\nsecond\nthird\n");
  // The refused directive runs in a child process, so its exit leaves the log state of this test
  // alone.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { directive((out + " -matlab -ascii").c_str()); }),
              testing::ExitedWithCode(3), "can't combine -matlab and -ascii flags");
  // With no line set there is no file name, which is reported as an empty optional and not as an
  // error.
  parser_setline(nullptr);
  EXPECT_EQ(parse_logfile_arguments().first, std::nullopt);
}

TEST_F(LogFiles, StackOfLogFilesAndItsWarnings) {
  const std::string a = file("a"), b = file("b");
  korvex::testing::Capture errors(std::cerr);
  directive(a.c_str());
  logfile_controller* first = current_logfile();
  // Opening b puts it on top of a, which stays open; closing b brings back the same controller,
  // not a new one.
  directive(b.c_str());
  EXPECT_NE(current_logfile(), first);
  directive("");
  EXPECT_EQ(current_logfile(), first);
  directive("");
  EXPECT_FALSE(have_logfile());
  EXPECT_EQ(errors.text(), "");
  // One close too many gives a warning and leaves the stack empty.
  directive("");
  EXPECT_EQ(errors.text(), "Warning: log_file close requested with no active file\n");
  // The name of the last log file, still open or closed again.
  directive(b.c_str());
  // Here b is still open from the line before, which brings the stronger warning. Both openings
  // are on the stack, so two closes are needed. Opening b once more then finds it closed but used
  // before, and the milder warning returns.
  directive(b.c_str());
  directive("");
  directive("");
  directive(b.c_str());
  EXPECT_EQ(errors.text(),
            "Warning: log_file close requested with no active file\n"
            "Warning: opening log file with same name as one used previously, which is expected to "
            "overwrite the "
            "first. Add -append flag?\n"
            "Warning: opening log file while another log file with the same name is active - this "
            "is almost "
            "certainly an error. Close one before re-opening.\n"
            "Warning: opening log file with same name as one used previously, which is expected to "
            "overwrite the "
            "first. Add -append flag?\n");
  // The last opening of b is still on the stack at this point.
  close_all_logfiles();
  EXPECT_FALSE(have_logfile());
  // In a worker process the directive does nothing.
  logfile_worker = true;
  directive(a.c_str());
  EXPECT_FALSE(have_logfile());
  // The capture still holds the earlier warnings, so the new one is searched for instead of
  // compared whole.
  EXPECT_NE(errors.text().find("Warning: logging commands will be ignored during powder averaging"),
            std::string::npos);
}

TEST_F(LogFiles, EntryNames) {
  char name[32];
  make_log_entry_name(name, sizeof name, "echo");
  EXPECT_STREQ(name, "echo_1");
  // The counter is shared by all titles, so putmatrix gets 2 after echo_1.
  make_log_entry_name(name, sizeof name, "putmatrix");
  EXPECT_STREQ(name, "putmatrix_2");
  // Moving to a row adds its number to the name and starts the counter afresh: after two moves the
  // first entry is echo_2_1.
  next_log_row();
  next_log_row();
  make_log_entry_name(name, sizeof name, "echo");
  EXPECT_STREQ(name, "echo_2_1");
  // The full name would be echo_2_2. Eight bytes hold seven characters and the terminator, so the
  // name is cut and not written past the buffer.
  make_log_entry_name(name, 8, "echo");
  EXPECT_STREQ(name, "echo_2_");
}

TEST_F(LogFiles, MatlabLogLoadsInScipy) {
  // The check comes before any file is opened, so a machine without scipy skips the whole test.
  if (!have_python()) GTEST_SKIP() << "scipy is not installed for " << python;
  const std::string stem = file("run");
  // The name is given without an extension; the MAT log adds .mat itself, as the path loaded below
  // shows.
  directive((stem + " -matlab").c_str());
  echo_write("np=128");
  echo_write("second line");
  // The two echoes above are named echo_1 and echo_2; in row 1 the counter starts again and gives
  // echo_1_1.
  next_log_row();
  echo_write("row one");
  logfile_controller* log = current_logfile();
  korvex::List<double> values;
  values.push_back(1.5);
  values.push_back(-2.0);
  log->write(static_cast<const korvex::BaseList<double>&>(values), "values");
  {
    // The scope closes the structure at its end. It has to end before m is written, as entries
    // written while a structure is open become its fields.
    logfile_composite_scope scope(log, "stats");
    korvex::List<size_t> counts(2, size_t(4));
    log->write(static_cast<const korvex::BaseList<size_t>&>(counts), "counts");
    log->write("text", "label");
  }
  korvex::Matrix<complex> m(1, 2, complex(1.0, -1.0));
  log->write(m, "m");
  // The file is closed before scipy reads it. The script sorts the names, so the expected lines
  // are alphabetical and not in the order of writing. Lists come back as matrices of one row.
  directive("");
  // Single precision unless -double.
  EXPECT_EQ(loaded(stem + ".mat"),
            "echo_1 'np=128'\n"
            "echo_1_1 'row one'\n"
            "echo_2 'second line'\n"
            "m complex64[1, 2][(1-1j), (1-1j)]\n"
            "stats struct{counts=uint64[1, 2][4, 4],label='text'}\n"
            "values float32[1, 2][1.5, -2.0]\n");
}

TEST_F(LogFiles, Composites) {
  const std::string text = file("plain");
  logfile_controller log(text.c_str(), LOG_ASCII);
  // A text log has no form for structures and refuses them.
  EXPECT_THROW(log.open_composite("s"), korvex::Failed);
  logfile_controller mat(file("mat").c_str(), LOG_MATLAB);
  mat.open_composite("s");
  // Structures do not nest: a second one is refused while the first is open, and the first stays
  // open.
  EXPECT_THROW(mat.open_composite("t"), korvex::Failed);
  // Closing an empty structure ends the program. That happens in a child process, so here s is
  // still open and can take the field written next.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { mat.close_composite(); }),
              testing::ExitedWithCode(3),
              "Can't close structured object - no items written\\? File will be corrupt");
  mat.write("x", "field");
  mat.close_composite();
  korvex::testing::Capture errors(std::cerr);
  // With nothing open, closing is merely a warning, unlike closing an empty structure.
  mat.close_composite();
  EXPECT_EQ(errors.text(),
            "Warning: logfile_controller: attempt to close non-existent composite object\n");
  // A copy compiles but is refused at run time.
  EXPECT_THROW(logfile_controller copy(log), korvex::InternalError);
  EXPECT_THROW(logfile_controller(file("missing/dir/x").c_str(), LOG_ASCII), korvex::Failed);
}

TEST_F(LogFiles, EchoOutput) {
  korvex::testing::Capture out(std::cout);
  // Constructing the directive prints nothing, so the captured output below has no trace of it.
  BaseEcho echo("value $1");
  echo_write("to standard output");
  // The switch acts through echo_enabled() alone. echo_write does not look at it, so callers have
  // to ask first.
  echo_silent = true;
  EXPECT_FALSE(echo_enabled());
  echo_write("only with echo_enabled checked by the caller");
  const std::string path = file("silent");
  directive(path.c_str());
  // An open log turns echoing on again even when silent, and the entry goes to the file and not to
  // standard output.
  EXPECT_TRUE(echo_enabled());
  echo_write("into the log");
  directive("");
  EXPECT_EQ(read_file(path), "into the log\n");
  echo_silent = false;
  // During a parallel calculation entries carry the process number.
  parallel = true;
  // The prefix is tested with both the parallel answer and the phase set. It appears on standard
  // output as T1, while the entry in the log file has none.
  calculation_phase = 2;
  echo_write("from process 0");
  // Opened again without -append, so the earlier entry is replaced and the file ends with one
  // line.
  directive(path.c_str());
  echo_write("logged from process 0");
  directive("");
  calculation_phase = 0;
  parallel = false;
  EXPECT_EQ(
      out.text(),
      "to standard output\nonly with echo_enabled checked by the caller\nT1: from process 0\n");
  EXPECT_EQ(read_file(path), "logged from process 0\n");
}

TEST_F(LogFiles, ParEchoGoesToTheLog) {
  // Registering installs the log's functions among the parameter services, which are then used for
  // the stream and for closing.
  register_logfile_directive();
  const std::string path = file("par");
  directive(path.c_str());
  std::ostream* stream = get_par_services().echo_stream();
  ASSERT_NE(stream, nullptr);
  *stream << "echoed" << '\n';
  get_par_services().close_log_files();
  EXPECT_FALSE(have_logfile());
  EXPECT_EQ(read_file(path), "echoed\n");
  // TearDown does not touch the parameter services, so they are cleared here.
  set_par_services({});
}

// Entries written by a forked worker: each one whole, the buffered entry of the controlling
// process written once, and the controlling process's MAT log left intact by the worker's
// exit.
TEST_F(LogFiles, WorkerEntriesKeepTheLogIntact) {
  const std::string text = file("shared.log");
  const std::string stem = file("shared");
  // Both logs are opened before the fork, so the worker inherits them and both processes write to
  // the same files.
  logfile_controller log(text.c_str(), LOG_ASCII);
  logfile_controller mat(stem.c_str(), LOG_MATLAB | LOG_DOUBLE);
  // This entry may still be in a buffer when the process forks. The buffer would then exist twice,
  // and the text must still reach the file once.
  log.write("before fork", "");
  mat.write("before fork", "before");
  // The structure stays open across the fork. What the worker writes has to become a variable of
  // its own and not a field of it.
  mat.open_composite("open_struct");
  mat.write("kept", "field");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log.write("from worker", "");
    korvex::List<double> values(3, 2.5);
    mat.write(static_cast<const korvex::BaseList<double>&>(values), "worker_values");
    std::exit(0);  // runs the destructors of the worker's copies
  }
  int status = 0;
  // Waiting before writing again fixes the order of the entries, so the text file can be compared
  // exactly.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  log.write("after join", "");
  // Both controllers live to the end of the test, so they are flushed, not closed, before the
  // files are read.
  log.flush();
  mat.close_composite();
  mat.write("after join", "after");
  mat.flush();
  EXPECT_EQ(read_file(text), "before fork\nfrom worker\nafter join\n");
  // The text log is already checked at this point; without scipy just the MAT half is skipped.
  if (!have_python()) GTEST_SKIP() << "scipy is not installed for " << python;
  EXPECT_EQ(loaded(stem + ".mat"),
            "after 'after join'\n"
            "before 'before fork'\n"
            "open_struct struct{field='kept'}\n"
            "worker_values float64[1, 3][2.5, 2.5, 2.5]\n");
}

}  // namespace logfiles_test
