// prop and propfor end to end: one-point signals tr(I1+ sigma) of one proton against the
// rotations of a spin 1/2 that the test builds, a Hahn echo, inverted evolution, and a
// spinning proton pair whose signals do not depend on how the propagators are combined and
// cached.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace PropPhysics_test {

using point = std::complex<double>;
using testing::qarvel_result;

constexpr double pi = 3.14159265358979323846;

// A 2 x 2 matrix of a spin 1/2, row by row.
struct spin_matrix {
  point a, b, c, d;
};

spin_matrix operator*(const spin_matrix& x, const spin_matrix& y) {
  return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

spin_matrix adjoint(const spin_matrix& x) { return {std::conj(x.a), std::conj(x.c), std::conj(x.b), std::conj(x.d)}; }

// exp(-2 pi i (nu1 (cos phi Ix + sin phi Iy) + offset Iz) tau), phi in degrees: a rotation by
// 2 pi nu_eff tau about the effective field.
spin_matrix rotation(double phase, double nu1, double offset, double tau) {
  const double p = phase * pi / 180.0;
  const double nx = nu1 * std::cos(p), ny = nu1 * std::sin(p), nz = offset;
  const double nu = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (nu == 0.0) return {1.0, 0.0, 0.0, 1.0};
  const double half = pi * nu * tau;
  const double c = std::cos(half), s = std::sin(half) / nu;
  const point i(0.0, 1.0);
  return {c - i * s * nz, -i * s * point(nx, -ny), -i * s * point(nx, ny), c + i * s * nz};
}

const spin_matrix Ix{0.0, 0.5, 0.5, 0.0};
const spin_matrix Iz{0.5, 0.0, 0.0, -0.5};

// tr(I+ U sigma U+): the lower left element.
point signal(const spin_matrix& U, const spin_matrix& sigma) { return (U * sigma * adjoint(U)).c; }

// One proton on channel 1H with the shift, the par lines, the pulse program before acq; the
// FID saved as text of 14 digits.
std::string input(double shift, const std::string& start, const std::string& par, const std::string& pulseq) {
  std::ostringstream text;
  text << "spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 " << shift << "\n}\npar {\n  np 1\n  start_operator "
       << start << "\n  detect_operator I1+\n"
       << par << "}\npulseq {\n"
       << pulseq << "  acq\n}\nfinalise {\n  save run -ascii\n}\n";
  return text.str();
}

// The points of the FID rows, read as real and imaginary lines.
std::vector<point> run_points(const std::string& text, std::vector<std::string> flags = {},
                              const char* program = "") {
  flags.push_back("run.in");
  const qarvel_result result = testing::run_qarvel({{{"run.in", text}}, flags, "", {}, program});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<point> points;
  const auto found = result.files.find("run");
  if (found == result.files.end()) {
    ADD_FAILURE() << "no FID written: " << result.err;
    return points;
  }
  std::istringstream in(found->second);
  double re = 0.0, im = 0.0;
  while (in >> re >> im) points.emplace_back(re, im);
  return points;
}

constexpr double tolerance = 1e-12;

void expect_points(const std::vector<point>& got, const std::vector<point>& expected, const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(got[k].real(), expected[k].real(), tolerance) << what << " point " << k;
    EXPECT_NEAR(got[k].imag(), expected[k].imag(), tolerance) << what << " point " << k;
  }
}

// a and b: 1 us at 50 kHz, phases 0 and 90.
const char* const pulses = "  pulse 1 50000 0\n  store a\n  pulse 1 50000 90\n  store b\n";

TEST(PropPhysics, CyclesOfPhasedPulsesAreTheirProducts) {
  const double shift = 1234.0;
  const spin_matrix a = rotation(0.0, 50000.0, shift, 1e-6), b = rotation(90.0, 50000.0, shift, 1e-6);
  const point baba = signal(b * a * b * a, Iz);
  struct Case {
    const char* what;
    std::string par, pulseq;
    std::vector<point> expected;
  };
  const std::vector<Case> cases = {
      {"prop [a,b] 4", pulses, "  prop [a,b] 4\n", {baba}},
      {"b as a phase-shifted a in the cycle", pulses, "  prop [a,90+a] 4\n", {baba}},
      {"90+a alone", pulses, "  propfor 1 90+a\n", {signal(b, Iz)}},
      {"b alone", pulses, "  propfor 1 b\n", {signal(b, Iz)}},
      {"a list of two rows takes a in row 0, b in row 1", std::string(pulses) + "  store ab {a,b}\n",
       "  propfor 1 ab\n", {signal(a, Iz), signal(b, Iz)}},
      // The cycle's propagator kept from row 0 is not used for the new phase of row 1.
      {"an arrayed phase takes its element to b in row 1", std::string(pulses) + "  variable p {0,90}\n",
       "  prop [a,$p+a] 2\n", {signal(a * a, Iz), signal(b * a, Iz)}},
      {"and in a stored list", std::string(pulses) + "  variable p {0,90}\n  store L [a,$p+a]\n",
       "  prop L 2\n", {signal(a * a, Iz), signal(b * a, Iz)}},
  };
  for (const Case& c : cases) expect_points(run_points(input(shift, "I1z", c.par, c.pulseq)), c.expected, c.what);
}

// Ideal 90 and 180 degree pulses about x, each followed by the named delay tau: from I1z the
// echo at 2 tau is +i/2 whatever the offset; without the 180 the -I1y left by the 90 has
// precessed for 2 tau.
TEST(PropPhysics, HahnEchoRefocusesTheOffset) {
  for (const double offset : {0.0, 1234.0, -3000.0})
    for (const double tau : {100.0, 250.0}) {
      std::ostringstream par;
      par << "  pulseid 2.5 100000 0\n  delay " << tau << "\n  store excite\n  pulseid 5 100000 0\n  delay " << tau
          << "\n  store refocus\n  delay " << tau << "\n  store wait\n";
      std::ostringstream what;
      what << "offset " << offset << " Hz, tau " << tau << " us";
      expect_points(run_points(input(offset, "I1z", par.str(), "  prop excite\n  prop refocus\n")),
                    {point(0.0, 0.5)}, what.str() + ", echo");
      const point free = point(0.0, -0.5) * std::exp(point(0.0, 2.0 * pi * offset * 2.0 * tau * 1e-6));
      std::ostringstream pulseq;
      pulseq << "  prop excite\n  propfor " << tau << " wait\n";
      expect_points(run_points(input(offset, "I1z", par.str(), pulseq.str())), {free}, what.str() + ", no 180");
    }
}

TEST(PropPhysics, InvertedEvolutionUndoesTheShift) {
  const double shift = 1234.0;
  const point turned = 0.5 * std::exp(point(0.0, 2.0 * pi * shift * 100e-6));
  expect_points(run_points(input(shift, "I1x", "", "  propfor 100\n")), {turned}, "free evolution");
  expect_points(run_points(input(shift, "I1x", "", "  propfor 100\n  propfor 100 -inv\n")),
                {point(0.5, 0.0)}, "forwards then inverted");
  expect_points(run_points(input(shift, "I1x", "  delay 100\n  store d\n", "  propfor 100 d\n  propfor 100 d -inv\n"),
                           {}),
                {point(0.5, 0.0)}, "through a named delay");
}

// A fragment of delays alone is no irradiation: prop runs it for its duration, count times,
// as free evolution, static and spinning.
TEST(PropPhysics, AFragmentOfDelaysIsFreeEvolution) {
  const double shift = 1234.0;
  const char* const delays = "  delay 60\n  delay 40\n  store d\n";
  expect_points(run_points(input(shift, "I1x", delays, "  prop d\n")),
                {0.5 * std::exp(point(0.0, 2.0 * pi * shift * 100e-6))}, "prop d");
  expect_points(run_points(input(shift, "I1x", delays, "  prop d 3\n")),
                {0.5 * std::exp(point(0.0, 2.0 * pi * shift * 300e-6))}, "prop d 3");
  const spin_matrix a = rotation(0.0, 50000.0, shift, 1e-6), d = rotation(0.0, 0.0, shift, 100e-6);
  expect_points(run_points(input(shift, "I1z", std::string(pulses) + delays, "  prop [a,d] 4\n")),
                {signal(d * a * d * a, Iz)}, "prop [a,d] 4");
  // A proton pair at 10 kHz, 30 us a fragment (no whole rotor period): the same signal as
  // free evolution for the same time.
  for (const char* count : {"1", "3", "10"}) {
    std::ostringstream text, free;
    const std::string head =
        "spinsys {\n  nuclei 1H 1H\n  channels 1H\n  dipole 1 2 -8000 0 0 0\n  shift 1 1234\n}\npar {\n"
        "  np 1\n  spin_rate 10000\n  crystal_file zcw:8\n  gamma_zero 20\n  start_operator I1x\n"
        "  detect_operator I1+\n  delay 30\n  store d\n}\npulseq {\n";
    const std::string tail = "  acq\n}\nfinalise {\n  save run -ascii\n}\n";
    text << head << "  prop d " << count << '\n' << tail;
    free << head << "  propfor " << 30 * std::atoi(count) << '\n' << tail;
    const std::vector<point> expected = run_points(free.str());
    ASSERT_EQ(expected.size(), 1u) << count;
    EXPECT_GT(std::abs(expected[0] - point(0.5, 0.0)), 1e-3) << count << ": the pair must evolve";
    const std::vector<point> got = run_points(text.str());
    ASSERT_EQ(got.size(), 1u) << count;
    EXPECT_LT(std::abs(got[0] - expected[0]), 1e-10) << "prop d " << count;
  }
}

// A proton pair at 10 kHz: one cycle of [a,b] is one rotor period, and the program propagates
// 2k fragments (k whole cycles) for k = 1 to 8, one point after each.
std::string spinning_pair(size_t directives) {
  std::ostringstream text;
  text << "spinsys {\n  nuclei 1H 1H\n  channels 1H\n  dipole 1 2 -8000 0 0 0\n}\npar {\n  np " << directives
       << "\n  spin_rate 10000\n  start_operator I1x\n  detect_operator I1+\n"
          "  pulse 50 7000 0\n  store a\n  pulse 50 7000 90\n  store b\n  store ab [a,b]\n}\npulseq {\n";
  for (size_t k = 1; k <= directives; ++k) text << "  prop ab " << 2 * k << "\n  acqpoint 0\n";
  text << "  products ab\n}\nfinalise {\n  save run -ascii\n}\n";
  return text.str();
}

TEST(PropPhysics, SpinningSignalsDoNotDependOnCombiningOrCaching) {
  const std::string text = spinning_pair(8);
  const std::vector<point> defaults = run_points(text, {}, "tests/pulseq_driver");
  ASSERT_EQ(defaults.size(), 8u);
  for (const char* flag : {"-disable:smartprop", "-disable:combinepropagators", "-disable:cache"}) {
    const std::vector<point> other = run_points(text, {flag}, "tests/pulseq_driver");
    ASSERT_EQ(other.size(), 8u) << flag;
    for (size_t k = 0; k < 8; ++k) EXPECT_LT(std::abs(other[k] - defaults[k]), 1e-10) << flag << " point " << k;
  }
}

TEST(PropPhysics, WholeCyclesComeFromTheRowsPowerCache) {
  const qarvel_result run = testing::run_qarvel(
      {{{"run.in", spinning_pair(8)}}, {"-verbose:general", "run.in"}, "", {}, "tests/pulseq_driver"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected{"smartprop: initialising (ab)"};
  for (int k = 2; k <= 8; ++k)
    expected.push_back("Can use already cached propagators (smartprop) for " + std::to_string(k) +
                       " repeat(s) (ab): Yes");
  std::vector<std::string> found = pulseq_testing::lines_starting(run.out, "smartprop: ");
  const std::vector<std::string> reused =
      pulseq_testing::lines_starting(run.out, "Can use already cached propagators (smartprop) for ");
  ASSERT_EQ(reused.size(), 8u);
  EXPECT_EQ(reused.front(), "Can use already cached propagators (smartprop) for 1 repeat(s) (ab): No");
  found.insert(found.end(), reused.begin() + 1, reused.end());
  EXPECT_EQ(found, expected);
  // The square is U U; every higher power one product from the last.
  // (The verbose listing of the program shows the directive "products ab" first.)
  EXPECT_EQ(pulseq_testing::lines_starting(run.out, "products ").back(), "products 6 powers 1");
}

// The pair with one acq after prop ab count, the par lines added.
std::string counted_pair(const std::string& par, const std::string& count) {
  return "spinsys {\n  nuclei 1H 1H\n  channels 1H\n  dipole 1 2 -8000 0 0 0\n}\npar {\n  np 1\n"
         "  spin_rate 10000\n  start_operator I1x\n  detect_operator I1+\n  pulse 50 7000 0\n  store a\n"
         "  pulse 50 7000 90\n  store b\n  store ab [a,b]\n" +
         par + "}\npulseq {\n  prop ab " + count + "\n  acq\n}\nfinalise {\n  save run -ascii\n}\n";
}

TEST(PropPhysics, ACountThroughAVariableStartsTheCachesAgain) {
  const std::string text = counted_pair("  variable n {2,4,6}\n", "$n");
  const std::vector<point> rows = run_points(text, {}, "tests/pulseq_driver");
  ASSERT_EQ(rows.size(), 3u);
  const char* const counts[] = {"2", "4", "6"};
  for (size_t k = 0; k < 3; ++k) {
    const std::vector<point> fixed = run_points(counted_pair("", counts[k]), {}, "tests/pulseq_driver");
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_LT(std::abs(rows[k] - fixed[0]), 1e-10) << "row " << k;
  }
  // Each new count empties the row's caches: every row makes its cycle again.
  const qarvel_result run =
      testing::run_qarvel({{{"run.in", text}}, {"-verbose:general", "run.in"}, "", {}, "tests/pulseq_driver"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(pulseq_testing::lines_starting(run.out, "smartprop: "),
            std::vector<std::string>(3, "smartprop: initialising (ab)"));
  EXPECT_EQ(pulseq_testing::lines_starting(run.out, "Can use already cached propagators (smartprop) for "),
            (std::vector<std::string>{"Can use already cached propagators (smartprop) for 1 repeat(s) (ab): No",
                                      "Can use already cached propagators (smartprop) for 2 repeat(s) (ab): No",
                                      "Can use already cached propagators (smartprop) for 3 repeat(s) (ab): No"}));
}

}  // namespace PropPhysics_test
}  // namespace korvex
