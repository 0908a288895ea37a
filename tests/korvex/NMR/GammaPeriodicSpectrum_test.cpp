// The gamma-averaged periodic spectra against the gamma-periodic FID and against explicit
// averages over gamma angles (shifts of the period's start), the sum rules and the folding.
#include "korvex/NMR/GammaPeriodicSpectrum"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/GammaPeriodicFID"
#include "korvex/NMR/PeriodicSpectrum"
#include "korvex/fft"
#include "../list_testing.h"
#include "../random_testing.h"
#include "periodic_spectrum_testing.h"

namespace korvex {
namespace GammaPeriodicSpectrum_test {

using testing::cumulative;
using testing::expect_refusals;
using testing::fid_difference;
using testing::level_states;
using testing::Line;
using testing::listing;
using testing::load_pair;
using testing::MasSystem;
using testing::pick_all;
using testing::random_matrix;
using testing::synthesise;

// Each test that draws random operators seeds its generator with this value plus its own offset,
// so the tests work on different matrices and a failing one repeats with the same numbers.
constexpr unsigned seed = 9105;
constexpr double rotor_hz = 5000.0;
constexpr double period = 1.0 / rotor_hz;
constexpr std::size_t observations = 4;
// This must be a multiple of observations: 16 / 4 gives 4 gamma steps between two observations.
// With 6 steps the calculators refuse the propagators, as the Refusals test checks.
constexpr std::size_t gamma_steps = 16;

template <class Calculator>
void load_fid(Calculator& fid, const std::vector<Matrix<complex>>& Us,
              const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols) {
  // A which of 0 loads one set of propagators that serves both sides of the coherence, while 'r'
  // or 'c' loads the set of that side alone.
  auto side = [&](char which, std::vector<Matrix<complex>> blocks) {
    // Blocks of a single state go in as a plain list of numbers rather than as matrices. The first
    // block decides, since the blocks of one level all have the same size.
    if (blocks[0].rows() == 1) {
      if (which) fid.set_Us(which, testing::numbers_of(blocks)); else fid.set_Us(testing::numbers_of(blocks));
    } else if (which) {
      fid.set_Us(which, testing::view_of(blocks));
    } else {
      fid.set_Us(testing::view_of(blocks));
    }
  };
  // Equal state lists mean a block on the diagonal, where one set of propagators is enough.
  // Otherwise the row and column sets must both be loaded.
  if (rows == cols) {
    side(0, pick_all(Us, rows));
  } else {
    side('r', pick_all(Us, rows));
    side('c', pick_all(Us, cols));
  }
}

TEST(GammaPeriodicSpectrum, LinesReproduceTheGammaPeriodicFID) {
  std::mt19937_64 rng(seed);
  // The comparison runs over 4 rotor periods of 4 points each, so 16 points at a spacing of 200 us
  // / 4 = 50 us. Going past one period tests the line frequencies and not just the folded
  // intensities.
  const std::size_t n = 4 * observations;
  const double dt = period / double(observations);
  for (const auto& c : testing::spectrum_pair_cases) {
    SCOPED_TRACE(c.name);
    const MasSystem sys{c.spins, rotor_hz};
    const std::vector<Matrix<complex>> Us = cumulative(sys.steps(gamma_steps), 0, gamma_steps);
    const std::vector<std::size_t> rows = level_states(c.spins, c.row_level);
    const std::vector<std::size_t> cols = level_states(c.spins, c.col_level);
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, rows.size(), cols.size());
    // The detection operator has the transposed shape of sigma0, cols by rows, so that the product
    // of the two is square and has a trace.
    const Matrix<complex> detect = random_matrix<complex>(rng, cols.size(), rows.size());
    GammaPeriodicFID fid{int(observations)};
    load_fid(fid, Us, rows, cols);
    GammaPeriodicSpectrum spec{int(observations)};
    load_pair(spec, Us, rows, cols, period);
    EXPECT_EQ(spec.gamma_steps, gamma_steps);
    spec.observe(sigma0, detect);
    const std::vector<Line<complex>> lines = listing<complex>(spec);
    // The list starts at zero because add_FID accumulates into it, here with a scale of 1.
    List<complex> expected(long(n), complex(0.0));
    fid.add_FID(expected, complex(1.0), sigma0, detect);
    EXPECT_LT(fid_difference(synthesise(lines, dt, n), expected), 1e-9);
  }
}

// The detection table elements of transition (r, c) of an ED calculator.
std::vector<complex> ed_factors(const GammaPeriodicSpectrumED& ed, std::size_t r, std::size_t c) {
  std::vector<complex> D;
  // The table has a gamma index first. With both levels larger than one state it has three
  // indices, here type 4, counting from the matrix of (r, c). Otherwise the side of one state
  // drops out and the index of the other side is used.
  for (std::size_t j = 0; j < ed.gamma_steps; j++)
    D.push_back(ed.detect_table.type() == 4 ? ed.detect_table.get<4>()(j, r, c)
                                            : ed.detect_table.get<3>()(j, ed.rows == 1 ? c : r));
  return D;
}

// Sum rule per transition: the N intensities add up to the mean of |D_j|^2 over the gamma
// steps; all real and not negative.
TEST(GammaPeriodicSpectrumED, SumRuleAndSign) {
  std::mt19937_64 rng(seed + 1);
  for (const auto& c : testing::spectrum_pair_cases) {
    SCOPED_TRACE(c.name);
    const MasSystem sys{c.spins, rotor_hz};
    const std::vector<Matrix<complex>> Us = cumulative(sys.steps(gamma_steps), 0, gamma_steps);
    const std::vector<std::size_t> rows = level_states(c.spins, c.row_level);
    const std::vector<std::size_t> cols = level_states(c.spins, c.col_level);
    const Matrix<complex> op = random_matrix<complex>(rng, rows.size(), cols.size());
    GammaPeriodicSpectrumED ed{int(observations)};
    load_pair(ed, Us, rows, cols, period);
    ed.observe(op);
    for (std::size_t r = 0; r < ed.rows; r++)
      for (std::size_t cc = 0; cc < ed.cols; cc++) {
        // transition_factors fills centre_frequency and intensities for this one transition, so it
        // has to succeed before either is read.
        ASSERT_TRUE(ed.transition_factors(r, cc));
        double total = 0.0, mean = 0.0;
        for (std::size_t k = 0; k < observations; k++) {
          EXPECT_GE(ed.intensities(k), 0.0);
          total += ed.intensities(k);
        }
        // The rule is Parseval's theorem: the 16 squared transform values add up to 16 times the
        // sum of |D_j|^2, and division by 16^2 leaves the sum over 16, which is the mean. Folding
        // only regroups the terms.
        for (const complex& d : ed_factors(ed, r, cc)) mean += norm(d);
        EXPECT_NEAR(total, mean / double(gamma_steps), 1e-12);
      }
  }
}

// Lines summed by frequency (to 1 mHz).
template <class T>
std::map<long long, complex> by_frequency(const std::vector<Line<T>>& lines, double weight) {
  // The key is the frequency in whole millihertz, so 1234.5678 Hz becomes 1234568. Lines that
  // differ only by rounding error then usually meet in one entry, and degenerate lines add up.
  std::map<long long, complex> result;
  for (const Line<T>& line : lines)
    result[std::llround(line.frequency * 1e3)] += complex(line.amplitude) * weight;
  return result;
}

// The spin-1/2 CSA: the ED spectrum of Ix equals the mean over the gamma_steps shifted
// periods of the periodic spectra (detection operator the adjoint of sigma0).
TEST(GammaPeriodicSpectrumED, CsaMatchesAnExplicitGammaIntegration) {
  const MasSystem sys{1, rotor_hz};
  const std::vector<Matrix<complex>> steps = sys.steps(gamma_steps);
  Matrix<complex> Ix(2, 2, complex(0.0));
  // With only the off-diagonal elements set, just the transitions (0, 1) and (1, 0) carry signal.
  // Each gives 4 sidebands, hence the 8 lines expected below.
  Ix(0, 1) = Ix(1, 0) = complex(0.5);
  GammaPeriodicSpectrumED ed{int(observations)};
  std::vector<Matrix<complex>> Us = cumulative(steps, 0, gamma_steps);
  ed.set_Us(testing::view_of(Us), period);
  ed.observe(Ix);
  const std::vector<Line<double>> lines = listing<double>(ed);
  ASSERT_EQ(lines.size(), 2 * observations);  // the diagonal transitions are skipped
  std::map<long long, complex> integrated;
  for (std::size_t m = 0; m < gamma_steps; m++) {
    // Each shifted period starts at gamma step m and is sampled by 4 propagators, each reaching 16
    // / 4 = 4 steps further than the one before.
    std::vector<Matrix<complex>> shifted =
        cumulative(steps, m, observations, gamma_steps / observations);
    PeriodicSpectrum spec;
    spec.set_Us(testing::view_of(shifted), period);
    spec.observe(Ix);
    // The weight of 1/16 turns the sum over the 16 starting points into their mean.
    for (const auto& [f, a] : by_frequency(listing<complex>(spec), 1.0 / double(gamma_steps)))
      integrated[f] += a;
  }
  const std::map<long long, complex> got = by_frequency(lines, 1.0);
  // A frequency that the ED listing lacks counts as zero amplitude there. Lines the periodic
  // spectrum may list for the skipped diagonal transitions therefore have to vanish within the
  // tolerance.
  for (const auto& [f, a] : integrated) {
    const auto it = got.find(f);
    const complex have = it == got.end() ? complex(0.0) : it->second;
    EXPECT_NEAR(abs(have - a), 0.0, 1e-12) << f;
  }
  for (const Line<double>& line : lines) EXPECT_GE(line.amplitude, 0.0);
}

// N = 2, M = 8: intensities[i] = sum of |F_k|^2 over k = i, i+2, ... divided by 64.
TEST(GammaPeriodicSpectrumED, FoldsTheGammaTransform) {
  const MasSystem sys{2, rotor_hz};
  std::vector<Matrix<complex>> Us = cumulative(sys.steps(8), 0, 8);
  std::mt19937_64 rng(seed + 2);
  const Matrix<complex> op = random_matrix<complex>(rng, 4, 4);
  GammaPeriodicSpectrumED ed{2};
  ed.set_Us(testing::view_of(Us), period);
  EXPECT_TRUE(ed.use_fft);
  ed.observe(op);
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t c = 0; c < 4; c++) {
      ASSERT_TRUE(ed.transition_factors(r, c));
      const std::vector<complex> D = ed_factors(ed, r, c);
      // w is the phase the centre frequency gathers in one gamma step of 200 us / 8 = 25 us. At
      // 1000 Hz that would be 2 pi * 0.025, about 0.157 rad.
      const complex w = expi(2.0 * std::numbers::pi * period / 8.0 * ed.centre_frequency);
      List<complex> F(8);
      complex p(1.0);
      // p equals w to the power j, starting from 1, so the phase of the centre frequency is worked
      // into the conjugated factors before the transform.
      for (std::size_t j = 0; j < 8; j++, p *= w) F(j) = conj(D[j]) * p;
      fft_ip(F, -1);
      // Two observations per period give a spectral width of 2 * 5000 Hz, so sidebands k and k + 2
      // fall on the same frequency and their squares add. The divisor is 8^2, for the 8 gamma
      // steps.
      EXPECT_NEAR(ed.intensities(0), (norm(F(0)) + norm(F(2)) + norm(F(4)) + norm(F(6))) / 64.0, 1e-13);
      EXPECT_NEAR(ed.intensities(1), (norm(F(1)) + norm(F(3)) + norm(F(5)) + norm(F(7))) / 64.0, 1e-13);
    }
}

TEST(GammaPeriodicSpectrum, Refusals) {
  const MasSystem sys{2, rotor_hz};
  std::vector<Matrix<complex>> Us = cumulative(sys.steps(gamma_steps), 0, gamma_steps);
  std::mt19937_64 rng(seed + 3);
  const Matrix<complex> op = random_matrix<complex>(rng, 4, 4);
  GammaPeriodicSpectrumED ed{int(observations)};
  ed.set_Us(testing::view_of(Us), period);
  ed.observe(op);
  // The table is filled by hand after observe, since the ED form works from a single operator and
  // its next must refuse a separate sigma table.
  ed.sigma_table.set<3>() = op;
  double a;
  double f;
  GammaPeriodicSpectrum gps{int(observations)};
  // Six steps cannot be shared evenly among 4 observations, so loading this set is refused.
  std::vector<Matrix<complex>> odd = cumulative(sys.steps(6), 0, 6);
  gps.set_Us(testing::view_of(Us), period);
  gps.observe();  // identity operators: no sigma table
  complex ca;
  expect_refusals({
      {"ED sigma table", [&] { ed.next(a, f); }, "Failed", "sigma_table shouldn't be defined!"},
      {"gamma steps", [&] { gps.set_Us(testing::view_of(odd), period); }, "Failed",
       "Gamma steps must be integer multiple of observations"},
      {"no sigma table", [&] { gps.next(ca, f); }, "Failed", "UnionHolder: wrong type requested"},
  });
  // Without the sigma table the complaint is gone, and next now returns false: it has no line to
  // give.
  ed.clear_sigma0();
  EXPECT_FALSE(ed.next(a, f));
}

}  // namespace GammaPeriodicSpectrum_test
}  // namespace korvex
