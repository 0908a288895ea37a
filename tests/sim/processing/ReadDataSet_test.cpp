// Reading data sets: save then read round trips for every format, Matlab layouts and
// parameters, SpinSight directories written here, and refusals.
#include "sim/processing/ReadDataSet.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/SpinSight.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/input_error_testing.h"

namespace readdataset_test {

using korvex::complex;
using korvex::testing::TemporaryDirectory;
using korvex::testing::write_bytes;

// Builds the data set that several round trips save. Point (r, c) is (10r + c + 0.5, r - 0.25), so
// (1, 2) holds (12.5, 0.75): neighbouring points differ, which exposes a transposed or shifted
// read. The fractions are exact in binary, so the tests can compare with == after a trip through
// text.
DataStore matrix_set(size_t rows, size_t cols, bool istime, double sw) {
  korvex::Matrix<complex> m(static_cast<long>(rows), static_cast<long>(cols));
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c)
      m(r, c) = complex(static_cast<double>(10 * r + c) + 0.5, static_cast<double>(r) - 0.25);
  // One state per dimension, the indirect one first. The reader counts the other way round: the
  // second state, with the caller's sw, comes back at index 0 of the parameter arrays and the
  // first state at index 1.
  korvex::List<processing_state> states;
  states.push_back(processing_state(istime, 500.0, 100e6, 5.0));
  states.push_back(processing_state(istime, sw, 400e6, 25.0));
  DataStore data;
  data.assign(m, states);
  return data;
}

// Compares exactly, without a tolerance. A size mismatch returns before the loops can index
// outside the smaller matrix, but an ASSERT in a helper leaves the helper alone, so the calling
// test still goes on to its parameter checks.
void expect_same(const korvex::Matrix<complex>& read, const korvex::Matrix<complex>& saved) {
  ASSERT_EQ(read.rows(), saved.rows());
  ASSERT_EQ(read.cols(), saved.cols());
  for (size_t r = 0; r < read.rows(); ++r)
    for (size_t c = 0; c < read.cols(); ++c) EXPECT_EQ(read(r, c), saved(r, c)) << r << "," << c;
}

struct ReadDataSetTest : ::testing::Test {
  TemporaryDirectory dir;
};

TEST_F(ReadDataSetTest, SimpsonRoundTrip) {
  DataStore data = matrix_set(3, 4, false, 2000.0);
  ProcessSave save(dir.file("s.spe").c_str(), SAVE_SIMPSON);
  save.exec(data);
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, dir.file("s.spe").c_str());
  expect_same(m, data.matrix());
  // The set was built with istime false, which reads back as type 1; time domain sets in the tests
  // below give 2. Type 0 means that the file told nothing about the domain.
  EXPECT_EQ(p.type[0], 1);
  EXPECT_EQ(p.sw[0], 2000.0);
  EXPECT_EQ(p.sw[1], 500.0);
  EXPECT_EQ(p.sfrq[0], 400e6);  // written in MHz, read in Hz
  EXPECT_EQ(p.sfrq[1], 100e6);
  EXPECT_EQ(p.ref[0], 25.0);
  EXPECT_EQ(p.ref[1], 5.0);
}

TEST_F(ReadDataSetTest, SimplotRowsRoundTrip) {
  // The default format: one SIMPSON file per row, each read back as one row.
  DataStore data = matrix_set(3, 4, false, 2000.0);
  // The row number goes in front of the extension, so "p.spe" becomes p0.spe, p1.spe and p2.spe.
  // The single-row save further down keeps its name unchanged.
  ProcessSave save(dir.file("p.spe").c_str(), 0);
  save.exec(data);
  EXPECT_EQ(dir.listing(), "p0.spe p1.spe p2.spe");
  for (size_t r = 0; r < 3; ++r) {
    korvex::Matrix<complex> m;
    data_set_parameters p;
    // A fresh matrix and parameter set for each file keeps the values of one row from passing as
    // those of the next.
    read_data_set(m, p, dir.file("p" + std::to_string(r) + ".spe").c_str());
    ASSERT_EQ(m.rows(), 1u);
    ASSERT_EQ(m.cols(), 4u);
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(m(0, c), data.matrix()(r, c)) << r << "," << c;
    EXPECT_EQ(p.type[0], 1);
    EXPECT_EQ(p.sw[0], 2000.0);
    EXPECT_EQ(p.sfrq[0], 400e6);
    EXPECT_EQ(p.ref[0], 0.0);  // rows of a 2D set carry no reference
  }
  // One row: one file of all data, with its reference.
  DataStore one;
  // Both points are equal, so this part checks the shape, the domain and the reference, not the
  // order of the points.
  korvex::List<complex> row(2, complex(1.5, -2.5));
  one.push_back(row, processing_state(true, 100.0, 0.0, 12.5));
  ProcessSave single(dir.file("single").c_str(), SAVE_SIMPLOT);
  single.exec(one);
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, dir.file("single").c_str());
  ASSERT_EQ(m.rows(), 1u);
  ASSERT_EQ(m.cols(), 2u);
  EXPECT_EQ(m(0, 1), complex(1.5, -2.5));
  EXPECT_EQ(p.type[0], 2);
  EXPECT_EQ(p.ref[0], 12.5);
}

// A set made by pushing back one list of three points must come back as 1 x 3, not 3 x 1. Its
// single state describes the direct dimension, so the time domain flag arrives at index 0.
TEST_F(ReadDataSetTest, SingleColumnBecomesRow) {
  DataStore data;
  korvex::List<complex> row(3);
  for (size_t i = 0; i < 3; ++i) row(i) = complex(1.0 + i, 0.5);
  data.push_back(row, processing_state(true, 100.0));
  ProcessSave save(dir.file("one").c_str(), SAVE_SIMPSON);
  save.exec(data);
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, dir.file("one").c_str());
  EXPECT_EQ(m.rows(), 1u);
  EXPECT_EQ(m.cols(), 3u);
  EXPECT_EQ(p.type[0], 2);
}

TEST_F(ReadDataSetTest, MatlabRoundTrip) {
  DataStore data = matrix_set(3, 4, true, 2000.0);
  // The MATLAB save adds ".mat" to the name it is given, while the reader needs the full file
  // name.
  ProcessSave save(dir.file("out").c_str(), SAVE_MATLAB);
  save.exec(data);
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, dir.file("out.mat").c_str());
  expect_same(m, data.matrix());
  EXPECT_EQ(p.type[0], 2);
  // The spectral widths and the frequency may differ by a few units in the last place here,
  // whereas the data points must match exactly.
  EXPECT_DOUBLE_EQ(p.sw[0], 2000.0);
  EXPECT_DOUBLE_EQ(p.sw[1], 500.0);
  EXPECT_DOUBLE_EQ(p.sfrq[0], 400e6);
  EXPECT_EQ(p.ref[0], 25.0);
}

// Items written straight into the file, not as fields of a structure, are found by name. A dt
// without a type also settles the domain: it makes the set time domain, while sw in the next test
// makes it frequency domain.
TEST_F(ReadDataSetTest, MatlabTopLevelItems) {
  const std::string base = dir.file("plain");
  korvex::Matrix<complex> data(1, 2, complex(1.0, 2.0));
  {
    // The inner scope destroys the controller before the file is read back. The other tests that
    // write MAT files use the same pattern, and reading inside the scope would depend on what has
    // reached the disk by then.
    korvex::matlab_controller file(base.c_str(), 5);
    file.write(data, "data");
    file.write(korvex::List<double>(1, 0.0001), "dt");
  }
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, (base + ".mat").c_str());
  EXPECT_EQ(p.type[0], 2);
  // The spectral width is the inverse of the dwell time: 1 / 0.0001 = 10000.
  EXPECT_DOUBLE_EQ(p.sw[0], 10000.0);
  expect_same(m, data);

  // One matrix under another name is the data; the parameters stay 0.
  const std::string other = dir.file("other");
  {
    korvex::matlab_controller file(other.c_str(), 5);
    file.write(data, "spectrum");
  }
  // A new parameter set is needed here, since p still holds type 2 and 10000 from the first file
  // and could not show that nothing was set. The matrix can be reused because the read replaces
  // its contents.
  data_set_parameters q;
  read_data_set(m, q, (other + ".mat").c_str());
  expect_same(m, data);
  EXPECT_EQ(q.type[0], 0);
  EXPECT_EQ(q.sw[0], 0.0);
}

// A list of the wrong length is a warning, not a refusal. Of three values the first two are used,
// so sw becomes 100 and 200 and the 300 is dropped; an empty list leaves both widths at 0. In
// either case the presence of sw still makes the set frequency domain.
TEST_F(ReadDataSetTest, MatlabParameterListsOfOtherLengthsWarn) {
  korvex::Matrix<complex> data(1, 2, complex(1.0, 2.0));
  const std::string warning =
      "MATLAB: dt/sw/type/ref specification is not 1 or 2 element array - using first elements";
  struct Case {
    const char* name;
    korvex::List<double> sw;
    double sw0, sw1;
  };
  korvex::List<double> three(3);
  three(0) = 100.0;
  three(1) = 200.0;
  three(2) = 300.0;
  const Case cases[] = {{"three", three, 100.0, 200.0}, {"none", korvex::List<double>(), 0.0, 0.0}};
  for (const Case& c : cases) {
    const std::string base = dir.file(c.name);
    {
      korvex::matlab_controller file(base.c_str(), 5);
      file.write(data, "data");
      file.write(c.sw, "sw");
    }
    korvex::Matrix<complex> m;
    data_set_parameters p;
    ::testing::internal::CaptureStderr();
    // Capturing starts after the file has been written, so the text searched for the warning comes
    // from the read alone.
    read_data_set(m, p, (base + ".mat").c_str());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(warning), std::string::npos) << c.name;
    EXPECT_EQ(p.sw[0], c.sw0) << c.name;
    EXPECT_EQ(p.sw[1], c.sw1) << c.name;
    EXPECT_EQ(p.type[0], 1) << c.name;
  }
}

// Each refusal must end the program with exit code 3 and a message naming the file. EXPECT_EXIT
// runs its statement in a child process, so m and p stay untouched here and can serve all three
// cases. The expected texts are regular expressions, which is why literal parentheses are escaped.
TEST_F(ReadDataSetTest, MatlabRefusals) {
  const std::string cell = dir.file("cell");
  {
    korvex::matlab_controller file(cell.c_str(), 5);
    // The composite is declared after the controller and so is destroyed before it: the array is
    // finished while its file is still there. Swapping the declarations is not possible, since the
    // composite is built on the file.
    korvex::matlab_controller::composite c(file, "c", korvex::matlab_controller::CELL);
    c.write(korvex::List<double>(2, 1.0));
  }
  korvex::Matrix<complex> m;
  data_set_parameters p;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { read_data_set(m, p, (cell + ".mat").c_str()); }),
              ::testing::ExitedWithCode(3),
              "Data file .*/cell.mat: MATLAB file consists of cell array - input must be "
              "individual matrix");
  // Unlike a lone matrix at the top level, a structure gets no fallback: its only field is called
  // x, and that is not taken as the data.
  const std::string nodata = dir.file("nodata");
  {
    korvex::matlab_controller file(nodata.c_str(), 5);
    korvex::matlab_controller::composite s(file, "s", korvex::matlab_controller::STRUCT);
    s.write(korvex::List<double>(2, 1.0), "x");
  }
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { read_data_set(m, p, (nodata + ".mat").c_str()); }),
      ::testing::ExitedWithCode(3),
      "Data file .*/nodata.mat: MATLAB structure does not contain array called data");
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { read_data_set(m, p, dir.file("missing.mat").c_str()); }),
      ::testing::ExitedWithCode(3),
      "Couldn't open data set: .*missing.mat: No such file or directory \\(use verbose -general "
      "for more "
      "information\\)");
}

TEST_F(ReadDataSetTest, MatlabVersion4ReadsAsVersion5) {
  // The same items in both versions, an unknown one first; then a file without data, whose
  // first matrix is the data.
  korvex::Matrix<complex> data(2, 3);
  // Values such as 1/3 and -0.1 have no exact binary form, so the exact comparison below passes
  // only if the full doubles survive in both versions.
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) data(r, c) = complex(1.0 / (3.0 + r + c), -0.1 * c);
  for (const int version : {4, 5}) {
    const std::string base = dir.file("v" + std::to_string(version));
    {
      korvex::matlab_controller file(base.c_str(), version);
      file.write(korvex::List<double>(3, 7.0), "junk");
      file.write(data, "data");
      // Two elements cover both dimensions, the direct one first: 2e-4 gives a width of about 5000
      // at index 0 and 1e-3 gives about 1000 at index 1. Both types become 2 because both
      // dimensions have a dwell time.
      korvex::List<double> widths(2, 0.0);
      widths(0) = 2e-4;
      widths(1) = 1e-3;
      file.write(widths, "dt");
      file.write(korvex::List<double>(1, 100.5), "sfrq");
    }
    korvex::Matrix<complex> m;
    data_set_parameters p;
    read_data_set(m, p, (base + ".mat").c_str());
    expect_same(m, data);
    EXPECT_EQ(p.type[0], 2) << version;
    EXPECT_EQ(p.type[1], 2) << version;
    // The expected value repeats the division instead of naming 5000, since EXPECT_EQ leaves no
    // room for rounding.
    EXPECT_EQ(p.sw[0], 1.0 / 2e-4) << version;
    EXPECT_EQ(p.sw[1], 1.0 / 1e-3) << version;
    // The file holds the frequency in MHz and the reader returns Hz, so 100.5 becomes 100.5e6.
    EXPECT_EQ(p.sfrq[0], 100.5e6) << version;
  }
  const std::string first = dir.file("first");
  {
    korvex::matlab_controller file(first.c_str(), 4);
    // With two matrices and none called data, the order in the file decides: spectrum comes first
    // and is taken, and other sets no parameter.
    file.write(data, "spectrum");
    file.write(korvex::List<double>(1, 5.0), "other");
  }
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, (first + ".mat").c_str());
  expect_same(m, data);
  EXPECT_EQ(p.sw[0], 0.0);
  // Text matrices (of doubles as Octave writes them, of bytes as SciPy does) are passed by:
  // before data and sw, and before a first matrix. Text named data is refused.
  ASSERT_EQ(std::endian::native, std::endian::little);
  // Builds one version 4 text matrix by hand: five 32-bit integers (type, rows, columns, imaginary
  // flag, name length with its NUL), the name, then the characters. Type 1 stores each character
  // as an 8-byte double and the others as one byte, so "87Rb" under "title" takes 20 + 6 + 32 = 58
  // bytes. The integers are copied from memory, hence the check for a little-endian host above.
  const auto text4 = [](std::int32_t type, const std::string& name, const std::string& text) {
    const std::int32_t header[5] = {type, 1, static_cast<std::int32_t>(text.size()), 0,
                                    static_cast<std::int32_t>(name.size() + 1)};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes += name + '\0';
    for (const char c : text) {
      if (type == 1) {
        const double value = c;
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
      } else {
        bytes += c;
      }
    }
    return bytes;
  };
  // Version 4 has no file header, just one matrix after another, so text can be put in front of an
  // existing file by joining the bytes. This relies on v4.mat from the loop above. A reader that
  // misjudged the size of either text would lose its place and miss data, dt and sfrq.
  const std::string titled = text4(1, "title", "87Rb") + text4(51, "note", "T1") +
                             korvex::testing::read_bytes(dir.file("v4") + ".mat");
  write_bytes(dir.file("titled.mat"), titled);
  read_data_set(m, p, dir.file("titled.mat").c_str());
  expect_same(m, data);
  EXPECT_EQ(p.sw[0], 1.0 / 2e-4);
  EXPECT_EQ(p.sfrq[0], 100.5e6);
  // Here no matrix is called data, so the fallback to the first matrix must not settle on the text
  // that now precedes spectrum.
  write_bytes(dir.file("titled_first.mat"),
              text4(51, "title", "abc") + korvex::testing::read_bytes(first + ".mat"));
  read_data_set(m, p, dir.file("titled_first.mat").c_str());
  expect_same(m, data);
  write_bytes(dir.file("text_data.mat"), text4(51, "data", "abc"));
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { read_data_set(m, p, dir.file("text_data.mat").c_str()); }),
              ::testing::ExitedWithCode(3),
              "Data file .*/text_data.mat: MATLAB read: 'data' array is not a simple matrix");
  // Skipping text leaves nothing to fall back on, and that must end in a refusal, not in an empty
  // data set.
  write_bytes(dir.file("text_only.mat"), text4(51, "title", "abc"));
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { read_data_set(m, p, dir.file("text_only.mat").c_str()); }),
              ::testing::ExitedWithCode(3),
              "Data file .*/text_only.mat: MATLAB file did not contain data");
  // A text matrix that claims more bytes than the file has.
  std::string short_text = text4(51, "title", "abc");
  // The header still promises three characters but two follow. The pattern checks just the file
  // name, so the wording of the read error is left open.
  short_text.resize(short_text.size() - 1);
  write_bytes(dir.file("text_short.mat"), short_text);
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { read_data_set(m, p, dir.file("text_short.mat").c_str()); }),
              ::testing::ExitedWithCode(3), "Data file .*/text_short.mat: ");
  // A version 4 header of an unknown data type names the file.
  std::string bytes = korvex::testing::read_bytes(first + ".mat");
  // The first byte is the low byte of the type number, which makes the type 20. Its tens digit
  // selects the data format, and that digit is the 2 in the message.
  bytes[0] = 20;
  write_bytes(dir.file("bad.mat"), bytes);
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { read_data_set(m, p, dir.file("bad.mat").c_str()); }),
      ::testing::ExitedWithCode(3),
      "Data file .*/bad.mat: Matlab4Tag: unsupported data type \\(2\\)");
}

// Declared ahead of its definition because the next test already calls it.
void write_spinsight(const std::string& path, const std::vector<float>& re,
                     const std::vector<float>& im, const std::string& acq,
                     const std::string& proc, bool isfloat);

// Covers data points and header values in SIMPSON, MATLAB and SpinSight input. Rows and points in
// the messages count from 1. A spectral width must be finite and not negative, while for the
// spectrometer frequency the message speaks of finiteness alone.
TEST_F(ReadDataSetTest, ValuesThatAreNotFiniteAreRefused) {
  struct refusal {
    const char* name;
    std::string text;
    const char* message;
  };
  // Two finite points shared by the header cases, so that the header value is the one thing that
  // can be refused there.
  const std::string points = "DATA\n1 0\n0.5 0.25\nEND\n";
  const refusal cases[] = {
      {"inf.fid", "SIMP\nNP=2\nSW=100\nTYPE=FID\nDATA\n1 0\n-inf 0\nEND\n",
       "value that is not a finite number \\(NaN or infinity\\) at row 1, point 2"},
      {"nan.fid", "SIMP\nNP=2\nNI=2\nSW=100\nTYPE=FID\nDATA\n1 0\n0 0\n1 0\n0 nan\nEND\n",
       "value that is not a finite number \\(NaN or infinity\\) at row 2, point 2"},
      {"swnan.fid", "SIMP\nNP=2\nSW=nan\nTYPE=FID\n" + points,
       "spectral width is negative or not a finite number \\(nan\\)"},
      {"swinf.fid", "SIMP\nNP=2\nSW=inf\nTYPE=FID\n" + points,
       "spectral width is negative or not a finite number \\(inf\\)"},
      {"swneg.fid", "SIMP\nNP=2\nSW=-100\nTYPE=FID\n" + points,
       "spectral width is negative or not a finite number \\(-100\\)"},
      {"sw1.fid", "SIMP\nNP=2\nNI=1\nSW=100\nSW1=-5\nTYPE=FID\n" + points,
       "indirect spectral width is negative or not a finite number \\(-5\\)"},
      {"sfrq.fid", "SIMP\nNP=2\nSW=100\nSFRQ=inf\nTYPE=FID\n" + points,
       "spectrometer frequency is not a finite number \\(inf\\)"},
  };
  for (const refusal& c : cases) {
    write_bytes(dir.file(c.name), c.text);
    korvex::Matrix<complex> m;
    data_set_parameters p;
    EXPECT_EXIT(
        qarvel_testing::run_as_program([&] { read_data_set(m, p, dir.file(c.name).c_str()); }),
        ::testing::ExitedWithCode(3), std::string("Data file .*/") + c.name + ": " + c.message)
        << c.name;
  }
  // MAT data and spectral width, SpinSight data.
  const std::string mat = dir.file("inf");
  {
    korvex::matlab_controller file(mat.c_str(), 5);
    korvex::List<complex> row(2, complex(1.0));
    // The infinity sits in the imaginary part while the real part is 0, so a check of real parts
    // alone would let it through.
    row(1) = complex(0.0, HUGE_VAL);
    file.write(row, "data");
  }
  const std::string negative = dir.file("negative");
  {
    korvex::matlab_controller file(negative.c_str(), 5);
    file.write(korvex::List<complex>(2, complex(1.0)), "data");
    // The width is derived before it is checked: 1 / -2 = -0.5, the number the message shows, not
    // the dwell time from the file.
    file.write(korvex::List<double>(1, -2.0), "dt");
  }
  const std::string spinsight = dir.file("nan_spinsight");
  // The reals come first and then the imaginaries, so the NaN is the real part of the second
  // point. It has to be written as float words, since an integer word cannot hold it.
  write_spinsight(spinsight, {1.0f, std::nanf("")}, {0.0f, 0.0f}, "",
                  "datatype=1\ncurrent_size1=2\n", true);
  korvex::Matrix<complex> m;
  data_set_parameters p;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { read_data_set(m, p, (mat + ".mat").c_str()); }),
              ::testing::ExitedWithCode(3),
              "Data file .*/inf.mat: value that is not a finite number \\(NaN or infinity\\) "
              "at row 1, point 2");
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { read_data_set(m, p, (negative + ".mat").c_str()); }),
      ::testing::ExitedWithCode(3),
      "Data file .*/negative.mat: spectral width is negative or not a finite number "
      "\\(-0.5\\)");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { read_data_set(m, p, spinsight.c_str()); }),
              ::testing::ExitedWithCode(3),
              "Data file .*/nan_spinsight: value that is not a finite number \\(NaN or "
              "infinity\\) at row 1, point 2");
}

TEST_F(ReadDataSetTest, DataSetWithoutPointsIsRefused) {
  // A version 4 matrix "data" of 0 x 0 and of 1 x 0 (little-endian doubles), and a version 5
  // data array of no points.
  const auto version4 = [](std::int32_t rows, std::int32_t cols) {
    // The last number is the length of the name with its NUL, which is why five characters are
    // taken from the literal below. With 0 rows or 0 columns no values follow, so the 25 bytes are
    // a complete matrix.
    const std::int32_t header[5] = {0, rows, cols, 0, 5};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    return bytes + std::string("data", 5);
  };
  ASSERT_EQ(std::endian::native, std::endian::little);
  write_bytes(dir.file("none.mat"), version4(0, 0));
  write_bytes(dir.file("row.mat"), version4(1, 0));
  const std::string five = dir.file("five");
  {
    korvex::matlab_controller file(five.c_str(), 5);
    file.write(korvex::List<complex>(), "data");
    // A valid spectral width does not rescue a set without points.
    file.write(korvex::List<double>(1, 100.0), "sw");
  }
  for (const std::string name : {"none.mat", "row.mat", "five.mat"}) {
    korvex::Matrix<complex> m;
    data_set_parameters p;
    EXPECT_EXIT(
        qarvel_testing::run_as_program([&] { read_data_set(m, p, dir.file(name).c_str()); }),
        ::testing::ExitedWithCode(3), "Data file .*/" + name + ": data set holds no points\n$")
        << name;
  }
}

TEST_F(ReadDataSetTest, AsciiMatrixRoundTrip) {
  // Headerless text holds real values: a complex matrix comes back as (re, im) columns.
  DataStore data = matrix_set(2, 3, false, 1000.0);
  ProcessSave save(dir.file("a").c_str(), SAVE_ASCII);
  save.exec(data);
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, dir.file("a").c_str());
  ASSERT_EQ(m.rows(), 2u);
  ASSERT_EQ(m.cols(), 6u);
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) {
      // Point (1, 2) is (12.5, 0.75) and arrives as 12.5 in column 4 and 0.75 in column 5, each
      // with a zero imaginary part. That is why three columns were saved and six are read.
      EXPECT_EQ(m(r, 2 * c), complex(real(data.matrix()(r, c))));
      EXPECT_EQ(m(r, 2 * c + 1), complex(imag(data.matrix()(r, c))));
    }
  EXPECT_EQ(p.type[0], 0);  // a plain matrix carries no parameters

  // Without the imaginary parts the column count stays at 3, and column c is again point c.
  ProcessSave realonly(dir.file("r").c_str(), SAVE_ASCII | SAVE_REALONLY);
  realonly.exec(data);
  read_data_set(m, p, dir.file("r").c_str());
  ASSERT_EQ(m.cols(), 3u);
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(m(r, c), complex(real(data.matrix()(r, c))));
}

// The file exists and can be opened, but a failure to make sense of its contents is reported under
// the same heading as a missing file.
TEST_F(ReadDataSetTest, UnreadableFileEnds) {
  write_bytes(dir.file("junk"), "not numbers\n");
  korvex::Matrix<complex> m;
  data_set_parameters p;
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { read_data_set(m, p, dir.file("junk").c_str()); }),
      ::testing::ExitedWithCode(3), "Couldn't open data set: ");
}

// A SpinSight directory with big-endian words: reals then imaginaries.
void write_spinsight(const std::string& path, const std::vector<float>& re,
                     const std::vector<float>& im, const std::string& acq,
                     const std::string& proc, bool isfloat) {
  std::filesystem::create_directory(path);
  std::string bytes;
  // Writes one word with the highest byte first by shifting, so the result does not depend on the
  // byte order of the host.
  auto put = [&](std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((w >> shift) & 0xff);
  };
  // Float data keeps its bit pattern, while integer data is converted by value. The step through
  // int32_t matters for negative values, because converting a negative float directly to an
  // unsigned type is undefined; -2 becomes the bytes ff ff ff fe.
  for (float v : re) put(isfloat ? std::bit_cast<std::uint32_t>(v) : std::uint32_t(std::int32_t(v)));
  for (float v : im) put(isfloat ? std::bit_cast<std::uint32_t>(v) : std::uint32_t(std::int32_t(v)));
  write_bytes(path + "/data", bytes);
  write_bytes(path + "/acq", acq);
  write_bytes(path + "/proc", proc);
}

TEST_F(ReadDataSetTest, SpinSightDirectory) {
  std::vector<float> re(1024), im(1024);
  for (int i = 0; i < 1024; ++i) {
    re[i] = static_cast<float>(i);
    im[i] = static_cast<float>(-2 * i);
  }
  const std::string path = dir.file("ss");
  // The 1024 points split into 2 rows of 512, so point (1, 3) is number 512 + 3 = 515 with the
  // imaginary part -2 * 515 = -1030. A domain1 of 0 means time domain, and sw is in kHz, so 50
  // becomes 50000 Hz.
  write_spinsight(path, re, im, "sf1=400\nch1=1\nsw=50\n",
                  "current_size1=512\ncurrent_size2=2\ndomain1=0\nrmvunits1=1\nrmv1=10\nrmp1=0.5\n",
                  false);
  korvex::Matrix<complex> m;
  data_set_parameters p;
  read_data_set(m, p, path.c_str());
  EXPECT_EQ(m.rows(), 2u);
  EXPECT_EQ(m.cols(), 512u);
  EXPECT_EQ(m(1, 3), complex(515.0, -1030.0));
  EXPECT_EQ(p.type[0], 2);
  EXPECT_EQ(p.sw[0], 50000.0);
  EXPECT_EQ(p.sfrq[0], 400e6);
  // One frequency is given, and both dimensions receive it.
  EXPECT_EQ(p.sfrq[1], 400e6);
  // In numbers this is 400e6 - 0.5 * 1e6 + 10 * 400 = 399504000: the frequency, less rmp1 times a
  // million, plus rmv1 times the frequency in MHz.
  EXPECT_DOUBLE_EQ(p.ref[0], 400000000.0 - 500000.0 + 4000.0);

  const std::string floats = dir.file("float");
  // An empty acq file is accepted when nothing in proc depends on it, and the size of the second
  // dimension may be left out. The values are exact as floats, so they compare equal as doubles.
  write_spinsight(floats, {1.5f, -0.25f}, {2.0f, 3.5f}, "", "datatype=1\ncurrent_size1=2\n", true);
  data_set_parameters q;
  read_spinsight(m, q, floats.c_str());
  EXPECT_EQ(m(0, 0), complex(1.5, 2.0));
  EXPECT_EQ(m(0, 1), complex(-0.25, 3.5));
}

TEST_F(ReadDataSetTest, SpinSightRefusals) {
  std::vector<float> re(1024, 1.0f), im(1024, 0.0f);
  struct refusal {
    const char* acq;
    const char* proc;
    const char* message;
  };
  // Each case breaks one rule against the same 1024 points. The first asks for 1000 * 2 = 2000
  // points. The two negative sizes multiply to 1024 and would pass the length check, so the sign
  // needs its own test. In "10x" the leading digits are not enough: the whole text must be a
  // number.
  const refusal cases[] = {
      {"", "current_size1=1000\ncurrent_size2=2\n",
       "read_spinsight: file length does not match data set size parameters. Corrupt?"},
      {"sf1=400\n", "current_size1=1024\nrmvunits1=1\nrmv1=10\n",
       "process_ref: spectrometer frequency undefined"},
      {"", "current_size1=1024\ndomain1=2\n",
       "read_spinsight: domain1 in 'proc' file is neither 0 nor 1"},
      {"", "current_size2=1\n", "read_spinsight: current_size1 missing from 'proc' file"},
      {"", "current_size1=-1024\ncurrent_size2=-1\n",
       "read_spinsight: current_size1 in 'proc' file must be positive"},
      {"", "current_size1=10x\n", "Failed to parse 10x as integer"},
      {"ch1=5\n", "current_size1=1024\n", "5 is not a valid channel (1-4)"},
      {"sf1=abc\n", "current_size1=1024\n", "Failed to parse abc as floating point number"},
  };
  int n = 0;
  for (const refusal& c : cases) {
    const std::string path = dir.file("r" + std::to_string(n++));
    write_spinsight(path, re, im, c.acq, c.proc, false);
    korvex::Matrix<complex> m;
    data_set_parameters p;
    try {
      read_spinsight(m, p, path.c_str());
      ADD_FAILURE() << "accepted " << c.proc;
    } catch (const korvex::MatrixException& exc) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and allows further detail after it.
      EXPECT_EQ(std::string(exc.message()).rfind(c.message, 0), 0u) << exc.message();
    }
  }
  // Reuses the directory of the first case with its data cut to 12 bytes. This fails with another
  // exception type than the cases above, and through read_data_set it ends the program with the
  // message for directories.
  write_bytes(dir.file("r0") + "/data", std::string(12, '\0'));
  korvex::Matrix<complex> m;
  data_set_parameters p;
  EXPECT_THROW(read_spinsight(m, p, dir.file("r0").c_str()), korvex::Failed);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { read_data_set(m, p, dir.file("r0").c_str()); }),
              ::testing::ExitedWithCode(3), "Couldn't open data directory: ");
}

}  // namespace readdataset_test
