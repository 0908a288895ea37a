// The single-crystallite inhomogeneous spectrum against the FID it transforms, the order and
// frequencies of its lines, the sideband restriction, the sideband addition and the
// refusals.
#include "korvex/NMR/InhomogeneousSpectrum"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/InhomogeneousFID"
#include "../list_testing.h"
#include "inhomogeneous_spectrum_testing.h"
#include "periodic_spectrum_testing.h"
#include "static_fid_testing.h"

namespace korvex {
namespace InhomogeneousSpectrum_test {

using testing::accumulated_phases;
using testing::expect_refusals;
using testing::inhomogeneous_pairs;
using testing::InhomogeneousPair;
using testing::Line;
using testing::listing;
using testing::synthesise;

constexpr std::size_t steps = 16;
constexpr double period = 1.0 / testing::spinning_rate;
constexpr double nu_R = testing::spinning_rate;

void load(InhomogeneousSpectrum& spec, const InhomogeneousPair& pair, std::size_t S) {
  spec.set_phases(accumulated_phases(S, pair.components), period);
  pair.store(spec);
  spec.observe(pair.sigma0, pair.detect);
}

// Sum over the lines of a exp(-2 pi i f t_k), t_k = k T / S, is the FID over four periods.
TEST(InhomogeneousSpectrum, LinesReproduceTheInhomogeneousFID) {
  const std::size_t points = 4 * steps;
  for (const InhomogeneousPair& pair : inhomogeneous_pairs()) {
    SCOPED_TRACE(pair.name);
    const Matrix<double> acc = accumulated_phases(steps, pair.components);
    InhomogeneousFID fid_calc;
    fid_calc.set_phases(testing::shifted_time_domain(acc, 0, steps), 0.0);
    pair.store(fid_calc);
    fid_calc.observe(pair.sigma0, pair.detect);
    List<complex> fid(long(points), complex(0.0));
    fid_calc.add_FID(fid, complex(1.0));

    InhomogeneousSpectrum spec;
    load(spec, pair, steps);
    const std::vector<Line<complex>> lines = listing<complex>(spec);
    EXPECT_LT(testing::fid_difference(synthesise(lines, period / double(steps), points), fid),
              1e-9);
  }
}

// A diagonal pair: the population line first, then per state pair its sidebands 0 .. S-1,
// each followed by its mirror; sideband 0 at nu_R S - centre, its mirror at centre.
TEST(InhomogeneousSpectrum, LineOrderOfADiagonalPair) {
  const InhomogeneousPair pair = inhomogeneous_pairs()[0];
  InhomogeneousSpectrum spec;
  load(spec, pair, steps);
  EXPECT_DOUBLE_EQ(spec.scale, 1.0 / double(steps));
  const Matrix<complex> T = spec.amplitudes;
  const std::vector<Line<complex>> lines = listing<complex>(spec);
  ASSERT_EQ(lines.size(), 1 + 3 * 2 * steps);  // pairs (1,0), (2,0), (2,1)
  EXPECT_EQ(lines[0].frequency, 0.0);
  EXPECT_LT(abs(lines[0].amplitude - T(0, 0)), 1e-14) << "the folded trace";
  const std::size_t pairs[3][2] = {{1, 0}, {2, 0}, {2, 1}};
  for (std::size_t p = 0; p < 3; p++) {
    const std::size_t r = pairs[p][0], c = pairs[p][1];
    spec.sideband_amplitudes(r, c);
    const double centre = spec.centre_frequency;
    for (std::size_t a = 0; a < steps; a++) {
      const Line<complex>& line = lines[1 + 2 * (p * steps + a)];
      const Line<complex>& mirror = lines[2 + 2 * (p * steps + a)];
      EXPECT_NEAR(line.frequency, nu_R * double(steps - a) - centre, 1e-9) << r << c << a;
      EXPECT_NEAR(mirror.frequency, nu_R * double(a) + centre, 1e-9) << r << c << a;
      EXPECT_LT(abs(line.amplitude - T(r, c) * spec.work(a) / double(steps)), 1e-14);
      EXPECT_LT(abs(mirror.amplitude - T(c, r) * conj(spec.work(a)) / double(steps)), 1e-14);
    }
  }
}

// One line per pair (with its mirror): the element S + s of the full listing for s < 0.
TEST(InhomogeneousSpectrum, RestrictedSideband) {
  for (const InhomogeneousPair& pair : inhomogeneous_pairs()) {
    SCOPED_TRACE(pair.name);
    InhomogeneousSpectrum full;
    load(full, pair, steps);
    const std::vector<Line<complex>> all = listing<complex>(full);
    for (const int s : {-1, 0, 3, -8}) {
      InhomogeneousSpectrum one;
      one.set_sideband(s);
      load(one, pair, steps);
      const std::vector<Line<complex>> lines = listing<complex>(one);
      const std::size_t a = std::size_t(s < 0 ? int(steps) + s : s);
      const std::size_t per_pair = pair.diagonal ? 2 : 1;
      const std::size_t offset = pair.diagonal ? 1 : 0;
      ASSERT_EQ((lines.size() - offset) * steps, (all.size() - offset)) << s;
      for (std::size_t i = offset; i < lines.size(); i++) {
        const std::size_t p = (i - offset) / per_pair, mirror = (i - offset) % per_pair;
        const Line<complex>& expected = all[offset + (p * steps + a) * per_pair + mirror];
        EXPECT_LT(abs(lines[i].amplitude - expected.amplitude), 1e-14) << s << ' ' << i;
        EXPECT_NEAR(lines[i].frequency, expected.frequency, 1e-9) << s << ' ' << i;
      }
    }
  }
}

// add gives the sidebands of one pair as the listing does, indexed by sideband, and ends
// the listing.
TEST(InhomogeneousSpectrum, AddAndItsRefusals) {
  const InhomogeneousPair pair = inhomogeneous_pairs()[2];
  InhomogeneousSpectrum spec;
  load(spec, pair, steps);
  const std::vector<Line<complex>> lines = listing<complex>(spec);
  load(spec, pair, steps);
  complex a;
  double f;
  ASSERT_TRUE(spec.next(a, f));
  List<complex> spectrum;
  spec.add(spectrum, 1, 2);
  ASSERT_EQ(spectrum.size(), steps);
  const std::size_t p = 2 * 2 + 1;  // column 2, row 1
  for (std::size_t j = 0; j < steps; j++)
    EXPECT_LT(abs(spectrum(j) - lines[p * steps + j].amplitude), 1e-14) << j;
  EXPECT_FALSE(spec.next(a, f)) << "add ends the listing";
  List<complex> wrong(3, complex(0.0));
  expect_refusals({
      {"row", [&] { spec.add(spectrum, 2, 0); }, "Bad index", "InhomogeneousSpectrum::add"},
      {"column", [&] { spec.add(spectrum, 0, 3); }, "Bad index", "InhomogeneousSpectrum::add"},
      {"length", [&] { spec.add(wrong, 0, 0); }, "Mismatch", "InhomogeneousSpectrum::add"},
  });
}

// A diagonal pair of one state lists its population line alone; a pair without sigma0
// nothing; a changed store refuses to list on.
TEST(InhomogeneousSpectrum, EdgeCasesAndLifecycle) {
  InhomogeneousSpectrum spec;
  complex a;
  double f;
  EXPECT_FALSE(spec.next(a, f)) << "a new object lists nothing";
  spec.set_phases(accumulated_phases(8, 1), period);
  EXPECT_DOUBLE_EQ(spec.scale, 0.0);
  spec.set_H(Matrix<double>(1, 1, 300.0));
  spec.observe(Matrix<complex>(1, 1, complex(2.0, 1.0)), Matrix<complex>(1, 1, complex(0.5)));
  EXPECT_DOUBLE_EQ(spec.scale, 1.0 / 8.0);
  ASSERT_TRUE(spec.next(a, f));
  EXPECT_EQ(a, complex(1.0, 0.5));
  EXPECT_EQ(f, 0.0);
  EXPECT_FALSE(spec.next(a, f));

  const InhomogeneousPair pair = inhomogeneous_pairs()[2];
  load(spec, pair, 8);
  ASSERT_TRUE(spec.next(a, f));
  spec.clear_sigma0();
  EXPECT_FALSE(spec.next(a, f));
  load(spec, pair, 8);
  ASSERT_TRUE(spec.next(a, f));
  pair.store(spec);
  expect_refusals({{"altered", [&] { spec.next(a, f); }, "Failed",
                    "Object has been altered during operation!"}});
}

// Explicit propagators side by side: the period given with them places the sidebands.
TEST(InhomogeneousSpectrum, OneSidePropagatorsCarryThePeriod) {
  const std::size_t S = 4;
  Matrix<complex> Ur(long(S), 1), Uc(long(S), 2);
  for (std::size_t j = 0; j < S; j++) {
    const double t = double(j + 1) * period / double(S);
    Ur(j, 0) = expi(-2.0 * std::numbers::pi * 700.0 * t);
    Uc(j, 0) = expi(-2.0 * std::numbers::pi * -300.0 * t);
    Uc(j, 1) = expi(-2.0 * std::numbers::pi * 100.0 * t);
  }
  InhomogeneousSpectrum spec;
  spec.set_Us('r', Ur, period);
  spec.set_Us('c', Uc, period);
  EXPECT_EQ(spec.period, period);
  spec.observe(Matrix<complex>(1, 2, complex(1.0)), Matrix<complex>(2, 1, complex(1.0)));
  const std::vector<Line<complex>> lines = listing<complex>(spec);
  // Pure linear phases: sideband 0 alone carries each pair, at nu_R S - (f_c - f_r).
  ASSERT_EQ(lines.size(), 2 * S);
  EXPECT_LT(abs(lines[0].amplitude - complex(1.0)), 1e-12);
  EXPECT_NEAR(lines[0].frequency, nu_R * double(S) - (-300.0 - 700.0), 1e-9);
  EXPECT_LT(abs(lines[S].amplitude - complex(1.0)), 1e-12);
  EXPECT_NEAR(lines[S].frequency, nu_R * double(S) - (100.0 - 700.0), 1e-9);
  for (std::size_t a = 1; a < S; a++) EXPECT_LT(abs(lines[a].amplitude), 1e-12) << a;
}

}  // namespace InhomogeneousSpectrum_test
}  // namespace korvex
