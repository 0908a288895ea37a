// The acquisition directives end to end: the direct acq with a phase, a synchronisation time
// or a fragment, acqn, and the indirect acq, against the analytic signals of a shift, of a
// nutation under RF and of a spinning shift anisotropy over whole rotor periods.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/sim/pulseq/pulseq_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace AcquisitionDirectives_test {

using testing::qarvel_result;
using point = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
// The text data files hold 9 significant digits.
constexpr double tolerance = 2e-9;

qarvel_result run(const std::string& text, std::vector<std::string> flags = {}) {
  flags.push_back("run.in");
  return testing::run_qarvel({{{"run.in", text}}, flags, "", {}});
}

std::vector<point> fid(const qarvel_result& result, const std::string& name = "run.fid") {
  const auto found = result.files.find(name);
  if (found == result.files.end()) {
    ADD_FAILURE() << "no " << name << "; stderr: " << result.err;
    return {};
  }
  return testing::parse_data_file(found->second).data;
}

double difference(const std::vector<point>& a, const std::vector<point>& b) {
  if (a.size() != b.size() || a.empty()) return INFINITY;
  double largest = 0.0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// 13C under MAS at 5 kHz: a rotor period is 200 us, ten dwells of 20 us.
std::string mas_input(const std::string& par, const std::string& pulseq) {
  return "spinsys {\n  nuclei 13C\n  shift 1 2000 10000 0.5\n}\npar {\n  np 256\n  sw 50000\n"
         "  spin_rate 5000\n  gamma_angles 10\n  crystal_file zcw:13\n  start_operator I1x\n"
         "  detect_operator I1+\n" +
         par + "}\n" + (pulseq.empty() ? "" : "pulseq {\n" + pulseq + "}\n");
}

TEST(AcquisitionDirectives, RotorSynchronisedForms) {
  const qarvel_result plain = run(mas_input("", ""));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<point> reference = fid(plain);
  ASSERT_EQ(reference.size(), 256u);
  struct form {
    const char* pulseq;
    const char* err;
  };
  const char* gamma_warnings =
      "Warning: Gamma angle is being integrated explicitly.  Consider using 3-angle sets, such as the builtin "
      "3zcw sets, in place of setting gamma_angles. (future warnings of this type suppressed)\n";
  for (const form& f : std::vector<form>{
           {"  acq\n", ""},
           {"  acq 0 - 200\n", ""},
           // Point by point: the whole FID from one dwell propagator.
           {"  acqn 256\n",
            "Warning: acquiring complete FID using acqn is inefficient - use normal acq if possible (future "
            "warnings of this type suppressed)\n"},
           {"  do 256\n    acqpoint 0\n    propfor 20\n  end do\n",
            "At line 17 of run.in: Warning: prop used without sequence does not cache propagators - consider "
            "introducing named delay periods to indicate linked fragments that would benefit from caching (future "
            "warnings of this type suppressed)\n"},
       }) {
    const qarvel_result result = run(mas_input("", f.pulseq));
    ASSERT_EQ(result.status, 0) << f.pulseq << result.err;
    EXPECT_LT(difference(fid(result), reference), 1e-8) << f.pulseq;
    if (*f.err) {
      EXPECT_NE(result.err.find(f.err), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(gamma_warnings), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err, plain.err) << f.pulseq;
    }
  }
}

// Under MAS the anisotropy refocuses after each rotor period: row k of an indirect dimension
// of one rotor period per increment is row 0 turned by the isotropic shift over k periods.
TEST(AcquisitionDirectives, IndirectRotorPeriods) {
  std::string input = mas_input("  ni 8\n  sw1 5000\n", "  acq\n  acq\n");
  input.replace(input.find("np 256"), 6, "np 16");
  for (const std::vector<std::string>& flags : {std::vector<std::string>{"-verbose:general"},
                                                std::vector<std::string>{"-disable:cache"}}) {
    const qarvel_result result = run(input, flags);
    ASSERT_EQ(result.status, 0) << result.err;
    if (flags[0] == "-verbose:general") {
      EXPECT_EQ(pulseq_testing::lines_starting(result.out, "Acquisition RF / MAS synchronised"),
                std::vector<std::string>{"Acquisition RF / MAS synchronised in dimension 1: Yes (x1)"});
      EXPECT_NE(result.out.find("\nacq (dimension 1) (x1) \nacq (direct) 0\n"), std::string::npos);
    }
    const std::vector<point> row0 = fid(result, "run0.fid");
    ASSERT_EQ(row0.size(), 16u);
    for (int k = 1; k < 8; ++k) {
      const point turn = std::polar(1.0, 2.0 * pi * 2000.0 * k * 200e-6);
      std::vector<point> expected = row0;
      for (point& p : expected) p *= turn;
      EXPECT_LT(difference(fid(result, "run" + std::to_string(k) + ".fid"), expected), tolerance)
          << "row " << k << ' ' << flags[0];
    }
  }
}

// A static shift of 2000 Hz: row k starts k/sw1 later; with two rows per increment both rows
// of increment k start there.
TEST(AcquisitionDirectives, IndirectFreeEvolution) {
  const auto input = [](const char* ni) {
    return std::string("spinsys {\n  nuclei 13C\n  shift 1 2000\n}\npar {\n  np 4\n  sw 50000\n  ") + ni +
           "\n  sw1 5000\n  start_operator I1x\n  detect_operator I1+\n}\npulseq {\n  acq\n  acq\n}\n";
  };
  const auto signal = [](double t) {
    std::vector<point> points;
    for (int j = 0; j < 4; ++j) points.push_back(0.5 * std::polar(1.0, 2.0 * pi * 2000.0 * (t + j * 20e-6)));
    return points;
  };
  const qarvel_result single = run(input("ni 4"));
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.err, "");
  for (int k = 0; k < 4; ++k)
    EXPECT_LT(difference(fid(single, "run" + std::to_string(k) + ".fid"), signal(k * 200e-6)), tolerance) << k;

  const qarvel_result pairs = run(input("ni 4 2"));
  ASSERT_EQ(pairs.status, 0) << pairs.err;
  for (int row = 0; row < 4; ++row)
    EXPECT_LT(difference(fid(pairs, "run" + std::to_string(row) + ".fid"), signal((row / 2) * 200e-6)), tolerance)
        << row;

  // Two indirect dimensions, the second the faster: it comes back to its first increment
  // each time the first moves on.
  const qarvel_result cube = run(
      "spinsys {\n  nuclei 13C\n  shift 1 2000\n}\npar {\n  np 4\n  sw 50000\n  n1 2\n  n2 3\n"
      "  sw1 5000\n  sw2 2500\n  start_operator I1x\n  detect_operator I1+\n}\npulseq {\n  acq\n  acq\n"
      "  acq\n}\n");
  ASSERT_EQ(cube.status, 0) << cube.err;
  EXPECT_EQ(cube.err, "");
  for (int k1 = 0; k1 < 2; ++k1)
    for (int k2 = 0; k2 < 3; ++k2)
      EXPECT_LT(difference(fid(cube, "run" + std::to_string(3 * k1 + k2) + ".fid"), signal(k1 * 200e-6 + k2 * 400e-6)),
                tolerance)
          << k1 << ' ' << k2;
}

// A 90 degree pulse about the phase phi turns Iz into -(cos phi Iy - sin phi Ix), detected
// through I1+ as 0.5 (sin phi - i cos phi); the receiver phase of acq multiplies by e^{i phase}.
TEST(AcquisitionDirectives, NinetyDegreePulse) {
  struct row {
    const char* phase;
    const char* acq;
    point expected;
  };
  for (const row& r : std::vector<row>{{"0", "acq", {0.0, -0.5}},
                                       {"90", "acq", {0.5, 0.0}},
                                       {"180", "acq", {0.0, 0.5}},
                                       {"270", "acq", {-0.5, 0.0}},
                                       {"0", "acq 90", {0.5, 0.0}}}) {
    const qarvel_result result =
        run(std::string("spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 1e-6\n}\npar {\n  np 1\n"
                        "  start_operator I1z\n  detect_operator I1+\n  pulse 2.5 100000 ") +
            r.phase + "\n  store p\n}\npulseq {\n  propfor 2.5 p\n  " + r.acq + "\n}\n");
    ASSERT_EQ(result.status, 0) << r.phase << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const std::vector<point> points = fid(result);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_LT(std::abs(points[0] - r.expected), 1e-10) << r.phase << ' ' << r.acq;
  }
}

// A spin echo over whole rotor periods refocuses shift and anisotropy; a 100 us echo, half a
// period, does not refocus the anisotropy. Without the pulse the isotropic shift turns the
// signal over both delays.
TEST(AcquisitionDirectives, SpinEchoUnderMas) {
  const auto input = [](int tau, bool inversion) {
    const std::string delay = "  propfor " + std::to_string(tau) + "\n";
    return "spinsys {\n  nuclei 13C\n  channels 13C\n  shift 1 3000 10000 0.6\n}\npar {\n  np 1\n"
           "  spin_rate 5000\n  gamma_angles 10\n  crystal_file zcw:13\n  start_operator I1x\n"
           "  detect_operator I1+\n}\npulseq {\n" +
           delay + (inversion ? "  pulse180 13C 0\n" : "") + delay + "  acq\n}\n";
  };
  for (int tau : {200, 400}) {
    const qarvel_result result = run(input(tau, true));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Warning: Nucleus subject to pulse180 not in blocking specification: 13C\n"),
              std::string::npos)
        << result.err;
    const std::vector<point> points = fid(result);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_LT(std::abs(points[0] - 0.5), 1e-9) << tau;
  }
  const qarvel_result half = run(input(100, true));
  ASSERT_EQ(half.status, 0) << half.err;
  ASSERT_EQ(fid(half).size(), 1u);
  EXPECT_LT(std::abs(fid(half)[0]), 0.49);

  const qarvel_result free = run(input(200, false));
  ASSERT_EQ(free.status, 0) << free.err;
  ASSERT_EQ(fid(free).size(), 1u);
  EXPECT_LT(std::abs(fid(free)[0] - 0.5 * std::polar(1.0, 2.0 * pi * 3000.0 * 400e-6)), tolerance);
}

// Iz nutates about x at 100 kHz: point k of a 1 MHz acquisition is -(i/2) sin(2 pi 0.1 k).
TEST(AcquisitionDirectives, NutationUnderAnAcquisitionFragment) {
  const auto input = [](const std::string& pulseq) {
    return "spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 1e-6\n}\npar {\n  np 32\n  sw 1e6\n"
           "  start_operator I1z\n  detect_operator I1+\n  pulse 1e6 100000 0\n  store cw\n}\npulseq {\n" +
           pulseq + "}\n";
  };
  std::vector<point> nutation;
  for (int k = 0; k < 32; ++k) nutation.push_back(point(0.0, -0.5 * std::sin(2.0 * pi * 1e5 * k * 1e-6)));
  std::vector<point> turned = nutation;
  for (point& p : turned) p *= point(0.0, 1.0);
  struct form {
    const char* pulseq;
    std::vector<std::string> flags;
    const std::vector<point>& expected;
  };
  for (const form& f : std::vector<form>{
           {"  acq 0 cw\n", {}, nutation},
           // One point, then 1 us of the same irradiation, 32 times.
           {"  do 32\n    acqpoint 0\n    propfor 1 cw\n  end do\n", {}, nutation},
           {"  acq 0 cw\n", {"-enable:forceeigenbasis"}, nutation},
           {"  acq 90 cw\n", {}, turned},
           {"  acqn 10 0 cw\n  acq 0 cw\n", {}, nutation},
           {"  acqn 16 0 cw\n  acqn 16 0 cw\n", {}, nutation},
       }) {
    const qarvel_result result = run(input(f.pulseq), f.flags);
    ASSERT_EQ(result.status, 0) << f.pulseq << result.err;
    EXPECT_LT(difference(fid(result), f.expected), tolerance) << f.pulseq;
  }
}

// A static windowed fragment of two dwells, a 90 degree pulse about x and a delay: Iz, -Iy,
// -Iy, -Iz, -Iz, Iy, Iy, Iz at the points, from the periodic propagation over the fragment
// and point by point alike (a shift of 1e-6 Hz turns them by at most 3e-10).
TEST(AcquisitionDirectives, StaticWindowedFragment) {
  const std::string input =
      "spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 1e-6\n}\npar {\n  np 8\n  sw 50000\n"
      "  start_operator I1z\n  detect_operator I1+\n  pulse 20 12500 0\n  delay 20\n  store w\n}\n"
      "pulseq {\n  acq 0 w\n}\n";
  const std::vector<point> expected{0.0, {0.0, -0.5}, {0.0, -0.5}, 0.0, 0.0, {0.0, 0.5}, {0.0, 0.5}, 0.0};
  const qarvel_result periodic = run(input, {"-verbose:general"});
  ASSERT_EQ(periodic.status, 0) << periodic.err;
  EXPECT_EQ(periodic.err, "");
  EXPECT_NE(periodic.out.find("Point by point propagation: No\n"), std::string::npos) << periodic.out;
  EXPECT_NE(periodic.out.find("Observations per repeat period: 2\n"), std::string::npos) << periodic.out;
  EXPECT_LT(difference(fid(periodic), expected), 3e-10);
  const qarvel_result stepped = run(input, {"-enable:forcepointbypoint"});
  ASSERT_EQ(stepped.status, 0) << stepped.err;
  EXPECT_LT(difference(fid(stepped), expected), 3e-10);
}

// A windowed fragment under MAS: the phase-modulated propagators, the plain sequence
// propagators and the point-by-point propagation give one FID.
TEST(AcquisitionDirectives, ModulatedAcquisitionFragmentUnderMas) {
  const std::string input =
      "spinsys {\n  nuclei 13C\n  channels 13C\n  shift 1 2000 10000 0.5\n}\npar {\n  np 64\n  sw 50000\n"
      "  spin_rate 5000\n  crystal_file zcw:3\n  gamma_angles 4\n  start_operator I1x\n  detect_operator I1+\n"
      "  pulse 10 5000 0\n  delay 10\n  store w\n}\npulseq {\n  acq 0 w\n}\n";
  const qarvel_result modulated = run(input, {"-verbose:general"});
  ASSERT_EQ(modulated.status, 0) << modulated.err;
  EXPECT_NE(modulated.out.find("Using phase modulated optimisation for sequence w (phasemodulation): Yes\n"),
            std::string::npos);
  const std::vector<point> reference = fid(modulated);
  ASSERT_EQ(reference.size(), 64u);
  for (const char* flag : {"-disable:phasemodulation", "-disable:cache", "-enable:forcepointbypoint"}) {
    const qarvel_result other = run(input, {flag});
    ASSERT_EQ(other.status, 0) << flag << other.err;
    EXPECT_LT(difference(fid(other), reference), 1e-9) << flag;
  }
}

// Spectra under an acquisition fragment. Static CW nutation, -(i/2) sin(2 pi 100 kHz t), is
// -1/4 at +100 kHz and +1/4 at -100 kHz, shown at -nu: bins 8 and 12 of 20 at 50 kHz. Under
// MAS the lines of the windowed fragment add up to the signal at t = 0, tr(I1+ I1x) = 1/2,
// alike through the phase-modulated propagators and without them.
TEST(AcquisitionDirectives, SpectraUnderAnAcquisitionFragment) {
  const qarvel_result nutation = run(
      "spinsys {\n  nuclei 1H\n  channels 1H\n  shift 1 1e-6\n}\npar {\n  np 20\n  sw 1e6\n  histogram\n"
      "  start_operator I1z\n  detect_operator I1+\n  pulse 1e6 100000 0\n  store cw\n}\npulseq {\n"
      "  acq 0 cw\n}\n");
  ASSERT_EQ(nutation.status, 0) << nutation.err;
  EXPECT_EQ(nutation.err, "");
  std::vector<point> lines(20);
  lines[8] = -0.25;
  lines[12] = 0.25;
  EXPECT_LT(difference(fid(nutation, "run.spe"), lines), 1e-10);

  const std::string input =
      "spinsys {\n  nuclei 13C\n  channels 13C\n  shift 1 2000 10000 0.5\n}\npar {\n  np 64\n  sw 50000\n"
      "  histogram -fold\n  spin_rate 5000\n  crystal_file zcw:3\n  gamma_angles 4\n  start_operator I1x\n"
      "  detect_operator I1+\n  pulse 10 5000 0\n  delay 10\n  store w\n}\npulseq {\n  acq 0 w\n}\n";
  const qarvel_result modulated = run(input);
  ASSERT_EQ(modulated.status, 0) << modulated.err;
  EXPECT_NE(modulated.err.find("Warning: frequency domain propagation (histogram) can be numerically unstable in "
                               "the presence of non-trival RF irradiation.  Check results against equivalent time "
                               "domain simulation. (future warnings of this type suppressed)\n"),
            std::string::npos)
      << modulated.err;
  const std::vector<point> spectrum = fid(modulated, "run.spe");
  ASSERT_EQ(spectrum.size(), 64u);
  point total = 0.0;
  for (const point& p : spectrum) total += p;
  EXPECT_LT(std::abs(total - 0.5), 1e-8);
  const qarvel_result plain = run(input, {"-disable:phasemodulation"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_LT(difference(fid(plain, "run.spe"), spectrum), 1e-9);
}

}  // namespace AcquisitionDirectives_test
}  // namespace korvex
