// The pulse-sequence examples of examples/ run through the program: each result against the
// test's own calculation (a closed form, or a small dense propagation of its own), and the
// same bytes serially and with 2 and 4 workers.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/NMR/PowderMethod"
#include "korvex/NMR/nuclei"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/fork_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace PulseExamples_test {

using testing::qarvel_result;
using testing::run_qarvel;
using point = std::complex<double>;

constexpr double pi = 3.14159265358979323846;

// The example's text, copied beside the built program.
std::string example(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::qarvel_program()).parent_path() / "examples";
  return testing::read_bytes((dir / name).string());
}

// The text with one line replaced; the line must be there.
std::string replaced(std::string text, const std::string& line, const std::string& by) {
  const size_t at = text.find(line + "\n");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << line;
    return text;
  }
  return text.replace(at, line.size(), by);
}

// The rows of the MAT file's data.
std::vector<std::vector<point>> mat_rows(const std::string& bytes) {
  const testing::TemporaryDirectory dir;
  testing::write_bytes(dir.file("data.mat"), bytes);
  matlab_controller file(dir.file("data").c_str());
  matlab_controller::header h;
  EXPECT_TRUE(file.peek(h));
  matlab_controller::composite structure(file);
  std::vector<std::vector<point>> rows;
  if (!structure.find(h, "data")) {
    ADD_FAILURE() << "no data";
    return rows;
  }
  Matrix<complex> m;
  structure.read(m);
  for (size_t r = 0; r < m.rows(); r++) {
    rows.emplace_back();
    for (size_t c = 0; c < m.cols(); c++) rows.back().emplace_back(real(m(r, c)), imag(m(r, c)));
  }
  return rows;
}

// Runs the input, also saving the result as run.mat, and returns its rows at full precision.
std::vector<std::vector<point>> rows_of(const std::string& input, std::string* err = nullptr) {
  const qarvel_result run = run_qarvel(
      {{{"run.in", input + "\nproc {\n  save run -matlab\n}\n"}}, {"run.in"}, "", {}});
  EXPECT_EQ(run.status, 0) << run.err;
  if (err) *err = run.err;
  const auto found = run.files.find("run.mat");
  if (found == run.files.end()) {
    ADD_FAILURE() << "no run.mat; stderr: " << run.err;
    return {};
  }
  return mat_rows(found->second);
}

// ---- small dense matrices of the test's own, for its propagations

using dense = std::vector<std::vector<point>>;

dense zero(size_t n) { return dense(n, std::vector<point>(n, 0.0)); }

dense identity(size_t n) {
  dense m = zero(n);
  for (size_t i = 0; i < n; i++) m[i][i] = 1.0;
  return m;
}

dense operator*(const dense& a, const dense& b) {
  dense m = zero(a.size());
  for (size_t i = 0; i < a.size(); i++)
    for (size_t k = 0; k < a.size(); k++)
      for (size_t j = 0; j < a.size(); j++) m[i][j] += a[i][k] * b[k][j];
  return m;
}

dense operator+(dense a, const dense& b) {
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = 0; j < a.size(); j++) a[i][j] += b[i][j];
  return a;
}

dense operator*(point s, dense a) {
  for (auto& row : a)
    for (point& x : row) x *= s;
  return a;
}

dense adjoint(const dense& a) {
  dense m = zero(a.size());
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = 0; j < a.size(); j++) m[i][j] = std::conj(a[j][i]);
  return m;
}

point trace_product(const dense& a, const dense& b) {
  point sum = 0.0;
  for (size_t i = 0; i < a.size(); i++)
    for (size_t k = 0; k < a.size(); k++) sum += a[i][k] * b[k][i];
  return sum;
}

// exp(-2 pi i H t) for H in Hz, by scaling, a Taylor series and squaring.
dense propagator(const dense& H, double t) {
  double norm = 0.0;
  for (const auto& row : H)
    for (const point& x : row) norm += std::abs(x);
  int squarings = 0;
  double scale = 2.0 * pi * t;
  while (norm * scale > 0.1) {
    scale /= 2.0;
    squarings++;
  }
  const dense A = point(0.0, -scale) * H;
  dense U = identity(H.size()), term = identity(H.size());
  for (int k = 1; k <= 14; k++) {
    term = point(1.0 / k) * (term * A);
    U = U + term;
    double size = 0.0;
    for (const auto& row : term)
      for (const point& x : row) size += std::abs(x);
    if (size < 1e-17) break;
  }
  for (int s = 0; s < squarings; s++) U = U * U;
  return U;
}

dense evolved(const dense& U, const dense& sigma) { return U * sigma * adjoint(U); }

// Spin operators of spin I (2I + 1 states, m from I down to -I) among the spins of dims.
struct spin_operators {
  dense x, y, z, plus;
};

dense kron(const dense& a, const dense& b) {
  dense m = zero(a.size() * b.size());
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = 0; j < a.size(); j++)
      for (size_t k = 0; k < b.size(); k++)
        for (size_t l = 0; l < b.size(); l++) m[i * b.size() + k][j * b.size() + l] = a[i][j] * b[k][l];
  return m;
}

spin_operators single_spin(double I) {
  const size_t n = static_cast<size_t>(std::lround(2 * I + 1));
  spin_operators s{zero(n), zero(n), zero(n), zero(n)};
  for (size_t r = 0; r < n; r++) {
    const double m = I - static_cast<double>(r);
    s.z[r][r] = m;
    if (r > 0) s.plus[r - 1][r] = std::sqrt(I * (I + 1) - m * (m + 1));
  }
  const dense minus = adjoint(s.plus);
  s.x = point(0.5) * (s.plus + minus);
  s.y = point(0.0, -0.5) * (s.plus + point(-1.0) * minus);
  return s;
}

// Spin k of a system whose spins have the given numbers of states.
spin_operators spin_of(const std::vector<double>& spins, size_t k) {
  const spin_operators one = single_spin(spins[k]);
  auto embed = [&](const dense& op) {
    dense m = identity(1);
    for (size_t j = 0; j < spins.size(); j++)
      m = kron(m, j == k ? op : identity(static_cast<size_t>(std::lround(2 * spins[j] + 1))));
    return m;
  };
  return {embed(one.x), embed(one.y), embed(one.z), embed(one.plus)};
}

// ---- nutation

// The FID of Iz during a pulse of nutation rate nu1 (phase x) at an offset, detected
// through I+: the rotation of z about the tilted axis (nu1, 0, offset) / nu_eff by
// 2 pi nu_eff t, in closed form; the signal is (Mx + i My) / 2.
point tilted_nutation(double nu1, double offset, double t) {
  const double nu_eff = std::hypot(nu1, offset);
  const double a = nu1 / nu_eff, c = offset / nu_eff, theta = 2.0 * pi * nu_eff * t;
  const double mx = a * c * (1.0 - std::cos(theta)), my = -a * std::sin(theta);
  return 0.5 * point(mx, my);
}

TEST(PulseExamples, NutationOnAndOffResonance) {
  const std::string input = example("nutation.in");
  for (const double offset : {20000.0, 0.0}) {
    SCOPED_TRACE(offset);
    const auto rows =
        rows_of(offset == 0.0 ? replaced(input, "  shift 1 20000", "  shift 1 0") : input);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 256u);
    for (size_t k = 0; k < rows[0].size(); k++) {
      const point expected = tilted_nutation(50000.0, offset, k * 1e-6);
      ASSERT_NEAR(rows[0][k].real(), expected.real(), 1e-9) << k;
      ASSERT_NEAR(rows[0][k].imag(), expected.imag(), 1e-9) << k;
    }
  }
  // The offset given to the pulse instead, the spins' offset from the carrier, kept
  // coherent from one pulse to the next: the same nutation.
  const auto offset = rows_of(replaced(replaced(input, "  shift 1 20000", "  shift 1 0"), "  pulse 1 50000 0",
                                       "  pulse 1 50000 0 20000 -coherent"));
  ASSERT_EQ(offset.size(), 1u);
  ASSERT_EQ(offset[0].size(), 256u);
  for (size_t k = 0; k < offset[0].size(); k++)
    ASSERT_NEAR(std::abs(offset[0][k] - tilted_nutation(50000.0, 20000.0, k * 1e-6)), 0.0, 1e-9) << k;
  // On resonance a quarter period of 50 kHz (5 us) turns Iz to -Iy: the signal -0.5i.
  const auto on = rows_of(replaced(input, "  shift 1 20000", "  shift 1 0"));
  ASSERT_EQ(on.size(), 1u);
  EXPECT_NEAR(std::abs(on[0][5] - point(0.0, -0.5)), 0.0, 1e-9);
}

// ---- quadrupolar nutation

// The first time after 0 at which the imaginary part of the signal changes sign, by linear
// interpolation between points dt apart.
double first_zero(const std::vector<point>& signal, double dt) {
  for (size_t k = 2; k < signal.size(); k++)
    if ((signal[k - 1].imag() < 0.0) != (signal[k].imag() < 0.0)) {
      const double a = signal[k - 1].imag(), b = signal[k].imag();
      return dt * (static_cast<double>(k - 1) + a / (a - b));
    }
  return -1.0;
}

// A spin 3/2 under its first-order quadrupole coupling along the field, (Cq / 12)(3 Iz^2 -
// 15/4), and a pulse nu1 Ix, propagated densely by the test from Iz.
std::vector<point> quadrupolar_nutation(double cq, double nu1, size_t points, double dt) {
  const spin_operators s = single_spin(1.5);
  const dense H = point(cq / 12.0) * (point(3.0) * (s.z * s.z) + point(-3.75) * identity(4)) +
                  point(nu1) * s.x;
  const dense U = propagator(H, dt);
  std::vector<point> signal;
  dense sigma = s.z;
  for (size_t k = 0; k < points; k++) {
    signal.push_back(trace_product(s.plus, sigma));
    sigma = evolved(U, sigma);
  }
  return signal;
}

TEST(PulseExamples, QuadrupolarNutationSelectiveAndNonSelective) {
  const std::string input = example("quadrupolar_nutation.in");
  const struct {
    const char* name;
    double cq;
    double first_zero;  // half a period of the nutation: 2 nu1 selective, nu1 not
  } cases[] = {{"selective", 1e6, 1.0 / (2.0 * 2.0 * 10000.0)},
               {"non-selective", 1e3, 1.0 / (2.0 * 10000.0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = rows_of(c.cq == 1e6 ? input
                                          : replaced(input, "  quadrupole 1 1 1e6 0",
                                                     "  quadrupole 1 1 1e3 0"));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 128u);
    const std::vector<point> expected = quadrupolar_nutation(c.cq, 10000.0, 128, 1e-6);
    for (size_t k = 0; k < expected.size(); k++)
      ASSERT_NEAR(std::abs(rows[0][k] - expected[k]), 0.0, 1e-8) << k;
    EXPECT_NEAR(first_zero(rows[0], 1e-6), c.first_zero, 0.02 * c.first_zero);
  }
}

// ---- REDOR

// The dipolar phase of one rotor period of REDOR with ideal pi pulses in its middle and at
// its end: the secular coupling b P2 under magic-angle spinning, b [sin^2 beta cos 2(gamma +
// wr t) / 2 - sin 2 beta cos(gamma + wr t) / sqrt 2], its sign turned at each pulse; the
// twice-rotating part integrates to zero over each half period.
double redor_phase(double b, double spin_rate, double beta, double gamma) {
  return 2.0 * std::sqrt(2.0) * b * std::sin(2.0 * beta) * std::sin(gamma) / spin_rate;
}

TEST(PulseExamples, RedorAgainstThePowderAverageOfCosNPhi) {
  std::string err;
  const auto rows = rows_of(example("redor.in"), &err);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 17u);
  // The orientations the example names.
  const ZCW3 orientations(6, PowderMethod::sphere, PowderMethod::middle, 2.0 * pi);
  for (size_t n = 0; n < 17; n++) {
    SCOPED_TRACE(n);
    double expected = 0.0;
    for (size_t i = 0; i < orientations.size(); i++) {
      Euler e;
      double weight = 0.0;
      orientations.index_to_orientation(e, weight, i);
      expected += weight * std::cos(n * redor_phase(-900.0, 10000.0, e.beta, e.gamma));
    }
    EXPECT_NEAR(rows[0][n].real(), 1.0, 1e-9);  // S0: the rotor echo, Tr(I1x I1+) = 1
    EXPECT_NEAR(rows[1][n].real() / rows[0][n].real(), expected, 1e-9);
    EXPECT_NEAR(rows[1][n].imag(), 0.0, 1e-9);
  }
}

// ---- pulse phases and the receiver phase

TEST(PulseExamples, PulsePhasesAndReceiverPhase) {
  const auto rows = rows_of(example("pulse_phases.in"));
  ASSERT_EQ(rows.size(), 5u);
  const double phases[] = {0.0, 90.0, 180.0, 270.0, 45.0};
  // The 90 degree pulse of phase phi turns Iz to sin(phi) Ix - cos(phi) Iy (-Iy at phase
  // x), whose signal through I+ is (sin phi - i cos phi) / 2; the receiver turns it by
  // exp(i 30 degrees).
  const point receiver = std::polar(1.0, 30.0 * pi / 180.0);
  for (size_t r = 0; r < 5; r++) {
    SCOPED_TRACE(phases[r]);
    const double phi = phases[r] * pi / 180.0;
    const point expected = 0.5 * point(std::sin(phi), -std::cos(phi)) * receiver;
    ASSERT_EQ(rows[r].size(), 4u);
    for (const point& p : rows[r]) {
      EXPECT_NEAR(p.real(), expected.real(), 1e-12);
      EXPECT_NEAR(p.imag(), expected.imag(), 1e-12);
    }
  }
  // Phase x: U Iz U+ = -Iy, the signal -i/2 before the receiver.
  EXPECT_NEAR(std::abs(rows[0][0] / receiver - point(0.0, -0.5)), 0.0, 1e-12);
}

// ---- the spinning single crystal

double carbon_frequency() { return 400e6 * gamma(labeltonuc("13C")) / gamma(labeltonuc("1H")); }

// The frequency of an axial tensor of anisotropy delta (Hz) under magic-angle spinning at
// time t, for a crystal at Euler angles (beta, gamma): delta [sin^2 beta cos 2(gamma + wr t)
// / 2 - sin 2 beta cos(gamma + wr t) / sqrt 2].
double spinning_frequency(double delta, double spin_rate, double beta, double gamma_, double t) {
  const double phase = gamma_ + 2.0 * pi * spin_rate * t;
  return delta * (0.5 * std::sin(beta) * std::sin(beta) * std::cos(2.0 * phase) -
                  std::sin(2.0 * beta) * std::cos(phase) / std::sqrt(2.0));
}

// A pulse or delay of a fragment: duration (s), nutation rate (Hz), phase (degrees).
struct segment {
  double duration, nutation, phase;
};

// Spin 1/2 under a spinning shift anisotropy and the segments from time 0, propagated by
// the test in steps of at most dt at their midpoints; returns the density matrix at the end.
dense spinning_single_spin(const std::vector<segment>& segments, double delta, double spin_rate,
                           double beta, double gamma_, const dense& sigma0, double dt) {
  const spin_operators s = single_spin(0.5);
  dense sigma = sigma0;
  double t = 0.0;
  for (const segment& g : segments) {
    const int steps = std::max(1, static_cast<int>(std::ceil(g.duration / dt)));
    const double h = g.duration / steps, phi = g.phase * pi / 180.0;
    const dense rf = point(g.nutation) * (point(std::cos(phi)) * s.x + point(std::sin(phi)) * s.y);
    for (int k = 0; k < steps; k++) {
      const double f = spinning_frequency(delta, spin_rate, beta, gamma_, t + (k + 0.5) * h);
      sigma = evolved(propagator(point(f) * s.z + rf, h), sigma);
    }
    t += g.duration;
  }
  return sigma;
}

// The echo of the example's fragment, with its two delays, for the crystal at (beta, gamma).
point hahn_echo(double first_delay, double second_delay, double beta, double gamma_) {
  const spin_operators s = single_spin(0.5);
  const std::vector<segment> fragment = {
      {2.5e-6, 1e5, 0.0}, {first_delay, 0.0, 0.0}, {5e-6, 1e5, 90.0}, {second_delay, 0.0, 0.0}};
  const dense sigma =
      spinning_single_spin(fragment, 100e-6 * carbon_frequency(), 1e4, beta, gamma_, s.z, 2e-8);
  return trace_product(s.plus, sigma);
}

TEST(PulseExamples, HahnEchoRefocusesTheAnisotropyOnlyWhenRotorSynchronised) {
  const std::string input = example("hahn_echo.in");
  const auto unsynchronised = [](std::string text) {
    return replaced(replaced(text, "  delay 95", "  delay 70"), "  delay 97.5", "  delay 72.5");
  };
  // A single crystal against the test's own propagation, synchronised or not.
  const std::string single = replaced(input, "  crystal_file 3zcw:6", "  crystal_file single 0 30 45");
  const double beta = 30.0 * pi / 180.0, gamma_ = 45.0 * pi / 180.0;
  const struct {
    const char* name;
    std::string input;
    double first, second;
  } cases[] = {{"synchronised", single, 95e-6, 97.5e-6},
               {"unsynchronised", unsynchronised(single), 70e-6, 72.5e-6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = rows_of(c.input);
    ASSERT_EQ(rows.size(), 1u);
    const point expected = hahn_echo(c.first, c.second, beta, gamma_);
    EXPECT_NEAR(std::abs(rows[0][0]), std::abs(expected), 0.01 * std::abs(expected));
    EXPECT_NEAR(std::abs(rows[0][0] - expected), 0.0, 0.01 * std::abs(expected));
  }
  // The powder: synchronised, close to the full 0.5; after 1.5 rotor periods, far less.
  const auto synchronised_powder = rows_of(input);
  const auto unsynchronised_powder = rows_of(unsynchronised(input));
  ASSERT_EQ(synchronised_powder.size(), 1u);
  ASSERT_EQ(unsynchronised_powder.size(), 1u);
  EXPECT_GT(std::abs(synchronised_powder[0][0]), 0.49);
  EXPECT_LT(std::abs(unsynchronised_powder[0][0]), 0.7 * std::abs(synchronised_powder[0][0]));
}

// ---- REDOR with finite pulses

// exp(-2 pi i t (hx Sx + hz Sz)) of a spin 1/2, in closed form.
dense spin_half_propagator(double hx, double hz, double t) {
  const double size = std::hypot(hx, hz), theta = 2.0 * pi * size * t;
  const double c = std::cos(theta / 2.0), s = size > 0.0 ? std::sin(theta / 2.0) / size : 0.0;
  return {{point(c, -s * hz), point(0.0, -s * hx)}, {point(0.0, -s * hx), point(c, s * hz)}};
}

// REDOR with finite 15N pulses (nutation nu1, phase x) ending at the middle and the end of
// each rotor period, for one crystal: the 13C signal, Tr(I1+ U I1x U+) = Tr(U- U+^+) / 2,
// from the 15N propagators U+- under +-d(t) Sz and the pulses for 13C up and down.
std::vector<double> finite_redor(double b, double spin_rate, double nu1, double pulse,
                                 double beta, double gamma_, size_t periods) {
  const double period = 1.0 / spin_rate;
  const int steps = 1000;
  const double h = period / steps;
  dense up = identity(2), down = identity(2);
  for (int k = 0; k < steps; k++) {
    const double t = (k + 0.5) * h;
    const bool on = (t > period / 2 - pulse && t < period / 2) || t > period - pulse;
    const double d = spinning_frequency(b, spin_rate, beta, gamma_, t);
    up = spin_half_propagator(on ? nu1 : 0.0, d, h) * up;
    down = spin_half_propagator(on ? nu1 : 0.0, -d, h) * down;
  }
  std::vector<double> signal;
  dense U = identity(2), D = identity(2);
  for (size_t n = 0; n < periods; n++) {
    signal.push_back(0.5 * trace_product(D, adjoint(U)).real());
    U = up * U;
    D = down * D;
  }
  return signal;
}

TEST(PulseExamples, RedorWithFinitePulsesAgainstTheTestsOwnPropagation) {
  std::string input = example("redor.in");
  for (int k = 0; k < 2; k++) {
    input = replaced(input, "  delay 50", "  delay 45");
    input = replaced(input, "  pulseid 5 0 0 $nutation_15N 0", "  pulse 5 0 0 $nutation_15N 0");
  }
  // In time steps of 0.25 us: at the default 1 us the finite pulses are 1.4e-4 off after
  // 16 periods.
  input = replaced(input, "  np 17", "  np 17\n  maxdt 0.25");
  const auto rows = rows_of(input);
  const auto ideal = rows_of(example("redor.in"));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(ideal.size(), 2u);
  const ZCW3 orientations(6, PowderMethod::sphere, PowderMethod::middle, 2.0 * pi);
  std::vector<double> expected(17, 0.0);
  for (size_t i = 0; i < orientations.size(); i++) {
    Euler e;
    double weight = 0.0;
    orientations.index_to_orientation(e, weight, i);
    const std::vector<double> one = finite_redor(-900.0, 10000.0, 100000.0, 5e-6, e.beta, e.gamma, 17);
    for (size_t n = 0; n < 17; n++) expected[n] += weight * one[n];
  }
  double deviation = 0.0;
  for (size_t n = 0; n < 17; n++) {
    SCOPED_TRACE(n);
    EXPECT_NEAR(rows[0][n].real(), 1.0, 1e-9);
    EXPECT_NEAR(rows[1][n].real(), expected[n], 1e-4);
    // The deviation from the ideal pulses is the one the propagation gives.
    EXPECT_NEAR(rows[1][n].real() - ideal[1][n].real(), expected[n] - ideal[1][n].real(), 1e-4);
    deviation = std::max(deviation, std::abs(rows[1][n].real() - ideal[1][n].real()));
  }
  EXPECT_GT(deviation, 5e-3);  // finite pulses matter here, well above the tolerance
}

// ---- rotational resonance

// <I1z - I2z> of two like spins with isotropic shifts +-5 kHz and a dipolar coupling b
// under magic-angle spinning, b P2 (2 I1z I2z - I1x I2x - I1y I2y) with the spinning
// dependence of spinning_frequency, sampled every dwell time. I1z - I2z stays in the
// zero-quantum pair {ab, ba}, where it is 2 Sz of a fictitious spin 1/2 and the Hamiltonian
// is 10 kHz Sz - d(t) Sx (less a multiple of the unit matrix).
std::vector<double> exchange_curve(double spin_rate, double b, double beta, double gamma_,
                                   size_t points, double dwell) {
  const spin_operators s = single_spin(0.5);
  const dense difference = point(2.0) * s.z;
  const int steps = 400;
  const double h = dwell / steps;
  std::vector<double> curve;
  dense sigma = difference;
  for (size_t n = 0; n < points; n++) {
    curve.push_back(trace_product(difference, sigma).real());
    dense U = identity(2);
    for (int k = 0; k < steps; k++) {
      const double d = spinning_frequency(b, spin_rate, beta, gamma_, n * dwell + (k + 0.5) * h);
      U = spin_half_propagator(-d, 10000.0, h) * U;
    }
    sigma = evolved(U, sigma);
  }
  return curve;
}

TEST(PulseExamples, RotationalResonanceExchangesOnlyOnTheCondition) {
  const std::string input = example("rotational_resonance.in");
  const std::string off = replaced(input, "  spin_rate 10000", "  spin_rate 13000");
  // A single crystal against the test's own propagation, on and off the condition, in
  // time steps of 0.25 us (over 100 rotor periods the default of 1 us is 5e-3 off).
  const auto single = [](const std::string& text) {
    return replaced(replaced(text, "  crystal_file 3zcw:6", "  crystal_file single 0 30 45"),
                    "  np 101", "  np 101\n  maxdt 0.25");
  };
  for (const double rate : {10000.0, 13000.0}) {
    SCOPED_TRACE(rate);
    const auto rows = rows_of(single(rate == 10000.0 ? input : off));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 101u);
    const std::vector<double> expected = exchange_curve(rate, -2000.0, pi / 6.0, pi / 4.0, 101, 1e-4);
    for (size_t n = 0; n < expected.size(); n++)
      ASSERT_NEAR(rows[0][n].real(), expected[n], 1e-3) << n;
  }
  // The powder: on the condition the difference magnetisation is gone within 1 ms (10 rotor
  // periods) and stays small; off it, it stays within a tenth of its start.
  const auto on_powder = rows_of(input);
  const auto off_powder = rows_of(off);
  ASSERT_EQ(on_powder.size(), 1u);
  ASSERT_EQ(off_powder.size(), 1u);
  EXPECT_NEAR(on_powder[0][0].real(), 2.0, 1e-9);
  double smallest = 2.0;
  for (size_t n = 0; n <= 10; n++) smallest = std::min(smallest, on_powder[0][n].real());
  EXPECT_LT(smallest, 0.2);
  for (size_t n = 20; n < 101; n++) EXPECT_LT(std::abs(on_powder[0][n].real()), 0.8) << n;
  for (const point& p : off_powder[0]) EXPECT_GT(p.real(), 0.9 * 2.0);
}

// ---- cross-polarisation

// The 13C x magnetisation of a 13C-1H pair under magic-angle spinning and spin-lock fields
// on both (nu_c on 13C, nu_h on 1H, phase x), from I2x, every dwell: the heteronuclear
// coupling d(t) 2 I1z I2z with the spinning dependence of spinning_frequency, propagated by
// the test in steps of dwell / steps.
std::vector<double> cross_polarisation(double b, double spin_rate, double nu_c, double nu_h,
                                       double beta, double gamma_, size_t points, double dwell,
                                       int steps) {
  const std::vector<double> spins{0.5, 0.5};
  const spin_operators c = spin_of(spins, 0), h = spin_of(spins, 1);
  const dense rf = point(nu_c) * c.x + point(nu_h) * h.x;
  const dense coupling = point(2.0) * (c.z * h.z);
  const double step = dwell / steps;
  std::vector<double> curve;
  dense sigma = h.x;
  for (size_t n = 0; n < points; n++) {
    curve.push_back(trace_product(c.plus, sigma).real());
    dense U = identity(4);
    for (int k = 0; k < steps; k++) {
      const double d = spinning_frequency(b, spin_rate, beta, gamma_, n * dwell + (k + 0.5) * step);
      U = propagator(rf + point(d) * coupling, step) * U;
    }
    sigma = evolved(U, sigma);
  }
  return curve;
}

// The frequency k (searched between low and high in steps of 0.1 Hz) for which a (1 - cos 2
// pi k t) / 2 fits the curve best in the least-squares sense.
double transfer_frequency(const std::vector<double>& curve, double dwell, double low, double high) {
  double best = 0.0, best_residual = -1.0;
  for (double k = low; k <= high; k += 0.1) {
    double cc = 0.0, cd = 0.0, dd = 0.0;
    for (size_t n = 0; n < curve.size(); n++) {
      const double model = 0.5 * (1.0 - std::cos(2.0 * pi * k * n * dwell));
      cc += model * model;
      cd += model * curve[n];
      dd += curve[n] * curve[n];
    }
    const double residual = dd - cd * cd / cc;
    if (best_residual < 0.0 || residual < best_residual) {
      best_residual = residual;
      best = k;
    }
  }
  return best;
}

TEST(PulseExamples, CrossPolarisationAtTheSidebandMatch) {
  const std::string input = example("cross_polarisation.in");
  const std::string single =
      replaced(input, "  crystal_file 3zcw:6", "  crystal_file single 0 30 45\n  maxdt 0.25");
  const auto rows = rows_of(single);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 201u);
  const std::vector<double> expected =
      cross_polarisation(-23000.0, 20000.0, 60000.0, 80000.0, pi / 6.0, pi / 4.0, 201, 5e-6, 40);
  std::vector<double> transfer;
  for (size_t n = 0; n < 201; n++) {
    ASSERT_NEAR(rows[0][n].real(), expected[n], 1e-3) << n;
    transfer.push_back(rows[0][n].real());
  }
  // The oscillation: at the frequency of the test's own propagation to 1e-3, and within 2%
  // of the first-order recoupled coupling |b sin 2 beta| / (2 sqrt 2) = 7042 Hz, from which
  // fields of 60 and 80 kHz against a coupling of 23 kHz move it (the test's propagation
  // gives 6976 Hz).
  const double recoupled = 23000.0 * std::sin(pi / 3.0) / (2.0 * std::sqrt(2.0));
  const double measured = transfer_frequency(transfer, 5e-6, 6000.0, 8000.0);
  EXPECT_NEAR(measured, transfer_frequency(expected, 5e-6, 6000.0, 8000.0), 1e-3 * recoupled);
  EXPECT_NEAR(measured, recoupled, 0.02 * recoupled);
  // The powder: the build-up passes 0.6 within 100 us and settles about its plateau of 1/2.
  const auto powder = rows_of(input);
  ASSERT_EQ(powder.size(), 1u);
  double peak = 0.0, late = 0.0;
  for (size_t n = 0; n <= 20; n++) peak = std::max(peak, powder[0][n].real());
  for (size_t n = 100; n < 201; n++) late += powder[0][n].real() / 101.0;
  EXPECT_GT(peak, 0.6);
  EXPECT_NEAR(late, 0.5, 0.05);
}

// ---- POST-C7

// The frequency nu for which cos(2 pi nu t) fits the curve best in the least-squares sense,
// searched between low and high in steps of 0.01 Hz.
double cosine_frequency(const std::vector<double>& curve, double dwell, double low, double high) {
  double best = 0.0, best_residual = -1.0;
  for (double nu = low; nu <= high; nu += 0.01) {
    double residual = 0.0;
    for (size_t n = 0; n < curve.size(); n++) {
      const double r = curve[n] - std::cos(2.0 * pi * nu * n * dwell);
      residual += r * r;
    }
    if (best_residual < 0.0 || residual < best_residual) {
      best_residual = residual;
      best = nu;
    }
  }
  return best;
}

// The double-quantum filtered efficiency sin^2(2 pi kappa |b sin 2 beta| t) of a
// gamma-encoded recoupling, averaged over beta (weight sin beta), at its largest over t.
double gamma_encoded_maximum() {
  double best = 0.0;
  for (double x = 0.0; x < 5.0; x += 0.005) {
    double sum = 0.0, weights = 0.0;
    for (int i = 0; i < 2000; i++) {
      const double beta = pi * (i + 0.5) / 2000;
      sum += std::sin(beta) * std::pow(std::sin(x * std::abs(std::sin(2.0 * beta))), 2);
      weights += std::sin(beta);
    }
    best = std::max(best, sum / weights);
  }
  return best;
}

TEST(PulseExamples, PostC7RecouplesTheDoubleQuantumCoupling) {
  const std::string input = example("post_c7.in");
  const double b = 2000.0, kappa = 0.232, cycle = 2e-4;
  // A single crystal (beta 30 degrees): I1z + I2z oscillates at kappa |b sin 2 beta|.
  const auto single = rows_of(replaced(input, "  crystal_file 3zcw:6", "  crystal_file single 0 30 45"));
  ASSERT_EQ(single.size(), 1u);
  ASSERT_EQ(single[0].size(), 32u);
  std::vector<double> curve;
  for (const point& p : single[0]) curve.push_back(p.real() / 2.0);
  const double nu = cosine_frequency(curve, cycle, 300.0, 500.0);
  EXPECT_NEAR(nu / (b * std::sin(pi / 3.0)), kappa, 0.01 * kappa);
  // The powder: the filtered efficiency (1 - s(2 t) / s(0)) / 2 against the test's average
  // of sin^2(2 pi kappa |b sin 2 beta| t) over the example's orientations, and its largest
  // value against that of the whole sphere.
  const auto powder = rows_of(input);
  ASSERT_EQ(powder.size(), 1u);
  const ZCW3 orientations(6, PowderMethod::sphere, PowderMethod::middle, 2.0 * pi);
  double largest = 0.0;
  for (size_t n = 0; 2 * n < 32; n++) {
    const double efficiency = (1.0 - powder[0][2 * n].real() / powder[0][0].real()) / 2.0;
    double expected = 0.0;
    for (size_t i = 0; i < orientations.size(); i++) {
      Euler e;
      double weight = 0.0;
      orientations.index_to_orientation(e, weight, i);
      expected += weight *
                  std::pow(std::sin(2.0 * pi * kappa * b * std::abs(std::sin(2.0 * e.beta)) * n * cycle), 2);
    }
    EXPECT_NEAR(efficiency, expected, 0.02) << n;
    largest = std::max(largest, efficiency);
  }
  EXPECT_NEAR(largest, gamma_encoded_maximum(), 0.03);
}

// ---- a two-dimensional experiment, in Qarvel and through Tolvenk

TEST(PulseExamples, TwoDimensionalPeaksAndTolvenkGivesTheSameSpectrum) {
  const qarvel_result run =
      run_qarvel({{{"two_dimensional.in", example("two_dimensional.in")}}, {"two_dimensional.in"}, "", {}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.files.count("two_dimensional.mat"), 1u);
  ASSERT_EQ(run.files.count("two_dimensional_fid.mat"), 1u);
  const auto spectrum = mat_rows(run.files.at("two_dimensional.mat"));
  ASSERT_EQ(spectrum.size(), 32u);
  ASSERT_EQ(spectrum[0].size(), 64u);
  // Bin j of t2 at -8000 + 250 j Hz, bin i of t1 at -8000 + 500 i Hz; the two largest
  // points are the peaks, at (f2, f1) = (-nu, +nu) for nu = 2000 and -3000.
  std::vector<std::pair<double, std::pair<double, double>>> points;
  for (size_t i = 0; i < 32; i++)
    for (size_t j = 0; j < 64; j++)
      points.push_back({spectrum[i][j].real(), {-8000.0 + 250.0 * j, -8000.0 + 500.0 * i}});
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::set<std::pair<double, double>> peaks{points[0].second, points[1].second};
  EXPECT_EQ(peaks, (std::set<std::pair<double, double>>{{-2000.0, 2000.0}, {3000.0, -3000.0}}));
  // Either peak holds nearly the whole of its site's signal, the third point far less.
  EXPECT_GT(points[1].first, 0.9 * points[0].first);
  EXPECT_LT(std::abs(points[2].first), 0.05 * points[0].first);
  // Tolvenk on the saved time-domain data set: the same spectrum, byte for byte.
  const std::string process = "par {\n}\nproc {\n  ft2d\n  save two_dimensional -matlab\n}\n";
  const qarvel_result tolvenk = run_qarvel({{{"process.in", process},
                                             {"two_dimensional_fid.mat", run.files.at("two_dimensional_fid.mat")}},
                                            {"process.in", "two_dimensional_fid.mat"},
                                            "",
                                            {},
                                            "Tolvenk"});
  ASSERT_EQ(tolvenk.status, 0) << tolvenk.err;
  ASSERT_EQ(tolvenk.files.count("two_dimensional.mat"), 1u);
  EXPECT_EQ(tolvenk.files.at("two_dimensional.mat"), run.files.at("two_dimensional.mat"));
}

// ---- workers

// Serially and with 2 and 4 workers, every example writes the same files, byte for byte,
// and the workers leave no process and no segment behind.
TEST(PulseExamples, WorkersWriteTheSameBytesAndLeaveNothing) {
  ASSERT_TRUE(std::ifstream("/proc/sysvipc/shm").good());
  const testing::child_subreaper reaper;
  const struct {
    const char* input;
    std::vector<std::string> outputs;
  } examples[] = {{"nutation.in", {"nutation.fid"}},
                  {"quadrupolar_nutation.in", {"quadrupolar_nutation.fid"}},
                  {"redor.in", {"redor0.fid", "redor1.fid"}},
                  {"pulse_phases.in",
                   {"pulse_phases0.fid", "pulse_phases1.fid", "pulse_phases2.fid", "pulse_phases3.fid",
                    "pulse_phases4.fid"}},
                  {"hahn_echo.in", {"hahn_echo.fid"}},
                  {"rotational_resonance.in", {"rotational_resonance.fid"}},
                  {"cross_polarisation.in", {"cross_polarisation.fid"}},
                  {"post_c7.in", {"post_c7.fid"}},
                  {"two_dimensional.in", {"two_dimensional.mat", "two_dimensional_fid.mat"}}};
  for (const auto& e : examples) {
    SCOPED_TRACE(e.input);
    const std::map<std::string, std::string> files{{e.input, example(e.input)}};
    const qarvel_result serial = run_qarvel({files, {"-disable:parallel", e.input}, "", {}});
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(serial.files.size(), 1 + e.outputs.size());
    for (const char* cores : {"2", "4"}) {
      SCOPED_TRACE(cores);
      const qarvel_result parallel =
          run_qarvel({files, {e.input}, "", {{"QARVEL_NUM_CORES", cores}}});
      ASSERT_EQ(parallel.status, 0) << parallel.err;
      EXPECT_EQ(parallel.files, serial.files);
      errno = 0;
      EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
      EXPECT_EQ(testing::segments_created_by(parallel.pid), 0);
    }
  }
}

}  // namespace PulseExamples_test
}  // namespace korvex
