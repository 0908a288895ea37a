// Static FIDs from block eigensystems: a single spin-1/2 against its closed form, a strongly
// coupled pair against a plain loop (whole and by mz blocks), the amplitude forms against
// one another, the frequency window, the threshold, the Hermitian forms and the refusals.
#include "korvex/NMR/StaticFID_H"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/propagator"
#include "korvex/hermitian_eigensystem"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "../eigen_testing.h"
#include "../list_testing.h"
#include "../random_testing.h"
#include "../stream_testing.h"
#include "static_fid_testing.h"

namespace korvex::staticfid_h_test {
namespace StaticFID_H_test {

using testing::adjoint;
using testing::as_complex_matrix;
using testing::block;
using testing::Capture;
using testing::coupled_pair;
using testing::expect_refusals;
using testing::fid_difference;
using testing::loop_fid;
using testing::pair_plus;
using testing::pair_x;
using testing::printed;
using testing::spin_minus;
using testing::spin_plus;
using testing::spin_x;

constexpr double two_pi = 2.0 * std::numbers::pi;
// Fixed, so the random matrices are the same on each run. Tests that need several unrelated
// Hamiltonians take seed + 1 and seed + 2 as well.
constexpr unsigned seed = 9109;

// add_FID adds to what the list already holds, so a test that wants one FID alone has to start
// from zeros.
List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// A block of one state with frequency x in Hz. Set from such a matrix, a stash has a frequency but
// no transformation matrix, which the Printing test shows as <unset>.
Matrix<double> one_by_one(double x) { return Matrix<double>(1, 1, x); }

// H = nu Iz of one spin-1/2, sigma0 = Ix, detect = I+ (or I-): the one-state blocks beta
// (row) and alpha (column), or the 2 x 2 block as a diagonal pair.
enum class Form { blocks, real_block, complex_block };
// One row of the closed-form table. The sense is +1 or -1 and multiplies nu, so a case with nu =
// -1000 and sense -1 is expected at +1000 Hz.
struct SpinCase {
  const char* name;
  Form form;
  double nu;
  bool minus;    // detect I- instead of I+
  double sense;  // expected: amplitude * exp(i sense 2 pi nu t)
  double amplitude;
};

// Runs the same physical problem through each way of setting the Hamiltonian. At 1000 Hz and a
// dwell of 1e-4 s the phase advances 0.1 turn per point, so 1024 points cover about 102 turns and
// a small frequency error would build up to more than the tolerance.
TEST(StaticFID_H, SpinHalfClosedForm) {
  constexpr SpinCase cases[] = {
      {"blocks, +1000 Hz", Form::blocks, 1000.0, false, 1.0, 0.5},
      {"blocks, -1000 Hz", Form::blocks, -1000.0, false, 1.0, 0.5},
      {"blocks, I-", Form::blocks, 1000.0, true, 1.0, 0.0},
      {"real 2x2, +1000 Hz", Form::real_block, 1000.0, false, 1.0, 0.5},
      {"real 2x2, -1000 Hz", Form::real_block, -1000.0, false, 1.0, 0.5},
      {"complex 2x2, +1000 Hz", Form::complex_block, 1000.0, false, 1.0, 0.5},
      {"complex 2x2, -1000 Hz", Form::complex_block, -1000.0, false, 1.0, 0.5},
      // Within one block I- sees the other coherence, at the opposite frequency.
      {"real 2x2, I-", Form::real_block, 1000.0, true, -1.0, 0.5},
      {"complex 2x2, I-", Form::complex_block, -1000.0, true, -1.0, 0.5},
  };
  const double dwell = 1e-4;
  const std::size_t n = 1024;
  for (const SpinCase& c : cases) {
    SCOPED_TRACE(c.name);
    StaticFID_H calc;
    const Matrix<double> detect = c.minus ? spin_minus() : spin_plus();
    Matrix<double> H(2, 2, 0.0);
    // State 0 is alpha at +nu/2 and state 1 is beta at -nu/2, so the splitting is nu itself.
    H(0, 0) = 0.5 * c.nu;
    H(1, 1) = -0.5 * c.nu;
    switch (c.form) {
      case Form::blocks:
        // The signal runs at the column frequency minus the row frequency. With beta as row and
        // alpha as column that is 500 - (-500) = +1000 Hz; swapping the letters would turn the
        // sense round.
        calc.set_H('r', one_by_one(-0.5 * c.nu), dwell);
        calc.set_H('c', one_by_one(0.5 * c.nu), dwell);
        // The arguments of block are start row, rows, start column, columns. This takes
        // sigma0(1,0) = 0.5 and detect(0,1), which is 1 for I+ and 0 for I-, hence the expected
        // amplitudes 0.5 and 0.
        calc.observe(block(spin_x(), 1, 1, 0, 1), block(detect, 0, 1, 1, 1));
        break;
      case Form::real_block:
        calc.set_H(H, dwell);
        // The whole block holds both coherences, and detect picks one: I+ has its element at (0,1)
        // and selects row 1, column 0, at +nu; I- has it at (1,0) and selects row 0, column 1, at
        // -nu.
        calc.observe(spin_x(), detect);
        break;
      case Form::complex_block:
        calc.set_H(as_complex_matrix(H), dwell);
        calc.observe(as_complex_matrix(spin_x()), as_complex_matrix(detect));
        break;
    }
    List<complex> fid = zeros(n);
    calc.add_FID(fid, complex(1.0));
    double most = 0;
    for (std::size_t k = 0; k < n; k++) {
      const complex expected = c.amplitude * expi(c.sense * two_pi * c.nu * double(k) * dwell);
      most = std::max(most, abs(fid[k] - expected));
    }
    EXPECT_LT(most, 1e-12);
  }
}

// Every FID length, around the four-point steps of the accumulation: point k holds
// 0.5 exp(2 pi i nu k dwell), its real part through the Hermitian forms.
TEST(StaticFID_H, AnyLength) {
  const double nu = 700.0, dwell = 1e-4;
  StaticFID_H calc;
  calc.set_H('r', one_by_one(-0.5 * nu), dwell);
  calc.set_H('c', one_by_one(0.5 * nu), dwell);
  // The single amplitude is sigma0 times detect, 0.5 * 1 = 0.5.
  calc.observe(Matrix<double>(1, 1, 0.5), Matrix<double>(1, 1, 1.0));
  // Lengths 1 to 9 meet each remainder modulo four, with zero, one and two full steps of four
  // before it, so a slip in the leftover points or at the join of two steps shows up.
  for (const std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    SCOPED_TRACE(n);
    List<complex> fid = zeros(n);
    calc.add_FID(fid, complex(1.0));
    List<double> real_fid(long(n), 0.0);
    calc.add_FID_hermitian(real_fid, 1.0);
    List<complex> complex_fid = zeros(n);
    // Only the real part of this result is compared below; the imaginary part is checked in
    // HermitianForms.
    calc.add_FID_hermitian(complex_fid, complex(1.0));
    for (std::size_t k = 0; k < n; k++) {
      const complex expected = 0.5 * expi(two_pi * nu * double(k) * dwell);
      EXPECT_LT(abs(fid[k] - expected), 1e-15) << k;
      EXPECT_NEAR(real_fid[k], expected.re, 1e-15) << k;
      EXPECT_NEAR(complex_fid[k].re, expected.re, 1e-15) << k;
    }
  }
}

// The eigenstates of mz blocks {aa}, {ab, ba}, {bb}: start and size.
struct MzBlock {
  std::size_t start, size;
};
// In the order aa, ab, ba, bb. The blocks must cover the four states without gap or overlap, or
// the sum over block pairs would not equal the whole.
constexpr MzBlock mz_blocks[] = {{0, 1}, {1, 2}, {3, 1}};

// Shared by the TEST_F cases below. GoogleTest builds a new fixture for each of them, and the
// members are const, so no case can disturb another.
class CoupledPair : public ::testing::Test {
 protected:
  // Strong coupling: J comparable with the shift difference.
  const Matrix<double> H = coupled_pair(120.0, 160.0, 55.0);
  const double dwell = 1.3e-3;
  const std::size_t n = 512;
  // Members are initialised in the order they are declared, so H and dwell have to stay above U.
  const Matrix<complex> U = testing::dwell_propagator(H, dwell);
  const Matrix<double> sigma0 = pair_x();
  const Matrix<double> detect = pair_plus();
};

TEST_F(CoupledPair, WholeBlockEqualsPlainLoop) {
  // The reference steps with the propagator U rather than with eigenfrequencies, so an error in
  // the eigensystem or in the amplitudes cannot cancel out of the comparison.
  const std::vector<complex> expected =
      loop_fid(U, as_complex_matrix(sigma0), as_complex_matrix(detect), n);
  for (int complex_form = 0; complex_form < 2; complex_form++) {
    SCOPED_TRACE(complex_form ? "complex" : "real");
    StaticFID_H calc;
    List<complex> fid = zeros(n);
    if (complex_form) {
      calc.set_H(as_complex_matrix(H), dwell);
      calc.observe(as_complex_matrix(sigma0), as_complex_matrix(detect));
    } else {
      calc.set_H(H, dwell);
      calc.observe(sigma0, detect);
    }
    // The diagonal pair gathers its zero-frequency terms into (0,0).
    for (std::size_t i = 1; i < calc.amplitudes.rows(); i++)
      EXPECT_EQ(calc.amplitudes(i, i), complex(0.0));
    calc.add_FID(fid, complex(1.0));
    EXPECT_LT(fid_difference(fid, expected), 1e-10);
  }
}

// The sum over the block pairs of mz blocks, each with its own eigensystems (none for the
// one-state blocks), equals the whole.
TEST_F(CoupledPair, BlockPairsSumToPlainLoop) {
  const std::vector<complex> expected =
      loop_fid(U, as_complex_matrix(sigma0), as_complex_matrix(detect), n);
  // One list collects the contributions of all block pairs; it must not be cleared inside the
  // loops.
  List<complex> fid = zeros(n);
  int pairs = 0;
  for (const MzBlock& r : mz_blocks)
    for (const MzBlock& c : mz_blocks) {
      // sigma0 is cut as row by column and detect as column by row, since the signal is the trace
      // of their product. For row {ab, ba} and column {aa}, s is 2 x 1 and d is 1 x 2.
      const Matrix<double> s = block(sigma0, r.start, r.size, c.start, c.size);
      const Matrix<double> d = block(detect, c.start, c.size, r.start, r.size);
      StaticFID_H calc;
      // The starts differ between blocks, so comparing them is enough to tell a block paired with
      // itself. That case takes the set_H without a letter, which makes a diagonal pair; the
      // others set the two sides separately.
      if (r.start == c.start) {
        calc.set_H(block(H, r.start, r.size, r.start, r.size), dwell);
      } else {
        calc.set_H('r', block(H, r.start, r.size, r.start, r.size), dwell);
        calc.set_H('c', block(H, c.start, c.size, c.start, c.size), dwell);
      }
      calc.observe(s, d);
      calc.add_FID(fid, complex(1.0));
      pairs++;
    }
  // Three blocks on each side give 3 * 3 = 9 ordered pairs. A pair and its mirror both count,
  // because the general form adds only the one it was given.
  EXPECT_EQ(pairs, 9);
  EXPECT_LT(fid_difference(fid, expected), 1e-10);
}

// An eigensystem handed in, a diagonal Hamiltonian as a list, and set_U of the propagator
// all give the FID of set_H.
TEST_F(CoupledPair, OtherSettersAgree) {
  StaticFID_H reference;
  reference.set_H(H, dwell);
  reference.observe(sigma0, detect);
  List<complex> expected = zeros(n);
  // A scale with both a real and an imaginary part, so that a setter whose FID came out conjugated
  // or lost a part of the scale could not pass.
  reference.add_FID(expected, complex(0.5, -2.0));

  // A reference into the calculator, so reference must outlive it and must not be set again while
  // stash is in use. Here get<1>() is the real transform; a complex one is read with get<2>().
  const StashH& stash = reference.row();
  StaticFID_H given;
  given.set_H(stash.transform.get<1>(), stash.frequencies, dwell);
  given.observe(sigma0, detect);
  List<complex> fid = zeros(n);
  given.add_FID(fid, complex(0.5, -2.0));
  EXPECT_LT(fid_difference(fid, expected), 1e-12);

  StaticFID_H from_U;
  // A propagator carries phases per dwell, not frequencies in Hz, so the stash reports a dwell of
  // 0 and an empty frequency list. The FID is still defined, because the eigenvalues themselves
  // take it from point to point.
  from_U.set_U(U);
  EXPECT_EQ(from_U.row().dwell, 0.0);
  EXPECT_EQ(from_U.row().frequencies.size(), 0u);
  from_U.observe(sigma0, detect);
  List<complex> fid_U = zeros(n);
  from_U.add_FID(fid_U, complex(0.5, -2.0));
  EXPECT_LT(fid_difference(fid_U, expected), 1e-10);

  // Diagonal in its own eigenbasis: the Hamiltonian as a list and operators transformed.
  const Matrix<double>& V = stash.transform.get<1>();
  // A Hamiltonian given as a list has no transform, so observe takes the operators as already in
  // the eigenbasis. They are therefore brought there by hand as V^+ op V; passing sigma0 and
  // detect unchanged would give a different FID.
  const Matrix<double> s = testing::plain_product(adjoint(V), testing::plain_product(sigma0, V));
  const Matrix<double> d = testing::plain_product(adjoint(V), testing::plain_product(detect, V));
  StaticFID_H listed;
  listed.set_H(stash.frequencies, dwell);
  listed.observe(s, d);
  List<complex> fid_list = zeros(n);
  listed.add_FID(fid_list, complex(0.5, -2.0));
  EXPECT_LT(fid_difference(fid_list, expected), 1e-12);
}

// A dwell propagator whose eigenvalues come twice and three times: set_U gives the FID of
// plain products, from a unitary eigenbasis.
TEST(StaticFID_H, PropagatorWithEqualEigenvalues) {
  const std::size_t d = 6, n = 64;
  // The phase 0.3 comes three times, -1.2 twice and 2.0 once.
  const double angles[d] = {0.3, 0.3, -1.2, 0.3, 2.0, -1.2};
  Matrix<complex> Q;
  List<double> ignored;
  // Used only as a source of a unitary matrix: the eigenvectors of a random Hermitian matrix go
  // into Q, and its eigenvalues are dropped.
  hermitian_eigensystem(Q, ignored, testing::random_hermitian(d, 21));
  Matrix<complex> U{long(d), long(d), complex(0.0)};
  // Builds U = Q diag(exp(i angle)) Q^+, which is unitary and has exactly the chosen phases as
  // eigenvalues.
  for (std::size_t i = 0; i < d; i++)
    for (std::size_t j = 0; j < d; j++)
      for (std::size_t k = 0; k < d; k++) U(i, j) += Q(i, k) * expi(angles[k]) * conj(Q(j, k));
  std::mt19937_64 rng(77);
  const Matrix<complex> sigma0 = testing::random_matrix<complex>(rng, d, d);
  const Matrix<complex> detect = testing::random_matrix<complex>(rng, d, d);
  StaticFID_H fid;
  fid.set_U(U);
  const Matrix<complex>& V = fid.row().transform.get<2>();
  // Within a repeated eigenvalue any independent vectors are eigenvectors, orthogonal or not. The
  // transform uses V^+ as the inverse of V, which holds only if V is unitary, so this is checked
  // apart from the FID.
  EXPECT_LT(testing::unitarity_error(V), 1e-12);
  fid.observe(sigma0, detect);
  List<complex> got = zeros(n);
  fid.add_FID(got, complex(1.0));
  EXPECT_LT(fid_difference(got, loop_fid(U, sigma0, detect, n)), 1e-10);
}

// Every transform kind on each side, with random operators: the one-operator forms are the
// two-operator forms with detect = op^+, and the real forms the complex ones.
TEST(StaticFID_H, AmplitudeFormsAgree) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  const double dwell = 1e-4;
  const Matrix<double> Hr = testing::random_symmetric(3, seed);
  const Matrix<complex> Hc = testing::random_hermitian(3, seed + 1);
  // Real symmetric, as its type says: the 2 x 2 partner of Hr, used for the real kind when a side
  // has two states.
  const Matrix<double> Hc2 = testing::random_symmetric(2, seed + 2);
  enum Kind { none, real_H, complex_H };
  // Gives one side a Hamiltonian of the wanted kind: a plain frequency list (no transform), a real
  // matrix or a complex matrix. The sizes used are 3 and 2.
  auto set = [&](StaticFID_H& calc, char which, Kind kind, std::size_t size) {
    if (kind == none) {
      const std::vector<double> E = {100.0, -250.0, 40.0};
      // The const_cast is there because BaseList takes a pointer to non-const data. E ends with
      // this branch, before observe runs, so the test relies on the calculator not reading it
      // later.
      calc.set_H(which, BaseList<double>(long(size), const_cast<double*>(E.data())), dwell);
    } else if (kind == real_H) {
      calc.set_H(which, size == 3 ? Hr : Hc2, dwell);
    } else {
      // A leading square block of a Hermitian matrix is itself Hermitian, so the 2 x 2 case needs
      // no matrix of its own.
      calc.set_H(which, block(Hc, 0, size, 0, size), dwell);
    }
  };
  for (const Kind row : {none, real_H, complex_H})
    for (const Kind col : {none, real_H, complex_H}) {
      SCOPED_TRACE(::testing::Message() << "kinds " << row << "," << col);
      StaticFID_H calc;
      set(calc, 'r', row, 3);
      set(calc, 'c', col, 2);
      // Three rows by two columns, to match the sides set above. Unequal sizes make a mixed-up row
      // and column fail on shape instead of passing by chance.
      const Matrix<double> real_op = testing::random_matrix<double>(rng, 3, 2);
      const Matrix<complex> op = testing::random_matrix<complex>(rng, 3, 2);
      calc.observe(op, adjoint(op));
      // Copied, because the next observe overwrites calc.amplitudes.
      const Matrix<complex> two = calc.amplitudes;
      calc.observe(op);
      EXPECT_LT(testing::max_difference(calc.amplitudes, two), 1e-12);
      calc.observe(as_complex_matrix(real_op), as_complex_matrix(adjoint(real_op)));
      const Matrix<complex> real_two = calc.amplitudes;
      calc.observe(real_op);
      EXPECT_LT(testing::max_difference(calc.amplitudes, real_two), 1e-12);
      calc.observe(real_op, adjoint(real_op));
      EXPECT_LT(testing::max_difference(calc.amplitudes, real_two), 1e-12);
      // The identity form needs a transform on both sides; the Refusals test shows it throwing
      // when one or both are absent.
      if (row != none && col != none) {
        // Identity operators on blocks of one size.
        StaticFID_H square;
        set(square, 'r', row, 2);
        set(square, 'c', col == real_H ? complex_H : real_H, 2);
        Matrix<complex> unit(2, 2, complex(0.0));
        unit(0, 0) = unit(1, 1) = complex(1.0);
        square.observe(unit, unit);
        const Matrix<complex> identity_two = square.amplitudes;
        square.observe();
        EXPECT_LT(testing::max_difference(square.amplitudes, identity_two), 1e-12);
      }
    }
}

// A diagonal operator given as a list equals the full matrix, for each transform kind.
TEST(StaticFID_H, DiagonalOperatorsEqualFullMatrices) {
  // Kind 0 below also uses d as the frequency list; there the numbers serve only as some
  // frequencies and have no link to the operator D.
  const std::vector<double> s = {0.5, -1.0, 2.0}, d = {1.5, 0.25, -0.5};
  const BaseList<double> sl(3, const_cast<double*>(s.data())), dl(3, const_cast<double*>(d.data()));
  const Matrix<double> S = testing::diagonal_matrix(sl), D = testing::diagonal_matrix(dl);
  const double dwell = 1e-4;
  for (int kind = 0; kind < 3; kind++) {
    SCOPED_TRACE(kind);
    StaticFID_H calc;
    if (kind == 0)
      calc.set_H(BaseList<double>(3, const_cast<double*>(d.data())), dwell);
    else if (kind == 1)
      calc.set_H(testing::random_symmetric(3, seed), dwell);
    else
      calc.set_H(testing::random_hermitian(3, seed), dwell);
    // The reference for the one-list form is S with itself: a real diagonal matrix is its own
    // adjoint, so detect = op^+ is S again.
    calc.observe(as_complex_matrix(S), as_complex_matrix(S));
    const Matrix<complex> one = calc.amplitudes;
    calc.observe(sl);
    EXPECT_LT(testing::max_difference(calc.amplitudes, one), 1e-12);
    calc.observe(as_complex_matrix(S), as_complex_matrix(D));
    const Matrix<complex> two = calc.amplitudes;
    // Without a transform the single list is accepted, as just checked, but a pair of lists is
    // refused.
    if (kind == 0) {
      try {
        calc.observe(sl, dl);
        ADD_FAILURE() << "no transform: nothing thrown";
      } catch (const Failed& exc) {
        EXPECT_STREQ(exc.message(), "Case not handled");
      }
    } else {
      calc.observe(sl, dl);
      EXPECT_LT(testing::max_difference(calc.amplitudes, two), 1e-12);
    }
  }
}

// On a diagonal pair with amplitudes on the diagonal only, add_FID adds the trace times the
// scale to every point; an FID of one point receives only the amplitudes.
TEST(StaticFID_H, PopulationsAndOnePoint) {
  Matrix<double> H(2, 2, 0.0);
  H(0, 0) = 300.0;
  H(1, 1) = -300.0;
  StaticFID_H calc;
  calc.set_H(H, 1e-4);
  Matrix<double> Iz(2, 2, 0.0);
  Iz(0, 0) = 0.5;
  Iz(1, 1) = -0.5;
  // Each state contributes Iz * Iz = 0.25, and the diagonal pair gathers the sum 0.5 into (0,0),
  // leaving (1,1) at zero. These values are exact in binary, so the checks can ask for equality.
  calc.observe(Iz, Iz);
  EXPECT_EQ(calc.amplitudes(0, 0), complex(0.5));
  EXPECT_EQ(calc.amplitudes(1, 1), complex(0.0));
  List<complex> fid = zeros(6);
  // There is no off-diagonal amplitude, so every point gets 0.5 * (2 + i) = 1 + 0.5i with no
  // phase.
  calc.add_FID(fid, complex(2.0, 1.0));
  for (std::size_t k = 0; k < fid.size(); k++) EXPECT_LT(abs(fid[k] - complex(1.0, 0.5)), 1e-15);

  calc.observe(spin_x(), spin_plus());
  List<complex> one = zeros(1);
  // The first point has phase zero and so receives the plain sum of the amplitudes times the
  // scale: 0.5 * 2i = i.
  calc.add_FID(one, complex(0.0, 2.0));
  EXPECT_NEAR(one[0].re, 0.0, 1e-15);
  EXPECT_NEAR(one[0].im, 1.0, 1e-15);
}

// Larmor window (0.5 f, 1.5 f), strict at both ends: transitions at 0.5 f and 1.5 f are
// rejected, the one at 1.2 f is added at 0.2 f.
TEST(StaticFID_H, LarmorWindow) {
  const double f = 1000.0, dwell = 1e-4;
  // The column lies at 0 Hz, so these are also the transition frequencies that the window tests:
  // 500, 1200 and 1500 against the open range (500, 1500).
  const std::vector<double> rows = {0.5 * f, 1.2 * f, 1.5 * f};
  const Matrix<double> sigma0(3, 1, 1.0), detect(1, 3, 1.0);
  struct Case {
    const char* name;
    double centre;
    bool window;
    std::vector<double> accepted;  // frequencies the FID must hold, after the shift
  };
  const Case cases[] = {
      {"no window", 0.0, false, {0.5 * f, 1.2 * f, 1.5 * f}},
      {"larmor(f)", f, true, {0.2 * f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Verbosity 2 makes add_FID report each transition it adds or rejects; the messages are
    // checked below.
    StaticFID_H calc(2);
    calc.set_H('r', BaseList<double>(3, const_cast<double*>(rows.data())), dwell);
    calc.set_H('c', one_by_one(0.0), dwell);
    if (c.window) calc.larmor(c.centre);
    calc.observe(sigma0, detect);
    List<complex> fid = zeros(64);
    std::string out;
    {
      // The inner scope ends the capture before the checks run, so their own output is not
      // swallowed.
      Capture capture(std::cout);
      calc.add_FID(fid, complex(1.0));
      out = capture.text();
    }
    for (std::size_t k = 0; k < fid.size(); k++) {
      complex expected(0.0);
      // The sign is negative because the FID runs at column minus row, here 0 - nu. The window and
      // the messages use row minus column, which is positive.
      for (const double nu : c.accepted) expected += expi(-two_pi * nu * dwell * double(k));
      EXPECT_LT(abs(fid[k] - expected), 1e-12) << "point " << k;
    }
    if (c.window) {
      // Rejected transitions are reported at their own frequency, 1500 and 500, and the accepted
      // one after the shift, 1200 - 1000 = 200. The string also fixes the order, from the last row
      // to the first.
      EXPECT_NE(out.find("Rejecting (1,0) of 1500\nAdding (1,0) of 200\nRejecting (1,0) of 500\n"),
                std::string::npos)
          << out;
    }
  }
  StaticFID_H calc;
  // For a negative centre 1.5 f lies below 0.5 f, so the bounds must be put in order: -1500 and
  // then -500. Left as computed, the range would accept nothing.
  calc.larmor(-1000.0);
  EXPECT_EQ(calc.range_min, -1500.0);
  EXPECT_EQ(calc.range_max, -500.0);
  EXPECT_EQ(calc.larmor_freq, -1000.0);
  // The bounds may come in either order; 7 and 2 are stored as 2 and 7 around the centre 5.
  calc.larmor(5.0, 7.0, 2.0);
  EXPECT_EQ(calc.range_min, 2.0);
  EXPECT_EQ(calc.range_max, 7.0);
  expect_refusals({
      {"larmor(0)", [&] { calc.larmor(0.0); }, "Invalid parameter", "larmor: width cannot be zero"},
      {"equal bounds", [&] { calc.larmor(1.0, 3.0, 3.0); }, "Invalid parameter",
       "larmor: width cannot be zero"},
      {"centre outside", [&] { calc.larmor(5.0, 1.0, 3.0); }, "Invalid parameter",
       "larmor: larmor frequency outside range"},
      {"centre on the bound", [&] { calc.larmor(3.0, 1.0, 3.0); }, "Invalid parameter",
       "larmor: larmor frequency outside range"},
  });
  // The refusals changed nothing.
  EXPECT_EQ(calc.range_min, 2.0);
  EXPECT_EQ(calc.larmor_freq, 5.0);
}

// A window needs one dwell time valid for both sides, to turn a frequency shift into a phase per
// point. The setters and observe accept the bad combinations; the refusal comes from add_FID.
TEST(StaticFID_H, DwellTimeRefusals) {
  StaticFID_H different;
  different.set_H('r', one_by_one(1500.0), 1e-4);
  different.set_H('c', one_by_one(0.0), 2e-4);
  // The only transition, at 1500 Hz, sits on the bound of this window and would be rejected
  // anyway. The mismatch has to be reported all the same, not hidden by an FID with nothing to
  // add.
  different.larmor(1000.0);
  different.observe(Matrix<double>(1, 1, 1.0), Matrix<double>(1, 1, 1.0));

  Matrix<complex> U(1, 1, complex(0.0, 1.0));
  StaticFID_H from_U;
  from_U.set_U(U);
  // With one operator, detect is its adjoint, so the amplitude is 1 * 1 = 1.
  from_U.observe(Matrix<complex>(1, 1, complex(1.0)));
  List<complex> fid = zeros(4);
  from_U.add_FID(fid, complex(1.0));  // no window: the propagator's eigenvalues step it
  EXPECT_EQ(fid[0], complex(1.0));
  EXPECT_NEAR(abs(fid[3] - complex(1.0)), 0.0, 1e-15);  // a diagonal pair: U conj(U) = 1
  // The same calculator gave an FID a moment ago; adding the window is what makes the missing
  // dwell time matter.
  from_U.larmor(1000.0);
  List<complex> untouched = zeros(4);
  expect_refusals({
      {"different dwells", [&] { different.add_FID(untouched, complex(1.0)); }, "Mismatch",
       "StaticFID_H: bra and ket spaces have different dwell times!"},
      {"set_U then window", [&] { from_U.add_FID(untouched, complex(1.0)); }, "Failed",
       "StaticFID_H: dwell time not set (set_U rather than set_H?)"},
  });
  for (std::size_t k = 0; k < untouched.size(); k++) EXPECT_EQ(untouched[k], complex(0.0));
}

// |a|^2 must be above 1e-16: exactly 1e-16 is skipped, the next value up is added.
TEST(StaticFID_H, AmplitudeThreshold) {
  complex at(0.0);
  // Searches for a number whose squared modulus rounds to exactly 1e-16. re stays below 2e-9, so
  // re * re is at most about 4e-18 and the square root below is real.
  for (int k = 1; k < 2000 && norm(at) != 1e-16; k++) {
    const double re = k * 1e-12;
    double im = std::sqrt(1e-16 - re * re);
    // The rounded root may miss by one unit in the last place, so its two neighbours are tried as
    // well.
    for (const double y : {im, std::nextafter(im, 0.0), std::nextafter(im, 1.0)})
      if (norm(complex(re, y)) == 1e-16) at = complex(re, y);
  }
  ASSERT_EQ(norm(at), 1e-16);
  const complex above(at.re, std::nextafter(at.im, 1.0));
  // The next im up could still round to the same square, so this confirms that the second number
  // is really above the threshold.
  ASSERT_GT(norm(above), 1e-16);
  StaticFID_H calc;
  calc.set_H('r', one_by_one(100.0), 1e-4);
  calc.set_H('c', one_by_one(0.0), 1e-4);
  // The amplitudes are written directly instead of through observe, which keeps the chosen bits.
  // The 1 x 1 shape must match the one-state stashes or add_FID refuses it.
  calc.amplitudes.create(1, 1);
  for (const auto& [a, added] : {std::pair{at, false}, std::pair{above, true}}) {
    calc.amplitudes(0, 0) = a;
    List<complex> fid = zeros(3);
    calc.add_FID(fid, complex(1.0));
    // The first point has phase zero and scale 1, so it holds the amplitude bit for bit and can be
    // compared exactly.
    EXPECT_EQ(fid[0], added ? a : complex(0.0));
    List<double> real_fid(3, 0.0);
    calc.add_FID_hermitian(real_fid, 1.0);
    EXPECT_EQ(real_fid[0], added ? a.re : 0.0);
  }
}

// On a diagonal pair with Hermitian operators the Hermitian form is the real part of the
// general one; on an off-diagonal pair it is the pair plus its mirror.
TEST_F(CoupledPair, HermitianForms) {
  const Matrix<double> Fx = pair_x();
  StaticFID_H diagonal;
  diagonal.set_H(H, dwell);
  // With both operators Hermitian, the amplitudes at (i,j) and (j,i) are complex conjugates at
  // opposite frequencies, so their sum is real and the imaginary part checked below is only
  // rounding.
  diagonal.observe(Fx, Fx);
  List<complex> general = zeros(n);
  diagonal.add_FID(general, complex(0.75));
  List<double> real_fid(long(n), 0.0);
  diagonal.add_FID_hermitian(real_fid, 0.75);
  List<complex> complex_fid = zeros(n);
  diagonal.add_FID_hermitian(complex_fid, complex(0.75));
  for (std::size_t k = 0; k < n; k++) {
    EXPECT_NEAR(real_fid[k], general[k].re, 1e-12) << k;
    EXPECT_NEAR(complex_fid[k].re, general[k].re, 1e-12) << k;
    EXPECT_NEAR(complex_fid[k].im, 0.0, 1e-12) << k;
  }

  // mz blocks {ab, ba} (row) and {aa} (column), and the mirror pair.
  const MzBlock r = mz_blocks[1], c = mz_blocks[0];
  // Adds the FID of one ordered block pair to fid and returns the prepared calculator, so that the
  // Hermitian forms can reuse its amplitudes.
  auto pair_fid = [&](const MzBlock& rb, const MzBlock& cb, List<complex>& fid) {
    StaticFID_H calc;
    calc.set_H('r', block(H, rb.start, rb.size, rb.start, rb.size), dwell);
    calc.set_H('c', block(H, cb.start, cb.size, cb.start, cb.size), dwell);
    calc.observe(block(Fx, rb.start, rb.size, cb.start, cb.size),
                 block(Fx, cb.start, cb.size, rb.start, rb.size));
    calc.add_FID(fid, complex(0.75));
    return calc;
  };
  List<complex> one_side = zeros(n);
  StaticFID_H calc = pair_fid(r, c, one_side);
  // Starts from a copy of one side, and the next line adds the mirror to it; the calculator
  // returned there is not needed.
  List<complex> both(one_side);
  pair_fid(c, r, both);
  // Scale unchanged: the real part of the pair itself, that is half of the pair plus its
  // mirror; the caller doubles the scale to count the mirror.
  List<double> half(long(n), 0.0);
  calc.add_FID_hermitian(half, 0.75);
  List<double> mirror(long(n), 0.0);
  // 1.5 is twice 0.75: the pair and its mirror are conjugates, and z + conj(z) = 2 Re z.
  calc.add_FID_hermitian(mirror, 1.5);
  List<complex> mirror_complex = zeros(n);
  calc.add_FID_hermitian(mirror_complex, complex(1.5));
  for (std::size_t k = 0; k < n; k++) {
    EXPECT_NEAR(half[k], one_side[k].re, 1e-12) << k;
    EXPECT_NEAR(mirror[k], both[k].re, 1e-12) << k;
    EXPECT_NEAR(both[k].im, 0.0, 1e-12) << k;
    EXPECT_NEAR(mirror_complex[k].re, mirror[k], 1e-15) << k;
    // Exactly zero, not just small: on an off-diagonal pair with a real scale, the complex list
    // receives only a real part.
    EXPECT_EQ(mirror_complex[k].im, 0.0) << k;
  }
}

// Through the interface, and a copy of a prepared calculator gives the same FID.
TEST_F(CoupledPair, InterfaceAndCopy) {
  StaticFID_H calc;
  calc.set_H(H, dwell);
  InhomoTDBase_& base = calc;
  // Once the Hamiltonian is set, observe and add_FID can be called through the base class.
  base.observe(sigma0, detect);
  List<complex> fid = zeros(n);
  base.add_FID(fid, complex(1.0));
  // Copied after observe, so the copy has to carry both the eigensystem and the amplitudes. It
  // then repeats the same arithmetic, and the difference must be exactly zero.
  StaticFID_H copy(calc);
  List<complex> again = zeros(n);
  copy.add_FID(again, complex(1.0));
  EXPECT_EQ(fid_difference(fid, again), 0.0);
}

// Pins the text of a stash in each state it can be put in, and then what add_FID prints at
// verbosity 1 and at 0.
TEST(StaticFID_H, Printing) {
  StashH stash;
  EXPECT_EQ(printed(stash), "<unset>\n");
  const std::vector<double> E = {1.0, 2.5};
  stash.set_H(BaseList<double>(2, const_cast<double*>(E.data())), 1e-4);
  EXPECT_EQ(printed(stash), "Frequencies: (1,2.5)\nTransformation matrix:\n<unset>\n");
  const Matrix<double> H = testing::random_symmetric(2, seed);
  stash.set_H(H, 1e-4);
  EXPECT_EQ(printed(stash),
            "Frequencies: " + printed(static_cast<BaseList<double>&>(stash.frequencies)) +
                "\nTransformation matrix:\n" + printed(stash.transform.get<1>()));
  stash.set_U(Matrix<complex>(1, 1, complex(0.0, 1.0)));
  // Only the start is compared, up to the T of the transformation line: 13 characters of label, 7
  // of <empty>, the line break and the T make 22.
  EXPECT_EQ(printed(stash).substr(0, 22), "Frequencies: <empty>\nT");

  StaticFID_H calc(1);
  calc.set_H('r', one_by_one(5.0), 1e-4);
  calc.set_H('c', one_by_one(3.0), 1e-4);
  calc.observe(Matrix<double>(1, 1, 1.0), Matrix<double>(1, 1, 1.0));
  List<complex> fid = zeros(2);
  Capture capture(std::cout);
  calc.add_FID(fid, complex(1.0));
  EXPECT_EQ(capture.text(),
            "Rows:\nFrequencies: (5)\nTransformation matrix:\n<unset>\n"
            "\nColumns:\nFrequencies: (3)\nTransformation matrix:\n<unset>\n");
  // Set without a letter, the pair is diagonal and its one stash is printed once, under its own
  // heading instead of Rows and Columns.
  calc.set_H(one_by_one(5.0), 1e-4);
  calc.observe(Matrix<double>(1, 1, 1.0), Matrix<double>(1, 1, 1.0));
  calc.add_FID(fid, complex(1.0));
  calc.verbose = 0;
  calc.add_FID(fid, complex(1.0));
  // The captured text goes on growing, so it is cut at the Diagonal heading. Comparing everything
  // after it with a single block also proves that the call at verbosity 0 printed nothing.
  EXPECT_EQ(capture.text().substr(capture.text().find("Diagonal")),
            "Diagonal:\nFrequencies: (5)\nTransformation matrix:\n<unset>\n");
}

// Each entry gives a name, the call, the kind of exception and its message. The calculators are
// set up once and shared, so an entry that changed one of them would affect those after it.
TEST(StaticFID_H, Refusals) {
  StaticFID_H diagonal;
  diagonal.set_H(testing::random_symmetric(2, seed), 1e-4);
  StaticFID_H off;
  off.set_H('r', testing::random_symmetric(2, seed), 1e-4);
  off.set_H('c', testing::random_symmetric(3, seed), 1e-4);
  StaticFID_H mixed;  // a complex row transform, none on the column
  mixed.set_H('r', testing::random_hermitian(2, seed), 1e-4);
  // A 1 x 1 matrix leaves the column without a transform, which is what sets this pair apart from
  // the two-sided ones.
  mixed.set_H('c', Matrix<double>(1, 1, 4.0), 1e-4);
  // Its observe() is refused below, so it never gets amplitudes that fit. The zero-length entries
  // still expect their own message, which means the length is tested before the shape of the
  // amplitudes.
  StaticFID_H plain;  // no transforms
  plain.set_H('r', one_by_one(1.0), 1e-4);
  plain.set_H('c', one_by_one(2.0), 1e-4);
  const std::vector<double> two = {1, 2}, three = {1, 2, 3};
  const BaseList<double> l2(2, const_cast<double*>(two.data())),
      l3(3, const_cast<double*>(three.data()));
  StashH stash;
  List<complex> empty;
  List<double> empty_real;
  List<complex> fid = zeros(4);
  const char* incompatible =
      "sigma0 and detection operators incompatible (transpose relationship) or undefined";
  expect_refusals({
      {"observe() diagonal", [&] { diagonal.observe(); }, "Failed",
       "observe() only valid for off-diagonal blocks"},
      {"diagonal op, off-diagonal pair", [&] { off.observe(l2); }, "Failed",
       "Diagonal operators only valid for diagonal blocks"},
      {"two diagonals, off-diagonal pair", [&] { off.observe(l2, l2); }, "Failed",
       "Diagonal operators only valid for diagonal blocks"},
      {"diagonals of different length", [&] { diagonal.observe(l2, l3); }, "Failed", incompatible},
      {"2x3 with 2x3", [&] { off.observe(Matrix<double>(2, 3, 1.0), Matrix<double>(2, 3, 1.0)); },
       "Failed", incompatible},
      {"complex 2x3 with 2x3",
       [&] {
         off.observe(Matrix<complex>(2, 3, complex(1.0)), Matrix<complex>(2, 3, complex(1.0)));
       },
       "Failed", incompatible},
      {"sigma0 undefined", [&] { off.observe(Matrix<double>(), Matrix<double>()); }, "Failed",
       incompatible},
      {"identity, complex and absent", [&] { mixed.observe(); }, "Failed",
       "unitary_isimtrans_identity"},
      {"identity, no transforms", [&] { plain.observe(); }, "Undefined", "transpose_multiply"},
      {"bad letter", [&] { off.set_H('x', one_by_one(1.0), 1e-4); }, "Invalid parameter",
       "Must be one of r,R,c,R"},
      {"1x3 Hamiltonian", [&] { stash.set_H(Matrix<double>(1, 3, 1.0), 1e-4); },
       "Matrix is not square/undefined", "StashH::set_H"},
      {"1x3 complex Hamiltonian", [&] { stash.set_H(Matrix<complex>(1, 3, complex(1.0)), 1e-4); },
       "Matrix is not square/undefined", "StashH::set_H"},
      {"eigensystem sizes", [&] { stash.set_H(Matrix<double>(2, 2, 1.0), l3, 1e-4); }, "Mismatch",
       "StashH::set_H"},
      {"complex eigensystem sizes",
       [&] { stash.set_H(Matrix<complex>(3, 3, complex(1.0)), l2, 1e-4); }, "Mismatch",
       "StashH::set_H"},
      {"zero-length FID", [&] { plain.add_FID(empty, complex(1.0)); }, "Undefined",
       "add_FID: zero-length FID!"},
      {"zero-length real FID", [&] { plain.add_FID_hermitian(empty_real, 1.0); }, "Undefined",
       "add_FID_hermitian: zero-length FID!"},
      {"zero-length complex FID", [&] { plain.add_FID_hermitian(empty, complex(1.0)); },
       "Undefined", "add_FID_hermitian: zero-length FID!"},
  });
}

// The amplitudes must fit the stashes before any point is added: here they are those of
// an earlier 2 x 3 pair while the stashes now hold one state each.
TEST(StaticFID_H, AmplitudesMustFitStashes) {
  StaticFID_H calc;
  calc.set_H('r', testing::random_symmetric(2, seed), 1e-4);
  calc.set_H('c', testing::random_symmetric(3, seed), 1e-4);
  std::mt19937_64 rng(seed);
  calc.observe(testing::random_matrix<double>(rng, 2, 3));
  // Setting a new Hamiltonian does not clear the amplitudes: they stay 2 x 3 until the next
  // observe, so observe must follow each set_H that changes a size.
  calc.set_H('r', one_by_one(1.0), 1e-4);
  calc.set_H('c', one_by_one(2.0), 1e-4);
  List<complex> fid = zeros(4);
  List<double> real_fid(4, 0.0);
  expect_refusals({
      {"add_FID", [&] { calc.add_FID(fid, complex(1.0)); }, "Mismatch",
       "add_FID (2x3 matrix vs. 1x1)"},
      {"add_FID_hermitian, real", [&] { calc.add_FID_hermitian(real_fid, 1.0); }, "Mismatch",
       "add_FID_hermitian (2x3 matrix vs. 1x1)"},
      {"add_FID_hermitian, complex", [&] { calc.add_FID_hermitian(fid, complex(1.0)); }, "Mismatch",
       "add_FID_hermitian (2x3 matrix vs. 1x1)"},
  });
  // The shape is tested before the first point is written, so a refused call leaves the caller's
  // FID as it was.
  for (std::size_t k = 0; k < 4; k++) {
    EXPECT_EQ(fid[k], complex(0.0));
    EXPECT_EQ(real_fid[k], 0.0);
  }
  StaticFID_H fresh;  // never observed: no amplitudes for a set pair
  fresh.set_H(testing::random_symmetric(2, seed), 1e-4);
  expect_refusals({{"never observed", [&] { fresh.add_FID(fid, complex(1.0)); }, "Mismatch",
                    "add_FID (0x0 matrix vs. 2x2)"}});
}

}  // namespace StaticFID_H_test
}  // namespace korvex::staticfid_h_test
