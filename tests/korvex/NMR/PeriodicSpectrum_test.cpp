// The periodic spectrum against the periodic FID it transforms, the sideband listing and its
// restriction, the Fourier paths, the sum rule and the refusals.
#include "korvex/NMR/PeriodicSpectrum"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/PeriodicFID"
#include "korvex/fft"
#include "../random_testing.h"
#include "../list_testing.h"
#include "periodic_spectrum_testing.h"

namespace korvex {
namespace PeriodicSpectrum_test {

using testing::cumulative;
using testing::expect_refusals;
using testing::fid_difference;
using testing::level_states;
using testing::Line;
using testing::listing;
using testing::load_pair;
using testing::MasSystem;
using testing::pick;
using testing::pick_all;
using testing::random_matrix;
using testing::synthesise;

// Checks the lines listed by PeriodicSpectrum against independent calculations: the time signal of
// PeriodicFID, an FFT of one period and a direct Fourier sum. The tests build cumulative
// propagators over one rotor period, load them together with the period, call observe with the
// operators and then read lines through listing or next. Single transitions are reached through
// transition_factors and mla_transition. The order matters: observe needs propagators, and loading
// new ones invalidates a listing in progress. Random operators come from generators with fixed
// seeds, so a failure can be repeated.
constexpr unsigned seed = 9104;
constexpr double rotor_hz = 5000.0;
// Propagators per rotor period, and so also sidebands per transition. At 5000 Hz the period is 200
// us and one step lasts 12.5 us.
constexpr std::size_t steps = 16;

// The order of the members matters: the initialiser of Us calls sys.steps, and members are
// initialised in order of declaration, so sys has to come first.
struct Source {
  MasSystem sys;
  std::vector<Matrix<complex>> Us;
  explicit Source(std::size_t spins, std::size_t n = steps)
      : sys{spins, rotor_hz}, Us(cumulative(sys.steps(n), 0, n)) {}
};

// Sum over the lines reproduces the periodic FID over four periods, for both operator forms.
TEST(PeriodicSpectrum, LinesReproduceThePeriodicFID) {
  std::mt19937_64 rng(seed);
  // Four periods of 16 steps give 64 points, so the comparison also covers times beyond the
  // propagators that were loaded.
  const std::size_t n = 4 * steps;
  // One point per propagator step, 1 / (5000 * 16) s = 12.5 us, so the synthesised lines and the
  // FID are sampled at the same times.
  const double dt = 1.0 / rotor_hz / double(steps);
  for (const auto& c : testing::spectrum_pair_cases) {
    SCOPED_TRACE(c.name);
    const Source source(c.spins);
    const std::vector<std::size_t> rows = level_states(c.spins, c.row_level);
    const std::vector<std::size_t> cols = level_states(c.spins, c.col_level);
    // sigma0 is rows x cols and detect is cols x rows. observe refuses a pair whose shapes are not
    // transposed in this way.
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, rows.size(), cols.size());
    const Matrix<complex> detect = random_matrix<complex>(rng, cols.size(), rows.size());

    PeriodicFID fid;
    PeriodicSpectrum spec;
    // When both sides use the same states, one set of propagators serves as rows and columns.
    // Otherwise the sides are loaded separately under 'r' and 'c'.
    if (rows == cols) {
      testing::set_periodic_side(spec, 0, pick_all(source.Us, rows), 1.0 / rotor_hz);
    } else {
      testing::set_periodic_side(spec, 'r', pick_all(source.Us, rows), 1.0 / rotor_hz);
      testing::set_periodic_side(spec, 'c', pick_all(source.Us, cols), 1.0 / rotor_hz);
    }
    std::vector<Matrix<complex>> r = pick_all(source.Us, rows), cl = pick_all(source.Us, cols);
    if (rows == cols) {
      fid.set_Us(testing::view_of(r));
      // A block of one state has 1x1 propagators, so they are handed over again as plain numbers
      // after the matrix form.
      if (rows.size() == 1) fid.set_Us(testing::numbers_of(r));
    } else {
      if (rows.size() == 1) fid.set_Us('r', testing::numbers_of(r)); else fid.set_Us('r', testing::view_of(r));
      if (cols.size() == 1) fid.set_Us('c', testing::numbers_of(cl)); else fid.set_Us('c', testing::view_of(cl));
    }
    {
      SCOPED_TRACE("sigma0 and detect");
      spec.observe(sigma0, detect);
      const std::vector<Line<complex>> lines = listing<complex>(spec);
      // Starts at zero because add_FID adds the scaled signal to what the list already holds.
      List<complex> expected(long(n), complex(0.0));
      fid.add_FID(expected, complex(1.0), sigma0, detect);
      EXPECT_LT(fid_difference(synthesise(lines, dt, n), expected), 1e-9);
      // Sum rule: the intensities add up to x D_0, the signal at time 0.
      complex total(0.0);
      // At time 0 the phase factor of a line is 1 whatever its frequency, so the plain sum of
      // amplitudes must equal the first point.
      for (const auto& line : lines) total += line.amplitude;
      EXPECT_NEAR(abs(total - expected(0)), 0.0, 1e-10);
    }
    {
      SCOPED_TRACE("one operator, sigma0 its adjoint");
      // The form with one operator takes sigma0 to be the adjoint of detect; the FID below gets
      // that adjoint explicitly.
      spec.observe(detect);
      List<complex> expected(long(n), complex(0.0));
      fid.add_FID(expected, complex(1.0), testing::adjoint(detect), detect);
      EXPECT_LT(fid_difference(synthesise(listing<complex>(spec), dt, n), expected), 1e-9);
    }
  }
}

// For the one-transition CSA spin (I- detected from Ix) the N-point FFT of one period of the
// FID, demodulated at the centre, gives the N intensities.
TEST(PeriodicSpectrum, CsaIntensitiesAreTheDemodulatedFFT) {
  const Source source(1);
  std::vector<Matrix<complex>> Us = source.Us;
  Matrix<complex> Ix(2, 2, complex(0.0)), Iminus(2, 2, complex(0.0));
  Ix(0, 1) = Ix(1, 0) = complex(0.5);
  // Transition (r, c) is detected through element (c, r). Setting (1, 0) therefore makes
  // transition (0, 1) visible and leaves (1, 0) without a signal.
  Iminus(1, 0) = complex(1.0);
  PeriodicSpectrum spec;
  spec.set_Us(testing::view_of(Us), 1.0 / rotor_hz);
  spec.observe(Ix, Iminus);
  const std::vector<Line<complex>> lines = listing<complex>(spec);
  // Transition (1,0) has no detection element: its lines come first, with zero amplitude.
  ASSERT_EQ(lines.size(), 2 * steps);
  for (std::size_t k = 0; k < steps; k++) EXPECT_EQ(lines[k].amplitude, complex(0.0));
  const std::vector<Line<complex>> csa_lines(lines.begin() + steps, lines.end());
  const double centre = csa_lines[0].frequency - double(steps) * rotor_hz;
  PeriodicFID fid;
  fid.set_Us(testing::view_of(Us));
  List<complex> data(long(steps), complex(0.0));
  fid.add_FID(data, complex(1.0), Ix, Iminus);
  const double dt = 1.0 / rotor_hz / double(steps);
  // Removing the centre leaves line k with the factor exp(-2 pi i j (16 - k) / 16), equal to exp(2
  // pi i j k / 16) at whole j. The transform then collects it in bin k, and the division by 16
  // turns the sum into a mean, so bins compare directly with amplitudes.
  for (std::size_t j = 0; j < steps; j++)
    data(j) *= expi(2.0 * std::numbers::pi * centre * dt * double(j)) * (1.0 / double(steps));
  fft_ip(data, -1);
  for (std::size_t k = 0; k < steps; k++) {
    EXPECT_NEAR(abs(csa_lines[k].amplitude - data(k)), 0.0, 1e-12) << k;
    EXPECT_NEAR(csa_lines[k].frequency, centre + double(steps - k) * rotor_hz, 1e-6);
  }
}

// The full listing at nobs 4 and every restricted listing, whose union is the full one.
TEST(PeriodicSpectrum, ListingAndSidebandRestriction) {
  // One row state and two column states give two transitions; with 4 steps there are 2 * 4 = 8
  // lines.
  const Source source(2, 4);
  const std::vector<std::size_t> rows = level_states(2, 0), cols = level_states(2, 1);
  std::mt19937_64 rng(seed + 1);
  const Matrix<complex> sigma0 = random_matrix<complex>(rng, 1, 2);
  const Matrix<complex> detect = random_matrix<complex>(rng, 2, 1);
  PeriodicSpectrum full;
  load_pair(full, source.Us, rows, cols, 1.0 / rotor_hz);
  // The step count is not passed separately: nobs follows from the number of propagators loaded.
  EXPECT_EQ(full.nobs, 4u);
  full.observe(sigma0, detect);
  const std::vector<Line<complex>> all = listing<complex>(full);
  ASSERT_EQ(all.size(), 8u);
  for (std::size_t t = 0; t < 2; t++) {
    // This call has to come before the inner loop, as it sets centre_frequency and intensities for
    // transition (0, t).
    ASSERT_TRUE(full.transition_factors(0, t));
    for (std::size_t k = 0; k < 4; k++) {
      const Line<complex>& line = all[4 * t + k];
      EXPECT_NEAR(line.frequency, full.centre_frequency + double(4 - k) * rotor_hz, 1e-6);
      EXPECT_EQ(line.amplitude, full.intensities(k));
    }
  }
  std::vector<Line<complex>> joined;
  // These four values cover the 4 sidebands once: 0 and 1 map to elements 0 and 1, -2 maps to 4 -
  // 2 = 2 and -1 to 4 - 1 = 3.
  for (int s = -2; s <= 1; s++) {
    SCOPED_TRACE(s);
    PeriodicSpectrum restricted;
    // Set before the propagators are loaded, so the step count is still unknown and sideband_index
    // can be settled only by the load that follows.
    restricted.set_sideband(s);
    load_pair(restricted, source.Us, rows, cols, 1.0 / rotor_hz);
    EXPECT_EQ(restricted.sideband_index, std::size_t(s >= 0 ? s : 4 + s));
    restricted.observe(sigma0, detect);
    const std::vector<Line<complex>> some = listing<complex>(restricted);
    ASSERT_EQ(some.size(), 2u);
    for (std::size_t t = 0; t < 2; t++) {
      const Line<complex>& want = all[4 * t + restricted.sideband_index];
      // Exact equality is intended: a restriction selects a line and must not change its
      // amplitude.
      EXPECT_EQ(some[t].amplitude, want.amplitude);
      EXPECT_DOUBLE_EQ(some[t].frequency, want.frequency);
    }
    joined.insert(joined.end(), some.begin(), some.end());
  }
  EXPECT_EQ(joined.size(), all.size());
  // Known step count: the range is checked at once; 2 is accepted, 3 refused.
  PeriodicSpectrum known;
  load_pair(known, source.Us, rows, cols, 1.0 / rotor_hz);
  known.set_sideband(2);
  EXPECT_EQ(known.sideband_index, 2u);
  expect_refusals({{"sideband 3", [&] { known.set_sideband(3); },
                    "Invalid parameter", "BasePeriodicSpectrum: sideband out of range"},
                   {"sideband -3", [&] { known.set_sideband(-3); },
                    "Invalid parameter", "BasePeriodicSpectrum: sideband out of range"}});
  // The refused values 3 and -3 must not replace the accepted 2.
  EXPECT_EQ(known.sideband, 2);
  // A later step count recomputes the index: -1 at 8 steps is element 7.
  known.set_sideband(-1);
  const Source eight(2, 8);
  load_pair(known, eight.Us, rows, cols, 1.0 / rotor_hz);
  EXPECT_EQ(known.sideband_index, 7u);
}

// nobs 6 (DFT through the table) and 8 (in-place FFT) against the direct sum.
TEST(PeriodicSpectrum, FourierPathsEqualTheDirectSum) {
  // 8 is a power of two and takes the FFT; 6 is not and needs the table of N factors. The table
  // stays empty on the FFT path.
  for (std::size_t N : {std::size_t(6), std::size_t(8)}) {
    SCOPED_TRACE(N);
    const Source source(2, N);
    std::mt19937_64 rng(seed + N);
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, 4, 4);
    const Matrix<complex> detect = random_matrix<complex>(rng, 4, 4);
    PeriodicSpectrum spec;
    load_pair(spec, source.Us, level_states(2, -1), level_states(2, -1), 1.0 / rotor_hz);
    EXPECT_EQ(spec.use_fft, N == 8);
    EXPECT_EQ(spec.dft_table.size(), N == 8 ? 0u : N);
    spec.observe(sigma0, detect);
    for (std::size_t r = 0; r < 4; r++)
      for (std::size_t c = 0; c < 4; c++) {
        // Fills centre_frequency and intensities for (r, c), both of which are read below, so it
        // must run first.
        ASSERT_TRUE(spec.transition_factors(r, c));
        // Phase gained at the centre frequency during one step of length period / N. Its powers
        // remove the centre from the signal, as in the demodulated FFT test.
        const complex w = expi(2.0 * std::numbers::pi * spec.period * spec.centre_frequency / double(N));
        // The detection table is indexed by step, column and row, so transition (r, c) reads D(j,
        // c, r), the transposed order of the sigma0 element.
        const MultiMatrix<complex, 3>& D = spec.detect_table.get<4>();
        const complex x = spec.sigma_table.get<3>()(r, c);
        for (std::size_t k = 0; k < N; k++) {
          // wj restarts at 1 for a new k and is multiplied by w after a term is added, so term j
          // carries w to the power j.
          complex sum(0.0), wj(1.0);
          for (std::size_t j = 0; j < N; j++, wj *= w)
            sum += x / double(N) * wj * D(j, c, r) *
                   expi(-2.0 * std::numbers::pi * double(j * k) / double(N));
          EXPECT_NEAR(abs(spec.intensities(k) - sum), 0.0, 1e-12);
        }
      }
  }
}

// mla_transition adds a scale times the intensities to its destination. An empty destination takes
// the length N, a non-empty one must already have it.
TEST(PeriodicSpectrum, MlaTransitionAddsTheIntensities) {
  const Source source(1, 4);
  PeriodicSpectrum spec;
  std::vector<Matrix<complex>> Us = source.Us;
  spec.set_Us(testing::view_of(Us), 1.0 / rotor_hz);
  Matrix<complex> Ix(2, 2, complex(0.0)), Iminus(2, 2, complex(0.0));
  Ix(0, 1) = Ix(1, 0) = complex(0.5);
  Iminus(1, 0) = complex(1.0);
  spec.observe(Ix, Iminus);
  List<complex> dest;
  spec.mla_transition(dest, complex(2.0), 0, 1);
  ASSERT_EQ(dest.size(), 4u);
  // Unscaled intensities of transition (0, 1), kept as the reference. Scales 2 and i accumulate,
  // so dest must end as (2 + i) times this list.
  const List<complex> once = spec.intensities;
  spec.mla_transition(dest, complex(0.0, 1.0), 0, 1);
  for (std::size_t k = 0; k < 4; k++) EXPECT_NEAR(abs(dest(k) - complex(2.0, 1.0) * once(k)), 0.0, 1e-15);
  List<complex> wrong(3, complex(0.0));
  expect_refusals({{"length", [&] { spec.mla_transition(wrong, complex(1.0), 0, 1); },
                    "Mismatch", "Mla<N,0,N>"}});
  // A transition without detection element adds zeros.
  List<complex> untouched(4, complex(1.0));
  // Transition (1, 0) would need Iminus(0, 1), which is zero, so the ones in the list stay as they
  // are.
  spec.mla_transition(untouched, complex(1.0), 1, 0);
  EXPECT_EQ(untouched(0), complex(1.0));
}

// Takes one object through its states: nothing loaded, listing, altered during a listing,
// restarted, and finally without sigma0. Bad operator shapes, unsupported forms and uneven step
// counts follow.
TEST(PeriodicSpectrum, LifecycleAndRefusals) {
  const Source source(2, 4);
  std::vector<Matrix<complex>> whole = source.Us;
  std::mt19937_64 rng(seed + 2);
  const Matrix<complex> op = random_matrix<complex>(rng, 4, 4);
  PeriodicSpectrum spec;
  complex a;
  double f;
  EXPECT_FALSE(spec.next(a, f));  // a new object lists nothing
  expect_refusals({{"no propagators", [&] { spec.observe(op); },
                    "Failed", "observe: propagators not defined"}});
  spec.set_Us(testing::view_of(whole), 1.0 / rotor_hz);
  spec.observe(op);
  ASSERT_TRUE(spec.next(a, f));
  // The same propagators are loaded again on purpose. A reload counts as an alteration even when
  // the values are equal, and next must throw until observe starts a new listing.
  spec.set_Us(testing::view_of(whole), 1.0 / rotor_hz);
  expect_refusals({{"altered", [&] { spec.next(a, f); },
                    "Failed", "Object has been altered during operation!"}});
  spec.observe(op);
  ASSERT_TRUE(spec.next(a, f));
  // A pair without sigma0 lists nothing.
  spec.clear_sigma0();
  EXPECT_FALSE(spec.next(a, f));

  // Two 4x3 operators are not a transposed pair: with sigma0 4x3, the detection operator would
  // have to be 3x4.
  const Matrix<complex> wide = random_matrix<complex>(rng, 4, 3);
  double diag_values[4] = {1, 2, 3, 4};
  const BaseList<double> diag(4, diag_values);
  // With 4 steps the valid frequency indices are 0 to 3, so 4 is the first one refused.
  expect_refusals({
      {"shapes", [&] { spec.observe(wide, wide); },
       "Failed", "sigma0 and detection operators incompatible (transpose relationship) or "
       "undefined"},
      {"diagonal form", [&] { spec.observe(diag); }, "Internal error", "transform_mh"},
      {"diagonal pair form", [&] { spec.observe(diag, diag); }, "Internal error", "do_transform"},
      {"empty propagators", [&] { spec.set_Us(BaseList<Matrix<complex>>(), 1.0); },
       "Invalid parameter", "PeriodicObj: number of steps must be non-zero"},
      {"frequency index", [&] { spec.frequency(0, 0, 4); }, "Bad index", "frequency"},
  });
  // Row and column stashes of different step counts.
  const Source eight(2, 8);
  std::vector<Matrix<complex>> r4 = pick_all(source.Us, level_states(2, 1));
  std::vector<Matrix<complex>> c8 = pick_all(eight.Us, level_states(2, 1));
  PeriodicSpectrum uneven;
  // The sides are loaded one at a time, so both calls succeed and the difference of 4 and 8 steps
  // comes to light in observe.
  uneven.set_Us('r', testing::view_of(r4), 1.0 / rotor_hz);
  uneven.set_Us('c', testing::view_of(c8), 1.0 / rotor_hz);
  const Matrix<complex> two = random_matrix<complex>(rng, 2, 2);
  expect_refusals({{"step counts", [&] { uneven.observe(two); },
                    "Mismatch", "PeriodicSpectrum::observe (4 vs. 8)"}});
  // Off-diagonal pair: diagonal operators refused.
  expect_refusals({{"off-diagonal", [&] { uneven.observe(diag); },
                    "Failed", "Diagonal operators only valid for diagonal blocks"}});
}

}  // namespace PeriodicSpectrum_test
}  // namespace korvex
