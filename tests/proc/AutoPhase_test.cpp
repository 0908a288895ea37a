// Automatic phasing run by the processing program on Lorentzian spectra the tests build.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/complex"
#include "proc/AutoPhase.h"
#include "tests/proc/proc_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace AutoPhase_test {

using testing::qarvel_result;
using testing::qarvel_run;
using testing::ascii_values;
using testing::run_qarvel;
using point = std::complex<double>;
using points = std::vector<point>;

constexpr double degree = std::numbers::pi / 180.0;

qarvel_result run_tolvenk(const std::string& lines, const std::string& data,
                          std::vector<std::string> flags = {}) {
  qarvel_run run;
  run.program = "Tolvenk";
  run.files = {{"run.in", "proc {\n" + lines + "}\n"}, {"data", data}};
  run.args = flags;
  run.args.push_back("run.in");
  run.args.push_back("data");
  return run_qarvel(run);
}

// A Lorentzian of width 2 gamma and integral 1000 (Hz) centred on a grid symmetric about 0,
// so that its dispersive part sums to 0, turned by phase degrees.
points lorentzian(size_t n, double sw, double phase) {
  const double gamma = 40.0;
  points values;
  for (size_t k = 0; k < n; ++k) {
    const double nu = (double(k) - 0.5 * double(n - 1)) * sw / double(n);
    const point line = 1000.0 / std::numbers::pi * point(gamma, -nu) / (gamma * gamma + nu * nu);
    values.push_back(line * std::polar(1.0, phase * degree));
  }
  return values;
}

// A SIMPSON text file of the spectra (or FIDs) the tests build: sw 10 kHz, sw1 1 kHz.
std::string simpson(const points& data, size_t rows, bool fid) {
  return testing::simpson_file(data, rows, 10000, 1000, fid);
}

// point k of n times exp(i (p0 + p1 (k/n - 0.5))), in degrees.
points phased(const points& data, double p0, double p1) {
  points result;
  const double n = double(data.size());
  for (size_t k = 0; k < data.size(); ++k)
    result.push_back(data[k] * std::polar(1.0, (p0 + p1 * (double(k) / n - 0.5)) * degree));
  return result;
}

double real_sum(const points& data) {
  double sum = 0.0;
  for (const point& z : data) sum += z.real();
  return sum;
}

double largest_difference(const points& a, const points& b) {
  EXPECT_EQ(a.size(), b.size());
  double largest = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// The zero-order phase at the first point, as phase takes it, then the phase line.
const std::regex zero_report(
    "Autophase successful with zero-order phase: (\\S+) deg \\(phase 0 (\\S+)\\)\n");
const std::regex full_report(
    "Autophase successful with zero-order phase: (\\S+) deg, first-order phase: (\\S+) deg "
    "\\(phase (\\S+) (\\S+)\\); negative part (\\S+)% -> (\\S+)%\n");

TEST(AutoPhase, ZeroOrderReturnsTheLineToAbsorption) {
  const points data = lorentzian(512, 10000, 30);
  const qarvel_result result =
      run_tolvenk("  autophase -zeroonly\n  save out -ascii\n", simpson(data, 1, false));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.out, match, zero_report)) << result.out;
  const double p0 = std::strtod(match[1].str().c_str(), nullptr);
  EXPECT_EQ(match[2].str(), match[1].str());
  EXPECT_LT(std::fabs(std::remainder(p0 + 30.0, 360.0)), 0.1) << p0;
  // One phase for every point: the reported zero order alone.
  const points out = ascii_values(result.files.at("out"));
  EXPECT_LT(largest_difference(out, phased(data, p0, 0.0)), 1e-4 * std::abs(data[256]));
}

TEST(AutoPhase, BothOrdersAbsorbAtLeastAsMuchAsTheZeroOrderAlone) {
  const points data = lorentzian(512, 10000, 30);
  const qarvel_result result =
      run_tolvenk("  autophase\n  save out -ascii\n", simpson(data, 1, false), {"-verbose"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::smatch match;
  const std::string& out = result.out;
  const size_t report = out.find("Autophase successful");
  ASSERT_NE(report, std::string::npos) << out;
  const std::string line = out.substr(report, out.find('\n', report) + 1 - report);
  ASSERT_TRUE(std::regex_match(line, match, full_report)) << line;
  EXPECT_NE(out.find("Optimisation converged after "), std::string::npos) << out;
  const double zero = std::strtod(match[1].str().c_str(), nullptr);
  const double p1 = std::strtod(match[2].str().c_str(), nullptr);
  EXPECT_EQ(match[3].str(), match[2].str());
  EXPECT_EQ(match[4].str(), match[1].str());
  // The zero order pivots at the first point: the centre of the spectrum is turned by
  // zero + p1/2.
  const points phased_out = ascii_values(result.files.at("out"));
  EXPECT_LT(largest_difference(phased_out, phased(data, zero + 0.5 * p1, p1)),
            1e-9 * std::abs(data[256]));
  EXPECT_GE(real_sum(phased_out), real_sum(phased(data, -30.0, 0.0)) - 0.1);
}

TEST(AutoPhase, ReportTypedBackIntoPhaseGivesTheSameBytes) {
  // A line turned by 30 degrees and a first-order ramp of 200 degrees.
  const std::string file = simpson(phased(lorentzian(512, 10000, 0), 30.0, 200.0), 1, false);
  for (const char* flags : {"", " -zeroonly"}) {
    const qarvel_result automatic =
        run_tolvenk(std::string("  autophase") + flags + "\n  save out -matlab\n", file);
    ASSERT_EQ(automatic.status, 0) << automatic.err;
    const size_t at = automatic.out.find("(phase ");
    ASSERT_NE(at, std::string::npos) << automatic.out;
    const std::string line = automatic.out.substr(at + 1, automatic.out.find(')', at) - at - 1);
    const qarvel_result typed = run_tolvenk("  " + line + "\n  save out -matlab\n", file);
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(typed.files.at("out.mat"), automatic.files.at("out.mat")) << line;
  }
}

TEST(AutoPhase, RowsTimeDomainTwodAndSilent) {
  points two = lorentzian(256, 10000, 30);
  const points second = lorentzian(256, 10000, -45);
  two.insert(two.end(), second.begin(), second.end());
  const auto reports = [](const std::string& out) {
    size_t count = 0;
    for (size_t at = out.find("Autophase successful"); at != std::string::npos;
         at = out.find("Autophase successful", at + 1))
      ++count;
    return count;
  };
  const qarvel_result rows = run_tolvenk("  autophase -zeroonly\n", simpson(two, 2, false));
  EXPECT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(reports(rows.out), 2u) << rows.out;
  const qarvel_result whole = run_tolvenk("  autophase -zeroonly -twod\n", simpson(two, 2, false));
  EXPECT_EQ(reports(whole.out), 1u) << whole.out;
  EXPECT_NE(whole.out.find(" (phase 0 "), std::string::npos) << whole.out;
  // A first-order ramp over both rows at once is no phase line.
  const qarvel_result ramp = run_tolvenk("  autophase -twod\n", simpson(two, 2, false));
  EXPECT_EQ(reports(ramp.out), 1u) << ramp.out;
  EXPECT_EQ(ramp.out.find("(phase"), std::string::npos) << ramp.out;
  const qarvel_result silent =
      run_tolvenk("  autophase\n  save out -ascii\n", simpson(two, 2, false), {"-silent"});
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.status, 0);
  EXPECT_GT(largest_difference(ascii_values(silent.files.at("out")), two), 1.0);

  const qarvel_result fid = run_tolvenk("  autophase -zeroonly\n  autophase -zeroonly\n  save out -ascii\n",
                                        simpson(lorentzian(256, 10000, 30), 1, true));
  EXPECT_EQ(fid.err,
            "Warning: autophase applied to time-domain data (future warnings of this type "
            "suppressed)\n");
  EXPECT_EQ(reports(fid.out), 2u) << fid.out;
  EXPECT_EQ(fid.status, 0);
}

TEST(AutoPhase, FailedMinimisationLeavesTheDataAlone) {
  // Finite points whose real sum overflows: every value of the zero-order objective is
  // infinite.
  points data = lorentzian(64, 10000, 30);
  data[10] = point(1e308, 0.0);
  data[11] = point(1e308, 0.0);
  const std::string file = simpson(data, 1, false);
  const qarvel_result result = run_tolvenk("  autophase -zeroonly\n  save out -simpson\n", file);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Optimisation did not converge or failed (autophase ignored)\n");
  EXPECT_EQ(result.status, 0);
  const qarvel_result untouched = run_tolvenk("  save out -simpson\n", file);
  EXPECT_EQ(result.files.at("out"), untouched.files.at("out"));
}

// The phase the report applies at point k of n, in degrees within (-180, 180]: the phase
// line's zero order at the first point and its first-order ramp.
double applied_phase(const std::smatch& report, double k, double n) {
  const double zero = std::strtod(report[1].str().c_str(), nullptr);
  const double first = std::strtod(report[2].str().c_str(), nullptr);
  return std::remainder(zero + first * k / n, 360.0);
}

// A spinning-sideband spectrum is left absorptive. Its FID has rotational echoes: the real
// integral, n FID(t) for the time shift t of a first-order ramp, grows on an echo top or on
// the unhalved second point, and maximising it dephased the sidebands by 30 to 60 degrees.
TEST(AutoPhase, SpinningSidebandsStayAbsorptive) {
  // Lines 50 Hz wide at -2 kHz + m 5 kHz (m = -3 .. 3), as the spectrum of their FID gives
  // them: exp(-2 pi i f t) puts a line at f.
  const size_t n = 1024;
  const double sw = 50000.0;
  const double intensities[] = {0.05, 0.2, 0.6, 1.0, 0.5, 0.15, 0.04};
  points fid(n);
  for (size_t j = 0; j < n; ++j) {
    const double t = double(j) / sw;
    for (int m = -3; m <= 3; ++m)
      fid[j] += intensities[m + 3] * std::polar(std::exp(-std::numbers::pi * 50.0 * t),
                                                 -2.0 * std::numbers::pi * (-2000.0 + 5000.0 * m) * t);
  }
  const qarvel_result result =
      run_tolvenk("  ft\n  autophase\n", testing::simpson_file(fid, 1, sw, 0, true));
  ASSERT_EQ(result.status, 0) << result.err;
  std::smatch report;
  ASSERT_TRUE(std::regex_match(result.out, report, full_report)) << result.out;
  EXPECT_LT(std::strtod(report[6].str().c_str(), nullptr),
            std::strtod(report[5].str().c_str(), nullptr));
  // Line f lies at bin (f + sw/2) n / sw.
  for (int m = -3; m <= 3; ++m) {
    const double k = (-2000.0 + 5000.0 * m + sw / 2.0) * double(n) / sw;
    EXPECT_LT(std::fabs(applied_phase(report, k, double(n))), 5.0) << m << ": " << result.out;
  }
}

// The spinning FID of examples/csa_mas_fid.in, broadened by 50 Hz, and a spectrum that is
// already absorptive: no line is turned by more than 5 degrees, and a second autophase
// leaves the spectrum as the first left it.
TEST(AutoPhase, PhasedSpectraAreLeftPhased) {
  qarvel_run simulation;
  simulation.program = "Qarvel";
  simulation.files = {{"mas.in",
                       "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 20p 100p 0.5\n}\n"
                       "par {\n  np 1024\n  sw 50000\n  spin_rate 5000\n  crystal_file zcw:17\n"
                       "  gamma_angles 10\n  start_operator I1x\n  detect_operator I1+\n}\n"}};
  simulation.args = {"mas.in"};
  const qarvel_result fid = run_qarvel(simulation);
  ASSERT_EQ(fid.status, 0) << fid.err;
  const qarvel_result result =
      run_tolvenk("  addlb 50 0\n  ft\n  autophase\n  save once -ascii\n  autophase\n  save twice -ascii\n",
                  fid.files.at("mas.fid"));
  ASSERT_EQ(result.status, 0) << result.err;
  const size_t end = result.out.find('\n') + 1;
  const std::string first = result.out.substr(0, end);
  std::smatch report;
  ASSERT_TRUE(std::regex_match(first, report, full_report)) << result.out;
  // The centre band at -20 ppm of 100.574 MHz and its sidebands every 5 kHz.
  for (int m = -2; m <= 2; ++m) {
    const double f = -20.0 * 100.574451352 + 5000.0 * m;
    const double k = (f + 25000.0) * 1024.0 / 50000.0;
    EXPECT_LT(std::fabs(applied_phase(report, k, 1024.0)), 5.0) << m << ": " << first;
  }
  EXPECT_EQ(result.out.substr(end, result.out.find('\n', end) - end).find(
                "Autophase left the spectrum as it was: no phases lower its negative part ("),
            0u)
      << result.out;
  EXPECT_EQ(result.files.at("once"), result.files.at("twice"));
  // Absorptive lines (the Lorentzian of these tests) need no phase.
  const points absorptive = lorentzian(512, 10000, 0);
  const qarvel_result none = run_tolvenk("  autophase\n  save out -ascii\n", simpson(absorptive, 1, false));
  EXPECT_EQ(none.out,
            "Autophase left the spectrum as it was: no phases lower its negative part (0%)\n");
  EXPECT_LT(largest_difference(ascii_values(none.files.at("out")), absorptive), 1e-9);
}

TEST(AutoPhase, ObjectiveIsMinusTheRealSumOfThePhasedPoints) {
  const points data = lorentzian(32, 10000, 30);
  List<complex> list(data.size());
  for (size_t i = 0; i < data.size(); ++i) list(i) = complex(data[i].real(), data[i].imag());
  const MinDataObj objective(list);
  const double both[] = {-30.0, 12.0};
  EXPECT_NEAR(objective(BaseList<double>(2, const_cast<double*>(both))),
              -real_sum(phased(data, -30.0, 12.0)), 1e-12);
  const double zero[] = {-30.0};
  EXPECT_NEAR(objective(BaseList<double>(1, const_cast<double*>(zero))),
              -real_sum(phased(data, -30.0, 0.0)), 1e-12);
  EXPECT_EQ(objective.evaluations(), 2u);
}

}  // namespace AutoPhase_test
}  // namespace korvex
