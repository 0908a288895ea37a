// The gamma-averaged inhomogeneous spectra against the gamma-averaged FID, the real spectrum
// of a spinning spin-1/2 against a numerical gamma integration, the folding of the gamma
// components, the scales and the refusals.
#include "korvex/NMR/GammaInhomogeneousSpectrum"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/GammaInhomogeneousFID"
#include "../list_testing.h"
#include "inhomogeneous_spectrum_testing.h"
#include "periodic_spectrum_testing.h"
#include "static_fid_testing.h"

namespace korvex {
namespace GammaInhomogeneousSpectrum_test {

using testing::accumulated_phases;
using testing::expect_refusals;
using testing::inhomogeneous_pairs;
using testing::InhomogeneousPair;
using testing::Line;
using testing::listing;
using testing::synthesise;

constexpr std::size_t observations = 16;
constexpr std::size_t gamma_steps = 64;
constexpr double period = 1.0 / testing::spinning_rate;

TEST(GammaInhomogeneousSpectrum, LinesReproduceTheGammaInhomogeneousFID) {
  const std::size_t points = 4 * observations;
  for (const InhomogeneousPair& pair : inhomogeneous_pairs()) {
    SCOPED_TRACE(pair.name);
    const Matrix<double> acc = accumulated_phases(gamma_steps, pair.components);
    GammaInhomogeneousFID fid_calc{int(observations)};
    fid_calc.set_phases(testing::shifted_time_domain(acc, 0, gamma_steps), 0.0);
    pair.store(fid_calc);
    fid_calc.observe(pair.sigma0, pair.detect);
    List<complex> fid(long(points), complex(0.0));
    fid_calc.add_FID(fid, complex(1.0));

    GammaInhomogeneousSpectrum spec{int(observations)};
    spec.set_phases(acc, period);
    pair.store(spec);
    spec.observe(pair.sigma0, pair.detect);
    EXPECT_DOUBLE_EQ(spec.scale, 1.0 / double(gamma_steps * gamma_steps));
    const std::vector<Line<complex>> lines = listing<complex>(spec);
    EXPECT_LT(
        testing::fid_difference(synthesise(lines, period / double(observations), points), fid),
        1e-9);
  }
}

// A spin-1/2 with a shielding tensor under magic-angle spinning, the transition (1,0) with
// unit amplitude: the lines of sideband a against the mean over the G crystallites starting
// at m T / G of the single-crystallite amplitudes
//   A_a(m) = 1/S sum_k exp(2 pi i int nu over [t_m, t_m + t_k]) exp(-2 pi i nubar t_k) w^-ak,
// t_k = k T / S, nubar the mean frequency over the period, w = exp(2 pi i / S).
TEST(GammaInhomogeneousSpectrumED, SpinHalfShieldingAgainstGammaIntegration) {
  const testing::SpinningShift& shift = testing::first_shift();
  Matrix<double> F(1, 2);
  F(0, 0) = 0.5;
  F(0, 1) = -0.5;
  Matrix<complex> op(2, 2, complex(0.0));
  op(1, 0) = complex(1.0);
  auto lines_of = [&](const Matrix<double>& acc) {
    GammaInhomogeneousSpectrumED spec{int(observations)};
    spec.set_phases(acc, period);
    spec.set_H(F);
    spec.observe(op);
    return listing<double>(spec);
  };
  const Matrix<double> acc = accumulated_phases(gamma_steps, 1);
  const std::vector<Line<double>> lines = lines_of(acc);
  ASSERT_EQ(lines.size(), 2 * observations) << "no population line, every line with its mirror";

  const double nubar = shift.integral(period) / period;
  const double two_pi = 2.0 * std::numbers::pi;
  double sum = 0.0;
  for (std::size_t a = 0; a < observations; a++) {
    complex expected(0.0);
    for (std::size_t m = 0; m < gamma_steps; m++) {
      const double start = double(m) * period / double(gamma_steps);
      complex A(0.0);
      for (std::size_t k = 0; k < observations; k++) {
        const double t = double(k) * period / double(observations);
        const double phase = two_pi * (shift.integral(start + t) - shift.integral(start)) -
                             two_pi * nubar * t - two_pi * double(a * k) / double(observations);
        A += expi(phase);
      }
      expected += A / double(observations * gamma_steps);
    }
    const Line<double>& line = lines[2 * a];
    const Line<double>& mirror = lines[2 * a + 1];
    EXPECT_GE(line.amplitude, 0.0) << a;
    EXPECT_NEAR(line.amplitude, expected.re, 1e-12) << a;
    EXPECT_NEAR(expected.im, 0.0, 1e-12) << a;
    EXPECT_NEAR(line.frequency, testing::spinning_rate * double(observations - a) - nubar, 1e-6);
    EXPECT_EQ(mirror.amplitude, 0.0) << "T(0,1) = 0";
    sum += line.amplitude;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12) << "unit phases: the intensities sum to 1";

  // The period starting at another gamma step is the same crystallite set.
  const std::vector<Line<double>> shifted = lines_of(testing::cyclic_shift(acc, 5));
  ASSERT_EQ(shifted.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); i++)
    EXPECT_NEAR(shifted[i].amplitude, lines[i].amplitude, 1e-12) << i;
}

// N = 2, G = 8: intensities[i] = the sum of |F_k|^2 over k = i mod 2.
TEST(GammaInhomogeneousSpectrumED, FoldsTheGammaComponents) {
  GammaInhomogeneousSpectrumED spec{2};
  spec.set_phases(accumulated_phases(8, 2), period);
  spec.set_H(testing::seeded_matrix<double>(2, 3, 41));
  spec.sideband_intensities(2, 0);
  ASSERT_EQ(spec.work.size(), 8u);
  ASSERT_EQ(spec.intensities.size(), 2u);
  for (std::size_t i = 0; i < 2; i++) {
    double sum = 0.0;
    for (std::size_t k = i; k < 8; k += 2) sum += norm(spec.work(k));
    EXPECT_NEAR(spec.intensities(i), sum, 1e-12) << i;
  }
}

TEST(GammaInhomogeneousSpectrumED, ScaleAndRefusals) {
  GammaInhomogeneousSpectrumED spec{2};
  spec.set_phases(accumulated_phases(4, 1), period);
  spec.set_H(Matrix<double>(1, 2, 0.5));
  spec.observe(Matrix<complex>(2, 2, complex(1.0)));
  EXPECT_DOUBLE_EQ(spec.scale, 1.0 / 16.0);
  // A diagonal pair of one state: its population line alone.
  GammaInhomogeneousSpectrum one{2};
  one.set_phases(accumulated_phases(4, 1), period);
  one.set_H(Matrix<double>(1, 1, 300.0));
  one.observe(Matrix<complex>(1, 1, complex(2.0)), Matrix<complex>(1, 1, complex(0.0, 1.5)));
  const std::vector<Line<complex>> lines = listing<complex>(one);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].amplitude, complex(0.0, 3.0));
  EXPECT_EQ(lines[0].frequency, 0.0);
  List<double> wrong(3, 0.0);
  expect_refusals({
      {"no observations", [] { GammaInhomogeneousSpectrum bad(0); }, "Failed",
       "Attempt to initial Gamma object with observations <=0!"},
      {"negative observations", [] { GammaInhomogeneousSpectrumED bad(-1); },
       "Invalid parameter", "BaseList<T>::create"},
      {"add length", [&] { spec.add(wrong, 1, 0); }, "Mismatch", "InhomogeneousSpectrum::add"},
      {"add row", [&] { spec.add(wrong, 2, 0); }, "Bad index", "InhomogeneousSpectrum::add"},
  });
}

}  // namespace GammaInhomogeneousSpectrum_test
}  // namespace korvex
