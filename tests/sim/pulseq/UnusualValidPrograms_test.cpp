// Valid pulse programs at the edges of what the directives take: couplings too small to
// matter beside a pulse, acquisition under a fragment that does nothing, directives after
// the acquisition, the phases -x and -y, a lone ideal pulse. Each runs and gives the
// signal of the closed form or of the equivalent program.
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace UnusualValidPrograms_test {

using point = std::complex<double>;

testing::qarvel_result run(const std::string& text) {
  return testing::run_qarvel({{{"run.in", text}}, {"run.in"}, "", {}});
}

// The points of run.fid of a run that must succeed.
std::vector<point> fid_of(const std::string& text) {
  const testing::qarvel_result r = run(text);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto found = r.files.find("run.fid");
  if (found == r.files.end()) {
    ADD_FAILURE() << "no run.fid; stderr: " << r.err;
    return {};
  }
  return testing::parse_data_file(found->second).data;
}

double distance(const std::vector<point>& a, const std::vector<point>& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double d = 0.0;
  for (size_t k = 0; k < a.size(); k++) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

std::string program(const std::string& spinsys, const std::string& par, const std::string& pulseq) {
  return "spinsys {\n" + spinsys + "}\npar {\n  np 8\n  sw 20000\n" + par + "}\npulseq {\n" + pulseq + "}\n";
}

// Two protons, 1 kHz apart, under a 100 kHz pulse of 2 us (by prop, ideal, and by propfor,
// finite): a dipolar coupling whose square underflows gives the uncoupled signal.
TEST(UnusualValidPrograms, TinyCouplingBesideAPulse) {
  const std::string base = "  nuclei 1H 1H\n  channels 1H\n  shift 1 1000\n  shift 2 -500\n";
  const std::string operators = "  start_operator I1z + I2z\n  detect_operator F+\n";
  const struct {
    const char* name;
    const char* fragment;
    const char* pulseq;
  } kinds[] = {
      {"ideal by prop", "  pulseid 2 100000 30\n  store p\n", "  prop p\n  acq\n"},
      {"finite by propfor", "  pulse 2 100000 30\n  store p\n", "  propfor 2 p\n  acq\n"},
  };
  for (const auto& kind : kinds) {
    const std::vector<point> uncoupled = fid_of(program(base, operators + kind.fragment, kind.pulseq));
    ASSERT_EQ(uncoupled.size(), 8u) << kind.name;
    EXPECT_GT(std::abs(uncoupled[0]), 1.0) << kind.name;
    for (const char* coupling : {"1e-140", "1e-160", "1e-200", "1e-300", "1e-320"}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + coupling);
      const std::vector<point> coupled = fid_of(
          program(base + "  dipole 1 2 " + coupling + "\n", operators + kind.fragment, kind.pulseq));
      EXPECT_LT(distance(coupled, uncoupled), 1e-12);
    }
  }
}

// Without interactions and without RF (a fragment of delays, or an empty one) the signal
// stays Tr(start detect): 1/2 for one proton, 1 for two carbons with I1x and I1+.
TEST(UnusualValidPrograms, AcquisitionUnderAFragmentThatDoesNothing) {
  const struct {
    const char* name;
    const char* spinsys;
    const char* fragment;
    double trace;
  } cases[] = {
      {"one proton, delays", "  nuclei 1H\n  channels 1H\n", "  delay 10\n  delay 5\n  store d\n", 0.5},
      {"one proton, empty", "  nuclei 1H\n  channels 1H\n", "  store d\n", 0.5},
      {"two carbons, empty", "  nuclei 13C 13C\n  channels 13C\n", "  store d\n", 1.0},
      {"two carbons, delays", "  nuclei 13C 13C\n  channels 13C\n", "  delay 50\n  store d\n", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<point> fid = fid_of(program(
        c.spinsys, std::string("  start_operator I1x\n  detect_operator I1+\n") + c.fragment, "  acq 0 d\n"));
    ASSERT_EQ(fid.size(), 8u);
    for (const point& z : fid) EXPECT_EQ(z, point(c.trace, 0.0));
  }
}

// After acq the density matrix is spent: pulse180, prop and propfor change nothing.
TEST(UnusualValidPrograms, DirectivesAfterTheAcquisition) {
  const std::string spinsys = "  nuclei 1H\n  channels 1H\n  shift 1 1000\n";
  const std::string par =
      "  start_operator I1x\n  detect_operator I1+\n  pulse 2.5 100000 0\n  store p\n"
      "  pulseid 2.5 100000 0\n  store q\n";
  const std::vector<point> plain = fid_of(program(spinsys, par, "  acq\n"));
  ASSERT_EQ(plain.size(), 8u);
  for (const char* after : {"  pulse180 0\n", "  prop q\n", "  propfor 2.5 p\n", "  pulse180 90\n  prop q 3\n"}) {
    SCOPED_TRACE(after);
    EXPECT_EQ(fid_of(program(spinsys, par, std::string("  acq\n") + after)), plain);
  }
}

// The phases -x and -y of a pulse are 180 and 270 degrees, as for acq and pulse180: on Iz a
// 90 degree pulse gives 0.5i about -x and -0.5 about -y, seen through I1+.
TEST(UnusualValidPrograms, PulsePhasesMinusXAndMinusY) {
  const std::string spinsys = "  nuclei 1H\n  channels 1H\n";
  const struct {
    const char* word;
    const char* degrees;
    point first;
  } phases[] = {{"-x", "180", {0.0, 0.5}}, {"-y", "270", {-0.5, 0.0}}};
  for (const auto& p : phases) {
    SCOPED_TRACE(p.word);
    for (const char* kind : {"pulse", "pulseid"}) {
      SCOPED_TRACE(kind);
      const std::string pulseq = std::string(kind) == "pulse" ? "  propfor 2.5 p\n  acq\n" : "  prop p\n  acq\n";
      const auto with = [&](const std::string& phase) {
        return fid_of(program(spinsys,
                              "  start_operator I1z\n  detect_operator I1+\n  " + std::string(kind) +
                                  " 2.5 100000 " + phase + "\n  store p\n",
                              pulseq));
      };
      const std::vector<point> word = with(p.word);
      ASSERT_EQ(word.size(), 8u);
      EXPECT_LT(std::abs(word[0] - p.first), 1e-15);
      EXPECT_EQ(word, with(p.degrees));
    }
    // two channels: each channel's phase its own argument
    const std::vector<point> two = fid_of(program(
        "  nuclei 1H 13C\n  channels 1H 13C\n",
        std::string("  start_operator I1z\n  detect_operator I1+\n  pulse 2.5 100000 ") + p.word +
            " 100000 -x\n  store p\n",
        "  propfor 2.5 p\n  acq\n"));
    ASSERT_EQ(two.size(), 8u);
    EXPECT_LT(std::abs(two[0] - 2.0 * p.first), 1e-15);
  }
}

}  // namespace UnusualValidPrograms_test
}  // namespace korvex
