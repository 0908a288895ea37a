// The asynchronous FID: against the static step-propagator FID for a time-independent
// generator, against a brute-force step loop for a spinning one, the Hermitian and identity
// forms, one-point FIDs, verbose output, copies and the refusals.
#include "korvex/NMR/AsynchronousFID"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/StaticFID_U"
#include "../list_testing.h"
#include "../random_testing.h"
#include "../stream_testing.h"
#include "periodic_testing.h"

namespace korvex::asynchronousfid_test {
namespace AsynchronousFID_test {

using testing::adjoint;
using testing::expect_refusals;
using testing::fid_difference;
using testing::identity_matrix;
using testing::MasSystem;
using testing::mz_levels;
using testing::pick;
using testing::plain_product;
using testing::random_matrix;

// Each test that draws random matrices adds its own offset to this seed, so its data are
// repeatable and do not depend on which tests ran before.
constexpr unsigned seed = 9111;

// add_FID() adds to what the list already holds, so a list that is to receive a plain FID must
// start at zero.
List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// exp(-2 pi i H (t2 - t1)) of a fixed Hamiltonian; counts its evaluations in *calls.
class StaticGenerator : public PropGen_t {
 public:
  // A null calls turns counting off. The counter is not owned and must outlive the generator and
  // its clones.
  StaticGenerator(const Matrix<double>& H, int* calls) : H_(H), calls_(calls) {}
  // Only the difference t2 - t1 enters, so the same step taken at any time gives the same
  // propagator.
  Matrix<complex> operator()(double t1, double t2) override {
    if (calls_) ++*calls_;
    return testing::reference_propagator(H_, t2 - t1);
  }
  using PropGen_t::operator();
  // The clone copies the Hamiltonian but shares the counter, so evaluations made through a clone
  // still reach the test's variable.
  PropGen_t* clone() const override { return new StaticGenerator(*this); }
  std::size_t size() const override { return H_.rows(); }

 private:
  Matrix<double> H_;
  int* calls_;
};

// exp(-2 pi i H(mid) (t2 - t1)) of the states of one block of a spinning system.
class SpinningGenerator : public PropGen_t {
 public:
  SpinningGenerator(const MasSystem& sys, std::vector<std::size_t> states)
      : sys_(sys), states_(std::move(states)) {}
  // One exponential at the midpoint only approximates a changing Hamiltonian. That does no harm
  // here, because the reference loop uses this same class over the same intervals: the comparison
  // tests the stepping, not the integration.
  Matrix<complex> operator()(double t1, double t2) override {
    // The full Hamiltonian is cut down to the rows and columns of the block before it is
    // exponentiated, which gives a propagator of size() x size().
    return testing::reference_propagator(pick(sys_.H(0.5 * (t1 + t2)), states_, states_), t2 - t1);
  }
  using PropGen_t::operator();
  PropGen_t* clone() const override { return new SpinningGenerator(*this); }
  std::size_t size() const override { return states_.size(); }

 private:
  // Held by value, so a clone does not depend on the system it was built from.
  MasSystem sys_;
  std::vector<std::size_t> states_;
};

const Matrix<double> pair_H = testing::coupled_pair(140.0, -90.0, 35.0);
// Index lists for pick(), cutting blocks of 4, 2 and 1 states out of the 4 x 4 Hamiltonian above.
const std::vector<std::size_t> whole{0, 1, 2, 3}, middle{1, 2}, top{0};

// With a constant generator every step propagator is the same, so stepping through time must agree
// with StaticFID_U, which is given a single propagator for one dwell time.
TEST(AsynchronousFID, StaticGeneratorEqualsStaticFIDU) {
  std::mt19937_64 rng(seed);
  const double dwell = 1.1e-3;
  const std::size_t n = 300;
  struct Case {
    const char* name;
    std::vector<std::size_t> rows, cols;
    bool identity;
  };
  const Case cases[] = {
      {"diagonal pair", whole, whole, false},
      {"off-diagonal pair", middle, top, false},
      {"off-diagonal pair of one state each", top, std::vector<std::size_t>{3}, false},
      {"identity, off-diagonal pair", middle, std::vector<std::size_t>{0, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix<double> Hr = pick(pair_H, c.rows, c.rows), Hc = pick(pair_H, c.cols, c.cols);
    // sigma0 is rows x columns and detect is columns x rows, so their product is square and has a
    // trace, also for blocks of unequal size such as 2 x 1.
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, c.rows.size(), c.cols.size());
    const Matrix<complex> detect = random_matrix<complex>(rng, c.cols.size(), c.rows.size());
    // The start time is not zero, yet must not matter, since this generator sees only time
    // differences.
    AsynchronousFID fid(0, 2.5e-3, dwell);
    StaticFID_U reference;
    // Equal state lists form a diagonal block, set with one generator for both sides. Otherwise
    // each side gets its own, and the pair counts as off-diagonal.
    if (c.rows == c.cols) {
      fid.set_U(StaticGenerator(Hr, nullptr));
      reference.set_U(testing::reference_propagator(Hr, dwell));
    } else {
      fid.set_U('r', StaticGenerator(Hr, nullptr));
      fid.set_U('c', StaticGenerator(Hc, nullptr));
      reference.set_U('r', testing::reference_propagator(Hr, dwell));
      reference.set_U('c', testing::reference_propagator(Hc, dwell));
    }
    List<complex> got = zeros(n), expected = zeros(n);
    if (c.identity) {
      // This form takes no matrices and uses the identity for both, so the two blocks must have
      // the same number of states.
      fid.add_FID(got, complex(0.4, 0.3));
      reference.add_FID(expected, complex(0.4, 0.3));
      // Point 0 is the scale times the trace of the identity: with two states, 2 * (0.4, 0.3) =
      // (0.8, 0.6).
      EXPECT_EQ(got(0), complex(0.4, 0.3) * double(c.rows.size()));
    } else {
      fid.add_FID(got, complex(0.4, 0.3), sigma0, detect);
      reference.add_FID(expected, complex(0.4, 0.3), sigma0, detect);
    }
    EXPECT_LT(fid_difference(got, expected), 1e-11);
  }
}

// sigma_{k+1} = U_r(k) sigma_k U_c(k)^+ with U(k) over [t0 + k dwell, t0 + (k+1) dwell].
std::vector<complex> step_loop(const MasSystem& sys, const std::vector<std::size_t>& rows,
                               const std::vector<std::size_t>& cols, const Matrix<complex>& sigma0,
                               const Matrix<complex>& detect, double t0, double dwell,
                               std::size_t n) {
  std::vector<complex> fid(n);
  Matrix<complex> sigma(sigma0);
  SpinningGenerator row(sys, rows), col(sys, cols);
  for (std::size_t k = 0; k < n; k++) {
    // The point is tr(detect sigma), taken before the step, so point 0 belongs to t0 with no
    // propagation at all.
    complex t(0.0);
    for (std::size_t i = 0; i < detect.rows(); i++)
      for (std::size_t j = 0; j < detect.cols(); j++) t += detect(i, j) * sigma(j, i);
    fid[k] = t;
    // Both times are computed from k rather than by repeated addition, so rounding does not build
    // up along the FID.
    const double ta = t0 + double(k) * dwell, tb = t0 + double(k + 1) * dwell;
    // Row propagator on the left, adjoint of the column propagator on the right; for unequal
    // blocks this is the only order in which the shapes fit.
    sigma = plain_product(plain_product(row(ta, tb), sigma), adjoint(col(ta, tb)));
  }
  return fid;
}

TEST(AsynchronousFID, SpinningGeneratorEqualsStepLoop) {
  std::mt19937_64 rng(seed + 1);
  struct Case {
    const char* name;
    std::size_t spins;
    int row_level, col_level;  // -1 the whole space
    std::size_t n;
  };
  const Case cases[] = {
      {"two spins, whole space", 2, -1, -1, 200},
      {"two spins, mz 0 to mz 1", 2, 1, 0, 200},
      {"three spins, single quantum 3x3", 3, 1, 2, 200},
      {"four spins, whole space (16 columns)", 4, -1, -1, 24},
  };
  // The generator depends on absolute time here, so a start time that was ignored would change the
  // signal.
  const double t0 = 1.7e-5, dwell = 3.3e-5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MasSystem sys{c.spins, 6000.0};
    std::vector<std::size_t> all;
    // A system of n spins has 2^n states: 4 for two spins, 16 for four.
    for (std::size_t s = 0; s < (std::size_t(1) << c.spins); s++) all.push_back(s);
    // A negative level selects every state; otherwise the level is an index into the lists of
    // mz_levels().
    const std::vector<std::size_t> rows = c.row_level < 0 ? all : mz_levels(c.spins)[c.row_level];
    const std::vector<std::size_t> cols = c.col_level < 0 ? all : mz_levels(c.spins)[c.col_level];
    const Matrix<complex> sigma0 = random_matrix<complex>(rng, rows.size(), cols.size());
    const Matrix<complex> detect = random_matrix<complex>(rng, cols.size(), rows.size());
    AsynchronousFID fid(0, t0, dwell);
    if (rows == cols) {
      fid.set_U(SpinningGenerator(sys, rows));
    } else {
      fid.set_U('r', SpinningGenerator(sys, rows));
      fid.set_U('c', SpinningGenerator(sys, cols));
    }
    List<complex> got = zeros(c.n);
    fid.add_FID(got, complex(1.0), sigma0, detect);
    EXPECT_LT(fid_difference(got, step_loop(sys, rows, cols, sigma0, detect, t0, dwell, c.n)),
              1e-10);
    // A copy carries clones of the generators.
    AsynchronousFID copy(fid);
    // The copy starts again from t0 into a fresh list, so it must repeat the whole FID and not
    // continue the first one.
    List<complex> again = zeros(c.n);
    copy.add_FID(again, complex(1.0), sigma0, detect);
    EXPECT_LT(fid_difference(again, got), 1e-12);
  }
}

TEST(AsynchronousFID, HermitianFormsAreTheRealParts) {
  std::mt19937_64 rng(seed + 2);
  const MasSystem sys{2, 6000.0};
  AsynchronousFID fid(0, 0.0, 2e-5);
  fid.set_U(SpinningGenerator(sys, whole));
  Matrix<complex> sigma0 = random_matrix<complex>(rng, 4, 4),
                  detect = random_matrix<complex>(rng, 4, 4);
  // Both adjoints are taken before the sums below. Adding in place with an adjoint read from the
  // matrix being changed would mix old and new elements.
  const Matrix<complex> s_h = adjoint(sigma0), d_h = adjoint(detect);
  // A matrix plus its adjoint is Hermitian. The flat loop covers all 4 * 4 = 16 elements.
  for (std::size_t i = 0; i < 16; i++) {
    sigma0.begin()[i] += s_h.begin()[i];
    detect.begin()[i] += d_h.begin()[i];
  }
  const std::size_t n = 50;
  // The imaginary parts start at 9 as markers: the Hermitian form adds to the real parts only and
  // must leave them alone.
  List<complex> general = zeros(n), herm(long(n), complex(0.0, 9.0));
  List<double> real(long(n), 0.0);
  // With both matrices Hermitian and the same propagator on each side, the trace is real. The
  // scale 0.5 is real too, so the real part of the general form is the entire signal.
  fid.add_FID(general, complex(0.5), sigma0, detect);
  fid.add_FID_hermitian(herm, complex(0.5), sigma0, detect);
  fid.add_FID_hermitian(real, 0.5, sigma0, detect);
  for (std::size_t k = 0; k < n; k++) {
    EXPECT_NEAR(herm(k).re, general(k).re, 1e-12);
    EXPECT_EQ(herm(k).im, 9.0);
    EXPECT_NEAR(real(k), general(k).re, 1e-12);
  }
}

TEST(AsynchronousFID, OnePointEvaluatesNoPropagator) {
  std::mt19937_64 rng(seed + 3);
  int calls = 0;
  AsynchronousFID fid(0, 0.0, 1e-3);
  fid.set_U(StaticGenerator(pair_H, &calls));
  const Matrix<complex> sigma0 = random_matrix<complex>(rng, 4, 4),
                        detect = random_matrix<complex>(rng, 4, 4);
  List<complex> one = zeros(1);
  fid.add_FID(one, complex(2.0), sigma0, detect);
  // The first point needs no step, so n points cost n - 1 propagators: none for one point, two for
  // the three below.
  EXPECT_EQ(calls, 0);
  // Identity matrices stand where the propagators would, so the expected value is the unpropagated
  // signal times the scale 2.
  EXPECT_NEAR(abs(one(0) - 2.0 * testing::block_signal(detect, identity_matrix(4), sigma0,
                                                       identity_matrix(4))),
              0.0, 1e-14);
  List<complex> three = zeros(3);
  fid.add_FID(three, complex(1.0), sigma0, detect);
  EXPECT_EQ(calls, 2);
}

TEST(AsynchronousFID, VerboseOutput) {
  // The first argument is 1 here and 0 in the other tests; it turns the listing on.
  AsynchronousFID fid(1, 0.0, 1e-3);
  fid.set_U(StaticGenerator(pair_H, nullptr));
  List<complex> data = zeros(3);
  testing::Capture out(std::cout);
  fid.add_FID(data, complex(1.0), identity_matrix(4), identity_matrix(4));
  const std::string text = out.text();
  // Searching backwards from position 0 can match only at the start, so this tests that the text
  // begins with the line.
  EXPECT_EQ(text.rfind("Density matrix at time step 0\n", 0), 0u) << text;
  std::size_t steps = 0;
  // Each search resumes one character after the last match, which counts every occurrence. Three
  // points need two propagations.
  for (std::size_t at = text.find("\nAsynchronous propagation from "); at != std::string::npos;
       at = text.find("\nAsynchronous propagation from ", at + 1))
    steps++;
  EXPECT_EQ(steps, 2u) << text;
  EXPECT_NE(text.find("Density matrix at time step 2\n"), std::string::npos);
  EXPECT_NE(text.find(" to FID\n"), std::string::npos);
}

TEST(AsynchronousFID, Refusals) {
  const Matrix<complex> m4 = identity_matrix(4), m2 = identity_matrix(2), undefined;
  const Matrix<complex> m23(2, 3, complex(0.0));
  List<complex> data = zeros(3), empty;
  List<double> real(3, 0.0);
  // The four differ in what has been set: nothing, one generator for both sides, each side
  // separately, and the row side only. The two sides of off hold the same block, but setting them
  // by letter is enough to make the pair off-diagonal.
  AsynchronousFID unset(0, 0.0, 1e-3), diagonal(0, 0.0, 1e-3), off(0, 0.0, 1e-3),
      half(0, 0.0, 1e-3);
  diagonal.set_U(StaticGenerator(pair_H, nullptr));
  off.set_U('r', StaticGenerator(pick(pair_H, middle, middle), nullptr));
  off.set_U('c', StaticGenerator(pick(pair_H, middle, middle), nullptr));
  half.set_U('r', StaticGenerator(pick(pair_H, middle, middle), nullptr));
  expect_refusals({
      {"identity on a diagonal pair", [&] { diagonal.add_FID(data, complex(1.0)); }, "Failed",
       "add_FID: only valid for off-diagonal propagation"},
      {"hermitian off the diagonal", [&] { off.add_FID_hermitian(data, complex(1.0), m2, m2); },
       "Failed", "add_FID_hermitian: only valid for diagonal blocks"},
      {"hermitian real off the diagonal", [&] { off.add_FID_hermitian(real, 1.0, m2, m2); },
       "Failed", "add_FID_hermitian: only valid for diagonal blocks"},
      {"sigma0 undefined", [&] { diagonal.add_FID(data, complex(1.0), undefined, m4); }, "Mismatch",
       "add_FID: sigma0 and detect operator incompatible"},
      {"shapes not transposed", [&] { off.add_FID(data, complex(1.0), m23, m23); }, "Mismatch",
       "add_FID: sigma0 and detect operator incompatible"},
      {"unset", [&] { unset.add_FID(data, complex(1.0), m2, m2); }, "Failed",
       "smartptr: attempt to dereference null pointer"},
      {"unset identity", [&] { unset.add_FID(data, complex(1.0)); }, "Failed",
       "smartptr: attempt to dereference null pointer"},
      {"column unset", [&] { half.add_FID(data, complex(1.0), m2, m2); }, "Failed",
       "smartptr: attempt to dereference null pointer"},
      {"no points", [&] { diagonal.add_FID(empty, complex(1.0), m4, m4); }, "Undefined",
       "BaseList<T>::front"},
      {"no points, identity", [&] { off.add_FID(empty, complex(1.0)); }, "Undefined",
       "BaseList<T>::front"},
      {"no points, hermitian", [&] { diagonal.add_FID_hermitian(empty, complex(1.0), m4, m4); },
       "Undefined", "BaseList<T>::front"},
      {"bad letter", [&] { unset.set_U('q', StaticGenerator(pair_H, nullptr)); },
       "Invalid parameter", "Must be one of r,R,c,R"},
  });
  // Points already added stay added: the two general forms with a side unset have added
  // point 0 (tr 1 = 2) before the first step.
  EXPECT_EQ(data(0), complex(4.0));
  // Nothing reached the second point. The total of 4 in the first also shows that the other
  // refused calls on this list, the identity form without generators among them, added nothing.
  EXPECT_EQ(data(1), complex(0.0));
}

// The work matrices keep their storage: a longer second FID takes no new block.
TEST(AsynchronousFID, AllocatesNothingPerPoint) {
  AsynchronousFID fid(0, 0.0, 1e-3);
  fid.set_U('r', StaticGenerator(pick(pair_H, middle, middle), nullptr));
  fid.set_U('c', StaticGenerator(pick(pair_H, middle, middle), nullptr));
  const Matrix<complex> m2 = identity_matrix(2);
  // Both lists are allocated before the tally is taken, so their own storage is not counted.
  List<complex> short_fid = zeros(8), long_fid = zeros(512);
  // This short run gives the work matrices their storage; without it, the first allocation would
  // fall inside the measured part.
  fid.add_FID(short_fid, complex(1.0), m2, m2);
  const testing::AllocatorTally before = testing::allocator_tally();
  fid.add_FID(long_fid, complex(1.0), m2, m2);
  // The identity form is measured as well, and must manage with the storage already there.
  fid.add_FID(long_fid, complex(1.0));
  EXPECT_EQ(testing::allocator_tally(), before);
}

}  // namespace AsynchronousFID_test
}  // namespace korvex::asynchronousfid_test
