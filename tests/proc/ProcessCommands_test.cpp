// The processing program's own commands run by the program on data sets the tests build:
// add, sum, splitsincos, ftindirect, baselinecorrect and autophase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "proc/ProcessCommands.h"
#include "sim/input/Dimensions.h"
#include "tests/proc/proc_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace ProcessCommands_test {

using testing::qarvel_result;
using testing::qarvel_run;
using testing::ascii_values;
using testing::run_qarvel;
using testing::simpson_file;
using point = std::complex<double>;
using points = std::vector<point>;

// The run is taken by value, so the program name is set on a copy and overrides whatever the
// caller had put there.
qarvel_result run_tolvenk(qarvel_run run) {
  run.program = "Tolvenk";
  return run_qarvel(run);
}

::testing::AssertionResult near(const points& got, const points& want, double tolerance = 1e-12) {
  // Sizes are compared first, because the loop below indexes want by the positions of got.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " values, expected " << want.size();
  // The tolerance is absolute. The test is written as a negated <=, so a NaN in either list fails
  // too: every comparison with NaN is false, and a plain > would let it pass.
  for (size_t i = 0; i < got.size(); ++i)
    if (!(std::abs(got[i] - want[i]) <= tolerance))
      return ::testing::AssertionFailure() << "value " << i << ": " << got[i] << " vs " << want[i];
  return ::testing::AssertionSuccess();
}

// Runs proc {lines; save out -ascii} on data.fid; the values written.
struct processed {
  qarvel_result run;
  // Stays empty when the run left no file named out, which is how a refused run shows up here.
  points values;
};

processed process(const std::string& lines, const std::string& data,
                  std::vector<std::pair<std::string, std::string>> more = {},
                  std::vector<std::string> flags = {}) {
  qarvel_run run;
  run.files = {{"run.in", "proc {\n" + lines + "  save out -ascii\n}\n"}, {"data.fid", data}};
  for (auto& file : more) run.files.insert(file);
  // Flags come first on the command line, then the input file, then the data file it is applied
  // to.
  run.args = flags;
  run.args.push_back("run.in");
  run.args.push_back("data.fid");
  processed result{run_tolvenk(run), {}};
  // A refused run writes no out, so the file is looked up with find; at would throw before the
  // caller could check the status and the message.
  const auto out = result.run.files.find("out");
  if (out != result.run.files.end()) result.values = ascii_values(out->second);
  return result;
}

// Point i is scale (1 + i, 0.5 - 0.25 i): ramp(8, 1.0) starts (1, 0.5), (2, 0.25), (3, 0). No two
// points are equal and the two parts change at different rates, so a moved point or swapped parts
// cannot pass unnoticed.
points ramp(size_t n, double scale) {
  points values;
  for (size_t i = 0; i < n; ++i) values.emplace_back(scale * (1.0 + i), scale * (0.5 - 0.25 * i));
  return values;
}

TEST(ProcessAdd, AddsScalesAndSubtracts) {
  const points a = ramp(8, 1.0), b = ramp(8, 0.75);
  const std::string a_file = simpson_file(a, 1, 1000, 0, true), b_file = simpson_file(b, 1, 1000, 0, true);
  // A missing scale counts as 1. The last case subtracts the data file from the data read from it,
  // so every point must come out 0.
  const struct {
    const char* line;
    double scale;
    const points* added;
  } cases[] = {{"add b.fid", 1.0, &b}, {"add b.fid -1", -1.0, &b}, {"add b.fid 2.5", 2.5, &b},
               {"add data.fid -1", -1.0, &a}};
  for (const auto& c : cases) {
    const processed result =
        process(std::string("  ") + c.line + "\n", a_file, {{"b.fid", b_file}}, {"-verbose"});
    EXPECT_EQ(result.run.status, 0) << c.line << ": " << result.run.err;
    EXPECT_EQ(result.run.err, "") << c.line;
    points want;
    // For "add b.fid 2.5", point 1 is (2, 0.25) + 2.5 (1.5, 0.1875) = (5.75, 0.71875).
    for (size_t i = 0; i < a.size(); ++i) want.push_back(a[i] + c.scale * (*c.added)[i]);
    EXPECT_TRUE(near(result.values, want)) << c.line;
    // The newline right after the command matters: the listing must repeat it as typed, without
    // adding a default scale to "add b.fid".
    EXPECT_NE(result.run.out.find(std::string("Processing to be applied:\n") + c.line + "\n"),
              std::string::npos)
        << result.run.out;
  }
}

// A different shape ends the run, while a different width or domain only draws a warning and the
// points are still added.
TEST(ProcessAdd, ShapeWidthsAndDomains) {
  const std::string a = simpson_file(ramp(8, 1.0), 1, 1000, 0, true);
  // The width tolerance is relative: against 1000 Hz, 1000.009 is off by 9e-6 and passes silently,
  // while 1000.011 is off by 1.1e-5 and is reported, rounded to 1.00001 kHz.
  const struct {
    const char* what;
    std::string added;
    std::string err;
    int status;
  } cases[] = {
      {"two rows", simpson_file(ramp(16, 1.0), 2, 1000, 500, true),
       "At line 2 of run.in: Can't add data set f (2x8) to current data set (1x8)\n", 3},
      {"width within 1e-5", simpson_file(ramp(8, 1.0), 1, 1000.009, 0, true), "", 0},
      {"width beyond 1e-5", simpson_file(ramp(8, 1.0), 1, 1000.011, 0, true),
       "Warning: apparently mismatched spectral widths: sw of current data set=1 kHz, sw of "
       "added data set=1.00001 kHz (direct dimension)\n",
       0},
      {"other width", simpson_file(ramp(8, 1.0), 1, 1250, 0, true),
       "Warning: apparently mismatched spectral widths: sw of current data set=1 kHz, sw of "
       "added data set=1.25 kHz (direct dimension)\n",
       0},
      {"other domain", simpson_file(ramp(8, 1.0), 1, 1000, 0, false),
       "Warning: current and added data set apparently in different domains - dimension: "
       "direct\n",
       0},
  };
  for (const auto& c : cases) {
    const processed result = process("  add f\n", a, {{"f", c.added}});
    EXPECT_EQ(result.run.err, c.err) << c.what;
    EXPECT_EQ(result.run.status, c.status) << c.what;
    // The refusal stops the block before its final save, so there is nothing to read; after a
    // warning all 8 points are written.
    EXPECT_EQ(result.values.size(), c.status ? 0u : 8u) << c.what;
  }
  // The file is read while the block is: nothing runs.
  const processed missing = process("  echo first\n  add missing.fid\n", a);
  EXPECT_EQ(missing.run.err,
            "At line 3 of run.in: Couldn't open data set: missing.fid: No such file or directory (use verbose -general for "
            "more information)\n");
  EXPECT_EQ(missing.run.out, "");
  EXPECT_EQ(missing.run.status, 3);
}

TEST(ProcessSum, RowsAddUpToOne) {
  const points three = ramp(12, 1.0);
  const processed summed = process("  sum\n", simpson_file(three, 3, 1000, 500, true));
  EXPECT_EQ(summed.run.status, 0) << summed.run.err;
  // The sums start from zero, and i % 4 is the column: column 0 collects points 0, 4 and 8, (1,
  // 0.5) + (5, -0.5) + (9, -1.5) = (15, -1.5).
  points want(4);
  for (size_t i = 0; i < 12; ++i) want[i % 4] += three[i];
  EXPECT_TRUE(near(summed.values, want));
  // One state left: a one-row SIMPSON file without the indirect width.
  const processed saved = process("  sum\n  save s -simpson\n", simpson_file(three, 3, 1000, 500, true));
  // The 30 characters reach into the FORMAT line, so an NI or SW1 line anywhere before it would
  // shift the text and fail the comparison.
  EXPECT_EQ(saved.run.files.at("s").substr(0, 30), "SIMP\nNP=4\nSW=1000\nTYPE=FID\nFOR");

  const points one = ramp(4, 2.0);
  const processed single = process("  sum\n  save s -simpson\n", simpson_file(one, 1, 1000, 0, true));
  EXPECT_TRUE(near(single.values, one));
  // With a single row, sum must change nothing: the file equals, header included, the one saved
  // without it.
  EXPECT_EQ(single.run.files.at("s"), process("  save s -simpson\n", simpson_file(one, 1, 1000, 0, true))
                                          .run.files.at("s"));
}

TEST(ProcessSplitSinCos, HalvesBecomeRows) {
  // Rows (a b c d) and (e f g h) become (a b), (c d), (e f), (g h).
  const points data = ramp(8, 1.0);
  const processed split =
      process("  splitsincos\n  save s -simpson\n", simpson_file(data, 2, 1000, 500, true));
  EXPECT_EQ(split.run.status, 0) << split.run.err;
  // The halves of a row already lie one after the other, so the values keep their order and only
  // the shape changes.
  EXPECT_TRUE(near(split.values, data));
  // NP halves from 4 to 2 and NI doubles from 2 to 4, while the direct width stays 1000.
  EXPECT_NE(split.run.files.at("s").find("NP=2\nSW=1000\nNI=4\n"), std::string::npos);

  // Six points in two rows make three columns, which cannot be halved.
  const processed odd = process("  splitsincos\n", simpson_file(ramp(6, 1.0), 2, 1000, 500, true));
  // Only the text from the command's name on is compared, whatever stands before it.
  EXPECT_EQ(odd.run.err.substr(odd.run.err.find("splitsincos")),
            "splitsincos applied to data with odd number of columns\n");
  EXPECT_EQ(odd.run.status, 3);

  // One row of 8 splits to 4 and then to 2 columns. Both commands meet frequency-domain data, but
  // the exact comparison allows one warning only.
  const processed spectrum =
      process("  splitsincos\n  splitsincos\n", simpson_file(ramp(8, 1.0), 1, 1000, 0, false));
  EXPECT_EQ(spectrum.run.err,
            "Warning: splitsincos applied to frequency domain data (future warnings of this type "
            "suppressed)\n");
  EXPECT_EQ(spectrum.run.status, 0);
}

// The transform of ft on one list: the shift (odd points negated) and the halved first
// point of time-domain data, then X_k = sum_n y_n exp(+2 pi i n k / N).
points reference_ft(points y, bool inverse) {
  // y is a copy, changed in place before a plain double sum, which gives a result independent of
  // any fast transform.
  const size_t n = y.size();
  // Negating the odd points multiplies y_n by exp(i pi n), which moves zero frequency to k = N/2
  // for even N.
  for (size_t i = 1; i < n; i += 2) y[i] = -y[i];
  y[0] *= 0.5;
  points x(n);
  // Only the sign of the exponent depends on inverse; the shift and the halved first point apply
  // both ways.
  const double sign = inverse ? -1.0 : 1.0;
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < n; ++j)
      x[k] += y[j] * std::polar(1.0, sign * 2 * std::numbers::pi * double(j * k) / double(n));
  return x;
}

// The bins are 8000 / 16 = 500 Hz apart, so 1500 Hz falls exactly on one. Each row turns the
// signal by 3/16 of a circle, three whole turns over the 16 rows. Changing ni, sw1 or nu1 moves
// the peak bins that the test states as numbers.
struct indirect_set {
  size_t ni = 16;
  double sw1 = 8000, nu1 = 1500;
  points t2{{1.0, 0.0}, {0.5, 0.25}, {0.25, -0.5}, {-0.125, 0.0}};
  point signal(size_t r) const {
    return std::polar(1.0, 2 * std::numbers::pi * nu1 * double(r) / sw1);
  }
};

TEST(ProcessFTIndirect, PhaseModulatedAndStatesGiveTheTransformOfFt) {
  const indirect_set set;
  const size_t np = set.t2.size();
  points modulation;
  // The transform along t1 is linear, so it is enough to transform the t1 factor alone and
  // multiply by s(t2) afterwards.
  for (size_t r = 0; r < set.ni; ++r) modulation.push_back(set.signal(r));
  // Phase-modulated rows exp(2 pi i nu1 t1) s(t2).
  points phase;
  for (size_t r = 0; r < set.ni; ++r)
    for (const point& s : set.t2) phase.push_back(set.signal(r) * s);
  // States: each row the cosine and then the sine modulation of s(t2).
  points states;
  // A file row holds 8 points, 4 of cosine and 4 of sine; splitsincos then turns the 16 rows into
  // 32 rows of 4, cosine and sine alternating.
  for (size_t r = 0; r < set.ni; ++r) {
    for (const point& s : set.t2) states.push_back(set.signal(r).real() * s);
    for (const point& s : set.t2) states.push_back(set.signal(r).imag() * s);
  }
  for (const bool inverse : {false, true}) {
    SCOPED_TRACE(inverse ? "-inv" : "forward");
    const points f = reference_ft(modulation, inverse);
    // The line: k = 5 of 16, (5 - 8) x 500 Hz = -1500 Hz, the side of the spectrum on which ft
    // puts exp(+2 pi i nu t); -inv mirrors it to k = 11, +1500 Hz.
    size_t peak = 0;
    // The peak stands clear: at its bin the 16 terms add in phase to 15.5, the first being halved,
    // while every other bin is left with magnitude 0.5.
    for (size_t k = 0; k < f.size(); ++k)
      if (std::abs(f[k]) > std::abs(f[peak])) peak = k;
    EXPECT_EQ(peak, inverse ? 11u : 5u);
    const std::string flag = inverse ? " -inv" : "";

    points want_phase;
    for (size_t k = 0; k < set.ni; ++k)
      for (const point& s : set.t2) want_phase.push_back(f[k] * s);
    const processed pm = process("  ftindirect" + flag + "\n", simpson_file(phase, set.ni, 2000, set.sw1, true));
    EXPECT_EQ(pm.run.status, 0) << pm.run.err;
    EXPECT_TRUE(near(pm.values, want_phase, 1e-12));

    // Row 2k: Re F_k s, row 2k + 1: Im F_k s.
    points want_states;
    // The cosine and sine rows count as the real and imaginary parts of one modulation, so the
    // parts of F_k multiply the complex s separately and must not be mixed with its own imaginary
    // part.
    for (size_t k = 0; k < set.ni; ++k) {
      for (const point& s : set.t2) want_states.push_back(f[k].real() * s);
      for (const point& s : set.t2) want_states.push_back(f[k].imag() * s);
    }
    const processed st = process("  splitsincos\n  ftindirect" + flag + "\n",
                                 simpson_file(states, set.ni, 2000, set.sw1, true));
    EXPECT_EQ(st.run.status, 0) << st.run.err;
    EXPECT_TRUE(near(st.values, want_states, 1e-12));
    EXPECT_EQ(st.values.size(), 2 * set.ni * np);
  }
}

TEST(ProcessFTIndirect, VerboseReportAndRefusals) {
  const indirect_set set;
  points states;
  // Eight file rows become 16 after splitsincos, and it is this later count that the report gives.
  for (size_t r = 0; r < 8; ++r) {
    for (const point& s : set.t2) states.push_back(set.signal(r).real() * s);
    for (const point& s : set.t2) states.push_back(set.signal(r).imag() * s);
  }
  const processed report =
      process("  splitsincos\n  ftindirect\n", simpson_file(states, 8, 2000, set.sw1, true), {}, {"-verbose"});
  EXPECT_NE(report.run.out.find(
                "\nPerforming ftindirect over 16 data rows assuming amplitude (States) modulated "
                "data.\n"),
            std::string::npos)
      << report.run.out;
  const struct {
    const char* what;
    std::string lines;
    std::string data;
    const char* err;
  } refusals[] = {
      {"one row", "  ftindirect\n", simpson_file(ramp(4, 1.0), 1, 2000, 0, true),
       "At line 2 of run.in: ftindirect - data set has no indirect dimension\n"},
      {"odd States rows", "  splitsincos\n  extract 1:2 1:3\n  ftindirect\n",
       simpson_file(states, 8, 2000, set.sw1, true),
       "At line 4 of run.in: ftindirect - States data need an even number of rows\n"},
  };
  for (const auto& c : refusals) {
    const processed result = process(c.lines, c.data);
    EXPECT_EQ(result.run.status, 3) << c.what;
    const std::string& err = result.run.err;
    // The search starts before the final newline, so the last line alone is compared. With a
    // single line rfind gives npos, and npos + 1 is 0, the start of the text.
    EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1), c.err) << c.what << ": " << err;
    EXPECT_EQ(result.run.files.count("out"), 0u) << c.what;
  }
}

TEST(ProcessFTIndirectDeathTest, SkipOfThreeIsRefused) {
  // The statement runs in a child process, so the changed step table does not reach other tests.
  // The message is matched against the child's standard error.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] {
                {
                  dimensions().row_step_table[0] = 3;
                  // Six rows divide evenly by three, so the row count gives no other ground for a
                  // refusal.
                  korvex::Matrix<complex> data(6, 2, complex(1.0));
                  korvex::List<processing_state> states(2, processing_state(true, 1000.0));
                  ProcessFTIndirect(0).exec(data, states);
                };
              }),
              ::testing::ExitedWithCode(3), "ftindirect - skip can only be 1 or 2");
}

TEST(ProcessBaselineCorrect, SubtractsTheMeanOfTheColumns) {
  const points data = ramp(16, 1.0);
  const processed first =
      process("  baselinecorrect 1\n", simpson_file(data, 2, 1000, 500, true), {}, {"-verbose"});
  EXPECT_EQ(first.run.status, 0) << first.run.err;
  points want;
  // Integer division makes i / 8 * 8 the first point of the row: point 11 has point 8 subtracted,
  // (12, -2.25) - (9, -1.5) = (3, -0.75). Each row is corrected by its own column, not by one
  // shared value.
  for (size_t i = 0; i < 16; ++i) want.push_back(data[i] - data[i / 8 * 8]);
  EXPECT_TRUE(near(first.values, want));
  // Column 1 as typed is listed as 0, because the command holds its columns counted from zero.
  EXPECT_NE(first.run.out.find("Processing to be applied:\nbaselinecorrect (0)\n"),
            std::string::npos);
  const processed two = process("  baselinecorrect 2,8\n", simpson_file(data, 2, 1000, 500, true));
  want.clear();
  for (size_t i = 0; i < 16; ++i) {
    const size_t row = i / 8 * 8;
    // Columns 2 and 8 are offsets 1 and 7. In the first row their mean is (5, -0.5), so point 0
    // becomes (-4, 1).
    want.push_back(data[i] - (data[row + 1] + data[row + 7]) / 2.0);
  }
  EXPECT_TRUE(near(two.values, want));

  // Column 0 is wrong for any data and is refused with its line while the block is read; column 9
  // can only be refused once the data set's 8 columns are known.
  const struct {
    const char* line;
    const char* err;
  } refusals[] = {
      {"  baselinecorrect 0\n", "At line 2 of run.in: list contains elements less than 1\n"},
      {"  baselinecorrect 9\n", "Bad data point index (9) when data set has 8 data points\n"},
  };
  for (const auto& c : refusals) {
    const processed result = process(c.line, simpson_file(data, 2, 1000, 500, true));
    EXPECT_EQ(result.run.status, 3) << c.line;
    // Only the end of the error text is compared, so the message may have a prefix.
    EXPECT_EQ(result.run.err.substr(result.run.err.size() - std::strlen(c.err)), c.err)
        << result.run.err;
  }
  // The constructor is called directly with an empty list and must throw by itself, before any
  // data are involved.
  try {
    ProcessBaselineCorrect(korvex::List<size_t>());
    ADD_FAILURE() << "an empty selection was taken";
  } catch (const korvex::InvalidParameter& exc) {
    EXPECT_STREQ(exc.what(), "ProcessBaselineCorrect()");
  }
}

TEST(TolvenkCommands, MissingArgumentGivesTheSyntax) {
  const std::pair<const char*, const char*> cases[] = {
      {"add", "At line 2 of run.in: Missing argument. Syntax: add <data file> [<scale>]\n"},
      {"baselinecorrect",
       "At line 2 of run.in: Missing argument. Syntax: baselinecorrect <columns>\n"},
  };
  for (const auto& [line, message] : cases) {
    // The data are valid and the whole error text is compared, so the syntax message must be the
    // only complaint.
    const processed result =
        process(std::string("  ") + line + "\n", simpson_file(ramp(4, 1.0), 1, 1000, 0, true));
    EXPECT_EQ(result.run.status, 3) << line;
    EXPECT_EQ(result.run.err, message) << line;
  }
}

}  // namespace ProcessCommands_test
}  // namespace korvex
