// The save command: output names, the bytes of the SIMPSON and text outputs, Matlab files,
// overwrite protection and failed writes.
#include "sim/processing/ProcessSave.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "tests/korvex/contents_testing.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"

namespace processsave_test {

using korvex::complex;
using korvex::testing::read_bytes;
using korvex::testing::TemporaryDirectory;

// Checks the save command by writing into a temporary directory for each test and comparing the
// listing, the exact bytes of text files or the fields read back from Matlab files. Small builders
// make the data, starting with ramp, whose point i is (start + i, i / 2); a ProcessSave made from
// a prefix and a flag mask, or parsed from a line, is then run on it. A failed write does not
// throw: it is reported on stderr and remembered in a global flag until reset_save_failed.
// Overwrite settings, dimensions and the table of save functions are global as well.
korvex::List<complex> ramp(size_t n, double start = 1.0) {
  korvex::List<complex> row(n);
  for (size_t i = 0; i < n; ++i)
    row(i) = complex(start + static_cast<double>(i), 0.5 * static_cast<double>(i));
  return row;
}

// A rows x cols matrix with one state per dimension, the direct one last.
DataStore matrix_set(size_t rows, size_t cols, bool istime, double sw) {
  korvex::Matrix<complex> m(static_cast<long>(rows), static_cast<long>(cols));
  // Element (r, c) is (10r + c, r - 0.25), so a number in a file tells where it came from: 21 with
  // 1.75 is row 2, column 1.
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c)
      m(r, c) = complex(static_cast<double>(10 * r + c), static_cast<double>(r) - 0.25);
  korvex::List<processing_state> states;
  states.push_back(processing_state(istime, 500.0));
  // Only the direct state has a frequency and a reference. The width of the other dimension is
  // fixed at 500, so the two cannot be confused in the output.
  states.push_back(processing_state(istime, sw, 400e6, 25.0));
  DataStore data;
  data.assign(m, states);
  return data;
}

// Built with push_back, not from a matrix. In ASCII files such a row has one number a line, where
// a matrix has one line per row.
DataStore one_row(size_t n, bool istime, double sw, double sfrq = 0.0, double ref = 0.0) {
  DataStore data;
  data.push_back(ramp(n), processing_state(istime, sw, sfrq, ref));
  return data;
}

// The failure flag and abort_on_refusal are global and would carry over into the next test.
// TearDown also runs after a failed ASSERT, which code at the end of a test body would not.
struct ProcessSaveTest : ::testing::Test {
  TemporaryDirectory dir;
  void TearDown() override {
    reset_save_failed();
    abort_on_refusal = false;
  }
};

TEST_F(ProcessSaveTest, OutputNames) {
  const ProcessSave simplot("x", 0);
  // A mask without a format falls back to SIMPLOT.
  EXPECT_EQ(simplot.format(), SAVE_SIMPLOT);
  // SIMPLOT keeps an extension at the end and puts the item name before it. ASCII, below, appends
  // the item name to the whole prefix, and an empty prefix leaves the item name alone, without an
  // underscore.
  EXPECT_EQ(simplot.makefilename("out.spe", "sum"), "out_sum.spe");
  EXPECT_EQ(simplot.makefilename("out", "sum"), "out_sum");
  EXPECT_EQ(simplot.makefilename("out", nullptr), "out");
  const ProcessSave ascii("x", SAVE_ASCII);
  EXPECT_EQ(ascii.makefilename("out.spe", "sum"), "out.spe_sum");
  EXPECT_EQ(ascii.makefilename("", "sum"), "sum");
  // The index is padded with zeros to the width of the largest one, rows - 1, so that files sort
  // in row order: 4 rows need one digit, 11 rows (0 to 10) two and 1000 rows (0 to 999) three.
  EXPECT_EQ(row_file_name("out.spe", 3, 4), "out3.spe");
  EXPECT_EQ(row_file_name("out", 7, 11), "out07");
  EXPECT_EQ(row_file_name("a/b.fid", 12, 1000), "a/b012.fid");
  // 1001 rows would need a fourth digit and are refused.
  EXPECT_THROW(row_file_name("out", 0, 1001), korvex::Failed);
}

TEST_F(ProcessSaveTest, LongNamesAreNotCut) {
  // A prefix of about 1000 characters with item names after it.
  std::string path = dir.file("");
  for (char c : {'a', 'b', 'c', 'd'}) {
    // Each name stays under the 255 characters that Linux file systems commonly allow, so only the
    // total is long: 4 x 241 + 200 = 1164 characters after the temporary directory.
    path.append(240, c);
    path.push_back('/');
    ::mkdir(path.c_str(), 0700);
  }
  std::string prefix = path;
  prefix.append(200, 'e');
  DataStore data = matrix_set(2, 2, false, 1000.0);
  ProcessSave save(prefix.c_str(), SAVE_ASCII | SAVE_SUM | SAVE_PROJECTION);
  save.exec(data);
  EXPECT_EQ(read_bytes(prefix), "0 -0.25 1 -0.25 \n10 0.75 11 0.75 \n");
  // The sum adds the rows: 0 + 10 = 10 and -0.25 + 0.75 = 0.5. The projection adds along each row:
  // 0 + 1 = 1 and 2 x -0.25 = -0.5.
  EXPECT_EQ(read_bytes(prefix + "_sum"), "10 0.5\n12 0.5\n");
  EXPECT_EQ(read_bytes(prefix + "_projection"), "1 -0.5\n21 1.5\n");
  EXPECT_FALSE(save_failed());
}

TEST_F(ProcessSaveTest, MatlabNames) {
  const ProcessSave save("x", SAVE_MATLAB);
  // A leading digit is replaced, not prefixed, and other characters that Matlab does not allow
  // become X. Names are cut at 63 characters, Matlab's own limit.
  EXPECT_EQ(save.matlab_name("1out"), "Xout");
  EXPECT_EQ(save.matlab_name("a-b.c_d9"), "aXbXc_d9");
  EXPECT_EQ(save.matlab_name(std::string(70, 'a')), std::string(63, 'a'));
  EXPECT_EQ(save.matlab_name("fine_name"), "fine_name");
  // Other formats keep names as they are.
  EXPECT_EQ(ProcessSave("x", SAVE_ASCII).matlab_name("1out"), "1out");
}

TEST_F(ProcessSaveTest, SimplotOneRowTimeDomain) {
  DataStore data = one_row(3, true, 10000.0, 400.25e6, 125.0);
  ProcessSave save(dir.file("out").c_str(), 0);
  save.exec(data);
  // SFRQ is written in MHz, 400.25e6 Hz as 400.25, and TYPE follows the domain of the state.
  EXPECT_EQ(read_bytes(dir.file("out")),
            "SIMP\nNP=3\nSW=10000\nSFRQ=400.25\nREF=125\nTYPE=FID\nFORMAT=TEXT\nDATA\n"
            "1 0\n2 0.5\n3 1\nEND\n");
  EXPECT_FALSE(save_failed());
}

TEST_F(ProcessSaveTest, SimpsonSfrqFlags) {
  // The frequency is negative so that SAVE_POSITIVESFRQ has a sign to remove. The reference is 0
  // and gets no REF line.
  DataStore data = one_row(1, false, 2000.0, -100e6);
  ProcessSave positive(dir.file("p").c_str(), SAVE_SIMPSON | SAVE_POSITIVESFRQ);
  positive.exec(data);
  EXPECT_EQ(read_bytes(dir.file("p")),
            "SIMP\nNP=1\nSW=2000\nSFRQ=100\nTYPE=SPE\nFORMAT=TEXT\nDATA\n1 0\nEND\n");
  // Both flags together warn and write no SFRQ.
  ProcessSave both(dir.file("b").c_str(), SAVE_SIMPSON | SAVE_NOSFRQ | SAVE_POSITIVESFRQ);
  both.exec(data);
  EXPECT_EQ(read_bytes(dir.file("b")),
            "SIMP\nNP=1\nSW=2000\nTYPE=SPE\nFORMAT=TEXT\nDATA\n1 0\nEND\n");
  // Without a SIMPSON format the flags are cleared.
  EXPECT_EQ(ProcessSave("a", SAVE_ASCII | SAVE_NOSFRQ).save_flags(), SAVE_ASCII);
}

TEST_F(ProcessSaveTest, SimplotMatrixOneFilePerRowWithSum) {
  DataStore data = matrix_set(4, 2, false, 1000.0);
  // SIMPLOT is the format again, and it writes a matrix as one file per row. The sum file adds the
  // four rows: 0 + 10 + 20 + 30 = 60, and (0 + 1 + 2 + 3) - 4 x 0.25 = 5.
  ProcessSave save(dir.file("out.spe").c_str(), SAVE_SUM);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "out0.spe out1.spe out2.spe out3.spe out_sum.spe");
  EXPECT_EQ(read_bytes(dir.file("out2.spe")),
            "SIMP\nNP=2\nSW=1000\nSFRQ=400\nTYPE=SPE\nFORMAT=TEXT\nDATA\n20 1.75\n21 1.75\nEND\n");
  EXPECT_EQ(read_bytes(dir.file("out_sum.spe")),
            "SIMP\nNP=2\nSW=1000\nSFRQ=400\nREF=25\nTYPE=SPE\nFORMAT=TEXT\nDATA\n60 5\n64 5\nEND\n");
}

TEST_F(ProcessSaveTest, SimpsonMatrixOneFile) {
  DataStore data = matrix_set(2, 2, true, 1000.0);
  // Unlike SIMPLOT, SIMPSON keeps the matrix in one file. NI and SW1 come from the row count and
  // the first state, and the rows follow each other in DATA without a separator.
  ProcessSave save(dir.file("m.fid").c_str(), SAVE_SIMPSON);
  save.exec(data);
  EXPECT_EQ(read_bytes(dir.file("m.fid")),
            "SIMP\nNP=2\nSW=1000\nSFRQ=400\nREF=25\nNI=2\nSW1=500\nTYPE=FID\nFORMAT=TEXT\n"
            "DATA\n0 -0.25\n1 -0.25\n10 0.75\n11 0.75\nEND\n");
}

TEST_F(ProcessSaveTest, AsciiLayouts) {
  DataStore data = matrix_set(2, 3, false, 1000.0);
  ProcessSave save(dir.file("out").c_str(), SAVE_ASCII | SAVE_SUM | SAVE_PROJECTION | SAVE_SCALE);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "out out_projection out_scale out_sum");
  EXPECT_EQ(read_bytes(dir.file("out")),
            "0 -0.25 1 -0.25 2 -0.25 \n10 0.75 11 0.75 12 0.75 \n");
  EXPECT_EQ(read_bytes(dir.file("out_sum")), "10 0.5\n12 0.5\n14 0.5\n");
  // Frequency domain: one sum per row.
  EXPECT_EQ(read_bytes(dir.file("out_projection")), "3 -0.75\n33 2.25\n");
  // Three points: (j - 3/2) sw/3, where ft puts them.
  EXPECT_EQ(read_bytes(dir.file("out_scale")), "-500\n-166.66666666667\n166.66666666667\n");

  DataStore row = one_row(2, true, 100.0);
  ProcessSave list(dir.file("list").c_str(), SAVE_ASCII);
  list.exec(row);
  // Real and imaginary parts take turns, one a line. With SAVE_REALONLY, below, the imaginary
  // lines are missing.
  EXPECT_EQ(read_bytes(dir.file("list")), "1\n0\n2\n0.5\n");
  ProcessSave real(dir.file("real").c_str(), SAVE_ASCII | SAVE_REALONLY);
  real.exec(row);
  EXPECT_EQ(read_bytes(dir.file("real")), "1\n2\n");
}

TEST_F(ProcessSaveTest, TimeDomainProjectionIsFirstColumn) {
  DataStore data = matrix_set(3, 2, true, 1000.0);
  // SAVE_NODATA leaves out the main file, so the projection is the only one in the listing. The
  // first time-domain point of a row is proportional to the integral of its spectrum, which makes
  // the first column the counterpart of adding up a frequency-domain row.
  ProcessSave save(dir.file("t").c_str(), SAVE_ASCII | SAVE_NODATA | SAVE_PROJECTION);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "t_projection");
  EXPECT_EQ(read_bytes(dir.file("t_projection")), "0 -0.25\n10 0.75\n20 1.75\n");
}

TEST_F(ProcessSaveTest, SumOfIrregularRowsIsSkipped) {
  DataStore data;
  data.push_back(ramp(4), processing_state(true, 10.0));
  // Rows of 4 and 2 points cannot be added point by point. Only the sum is dropped; the data file
  // is still written.
  data.push_back(ramp(2), processing_state(true, 10.0));
  ProcessSave save(dir.file("irr").c_str(), SAVE_ASCII | SAVE_SUM);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "irr");
}

TEST_F(ProcessSaveTest, Axes) {
  korvex::List<double> axis;
  // The third argument is the number of rows that share a point. In the frequency domain the last
  // argument is the whole width, so the step is 1000 / 4 = 250 and zero falls on index 2.
  make_axis(axis, 4, 1, false, 1000.0);
  EXPECT_EQ(korvex::testing::values_of(axis), (std::vector<double>{-500.0, -250.0, 0.0, 250.0}));
  // In the time domain the last argument is the step itself and the axis starts at 0.
  make_axis(axis, 3, 1, true, 1000.0);
  EXPECT_EQ(korvex::testing::values_of(axis), (std::vector<double>{0.0, 1000.0, 2000.0}));
  // Five rows at two a point: the last point has only one row and still gets its own value.
  make_axis(axis, 5, 2, true, 1000.0);
  EXPECT_EQ(korvex::testing::values_of(axis), (std::vector<double>{0.0, 0.0, 1000.0, 1000.0, 2000.0}));
  // An odd count: half a point off the integer grid, as ft leaves the points.
  make_axis(axis, 5, 1, false, 1000.0);
  // The step is 1000 / 5 = 200, so the points pass from -100 to 100 and none lies at zero.
  EXPECT_EQ(korvex::testing::values_of(axis), (std::vector<double>{-500.0, -300.0, -100.0, 100.0, 300.0}));
  // Two rows a point (States pairs): both rows of a point at its frequency.
  make_axis(axis, 8, 2, false, 1000.0);
  // Eight rows make four points, so the step is 1000 / 4, not 1000 / 8.
  EXPECT_EQ(korvex::testing::values_of(axis),
            (std::vector<double>{-500.0, -500.0, -250.0, -250.0, 0.0, 0.0, 250.0, 250.0}));
}

TEST_F(ProcessSaveTest, MatlabStructure) {
  DataStore data = matrix_set(3, 4, true, 2000.0);
  ProcessSave save(dir.file("out").c_str(), SAVE_MATLAB);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "out.mat");
  korvex::matlab_controller file(dir.file("out").c_str());
  korvex::matlab_controller::header h;
  ASSERT_TRUE(file.peek(h));
  // The structure is named after the last part of the path, without directory or extension.
  EXPECT_EQ(std::string(h.name), "out");
  EXPECT_EQ(h.kind, korvex::matlab_controller::STRUCT);
  korvex::matlab_controller::composite structure(file);
  korvex::Matrix<complex> m;
  ASSERT_TRUE(structure.find(h, "data"));
  structure.read(m);
  EXPECT_EQ(m.rows(), 3);
  EXPECT_EQ(m.cols(), 4);
  // 10 x 2 + 3 = 23 and 2 - 0.25 = 1.75: rows and columns are not exchanged on the way through the
  // file.
  EXPECT_EQ(m(2, 3), complex(23.0, 1.75));
  korvex::List<double> dt;
  ASSERT_TRUE(structure.find(h, "dt"));
  structure.read(dt);
  // Time-domain data stores the dwell time, 1 / width. The direct dimension comes first, the
  // reverse of the order of the states.
  EXPECT_EQ(korvex::testing::values_of(dt), (std::vector<double>{1.0 / 2000.0, 1.0 / 500.0}));
  ASSERT_TRUE(structure.find(h, "sfrq"));
  ASSERT_TRUE(structure.find(h, "ref"));
}

TEST_F(ProcessSaveTest, MatlabNameIsConverted) {
  DataStore data = one_row(2, false, 100.0);
  // The last part of the path is converted for the file name as well, while the directory is left
  // as it is.
  ProcessSave save(dir.file("1out").c_str(), SAVE_MATLAB);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "Xout.mat");
}

TEST_F(ProcessSaveTest, OverwriteProtection) {
  DataStore data = one_row(2, true, 100.0);
  // Protection has to go by the existence of the file. With mode 0 an ordinary user cannot open it
  // for reading, so a check that tries to open it would miss it.
  korvex::testing::write_bytes(dir.file("out"), "old");
  ::chmod(dir.file("out").c_str(), 0);  // unreadable, still protected
  ProcessSave save(dir.file("out").c_str(), SAVE_ASCII | SAVE_PROTECT);
  ::testing::internal::CaptureStderr();
  save.exec(data);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Refusing to overwrite existing file: " + dir.file("out") +
                "\nUse -disable:preventoverwrite to force overwriting\n");
  ::chmod(dir.file("out").c_str(), 0600);
  EXPECT_EQ(read_bytes(dir.file("out")), "old");
  // A refusal is not counted as a failed write.
  EXPECT_FALSE(save_failed());
  // Without protection the file is replaced.
  ProcessSave unprotected(dir.file("out").c_str(), SAVE_ASCII);
  unprotected.exec(data);
  EXPECT_EQ(read_bytes(dir.file("out")), "1\n0\n2\n0.5\n");
}

TEST_F(ProcessSaveTest, OverwriteRefusalWithAbortEnds) {
  DataStore data = one_row(2, true, 100.0);
  korvex::testing::write_bytes(dir.file("out"), "old");
  ProcessSave save(dir.file("out").c_str(), SAVE_ASCII | SAVE_PROTECT);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] {
                {
                  // Set inside the child process, so the parent keeps its own value.
                  abort_on_refusal = true;
                  save.exec(data);
                };
              }),
              ::testing::ExitedWithCode(3), "Refusing to overwrite existing file: ");
  // The child shares the file system with the test, so its effect on the file can be seen from
  // here.
  EXPECT_EQ(read_bytes(dir.file("out")), "old");
}

TEST_F(ProcessSaveTest, FailedWritesLeaveNoFileAndAreRemembered) {
  DataStore data = matrix_set(50, 50, false, 1000.0);
  {
    // 2500 complex points in text take far more than 1000 bytes, so the write breaks off part of
    // the way. The limit ends with the block, before the second failure is tried.
    korvex::testing::FileSizeLimit limit(1000);
    ProcessSave save(dir.file("big").c_str(), SAVE_ASCII);
    ::testing::internal::CaptureStderr();
    save.exec(data);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests whether the text starts with the message.
    EXPECT_EQ(err.rfind("Write failed: ", 0), 0u) << err;
  }
  EXPECT_TRUE(save_failed());
  // The part already written has been removed.
  EXPECT_EQ(dir.listing(), "");
  // Cleared so that the check at the end sees the second failure and not the first.
  reset_save_failed();
  // The directory does not exist, so here the file cannot even be created.
  ProcessSave missing((dir.file("nodir") + "/out").c_str(), SAVE_SIMPSON);
  ::testing::internal::CaptureStderr();
  missing.exec(data);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(save_failed());
}

}  // namespace processsave_test

namespace processsave_test {

// Records what the registered function was given. The table holds plain function pointers, which
// cannot capture a local object, so the record is a global; calls counts up over the whole test.
struct called_with {
  std::string prefix;
  unsigned long row = 0;
  int calls = 0;
};
called_with last_call;

void record_call(const ProcessSave&, const char* prefix, unsigned long row) {
  last_call.prefix = prefix;
  last_call.row = row;
  ++last_call.calls;
}

TEST_F(ProcessSaveTest, RegisteredFunctionsAreCalled) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // The table is keyed by a flag bit: exec calls the function whose bit is set in the save flags.
  get_save_functions()[0x10000] = &record_call;
  DataStore data = one_row(2, true, 100.0);
  ProcessSave save(dir.file("f").c_str(), SAVE_ASCII | 0x10000);
  save.exec(data);
  EXPECT_EQ(last_call.calls, 1);
  EXPECT_EQ(last_call.prefix, dir.file("f"));
  // A whole data set belongs to no single row, which is passed as -1 converted to unsigned long,
  // the largest value.
  EXPECT_EQ(last_call.row, static_cast<unsigned long>(-1));
  // A single row passes the current calculation row.
  processing_state state(true, 100.0);
  // exec on a single row has no index of its own, so the function receives this global one. The
  // guard puts the dimensions back.
  dimensions().row_index = 4;
  save.exec(data.row(0), state);
  EXPECT_EQ(last_call.calls, 2);
  EXPECT_EQ(last_call.row, 4u);
  // The key stays with a null function. A flag bit without a function is an internal error and is
  // not ignored.
  get_save_functions()[0x10000] = nullptr;
  ProcessSave unregistered(dir.file("g").c_str(), SAVE_ASCII | 0x10000);
  EXPECT_THROW(unregistered.exec(data), korvex::InternalError);
}

// A small RealVariable with a value to save: get gives 1.5 twice, and the constant flag decides
// whether save warns about it.
struct fixed_variable : RealVariable {
  fixed_variable(const char* name, bool constant) : RealVariable(name, false, constant, 0) {}
  const korvex::BaseList<double> get() const override { return values; }
  korvex::List<double> values = korvex::List<double>(2, 1.5);
};

TEST_F(ProcessSaveTest, Variables) {
  fixed_variable constant("x-y", true), varying("z", false);
  // The list holds plain pointers, so the variables have to outlive the save commands that use
  // them.
  korvex::List<RealVariable*> variables;
  variables.push_back(&constant);
  variables.push_back(&varying);
  DataStore data = one_row(2, true, 100.0);
  ProcessSave ascii(dir.file("v").c_str(), variables, SAVE_ASCII | SAVE_NODATA);
  ::testing::internal::CaptureStderr();
  ascii.exec(data);
  // The warning does not stop the save: v_z is still in the listing below, next to the constant
  // one.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Trying to save value of non-constant variable - explore using log_file "
                "mechanism instead? z"),
            std::string::npos);
  EXPECT_EQ(dir.listing(), "v_x-y v_z");
  EXPECT_EQ(read_bytes(dir.file("v_x-y")), "1.5\n1.5\n");
  // Matlab fields take legal names.
  ProcessSave matlab(dir.file("m").c_str(), variables, SAVE_MATLAB | SAVE_NODATA);
  matlab.exec(data);
  korvex::matlab_controller file(dir.file("m").c_str());
  korvex::matlab_controller::composite structure(file);
  korvex::matlab_controller::header h;
  // The hyphen is not allowed in a Matlab name and becomes X, while the ASCII file name above
  // keeps it.
  EXPECT_TRUE(structure.find(h, "xXy"));
}

// Builds a save command from the text of its line. The factory returns null when there would be
// nothing to write, and the result then holds null, so callers must check before using it.
std::unique_ptr<ProcessSave> parsed(const char* text) {
  std::string line = text;
  parser_setline(line.data());
  return std::unique_ptr<ProcessSave>(static_cast<ProcessSave*>(ProcessSave_create()));
}

TEST_F(ProcessSaveTest, Directive) {
  const auto plain = parsed("out -ascii -sum");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->save_flags(), SAVE_ASCII | SAVE_SUM);
  std::ostringstream printed;
  plain->print(printed);
  EXPECT_EQ(printed.str(), "save out");
  // The setting is read while the line is parsed: 2 adds SAVE_PROTECT to the flags, while 1 and 0
  // add nothing here.
  preventoverwrite = 2;
  EXPECT_EQ(parsed("out -matlab")->save_flags(), SAVE_MATLAB | SAVE_PROTECT);
  preventoverwrite = 1;  // automatic: no protection
  EXPECT_EQ(parsed("out")->save_flags(), SAVE_SIMPLOT);
  preventoverwrite = 0;
  // The data is suppressed and no sum, projection or other item is asked for, so no command is
  // made.
  EXPECT_EQ(parsed("out -nodata -ascii"), nullptr);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parsed("out -matlab -ascii"); }),
              ::testing::ExitedWithCode(3),
              "Can't specify more than one format \\(Matlab, SIMPSON, ASCII\\)");
}

}  // namespace processsave_test

namespace processsave_test {

TEST_F(ProcessSaveTest, SourceCopyAppendedWithMarks) {
  const std::string input = dir.file("in.qv");
  // The blanks after "np 2" must disappear from the copy, while the indentation before it stays.
  korvex::testing::write_bytes(input, "par {\n  np 2   \n}\n");
  DataStore data = one_row(1, true, 100.0);
  const std::string out = dir.file("out");
  // In a text file each copied line starts with #, so it can be told from the data. Every argument
  // of the command line is followed by a blank, including the last.
  const std::string expected = "1\n0\n#Command line: qarvel in.qv \n#Input file: " + input +
                               "\n#par {\n#  np 2\n#}\n";
  // parser_init and the stored command line change global state, so the test runs in a child. The
  // exit status carries the result, 0 for equal bytes, and the text printed to stderr shows what
  // was written.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] {
                {
                  parser_init(input.c_str(), 0, nullptr);
                  save_command_line().assign(1, "qarvel");
                  save_command_line().push_back("in.qv");
                  // SAVE_PROTECT is set on purpose: the source is appended to a file that the same
                  // exec has just made, and protection must not refuse that.
                  ProcessSave save(out.c_str(), SAVE_ASCII | SAVE_SOURCE | SAVE_PROTECT);
                  save.exec(data);
                  const std::string got = read_bytes(out);
                  std::fprintf(stderr, "%s", got.c_str());
                  std::exit(got == expected ? 0 : 1);
                };
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace processsave_test

namespace processsave_test {

TEST_F(ProcessSaveTest, MatlabThreeDimensions) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  korvex::Matrix<complex> m(6, 4, complex(1.0, 0.0));
  // Three states make this a three-dimensional set although the matrix is two-dimensional: its 6
  // rows are split by the array lengths set below, 2 x 3.
  korvex::List<processing_state> states(3, processing_state(true, 100.0));
  DataStore data;
  data.assign(m, states);
  dimensions().array_ns.create(2);
  dimensions().array_ns(0) = 2;
  dimensions().array_ns(1) = 3;
  ProcessSave save(dir.file("cube").c_str(), SAVE_MATLAB);
  save.exec(data);
  korvex::matlab_controller file(dir.file("cube").c_str());
  korvex::matlab_controller::composite structure(file);
  korvex::matlab_controller::header h;
  ASSERT_TRUE(structure.find(h, "data"));
  ASSERT_EQ(h.dimensions.size(), 3u);
  // Matlab stores the first index fastest, so the direct dimension of 4 points comes first,
  // followed by the two array lengths.
  EXPECT_EQ(h.dimensions(0), 4u);
  EXPECT_EQ(h.dimensions(1), 2u);
  EXPECT_EQ(h.dimensions(2), 3u);
  // Five data dimensions are refused; the failure is reported and remembered.
  korvex::List<processing_state> five(5, processing_state(true, 100.0));
  data.assign(m, five);
  ProcessSave refused(dir.file("five").c_str(), SAVE_MATLAB);
  ::testing::internal::CaptureStderr();
  refused.exec(data);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("save: unhandled Matlab dimensionality"),
            std::string::npos);
  EXPECT_TRUE(save_failed());
  EXPECT_EQ(dir.listing(), "cube.mat");  // no file without its data
}

}  // namespace processsave_test

namespace processsave_test {

constexpr const char* python = "/usr/bin/python3";

// Shapes and column-major values of the fields of the structure in the MAT file argv[1].
constexpr const char* scipy_script = R"(import sys
import scipy.io as sio
m = sio.loadmat(sys.argv[1])
for k in sorted(x for x in m if not x.startswith('__')):
    s = m[k][0, 0]
    for f in sorted(s.dtype.names):
        v = s[f]
        print(k, f, v.dtype.kind, list(v.shape), v.flatten(order='F').tolist())
)";

// Loads the file with a Python script and returns what it prints. stderr is merged in, so a Python
// error appears in the failure message. The paths stand in single quotes in the shell command and
// must not contain one themselves.
std::string scipy_loaded(const TemporaryDirectory& dir, const std::string& mat) {
  const std::string script = dir.file("load.py");
  korvex::testing::write_bytes(script, scipy_script);
  const std::string command = std::string(python) + " '" + script + "' '" + mat + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The pipe has been read to its end by now; closing it earlier could stop the script while it is
  // still writing. The status is 0 only if the script succeeded.
  EXPECT_EQ(::pclose(pipe), 0) << out;
  return out;
}

TEST_F(ProcessSaveTest, MatlabFilesLoadInScipy) {
  // Skips where the interpreter or scipy is missing. The access check comes first, so no shell is
  // started without an interpreter.
  if (::access(python, X_OK) != 0 ||
      std::system((std::string(python) + " -c 'import scipy.io' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "scipy is not installed for " << python;
  korvex::Matrix<complex> m(2, 3);
  for (long r = 0; r < 2; ++r)
    for (long c = 0; c < 3; ++c) m(r, c) = complex(10.0 * r + c, 0.5);
  korvex::List<processing_state> states;
  states.push_back(processing_state(true, 500.0));
  states.push_back(processing_state(true, 2000.0, 400e6, 25.0));
  DataStore data;
  data.assign(m, states);
  ProcessSave save(dir.file("out").c_str(), SAVE_MATLAB);
  save.exec(data);
  // The values are listed column by column, so 0 is followed by 10 from the second row. The fields
  // of the dimensions put the direct one first: dt is 1 / 2000 and 1 / 500, and sfrq is in MHz,
  // with 0 for the dimension that has none.
  EXPECT_EQ(scipy_loaded(dir, dir.file("out.mat")),
            "out data c [2, 3] [0.5j, (10+0.5j), (1+0.5j), (11+0.5j), (2+0.5j), (12+0.5j)]\n"
            "out dt f [1, 2] [0.0005, 0.002]\n"
            "out ref f [1, 2] [25.0, 0.0]\n"
            "out sfrq f [1, 2] [400.0, 0.0]\n"
            "out type u [1, 2] [0, 0]\n");
  DataStore row;
  korvex::List<complex> values(2, complex(1.0, -1.0));
  row.push_back(values, processing_state(false, 1000.0));
  ProcessSave single(dir.file("row").c_str(), SAVE_MATLAB | SAVE_REALONLY);
  processing_state state(false, 1000.0);
  single.exec(row.row(0), state);
  // A spectrum stores its width as sw where time-domain data has dt. Frequency and reference are 0
  // and have no field, and the points keep their imaginary parts.
  EXPECT_EQ(scipy_loaded(dir, dir.file("row.mat")),
            "row data c [1, 2] [(1-1j), (1-1j)]\n"
            "row sw f [1, 1] [1000.0]\n");
}

}  // namespace processsave_test
