// Many coupled protons end to end: the mz symmetry option against the plain run for odd and
// even spin counts, static and spinning, with and without shifts; its refusal of operators
// without symmetry under mz inversion; and the first point of spinning FIDs, which is
// Tr(start detect) whatever the dynamics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim/driver/helix_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace QarvelMzSymmetry_test {

using testing::helix;
using testing::qarvel_result;
using testing::run_fid;
using testing::run_output;
using testing::run_qarvel;
using testing::spiral_set;
using point = std::complex<double>;

// The par block: Fx -> F+ over np points of dwell 1/sw, spinning at 10 kHz with
// gamma_angles gammas (none: one rotor phase, 0 static).
std::string par(const std::string& orientations, int gammas, int np, double sw) {
  std::string text = "par {\n  np " + std::to_string(np) + "\n  sw " + std::to_string(sw) +
                     "\n  crystal_file " + orientations + "\n";
  if (gammas >= 0) text += "  spin_rate 10000\n";
  if (gammas > 1) text += "  gamma_angles " + std::to_string(gammas) + "\n";
  return text + "  start_operator Fx\n  detect_operator F+\n}\n";
}

// max |a - b| / max |a|.
double relative_difference(const std::vector<point>& a, const std::vector<point>& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double largest = 0.0, difference = 0.0;
  for (std::size_t i = 0; i < a.size(); i++) {
    largest = std::max(largest, std::abs(a[i]));
    difference = std::max(difference, std::abs(a[i] - b[i]));
  }
  return difference / largest;
}

const char* const odd_blocks =
    "Warning: UseMzSymmetry  may not work correctly with odd number of blocks in the detect "
    "operator\n";
const char* const with_shifts =
    "Warning: mzsymmetry optimisation explicitly enabled in case where it is unlikely to be "
    "appropriate\nWarning: UseMzSymmetry incompatible with prescence of shift interactions\n";

// Each spin count, static and spinning, without shifts (the option in use) and with them
// (the option switched off with its warning): the same FID as the plain run.
void expect_option_keeps_fid(bool spinning) {
  for (std::size_t N = 3; N <= 8; N++)
    for (bool shifts : {false, true}) {
      const std::string input =
          helix(N, shifts) + (spinning ? par("single 20 30 0", 4, 16, 40000.0)
                                       : par("single 20 30 0", -1, 16, 100000.0));
      const std::string name =
          std::to_string(N) + " spins" + (shifts ? " with shifts" : "");
      const run_output plain = run_fid(input, {});
      const run_output folded = run_fid(input, {"-enable:mzsymmetry"});
      ASSERT_EQ(plain.run.status, 0) << name << plain.run.err;
      ASSERT_EQ(folded.run.status, 0) << name << folded.run.err;
      EXPECT_EQ(folded.run.err, shifts ? std::string(with_shifts) : std::string(odd_blocks))
          << name;
      ASSERT_EQ(plain.fid.size(), 16u) << name;
      EXPECT_LE(relative_difference(plain.fid, folded.fid), 1e-9) << name;
      // Tr(Fx F+) = N 2^N / 4
      EXPECT_NEAR(plain.fid[0].real(), double(N << N) / 4.0, 1e-10 * double(N << N)) << name;
    }
}

TEST(QarvelMzSymmetry, StaticFidUnchangedByTheOption) { expect_option_keeps_fid(false); }
TEST(QarvelMzSymmetry, SpinningFidUnchangedByTheOption) { expect_option_keeps_fid(true); }

TEST(QarvelMzSymmetry, SevenSpinHelixUnderSpinning) {
  // Seven protons (an odd number: the middle pair of F+ is its own mirror) at 10 kHz, eight
  // zcw orientations with 10 gamma angles: point by point the plain run's FID.
  const std::string input = helix(7, false) + par("zcw:4", 10, 256, 100000.0);
  const run_output plain = run_fid(input, {});
  const run_output folded = run_fid(input, {"-enable:mzsymmetry"});
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  ASSERT_EQ(folded.run.status, 0) << folded.run.err;
  ASSERT_EQ(plain.fid.size(), 256u);
  EXPECT_LE(relative_difference(plain.fid, folded.fid), 1e-9);
  EXPECT_NEAR(folded.fid[0].real(), 224.0, 224.0 * 1e-10);
}

TEST(QarvelMzSymmetry, RefusesOperatorsWithoutSymmetry) {
  // I1x + I2y is neither even nor odd under mz inversion: refused before the run.
  const std::string input = helix(3, false) +
                            "par {\n  np 4\n  sw 10000\n  start_operator I1x + I2y\n  "
                            "detect_operator F+\n}\n";
  const run_output refused = run_fid(input, {"-enable:mzsymmetry"});
  EXPECT_EQ(refused.run.status, 4);
  EXPECT_EQ(refused.run.err,
            std::string(odd_blocks) +
                "Failed: mzsymmetry needs start and detect operators symmetric or "
                "antisymmetric under mz inversion (as Fx, F+, Fy and Fz are), not "
                "start_operator I1x  + I2y (1H) with detect_operator 1H:+ (1H): use "
                "-disable:mzsymmetry\n\n");
  EXPECT_EQ(refused.run.files.count("out.mat"), 0u);
  EXPECT_EQ(run_fid(input, {}).run.status, 0);
}

// FID(0) = Tr(Fx F+) x (the weights, which the program scales to sum 1) = N 2^N / 4 for
// every set: through the gamma-periodic calculation and with one rotor phase.
void expect_full_first_point(std::size_t N, const std::string& cry) {
  for (int gammas : {4, 1}) {
    const std::string input = helix(N, true) + par("set", gammas, 4, 40000.0);
    const run_output out = run_fid(input, {}, {{"set.cry", cry}});
    const std::string name = std::to_string(N) + " spins, " + std::to_string(gammas) + " gammas";
    ASSERT_EQ(out.run.status, 0) << name << out.run.err;
    ASSERT_EQ(out.fid.size(), 4u) << name;
    const double trace = double(N << N) / 4.0;
    EXPECT_NEAR(out.fid[0].real(), trace, 1e-10 * trace) << name;
    EXPECT_NEAR(out.fid[0].imag(), 0.0, 1e-10 * trace) << name;
  }
}

TEST(QarvelMzSymmetry, SpinningFidStartsAtTheTraceOverAFullSet) {
  // 232 orientations of weight 1/232.
  const std::string cry = spiral_set(232);
  for (std::size_t N = 2; N <= 5; N++) expect_full_first_point(N, cry);
}

TEST(QarvelMzSymmetry, SpinningFidStartsAtTheTraceWithSmallWeights) {
  // Three orientations, two of them a thousandth and a ten-thousandth of the first: small
  // weights keep their share of every transition, and so do the thousands of weak
  // transitions of eight spins with shifts.
  const std::string cry = "3\n20 30 1\n50 70 1e-3\n200 100 1e-4\n";
  for (std::size_t N = 2; N <= 8; N++) expect_full_first_point(N, cry);
}

}  // namespace QarvelMzSymmetry_test
}  // namespace korvex
