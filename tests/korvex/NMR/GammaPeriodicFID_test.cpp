// The gamma-periodic FID against the mean of explicit gamma-shifted periodic FIDs in every
// form and with doubled eigenvalues of the period propagator, the sum rule at time 0, the reduction
// factor, the close-to-diagonal warning, the stash rules and the refusals.
#include "korvex/NMR/GammaPeriodicFID"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/PeriodicFID"
#include "korvex/hermitian_eigensystem"
#include "korvex/list_print"
#include "../eigen_testing.h"
#include "../list_testing.h"
#include "../random_testing.h"
#include "../stream_testing.h"
#include "periodic_testing.h"

namespace korvex::gammaperiodicfid_test {
namespace GammaPeriodicFID_test {

using testing::adjoint;
using testing::cumulative;
using testing::expect_refusals;
using testing::fid_difference;
using testing::identity_matrix;
using testing::MasSystem;
using testing::mz_levels;
using testing::numbers_of;
using testing::pick_all;
using testing::random_matrix;
using testing::view_of;

// The gamma-periodic calculator is checked against an explicit reference: a plain periodic FID is
// computed for each gamma step at which the period can start, and the results are averaged.
// Helpers cut blocks out of the step propagators, accumulate them over a period and load them into
// either calculator as one diagonal block or as a row and a column side. The other tests cover the
// Hermitian forms, periods shortened by a reduction factor, nearly diagonal propagators, when
// stored propagators are released, the refusals, the printed output and the use of storage.
constexpr unsigned seed = 91031;
constexpr double rotor_hz = 4000.0;
// Must be an integer multiple of the observations; 32 over 16 makes two gamma steps per
// observation.
constexpr std::size_t gamma_steps = 32;
constexpr std::size_t observations = 16;

// add_FID adds to the existing contents, so a fresh signal starts from zeros.
List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// A negative level means the whole space, e.g. states 0 to 3 for two spins; otherwise the level
// indexes the list from mz_levels.
std::vector<std::size_t> states_of(std::size_t spins, int level) {
  if (level >= 0) return mz_levels(spins)[std::size_t(level)];
  std::vector<std::size_t> all;
  for (std::size_t s = 0; s < (std::size_t(1) << spins); s++) all.push_back(s);
  return all;
}

// A block of one state goes in as a list of numbers, a larger one as matrices, so both kinds of
// storage are exercised. A zero letter stands for a diagonal block, 'r' or 'c' for one side of an
// off-diagonal one. Us must not be empty, since its first matrix decides the kind. It is a local
// copy that ends with this call, so the calculator cannot go on using the view afterwards.
template <class Calculator>
void set_side(Calculator& fid, char which, std::vector<Matrix<complex>> Us) {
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

// Equal state lists make a diagonal block, loaded once; different lists need both sides, even when
// they have the same size. Works for PeriodicFID and GammaPeriodicFID alike, so reference and
// tested object are loaded the same way.
template <class Calculator>
void load(Calculator& fid, const std::vector<Matrix<complex>>& Us,
          const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols) {
  if (rows == cols) {
    set_side(fid, 0, pick_all(Us, rows));
  } else {
    set_side(fid, 'r', pick_all(Us, rows));
    set_side(fid, 'c', pick_all(Us, cols));
  }
}

struct PairCase {
  const char* name;
  std::size_t spins;
  // Indices for states_of: equal values give a diagonal pair, -1 the whole space.
  int row_level, col_level;
};
// The brackets name the storage of the row and column sides. Two spins have levels of 1, 2 and 1
// states, so levels 0 and 1 pair a list of numbers with matrices.
constexpr PairCase pair_cases[] = {
    {"two spins, whole space (matrix-matrix)", 2, -1, -1},
    {"two spins, mz 0 diagonal (matrix-matrix)", 2, 1, 1},
    {"two spins, mz 1 to 0 (scalar-matrix)", 2, 0, 1},
    {"two spins, mz 0 to -1 (matrix-scalar)", 2, 1, 2},
    {"two spins, aa-bb (scalar-scalar)", 2, 0, 2},
    {"two spins, aa diagonal (single state)", 2, 0, 0},
    {"three spins, single quantum 3x3 (matrix-matrix)", 3, 1, 2},
};

// The operators of one form test: the general pair, the one-operator form (detect =
// sigma0^+) and the identity form.
enum class Form { general, adjoint_detect, identity };

// Holds the propagators of the single gamma steps, from which both the slow reference and the
// input of the tested calculator are built, so the two describe the same evolution.
struct Explicit {
  const MasSystem sys;
  // The first constructor fills this from sys, so it has to stay declared after sys.
  const std::vector<Matrix<complex>> steps;
  explicit Explicit(std::size_t spins) : sys{spins, rotor_hz}, steps(sys.steps(gamma_steps)) {}
  // For steps built by the caller; mean and period read only the steps, so the spin count 0 has no
  // effect.
  explicit Explicit(std::vector<Matrix<complex>> given)
      : sys{0, rotor_hz}, steps(std::move(given)) {}

  // The mean over m of the periodic FIDs whose period starts m gamma steps in.
  List<complex> mean(const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols,
                     const Matrix<complex>& sigma0, const Matrix<complex>& detect, std::size_t n,
                     complex scale, Form form) const {
    List<complex> total = zeros(n);
    // Gamma steps between two observations, 32 / 16 = 2.
    const std::size_t per = gamma_steps / observations;
    for (std::size_t m = 0; m < gamma_steps; m++) {
      PeriodicFID fid;
      // Start m changes where the period begins, not its length: 16 accumulated propagators, two
      // steps apart, cover the 32 steps. A new calculator in each pass keeps nothing from the last
      // start.
      load(fid, cumulative(steps, m, observations, per), rows, cols);
      // The identity form ignores the operators passed in and uses unit matrices. The adjoint form
      // needs no branch of its own, because its caller already passes the adjoint of sigma0 as
      // detect.
      if (form == Form::identity)
        fid.add_FID(total, scale, identity_matrix(rows.size()), identity_matrix(cols.size()));
      else
        fid.add_FID(total, scale, sigma0, detect);
    }
    // The loop above has added 32 full signals, so dividing once here gives the mean.
    for (std::size_t j = 0; j < n; j++) total(j) *= 1.0 / double(gamma_steps);
    return total;
  }
  // One accumulated propagator per gamma step, from the start of the period; the last one spans
  // the whole period.
  std::vector<Matrix<complex>> period() const { return cumulative(steps, 0, gamma_steps); }
};

// Sums D(i, j) S(j, i), the trace of the product, without forming the product. S must have the
// transposed shape of D.
complex trace_of_product(const Matrix<complex>& D, const Matrix<complex>& S) {
  complex t(0.0);
  for (std::size_t i = 0; i < D.rows(); i++)
    for (std::size_t j = 0; j < D.cols(); j++) t += D(i, j) * S(j, i);
  return t;
}

TEST(GammaPeriodicFID, EqualsTheMeanOverExplicitGammaAngles) {
  std::mt19937_64 rng(seed);
  // 512 points at 16 observations make 32 periods, enough for errors in the eigenvalues of the
  // period propagator to build up.
  const std::size_t n = 512;
  const complex scale(0.9, 0.35);
  // The steps depend only on the number of spins, so they are computed once and shared by the
  // cases.
  const Explicit two(2), three(3);
  for (const PairCase& c : pair_cases) {
    const Explicit& source = c.spins == 2 ? two : three;
    const std::vector<std::size_t> rows = states_of(c.spins, c.row_level);
    const std::vector<std::size_t> cols = states_of(c.spins, c.col_level);
    // sigma0 is rows x columns and detect columns x rows; for a level of one state against two
    // they are 1 x 2 and 2 x 1.
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, rows.size(), cols.size());
    const Matrix<complex> detect = random_matrix<complex>(rng, cols.size(), rows.size());
    GammaPeriodicFID fid{int(observations)};
    load(fid, source.period(), rows, cols);
    EXPECT_EQ(fid.gamma_steps, gamma_steps);
    {
      SCOPED_TRACE(std::string(c.name) + ", general form");
      List<complex> got = zeros(n);
      fid.add_FID(got, scale, sigma0, detect);
      EXPECT_LT(
          fid_difference(got, source.mean(rows, cols, sigma0, detect, n, scale, Form::general)),
          1e-9);
      // At time 0 nothing has evolved, so the first point depends on the operators alone. This
      // catches a wrong overall factor apart from the comparison with the mean.
      EXPECT_NEAR(abs(got(0) - scale * trace_of_product(detect, sigma0)), 0.0, 1e-12);
    }
    {
      SCOPED_TRACE(std::string(c.name) + ", detection operator the adjoint of sigma0");
      List<complex> got = zeros(n);
      // The same loaded calculator serves each form, which also shows that add_FID leaves the
      // propagators usable.
      fid.add_FID(got, scale, sigma0);
      const Matrix<complex> dagger = adjoint(sigma0);
      EXPECT_LT(fid_difference(
                    got, source.mean(rows, cols, sigma0, dagger, n, scale, Form::adjoint_detect)),
                1e-9);
      EXPECT_NEAR(abs(got(0) - scale * trace_of_product(dagger, sigma0)), 0.0, 1e-12);
    }
    // Unit operators need a square block, and diagonal pairs have a test of their own below. Two
    // cases get here: aa-bb with one state on each side, and the three-spin pair with three.
    if (rows.size() == cols.size() && rows != cols) {
      SCOPED_TRACE(std::string(c.name) + ", identity form");
      List<complex> got = zeros(n);
      fid.add_FID(got, scale);
      EXPECT_LT(
          fid_difference(got, source.mean(rows, cols, sigma0, detect, n, scale, Form::identity)),
          1e-9);
      // The trace of a unit matrix is the number of states, so the three-spin pair starts at 3
      // times the scale.
      EXPECT_NEAR(abs(got(0) - scale * double(rows.size())), 0.0, 1e-12);
    }
  }
}

// The step propagators of two spins taken twice, diag(P, P), and turned by a fixed unitary
// Q: Q diag(P, P) Q^+. Every eigenvalue of the period propagator is doubled, as in a spin
// system with a symmetry that the blocks do not separate, and its eigenvectors mix the copies.
std::vector<Matrix<complex>> doubled_steps() {
  const std::vector<Matrix<complex>> single = MasSystem{2, rotor_hz}.steps(gamma_steps);
  Matrix<complex> Q;
  List<double> ignored;
  // Used only as a source of a unitary matrix: the eigenvectors of a random Hermitian matrix are
  // kept and its eigenvalues dropped.
  hermitian_eigensystem(Q, ignored, testing::random_hermitian(8, seed));
  std::vector<Matrix<complex>> doubled;
  for (const Matrix<complex>& P : single) {
    // Starts from zeros because the loop fills just the two diagonal blocks; elements linking the
    // copies have to stay zero.
    Matrix<complex> D(8, 8, complex(0.0));
    for (std::size_t i = 0; i < 4; i++)
      for (std::size_t j = 0; j < 4; j++) D(i, j) = D(i + 4, j + 4) = P(i, j);
    // The same Q is used for each step, so in a product of steps the inner Q^+ Q cancel and the
    // period propagator keeps the form Q diag(P, P) Q^+.
    doubled.push_back(testing::plain_product(testing::plain_product(Q, D), adjoint(Q)));
  }
  return doubled;
}

// With every eigenvalue of the period propagator doubled, the eigenbasis stays unitary, so
// the signal is still the mean over explicit gamma angles and starts at Tr(D sigma0).
TEST(GammaPeriodicFID, DoubledEigenvaluesOfThePeriodPropagator) {
  std::mt19937_64 rng(seed + 1);
  const std::size_t n = 256;
  const complex scale(0.9, 0.35);
  const Explicit source(doubled_steps());
  // The same full list of eight states for rows and columns makes this one diagonal pair.
  std::vector<std::size_t> all(8);
  for (std::size_t i = 0; i < 8; i++) all[i] = i;
  const Matrix<complex> sigma0 = random_matrix<complex>(rng, 8, 8);
  const Matrix<complex> detect = random_matrix<complex>(rng, 8, 8);
  GammaPeriodicFID fid{int(observations)};
  load(fid, source.period(), all, all);
  // The first slice of the stored transforms is the eigenbasis of the period propagator; in the
  // nearly diagonal case tested further down it is the unit matrix.
  const MultiMatrix<complex, 3>& W = fid.row().transforms.get<4>();
  Matrix<complex> V(8, 8);
  for (std::size_t i = 0; i < 8; i++)
    for (std::size_t j = 0; j < 8; j++) V(i, j) = W(0, i, j);
  // Vectors sharing an eigenvalue may be combined freely and still be eigenvectors, so
  // orthogonality does not come by itself. A basis that is not unitary would make its adjoint a
  // wrong inverse and spoil the transformed operators.
  EXPECT_LT(testing::unitarity_error(V), 1e-12);
  List<complex> got = zeros(n);
  fid.add_FID(got, scale, sigma0, detect);
  EXPECT_LT(fid_difference(got, source.mean(all, all, sigma0, detect, n, scale, Form::general)),
            1e-9);
  EXPECT_NEAR(abs(got(0) - scale * trace_of_product(detect, sigma0)), 0.0, 1e-12);
}

// Adds a random matrix to its adjoint, so element (i, j) is the conjugate of element (j, i) and
// the diagonal is real.
Matrix<complex> hermitian_random(std::mt19937_64& rng, std::size_t n) {
  const Matrix<complex> a = random_matrix<complex>(rng, n, n);
  Matrix<complex> h(a);
  const Matrix<complex> ah = adjoint(a);
  for (std::size_t i = 0; i < n * n; i++) h.begin()[i] += ah.begin()[i];
  return h;
}

// Real parts only: the diagonal pair's own real part, an off-diagonal pair twice its real
// part (it stands for its mirror too); the imaginary parts of a complex FID are left.
TEST(GammaPeriodicFID, HermitianFormsAreTheRealParts) {
  std::mt19937_64 rng(seed + 1);
  const PairCase cases[] = {
      {"diagonal pair", 2, -1, -1},
      {"off-diagonal pair", 3, 1, 2},
  };
  const std::size_t n = 300;
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Explicit source(c.spins);
    const std::vector<std::size_t> rows = states_of(c.spins, c.row_level);
    const std::vector<std::size_t> cols = states_of(c.spins, c.col_level);
    const bool diagonal = rows == cols;
    // The diagonal pair gets Hermitian operators of its own size; the off-diagonal pair gets
    // general ones, sigma0 with 3 rows and 3 columns for the two different levels.
    const Matrix<complex> sigma0 = diagonal ? hermitian_random(rng, rows.size())
                                            : random_matrix<complex>(rng, rows.size(), cols.size());
    const Matrix<complex> detect = diagonal ? hermitian_random(rng, rows.size())
                                            : random_matrix<complex>(rng, cols.size(), rows.size());
    GammaPeriodicFID fid{int(observations)};
    load(fid, source.period(), rows, cols);
    // An off-diagonal pair also stands for its mirror, whose signal is the conjugate: z plus its
    // conjugate is 2 Re z.
    const double factor = diagonal ? 1.0 : 2.0;
    for (int operators = 1; operators <= 2; operators++) {
      SCOPED_TRACE(operators == 1 ? "one operator" : "two operators");
      List<complex> general = zeros(n);
      // Starting at -3i instead of 0 shows any write to the imaginary parts, which must still be
      // exactly -3 at the end.
      List<complex> herm(long(n), complex(0.0, -3.0));
      List<double> real(long(n), 0.0);
      if (operators == 2) {
        fid.add_FID(general, complex(0.75), sigma0, detect);
        fid.add_FID_hermitian(herm, complex(0.75), sigma0, detect);
        fid.add_FID_hermitian(real, 0.75, sigma0, detect);
      } else {
        fid.add_FID(general, complex(0.75), sigma0);
        fid.add_FID_hermitian(herm, complex(0.75), sigma0);
        // The list of doubles must receive the same real parts as the complex list.
        fid.add_FID_hermitian(real, 0.75, sigma0);
      }
      for (std::size_t j = 0; j < n; j++) {
        EXPECT_NEAR(herm(j).re, factor * general(j).re, 1e-10) << j;
        EXPECT_EQ(herm(j).im, -3.0) << j;
        EXPECT_NEAR(real(j), factor * general(j).re, 1e-10) << j;
      }
    }
  }
}

// Under a Hamiltonian of period tau, the calculation over T = 2 tau with N steps equals the
// one over tau with N/2 steps and reduction 2: with one observation per period point for
// point, and in general at the observations that both sample.
TEST(GammaPeriodicFID, ReductionOverHalfThePeriod) {
  std::mt19937_64 rng(seed + 2);
  const MasSystem sys{2, rotor_hz};
  const std::vector<std::size_t> all = states_of(2, -1);
  const Matrix<complex> sigma0 = random_matrix<complex>(rng, 4, 4);
  const Matrix<complex> detect = random_matrix<complex>(rng, 4, 4);
  const std::size_t n = 64;
  // Both sets use steps of the same length: 16 over one period, and 32 over two for the next line.
  const std::vector<Matrix<complex>> half = cumulative(sys.steps(16), 0, 16);
  const std::vector<Matrix<complex>> whole = cumulative(sys.steps(32, 2.0), 0, 32);
  {
    SCOPED_TRACE("one observation per period");
    GammaPeriodicFID reduced(1), unreduced(1);
    // Has to come before the propagators are loaded, because a change of the factor releases them.
    reduced.reduction_factor(2);
    load(reduced, half, all, all);
    load(unreduced, whole, all, all);
    List<complex> a = zeros(n), b = zeros(n);
    reduced.add_FID(a, complex(1.0), sigma0, detect);
    unreduced.add_FID(b, complex(1.0), sigma0, detect);
    EXPECT_LT(fid_difference(a, b), 1e-9);
  }
  {
    SCOPED_TRACE("four observations over tau, eight over 2 tau");
    // Observations are a quarter of tau apart in both calculations.
    GammaPeriodicFID reduced(4), unreduced(8);
    reduced.reduction_factor(2);
    load(reduced, half, all, all);
    load(unreduced, whole, all, all);
    List<complex> a = zeros(n), b = zeros(2 * n);
    reduced.add_FID(a, complex(1.0), sigma0, detect);
    unreduced.add_FID(b, complex(1.0), sigma0, detect);
    for (std::size_t p = 0; p < n; p++) {
      // Each group of four reduced points samples the first tau of a 2 tau stretch, while the
      // unreduced signal has eight points there. Point p = 5 has i = 1 and P = 1 and so matches
      // point 9; the last, p = 63, matches 123, within the 128 points of b.
      const std::size_t i = p % 4, P = p / 4;
      EXPECT_NEAR(abs(a(p) - b(i + 8 * P)), 0.0, 1e-9) << p;
    }
  }
}

TEST(GammaPeriodicFID, ReductionFactorSettings) {
  testing::Capture quiet(std::cerr);  // single spins: diagonal period propagators
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{1, rotor_hz}.steps(8), 0, 8);
  const Matrix<complex> m2 = identity_matrix(2);
  List<complex> data = zeros(4);
  GammaPeriodicFID fid(4);
  fid.set_Us(view_of(Us));
  // Clears the flag left by loading, so the next check sees only what reduction_factor does.
  fid.clear_altered();
  // The factor is already 1, so nothing may change: the flag stays clear and the propagators stay
  // loaded.
  fid.reduction_factor(1);
  EXPECT_FALSE(fid.isaltered());
  EXPECT_NO_THROW(fid.add_FID(data, complex(1.0), m2, m2));
  expect_refusals({{"zero", [&] { fid.reduction_factor(0); }, "Invalid parameter",
                    "GammaPeriodicFID::reduction_factor must be >0"},
                   {"negative", [&] { fid.reduction_factor(-2); }, "Invalid parameter",
                    "GammaPeriodicFID::reduction_factor must be >0"}});
  // The refused values must not have been stored.
  EXPECT_EQ(fid.reduction, 1);
  // A real change marks the object as altered and releases the propagators, so the signal is
  // refused until they are set again.
  fid.reduction_factor(2);
  EXPECT_EQ(fid.reduction, 2);
  EXPECT_TRUE(fid.isaltered());
  expect_refusals({{"released", [&] { fid.add_FID(data, complex(1.0), m2, m2); }, "Failed",
                    "Propagators not set"}});
  fid.set_Us(view_of(Us));
  EXPECT_NO_THROW(fid.add_FID(data, complex(1.0), m2, m2));
}

TEST(GammaPeriodicFID, IdentityOnDiagonalPairs) {
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{2, rotor_hz}.steps(8), 0, 8);
  {
    // The second argument turns on the message that is checked below.
    GammaPeriodicFID fid(4, 1);
    fid.set_Us(view_of(Us));
    List<complex> data = zeros(6);
    testing::Capture out(std::cout);
    fid.add_FID(data, complex(0.5));
    // With unit operators each propagator cancels against its adjoint, so the signal is constant:
    // four states times 0.5 is exactly 2.
    for (std::size_t j = 0; j < 6; j++) EXPECT_EQ(data(j), complex(2.0));
    EXPECT_EQ(out.text().rfind(
                  "GammaPeriodicFID::add_FID: identity matrix optimisation - adding constant ", 0),
              0u)
        << out.text();
  }
  {
    GammaPeriodicFID fid(4);
    // A single state given as a list of numbers: its phase cancels as well, leaving the scale
    // itself at each point.
    fid.set_Us(List<complex>(8, complex(0.0, 1.0)));
    List<complex> data = zeros(3);
    fid.add_FID(data, complex(0.25, 0.5));
    for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(data(j), complex(0.25, 0.5));
  }
}

TEST(GammaPeriodicFID, CloseToDiagonalPropagator) {
  // A period propagator diagonal within 1e-6 (off-diagonal 1e-7).
  std::vector<Matrix<complex>> Us;
  // The off-diagonal element grows to 4e-7 in the last matrix, still under 1e-6 but not zero, so
  // the propagator is close to diagonal without being diagonal.
  for (std::size_t k = 0; k < 4; k++) {
    Matrix<complex> U(2, 2, complex(0.0));
    U(0, 0) = expi(0.3 * (k + 1));
    U(1, 1) = expi(-0.5 * (k + 1));
    U(0, 1) = complex(1e-7 * (k + 1));
    Us.push_back(U);
  }
  // A reference to a shared object: its kind is changed below and has to be put back, or other
  // tests would see the change.
  Warning<InvalidParameter>& warning = close_to_diagonal_warning();
  const int old_type = warning.effective_type();
  {
    SCOPED_TRACE("printing kind");
    warning.type(2);
    testing::Capture err(std::cerr);
    GammaPeriodicFID fid(2);
    fid.set_Us(view_of(Us));
    EXPECT_NE(err.text().find("Warning: close-to-diagonal propagator detected.  System is "
                              "inhomogeneous?"),
              std::string::npos)
        << err.text();
    const MultiMatrix<complex, 3>& W = fid.row().transforms.get<4>();
    for (std::size_t i = 0; i < 2; i++)
      for (std::size_t j = 0; j < 2; j++) {
        // Nothing is diagonalised here: slice 0 is the exact unit matrix, and slice m holds the
        // given propagator m - 1 unchanged, small off-diagonal element included.
        EXPECT_EQ(W(0, i, j), complex(i == j ? 1.0 : 0.0));
        for (std::size_t m = 1; m < 4; m++) EXPECT_EQ(W(m, i, j), Us[m - 1](i, j));
      }
    // The eigenvalues are read straight off the diagonal of the last propagator, the one over the
    // whole period.
    EXPECT_EQ(fid.row().eigenvalues(0), Us[3](0, 0));
    EXPECT_EQ(fid.row().eigenvalues(1), Us[3](1, 1));
  }
  {
    SCOPED_TRACE("error kind");
    // With this kind the same condition throws from set_Us instead of printing.
    warning.type(5);
    GammaPeriodicFID fid(2);
    expect_refusals({{"kind 5", [&] { fid.set_Us(view_of(Us)); }, "Invalid parameter",
                      "close-to-diagonal propagator detected.  System is inhomogeneous?"}});
  }
  // Kind 3 must bring the effective kind back to the one saved at the start.
  warning.type(3);
  EXPECT_EQ(warning.effective_type(), old_type);
}

TEST(GammaPeriodicFID, StashRules) {
  testing::Capture quiet(std::cerr);  // single spins: diagonal period propagators
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{1, rotor_hz}.steps(8), 0, 8);
  const List<complex> u(8, complex(0.0, 1.0));
  const Matrix<complex> one(1, 1, complex(1.0));
  List<complex> data = zeros(3);
  {
    SCOPED_TRACE("a list is released too when leaving the diagonal state");
    GammaPeriodicFID fid(4);
    fid.set_Us(u);
    // Setting one side turns the diagonal block into an off-diagonal pair, so the earlier list is
    // dropped. The row side is then empty and the signal is refused.
    fid.set_Us('c', u);
    expect_refusals({{"row released", [&] { fid.add_FID(data, complex(1.0), one, one); }, "Failed",
                      "Propagators not set"}});
  }
  {
    SCOPED_TRACE("nobs 4 accepts 8 steps, refuses 6");
    GammaPeriodicFID fid(4);
    EXPECT_NO_THROW(fid.set_Us(view_of(Us)));
    EXPECT_EQ(fid.gamma_steps, 8u);
    // Six steps cannot be shared evenly among four observations, while eight give two each.
    std::vector<Matrix<complex>> six(Us.begin(), Us.begin() + 6);
    expect_refusals({{"six", [&] { fid.set_Us(view_of(six)); }, "Failed",
                      "Gamma steps must be integer multiple of observations"},
                     {"letter", [&] { fid.set_Us('m', view_of(Us)); }, "Invalid parameter",
                      "Must be one of r,R,c,R"}});
  }
}

TEST(GammaPeriodicFID, Refusals) {
  testing::Capture quiet(std::cerr);  // single spins: diagonal period propagators
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{1, rotor_hz}.steps(8), 0, 8);
  const Matrix<complex> m2 = identity_matrix(2);
  // Operators given as a plain list of diagonal elements, which is a separate overload from the
  // matrix one.
  const List<double> d2 = testing::list_of<double>({1.0, -1.0});
  List<complex> data = zeros(3), empty;
  List<double> real(3, 0.0);
  // One calculator for each state: nothing loaded, a diagonal block, an off-diagonal pair of
  // matrices, and an off-diagonal pair of number lists.
  GammaPeriodicFID unset(4), diagonal(4), off(4), lists(4);
  diagonal.set_Us(view_of(Us));
  off.set_Us('r', view_of(Us));
  off.set_Us('c', view_of(Us));
  lists.set_Us('r', List<complex>(8, complex(1.0)));
  lists.set_Us('c', List<complex>(8, complex(1.0)));
  const Matrix<complex> one(1, 1, complex(1.0));
  expect_refusals({
      {"unset", [&] { unset.add_FID(data, complex(1.0), m2, m2); }, "Failed",
       "Propagators not set"},
      {"unset one operator", [&] { unset.add_FID(data, complex(1.0), m2); }, "Failed",
       "Propagators not set"},
      {"unset identity", [&] { unset.add_FID(data, complex(1.0)); }, "Failed",
       "Propagators not set"},
      {"unset hermitian", [&] { unset.add_FID_hermitian(real, 1.0, m2, m2); }, "Failed",
       "Propagators not set"},
      {"diagonal operators", [&] { diagonal.add_FID(data, complex(1.0), d2, d2); },
       "Internal error", "transform_mh"},
      {"diagonal operators, real", [&] { diagonal.add_FID(real, 1.0, d2, d2); }, "Internal error",
       "transform_mh"},
      {"diagonal operator", [&] { diagonal.add_FID(data, complex(1.0), d2); }, "Internal error",
       "transform_mh"},
      {"diagonal operators off the diagonal", [&] { off.add_FID(data, complex(1.0), d2, d2); },
       "Failed", "GammaPeriodicFID: diagonal operators only valid for diagonal blocks"},
      {"diagonal operator off the diagonal", [&] { off.add_FID(real, 1.0, d2); }, "Failed",
       "add_FID: only valid for diagonal blocks"},
      {"diagonal operators, unset", [&] { unset.add_FID(data, complex(1.0), d2); }, "Failed",
       "Propagators not set"},
      {"hermitian on a row form", [&] { lists.add_FID_hermitian(data, complex(1.0), one, one); },
       "Failed", "UnionHolder: wrong type requested"},
      {"zero-length FID", [&] { diagonal.add_FID(empty, complex(1.0), m2, m2); }, "Undefined",
       "add_GammaPeriodicFID: zero-length FID!"},
      {"zero-length FID, hermitian",
       [&] { diagonal.add_FID_hermitian(empty, complex(1.0), m2, m2); }, "Undefined",
       "add_GammaPeriodicFID_hermitian: zero-length FID!"},
  });
  // The refused calls share these two lists, so zeros here show that none of them wrote a partial
  // signal before throwing.
  for (std::size_t j = 0; j < 3; j++) {
    EXPECT_EQ(data(j), complex(0.0));
    EXPECT_EQ(real(j), 0.0);
  }
}

TEST(GammaPeriodicFID, VerboseOutput) {
  testing::Capture quiet(std::cerr);  // single spins: diagonal period propagators
  std::vector<Matrix<complex>> Us = cumulative(MasSystem{1, rotor_hz}.steps(4), 0, 4);
  const Matrix<complex> m2 = identity_matrix(2);
  // Verbosity 2 prints the intermediate matrices as well.
  GammaPeriodicFID fid(2, 2);
  fid.set_Us(view_of(Us));
  List<complex> data = zeros(4);
  // Begins after the propagators are set, so the captured text must open with the transformed
  // sigma0.
  testing::Capture out(std::cout);
  fid.add_FID(data, complex(1.0), m2, m2);
  const std::string text = out.text();
  EXPECT_EQ(text.rfind("Transformed sigma0\nslice 0\n", 0), 0u) << text;
  EXPECT_NE(text.find("Transformed detect\nslice 0\n"), std::string::npos);
  EXPECT_NE(text.find("R matrix\n"), std::string::npos);
  EXPECT_NE(text.find("S matrices\nslice 0\n"), std::string::npos);
  EXPECT_NE(text.find("slice 1\n"), std::string::npos);
  const std::string printed = testing::printed(fid);
  EXPECT_EQ(printed.rfind("Diagonal:\nCycle evolution factors: (", 0), 0u) << printed;
  EXPECT_NE(printed.find(")\nTransformation matrix: <empty> [0 x 0]\n"), std::string::npos)
      << printed;
}

// The tables keep their storage from call to call: a longer second FID takes no new block.
TEST(GammaPeriodicFID, AllocatesNothingPerPoint) {
  std::mt19937_64 rng(seed + 3);
  const Explicit source(2);
  const PairCase cases[] = {
      {"matrix-matrix", 2, 1, 1},
      {"scalar-matrix", 2, 0, 1},
      {"scalar-scalar", 2, 0, 2},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::size_t> rows = states_of(c.spins, c.row_level);
    const std::vector<std::size_t> cols = states_of(c.spins, c.col_level);
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, rows.size(), cols.size());
    const Matrix<complex> detect = random_matrix<complex>(rng, cols.size(), rows.size());
    GammaPeriodicFID fid{int(observations)};
    load(fid, source.period(), rows, cols);
    // Both lists are allocated before the tally is taken, so their own storage does not count.
    List<complex> short_fid = zeros(32), long_fid = zeros(4096);
    // The short call lets the calculator size its tables; what the long call allocates beyond that
    // would depend on the number of points.
    fid.add_FID(short_fid, complex(1.0), sigma0, detect);
    const testing::AllocatorTally before = testing::allocator_tally();
    fid.add_FID(long_fid, complex(1.0), sigma0, detect);
    // 4096 points against 32: a single allocation per point or per period would change the tally.
    EXPECT_EQ(testing::allocator_tally(), before);
  }
}

}  // namespace GammaPeriodicFID_test
}  // namespace korvex::gammaperiodicfid_test
