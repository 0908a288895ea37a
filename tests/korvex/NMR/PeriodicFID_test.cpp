// The periodic FID against brute-force propagation over whole rotor periods, the CSA
// sidebands of a spinning spin-1/2, the identity, Hermitian and diagonal-operator forms, the
// stash rules, the refusals and the allocator tally.
#include "korvex/NMR/PeriodicFID"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/fft"
#include "korvex/list_print"
#include "../list_testing.h"
#include "../random_testing.h"
#include "../stream_testing.h"
#include "periodic_testing.h"

namespace korvex::periodicfid_test {
namespace PeriodicFID_test {

using testing::adjoint;
using testing::cumulative;
using testing::expect_refusals;
using testing::fid_difference;
using testing::identity_matrix;
using testing::loop_periodic_fid;
using testing::MasSystem;
using testing::mz_levels;
using testing::numbers_of;
using testing::pick;
using testing::pick_all;
using testing::random_matrix;
using testing::view_of;

// A fixed seed makes a failing case repeatable. Tests that need their own random sequence add a
// small offset to it.
constexpr unsigned seed = 9103;
constexpr double rotor_hz = 5000.0;
// At 5000 Hz a period lasts 200 us, so a step, which is also the spacing of the FID points, is
// 12.5 us.
constexpr std::size_t steps_per_period = 16;

// The add_FID calls add to what the list already holds, so a result can be read directly only if
// the list starts at zero.
List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// The spin-1/2 CSA under MAS with its phase integral in closed form:
// Phi(t) = 2 pi int_0^t nu(t') dt', nu(t) = iso + a cos(w t + p) + b cos(2 w t + q).
struct CsaSpin {
  // iso, a and b are frequencies in Hz; p and q are phases in radians.
  double iso, a, p, b, q;
  // Subtracting sin(p) and sin(q) makes the phase zero at t = 0, so U(0) is the identity. Over a
  // whole rotor period the oscillating terms cancel and only 2 pi iso t remains.
  double phase(double t) const {
    const double w = 2.0 * std::numbers::pi * rotor_hz;
    return 2.0 * std::numbers::pi * iso * t +
           2.0 * std::numbers::pi *
               (a / w * (std::sin(w * t + p) - std::sin(p)) +
                b / (2.0 * w) * (std::sin(2.0 * w * t + q) - std::sin(q)));
  }
  // exp(-2 pi i int nu Iz dt) = diag(exp(-i Phi / 2), exp(i Phi / 2)).
  Matrix<complex> U(double t) const {
    Matrix<complex> u(2, 2, complex(0.0));
    u(0, 0) = expi(-0.5 * phase(t));
    u(1, 1) = expi(0.5 * phase(t));
    return u;
  }
};
// iso three FFT bins of a 1024-point FID at 16 points per period.
constexpr CsaSpin csa{3.0 * rotor_hz / 64.0, 6000.0, 0.4, 2500.0, -1.3};

// The step propagators of the CSA spin and its cumulative propagators from the phase.
struct CsaPeriod {
  std::vector<Matrix<complex>> steps, Us;
};
// Step s is U((s + 1) dt) times the adjoint of U(s dt), which undoes the evolution up to the start
// of the step. Us[s] runs from time 0 to the end of step s, so Us[0] already covers one step and
// the last entry covers the whole period. The calculator expects this cumulative form, while the
// brute-force loop takes the single steps.
CsaPeriod csa_period() {
  CsaPeriod c;
  const double dt = 1.0 / rotor_hz / double(steps_per_period);
  for (std::size_t s = 0; s < steps_per_period; s++) {
    c.steps.push_back(testing::plain_product(csa.U((s + 1) * dt), adjoint(csa.U(s * dt))));
    c.Us.push_back(csa.U((s + 1) * dt));
  }
  return c;
}

struct PairCase {
  const char* name;
  std::size_t spins;  // 1 with analytic: the CSA spin
  bool analytic;
  int row_level, col_level;  // -1: the whole space
};
// The cases cover each pairing of matrix and scalar sides, because a block of one state is loaded
// as plain numbers and takes a different route through the calculator.
constexpr PairCase pair_cases[] = {
    {"CSA spin, whole space (matrix-matrix)", 1, true, -1, -1},
    {"CSA spin, alpha-beta (scalar-scalar)", 1, true, 0, 1},
    {"two spins, whole space (matrix-matrix)", 2, false, -1, -1},
    {"two spins, mz 0 diagonal (matrix-matrix)", 2, false, 1, 1},
    {"two spins, mz 1 to 0 (scalar-matrix)", 2, false, 0, 1},
    {"two spins, mz 0 to -1 (matrix-scalar)", 2, false, 1, 2},
    {"two spins, aa-bb (scalar-scalar)", 2, false, 0, 2},
    {"three spins, single quantum 3x3 (matrix-matrix)", 3, false, 1, 2},
};

// A level of -1 lists all 2^spins product states, so two spins give 0, 1, 2, 3. Otherwise the
// level is an index into the groups of equal mz, not the mz value itself.
std::vector<std::size_t> states_of(std::size_t spins, int level) {
  if (level >= 0) return mz_levels(spins)[std::size_t(level)];
  std::vector<std::size_t> all;
  for (std::size_t s = 0; s < (std::size_t(1) << spins); s++) all.push_back(s);
  return all;
}

// One side's propagators into the calculator: numbers for a block of one state.
void set_side(PeriodicFID& fid, char which, std::vector<Matrix<complex>> Us) {
  // The first matrix decides the form for the whole side, so Us must not be empty. A zero letter
  // selects the overload without a side, which loads a diagonal block.
  if (Us[0].rows() == 1) {
    if (which)
      fid.set_Us(which, numbers_of(Us));
    else
      fid.set_Us(numbers_of(Us));
  } else if (which) {
    fid.set_Us(which, view_of(Us));
  } else {
    fid.set_Us(view_of(Us));
  }
}

TEST(PeriodicFID, EqualsBruteForceOverWholePeriods) {
  std::mt19937_64 rng(seed);
  // 1024 points at 16 per period make 64 whole rotor periods, so an error in the repeated period
  // propagator has room to build up.
  const std::size_t n = 1024;
  // A scale with both real and imaginary parts exposes a dropped or conjugated factor that a real
  // scale would hide.
  const complex scale(0.7, -0.2);
  for (const PairCase& c : pair_cases) {
    SCOPED_TRACE(c.name);
    std::vector<Matrix<complex>> steps, Us;
    if (c.analytic) {
      CsaPeriod period = csa_period();
      steps = period.steps;
      Us = period.Us;
    } else {
      const MasSystem sys{c.spins, rotor_hz};
      steps = sys.steps(steps_per_period);
      Us = cumulative(steps, 0, steps_per_period);
    }
    const std::vector<std::size_t> rows = states_of(c.spins, c.row_level);
    const std::vector<std::size_t> cols = states_of(c.spins, c.col_level);
    // sigma0 is rows by columns and detect is columns by rows, so their product has a trace even
    // when the two blocks differ in size. Random entries leave no symmetry to mask a transposed
    // operator.
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, rows.size(), cols.size());
    const Matrix<complex> detect = random_matrix<complex>(rng, cols.size(), rows.size());

    PeriodicFID fid;
    // Equal levels, including -1 on both sides, mean a diagonal block with one shared set of
    // propagators. Otherwise each side is loaded under its own letter.
    if (c.row_level == c.col_level) {
      set_side(fid, 0, pick_all(Us, rows));
    } else {
      set_side(fid, 'r', pick_all(Us, rows));
      set_side(fid, 'c', pick_all(Us, cols));
    }
    EXPECT_EQ(fid.nobs, steps_per_period);
    List<complex> got = zeros(n);
    fid.add_FID(got, scale, sigma0, detect);
    const std::vector<complex> expected =
        loop_periodic_fid(steps, 0, 1, rows, cols, sigma0, detect, n, scale);
    EXPECT_LT(fid_difference(got, expected), 1e-9);
    // A second call adds the same again.
    fid.add_FID(got, scale, sigma0, detect);
    // Since 97 = 6 * 16 + 1, each sampled point lies one place further on in the rotor period than
    // the one before. The tolerance is doubled because the errors of two calls add.
    for (std::size_t j = 0; j < n; j += 97) EXPECT_NEAR(abs(got(j) - 2.0 * expected[j]), 0.0, 2e-9);
  }
}

// FID = 0.5 exp(i Phi(t)) for sigma0 = Ix, detect = I+; with iso on an FFT bin its spectrum
// holds the sidebands a_k = (1/tau) int exp(i Phi_aniso(t) - 2 pi i k t / tau) dt at bins
// 3 + 64 k, aliased modulo 16 sidebands by the sampling.
TEST(PeriodicFID, GivesTheCsaSidebands) {
  CsaPeriod period = csa_period();
  PeriodicFID fid;
  fid.set_Us(view_of(period.Us));
  Matrix<complex> Ix(2, 2, complex(0.0)), Iplus(2, 2, complex(0.0));
  // Iplus has only its (0, 1) element, so the trace picks element (1, 0) of the evolved Ix, which
  // is u(1, 1) * 0.5 * conj(u(0, 0)) = 0.5 exp(i Phi). The two half phases add up to the full one.
  Ix(0, 1) = Ix(1, 0) = complex(0.5);
  Iplus(0, 1) = complex(1.0);
  const std::size_t n = 1024;
  List<complex> data = zeros(n);
  fid.add_FID(data, complex(1.0), Ix, Iplus);
  const double dt = 1.0 / rotor_hz / double(steps_per_period);
  // Point j belongs to time j * dt, so point 0 is taken before any evolution and equals 0.5.
  double most = 0.0;
  for (std::size_t j = 0; j < n; j++)
    most = std::max(most, abs(data(j) - 0.5 * expi(csa.phase(j * dt))));
  EXPECT_LT(most, 1e-9);

  // Sidebands by the trapezoidal rule over one period (spectrally exact for smooth periodic
  // functions), k = -64 .. 64.
  CsaSpin aniso = csa;
  // The isotropic part is removed because the integral needs a phase that repeats after each rotor
  // period. Its effect returns as the offset of 3 bins.
  aniso.iso = 0.0;
  const std::size_t M = 8192;
  const double tau = 1.0 / rotor_hz;
  std::vector<complex> a(129, complex(0.0));
  for (int k = -64; k <= 64; k++) {
    complex s(0.0);
    // The sum stops before m = M because the end of the period repeats its start. With periodic
    // data the trapezoidal rule then gives all points equal weight.
    for (std::size_t m = 0; m < M; m++) {
      const double t = tau * double(m) / double(M);
      s += expi(aniso.phase(t) - 2.0 * std::numbers::pi * k * double(m) / double(M));
    }
    a[std::size_t(k + 64)] = s * (1.0 / double(M));
  }
  fft_ip(data, -1);
  // Dividing by n turns the transform into amplitudes, so a line that falls exactly on a bin shows
  // its coefficient directly.
  for (std::size_t j = 0; j < n; j++) data(j) *= 1.0 / double(n);
  for (std::size_t bin = 0; bin < n; bin++) {
    complex expected(0.0);
    // The points sample at 80000 Hz, so a bin is 80000 / 1024 = 78.125 Hz wide. The isotropic
    // shift of 234.375 Hz is bin 3 and the rotor frequency is 64 bins. Bins off this grid must be
    // empty.
    if (bin % 64 == 3) {
      const int k = int(bin / 64);
      // Orders that differ by 16 fall on the same bin and their amplitudes add. The remainder of a
      // negative number is not positive in C++, so 16 is added before the second remainder: kk =
      // -1 gives 15, which is bin 963.
      for (int kk = -64; kk <= 64; kk++)
        if (((kk % 16) + 16) % 16 == k) expected += 0.5 * a[std::size_t(kk + 64)];
    }
    EXPECT_NEAR(abs(data(bin) - expected), 0.0, 1e-9) << "bin " << bin;
  }
  // The centre band and the first sidebands carry visible intensity.
  EXPECT_GT(abs(data(3)), 0.05);
  EXPECT_GT(abs(data(64 + 3)), 0.05);
  EXPECT_GT(abs(data(1024 - 64 + 3)), 0.05);
}

// Shared set-ups of the form tests.
struct PairSetup {
  std::vector<Matrix<complex>> steps, Us;
  std::vector<std::size_t> rows, cols;
};
PairSetup setup(std::size_t spins, int row_level, int col_level) {
  PairSetup s;
  const MasSystem sys{spins, rotor_hz};
  s.steps = sys.steps(steps_per_period);
  s.Us = cumulative(s.steps, 0, steps_per_period);
  s.rows = states_of(spins, row_level);
  s.cols = states_of(spins, col_level);
  return s;
}
// The state lists are compared and not their lengths: levels 1 and 2 of three spins both hold
// three states but are different blocks, and they need separate row and column propagators.
void load(PeriodicFID& fid, const PairSetup& s) {
  if (s.rows == s.cols) {
    set_side(fid, 0, pick_all(s.Us, s.rows));
  } else {
    set_side(fid, 'r', pick_all(s.Us, s.rows));
    set_side(fid, 'c', pick_all(s.Us, s.cols));
  }
}

// Adding a matrix to its adjoint gives a Hermitian one. The adjoint is taken from the untouched a
// before h is changed, so no element is read after it has been overwritten.
Matrix<complex> hermitian_random(std::mt19937_64& rng, std::size_t n) {
  const Matrix<complex> a = random_matrix<complex>(rng, n, n);
  Matrix<complex> h(a);
  const Matrix<complex> ah = adjoint(a);
  for (std::size_t i = 0; i < n * n; i++) h.begin()[i] += ah.begin()[i];
  return h;
}

TEST(PeriodicFID, IdentityFormEqualsGeneralFormWithIdentities) {
  struct Case {
    const char* name;
    std::size_t spins;
    int row_level, col_level;
    std::size_t n;
  };
  // With 16 points per period the lengths fall below, on and beyond a period boundary, and include
  // the single point that needs no propagation.
  const Case cases[] = {
      {"three spins, 3x3 single quantum, several periods", 3, 1, 2, 100},
      {"three spins, shorter than a period", 3, 1, 2, 10},
      {"three spins, one point", 3, 1, 2, 1},
      {"three spins, exactly one period", 3, 1, 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairSetup s = setup(c.spins, c.row_level, c.col_level);
    PeriodicFID fid;
    load(fid, s);
    const complex scale(0.3, 0.8);
    List<complex> got = zeros(c.n), expected = zeros(c.n);
    fid.add_FID(got, scale);
    fid.add_FID(expected, scale, identity_matrix(3), identity_matrix(3));
    EXPECT_LT(fid_difference(got, expected), 1e-10);
    // The first point comes before any evolution, so it is the trace of the 3x3 identity times the
    // scale.
    EXPECT_NEAR(abs(got(0) - 3.0 * scale), 0.0, 1e-15);
  }
}

// With the same propagators on both sides, U times its adjoint is the identity, so the trace stays
// at 4 for the four states of two spins. Each point gains 0.5 * 4 = 2. Five points against four
// propagators carry the check past the end of the period.
TEST(PeriodicFID, DiagonalIdentityAddsTheTraceEverywhere) {
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{2, rotor_hz}.steps(4), 0, 4);
  PeriodicFID fid(1);
  fid.set_Us(view_of(Us));
  List<complex> data = zeros(5);
  // The capture has to be in place before add_FID, which writes its message to std::cout during
  // the call.
  testing::Capture out(std::cout);
  fid.add_FID(data, complex(0.5));
  for (std::size_t j = 0; j < 5; j++) EXPECT_EQ(data(j), complex(2.0));
  // Finding the text at position 0 checks only the start of the message, so the format of the
  // printed constant stays free.
  EXPECT_EQ(
      out.text().rfind("PeriodicFID::add_FID: identity matrix optimisation: adding constant ", 0),
      0u)
      << out.text();
  EXPECT_EQ(out.text().substr(out.text().size() - 1), "\n");
}

TEST(PeriodicFID, HermitianFormsAreTheRealParts) {
  std::mt19937_64 rng(seed + 1);
  struct Case {
    const char* name;
    std::size_t spins;
    int row_level, col_level;
  };
  const Case cases[] = {
      {"diagonal pair", 2, -1, -1},
      {"off-diagonal pair", 3, 1, 2},
  };
  const std::size_t n = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairSetup s = setup(c.spins, c.row_level, c.col_level);
    PeriodicFID fid;
    load(fid, s);
    const bool diagonal = c.row_level == c.col_level;
    Matrix<complex> sigma0, detect;
    // On a diagonal block both operators must be Hermitian for the trace to be real. An
    // off-diagonal block of a Hermitian operator need not be Hermitian itself, so the other case
    // uses plain random matrices.
    if (diagonal) {
      sigma0 = hermitian_random(rng, s.rows.size());
      detect = hermitian_random(rng, s.rows.size());
    } else {
      sigma0 = random_matrix<complex>(rng, s.rows.size(), s.cols.size());
      detect = random_matrix<complex>(rng, s.cols.size(), s.rows.size());
    }
    List<complex> general = zeros(n);
    fid.add_FID(general, complex(0.6), sigma0, detect);
    // Off the diagonal the mirrored block contributes the complex conjugate, and z + conj(z) is
    // twice the real part. A diagonal block is its own mirror and counts once.
    const double factor = diagonal ? 1.0 : 2.0;
    // The imaginary parts start at 5 so that the check below can show they are left untouched.
    List<complex> herm(long(n), complex(0.0, 5.0));
    fid.add_FID_hermitian(herm, complex(0.6), sigma0, detect);
    List<double> real(long(n), 0.0);
    fid.add_FID_hermitian(real, 0.6, sigma0, detect);
    for (std::size_t j = 0; j < n; j++) {
      EXPECT_NEAR(herm(j).re, factor * general(j).re, 1e-10) << j;
      EXPECT_EQ(herm(j).im, 5.0) << j;
      EXPECT_NEAR(real(j), factor * general(j).re, 1e-10) << j;
    }
  }
}

TEST(PeriodicFID, DiagonalOperatorsEqualTheirMatrices) {
  const PairSetup s = setup(2, -1, -1);
  PeriodicFID fid;
  load(fid, s);
  // The first point can be worked out by hand: the products 0.75, -0.125, -2 and 0.09375 sum to
  // -1.28125, and the scale of 0.4 makes it -0.5125.
  const List<double> sigma0 = testing::list_of<double>({0.5, -0.25, 1.0, 0.125});
  const List<double> detect = testing::list_of<double>({1.5, 0.5, -2.0, 0.75});
  Matrix<complex> S(4, 4, complex(0.0)), D(4, 4, complex(0.0));
  for (std::size_t i = 0; i < 4; i++) {
    S(i, i) = complex(sigma0(i));
    D(i, i) = complex(detect(i));
  }
  const std::size_t n = 64;
  List<complex> expected = zeros(n), got = zeros(n);
  fid.add_FID(expected, complex(0.4), S, D);
  fid.add_FID(got, complex(0.4), sigma0, detect);
  List<double> real(long(n), 0.0);
  fid.add_FID(real, 0.4, sigma0, detect);
  for (std::size_t j = 0; j < n; j++) {
    EXPECT_NEAR(got(j).re, expected(j).re, 1e-10);
    // This form adds to the real part only, so the zero imaginary part is exact and needs no
    // tolerance.
    EXPECT_EQ(got(j).im, 0.0);
    EXPECT_NEAR(real(j), expected(j).re, 1e-10);
  }
}

TEST(PeriodicFID, StashRules) {
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{1, rotor_hz}.steps(4), 0, 4);
  const List<complex> u = testing::list_of<complex>(
      {complex(1.0), complex(0.0, 1.0), complex(-1.0), complex(0.0, -1.0)});
  const Matrix<complex> one(1, 1, complex(1.0)), m2 = identity_matrix(2);
  List<complex> data = zeros(3);
  {
    SCOPED_TRACE("matrices released when leaving the diagonal state");
    PeriodicFID fid;
    fid.set_Us(view_of(Us));
    // Loading one side ends the diagonal state. The shared matrices are dropped, so the row side
    // is empty until it is loaded again, while the column set here is kept.
    fid.set_Us('c', view_of(Us));
    expect_refusals({{"row released", [&] { fid.add_FID(data, complex(1.0), m2, m2); }, "Failed",
                      "Propagators not set"}});
    fid.set_Us('r', view_of(Us));
    EXPECT_NO_THROW(fid.add_FID(data, complex(1.0), m2, m2));
  }
  {
    SCOPED_TRACE("a list survives");
    PeriodicFID fid;
    fid.set_Us(u);
    // Numbers behave differently from matrices here: the first list stays as the row side, so
    // loading the column alone is enough.
    fid.set_Us('c', u);
    EXPECT_EQ(fid.first_stash().type(), 2u);
    List<complex> got = zeros(3);
    fid.add_FID(got, complex(1.0), one, one);
    // Row: the surviving first list; column: the new second list.
    EXPECT_EQ(got(1), complex(1.0));
  }
  {
    SCOPED_TRACE("a bad letter changes nothing");
    PeriodicFID fid;
    fid.set_Us(view_of(Us));
    expect_refusals({{"letter", [&] { fid.set_Us('x', view_of(Us)); }, "Invalid parameter",
                      "Must be one of r,R,c,R"}});
    // The refusal must come before any change of state, so the calculator still holds its diagonal
    // propagators and can produce an FID.
    EXPECT_TRUE(fid.isdiagonal());
    EXPECT_NO_THROW(fid.add_FID(data, complex(1.0), m2, m2));
  }
}

TEST(PeriodicFID, Refusals) {
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{1, rotor_hz}.steps(4), 0, 4);
  std::vector<Matrix<complex>> none, undefined(2);
  std::vector<Matrix<complex>> unequal{identity_matrix(2), identity_matrix(3)};
  const List<complex> u = testing::list_of<complex>({complex(1.0), complex(0.0, 1.0)});
  const Matrix<complex> m2 = identity_matrix(2), one(1, 1, complex(1.0));
  List<complex> data = zeros(3), empty;
  // unset is never loaded successfully: its add_FID calls and its set_Us calls are all refused.
  PeriodicFID unset, matrices, numbers, mixed;
  matrices.set_Us(view_of(Us));
  numbers.set_Us('r', u);
  numbers.set_Us('c', u);
  mixed.set_Us('r', view_of(Us));
  // The list has four entries to match the four matrices on the row side, so the two sides differ
  // in kind and not in number of steps.
  mixed.set_Us('c', List<complex>(4, complex(1.0)));
  List<double> d2 = testing::list_of<double>({1.0, 2.0});
  expect_refusals({
      {"unset", [&] { unset.add_FID(data, complex(1.0), m2, m2); }, "Failed",
       "Propagators not set"},
      {"unset identity", [&] { unset.add_FID(data, complex(1.0)); }, "Failed",
       "Propagators not set"},
      {"unset hermitian", [&] { unset.add_FID_hermitian(data, complex(1.0), m2, m2); }, "Failed",
       "Propagators not set"},
      {"no propagators", [&] { unset.set_Us(view_of(none)); }, "Invalid parameter",
       "PeriodicObj: number of steps must be non-zero"},
      {"no numbers", [&] { unset.set_Us('r', List<complex>()); }, "Invalid parameter",
       "PeriodicObj: number of steps must be non-zero"},
      {"first matrix undefined", [&] { unset.set_Us(view_of(undefined)); }, "Undefined",
       "MultiMatrix<T> create from list of Matrix<T>"},
      {"unequal matrices", [&] { unset.set_Us(view_of(unequal)); }, "Mismatch",
       "MultiMatrix<T> create from list of Matrix<T> (3x3 matrix vs. 2x2)"},
      {"identity with a list side", [&] { numbers.add_FID(data, complex(1.0)); }, "Internal error",
       "add_FID: illegal combination"},
      {"two single states, sigma0 2x2", [&] { numbers.add_FID(data, complex(1.0), m2, one); },
       "Mismatch", "PeriodicFID::add_FID"},
      {"two single states, detect 2x2", [&] { numbers.add_FID(data, complex(1.0), one, m2); },
       "Mismatch", "PeriodicFID::add_FID"},
      {"hermitian with a list side", [&] { mixed.add_FID_hermitian(data, complex(1.0), m2, m2); },
       "Failed", "UnionHolder: wrong type requested"},
      {"diagonal operators off the diagonal", [&] { mixed.add_FID(data, complex(1.0), d2, d2); },
       "Failed", "PeriodicFID: diagonal operators only valid for diagonal blocks"},
      {"zero-length FID", [&] { matrices.add_FID(empty, complex(1.0), m2, m2); }, "Undefined",
       "add_PeriodicFID: zero-length FID!"},
  });
}

TEST(PeriodicFID, PrintsItsStashes) {
  const List<complex> u = testing::list_of<complex>({complex(1.0), complex(0.0, 1.0)});
  // The constructor argument is the level of output: with the default the print is empty, with 1
  // it shows the stashes.
  PeriodicFID quiet, loud(1);
  quiet.set_Us(u);
  loud.set_Us(u);
  EXPECT_EQ(testing::printed(quiet), "");
  EXPECT_EQ(testing::printed(loud), "Diagonal:\n" + testing::printed(u));
  // A period of 1e-3 s is reported as its inverse, 1 / 1e-3 = 1000 Hz.
  loud.set_period(1e-3);
  EXPECT_NE(testing::printed(loud).find("Cycle frequency: 1000 Hz"), std::string::npos);
  // Setting the column ends the diagonal state, and the list loaded first is now printed under the
  // rows.
  loud.set_Us('c', u);
  EXPECT_EQ(testing::printed(loud).rfind("Rows:\n" + testing::printed(u) + "\nColumns:\n", 0), 0u);
}

// Once work storage and tables have their sizes, a longer FID takes no new block.
TEST(PeriodicFID, AllocatesNothingPerPoint) {
  std::mt19937_64 rng(seed + 2);
  struct Case {
    const char* name;
    int row_level, col_level;
  };
  const Case cases[] = {{"matrix-matrix", 1, 1},
                        {"scalar-matrix", 0, 1},
                        {"matrix-scalar", 1, 2},
                        {"scalar-scalar", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairSetup s = setup(2, c.row_level, c.col_level);
    PeriodicFID fid;
    load(fid, s);
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, s.rows.size(), s.cols.size());
    const Matrix<complex> detect = random_matrix<complex>(rng, s.cols.size(), s.rows.size());
    // Both lists are made before the tally is read, so their own storage does not count. The short
    // call covers 64 / 16 = 4 periods and brings the work storage to its size; the long one covers
    // 256 periods and must leave the tally unchanged.
    List<complex> short_fid = zeros(64), long_fid = zeros(4096);
    fid.add_FID(short_fid, complex(1.0), sigma0, detect);
    const testing::AllocatorTally before = testing::allocator_tally();
    fid.add_FID(long_fid, complex(1.0), sigma0, detect);
    EXPECT_EQ(testing::allocator_tally(), before);
  }
}

}  // namespace PeriodicFID_test
}  // namespace korvex::periodicfid_test
