// The frequency-domain branch of the direct acquisition: the master object's lines through
// histogram_add_line into a histogram over the row, binned or, in pseudohistogram mode, as
// the time-domain signal; the minimum intensity, folding into the window, the logged
// frequencies and the warning of spinning without -fold.
#include "sim/driver/FrequencyDomain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvex/List"
#include "sim/driver/HistogramDirectives.h"
#include "sim/driver/SpectrumLines.h"
#include "sim/input/HistogramMaker.h"
#include "sim/state/TransitionsLog.h"
#include "tests/sim/driver/master_acquisition_testing.h"

namespace korvex {
namespace FrequencyDomain_test {

using namespace master_acquisition_testing;
using spinsys_testing::run_result;

const complex scale(0.8, -0.3);

// In the child: the row that add_frequency_domain fills from sigma at time t.
List<complex> frequency_row(MasterObj& master, std::size_t n, const BlockedOperator& sigma, double t) {
  List<complex> row(static_cast<long>(n), complex(0.0));
  add_frequency_domain(master, row, master.iscomplex(), sigma, t, plain_acquisition(), scale);
  return row;
}

// In a child: the FID of the time-domain acquisition and the pseudohistogram row of np
// points of 13C with shift anisotropy, static or spinning (with -fold).
run_result pseudohistogram_run(double spin_rate, std::size_t np) {
  return spinsys_testing::isolated([=] {
    reset_histogram_settings();
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 13C\nshift 1 1500 6000 0.4\n";
    s.np = static_cast<int>(np);
    s.sw = 20000;
    s.mode = 2;
    s.spin_rate = spin_rate;
    s.gamma_angles = spin_rate != 0.0 ? 4 : 1;
    s.alpha = 0.4;
    s.beta = 1.1;
    if (spin_rate != 0.0) histogram_flags_word = HISTOGRAM_FOLD;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    acquisition().detect_op = total(master, 1, '+');
    print_values("fid", td(master, np, sigma, 0.0, scale));
    print_values("pseudo", frequency_row(master, np, sigma, 0.0));
  });
}

// Pseudohistogram mode gives the FID of the time-domain acquisition: static, and spinning
// (lines folded into the window of sw, which the sampled signal cannot tell apart).
TEST(FrequencyDomain, PseudohistogramEqualsTheTimeDomainFID) {
  constexpr std::size_t np = 48;
  std::vector<complex> fids[2];
  for (const int spinning : {0, 1}) {
    SCOPED_TRACE(spinning);
    const run_result run = pseudohistogram_run(spinning ? 5000.0 : 0.0, np);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(run.err, "");
    auto values = read_values(run.out);
    const std::vector<complex>& fid = values["fid"];
    ASSERT_EQ(fid.size(), np);
    EXPECT_GT(abs(fid[0]), 0.1);
    EXPECT_LT(difference(values["pseudo"], fid), 1e-8);
    fids[spinning] = fid;
  }
  // The spinning signal is not the static one.
  EXPECT_GT(difference(fids[0], fids[1]), 1e-3);
}

// Histogram mode: a static line outside the window is lost, folded in under -fold (and then
// logged at its folded frequency), and dropped below the minimum intensity.
TEST(FrequencyDomain, LinesIntoTheRowHistogram) {
  constexpr std::size_t n = 16;
  constexpr double sw = 10000;
  spinsys_testing::run_result run;
  testing::TemporaryDirectory directory;
  const std::string log = directory.file("lines");
  run = spinsys_testing::isolated([&] {
    reset_histogram_settings();
    lost_histogram_counts.create(0);  // earlier tests of this process may have lost lines
    lost_histogram_intensity.create(0);
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H\nshift 1 7000\n";
    s.np = static_cast<int>(n);
    s.sw = sw;
    s.mode = 1;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    acquisition().detect_op = total(master, 1, '+');
    LineRecord lines;
    master.add_freq(lines, sigma, 0.0, plain_acquisition(), scale);
    print_values("lines", lines.as_values());
    print_values("plain", frequency_row(master, n, sigma, 0.0));
    print_values("lost", lost_histogram_intensity);
    histogram_flags_word = HISTOGRAM_FOLD;
    open_transitions_log(log.c_str());
    print_values("folded", frequency_row(master, n, sigma, 0.0));
    close_histogram_log();
    line_threshold = 0.5 * abs(scale) * 1.001;
    print_values("dropped", frequency_row(master, n, sigma, 0.0));
    line_threshold = 0.5 * abs(scale) * 0.999;
    print_values("kept", frequency_row(master, n, sigma, 0.0));
  });
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(run.err, "");
  auto values = read_values(run.out);
  const std::vector<LineRecord::Line> lines = as_lines(values["lines"]);
  ASSERT_EQ(lines.size(), 1u);
  const LineRecord::Line line = lines[0];
  EXPECT_NEAR(std::fabs(line.frequency), 7000.0, 1e-6);
  EXPECT_NEAR(abs(line.amplitude), 0.5 * abs(scale), 1e-12);
  const std::vector<complex> zeros(n, complex(0.0));
  EXPECT_EQ(values["plain"], zeros);
  ASSERT_EQ(values["lost"].size(), 1u);
  EXPECT_LT(abs(values["lost"][0] - line.amplitude), 1e-12);
  // Folded by one sw into the bins centred on k sw / n - sw / 2.
  const double folded = line.frequency > 0 ? line.frequency - sw : line.frequency + sw;
  const std::size_t bin = static_cast<std::size_t>((folded + sw / 2 + sw / (2 * n)) * n / sw);
  std::vector<complex> expected = zeros;
  expected[bin] = line.amplitude;
  EXPECT_LT(difference(values["folded"], expected), 1e-12);
  EXPECT_EQ(values["dropped"], zeros);
  EXPECT_EQ(values["kept"], values["folded"]);
  char text[128];
  std::snprintf(text, sizeof text, "%g %g %g\n", line.amplitude.real(), line.amplitude.imag(),
                folded);
  EXPECT_EQ(testing::read_bytes(log), text);
}

// Spinning without -fold warns once; with -fold, or static, nothing.
TEST(FrequencyDomain, SpinningWithoutFoldWarnsOnce) {
  struct Case {
    double spin_rate;
    int flags;
    const char* err;
  };
  const Case cases[] = {
      {0.0, 0, ""},
      {5000.0, HISTOGRAM_FOLD, ""},
      {5000.0, 0,
       "Warning: frequency domain MAS propagation but without folding of spectral histogram\n"
       "Consider adding histogram method -fold to par (future warnings of this type "
       "suppressed)\n"},
  };
  for (const Case& c : cases) {
    const run_result run = spinsys_testing::isolated([&] {
      reset_histogram_settings();
      setup s;
      s.spinsys = "proton_frequency 400e6\nnuclei 1H\nshift 1 1000\n";
      s.np = 8;
      s.sw = 10000;
      s.mode = 1;
      s.spin_rate = c.spin_rate;
      MasterObj& master = make_master(s);
      histogram_flags_word = c.flags;
      const BlockedOperator sigma = total(master, 1, 'x');
      acquisition().detect_op = total(master, 1, '+');
      frequency_row(master, 8, sigma, 0.0);
      frequency_row(master, 8, sigma, 0.0);
    });
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(run.err, c.err) << c.spin_rate << " " << c.flags;
  }
}

}  // namespace FrequencyDomain_test
}  // namespace korvex
