// addsignals: lines added to FIDs by formula and to spectra at their bins, variable lists,
// printed forms and refusals.
#include "sim/processing/ProcessSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processsignals_test {

using korvex::complex;
using process_testing::check_golden;
using process_testing::parse_command;
using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;

// sum over the lines of a exp(i p) exp(2 pi i f k / sw).
std::vector<complex> lines(size_t n, double sw, const std::vector<double>& f,
                           const std::vector<double>& a, const std::vector<double>& p) {
  // Reference signal, computed independently of the command. Frequency and width share a unit, so
  // f / sw is the number of turns per point, and the phase is taken in degrees.
  std::vector<complex> fid(n, complex(0.0));
  for (size_t l = 0; l < f.size(); ++l)
    for (size_t k = 0; k < n; ++k) {
      // The three lists are indexed together, so a and p must be at least as long as f; a shared
      // amplitude has to be written out per line.
      const cplx z = a[l] * std::exp(cplx(0.0, p[l] * pi / 180.0 + 2 * pi * f[l] * k / sw));
      fid[k] += complex(z.real(), z.imag());
    }
  return fid;
}

TEST(ProcessSignals, TimeDomainLines) {
  const processing_state t(true, 1000.0);
  const std::vector<complex> zero(4, complex(0.0));
  // 250 in a width of 1000 is a quarter turn per point, which gives 1, i, -1, -i. In the next
  // check a phase of 90 degrees and an amplitude of 2 start the same cycle at 2i.
  check_golden({"addsignals 250 1", zero, t, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, t});
  check_golden({"addsignals 250 2 90", zero, t, {{0, 2}, {-2, 0}, {0, -2}, {2, 0}}, t});
  const std::vector<complex> start(16, complex(0.5, 0.25));
  std::vector<complex> expected = lines(16, 1000.0, {100, -37.5}, {1, 2}, {0, 0});
  // The lines are added to what the row already holds, so the starting offset must survive in the
  // result.
  for (complex& z : expected) z += complex(0.5, 0.25);
  check_golden({"addsignals [100,-37.5] [1,2]", start, t, expected, t});
  // A single amplitude serves both frequencies, while the phases are taken one per line.
  check_golden({"addsignals [100,200] 1 [30,-60]", std::vector<complex>(16, complex(0.0)), t,
                lines(16, 1000.0, {100, 200}, {1, 1}, {30, -60}), t});
}

TEST(ProcessSignals, FrequencyDomainLinesLandInTheirBins) {
  // 64 bins of 100 Hz, zero frequency at bin 32.
  const processing_state f(false, 6400.0);
  // The bin is 32 + f / 100, so 100 lands in bin 33 and -200 in bin 30.
  std::vector<complex> expected(64, complex(0.0));
  expected[33] = complex(1.0);
  expected[30] = complex(2.0);
  check_golden({"addsignals [100,-200] [1,2]", std::vector<complex>(64, complex(0.0)), f, expected, f});
  // The capture has to be in place before the command runs. A phase of 45 in the frequency domain
  // must leave the line purely real and be reported as ignored.
  korvex::testing::Capture errors(std::cerr);
  check_golden({"addsignals 100 [1] 45", std::vector<complex>(64, complex(0.0)), f,
                [] {
                  std::vector<complex> one(64, complex(0.0));
                  one[33] = complex(1.0);
                  return one;
                }(),
                f});
  EXPECT_NE(errors.text().find(
                "Warning: non-zero phase parameter has been ignored (frequency domain addsignals)"),
            std::string::npos)
      << errors.text();
}

TEST(ProcessSignals, PrintedFormsNamesAndWarnings) {
  std::string warnings;
  ProcessCommand* zero = nullptr;
  {
    // The scope ends the capture before the later checks; the warning about zero amplitudes is
    // already there after parsing, without any exec.
    korvex::testing::Capture errors(std::cerr);
    zero = &parse_command("addsignals 100 0");
    warnings = errors.text();
  }
  EXPECT_NE(warnings.find("amplitudes are all zero (or missing).  Note that argument order is "
                          "<freq> <amp> <phase>."),
            std::string::npos)
      << warnings;
  EXPECT_EQ(process_testing::printed(*zero), "addsignals 100 0");
  ProcessCommand& three = parse_command("addsignals [1,2] 3 [4,5]");
  // Printing flattens the lists, so the brackets that separated frequencies, amplitudes and phases
  // are gone.
  EXPECT_EQ(process_testing::printed(three), "addsignals 1 2 3 4 5");
  EXPECT_EQ(three.flags(), 1);
  std::ostringstream names;
  // The ids 7, 15 and 4 select frequency, intensity and phase; the set calls below use the same
  // ids.
  for (int subsid : {7, 15, 4}) {
    three.printvariablename(names, subsid);
    names << ' ';
  }
  EXPECT_EQ(names.str(), "addsignals_frequency addsignals_intensity addsignals_phase ");
  // A scalar replaces the amplitude 3 with 9, and the list replaces both frequencies; the phases 4
  // and 5 must stay untouched.
  three.set(9.0, 15);
  korvex::List<double> frequencies(2, 7.0);
  three.set(frequencies, 7);
  EXPECT_EQ(process_testing::printed(three), "addsignals 7 7 9 4 5");
  // An id that names no argument is an internal error in both set and printvariablename.
  EXPECT_THROW(three.set(1.0, 3), korvex::InternalError);
  std::ostringstream bad;
  EXPECT_THROW(three.printvariablename(bad, 3), korvex::InternalError);
  EXPECT_EQ(list_value(frequencies, 1), 7.0);
  // A list of one element answers for any index, here 5, which fits the way a single amplitude
  // serves several lines.
  korvex::List<double> one(1, 3.0);
  EXPECT_EQ(list_value(one, 5), 3.0);
}

TEST(ProcessSignals, Refusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(std::vector<complex>(4, complex(0.0)),
                                             processing_state(true, 1000.0));
  // The single amplitude is no obstacle to two lines, but three phases cannot be matched with two
  // frequencies.
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { parse_command("addsignals [100,200] 1 [0,0,0]").exec(data); }),
              ::testing::ExitedWithCode(3), "addsignals: lists have different lengths");
  // A width of 0 counts as undefined; the turns per point, f / sw, would have no value.
  DataStore unset = process_testing::row_data(std::vector<complex>(4, complex(0.0)),
                                              processing_state(true, 0.0));
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { parse_command("addsignals 100 1").exec(unset); }),
      ::testing::ExitedWithCode(3), "Can't apply addsignals when spectral width is undefined");
}

}  // namespace processsignals_test
