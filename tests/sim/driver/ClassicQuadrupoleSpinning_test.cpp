// The classic second-order quadrupole treatment under magic-angle spinning, end to end: the
// central transition of one crystallite at the rotor average of its second-order shift, a
// powder equal to the generalised treatment, and the powder's centre of gravity at the
// isotropic second-order shift.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/NMR/nuclei"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace ClassicQuadrupoleSpinning_test {

using testing::qarvel_result;
using testing::run_qarvel;
using point = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
constexpr double proton = 400e6;
constexpr double cq = 2e6;  // 23Na, I = 3/2

// The 23Na Larmor frequency, from the isotope table's magnetogyric ratios.
double larmor() { return proton * korvex::gamma(labeltonuc("23Na")) / korvex::gamma(labeltonuc("1H")); }

std::string input(double eta, const std::string& par) {
  std::ostringstream text;
  text << "spinsys {\n  nuclei 23Na\n  proton_frequency " << proton << "\n  quadrupole 1 2 "
       << cq << ' ' << eta << " 0 0 0\n}\npar {\n  start_operator I1x\n  detect_operator I1c\n"
       << par << "}\nproc {\n  save out -ascii\n}\n";
  return text.str();
}

// The points saved by "save out -ascii".
std::vector<point> run(const std::string& text, std::vector<std::string> flags = {}) {
  flags.push_back("run.in");
  const qarvel_result result = run_qarvel({{{"run.in", text}}, flags, "", {}});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<point> points;
  const auto found = result.files.find("out");
  if (found == result.files.end()) {
    ADD_FAILURE() << "no out; stderr: " << result.err;
    return points;
  }
  std::istringstream in(found->second);
  double re = 0.0, im = 0.0;
  while (in >> re >> im) points.emplace_back(re, im);
  return points;
}

// The mean frequency between the first two points, dwell apart: arg(FID(1) / FID(0)) / 2 pi
// dwell (the central transition's frequency is only known modulo 1 / dwell).
double mean_frequency(const std::vector<point>& fid, double dwell) {
  if (fid.size() < 2) return NAN;
  return std::arg(fid[1] / fid[0]) / (2 * pi * dwell);
}

// The central-transition shift of a crystallite whose axial coupling makes the angle theta
// with the field: -(3 nu_Q^2 / 16 nu_L) (1 - c^2)(9 c^2 - 1), c = cos theta, nu_Q = 3 Cq /
// (2 I (2 I - 1)).
double central_shift(double c) {
  const double nuQ = 3 * cq / 6;
  return -(3 * nuQ * nuQ / (16 * larmor())) * (1 - c * c) * (9 * c * c - 1);
}

// One crystallite at 90 degrees to the rotor axis: the central transition, sampled once a
// rotor period, turns at the rotor-phase average of its shift, c = sin(theta_m) cos(phi), in
// the real and the complex Hamiltonian; static, at the shift of c = 0.
TEST(ClassicQuadrupoleSpinning, CrystalliteTakesTheRotorAverageOfItsShift) {
  const double sin_magic = std::sqrt(2.0 / 3.0);
  double average = 0.0;
  const int steps = 720;
  for (int k = 0; k < steps; k++) average += central_shift(sin_magic * std::cos(2 * pi * k / steps));
  average /= steps;
  const std::string crystallite = "  np 2\n  sw 10000\n  crystal_file single 0 90 0\n";
  const std::string spinning = crystallite + "  spin_rate 10000\n";
  EXPECT_NEAR(mean_frequency(run(input(0.0, spinning)), 1e-4), average, 1e-3);
  EXPECT_NEAR(mean_frequency(run(input(0.0, spinning), {"-disable:realhamiltonian"}), 1e-4),
              average, 1e-3);
  EXPECT_NEAR(average, -1476.797, 1e-3);
  EXPECT_NEAR(mean_frequency(run(input(0.0, crystallite)), 1e-4), central_shift(0.0), 1e-3);
}

// A powder (zcw 4181, 10 gamma angles) equals the generalised treatment, whose diagonal
// Hamiltonian folds the full coupling in by perturbation and is integrated exactly; the
// classic run is time-sliced, with steps short enough to stay well inside the tolerance.
TEST(ClassicQuadrupoleSpinning, PowderEqualsTheGeneralisedTreatment) {
  const std::string par =
      "  np 32\n  sw 1e5\n  spin_rate 10000\n  crystal_file zcw4181\n  gamma_angles 10\n";
  const std::vector<point> classic = run(input(0.5, par + "  maxdt 0.2\n"));
  const std::vector<point> generalised =
      run(input(0.5, par), {"-enable:generalisedQ", "-disable:gammacompute"});
  ASSERT_EQ(classic.size(), 32u);
  ASSERT_EQ(generalised.size(), 32u);
  double largest = 0.0, difference = 0.0;
  for (size_t k = 0; k < classic.size(); k++) {
    largest = std::max(largest, std::abs(generalised[k]));
    difference = std::max(difference, std::abs(classic[k] - generalised[k]));
  }
  EXPECT_LT(difference / largest, 1e-6);
  EXPECT_LT(std::abs(classic[31]), 0.9 * std::abs(classic[0]));  // the lines do spread
}

// The centre of gravity of the central transition of the powder, from the first two points on
// a fine dwell, is the isotropic second-order shift -(3/40)(Cq^2 / nu_L)[I(I+1) - 3/4] /
// [I^2 (2I - 1)^2] (1 + eta^2 / 3); the anisotropic rest averages out over the powder.
TEST(ClassicQuadrupoleSpinning, CentreOfGravityIsTheIsotropicShift) {
  const double eta = 0.5, I = 1.5;
  const double isotropic = -(3.0 / 40) * (cq * cq / larmor()) * (I * (I + 1) - 0.75) /
                           (I * I * (2 * I - 1) * (2 * I - 1)) * (1 + eta * eta / 3);
  const std::vector<point> fid = run(input(
      eta, "  np 2\n  sw 4e5\n  spin_rate 10000\n  crystal_file zcw4181\n  gamma_angles 40\n"));
  EXPECT_NEAR(mean_frequency(fid, 1 / 4e5), isotropic, 0.5);
}

}  // namespace ClassicQuadrupoleSpinning_test
}  // namespace korvex
