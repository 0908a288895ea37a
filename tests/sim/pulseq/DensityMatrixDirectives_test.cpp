// The directives that act on the density matrix directly, run end to end: the one-point FID
// tr(I+ sigma) after each against the operator algebra of spins 1/2, the values that get
// reads, the output of putmatrix and echo, and the warnings of get and timeadjust.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/OutputDirectives.h"
#include "sim/pulseq/TimeDirectives.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace DensityMatrixDirectives_test {

using testing::qarvel_result;
using point = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
// The text data files hold 9 significant digits.
constexpr double tolerance = 2e-9;

// spinsys with the nuclei, a par block of one point with start and detect operators and
// extra lines, and the pulse program.
std::string input(const std::string& nuclei, const std::string& start, const std::string& detect,
                  const std::string& par, const std::string& pulseq) {
  return "spinsys {\n  nuclei " + nuclei + "\n}\npar {\n  np 1\n  start_operator " + start +
         "\n  detect_operator " + detect + "\n" + par + "}\npulseq {\n" + pulseq + "  acq\n}\n";
}

qarvel_result run(const std::string& text, std::vector<std::string> flags = {}) {
  flags.push_back("run.in");
  return testing::run_qarvel({{{"run.in", text}}, flags, "", {}});
}

// The first point of the saved FID.
point first_point(const qarvel_result& result) {
  const auto found = result.files.find("run.fid");
  if (found == result.files.end()) {
    ADD_FAILURE() << "no run.fid; stderr: " << result.err;
    return point(NAN, NAN);
  }
  const testing::data_file fid = testing::parse_data_file(found->second);
  if (fid.data.size() != 1) {
    ADD_FAILURE() << "expected one point";
    return point(NAN, NAN);
  }
  return fid.data[0];
}

struct signal_case {
  const char* what;
  const char* nuclei;
  const char* start;
  const char* detect;
  const char* par;
  const char* pulseq;
  point expected;
};

void check_signals(const std::vector<signal_case>& cases, const std::vector<std::string>& flags = {}) {
  for (const signal_case& c : cases) {
    const qarvel_result result = run(input(c.nuclei, c.start, c.detect, c.par, c.pulseq), flags);
    ASSERT_EQ(result.status, 0) << c.what << '\n' << result.err;
    const point value = first_point(result);
    EXPECT_NEAR(value.real(), c.expected.real(), tolerance) << c.what;
    EXPECT_NEAR(value.imag(), c.expected.imag(), tolerance) << c.what;
  }
}

// tr(I1+ I1x) = 1/2 and tr(I1+ I1y) = i/2 for one spin; the second spin doubles every trace.
TEST(DensityMatrixDirectives, ExchangeRedistributesAmplitudes) {
  check_signals({
      {"swap turns Ix into Iy", "1H", "I1x", "I1+", "  matrix set X general [0,1,1,0]\n",
       "  exchange I1x I1y X\n", point(0.0, 0.5)},
      {"identity keeps Ix", "1H", "I1x", "I1+", "  matrix set X general [1,0,0,1]\n",
       "  exchange I1x I1y X\n", point(0.5, 0.0)},
      {"half of Ix to Iy", "1H", "I1x", "I1+", "  matrix set X general [0.5,0,0.5,1]\n",
       "  exchange I1x I1y X\n", point(0.25, 0.25)},
      {"swap as a complex matrix", "1H", "I1x", "I1+", "  matrix set X general [0,0,1,0,1,0,0,0]\n",
       "  exchange I1x I1y X\n", point(0.0, 0.5)},
      // An operator of norm 0 has no amplitude: as 0/0 it would make the whole matrix NaN.
      {"zero operator carries nothing", "1H", "I1x", "I1+",
       "  matrix set Z 0*I1x\n  matrix set X general [1,1,0,0,1,0,0,0,1]\n",
       "  exchange I1x Z I1y X\n", point(0.5, 0.0)},
  });
}

TEST(DensityMatrixDirectives, TransferKeepsTheProjection) {
  check_signals({
      // tr(I1x I1x) = 1/2: sigma becomes I1x / 2.
      {"onto the same operator", "1H", "I1x", "I1+", "", "  transfer I1x I1x\n", point(0.25, 0.0)},
      {"onto another operator", "1H", "I1x", "I1+", "", "  transfer I1x I1y\n", point(0.0, 0.25)},
      {"from a named matrix", "1H 1H", "I1x", "I1+", "  matrix set A 2*I1x\n",
       "  transfer A I2x\n", point(0.0, 0.0)},
      {"onto a named matrix", "1H 1H", "I1x", "I1+", "  matrix set A 2*I1x\n",
       "  transfer I1x A\n", point(2.0, 0.0)},
  });
}

TEST(DensityMatrixDirectives, FilterAndScaleThroughMasks) {
  // I1x + I2z: the coherence filter keeps I1x alone.
  const char* masks = "  matrix set F totalcoherence -1,1\n  matrix set G totalcoherence 0\n";
  check_signals({
      {"coherence filter", "1H 1H", "I1x+I2z", "I1+", masks, "  filter F\n", point(1.0, 0.0)},
      {"filter of the other order", "1H 1H", "I1x+I2z", "I1+", masks, "  filter G\n", point(0.0, 0.0)},
      {"scale through the mask", "1H 1H", "I1x", "I1+", masks, "  scale 3 F\n", point(3.0, 0.0)},
      {"scale outside the mask", "1H 1H", "I1x", "I1+", masks, "  scale 3 G\n", point(1.0, 0.0)},
      {"scale of the whole matrix", "1H 1H", "I1x", "I1+", masks, "  scale -0.25\n", point(-0.25, 0.0)},
  }, {"-nochecks"});
}

// A 180-degree pulse of phase p turns Ix into cos 2p Ix + sin 2p Iy and Iy into sin 2p Ix -
// cos 2p Iy: on I1x + I2y the signal of spin 1 is e^{2ip}, that of spin 2 sin 2p - i cos 2p.
TEST(DensityMatrixDirectives, InversionMatchesTheRotation) {
  std::vector<signal_case> cases;
  static std::vector<std::string> lines;
  lines.reserve(8);
  for (const double phase : {0.0, 90.0, 45.0, 30.0}) {
    const double p = 2.0 * phase * pi / 180.0;
    lines.push_back("  pulse180 " + std::to_string(phase) + "\n");
    const char* line = lines.back().c_str();
    cases.push_back({"spin 1", "1H 1H", "I1x+I2y", "I1+", "", line, point(std::cos(p), std::sin(p))});
    cases.push_back({"spin 2", "1H 1H", "I1x+I2y", "I2+", "", line, point(std::sin(p), -std::cos(p))});
  }
  // Only the nucleus named is pulsed.
  cases.push_back({"other nucleus untouched", "1H 13C", "I2x", "I2+", "", "  pulse180 1H 90\n", point(1.0, 0.0)});
  cases.push_back({"named nucleus inverted", "1H 13C", "I2x", "I2+", "", "  pulse180 13C 90\n", point(-1.0, 0.0)});
  cases.push_back({"two pulses restore", "1H 1H", "I1x+I2y", "I2+", "", "  pulse180 30\n  pulse180 30\n",
                   point(0.0, 1.0)});
  check_signals(cases, {"-disable:mzblocking"});
}

TEST(DensityMatrixDirectives, GetReadsTheRealProjection) {
  const qarvel_result result =
      run(input("1H", "I1z", "I1+", "  matrix set A 3*I1x\n",
                "  get 'v' I1z\n  get 'w' I1x A\n  echo v=$v w=$w\n") +
          "finalise {\n  echo final v=$v\n}\n");
  ASSERT_EQ(result.status, 0) << result.err;
  // An echo in finalise leaves the automatic save in place.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.files.count("run.fid"), 1u);
  EXPECT_EQ(result.out, "v=0.5 w=1.5\nfinal v=0.5\n");
}

// A 30 degree pulse about x leaves Iz cos 30 - Iy sin 30.
TEST(DensityMatrixDirectives, GetAfterAPulse) {
  const qarvel_result result = run(
      "spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 1e-6\n}\npar {\n  np 1\n  start_operator I1z\n"
      "  detect_operator I1+\n  pulse 1 83333.33333333333 0\n  store p30\n}\npulseq {\n  propfor 1 p30\n"
      "  get 'v' I1z\n  get 'w' I1y\n  acq\n}\nfinalise {\n  echo v=$v w=$w\n}\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "v=0.43301 w=-0.25\n");
}

TEST(DensityMatrixDirectives, GetWarnsOfPositiveImaginaryParts) {
  // tr(I1+ I1y) = i/2 warns once; tr(I1- I1y) = -i/2 never does.
  const qarvel_result positive =
      run(input("1H", "I1y", "I1+", "", "  get 'v' I1+\n  get 'w' I1+\n  echo $v $w\n"));
  ASSERT_EQ(positive.status, 0) << positive.err;
  EXPECT_EQ(positive.out, "0 0\n");
  EXPECT_EQ(positive.err,
            "Warning: get: ignoring imaginary component of (0,0.5) at time t=0 s (future warnings of this "
            "type suppressed)\n");

  const qarvel_result negative = run(input("1H", "I1y", "I1+", "", "  get 'v' I1-\n  echo $v\n"));
  ASSERT_EQ(negative.status, 0) << negative.err;
  EXPECT_EQ(negative.out, "0\n");
  EXPECT_EQ(negative.err, "");
}

TEST(DensityMatrixDirectives, PutmatrixOnceWritesInTheFirstRunOnly) {
  // Five orientations: the density matrix once with -once, else once per orientation.
  const char* par = "  crystal_file zcw:3\n";
  const auto count = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("density\n"); at != std::string::npos; at = text.find("density\n", at + 1)) ++n;
    return n;
  };
  const qarvel_result once = run(input("1H", "I1x", "I1+", par, "  putmatrix density -once\n"));
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(count(once.out), 1u) << once.out;
  EXPECT_EQ(once.out, "density\n(      0,      0) (    0.5,      0) \n(    0.5,      0) (      0,      0) \n");
  const qarvel_result every = run(input("1H", "I1x", "I1+", par, "  putmatrix density\n"));
  ASSERT_EQ(every.status, 0) << every.err;
  EXPECT_EQ(count(every.out), 5u) << every.out;
}

TEST(DensityMatrixDirectives, PrintedAsWritten) {
  std::ostringstream ostr;
  ostr << ActionTimeAdjust(2.5, true) << '|' << ActionTimeAdjust(-3, false) << '|' << ActionRotorAngle(90)
       << '|' << ActionEcho("") << '|' << ActionEcho("at $t");
  EXPECT_EQ(ostr.str(), "timeadjust 2.5 -absolute|timeadjust -3|rotor_angle 90|echo \n|echo at $t\n");
}

}  // namespace DensityMatrixDirectives_test
}  // namespace korvex
