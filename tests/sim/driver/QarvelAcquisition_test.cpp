// The default direct acquisition end to end: the saved FIDs of static, J-coupled and spinning
// systems against their analytic signals, the refusals of the acquisition set-up, and the
// options that must not change the data.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace QarvelAcquisition_test {

using testing::qarvel_result;
using testing::run_qarvel;
using point = std::complex<double>;

constexpr double pi = 3.14159265358979323846;

using fid_file = testing::data_file;
constexpr auto parse_fid = testing::parse_data_file;

std::string spinsys_input(const std::string& spinsys, const std::string& par) {
  return "spinsys {\n" + spinsys + "}\npar {\n" + par + "}\n";
}

// Runs the program on one input file, which is stored under name and also passed as the last
// argument after the flags. The stem of name decides the saved file, so the default run.in is read
// back as run.fid and a.in as a.fid. Standard input and the environment stay empty; tests that
// need either call run_qarvel directly.
qarvel_result run_input(const std::string& input, std::vector<std::string> flags = {},
                        const std::string& name = "run.in") {
  flags.push_back(name);
  return run_qarvel({{{name, input}}, flags, "", {}});
}

// The FID the run saved under file.
fid_file saved_fid(const qarvel_result& run, const std::string& file) {
  const auto found = run.files.find(file);
  // A missing file is recorded as a non-fatal failure and an empty FID comes back, so the caller
  // goes on. Callers therefore check the size of data before indexing it, or pass it to
  // relative_difference, which turns an empty vector into a failing value.
  if (found == run.files.end()) {
    ADD_FAILURE() << "no " << file << "; stderr: " << run.err;
    return {};
  }
  return parse_fid(found->second);
}

// max |a - b| / max |a|.
double relative_difference(const std::vector<point>& a, const std::vector<point>& b) {
  // Infinity fails every tolerance check, so a truncated or missing FID cannot pass as equal. An
  // all-zero a also fails, since the division below then gives infinity or NaN. The scale comes
  // from a alone, so the reference goes first.
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double largest = 0.0, difference = 0.0;
  for (size_t i = 0; i < a.size(); i++) {
    largest = std::max(largest, std::abs(a[i]));
    difference = std::max(difference, std::abs(a[i] - b[i]));
  }
  return difference / largest;
}

// With proton_par the 1000 Hz shift is sampled every 100 us, so the phase advances by 360 * 1000 /
// 10000 = 36 degrees per point.
const char* const proton_spinsys = "nuclei 1H\nproton_frequency 400e6\nshift 1 1000\n";
const char* const proton_par = "np 64\nsw 10000\nstart_operator I1x\ndetect_operator I1+\n";

const char* const mas_spinsys = "nuclei 13C\nproton_frequency 400e6\nshift 1 2000 10000 0\n";
// At 5000 Hz the rotor period is 200 us, and sw / 5000 is the number of points in it: 10 at 50000,
// 8 at 40000, but 6.4 at 32000, which no whole number of points fits. No operators are written
// here, so these runs depend on the defaults for a single nucleus type.
std::string mas_par(int sw, const char* orientations = "zcw:13", int np = 512) {
  return "np " + std::to_string(np) + "\nsw " + std::to_string(sw) +
         "\nspin_rate 5000\ncrystal_file " + orientations + "\ngamma_angles 10\n";
}

// Must match the program's text exactly, including the two spaces after "slow.".
// UnsynchronisedSpinning searches for it both as present and as absent; the presence check is what
// keeps the absence check meaningful if the wording changes.
const char* const unsynchronised =
    "Warning: could not synchronise acquisition, so calculation may be very slow.  Turn on "
    "verbose -general for more details (or use -nochecks to disable warning)";

TEST(QarvelAcquisition, ShiftedProtonPrecesses) {
  const qarvel_result run = run_input(spinsys_input(proton_spinsys, proton_par), {}, "a.in");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  const fid_file fid = saved_fid(run, "a.fid");
  ASSERT_EQ(fid.data.size(), 64u);
  EXPECT_EQ(fid.header.at("NP"), "64");
  EXPECT_EQ(fid.header.at("SW"), "10000");
  EXPECT_EQ(fid.header.at("TYPE"), "FID");
  // 1H at 400 MHz.
  EXPECT_NEAR(std::stod(fid.header.at("SFRQ")), 400.0, 1e-6) << fid.header.at("SFRQ");
  // The first point is taken before any evolution, so it is tr(I1+ I1x) = 1/2 for one spin and
  // purely real.
  EXPECT_NEAR(fid.data[0].real(), 0.5, 1e-9);
  EXPECT_NEAR(fid.data[0].imag(), 0.0, 1e-9);
  double first_step = 0.0;
  for (size_t k = 0; k < fid.data.size(); k++) {
    EXPECT_NEAR(std::abs(fid.data[k]), 0.5, 1e-9) << k;
    if (k == 0) continue;
    // The argument of the ratio of neighbours is the phase gained in one dwell time. At 36 degrees
    // it stays far from the wrap at 180, so its sign is unambiguous.
    const double step = std::arg(fid.data[k] / fid.data[k - 1]);
    EXPECT_NEAR(std::fabs(step), 36.0 * pi / 180.0, 1e-8) << k;
    // The sense of rotation is not fixed here: only the size of the step is. The first step then
    // sets the sign that later points must share, and the run with shift -1000 must show the
    // opposite one.
    if (k == 1) first_step = step;
    EXPECT_NEAR(step, first_step, 1e-8) << k;
  }
  const qarvel_result reversed = run_input(
      spinsys_input("nuclei 1H\nproton_frequency 400e6\nshift 1 -1000\n", proton_par), {}, "a.in");
  ASSERT_EQ(reversed.status, 0) << reversed.err;
  const fid_file mirror = saved_fid(reversed, "a.fid");
  ASSERT_EQ(mirror.data.size(), 64u);
  for (size_t k = 1; k < mirror.data.size(); k++)
    EXPECT_NEAR(std::arg(mirror.data[k] / mirror.data[k - 1]), -first_step, 1e-8) << k;
}

TEST(QarvelAcquisition, StandardInputSavesDotFid) {
  // The "-" argument reads the input from standard input. With no input name there is no stem, so
  // the result is saved as .fid, and it is the only file because no input file was supplied.
  const qarvel_result run = run_qarvel({{}, {"-"}, spinsys_input(proton_spinsys, proton_par), {}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.files.size(), 1u);
  const fid_file fid = saved_fid(run, ".fid");
  ASSERT_EQ(fid.data.size(), 64u);
  EXPECT_NEAR(std::abs(fid.data[63]), 0.5, 1e-9);
}

TEST(QarvelAcquisition, JCoupledPairModulates) {
  // At sw 2000 the 1000 Hz shift turns the phase by 180 degrees per point. Comparing magnitudes
  // removes that and leaves |cos(pi J t)|, with t = k / 2000: zero at k = 20 and back to 1 at k =
  // 40.
  const qarvel_result run = run_input(
      spinsys_input("nuclei 1H 13C\nproton_frequency 400e6\nshift 1 1000\njcoupling 1 2 50\n",
                    "np 1024\nsw 2000\nstart_operator I1x\ndetect_operator I1+\n"));
  ASSERT_EQ(run.status, 0) << run.err;
  const fid_file fid = saved_fid(run, "run.fid");
  ASSERT_EQ(fid.data.size(), 1024u);
  // tr(I1+ I1x) over the four states of the pair is 1.
  for (size_t k = 0; k < fid.data.size(); k++)
    ASSERT_NEAR(std::abs(fid.data[k]), std::fabs(std::cos(pi * 50.0 * k / 2000.0)), 1e-8) << k;
}

TEST(QarvelAcquisition, SpinningEchoesAtRotorPeriods) {
  const qarvel_result run = run_input(spinsys_input(mas_spinsys, mas_par(50000)), {"-verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Observations per repeat period: 10\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Using gamma compute (gammacompute): Yes\n"), std::string::npos);
  // Gamma-COMPUTE integrates gamma: no explicit gamma loop.
  EXPECT_EQ(run.err.find("Gamma angle is being integrated explicitly"), std::string::npos)
      << run.err;
  const fid_file fid = saved_fid(run, "run.fid");
  ASSERT_EQ(fid.data.size(), 512u);
  // Ten points of 20 us make one 200 us rotor period, after which the anisotropy is refocused for
  // each orientation and the full 1/2 returns. The magnitude hides the phase from the isotropic
  // shift. Point 5 below lies half a period in, between two echoes.
  for (size_t k = 0; k < fid.data.size(); k += 10)
    EXPECT_NEAR(std::abs(fid.data[k]), 0.5, 1e-6) << k;
  // Between echoes the anisotropy dephases the powder.
  EXPECT_LT(std::abs(fid.data[5]), 0.45);
}

// sw 32 kHz at 5 kHz MAS cannot be synchronised. The diagonal Hamiltonian goes point by
// point with its exact propagators: every 4th of its points (125 us) is every 5th of the
// synchronised sw 40 kHz. The complex one integrates in steps of 1 us.
TEST(QarvelAcquisition, UnsynchronisedSpinning) {
  const qarvel_result diagonal = run_input(spinsys_input(mas_spinsys, mas_par(32000, "zcw:3", 128)));
  ASSERT_EQ(diagonal.status, 0) << diagonal.err;
  EXPECT_NE(diagonal.err.find(unsynchronised), std::string::npos) << diagonal.err;
  const fid_file unsynchronised_fid = saved_fid(diagonal, "run.fid");
  ASSERT_EQ(unsynchronised_fid.data.size(), 128u);
  // 160 points at 25 us cover the same 4 ms as 128 points at 31.25 us, so each compared point has
  // a partner: the last, k = 124, maps to 124 / 4 * 5 = 155.
  const qarvel_result synchronised = run_input(spinsys_input(mas_spinsys, mas_par(40000, "zcw:3", 160)));
  ASSERT_EQ(synchronised.status, 0) << synchronised.err;
  EXPECT_EQ(synchronised.err.find(unsynchronised), std::string::npos) << synchronised.err;
  const fid_file synchronised_fid = saved_fid(synchronised, "run.fid");
  ASSERT_EQ(synchronised_fid.data.size(), 160u);
  for (size_t k = 0; k < 128; k += 4)
    EXPECT_LT(std::abs(unsynchronised_fid.data[k] - synchronised_fid.data[k / 4 * 5]), 1e-9) << k;
  // Between echoes the anisotropy dephases the powder.
  EXPECT_LT(std::abs(unsynchronised_fid.data[5]), 0.45);
  // Point by point through the complex Hamiltonian.
  const qarvel_result complex = run_input(spinsys_input(mas_spinsys, mas_par(32000, "zcw:3", 128)),
                                          {"-disable:realhamiltonian"});
  ASSERT_EQ(complex.status, 0) << complex.err;
  const fid_file fid = saved_fid(complex, "run.fid");
  ASSERT_EQ(fid.data.size(), 128u);
  // 32 points are 1 ms, five rotor periods; the error of the 1 us integration step.
  for (size_t k = 0; k < fid.data.size(); k += 32)
    EXPECT_NEAR(std::abs(fid.data[k]), 0.5, 1e-3) << k;
  EXPECT_LT(relative_difference(fid.data, unsynchronised_fid.data), 1e-3);
}

TEST(QarvelAcquisition, PointCountAndSpectralWidth) {
  // The operators are given explicitly because the default start operator prints a warning, which
  // would break the check for an empty err below.
  const char* operators = "start_operator I1x\ndetect_operator I1+\n";
  // One point needs no sw and never warns about synchronisation, spinning or not.
  for (const char* spinning : {"", "spin_rate 5000\ngamma_zero 0\n"}) {
    const qarvel_result single = run_input(spinsys_input(
        mas_spinsys, std::string("np 1\ncrystal_file zcw:3\n") + spinning + operators));
    ASSERT_EQ(single.status, 0) << spinning << single.err;
    EXPECT_EQ(single.err, "") << spinning;
    const fid_file fid = saved_fid(single, "run.fid");
    ASSERT_EQ(fid.data.size(), 1u);
    EXPECT_NEAR(fid.data[0].real(), 0.5, 1e-9);
    EXPECT_NEAR(fid.data[0].imag(), 0.0, 1e-9);
  }
  const struct {
    const char* par;
    const char* err;
  } refusals[] = {
      {"np 16\n", "sw unset (or zero) for direct acquisition with >1 data points\n"},
      {"np 0\nsw 1000\n", "np cannot be <1\n"},
  };
  // Each entry has one fault only: the first leaves out sw with 16 points, the second gives a
  // valid sw with np 0.
  for (const auto& c : refusals) {
    const qarvel_result run =
        run_input(spinsys_input(proton_spinsys, std::string(c.par) + operators));
    EXPECT_EQ(run.status, 3) << c.par;
    const std::string tail = c.err;
    // Only the end of err is compared, so text in front of the message is allowed. The size must
    // be checked first: with a shorter err the unsigned subtraction would wrap and substr would
    // throw.
    ASSERT_GE(run.err.size(), tail.size()) << c.par;
    EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << c.par << run.err;
    EXPECT_EQ(run.files.count("run.fid"), 0u) << c.par;
  }
}

TEST(QarvelAcquisition, HeteronuclearWithoutOperators) {
  const qarvel_result run =
      run_input(spinsys_input("nuclei 1H 13C\njcoupling 1 2 50\n", "np 16\nsw 2000\n"));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "At lines 5-8 of run.in: start_operator and/or detect_operator not set e.g. no default values in "
            "heteronuclear systems\n");
  // The files of a run include its input, so a count of one means that no FID was written.
  EXPECT_EQ(run.files.size(), 1u);  // run.in alone
}

TEST(QarvelAcquisition, HomonuclearDefaultsAreFxAndFplus) {
  const char* spinsys = "nuclei 1H 1H\nshift 1 1000\nshift 2 -500\ndipole 1 2 -2000\n";
  const qarvel_result defaults = run_input(spinsys_input(spinsys, "np 128\nsw 20000\n"));
  ASSERT_EQ(defaults.status, 0) << defaults.err;
  EXPECT_EQ(defaults.err, "Warning: no start_operator specified, defaulting to Fx\n");
  const qarvel_result given = run_input(
      spinsys_input(spinsys, "np 128\nsw 20000\nstart_operator Fx\ndetect_operator F+\n"));
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err, "");
  ASSERT_EQ(defaults.files.count("run.fid"), 1u);
  // The whole file text is compared, header included, so the defaults must lead to exactly the
  // same run as Fx and F+ written out. Only the start operator's default is announced in err.
  EXPECT_EQ(defaults.files.at("run.fid"), given.files.at("run.fid"));
  // tr(F+ Fx) over the four states of the pair is 2.
  EXPECT_NEAR(saved_fid(given, "run.fid").data[0].real(), 2.0, 1e-9);
}

TEST(QarvelAcquisition, WorkersSumTheSameData) {
  const std::string input = spinsys_input(mas_spinsys, mas_par(50000, "zcw:5", 64));
  const qarvel_result serial = run_input(input);
  ASSERT_EQ(serial.status, 0) << serial.err;
  const qarvel_result parallel =
      run_qarvel({{{"run.in", input}}, {"run.in"}, "", {{"QARVEL_NUM_CORES", "3"}}});
  ASSERT_EQ(parallel.status, 0) << parallel.err;
  // Without this check a run that ignored QARVEL_NUM_CORES would compare serial data with serial
  // data and still pass.
  EXPECT_NE(parallel.out.find("Starting parallel system with 3 workers."), std::string::npos);
  // Adding the orientations in another grouping may change the last digits, hence a rounding-level
  // tolerance instead of equality.
  EXPECT_LE(
      relative_difference(saved_fid(serial, "run.fid").data, saved_fid(parallel, "run.fid").data),
      1e-12);
}

TEST(QarvelAcquisition, OptionsLeaveTheDataUnchanged) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<const char*> flags;
    double tolerance;
  };
  const std::string proton = spinsys_input(proton_spinsys, proton_par);
  const std::string pair = spinsys_input("nuclei 1H 1H\ndipole 1 2 -2000\n", "np 128\nsw 20000\n");
  const std::string coupled =
      spinsys_input("nuclei 1H 13C\nproton_frequency 400e6\nshift 1 1000\njcoupling 1 2 50\n",
                    "np 256\nsw 2000\nstart_operator I1x\ndetect_operator I1+\n");
  const std::string mas = spinsys_input(mas_spinsys, mas_par(50000));
  const std::string small_mas = spinsys_input(mas_spinsys, mas_par(50000, "zcw:3", 128));
  // The last case has a looser tolerance because the complex Hamiltonian is integrated in finite
  // steps under spinning, as in UnsynchronisedSpinning. In the static cases the same flag must
  // still agree to 1e-8.
  const Case cases[] = {
      {"proton",
       proton,
       {"-disable:EDmatching", "-disable:mzblocking", "-disable:minimalupdating",
        "-disable:gammacompute", "-disable:realhamiltonian", "-noshortcuts"},
       1e-8},
      {"homonuclear pair",
       pair,
       {"-disable:EDmatching", "-disable:mzblocking", "-disable:minimalupdating",
        "-enable:mzsymmetry", "-disable:realhamiltonian", "-noshortcuts"},
       1e-8},
      {"J-coupled pair",
       coupled,
       {"-disable:EDmatching", "-disable:mzblocking", "-disable:minimalupdating",
        "-disable:realhamiltonian", "-noshortcuts"},
       1e-8},
      {"spinning",
       mas,
       {"-disable:EDmatching", "-disable:mzblocking", "-disable:minimalupdating",
        "-disable:gammacompute"},
       1e-8},
      {"spinning without shortcuts", small_mas, {"-noshortcuts", "-disable:realhamiltonian"}, 1e-3},
  };
  for (const Case& c : cases) {
    const qarvel_result base = run_input(c.input);
    ASSERT_EQ(base.status, 0) << c.name << base.err;
    const std::vector<point> reference = saved_fid(base, "run.fid").data;
    // Flags are tried one at a time against the run without flags, so a failure points to a single
    // option; the trace names the case and flag. A failed ASSERT ends the whole test, leaving
    // later flags and cases untried.
    for (const char* flag : c.flags) {
      SCOPED_TRACE(std::string(c.name) + " " + flag);
      const qarvel_result changed = run_input(c.input, {flag});
      ASSERT_EQ(changed.status, 0) << changed.err;
      EXPECT_LE(relative_difference(reference, saved_fid(changed, "run.fid").data), c.tolerance);
    }
  }
}

}  // namespace QarvelAcquisition_test
}  // namespace korvex
