// The frequency-domain acquisition of the master object over spinsys blocks: the lines of the
// static, diagonal static, spinning and diagonal spinning paths, folded into the window of
// the repeat period, against the FID that the time-domain acquisition gives; the total
// intensity, ED matching, the constant signal and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "sim/driver/SpectrumLines.h"
#include "sim/input/HistogramMaker.h"
#include "sim/input/ProgramServices.h"
#include "tests/sim/driver/master_acquisition_testing.h"

namespace korvex {
namespace FrequencyDomainAcquisition_test {

using namespace master_acquisition_testing;
using spinsys_testing::run_result;

// Real and imaginary parts differ in size and sign, so a factor that was dropped, conjugated or
// applied twice would change the amplitudes.
const complex scale(0.8, -0.3);

// In the child: the lines of add_freq as "values <label>", and "window <label> <W>".
void print_lines(MasterObj& master, const std::string& label, const BlockedOperator& sigma,
                 const complex& factor, double t = 0.0) {
  // A fresh record for each call, so the printed values belong to this call alone.
  LineRecord lines;
  master.add_freq(lines, sigma, t, plain_acquisition(), factor);
  print_values(label, lines.as_values());
}

// At time zero the oscillating factor of each line is 1, so the plain sum of the amplitudes must
// equal the first FID point. This checks intensities only; frequencies are checked by rebuilding
// the whole FID.
double total_error(const std::vector<LineRecord::Line>& lines, const complex& first) {
  complex sum(0.0);
  for (const auto& l : lines) sum += l.amplitude;
  return abs(sum - first);
}

// One 1H at 1000 Hz: one line, whatever the form; the static spectra are not folded.
TEST(FrequencyDomainAcquisition, StaticLinesAgreeWithTheFID) {
  constexpr std::size_t np = 32;
  // The options set below are globals, so they are changed inside the isolated run and the results
  // come back only as printed text. The lambda captures nothing, which is why np has to be
  // constexpr.
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    // 7000 Hz lies beyond the half width of 5000 Hz, so a line that was folded by mistake would
    // appear at 3000 Hz in magnitude and fail the frequency check.
    s.spinsys = "proton_frequency 400e6\nnuclei 1H\nshift 1 7000\n";
    s.np = np;
    s.sw = 10000;
    s.mode = 1;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    const BlockedOperator minus = total(master, 1, '-');
    acquisition().detect_op = total(master, 1, '+');
    std::printf("timing %zu %d\n", acquisition().observations_per_period,
                acquisition_pointbypoint ? 1 : 0);
    for (int real : {1, 0}) {
      option_realhamiltonian = real;
      // The timing is set up again after each change of the Hamiltonian form, before either
      // acquisition runs.
      retime(master);
      const std::string name = real ? "diagonal" : "complex";
      print_lines(master, name, sigma, scale);
      print_values(name + "_fid", td(master, np, sigma, 0.0, scale));
      acquisition().ED_matched = true;
      // Fx is (F+ + F-)/2 and F+ detects only the F- half, so starting from F- with half the
      // factor must give the same lines as Fx with the full factor.
      print_lines(master, name + "_ED", minus, scale * 0.5);
      // Switched off again so that the next pass computes its plain lines and its FID without
      // matching.
      acquisition().ED_matched = false;
    }
    // The loop ends with the complex form selected, so these lines are comparable with those
    // labelled "complex". The option should change nothing except for a warning.
    sideband = 1;
    print_lines(master, "sideband", sigma, scale);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("timing 1 0"), std::string::npos) << run.out;
  auto values = read_values(run.out);
  for (const char* name : {"diagonal", "complex"}) {
    SCOPED_TRACE(name);
    const std::vector<complex>& fid = values[std::string(name) + "_fid"];
    // Must hold before fid[0] is read, as an empty vector has no first element.
    ASSERT_EQ(fid.size(), np);
    // For one spin 1/2 the trace of F+ Fx is 1/2, which leaves half the scale factor at time zero.
    EXPECT_NEAR(abs(fid[0] - 0.5 * scale), 0.0, 1e-12);
    for (const std::string suffix : {"", "_ED"}) {
      const std::vector<LineRecord::Line> lines = as_lines(values[name + suffix]);
      ASSERT_EQ(lines.size(), 1u) << suffix;
      // 7 kHz stays outside the window of 10 kHz
      EXPECT_NEAR(std::fabs(lines[0].frequency), 7000.0, 1e-6) << suffix;
      EXPECT_LT(total_error(lines, fid[0]), 1e-12) << suffix;
      // The rebuilt FID uses the dwell time 1/sw = 1e-4 s. Unlike the check on the magnitude
      // above, it also fails if the frequency has the wrong sign.
      EXPECT_LT(difference(fid_of(lines, 1e-4, np), fid), 1e-9) << suffix;
    }
  }
  EXPECT_EQ(values["sideband"], values["complex"]);
  EXPECT_NE(run.err.find("sideband ignored in static/time-domain simulation"), std::string::npos)
      << run.err;
}

// 13C with shift anisotropy at 5 kHz MAS, sw 20 kHz and 4 gamma angles: 4 observations per
// rotor period, sidebands out to about 15 kHz folded into [-10 kHz, 10 kHz).
TEST(FrequencyDomainAcquisition, SpinningSidebandsFoldIntoTheWindow) {
  constexpr std::size_t np = 24;
  constexpr double width = 20000;
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 13C\nshift 1 2000 10000 0.4\n";
    s.np = np;
    s.sw = width;
    s.spin_rate = 5000;
    s.gamma_angles = 4;
    s.mode = 1;
    s.alpha = 0.4;
    s.beta = 1.1;
    s.gamma = 0.2;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    const BlockedOperator minus = total(master, 1, '-');
    acquisition().detect_op = total(master, 1, '+');
    // The order of the values matters: the last pass leaves the complex form with a single gamma
    // angle and no matching, which is the state the histogram below relies on.
    for (int real : {1, 0})
      for (int gamma : {4, 1}) {
        option_realhamiltonian = real;
        gamma_angles = gamma;
        retime(master);
        std::printf("timing %zu %zu\n", acquisition().observations_per_period,
                    acquisition().gamma_compute_steps);
        const std::string name = std::string(real ? "diagonal" : "complex") + (gamma > 1 ? "_gamma" : "");
        // The start time of 30 us is 0.15 of the 200 us rotor period, so lines and FID agree only
        // if both take the initial rotor phase into account.
        print_lines(master, name, sigma, scale, 3e-5);
        print_values(name + "_fid", td(master, np, sigma, 3e-5, scale));
        acquisition().ED_matched = true;
        print_lines(master, name + "_ED", minus, scale * 0.5, 3e-5);
        acquisition().ED_matched = false;
      }
    // the lines of the complex single-gamma form binned into a spectrum row of 16 points
    List<complex> row(16L, complex(0.0));
    {
      HistogramMaker maker(row, width);
      master.add_freq(maker.histogram(), sigma, 3e-5, plain_acquisition(), scale);
      // The lost sum is read from the maker's histogram, so it has to be printed before the maker
      // goes out of scope.
      print_values("lost", std::vector<complex>{maker.histogram().lostsum()});
    }
    print_values("row", row);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("timing 4 4"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("timing 4 0"), std::string::npos) << run.out;
  auto values = read_values(run.out);
  for (const char* name : {"diagonal", "diagonal_gamma", "complex", "complex_gamma"}) {
    SCOPED_TRACE(name);
    const std::vector<complex>& fid = values[std::string(name) + "_fid"];
    ASSERT_EQ(fid.size(), np);
    for (const std::string suffix : {"", "_ED"}) {
      const std::vector<LineRecord::Line> lines = as_lines(values[name + suffix]);
      // Sidebands are 5 kHz apart and the window is 20 kHz wide, which leaves four distinct places
      // for the folded lines of the one transition.
      ASSERT_GT(lines.size(), 3u) << suffix;
      for (const auto& l : lines) {
        // The window is half open: -10 kHz is allowed, +10 kHz has to fold to the other edge.
        EXPECT_GE(l.frequency, -width / 2) << suffix;
        EXPECT_LT(l.frequency, width / 2) << suffix;
      }
      EXPECT_LT(total_error(lines, fid[0]), 1e-9) << suffix;
      EXPECT_LT(difference(fid_of(lines, 1 / width, np), fid), 1e-9) << suffix;
    }
  }
  // each line in the bin of its frequency (bins centred on k sw / 16 - sw / 2), or lost
  std::vector<complex> binned(16, complex(0.0));
  complex lost(0.0);
  for (const auto& l : as_lines(values["complex"])) {
    // The bins are 1250 Hz wide and the added 625 Hz centres them. A line at 0 Hz gives 10625 * 16
    // / 20000 = 8.5, hence bin 8, and one at -10 kHz gives 0.5, hence bin 0. From 9375 Hz upwards
    // the position reaches 16 and the line counts as lost. The position is never negative for a
    // folded line, so the cast rounds down.
    const double position = (l.frequency + width / 2 + width / 32) * 16 / width;
    if (position < 16)
      binned[static_cast<std::size_t>(position)] += l.amplitude;
    else
      lost += l.amplitude;
  }
  EXPECT_LT(difference(values["row"], binned), 1e-12);
  ASSERT_EQ(values["lost"].size(), 1u);
  EXPECT_NEAR(abs(values["lost"][0] - lost), 0.0, 1e-12);
  // Binning may move intensity but not drop it: the row and the lost sum together must give the
  // first FID point.
  complex total = values["lost"][0];
  for (const complex& z : values["row"]) total += z;
  EXPECT_NEAR(abs(total - values["complex_fid"][0]), 0.0, 1e-9);
  // the stepped spinning propagation against the exact diagonal one
  EXPECT_LT(difference(values["complex_fid"], values["diagonal_fid"]), 1e-4);
  EXPECT_LT(difference(values["complex_gamma_fid"], values["diagonal_gamma_fid"]), 1e-4);
  // Makes sure that averaging over gamma has a visible effect here; otherwise the gamma cases
  // would repeat the single-angle ones and prove nothing.
  ASSERT_GT(difference(values["diagonal_fid"], values["diagonal_gamma_fid"]), 1e-3);
}

// Each refusal is provoked by one wrong setting, which is put right before the next call, so that
// every message can be traced to its own cause.
TEST(FrequencyDomainAcquisition, RefusalsAndTheEmptyHamiltonian) {
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H 1H\nshift 1 1000\njcoupling 1 2 40\n";
    s.np = 8;
    s.mode = 1;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 2, 'x');
    acquisition().detect_op = total(master, 2, '+');
    // Shared by all five calls, of which only the last is expected to deliver lines.
    LineRecord lines;
    acquisition_pointbypoint = true;
    print_caught([&] { master.add_freq(lines, sigma, 0.0, plain_acquisition(), scale); });
    acquisition_pointbypoint = false;
    // Kept because the later calls need the valid period back.
    const double period = acquisition().repeat_period;
    acquisition().repeat_period = 0.0;
    print_caught([&] { master.add_freq(lines, sigma, 0.0, plain_acquisition(), scale); });
    acquisition().repeat_period = period;
    acquisition().observations_per_period = 0;
    print_caught([&] { master.add_freq(lines, sigma, 0.0, plain_acquisition(), scale); });
    // Brings back a usable observation count after the zero, so the next call gets as far as the
    // eigenvalue check.
    retime(master);
    selected_eigenvalue_block = 3;
    print_caught([&] { master.add_freq(lines, sigma, 0.0, plain_acquisition(), scale); });
    selected_eigenvalue_block = 0;
    print_caught([&] { master.add_freq(lines, sigma, 0.0, plain_acquisition(), scale); });
    selected_eigenvalue_block = eigenvalue_unset;
    print_values("lines", lines.as_values());
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Caught add_freq\nCaught add_freq\nCaught add_freq\n"
                         "Caught BaseMetaObj::eigenvalue out of range\nnothing caught\n"),
            std::string::npos)
      << run.out;
  // eigenvalue block 0 alone is the whole spectrum: 4 lines of total Tr(F+ Fx) = 2
  const std::vector<LineRecord::Line> lines = as_lines(read_values(run.out)["lines"]);
  // Two coupled spins give two doublets, hence four lines. Each spin contributes 1/2 times the two
  // states of its partner, so the trace is 1 + 1 = 2.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_LT(total_error(lines, 2.0 * scale), 1e-12);

  // an acquisition sequence: ignored by the diagonal form; the static form asks the fragment
  // (here never built) for its duration
  const run_result sequence = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H\nshift 1 1000\n";
    s.np = 8;
    s.mode = 1;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    acquisition().detect_op = total(master, 1, '+');
    Fragment fragment;
    const ActionDirectAcq& with_sequence = *new ActionDirectAcq(&fragment, 0.0, 0.0);
    for (int real : {1, 0}) {
      option_realhamiltonian = real;
      retime(master);
      LineRecord record;
      print_caught([&] { master.add_freq(record, sigma, 0.0, with_sequence, scale); });
      print_values(real ? "diagonal" : "complex", record.as_values());
    }
  });
  ASSERT_EQ(sequence.status, 0) << sequence.err;
  // The number after the label counts values, not lines: the single line of one proton is stored
  // as a frequency and an amplitude.
  EXPECT_NE(sequence.out.find("nothing caught\nvalues diagonal 2\n"), std::string::npos) << sequence.out;
  // The refused call must leave its record empty.
  EXPECT_NE(sequence.out.find("Caught CompSequence: info requested while sequence is in undefined state\n"
                              "values complex 0\n"),
            std::string::npos)
      << sequence.out;

  const run_result empty = spinsys_testing::isolated([] {
    setup s;
    // With neither shifts nor couplings the Hamiltonian is empty and the signal does not evolve.
    s.spinsys = "proton_frequency 400e6\nnuclei 1H 1H\n";
    s.np = 8;
    s.mode = 1;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 2, 'y');
    acquisition().detect_op = total(master, 2, '+');
    acquisition_pointbypoint = true;  // not looked at for an empty Hamiltonian
    print_lines(master, "lines", sigma, scale);
  });
  ASSERT_EQ(empty.status, 0) << empty.err;
  const std::vector<LineRecord::Line> constant = as_lines(read_values(empty.out)["lines"]);
  // A constant signal is a single line at exactly zero frequency, carrying the whole intensity.
  ASSERT_EQ(constant.size(), 1u);
  EXPECT_EQ(constant[0].frequency, 0.0);
  // Tr(F+ Fy) is 2i for two spins, because F+ contains i Fy and Tr(Fy Fy) is 2. Times the scale
  // this gives 0.6 + 1.6i.
  EXPECT_NEAR(abs(constant[0].amplitude - complex(0.0, 2.0) * scale), 0.0, 1e-14);
}

}  // namespace FrequencyDomainAcquisition_test
}  // namespace korvex
