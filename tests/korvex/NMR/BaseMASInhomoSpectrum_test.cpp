// The common part of the inhomogeneous spectra: the transform chosen by the step count, the
// sideband amplitudes against the direct Fourier sum, the start of a listing, the scale
// and zero-frequency line after observe, and the print.
#include "korvex/NMR/BaseMASInhomoSpectrum"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvex/List"
#include "korvex/NMR/inhomogeneous_amplitudes"
#include "../stream_testing.h"
#include "inhomogeneous_testing.h"

namespace korvex {
namespace BaseMASInhomoSpectrum_test {

using testing::list_of;
using testing::printed;
using testing::two_pi;

TEST(BaseMASInhomoSpectrum, StepsPickTheTransform) {
  BaseMASInhomoSpectrum spectrum(0, 0);
  // A new object counts as finished: there is nothing to list until reset().
  EXPECT_TRUE(spectrum.exhausted);
  EXPECT_EQ(spectrum.scale, 0.0);
  // Eight is a power of two and selects the fast transform; six is not, and selects the direct sum
  // with a table.
  spectrum.set_steps(8);
  EXPECT_TRUE(spectrum.use_fft);
  spectrum.set_steps(6);
  EXPECT_FALSE(spectrum.use_fft);
  // One entry per step is enough, because exp(-2 pi i m / 6) repeats with period 6 in m.
  ASSERT_EQ(spectrum.dft_table.size(), 6u);
  EXPECT_EQ(spectrum.dft_work.size(), 6u);
  for (std::size_t k = 0; k < 6; k++)
    EXPECT_LT(abs(spectrum.dft_table[k] - expi(-two_pi * double(k) / 6.0)), 1e-15) << k;
  // The stashes are not invalidated by a new count.
  spectrum.set_phases(list_of({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}), 1e-3);
  spectrum.set_H(Matrix<double>(1, 2, 1.0));
  spectrum.updatephases();
  spectrum.set_steps(12);
  EXPECT_TRUE(spectrum.row().propagators_valid);
}

// x_0 = 1, x_j = P_r(r,j) conj(P_c(c,j)) from the phases alone; X_k = sum_j x_j
// exp(-2 pi i j k / N).
TEST(BaseMASInhomoSpectrum, SidebandAmplitudesAreTheDirectSum) {
  const double period = 2e-4;
  // Covers both transforms: 6 and 12 use the table, 8 and 16 the fast transform.
  for (const std::size_t N : {6u, 8u, 12u, 16u}) {
    SCOPED_TRACE(N);
    // One row per interaction and one column per step, holding the phase accumulated up to the end
    // of that step.
    const Matrix<double> acc = testing::seeded_matrix<double>(2, N, unsigned(50 + N));
    // Two row states against three column states, each with a factor for both interactions.
    const Matrix<double> Fr = testing::seeded_matrix<double>(2, 2, 1);
    const Matrix<double> Fc = testing::seeded_matrix<double>(2, 3, 2);
    BaseMASInhomoSpectrum spectrum(0, 0);
    spectrum.set_phases(acc, period);
    spectrum.set_H('r', Fr);
    spectrum.set_H('c', Fc);
    spectrum.reset();
    // Takes the steady part out of the accumulated phase: the last column is the total over a
    // period, and j/N of it is subtracted. For N = 6 and j = 3 that is half the total. What
    // remains would be 0 at j = N, as at j = 0, so it is periodic. Column j - 1 holds the phase at
    // the end of step j, hence j starts at 1.
    auto periodic = [&](std::size_t k, std::size_t j) {
      const double g = acc(k, N - 1);
      return acc(k, j - 1) - double(j) * g / double(N);
    };
    for (std::size_t r = 0; r < 2; r++)
      for (std::size_t c = 0; c < 3; c++) {
        spectrum.sideband_amplitudes(r, c);
        // The part removed above returns as a frequency: the total phase over one period divided
        // by -2 pi times the period, weighted by the difference of the column and row factors.
        double centre = 0.0;
        for (std::size_t k = 0; k < 2; k++)
          centre += (Fc(k, c) - Fr(k, r)) * acc(k, N - 1) / (-two_pi * period);
        EXPECT_NEAR(spectrum.centre_frequency, centre, 1e-9);
        ASSERT_EQ(spectrum.work.size(), N);
        double power = 0.0;
        for (std::size_t s = 0; s < N; s++) {
          // The term for j = 0, whose phase is zero, is already included.
          complex X(1.0);
          for (std::size_t j = 1; j < N; j++) {
            double x = 0.0;
            for (std::size_t k = 0; k < 2; k++) x += (Fr(k, r) - Fc(k, c)) * periodic(k, j);
            X += expi(x) * expi(-two_pi * double(j * s) / double(N));
          }
          EXPECT_LT(abs(spectrum.work[s] - X), 1e-12) << r << "," << c << " sideband " << s;
          power += norm(spectrum.work[s]);
        }
        EXPECT_NEAR(power, double(N * N), 1e-9);  // Parseval over unit factors
      }
  }
}

TEST(BaseMASInhomoSpectrum, ResetStartsTheListing) {
  BaseMASInhomoSpectrum spectrum(0, 0);
  spectrum.set_phases(list_of({0.1, 0.2, 0.3, 0.4}), 1e-3);
  spectrum.set_H(Matrix<double>(1, 3, 1.0));
  EXPECT_TRUE(spectrum.isaltered());
  // Leftovers of an earlier listing, set by hand so that reset() can be seen to clear them.
  spectrum.partner_pending = true;
  spectrum.sideband_position = 3;
  spectrum.reset();
  EXPECT_FALSE(spectrum.exhausted);
  EXPECT_FALSE(spectrum.isaltered());
  EXPECT_FALSE(spectrum.partner_pending);
  EXPECT_EQ(spectrum.sideband_position, 0u);
  EXPECT_TRUE(spectrum.position.diagonal);
  // The listing of a diagonal pair starts at row 1, the first row with an element below the
  // diagonal; an off-diagonal pair starts at row 0, as checked below.
  EXPECT_EQ(spectrum.position.row, 1u);
  EXPECT_EQ(spectrum.position.rows, 3u);
  // reset() has also brought the propagators up to date, with no separate updatephases().
  EXPECT_TRUE(spectrum.row().propagators_valid);
  spectrum.set_H('r', Matrix<double>(1, 2, 1.0));
  spectrum.set_H('c', Matrix<double>(1, 3, 1.0));
  spectrum.reset();
  EXPECT_FALSE(spectrum.position.diagonal);
  EXPECT_EQ(spectrum.position.row, 0u);
  EXPECT_EQ(spectrum.position.cols, 3u);
}

// Scale 1/S for one crystallite, 1/G^2 under gamma averaging; the folded trace of a
// diagonal pair as the pending zero-frequency line.
TEST(BaseMASInhomoSpectrum, FinishOfObserve) {
  BaseMASInhomoSpectrum single(0, 0);
  single.set_phases(testing::seeded_matrix<double>(1, 8, 3), 1e-3);
  single.set_H(Matrix<double>(1, 3, 1.0));
  Matrix<double> amplitudes(3, 3, 0.0);
  // Only the diagonal enters the trace: 2.0 + 0.5 + 0.0 = 2.5. The 7.0 lies off it and must not
  // contribute.
  amplitudes(0, 0) = 2.0, amplitudes(1, 1) = 0.5, amplitudes(2, 1) = 7.0;
  fold_diagonal(amplitudes);
  complex partner(0.0);
  single.finish_observe(amplitudes, partner);
  EXPECT_DOUBLE_EQ(single.scale, 1.0 / 8);
  EXPECT_TRUE(single.partner_pending);
  EXPECT_EQ(single.partner_frequency, 0.0);
  EXPECT_EQ(partner, complex(2.5));

  BaseMASInhomoSpectrum gamma(2, 0);
  gamma.set_phases(testing::seeded_matrix<double>(1, 4, 4), 1e-3);
  gamma.set_H(Matrix<double>(1, 3, 1.0));
  Matrix<double> traceless(3, 3, 0.0);
  // The diagonal sums to 1 - 1 = 0, so no zero-frequency line is left pending and the partner
  // amplitude is not written: it keeps its marker value -1.
  traceless(0, 0) = 1.0, traceless(2, 2) = -1.0, traceless(1, 0) = 3.0;
  fold_diagonal(traceless);
  double real_partner = -1.0;
  gamma.finish_observe(traceless, real_partner);
  // The phases have four columns, and the scale is 1/4^2, where a single crystallite would have
  // 1/4.
  EXPECT_DOUBLE_EQ(gamma.scale, 1.0 / 16);
  EXPECT_FALSE(gamma.partner_pending);
  EXPECT_EQ(real_partner, -1.0);

  // Separate row and column factors make the pair off-diagonal. It gets no zero-frequency line,
  // even though these amplitudes have the trace 2.5.
  gamma.set_H('r', Matrix<double>(1, 3, 1.0));
  gamma.set_H('c', Matrix<double>(1, 3, 2.0));
  gamma.finish_observe(amplitudes, real_partner);
  EXPECT_FALSE(gamma.partner_pending);
}

TEST(BaseMASInhomoSpectrum, Print) {
  BaseMASInhomoSpectrum spectrum(0, 0);
  spectrum.set_phases(list_of({0.1, 0.2}), 1e-3);
  spectrum.set_H(Matrix<double>(1, 2, 1.0));
  // The cast selects the printing of the base part, so the test fixes only the lines this class
  // adds to it.
  const std::string base = printed(static_cast<const MASInhomoObj&>(spectrum));
  EXPECT_EQ(printed(spectrum), base + "Position: finished\n");
  spectrum.reset();
  // Printed anew, because reset() changes the state of the object and the earlier base text may no
  // longer apply.
  const std::string started = printed(static_cast<const MASInhomoObj&>(spectrum));
  EXPECT_EQ(printed(spectrum), started + "Position: 1,0\nSideband position: 0\n");
}

}  // namespace BaseMASInhomoSpectrum_test
}  // namespace korvex
