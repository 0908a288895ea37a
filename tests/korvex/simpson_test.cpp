// SIMPSON data files: the exact bytes written, round trips, the header keys, and the
// refusals of the reader and the writer.
#include "korvex/simpson"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "file_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"
#include "stream_testing.h"

namespace korvex {
namespace simpson_test {

using testing::Capture;
using testing::expect_refusals;
using testing::read_bytes;
using testing::TemporaryDirectory;
using testing::write_bytes;

// The number of open file descriptors of this process.
std::size_t open_descriptors() {
  // The directory iterator holds a descriptor of its own while it counts, so the result is one too
  // high. It is only good for comparing with another call of this function.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    n++;
  return n;
}

TEST(simpson, WritesAFourPointFidExactly) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("fid.fid");
  // No value has more than nine significant digits, the precision of the points in the file, so
  // the text reads back to the identical double and the comparison below can be exact.
  const complex values[] = {{1, 0}, {0.5, -0.25}, {-0.001, 2.5}, {0.123456789, -7}};
  const BaseList<complex> fid(4, const_cast<complex*>(values));
  write_open(path.c_str(), fid, false, 10000.0);
  EXPECT_EQ(read_bytes(path),
            "SIMP\nNP=4\nSW=10000\nTYPE=FID\nFORMAT=TEXT\nDATA\n"
            "1 0\n0.5 -0.25\n-0.001 2.5\n0.123456789 -7\nEND\n");
  // Nothing but the finished file may remain in the directory.
  EXPECT_EQ(dir.listing(), "fid.fid");

  List<complex> back;
  simpson_descriptor d;
  d.ni = 7;  // the reader starts from a cleared descriptor
  read_simpson(path.c_str(), back, d);
  ASSERT_EQ(back.size(), 4u);
  for (std::size_t k = 0; k < 4; k++) EXPECT_EQ(back[k], values[k]) << k;
  EXPECT_EQ(d.np, 4);
  EXPECT_EQ(d.ni, 0);
  EXPECT_EQ(d.type, 0);
  EXPECT_EQ(d.sw, 10000.0);
  // The points go to the list; the descriptor's own pointer stays null after a read.
  EXPECT_EQ(d.data, nullptr);
}

TEST(simpson, WritesTheOptionalKeysInOrder) {
  const complex point(2, -3);
  simpson_descriptor d;
  d.data = &point;
  d.np = 1;
  // A single increment is still written as NI=1, whereas the one-dimensional FID above, with ni at
  // 0, has no NI line at all.
  d.ni = 1;
  d.type = 1;
  d.precision = 1;  // never written
  d.ref = 12.5;
  d.ref1 = -4;
  d.sw = 0.1;
  d.sw1 = 2e6;
  // Header values keep twelve significant digits, so this one is written as 400.123456789, and the
  // read below must give that rounded number and not the value set here.
  d.sfrq = 400.1234567891234;
  d.sfrq1 = 100;
  const TemporaryDirectory dir;
  const std::string path = dir.file("all");
  write_open(path.c_str(), d);
  EXPECT_EQ(read_bytes(path),
            "SIMP\nNP=1\nSW=0.1\nSFRQ=400.123456789\nREF=12.5\nNI=1\nSW1=2000000\nSFRQ1=100\n"
            "REF1=-4\nTYPE=SPE\nFORMAT=TEXT\nDATA\n2 -3\nEND\n");
  simpson_descriptor back;
  List<complex> data;
  read_simpson(path.c_str(), data, back);
  EXPECT_EQ(back.np, 1);
  EXPECT_EQ(back.ni, 1);
  EXPECT_EQ(back.type, 1);
  // The precision set to 1 above never reached the file, so the reader leaves it at its cleared
  // value.
  EXPECT_EQ(back.precision, 0);
  EXPECT_EQ(back.ref, 12.5);
  EXPECT_EQ(back.ref1, -4.0);
  EXPECT_EQ(back.sw, 0.1);
  EXPECT_EQ(back.sw1, 2e6);
  EXPECT_EQ(back.sfrq, 400.123456789);
  EXPECT_EQ(back.sfrq1, 100.0);
}

// The points and header values of any size as the C library's "%.9g" and "%.12g" give
// them: awkward values, and enough random points that the writer's buffer fills many times.
TEST(simpson, WritesEveryValueAsPrintfFormatsIt) {
  // The list mixes signed zero, a three-digit exponent, subnormal numbers, the largest finite
  // double, and values that must be rounded to nine digits. For example, 123456789.5 is an exact
  // tie and becomes 123456790.
  const double awkward[] = {0.0,
                            -0.0,
                            1e-5,
                            9.99999999e+99,
                            1e100,
                            -3.0,
                            4096.,
                            0.9999999995,
                            123456789.5,
                            4.9406564584124654e-324,
                            1e-310,
                            -2.2250738585072014e-308,
                            1.7976931348623157e308,
                            -1.0 / 3.0};
  std::vector<complex> points;
  // Pairing the 14 values with one another gives 196 points, so each value appears both as a real
  // and as an imaginary part. The loop below then fills up to 3000.
  for (double re : awkward)
    for (double im : awkward) points.push_back(complex(re, im));
  // The distribution may yield other numbers with another standard library. That does no harm,
  // because the expected text is built from the same points that are written.
  std::mt19937_64 engine(3114);
  std::normal_distribution<double> signal(0.0, 1.0);
  while (points.size() < 3000) {
    const double re = signal(engine) * 1e4;
    points.push_back(complex(re, signal(engine) * 1e-3));
  }
  simpson_descriptor d;
  d.data = points.data();
  d.np = static_cast<int>(points.size());
  // These three need more than twelve digits, so the header rounding is tested too: REF, for
  // instance, has thirteen and comes out as 123456789012.
  d.sw = 1.0 / 3.0;
  d.sfrq = -0.0001234567890123;
  d.ref = 123456789012.5;
  char line[128];
  std::string want = "SIMP\nNP=3000\n";
  std::snprintf(line, sizeof line, "SW=%.12g\nSFRQ=%.12g\nREF=%.12g\n", d.sw, d.sfrq, d.ref);
  want += line;
  want += "TYPE=FID\nFORMAT=TEXT\nDATA\n";
  for (const complex& z : points) {
    std::snprintf(line, sizeof line, "%.9g %.9g\n", z.re, z.im);
    want += line;
  }
  want += "END\n";
  const TemporaryDirectory dir;
  const std::string path = dir.file("awkward.fid");
  write_open(path.c_str(), d);
  // The whole file is compared as one string, so a point lost or repeated where the writer's
  // buffer is emptied shows up as well as a wrongly formatted number.
  EXPECT_EQ(read_bytes(path), want);
}

TEST(simpson, TwoDimensionalRoundTrip) {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  Matrix<complex> m(3, 8);
  for (complex& z : m) {
    const double im = value(random);  // drawn first: one order on every compiler
    z = complex(value(random), im);
  }
  const TemporaryDirectory dir;
  const std::string path = dir.file("set.spe");
  // The rows of the matrix become NI and its columns NP, so this 3x8 matrix gives NI=3 and NP=8.
  // The last argument is the width of the second dimension, SW1.
  write_open(path.c_str(), m, true, 5000.0, 250.0);
  const std::string text = read_bytes(path);
  EXPECT_NE(text.find("\nNI=3\nSW1=250\nTYPE=SPE\n"), std::string::npos) << text;
  std::size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 8u + 24 + 1);  // SIMP NP SW NI SW1 TYPE FORMAT DATA, points, END
  Matrix<complex> back;
  simpson_descriptor d;
  read_simpson(path.c_str(), back, d);
  ASSERT_EQ(back.rows(), 3u);
  ASSERT_EQ(back.cols(), 8u);
  EXPECT_EQ(d.type, 1);
  EXPECT_EQ(d.ni, 3);
  EXPECT_EQ(d.sw1, 250.0);
  // Rounding to nine significant digits changes a value by at most 5e-9 of its size, so the
  // relative tolerance of 1e-8 leaves a margin of two. An exact comparison would fail for these
  // random values.
  for (std::size_t r = 0; r < 3; r++)
    for (std::size_t c = 0; c < 8; c++) {
      // Nine significant digits.
      EXPECT_NEAR(back(r, c).re, m(r, c).re, 1e-8 * std::abs(m(r, c).re)) << r << "," << c;
      EXPECT_NEAR(back(r, c).im, m(r, c).im, 1e-8 * std::abs(m(r, c).im)) << r << "," << c;
    }
  // The overload without a descriptor must find the shape from the header by itself.
  Matrix<complex> plain;
  read_simpson(path.c_str(), plain);
  EXPECT_EQ(plain.rows(), 3u);
}

TEST(simpson, ReadsLooseHeaders) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("loose");
  // Blanks around a line and empty lines are skipped, and unknown keys are ignored. "NP = 9" is
  // such a key because of the blank before the equals sign, so np stays 2. Text after a number,
  // such as "Hz", and after END is ignored. Points are split at any white space, so "1\n2   3\t4"
  // makes two of them.
  write_bytes(path,
              "SIMP  \n\n   \n  NP=2\t \nCOMMENT=anything at all\nNP = 9\nSW=1e3 Hz\n"
              "PREC=DOUBLE\n  DATA  \n1\n2   3\t4\nEND and more\n");
  List<complex> data;
  simpson_descriptor d;
  read_simpson(path.c_str(), data, d);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0], complex(1, 2));
  EXPECT_EQ(data[1], complex(3, 4));
  EXPECT_EQ(d.np, 2);
  EXPECT_EQ(d.sw, 1000.0);
  EXPECT_EQ(d.precision, 1);
}

TEST(simpson, StreamReadStopsAfterEnd) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("two");
  write_bytes(path,
              "SIMP\nNP=1\nSW=1\nDATA\n1 2\nEND\n"
              "SIMP\nNP=2\nSW=2\nDATA\n3 4\n5 6\nEND\n");
  // The overload taking a FILE pointer leaves the stream open and positioned after what it read,
  // so the caller can read several sets in turn and must close it.
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  List<complex> data;
  simpson_descriptor d;
  read_simpson(fp, data, d);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0], complex(1, 2));
  // The rest of the END line is left, as the second file's first line would be.
  EXPECT_EQ(std::fgetc(fp), '\n');
  // This read starts at the left-over newline and has to pass over it before the second SIMP. It
  // also replaces the list, which then holds two points and not three.
  read_simpson(fp, data, d);
  std::fclose(fp);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1], complex(5, 6));
  EXPECT_EQ(d.sw, 2.0);
}

TEST(simpson, ReaderRefusals) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
    bool corrupt;  // FileCorrupt rather than plain Failed
  };
  const std::string header = "SIMP\nNP=2\nSW=1\n";
  const Case cases[] = {
      {"empty file", "", "read_simpson: unable to read line 1", false},
      {"other type", "SIMPLE\nNP=1\n", "read_simpson: invalid file type: SIMPLE", false},
      {"nothing after SIMP", "SIMP\n",
       "read_simpson: missing  SW=<spectral width>, <data section>, NP=<number of points>,", false},
      {"no SW, no data", "SIMP\nNP=2\n",
       "read_simpson: missing  SW=<spectral width>, <data section>,", false},
      {"no NP, no data", "SIMP\nSW=5\n\n",
       "read_simpson: missing  <data section>, NP=<number of points>,", false},
      {"blanks around =", "SIMP\nNP = 4\nSW=1\nDATA\n1 2\nEND\n",
       "read_simpson: number of data points not set!", false},
      {"NP 0", "SIMP\nNP=0\n", "read_simpson: number of points must be larger than zero", false},
      {"NP not a number", "SIMP\nNP=many\n",
       "read_simpson: unable to parse 'many' as integer at line 2", false},
      {"NI negative", "SIMP\nNI=-2\n",
       "read_simpson: number of increments must be larger than zero", false},
      {"NP beyond an int", "SIMP\nNP=99999999999\n", "read_simpson: NP out of range at line 2",
       true},
      {"NI beyond an int", "SIMP\n\nNI=-99999999999\n", "read_simpson: NI out of range at line 3",
       true},
      {"SW not a number", "SIMP\nNP=1\nSW=abc\n",
       "read_simpson: unable to parse 'abc' as double at line 3", false},
      {"REF1 empty", "SIMP\nREF1=\n", "read_simpson: unable to parse '' as double at line 2",
       false},
      {"unknown type", "SIMP\nTYPE=fid\n", "read_simpson: unknown file type: fid", false},
      {"unknown format", "SIMP\nFORMAT=HEX\n", "read_simpson: unknown format: HEX", false},
      {"unknown precision", "SIMP\nPREC=QUAD\n", "read_simpson: unknown precision: QUAD", false},
      {"no DATA", header + "POINTS\n1 2\n", "read_simpson: data section does not start with DATA",
       false},
      {"binary data", "SIMP\nNP=1\nSW=1\nFORMAT=BINARY\nDATA\n1 2\nEND\n",
       "read_simpson: binary data read unsupported", false},
      {"a point short", header + "DATA\n1 2\n3\nEND\n",
       "read_simpson: failed to read point 2 at line 6", false},
      {"no points at all", "SIMP\nNP=1\nSW=1\nDATA\n1 x\nEND\n",
       "read_simpson: failed to read point 1 at line 5", false},
      {"other end", header + "DATA\n1 2\n3 4\nFINISH\n",
       "read_simpson: data section finishes with 'FINISH' not END at line 6", false},
      {"no end", header + "DATA\n1 2\n3 4\n",
       "read_simpson: data section finishes with '' not END at line 6", false},
      {"more points than bytes", "SIMP\nNP=1000000\nSW=1\nDATA\n1 2\nEND\n",
       "read_simpson: file too short for 1000000 points", true},
      {"huge two-dimensional set", "SIMP\nNP=2000000000\nNI=2000000000\nSW=1\nDATA\n1 2\nEND\n",
       "read_simpson: file too short for 4000000000000000000 points", true},
      // A line of more than 255 characters continues as a line of its own.
      {"long line", "SIMP\nNOTE=" + std::string(300, 'x') + "\n",
       "read_simpson: data section does not start with DATA", false},
  };
  const TemporaryDirectory dir;
  const std::string path = dir.file("bad");
  // Taken before the loop, so a file left open by any of the refusals would raise the count
  // checked after it.
  const std::size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    write_bytes(path, c.text);
    List<complex> data;
    // Caught by hand because the rows must also tell FileCorrupt from a plain Failed, which the
    // cast below does. The kind string is "Failed" for both.
    try {
      read_simpson(path.c_str(), data);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const Failed& exc) {
      EXPECT_STREQ(exc.kind(), "Failed") << c.name;
      EXPECT_STREQ(exc.message(), c.message) << c.name;
      EXPECT_EQ(dynamic_cast<const FileCorrupt*>(&exc) != nullptr, c.corrupt) << c.name;
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors);  // every file was closed again
  expect_refusals({
      {"missing file",
       [&] {
         List<complex> data;
         read_simpson(dir.file("none").c_str(), data);
       },
       "Failed", "read_simpson"},
  });
  // The kind string does not show the exact type, so the same read is repeated to check that it
  // throws OpenFailed.
  List<complex> data;
  EXPECT_THROW(read_simpson(dir.file("none").c_str(), data), OpenFailed);
}

TEST(simpson, FailedReadKeepsTheHeaderReadSoFar) {
  const TemporaryDirectory dir;
  const std::string path = dir.file("short");
  // NP=2 and NI=2 announce four points, but the fourth has only its real part. The trailing blanks
  // lengthen the file without supplying the missing number.
  write_bytes(path, "SIMP\nNP=2\nNI=2\nSW=8\nSFRQ=400\nDATA\n1 2\n3 4\n5 6\n7\n          ");
  List<complex> data;
  simpson_descriptor d;
  EXPECT_THROW(read_simpson(path.c_str(), data, d), Failed);
  EXPECT_EQ(d.np, 2);
  EXPECT_EQ(d.ni, 2);
  EXPECT_EQ(d.sw, 8.0);
  EXPECT_EQ(d.sfrq, 400.0);
  // The list is cut to the points read completely: the lone 7 is dropped, and no unfilled element
  // remains for the missing point.
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[2], complex(5, 6));
}

TEST(simpson, WriterWarningsAndRefusals) {
  const complex points[] = {{1, 2}, {3, 4}};
  simpson_descriptor binary(BaseList<complex>(2, const_cast<complex*>(points)), false, 1.0);
  // The flag only causes a warning. The file is still written as text and its header says
  // FORMAT=TEXT.
  binary.format = 1;
  const TemporaryDirectory dir;
  const std::string path = dir.file("binary");
  {
    const Capture err(std::cerr);
    write_open(path.c_str(), binary);
    EXPECT_EQ(err.text(), "Warning: write_simpson: ignoring binary format flag\n");
  }
  EXPECT_EQ(read_bytes(path), "SIMP\nNP=2\nSW=1\nTYPE=FID\nFORMAT=TEXT\nDATA\n1 2\n3 4\nEND\n");

  // A point count without a data pointer passes the count checks and must be refused as undefined.
  simpson_descriptor no_data;
  no_data.np = 2;
  simpson_descriptor negative(BaseList<complex>(2, const_cast<complex*>(points)), false, 1.0);
  negative.ni = -1;
  const std::string kept = dir.file("kept");
  // The refused writes aim at a file that already exists, so its old content shows whether a
  // failure came before or after the file was replaced.
  write_bytes(kept, "old");
  const std::string missing = dir.file("no/dir/file");
  // The end of the message is the system's own text for a missing path. The directory "no/dir" is
  // never created, so opening fails there.
  const std::string cannot_open = "cannot create '" + missing + "': No such file or directory";
  expect_refusals({
      {"no points", [&] { write_open(kept.c_str(), BaseList<complex>(), false, 1.0); },
       "Invalid parameter", "write_simpson: number of points must be larger than zero"},
      {"undefined matrix", [&] { write_open(kept.c_str(), Matrix<complex>(), true, 1.0, 1.0); },
       "Invalid parameter", "write_simpson: number of points must be larger than zero"},
      {"negative ni", [&] { write_open(kept.c_str(), negative); }, "Invalid parameter",
       "write_simpson: number of increments cannot be negative"},
      {"no data", [&] { write_open(kept.c_str(), no_data); }, "Undefined", "write_simpson"},
      {"no such directory", [&] { write_open(missing.c_str(), binary); }, "Failed",
       cannot_open.c_str()},
  });
  {
    // Each point takes ten bytes as "1.25 -3.5" and a newline, so 5000 points need about 50000
    // bytes, far over the limit of 1000. The write therefore fails partway and not at opening.
    const List<complex> many(5000, complex(1.25, -3.5));
    const std::string too_large = "write_open: failed to write '" + kept + "'";
    // The limit is an object of this block, so it must be declared after the strings are ready and
    // is gone before the checks that follow.
    const testing::FileSizeLimit limit(1000);
    expect_refusals({
        {"beyond the size limit", [&] { write_open(kept.c_str(), many, false, 1.0); }, "Failed",
         too_large.c_str()},
    });
  }
  EXPECT_EQ(read_bytes(kept), "old");  // failed writes leave the file as it was
  // No temporary or half-written file may stay behind after the failures.
  EXPECT_EQ(dir.listing(), "binary kept");
  // On Linux this device opens normally but fails every write for lack of space. Two points are so
  // little text that a buffering writer meets the error only when it flushes, so that result must
  // be checked too. The test is skipped where the device does not exist.
  if (std::filesystem::exists("/dev/full")) {
    const simpson_descriptor plain(BaseList<complex>(2, const_cast<complex*>(points)), false, 1.0);
    expect_refusals({
        {"full device", [&] { write_open("/dev/full", plain); }, "Failed",
         "write_open: failed to write '/dev/full'"},
    });
  }
}

}  // namespace simpson_test
}  // namespace korvex
