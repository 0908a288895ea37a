// Orientation sets of crystal_file and powderquality: the syntax and its input errors, flag
// conflicts, set sizes, explicit and SIMPSON orientation files, and the reader of SIMPSON
// crystal files.
#include "sim/state/CrystalFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "korvex/Exceptions"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace CrystalFile_test {

using testing::qarvel_result;
using testing::run_qarvel;

// The par block starts on line 4; the directives under test from line 7.
std::string input(const std::string& lines) {
  return "spinsys {\n  nuclei 1H\n}\npar {\n  np 2\n  sw 1000\n" + lines + "  start_operator Fx\n}\n";
}

// Begins with a newline, so the position prefix stands alone on its line, and ends with one. The
// case that uses it adds another, which leaves a blank line at the end of the output.
const std::string syntax =
    "\nSyntax:\tcrystal_file single <alpha> <beta> <gamma>\nor\tcrystal_file "
    "[3zcw<N>|zcw<N>|sphericalzcw<N>|beta<N>|alphabeta<Nalpha>,<Nbeta>] "
    "[-sphere|-hemisphere|-octant] [-start|-middle|-end|-both] [-reverse]\nor\tcrystal_file "
    "<crystal orientations file> [-reverse]\n";

// Follows "Failed to open" and the name as typed, without .cry, whether the file is absent or is a
// SIMPSON file whose count cannot be met.
const std::string unknown_file =
    " for crystal orientations or unknown sampling specification (known: zcw, sphericalzcw, "
    "3zcw, beta, alphabeta, single)\n";

// Completed by the sampling name and ":<set no.>". The example that follows reads zcw:8 for the
// other two families as well, and the message for 3zcw60000 carries no hint at all.
const std::string index_hint = "If an orientation set index is intended, please use the syntax ";

// Each case runs the whole program on a small input and compares the complete error output and the
// exit status, so an extra warning fails a case just as a missing one does.
TEST(CrystalFile, InputErrorsAndWarnings) {
  struct Case {
    const char* what;
    std::string lines;
    std::string err;
    int status;
  };
  const std::string at = "At line 7 of run.in: ";
  // A number right after the family name is a count of orientations, one after a colon is the
  // index of a set. So zcw100 fails because it lies between the sets of 89 and 144, while zcw:45
  // fails because the indices end at 44. An index such as 120 first draws the warning about high
  // values and then the same range error.
  const Case cases[] = {
      {"no argument", "  crystal_file\n", at + syntax + "\n", 3},
      {"opening brace only at the start", "  crystal_file {zcw:3}x\n", at + "Mismatched {}\n", 3},
      {"closing brace only at the end", "  crystal_file x{zcw:3}\n", at + "Mismatched {}\n", 3},
      {"no number", "  crystal_file zcwabc\n",
       at + "failed to parse numerical qualifier (zcw<N>|beta<N>)\n", 3},
      {"no beta number", "  crystal_file beta\n",
       at + "failed to parse numerical qualifier (zcw<N>|beta<N>)\n", 3},
      {"one grid number", "  crystal_file alphabeta4\n",
       at + "failed to parse numerical qualifier <alpha angles>,<beta angles>\n", 3},
      {"two ranges", "  crystal_file zcw:3 -hemisphere -octant\n",
       at + "cannot specify more than one range qualifier\n", 3},
      {"sphere and octant", "  crystal_file zcw:3 -sphere -octant\n",
       at + "cannot specify more than one range qualifier\n", 3},
      {"two offsets", "  crystal_file zcw:3 -start -end\n",
       at + "cannot specify more than one offset qualifier\n", 3},
      {"middle and both", "  crystal_file beta8 -middle -both\n",
       at + "cannot specify more than one offset qualifier\n", 3},
      {"unknown flag", "  crystal_file zcw:3 -upside\n",
       at + "Allowed flags are -reverse -sphere -hemisphere -octant -start -end -middle -both\n", 3},
      {"no zcw set", "  crystal_file zcw100\n",
       at + "Unrecognised number of orientations.  Nearest allowed numbers are 89 or 144\n" +
           index_hint + "zcw:<set no.> e.g. zcw:8\n",
       3},
      {"no 3zcw set", "  crystal_file 3zcw60\n",
       at + "Unrecognised number of orientations.  Nearest allowed numbers are 50 or 100\n" +
           index_hint + "3zcw:<set no.> e.g. zcw:8\n",
       3},
      {"beyond the 3zcw table", "  crystal_file 3zcw60000\n",
       at + "Unrecognised number of orientations.  Nearest allowed numbers are 10000 or 50000\n", 3},
      {"no spherical set", "  crystal_file sphericalzcw50\n",
       at + "Unrecognised number of orientations.  Nearest allowed numbers are 34 or 55\n" +
           index_hint + "sphericalzcw:<set no.> e.g. zcw:8\n",
       3},
      {"very high index", "  crystal_file zcw:120\n",
       "Warning: ZCW index is very high (>100).  Use zcwXXX rather than zcw:XXX to set explicit "
       "number of orientations (future warnings of this type suppressed)\n" + at +
           "no orientation set of that index (0 to 44): zcw:120\n",
       3},
      {"negative zcw index", "  crystal_file zcw:-1\n",
       at + "no orientation set of that index (0 to 44): zcw:-1\n", 3},
      {"zcw index past the last set", "  crystal_file zcw:45\n",
       at + "no orientation set of that index (0 to 44): zcw:45\n", 3},
      {"last zcw set", "  crystal_file zcw:44 -octant\n  powderquality 2\n", "", 0},
      {"negative 3zcw index", "  crystal_file 3zcw:-1\n",
       at + "no orientation set of that index (0 to 41): 3zcw:-1\n", 3},
      {"3zcw index past the table", "  crystal_file 3zcw:42\n",
       at + "no orientation set of that index (0 to 41): 3zcw:42\n", 3},
      {"negative spherical index", "  crystal_file sphericalzcw:-1\n",
       at + "no orientation set of that index (0 to 44): sphericalzcw:-1\n", 3},
      {"negative beta count", "  crystal_file alphabeta1,-1\n",
       at + "numbers of angles must be positive: alphabeta1,-1\n", 3},
      {"zero alpha count", "  crystal_file alphabeta0,4\n",
       at + "numbers of angles must be positive: alphabeta0,4\n", 3},
      {"zero beta count", "  crystal_file beta0\n", at + "numbers of angles must be positive: beta0\n",
       3},
      {"negative zcw count", "  crystal_file zcw-1\n",
       at + "Unrecognised number of orientations.  Next allowed number is 1\n" + index_hint +
           "zcw:<set no.> e.g. zcw:8\n",
       3},
      {"powderquality past the last set", "  crystal_file zcw:3\n  powderquality 45\n",
       "At line 8 of run.in: no orientation set of that index (0 to 44): zcw:45\n", 3},
      {"infinite angle in a file", "  crystal_file endless\n",
       at + "Crystal orientations file holds a value that is not a finite number (row 2): endless\n",
       3},
      {"five columns", "  crystal_file five\n",
       at + "Crystal orientations file must have 3 or 4 columns: five\n", 3},
      {"no such file", "  crystal_file nothing\n", at + "Failed to open nothing" + unknown_file, 3},
      {"short SIMPSON file", "  crystal_file short\n", at + "Failed to open short" + unknown_file,
       3},
      {"zero count", "  crystal_file zero\n", at + "Failed to open zero" + unknown_file, 3},
      {"huge count", "  crystal_file huge\n", at + "Failed to open huge" + unknown_file, 3},
      {"count not whole", "  crystal_file half\n",
       at + "Crystal orientations file half.cry: the count of orientations, 2.5, is not a whole "
            "number\n",
       3},
      {"count with letters", "  crystal_file lettered.cry\n",
       at + "Crystal orientations file lettered.cry: the count of orientations, 2x, is not a "
            "whole number\n",
       3},
      {"no positive weight", "  crystal_file weightless\n",
       "Warning: found invalid weighting factor(s) (<=0.0) in .cry file\n" + at +
           "Crystal orientations file has no positive total weight: weightless\n",
       3},
      {"negative weight", "  crystal_file negative\n",
       "Warning: found invalid weighting factor(s) (<=0.0) in .cry file\n" + at +
           "Crystal orientations file holds a negative weight (row 2: -2): negative\n",
       3},
      {"flags on a file", "  crystal_file three -hemisphere -reverse\n",
       "Warning: range qualifier flags have no effect on explicit sample (ignored)\n", 0},
      {"quality of a file", "  crystal_file three\n  powderquality 5\n",
       "At line 8 of run.in: cannot modify powderquality for this sampling\n", 3},
      {"quality of a single orientation", "  crystal_file single 1 2 3\n  powderquality 5\n",
       "At line 8 of run.in: cannot modify powderquality for this sampling\n", 3},
      {"quality too low", "  crystal_file beta10\n  powderquality 1\n",
       "At line 8 of run.in: invalid powder quality (>=2)\n", 3},
      {"quality of a powder array", "  crystal_file {zcw:3}\n  powderquality 5\n",
       "At line 8 of run.in: cannot combine powderquality with array over powder orientations\n", 3},
      {"quality changed", "  crystal_file beta10\n  powderquality 12\n", "", 0},
      {"second crystal_file", "  crystal_file zcw:3\n  crystal_file zcw:4\n",
       "At line 8 of run.in: Can't reuse this directive\n", 3},
  };
  // Names without an extension are plain matrix files; those in .cry are SIMPSON files, which most
  // cases request without the extension. In short.cry the count is 10 but nine records follow, and
  // in huge.cry two billion are announced and one is there: both must end in an ordinary input
  // error.
  const std::map<std::string, std::string> files{
      {"five", "0 0 0 0 1\n1 1 1 1 1\n"},
      {"three", "0 0 1\n90 45 2\n180 90 1\n"},
      {"endless", "0 0 1\ninf 45 2\n"},
      {"short.cry", "10\n0 0 1\n1 1 1\n2 2 1\n3 3 1\n4 4 1\n5 5 1\n6 6 1\n7 7 1\n8 8 1\n"},
      {"zero.cry", "0\n"},
      {"huge.cry", "2000000000\n0 0 1\n"},
      {"half.cry", "2.5\n0 45 10 1\n30 50 20 1\n"},
      {"lettered.cry", "2x\n0 45 10 1\n30 50 20 1\n"},
      {"weightless", "0 0 0\n90 90 0\n"},
      {"negative", "0 0 1\n90 90 -2\n"},
  };
  for (const Case& c : cases) {
    // A copy for each case, so that the shared files stay the same and only run.in changes.
    std::map<std::string, std::string> all = files;
    all["run.in"] = input(c.lines);
    const qarvel_result run = run_qarvel({all, {"run.in"}, "", {}});
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
  }
}

// Without an argument powderquality prints the current value, and it prints <undefined> where
// there is none that could be set.
TEST(CrystalFile, PowderqualityPrintsTheSettableQuality) {
  struct Case {
    const char* sampling;
    const char* out;
  };
  // For zcw:8 the value is the set index, for beta12 the number of beta angles, and for
  // alphabeta3,7 the second number, the beta count. Set 1 lies below 2, the lowest quality the
  // directive accepts, and prints as undefined, as do a single orientation and an explicit file.
  const Case cases[] = {
      {"zcw:8", "powderquality: 8\n"},
      {"zcw:1", "powderquality: <undefined>\n"},
      {"beta12", "powderquality: 12\n"},
      {"alphabeta3,7", "powderquality: 7\n"},
      {"single 0 0 0", "powderquality: <undefined>\n"},
      {"three", "powderquality: <undefined>\n"},
  };
  for (const Case& c : cases) {
    // The file three is present in each run, though only the last case asks for it.
    const qarvel_result run = run_qarvel(
        {{{"run.in", input(std::string("  crystal_file ") + c.sampling + "\n  powderquality\n")},
          {"three", "0 0 1\n90 45 2\n180 90 1\n"}},
         {"run.in"},
         "",
         {}});
    EXPECT_EQ(run.out, c.out) << c.sampling;
    EXPECT_EQ(run.status, 0) << c.sampling << run.err;
  }
  // zcw144 is set 10 once the method is built; before, the count.
  const qarvel_result before = run_qarvel(
      {{{"run.in", input("  crystal_file zcw144\n  powderquality\n")}}, {"run.in"}, "", {}});
  EXPECT_EQ(before.out, "powderquality: 144\n");
}

TEST(CrystalFile, SimpsonFileNameIsBuiltWhole) {
  // Longer than the 127 characters at which the reader cuts its messages. Appending .cry gives
  // 154, and the file is found only if no part of the name is lost on the way.
  const std::string name(150, 'c');
  const qarvel_result run = run_qarvel({{{"run.in", input("  crystal_file " + name + "\n")},
                                         {name + ".cry", "2\n0 0 1\n90 90 1\n"}},
                                        {"run.in"},
                                        "",
                                        {}});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// Calls the reader directly to fix its layout rules: a count first, then that many records of 3 or
// 4 numbers, all as wide as the first. What follows the last counted record is ignored.
TEST(CrystalFile, ReadsSimpsonCrystalFiles) {
  testing::TemporaryDirectory directory;
  struct Case {
    const char* what;
    const char* text;
    // Checked for successful reads only; the failing cases leave both at 0.
    size_t rows, cols;
    const char* error;  // the message; a trailing blank: the path follows
  };
  const Case cases[] = {
      {"two records", "2\n0 0 0.5\n90 180 0.5\n", 2, 3, nullptr},
      {"one line", "  2 0 0 0.5 90 180 0.5", 2, 3, nullptr},
      {"hexadecimal count", "0x2\n0 0 0.5\n90 180 0.5\n", 2, 3, nullptr},
      {"trailing text", "1\n45 90 1\nanything\n", 1, 3, nullptr},
      {"exponents", "1\n4.5e1 9E1 1e0\n", 1, 3, nullptr},
      {"four columns", "2\n0 45 10 1\n30 50 20 1\n", 2, 4, nullptr},
      {"blank lines, CRLF, no last newline", "\r\n2\r\n\r\n 0 45 10 1\r\n\t30 50 20 1", 2, 4,
       nullptr},
      {"records of another width after the last", "1\n0 45 10 1\n1 2\n", 1, 4, nullptr},
      {"short", "3\n0 0 1\n1 1 1\n", 0, 0, "Corrupt SIMPSON crystal file?"},
      {"short record", "2\n0 0 1\n1 1\n", 0, 0, "line 3 holds 2 numbers, the first record 3"},
      {"three after four", "3\n0 45 10 1\n\n30 50 1\n1 2 3 4\n", 0, 0,
       "line 4 holds 3 numbers, the first record 4"},
      {"two records a line", "2\n0 0 1 90 90 1\n", 0, 0, "line 2 holds 6 numbers, not 3 or 4"},
      {"a record over two lines", "\n1\n0 0\n1\n", 0, 0, "line 3 holds 2 numbers, not 3 or 4"},
      {"text record", "1\n0 zero 1\n", 0, 0, "Corrupt SIMPSON crystal file?"},
      {"number run into text", "1\n0 1e5x 1\n", 0, 0, "Corrupt SIMPSON crystal file?"},
      {"no count", "abc\n", 0, 0, "read_simpsoncry: failed to parse "},
      {"empty", "", 0, 0, "read_simpsoncry: failed to parse "},
      {"zero count", "0\n", 0, 0, "read_simpsoncry: failed to parse "},
      {"negative count", "-3\n0 0 1\n", 0, 0, "read_simpsoncry: failed to parse "},
      {"huge count", "2147483647\n0 0 1\n", 0, 0, "Corrupt SIMPSON crystal file?"},
  };
  for (const Case& c : cases) {
    // The same path is overwritten for each case, which keeps the path in the expected messages
    // constant.
    const std::string path = directory.file("set.cry");
    testing::write_bytes(path, c.text);
    Matrix<double> m;
    if (c.error) {
      try {
        read_simpsoncry(m, path.c_str());
        ADD_FAILURE() << c.what << ": no error";
      } catch (const Failed& failure) {
        std::string expected = c.error;
        // The table cannot know the temporary path, so a message ending in a blank gets it
        // appended here.
        if (expected.back() == ' ') expected += path;
        EXPECT_EQ(std::string(failure.what()), expected) << c.what;
      }
      // After a refusal there is no matrix whose shape could be checked.
      continue;
    }
    read_simpsoncry(m, path.c_str());
    // Asserted rather than expected, so that a wrong shape ends the test at once.
    ASSERT_EQ(m.rows(), c.rows) << c.what;
    ASSERT_EQ(m.cols(), c.cols) << c.what;
  }
  // With three columns the first two are angles and come back in radians, 90 as pi/2 and 180 as
  // pi. The third is the weight and keeps its value of 0.25; converting it too would distort the
  // weighting.
  Matrix<double> m;
  testing::write_bytes(directory.file("set.cry"), "2\n0 0 0.5\n90 180 0.25\n");
  read_simpsoncry(m, directory.file("set.cry").c_str());
  EXPECT_DOUBLE_EQ(m(1, 0), M_PI / 2);
  EXPECT_DOUBLE_EQ(m(1, 1), M_PI);
  EXPECT_EQ(m(1, 2), 0.25);
  // A fourth number is gamma, in degrees like the others; the last the weight.
  testing::write_bytes(directory.file("set.cry"), "1\n0 45 90 0.75\n");
  read_simpsoncry(m, directory.file("set.cry").c_str());
  EXPECT_DOUBLE_EQ(m(0, 1), M_PI / 4);
  EXPECT_DOUBLE_EQ(m(0, 2), M_PI / 2);
  EXPECT_EQ(m(0, 3), 0.75);
  // The messages with a path stop at 127 characters.
  const std::string missing = directory.file(std::string(200, 'm'));
  try {
    read_simpsoncry(m, missing.c_str());
    ADD_FAILURE() << "no error";
  } catch (const Failed& failure) {
    const std::string text = failure.what();
    EXPECT_EQ(text.size(), 127u);
    // The end is cut and the start kept, so the reason stays readable even when the path does not
    // fit.
    EXPECT_EQ(text, ("read_simpsoncry: failed to open " + missing).substr(0, 127));
  }
}

// The weight column is used because it is stored as read; an angle would pass through the
// conversion to radians and lose the exact bits.
TEST(CrystalFile, SimpsonNumbersAreTheValuesStrtodGives) {
  // The weights (not converted from degrees) bit for bit against strtod of the same text,
  // which the formatted reading gave: signs, zeros, subnormals, the limits, hexadecimal,
  // infinities and decimal strings at the edge of rounding.
  const char* const numbers[] = {"1",
                                 "-0",
                                 "+2.5",
                                 "0.1",
                                 "6.28356e-3",
                                 "1e-320",
                                 "4.9406564584124654e-324",
                                 "2.2250738585072011e-308",
                                 "1.7976931348623157e308",
                                 "1e400",
                                 "-1e-400",
                                 "0x1.8p1",
                                 "inf",
                                 "-Infinity",
                                 "9007199254740993",
                                 "0.30000000000000004441",
                                 "123456789012345678901234567890e-20",
                                 ".5",
                                 "5."};
  testing::TemporaryDirectory directory;
  // The count line is taken from the array, so a number can be added without touching anything
  // else.
  std::string text = std::to_string(std::size(numbers)) + "\n";
  for (const char* number : numbers) text += std::string("0 0 ") + number + "\n";
  testing::write_bytes(directory.file("set.cry"), text);
  Matrix<double> m;
  {
    const testing::Capture err(std::cerr);  // the warning of weights <= 0
    read_simpsoncry(m, directory.file("set.cry").c_str());
  }
  // The loop below indexes numbers by row, so the two lengths must agree before it starts.
  ASSERT_EQ(m.rows(), std::size(numbers));
  for (size_t r = 0; r < m.rows(); r++) {
    const double expected = std::strtod(numbers[r], nullptr);
    // Compared as bytes because == calls -0 and 0 equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&m(r, 2), &expected, sizeof expected), 0)
        << numbers[r] << ": " << m(r, 2) << " against " << expected;
  }
}

TEST(CrystalFile, FourColumnSimpsonFileIsAThreeAngleSet) {
  // The same orientations as a SIMPSON file of four columns (found by its name and by the name
  // without .cry) and as an explicit matrix file of alpha, beta, gamma and weight give the same
  // FID, under spinning where gamma matters; one line of another width refuses the file with
  // its name and line.
  const std::string run_in =
      "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 0 5000 0.3 0 0 0\n}\n"
      "par {\n  np 8\n  sw 20000\n  spin_rate 5000\n  crystal_file SET\n"
      "  start_operator I1x\n  detect_operator I1p\n}\n";
  const std::map<std::string, std::string> sets{
      {"four.cry", "2\n0 45 10 1\n30 50 20 3\n"},
      {"four_matrix", "0 45 10 1\n30 50 20 3\n"},
      {"uneven.cry", "2\n0 45 10 1\n30 50 3\n"},
  };
  const auto run = [&](const std::string& set) {
    std::map<std::string, std::string> files = sets;
    std::string text = run_in;
    // Works on a copy of the template, so the next run still finds SET in it.
    files["run.in"] = text.replace(text.find("SET"), 3, set);
    return run_qarvel({files, {"run.in"}, "", {}});
  };
  const qarvel_result matrix = run("four_matrix");
  // Must hold before the FID is fetched, since at() throws when the run wrote no file.
  ASSERT_EQ(matrix.status, 0) << matrix.err;
  const std::string& expected = matrix.files.at("run.fid");
  for (const char* name : {"four.cry", "four"}) {
    const qarvel_result cry = run(name);
    EXPECT_EQ(cry.status, 0) << name << cry.err;
    EXPECT_EQ(cry.err, "") << name;
    // The data files are compared as whole texts, so the two ways of reading must agree in every
    // printed digit.
    EXPECT_EQ(cry.files.at("run.fid"), expected) << name;
  }
  for (const char* name : {"uneven.cry", "uneven"}) {
    const qarvel_result refused = run(name);
    EXPECT_EQ(refused.status, 3) << name;
    EXPECT_EQ(refused.err,
              "At line 10 of run.in: Crystal orientations file uneven.cry: line 3 holds 3 numbers, "
              "the first record 4\n")
        << name;
  }
}

// Weights are relative: at the ends of the range of numbers (1e308, whose sum overflows, and
// 1e-320, a subnormal number) they give the FID of the same ratios at ordinary size.
TEST(CrystalFile, WeightsAtTheEndsOfTheRangeKeepTheirRatios) {
  const std::string run_in =
      "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 0 5000 0.3 0 0 0\n}\n"
      "par {\n  np 8\n  sw 20000\n  crystal_file set.cry\n"
      "  start_operator I1x\n  detect_operator I1p\n}\n";
  // The weights are passed as text, so that hexadecimal and subnormal values reach the program's
  // own number reader unchanged.
  const auto run = [&](const char* w1, const char* w2) {
    const std::string set = std::string("2\n0 45 10 ") + w1 + "\n30 50 20 " + w2 + "\n";
    return run_qarvel({{{"run.in", run_in}, {"set.cry", set}}, {"run.in"}, "", {}});
  };
  // The reference has the ratio 1 to 1.5, which every scaled pair below repeats.
  const qarvel_result ordinary = run("1", "1.5");
  ASSERT_EQ(ordinary.status, 0) << ordinary.err;
  const std::string& expected = ordinary.files.at("run.fid");
  struct Case {
    const char* w1;
    const char* w2;
    double tolerance;  // -1: bit for bit (exact powers of two)
  };
  // 0x3p999 is 3 * 2^999 = 1.5 * 2^1000, so scaling by a power of two changes no digit and the
  // output must be identical. Decimal scales round, hence 1e-14. Near 1e-320 doubles are about
  // 4.94e-324 apart, so 1e-320 is only some 2024 steps and may be off by half of one, about 0.025
  // percent: hence 1e-3.
  const Case cases[] = {
      {"0x1p1000", "0x3p999", -1},
      {"0x1p-1060", "0x3p-1061", -1},  // subnormal, exact
      {"1e308", "1.5e308", 1e-14},     // the sum overflows
      {"1e-300", "1.5e-300", 1e-14},
      {"1e-320", "1.5e-320", 1e-3},  // subnormal: the ratio within the few bits it has
  };
  for (const Case& c : cases) {
    const qarvel_result scaled = run(c.w1, c.w2);
    ASSERT_EQ(scaled.status, 0) << c.w1 << scaled.err;
    // A subnormal weight is still greater than 0 and must not draw the warning about invalid
    // weights.
    EXPECT_EQ(scaled.err, "") << c.w1;
    if (c.tolerance < 0) {
      EXPECT_EQ(scaled.files.at("run.fid"), expected) << c.w1;
      continue;
    }
    // Where rounding is allowed the files are parsed and compared point by point, by the size of
    // the complex difference, instead of as text.
    const std::vector<std::complex<double>> got =
        testing::parse_data_file(scaled.files.at("run.fid")).data;
    const std::vector<std::complex<double>> want = testing::parse_data_file(expected).data;
    // The loop runs over got and indexes want with the same k, so the lengths must match first.
    ASSERT_EQ(got.size(), want.size()) << c.w1;
    for (size_t k = 0; k < got.size(); k++)
      EXPECT_NEAR(std::abs(got[k] - want[k]), 0.0, c.tolerance) << c.w1 << " point " << k;
  }
}

// The matrix is changed in place: the columns before the last go from degrees to radians, and the
// last is checked as the weight.
TEST(CrystalFile, WeightCheckConvertsAnglesAndWarnsOnce) {
  Matrix<double> m(2, 4, 0.0);
  m(0, 0) = 180.0;
  m(0, 2) = 90.0;
  m(0, 3) = 1.0;
  m(1, 1) = 45.0;
  // A zero weight draws the warning but is not an error at this point, and the value is left at 0.
  // The refusal of a set without positive total weight shows up when crystal_file is run, as in
  // the "weightless" case, where two zero weights also give a single warning.
  m(1, 3) = 0.0;
  const testing::Capture err(std::cerr);
  check_orientation_weights(m);
  EXPECT_DOUBLE_EQ(m(0, 0), M_PI);
  EXPECT_DOUBLE_EQ(m(0, 2), M_PI / 2);
  EXPECT_DOUBLE_EQ(m(1, 1), M_PI / 4);
  // Had the last column been converted with the angles, this would be pi/180 instead of 1.
  EXPECT_EQ(m(0, 3), 1.0);
  EXPECT_EQ(m(1, 3), 0.0);
  EXPECT_EQ(err.text(), "Warning: found invalid weighting factor(s) (<=0.0) in .cry file\n");
}

}  // namespace CrystalFile_test
}  // namespace korvex
