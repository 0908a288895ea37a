// Delays of a pulse program whose Hamiltonian is diagonal, under magic-angle spinning: a
// single crystallite's shift anisotropy after an ideal 90 degree pulse against the closed form
// of its phase integral, at every integration time step.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace DiagonalDelays_test {

using point = std::complex<double>;
using testing::qarvel_result;
using testing::run_qarvel;

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// The reduced Wigner element d2_{m n}(beta).
double d2(int m, int n, double beta) {
  double sum = 0.0;
  for (int k = 0; k <= 4; k++) {
    if (2 + n - k < 0 || 2 - m - k < 0 || m - n + k < 0) continue;
    sum += ((m - n + k) % 2 ? -1.0 : 1.0) * std::pow(std::cos(beta / 2), 4 + n - m - 2 * k) *
           std::pow(std::sin(beta / 2), m - n + 2 * k) /
           (factorial(2 + n - k) * factorial(k) * factorial(m - n + k) * factorial(2 - m - k));
  }
  return sum * std::sqrt(factorial(2 + m) * factorial(2 - m) * factorial(2 + n) * factorial(2 - n));
}

// The integral from 0 to t of the shift anisotropy's frequency (Hz, anisotropy delta,
// asymmetry eta) of a crystallite at (alpha, beta, 0) spinning at the magic angle: the rotor
// components A_m = sum over k of rho_k exp(-i k alpha) d2_{k m}(beta), rho_0 = delta, rho_+-2 =
// -eta delta / sqrt 6, give nu(t) = sum over m of A_m d2_{m 0}(magic) exp(-i m wr t).
double phase_integral(double delta, double eta, double alpha, double beta, double spin_rate, double t) {
  const double magic = std::acos(1.0 / std::sqrt(3.0)), wr = 2 * pi * spin_rate;
  const double rho[5] = {-eta * delta / std::sqrt(6.0), 0.0, delta, 0.0, -eta * delta / std::sqrt(6.0)};
  point integral = 0.0;
  for (int m = -2; m <= 2; m++) {
    point A = 0.0;
    for (int k = -2; k <= 2; k += 2) A += rho[k + 2] * std::polar(1.0, -k * alpha) * d2(k, m, beta);
    const point c = A * d2(m, 0, magic);
    integral += m == 0 ? c * t : c * (std::exp(point(0.0, -m * wr * t)) - 1.0) / point(0.0, -m * wr);
  }
  return integral.real();
}

std::string crystallite_input(const std::string& maxdt) {
  std::ostringstream text;
  text << "spinsys {\n  nuclei 13C\n  channels 13C\n  proton_frequency 400e6\n  shift 1 0 6000 0.4\n}\n"
       << "par {\n  np 1\n  spin_rate 10000\n  crystal_file single 30 50 0\n  start_operator -1*I1z\n"
       << "  detect_operator I1p\n  maxdt " << maxdt << "\n  pulseid 1 250000 0\n  delay 25\n"
       << "  store p90delay\n}\npulseq {\n  prop p90delay\n  acq\n}\nproc {\n  save run -ascii\n}\n";
  return text.str();
}

// The points saved by "save run -ascii" (14 digits).
std::vector<point> points_of(const qarvel_result& run) {
  std::vector<point> points;
  const auto found = run.files.find("run");
  if (found == run.files.end()) {
    ADD_FAILURE() << "no run; stderr: " << run.err;
    return points;
  }
  std::istringstream in(found->second);
  double re = 0.0, im = 0.0;
  while (in >> re >> im) points.emplace_back(re, im);
  return points;
}

// -Iz turned by the ideal 90 degree x pulse to Iy, whose signal through I+ is i/2, then the
// phase of the 25 us delay: the same point at every time step, the closed form to rounding.
TEST(DiagonalDelays, DelayAfterAnIdealPulseIsTheClosedFormAtEveryTimeStep) {
  const point expected =
      point(0.0, 0.5) * std::polar(1.0, 2 * pi * phase_integral(6000.0, 0.4, 30 * degree, 50 * degree, 1e4, 25e-6));
  EXPECT_NEAR(std::abs(expected - point(0.160167339, 0.473652218)), 0.0, 1e-9);
  for (const char* maxdt : {"1", "0.1", "0.01"}) {
    SCOPED_TRACE(maxdt);
    const qarvel_result run = run_qarvel({{{"run.in", crystallite_input(maxdt)}}, {"run.in"}, "", {}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<point> fid = points_of(run);
    ASSERT_EQ(fid.size(), 1u);
    EXPECT_NEAR(std::abs(fid[0] - expected), 0.0, 1e-12) << fid[0];
  }
}

}  // namespace DiagonalDelays_test
}  // namespace korvex
