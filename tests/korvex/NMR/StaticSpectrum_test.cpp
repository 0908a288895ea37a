// The static spectra against the static FID they transform, the folding of a diagonal pair,
// the window, the lifecycle and the refusals.
#include "korvex/NMR/StaticSpectrum"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/StaticFID_H"
#include "../list_testing.h"
#include "../random_testing.h"
#include "periodic_spectrum_testing.h"

namespace korvex {
namespace StaticSpectrum_test {

using testing::expect_refusals;
using testing::fid_difference;
using testing::Line;
using testing::listing;
using testing::random_hermitian;
using testing::random_matrix;
using testing::synthesise;

// In seconds, as H is in Hz: a 2000 Hz line turns by 0.2 of a cycle per point.
constexpr double dwell = 1e-4;

// A real factor keeps the matrix Hermitian while raising the splittings to a size at which the
// phases change visibly between points 1e-4 s apart.
Matrix<complex> hamiltonian(std::size_t n, unsigned seed) {
  Matrix<complex> h = random_hermitian(n, seed);
  for (complex& x : h) x *= 2000.0;
  return h;
}

// Swaps the shape as well as conjugating, so that the adjoint of a 3 x 2 sigma0 is the 2 x 3
// detector an off-diagonal pair requires.
Matrix<complex> adjoint(const Matrix<complex>& a) {
  Matrix<complex> r(long(a.cols()), long(a.rows()));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) r(j, i) = conj(a(i, j));
  return r;
}

TEST(StaticSpectrum, LinesReproduceTheStaticFID) {
  // One generator runs through all the cases, so adding or reordering a case changes the operators
  // that the later ones draw.
  std::mt19937_64 rng(9110);
  const std::size_t n = 64;
  struct Case {
    const char* name;
    std::size_t rows, cols;
  };
  for (const Case c : {Case{"diagonal pair", 3, 3}, Case{"off-diagonal pair", 3, 2},
                       Case{"one-state row", 1, 3}}) {
    SCOPED_TRACE(c.name);
    // The shape alone decides the kind of pair: equal sizes use one Hamiltonian for both sides,
    // and Hc is then left out. A square off-diagonal case would need its own flag here.
    const bool diagonal = c.rows == c.cols;
    const Matrix<complex> Hr = hamiltonian(c.rows, 11), Hc = hamiltonian(c.cols, 12);
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, c.rows, c.cols);
    const Matrix<complex> detect = random_matrix<complex>(rng, c.cols, c.rows);
    StaticFID_H fid;
    StaticSpectrum spec;
    if (diagonal) {
      fid.set_H(Hr, dwell);
      spec.set_H(Hr);
    } else {
      fid.set_H('r', Hr, dwell);
      fid.set_H('c', Hc, dwell);
      spec.set_H('r', Hr);
      spec.set_H('c', Hc);
    }
    // Both calculators get the same operators, with sigma0 as rows x cols and detect as cols x
    // rows.
    fid.observe(sigma0, detect);
    spec.observe(sigma0, detect);
    List<complex> expected(long(n), complex(0.0));
    fid.add_FID(expected, complex(1.0));
    const std::vector<Line<complex>> lines = listing<complex>(spec);
    // Summing the listed lines back into 64 time points and comparing with the directly computed
    // FID checks amplitudes, frequencies and their signs together, without depending on the order
    // of the lines.
    EXPECT_LT(fid_difference(synthesise(lines, dwell, n), expected), 1e-9);
    // A diagonal pair: one zero-frequency line (the trace) in place of the diagonal.
    EXPECT_EQ(lines.size(), diagonal ? c.rows * c.rows - c.rows + 1 : c.rows * c.cols);
    if (diagonal) {
      // The folded trace line comes first. For three states it replaces the three diagonal terms,
      // leaving 9 - 3 + 1 = 7 lines; the 3 x 2 and 1 x 3 pairs keep all 6 and 3.
      EXPECT_EQ(lines[0].frequency, 0.0);
    }
    // The one-operator spectrum is |s|^2 with the same frequencies.
    StaticSpectrumED ed;
    if (diagonal) {
      ed.set_H(Hr);
    } else {
      ed.set_H('r', Hr);
      ed.set_H('c', Hc);
    }
    ed.observe(sigma0);
    // Detecting with the adjoint makes each amplitude s * conj(s), which is real, so the complex
    // spectrum can be compared with the one-operator form. The Hamiltonians stay as set; only the
    // operators are replaced.
    spec.observe(sigma0, adjoint(sigma0));
    const std::vector<Line<double>> real_lines = listing<double>(ed);
    const std::vector<Line<complex>> complex_lines = listing<complex>(spec);
    // The loop indexes both lists by the same k, so unequal lengths have to end the test here.
    ASSERT_EQ(real_lines.size(), complex_lines.size());
    for (std::size_t k = 0; k < real_lines.size(); k++) {
      EXPECT_NEAR(real_lines[k].amplitude, complex_lines[k].amplitude.real(), 1e-12);
      EXPECT_NEAR(complex_lines[k].amplitude.imag(), 0.0, 1e-12);
      // Line k must be the same transition in both spectra, so the two classes have to list in the
      // same order and not merely hold equal sets.
      EXPECT_DOUBLE_EQ(real_lines[k].frequency, complex_lines[k].frequency);
    }
  }
}

// Row: one state at 0 Hz; column: diagonal states at -50, -150 and -100 Hz.
struct Window {
  // Line frequencies are row energy minus column energy, giving 50, 150 and 100 Hz in the column
  // order. The Hamiltonians are diagonal and the operators all ones, so each line has amplitude 1.
  StaticSpectrum spec;
  Matrix<double> sigma0{1, 3, 1.0}, detect{3, 1, 1.0};
  Window() {
    Matrix<double> row(1, 1, 0.0), col(3, 3, 0.0);
    col(0, 0) = -50.0;
    col(1, 1) = -150.0;
    col(2, 2) = -100.0;
    spec.set_H('r', row);
    spec.set_H('c', col);
  }
};

TEST(StaticSpectrum, WindowAndThreshold) {
  Window w;
  w.spec.observe(w.sigma0, w.detect);
  EXPECT_EQ(listing<complex>(w.spec).size(), 3u);
  w.spec.larmor(100.0);  // window (50, 150): both edges dropped
  // Observing again starts a new listing under the window; only the 100 Hz line lies strictly
  // inside it.
  w.spec.observe(w.sigma0, w.detect);
  const std::vector<Line<complex>> lines = listing<complex>(w.spec);
  ASSERT_EQ(lines.size(), 1u);
  // Listed frequencies are relative to the centre, so the line at 100 Hz appears at 100 - 100 = 0.
  EXPECT_NEAR(lines[0].frequency, 0.0, 1e-9);
  EXPECT_NEAR(abs(lines[0].amplitude), 1.0, 1e-12);
  // The centre may lie on an edge; equal bounds and a centre outside are refused.
  w.spec.larmor(100.0, 100.0, 200.0);
  EXPECT_EQ(w.spec.range_min, 100.0);
  expect_refusals({
      {"zero width", [&] { w.spec.larmor(0.0); }, "Invalid parameter",
       "larmor: width cannot be zero"},
      {"outside", [&] { w.spec.larmor(100.0, 200.0, 300.0); }, "Invalid parameter",
       "larmor: larmor frequency outside range"},
  });
  // The refused call asked for bounds 200 and 300. Finding 200 still here as the upper bound shows
  // that the arguments are tested before anything is stored.
  EXPECT_EQ(w.spec.range_max, 200.0);
  // No threshold: a tiny amplitude is listed.
  Window tiny;
  // Just one of three amplitudes is non-zero. The exact zeros are left out of the listing, while
  // 1e-30 stays in it.
  tiny.sigma0(0, 0) = 1e-30;
  tiny.sigma0(0, 1) = tiny.sigma0(0, 2) = 0.0;
  tiny.spec.observe(tiny.sigma0, tiny.detect);
  const std::vector<Line<complex>> small = listing<complex>(tiny.spec);
  ASSERT_EQ(small.size(), 1u);
  // The tolerance has to be far below the value itself, as a usual 1e-12 would accept zero too.
  EXPECT_NEAR(abs(small[0].amplitude), 1e-30, 1e-40);
}

TEST(StaticSpectrum, Lifecycle) {
  Window w;
  complex a;
  double f;
  // With nothing observed, next reports the end of the listing by returning false; it does not
  // throw.
  EXPECT_FALSE(w.spec.next(a, f));  // before the first observe
  w.spec.observe(w.sigma0, w.detect);
  // One of three lines is read, so the listing is still in progress when the Hamiltonian changes.
  ASSERT_TRUE(w.spec.next(a, f));
  Matrix<double> row(1, 1, 5.0);
  w.spec.set_H('r', row);
  // Remaining lines would mix the old operators with the new Hamiltonian, so next throws until
  // observe is called again.
  expect_refusals({{"altered", [&] { w.spec.next(a, f); }, "Failed",
                    "Object has been altered during operation!"}});
  w.spec.observe(w.sigma0, w.detect);
  ASSERT_TRUE(w.spec.next(a, f));
  // Clearing sigma0 in mid-listing, by contrast with set_H, ends it quietly with false, although
  // two lines had not been read.
  w.spec.clear_sigma0();
  EXPECT_FALSE(w.spec.next(a, f));
  StaticSpectrumED ed;
  Matrix<double> H(2, 2, 0.0);
  H(0, 0) = 10.0;
  ed.set_H(H);
  // observe() without an operator is for two different blocks; setting a single H makes the pair
  // diagonal, and the call is refused.
  expect_refusals({{"identity on a diagonal pair", [&] { ed.observe(); }, "Failed",
                    "observe() only valid for off-diagonal blocks"}});
}

}  // namespace StaticSpectrum_test
}  // namespace korvex
