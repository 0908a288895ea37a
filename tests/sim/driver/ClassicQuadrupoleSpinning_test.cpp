// The classic second-order quadrupole treatment under magic-angle spinning, end to end: the
// central transition of one crystallite at the rotor average of its second-order shift, a
// powder equal to the generalised treatment, and the powder's centre of gravity at the
// isotropic second-order shift.
#include <gtest/gtest.h>

#include <array>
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
// Hamiltonian folds the full coupling in by perturbation; both are integrated exactly, so the
// classic run's time step does not matter.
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
  EXPECT_LT(difference / largest, 1e-9);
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

// ---- a second-order model of the test's own: levels by perturbation, phases integrated

// The reduced Wigner element d2_{m n}(beta).
double d2(int m, int n, double beta) {
  const auto factorial = [](int k) {
    double f = 1.0;
    for (int j = 2; j <= k; j++) f *= j;
    return f;
  };
  double sum = 0.0;
  for (int k = 0; k <= 4; k++) {
    if (2 + n - k < 0 || 2 - m - k < 0 || m - n + k < 0) continue;
    sum += ((m - n + k) % 2 ? -1.0 : 1.0) * std::pow(std::cos(beta / 2), 4 + n - m - 2 * k) *
           std::pow(std::sin(beta / 2), m - n + 2 * k) /
           (factorial(2 + n - k) * factorial(k) * factorial(m - n + k) * factorial(2 - m - k));
  }
  return sum * std::sqrt(factorial(2 + m) * factorial(2 - m) * factorial(2 + n) * factorial(2 - n));
}

// Operators of the spin 3/2 on the states m = 3/2, 1/2, -1/2, -3/2.
using levels = std::array<std::array<point, 4>, 4>;

levels product(const levels& a, const levels& b) {
  levels c{};
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 4; k++)
      for (int j = 0; j < 4; j++) c[i][j] += a[i][k] * b[k][j];
  return c;
}

double m_of(int i) { return 1.5 - i; }

levels spin_z() {
  levels z{};
  for (int i = 0; i < 4; i++) z[i][i] = m_of(i);
  return z;
}

levels spin_plus() {
  levels p{};
  for (int j = 1; j < 4; j++) p[j - 1][j] = std::sqrt(3.75 - m_of(j) * (m_of(j) + 1));
  return p;
}

levels spin_minus() {
  levels p = spin_plus(), m{};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) m[i][j] = p[j][i];
  return m;
}

// The quadrupole Hamiltonian (Hz) at rotor phase theta of a crystallite at (alpha, beta),
// PAS 0 0 0, at the magic angle: rotor components A_m = sum over k of rho_k exp(-i k alpha)
// d2_{k m}(beta) (rho_0 = nu_Q / sqrt 6, rho_+-2 = -eta nu_Q / 6, nu_Q = 3 Cq / (2 I (2 I -
// 1))), laboratory components B_n = sum over m of A_m exp(-i m theta) d2_{m n}(magic), and H =
// sum over n of (-1)^n B_-n T_n, T_0 = (3 Iz^2 - I(I + 1)) / sqrt 6, T_+-1 = -+(Iz I+- + I+-
// Iz) / 2, T_+-2 = I+-^2 / 2: every term, the non-secular ones included.
levels quadrupole_hamiltonian(double eta, double alpha, double beta, double theta) {
  const double nuQ = 3 * cq / 6, magic = std::acos(1 / std::sqrt(3.0));
  const double rho[5] = {-eta * nuQ / 6, 0.0, nuQ / std::sqrt(6.0), 0.0, -eta * nuQ / 6};
  point A[5], B[5];
  for (int m = -2; m <= 2; m++) {
    A[m + 2] = 0.0;
    for (int k = -2; k <= 2; k += 2) A[m + 2] += rho[k + 2] * std::polar(1.0, -k * alpha) * d2(k, m, beta);
  }
  for (int n = -2; n <= 2; n++) {
    B[n + 2] = 0.0;
    for (int m = -2; m <= 2; m++) B[n + 2] += A[m + 2] * std::polar(1.0, -m * theta) * d2(m, n, magic);
  }
  const levels z = spin_z(), plus = spin_plus(), minus = spin_minus();
  const levels zz = product(z, z), zp = product(z, plus), pz = product(plus, z), zm = product(z, minus),
               mz = product(minus, z), pp = product(plus, plus), mm = product(minus, minus);
  levels H{};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      const point T0 = (3.0 * zz[i][j] - (i == j ? 3.75 : 0.0)) / std::sqrt(6.0);
      const point Tp1 = -0.5 * (zp[i][j] + pz[i][j]), Tm1 = 0.5 * (zm[i][j] + mz[i][j]);
      const point Tp2 = 0.5 * pp[i][j], Tm2 = 0.5 * mm[i][j];
      H[i][j] = B[2] * T0 - B[1] * Tp1 - B[3] * Tm1 + B[0] * Tp2 + B[4] * Tm2;
    }
  return H;
}

// The levels to second order about the Zeeman levels nu_L m: E_i = H_ii + sum over k != i of
// |H_ik|^2 / (nu_L (m_i - m_k)).
std::array<double, 4> second_order_levels(const levels& H) {
  std::array<double, 4> E{};
  for (int i = 0; i < 4; i++) {
    E[i] = H[i][i].real();
    for (int k = 0; k < 4; k++)
      if (k != i) E[i] += std::norm(H[i][k]) / (larmor() * (m_of(i) - m_of(k)));
  }
  return E;
}

struct crystallite {
  double alpha, beta, weight;  // degrees, degrees, relative weight
};

// The FID of Ix through I+ (central: its central transition alone) at the points k / sw,
// averaged over the gamma angles 2 pi j / gammas and the weighted crystallites. For each
// crystallite and gamma each level is a trigonometric polynomial of degree 4 in the rotor
// phase: its nine Fourier coefficients follow exactly from 16 samples, and its phase from 0
// to t is integrated term by term. Coherence (i, i - 1) of Ix, Ix(i, i - 1), goes as
// exp(-2 pi i (Phi_i - Phi_(i-1))) and is detected by I+(i - 1, i).
std::vector<point> model_fid(const std::vector<crystallite>& set, int gammas, int np, double sw, bool central) {
  const double wr = 2 * pi * 10000.0;
  const levels plus = spin_plus();
  constexpr int samples = 16;
  double total_weight = 0.0;
  for (const crystallite& c : set) total_weight += c.weight;
  std::vector<point> fid(np, 0.0);
  for (const crystallite& c : set)
    for (int g = 0; g < gammas; g++) {
      const double gamma_ = 2 * pi * g / gammas;
      std::array<std::array<point, 9>, 4> coefficients{};  // harmonics -4 .. 4 of each level
      for (int q = 0; q < samples; q++) {
        const double phi = 2 * pi * q / samples;
        const std::array<double, 4> E =
            second_order_levels(quadrupole_hamiltonian(0.5, c.alpha * pi / 180, c.beta * pi / 180, gamma_ + phi));
        for (int i = 0; i < 4; i++)
          for (int n = -4; n <= 4; n++) coefficients[i][n + 4] += E[i] * std::polar(1.0 / samples, -n * phi);
      }
      for (int k = 0; k < np; k++) {
        const double t = k / sw;
        double Phi[4];
        for (int i = 0; i < 4; i++) {
          point integral = coefficients[i][4] * t;
          for (int n = -4; n <= 4; n++)
            if (n) integral += coefficients[i][n + 4] * (std::polar(1.0, n * wr * t) - 1.0) / point(0.0, n * wr);
          Phi[i] = integral.real();
        }
        point signal = 0.0;
        for (int i = 1; i < 4; i++) {
          if (central && i != 2) continue;
          signal += plus[i - 1][i] * (0.5 * plus[i - 1][i]) * std::polar(1.0, -2 * pi * (Phi[i] - Phi[i - 1]));
        }
        fid[k] += signal * (c.weight / total_weight / gammas);
      }
    }
  return fid;
}

// Three crystallites of different weights, ten gamma angles, 10 kHz MAS and five points a
// rotor period: the classic treatment is a diagonal spinning Hamiltonian integrated in closed
// form, equal to the model at every point, inside the rotor period too, through the central
// transition and through I+; no time stepping (and so no close-to-diagonal propagators).
TEST(ClassicQuadrupoleSpinning, FidEqualsTheSecondOrderModelAtEveryPoint) {
  const std::vector<crystallite> set = {{10, 30, 1}, {45, 70, 2}, {100, 125, 1.5}};
  const std::string orientations = "3\n10 30 1\n45 70 2\n100 125 1.5\n";
  for (const bool central : {true, false}) {
    SCOPED_TRACE(central ? "Inc" : "Inp");
    std::ostringstream text;
    text << "spinsys {\n  nuclei 23Na\n  proton_frequency " << proton << "\n  quadrupole 1 2 " << cq
         << " 0.5 0 0 0\n}\npar {\n  np 32\n  sw 50000\n  spin_rate 10000\n  crystal_file set.cry\n"
         << "  gamma_angles 10\n  start_operator Inx\n  detect_operator " << (central ? "Inc" : "Inp")
         << "\n}\nproc {\n  save out -ascii\n}\n";
    const qarvel_result result = run_qarvel({{{"run.in", text.str()}, {"set.cry", orientations}}, {"run.in"}, "", {}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("close-to-diagonal"), std::string::npos) << result.err;
    ASSERT_EQ(result.files.count("out"), 1u);
    std::istringstream in(result.files.at("out"));
    std::vector<point> fid;
    double re = 0.0, im = 0.0;
    while (in >> re >> im) fid.emplace_back(re, im);
    const std::vector<point> expected = model_fid(set, 10, 32, 50000.0, central);
    ASSERT_EQ(fid.size(), expected.size());
    EXPECT_NEAR(std::abs(expected[0] - point(central ? 2.0 : 5.0)), 0.0, 1e-12);  // Tr(Ix I+)
    for (size_t k = 0; k < fid.size(); k++) EXPECT_NEAR(std::abs(fid[k] - expected[k]), 0.0, 1e-9) << k;
  }
}

}  // namespace ClassicQuadrupoleSpinning_test
}  // namespace korvex
