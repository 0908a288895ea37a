// The master object as the simulation program builds it: the acquisition time, the retry
// without mz blocking, the mzsymmetry warning, the default start and detect operators, and
// the options of the par block as a run reports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace QarvelMaster_test {

using testing::qarvel_result;
using testing::run_qarvel;

// The input goes in as the single file run.in, and its name is appended after the caller's flags,
// so options come before the file name on the command line. The result carries the exit status,
// both output streams and the files, which the tests below compare.
qarvel_result run_input(const std::string& input, std::vector<std::string> flags = {}) {
  flags.push_back("run.in");
  return run_qarvel({{{"run.in", input}}, flags, "", {}});
}

// Kept with its final newline because tests compare the whole error stream by equality. Joining
// this string to default_start therefore also fixes the order of the two warnings.
const char* const blocking_warning =
    "Warning: failed to build spin operators using expected blocking and so disabling mz blocking. You may be "
    "able to use the channels directive to selectively disable blocking e.g. for non-secular quadrupoles.\n";
const char* const default_start = "Warning: no start_operator specified, defaulting to Fx\n";

// I1x changes mz by one while I1z conserves it, so their sum does not fit a single mz block
// pattern and the first build fails. The run must still end with status 0 after the retry. Since
// the complete error text is compared, one extra or repeated warning fails the test.
TEST(QarvelMaster, RetryWithoutMzBlocking) {
  const std::string input =
      "spinsys {\n  nuclei 1H 1H\n  dipole 1 2 -8000\n}\npar {\n  np 16\n  sw 10000\n  "
      "detect_operator I1x+I1z\n}\n";
  const qarvel_result verbose = run_input(input, {"-verbose"});
  EXPECT_EQ(verbose.status, 0);
  // The line naming the failed operator is expected with -verbose alone; the quiet run below gives
  // just the two warnings.
  EXPECT_EQ(verbose.err, std::string("Failed to build spin operator: I1x  + I1z (1H)\n") + blocking_warning +
                             default_start);
  EXPECT_NE(verbose.out.find("Blocked nuclei: (1)\n"), std::string::npos);
  const qarvel_result quiet = run_input(input);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, std::string(blocking_warning) + default_start);
  // With blocking off from the start there is no failed first attempt, so neither the operator
  // message nor the blocking warning may appear.
  const qarvel_result unblocked = run_input(input, {"-disable:mzblocking"});
  EXPECT_EQ(unblocked.status, 0);
  EXPECT_EQ(unblocked.err, default_start);
}

TEST(QarvelMaster, DefaultOperators) {
  struct Case {
    const char* spinsys;
    const char* par;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"nuclei 1H 1H\ndipole 1 2 -8000\n", "", 0, default_start},
      {"nuclei 1H 1H\ndipole 1 2 -8000\n", "start_operator I1x\n", 0, ""},
      {"nuclei 1H 13C\ndipole 1 2 -8000\n", "", 3,
       "At lines 5-8 of run.in: start_operator and/or detect_operator not set e.g. no default values in "
       "heteronuclear systems\n"},
      {"nuclei 1H 13C\ndipole 1 2 -8000\n", "start_operator I1x\n", 3,
       "At lines 5-9 of run.in: start_operator and/or detect_operator not set e.g. no default values in "
       "heteronuclear systems\n"},
      {"nuclei 1H 13C\ndipole 1 2 -8000\n", "start_operator I1x\ndetect_operator I1+\n", 0, ""},
      {"nuclei 13C\nshift 1 100 200 0\n", "detect_operator I1x\n", 0, default_start},
  };
  for (const Case& c : cases) {
    const qarvel_result run = run_input(std::string("spinsys {\n") + c.spinsys +
                                        "}\npar {\n  np 16\n  sw 10000\n" + c.par + "}\n");
    EXPECT_EQ(run.status, c.status) << c.spinsys << run.err;
    EXPECT_EQ(run.err, c.err) << c.spinsys << c.par;
  }
}

// The warning is expected for two nucleus types or for a shift, and not for a purely dipolar
// proton pair. It is advisory: in every case the run succeeds and still reports the option as in
// use.
TEST(QarvelMaster, MzSymmetryWarning) {
  const char* warning =
      "Warning: mzsymmetry optimisation explicitly enabled in case where it is unlikely to be appropriate\n";
  struct Case {
    const char* spinsys;
    bool warns;
  };
  const Case cases[] = {
      {"nuclei 1H 13C\ndipole 1 2 -8000\n", true},
      {"nuclei 1H 1H\nshift 1 100 200 0\ndipole 1 2 -8000\n", true},
      {"nuclei 1H 1H\ndipole 1 2 -8000\n", false},
  };
  for (const Case& c : cases) {
    const std::string input =
        std::string("spinsys {\n") + c.spinsys +
        "}\npar {\n  np 16\n  sw 10000\n  start_operator I1x\n  detect_operator I1+\n}\n";
    const qarvel_result enabled = run_input(input, {"-enable:mzsymmetry", "-verbose"});
    EXPECT_EQ(enabled.status, 0) << enabled.err;
    // A search instead of an equality, so other messages in the error stream do not affect the
    // result.
    EXPECT_EQ(enabled.err.find(warning) != std::string::npos, c.warns) << c.spinsys << enabled.err;
    EXPECT_NE(enabled.out.find("Using mz eigenvalue symmetry (mzsymmetry): Yes\n"), std::string::npos);
    // Without the flag even this fragment of the warning must be absent, whatever the spin system.
    const qarvel_result plain = run_input(input);
    EXPECT_EQ(plain.err.find("mzsymmetry optimisation"), std::string::npos);
  }
}

// The acquisition time is np / sw = 1024 / 10000 s = 102.4 ms.
TEST(QarvelMaster, ConstructionListing) {
  const qarvel_result run = run_input(
      "spinsys {\n  nuclei 1H 1H\n  dipole 1 2 -8000\n}\npar {\n  np 1024\n  sw 10000\n  "
      "start_operator I1x\n}\n",
      {"-verbose"});
  EXPECT_EQ(run.status, 0) << run.err;
  const size_t structure = run.out.find("Hamiltonian structure:\nDiagonal: No\nQuadrupole order: 1st\n");
  const size_t acquisition = run.out.find("Acquisition time: 102.4 ms\nOverall quadrupole order: 1\n");
  EXPECT_NE(structure, std::string::npos) << run.out;
  EXPECT_NE(acquisition, std::string::npos) << run.out;
  // A missing acquisition text would give npos, the largest value, and pass this comparison, so
  // the separate npos checks above are needed.
  EXPECT_LT(structure, acquisition);
  EXPECT_NE(run.out.find("eigenvalues=1 (const integer)\n"), std::string::npos);
  EXPECT_NE(run.out.find("rotor_angle=54.736 (const real)\n"), std::string::npos);
  EXPECT_EQ(run.out.find("rotor_phase"), std::string::npos);
  // A single point under spinning reverses two expectations of the static run: rotor_phase is now
  // listed and the acquisition time is not.
  const qarvel_result spinning = run_input(
      "spinsys {\n  nuclei 1H 1H\n  dipole 1 2 -8000\n}\npar {\n  np 1\n  spin_rate 10000\n"
      "  start_operator I1x\n}\n",
      {"-verbose"});
  EXPECT_EQ(spinning.status, 0) << spinning.err;
  EXPECT_NE(spinning.out.find("\nrotor_phase="), std::string::npos);
  EXPECT_EQ(spinning.out.find("Acquisition time"), std::string::npos);
}

TEST(QarvelMaster, ParOptionRefusals) {
  struct Case {
    const char* par;
    const char* err;
  };
  const Case cases[] = {
      {"maxdt 0\n", "At line 3 of run.in: maxdt must be >0\n"},
      {"maxdt 2\nsteps_per_rotation 10\n",
       "At line 4 of run.in: cannot mix steps_per_rotation and maxdt when specifying integration time step\n"},
      {"spin_rate_jitter -1\n", "At line 3 of run.in: spinning rate jitter cannot be <0\n"},
      {"propagation_method padé\n", "At line 3 of run.in: Unknown propagation method.  Known: diagonalise, chebyshev\n"},
  };
  for (const Case& c : cases) {
    const qarvel_result run = run_input(std::string("par {\n  np 16\n") + c.par + "}\n");
    EXPECT_EQ(run.status, 3) << c.par;
    EXPECT_EQ(run.err, c.err) << c.par;
  }
}

// The number after key in text, NaN when key is missing.
double number_after(const std::string& text, const std::string& key) {
  // NaN fails every ordered or near comparison, so a missing key cannot slip through the checks of
  // the callers. The first occurrence of key counts, and strtod stops at the first character that
  // cannot belong to the number.
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// proton_frequency and cputime read in par and in the processing blocks; the variable
// listing shows observe_frequency as the saved file records it (SFRQ), not 0.
TEST(QarvelMaster, FrequencyAndTimeVariables) {
  const std::string input =
      "spinsys {\n  nuclei 13C\n  proton_frequency 400e6\n  shift 1 20p 0 0\n}\n"
      "par {\n  np 4\n  sw 1000\n  start_operator I1x\n  echo par $proton_frequency cpu=$cputime\n}\n"
      "proc {\n  echo proc $proton_frequency cpu=$cputime\n}\n"
      "finalise {\n  save run\n}\n";
  const qarvel_result run = run_input(input, {"-verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("par 4e+08 cpu="), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("proc 4e+08 cpu="), std::string::npos) << run.out;
  const double par_cpu = number_after(run.out, "par 4e+08 cpu=");
  const double proc_cpu = number_after(run.out, "proc 4e+08 cpu=");
  EXPECT_GE(par_cpu, 0.0);
  EXPECT_GE(proc_cpu, par_cpu) << "the CPU time does not go back";
  // Asserted, not just expected, because the at() call below would throw without the file.
  ASSERT_EQ(run.files.count("run"), 1u);
  const double sfrq = number_after(run.files.at("run"), "SFRQ=") * 1e6;  // MHz in the file
  const double listed = number_after(run.out, "\nobserve_frequency=");
  // 4e8 / 3.976 is about 100.6 MHz, and the tolerance allows about 0.1 MHz either way.
  EXPECT_NEAR(sfrq, 4e8 / 3.976, 1e-3 * sfrq) << "13C at about a quarter of 1H";
  // Rounding 1.006e8 to five digits shifts it by at most 5e3, a relative 5e-5, which stays inside
  // the 1e-4 allowed.
  EXPECT_NEAR(listed, sfrq, 1e-4 * sfrq) << "listed with 5 digits";
  EXPECT_NE(run.out.find("\nproton_frequency=4e+08 (const real)\n"), std::string::npos);
}

// The numbers of a saved ASCII file, one per line.
std::vector<double> numbers_of(const std::string& text) {
  // Reading stops at the first token that is not a number, so a damaged file gives a short vector;
  // the caller checks the length.
  std::vector<double> values;
  std::istringstream lines(text);
  double x;
  while (lines >> x) values.push_back(x);
  return values;
}

// eigenvalue restricts a periodic ring to one block of its translation symmetry. A ring of
// three protons has two blocks (the k = +1 and -1 blocks folded into one); at t = 0 block 0
// holds Tr(P0 Fx F+) = (Tr Fx^2 + 2 Tr(T Fx^2)) / 3 = (6 + 9) / 3 = 5 of the whole 6, P0 the
// projector on translation-symmetric states and T the cyclic shift. The two shares add up
// to the unrestricted FID; a third block does not exist.
TEST(QarvelMaster, EigenvalueSharesOfAPeriodicRing) {
  // The eigenvalue text is spliced in as the last par line and must bring its own newline; an
  // empty string leaves the run unrestricted. The two dipole lines give the coupling to the next
  // cell and to the previous one, as the translation symmetry requires.
  const auto input = [](const char* eigenvalue) {
    return std::string(
               "spinsys {\n  cells 3\n  nuclei 1H\n  proton_frequency 500e6\n"
               "  shift 1 2p 8p 0.3 0 20 0\n  dipole 1 2,1 -8000 0 30 0\n"
               "  dipole 1 3,1 -8000 0 30 0\n}\n"
               "par {\n  np 16\n  sw 50000\n  crystal_file zcw:2\n  start_operator I1x\n"
               "  detect_operator I1+\n") +
           eigenvalue + "}\nfinalise {\n  save fid -ascii\n}\n";
  };
  std::vector<std::vector<double>> fids;
  for (const char* eigenvalue : {"", "  eigenvalue 0\n", "  eigenvalue 1\n"}) {
    const qarvel_result run = run_input(input(eigenvalue));
    ASSERT_EQ(run.status, 0) << eigenvalue << run.err;
    ASSERT_EQ(run.files.count("fid"), 1u) << eigenvalue;
    fids.push_back(numbers_of(run.files.at("fid")));
    // 16 complex points are saved as separate real and imaginary values, hence 32 numbers.
    ASSERT_EQ(fids.back().size(), 32u) << eigenvalue;
  }
  // These references are bound only after the loop, since push_back may move the vectors while
  // fids grows.
  const std::vector<double>&whole = fids[0], &first = fids[1], &second = fids[2];
  // Tr(Fx F+) for three protons is 3 * 2^3 / 4 = 6, which leaves 6 - 5 = 1 for block 1.
  EXPECT_NEAR(whole[0], 6.0, 1e-12);
  EXPECT_NEAR(first[0], 5.0, 1e-12);
  EXPECT_NEAR(second[0], 1.0, 1e-12);
  double largest = 0.0;
  for (size_t i = 0; i < whole.size(); i++) {
    EXPECT_NEAR(first[i] + second[i], whole[i], 1e-12) << i;
    // At t = 0 block 0 holds exactly 5/6 of the signal. If it kept that share at all times this
    // difference would stay near zero, and the sum check alone could not tell real blocks from a
    // scaled copy of the whole FID.
    largest = std::max(largest, std::fabs(first[i] - 5.0 / 6.0 * whole[i]));
  }
  EXPECT_GT(largest, 1e-3) << "the blocks evolve differently: not a fixed fraction";
  const qarvel_result beyond = run_input(input("  eigenvalue 2\n"));
  EXPECT_EQ(beyond.status, 3);
  EXPECT_EQ(beyond.err, "At lines 9-16 of run.in: eigenvalue 2 out of range: the spin system has 2 eigenvalue block(s), 0 to 1\n");
  EXPECT_EQ(beyond.files.count("fid"), 0u);
}

}  // namespace QarvelMaster_test
}  // namespace korvex
