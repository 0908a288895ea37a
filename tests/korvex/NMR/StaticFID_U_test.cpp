// Static FIDs by step-by-step evolution: against the eigenbasis calculator and a plain loop,
// one-state blocks, the identity form, the Hermitian forms, the CBLAS path and the refusals.
#include "korvex/NMR/StaticFID_U"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/StaticFID_H"
#include "../list_testing.h"
#include "../random_testing.h"
#include "static_fid_testing.h"

namespace korvex::staticfid_u_test {
namespace StaticFID_U_test {

using testing::adjoint;
using testing::as_complex_matrix;
using testing::block;
using testing::coupled_pair;
using testing::dwell_propagator;
using testing::expect_refusals;
using testing::fid_difference;
using testing::loop_fid;
using testing::pair_plus;
using testing::pair_x;
using testing::plain_product;

// Fixed so that the random matrices and operators repeat from run to run; SCOPED_TRACE prints it
// beside a failure.
constexpr unsigned seed = 9110;

// add_FID adds to what the list already holds, so a buffer must start at zero before the first
// call; the block test below depends on that accumulation.
List<complex> zeros(std::size_t n) { return List<complex>(long(n), complex(0.0)); }

// A contiguous range of basis states, as first index and count, used to cut matching rows and
// columns out of the operators.
struct MzBlock {
  std::size_t start, size;
};
// The three ranges 0, 1-2 and 3 cover the four states of the pair once each, without gaps or
// overlap. The sum over block pairs equals the whole signal only while that holds and H has no
// elements joining different blocks.
constexpr MzBlock mz_blocks[] = {{0, 1}, {1, 2}, {3, 1}};

// Gives each test the same two-spin problem in two descriptions: H with its dwell for the
// eigenbasis calculator, and the operators that StaticFID_U takes at add_FID. With 512 points of
// 1.3 ms the signal spans about 0.67 s, so an error in the per-step propagator has many steps in
// which to build up.
class CoupledPairU : public ::testing::Test {
 protected:
  const Matrix<double> H = coupled_pair(120.0, 160.0, 55.0);
  const double dwell = 1.3e-3;
  const std::size_t n = 512;
  const Matrix<complex> sigma0 = as_complex_matrix(pair_x());
  const Matrix<complex> detect = as_complex_matrix(pair_plus());
};

// U = exp(-2 pi i H dwell): the whole block and every mz block pair give the FID of the
// eigenbasis calculator.
TEST_F(CoupledPairU, EqualsEigenbasisCalculator) {
  // The reference needs set_H and observe before add_FID, since it keeps the operators itself;
  // StaticFID_U keeps only propagators and is handed the operators with each call.
  StaticFID_H eigen;
  eigen.set_H(H, dwell);
  eigen.observe(sigma0, detect);
  List<complex> expected = zeros(n);
  // A scale with both a real and an imaginary part shows up a dropped or conjugated factor that a
  // real scale would hide.
  eigen.add_FID(expected, complex(0.3, 0.4));

  StaticFID_U whole;
  whole.set_U(dwell_propagator(H, dwell));
  List<complex> fid = zeros(n);
  whole.add_FID(fid, complex(0.3, 0.4), sigma0, detect);
  EXPECT_LT(fid_difference(fid, expected), 1e-10);

  // One list collects the contributions of all nine block pairs. Since the propagator is block
  // diagonal, tr(detect U sigma0 U^-1) splits into a sum over (r, c) of the trace with sigma0 cut
  // to r x c and detect cut to c x r.
  List<complex> blocks = zeros(n);
  for (const MzBlock& r : mz_blocks)
    for (const MzBlock& c : mz_blocks) {
      StaticFID_U calc;
      const Matrix<complex> Ur =
          dwell_propagator(block(H, r.start, r.size, r.start, r.size), dwell);
      // Start indices are distinct, so comparing them identifies the same block. A diagonal pair
      // takes one propagator for both sides; the others set each side by letter, here in mixed
      // case, so that 'r' and 'C' are both accepted.
      if (r.start == c.start) {
        calc.set_U(Ur);
      } else {
        calc.set_U('r', Ur);
        calc.set_U('C', dwell_propagator(block(H, c.start, c.size, c.start, c.size), dwell));
      }
      // The detect block has its ranges exchanged: for r = {1, 2} and c = {3, 1}, sigma0 is cut to
      // 2 x 1 and detect to 1 x 2. Any other shapes would be refused as incompatible.
      calc.add_FID(blocks, complex(0.3, 0.4), block(sigma0, r.start, r.size, c.start, c.size),
                   block(detect, c.start, c.size, r.start, r.size));
    }
  EXPECT_LT(fid_difference(blocks, expected), 1e-10);
}

// Blocks of one state: sigma(0,0) conj(U_c) U_r per step, on either or both sides.
TEST(StaticFID_U, OneStateBlocks) {
  // Both propagators have modulus one, so the signal only turns: each step multiplies by expi(0.3
  // + 1.1) = expi(1.4). The first point is d * s = (2 - i)(0.5 + 0.25i) = 1.25.
  const complex ur = expi(0.3), uc = expi(-1.1), s(0.5, 0.25), d(2.0, -1.0);
  StaticFID_U calc;
  // Setting the sides by letter makes this an off-diagonal pair even though both blocks are 1 x 1;
  // a single set_U(U) would use the same phase on both sides and cancel the evolution.
  calc.set_U('r', Matrix<complex>(1, 1, ur));
  calc.set_U('c', Matrix<complex>(1, 1, uc));
  List<complex> fid = zeros(5);
  calc.add_FID(fid, complex(1.0), Matrix<complex>(1, 1, s), Matrix<complex>(1, 1, d));
  complex expected = d * s;
  for (std::size_t k = 0; k < 5; k++) {
    // The comparison comes before the update because point 0 is the signal with no evolution, and
    // point k has had k steps.
    EXPECT_LT(abs(fid[k] - expected), 1e-15) << k;
    expected = expected * conj(uc) * ur;
  }

  // One state against two, on each side in turn, against the plain loop of the pair.
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  const Matrix<complex> U2 = dwell_propagator(testing::random_hermitian(2, seed), 1e-1);
  // The pass with 0 puts two states on the row side and gives a 2 x 1 sigma, the pass with 1 gives
  // 1 x 2; the trace text names that shape.
  for (int one_on_row = 0; one_on_row < 2; one_on_row++) {
    SCOPED_TRACE(one_on_row ? "1 x 2" : "2 x 1");
    const Matrix<complex> U1(1, 1, ur);
    // Both choices are const matrices of one type, so the references bind to U1 or U2 directly and
    // stay valid for the rest of the loop body.
    const Matrix<complex>& Ur = one_on_row ? U1 : U2;
    const Matrix<complex>& Uc = one_on_row ? U2 : U1;
    const Matrix<complex> sigma = testing::random_matrix<complex>(rng, Ur.rows(), Uc.rows());
    const Matrix<complex> det = testing::random_matrix<complex>(rng, Uc.rows(), Ur.rows());
    StaticFID_U mixed;
    mixed.set_U('R', Ur);
    mixed.set_U('C', Uc);
    List<complex> got = zeros(7);
    mixed.add_FID(got, complex(1.0), sigma, det);
    // U_r^k sigma U_c^-k by plain products.
    Matrix<complex> evolved(sigma);
    for (std::size_t k = 0; k < 7; k++) {
      complex t(0.0);
      // The trace of det * evolved is summed element by element, pairing det(i, j) with evolved(j,
      // i), which needs no square blocks and no matrix product.
      for (std::size_t i = 0; i < det.rows(); i++)
        for (std::size_t j = 0; j < det.cols(); j++) t += det(i, j) * evolved(j, i);
      EXPECT_LT(abs(got[k] - t), 1e-14) << k;
      // Evolving after the comparison keeps evolved at U_r^k sigma U_c^-k when point k is checked.
      evolved = plain_product(plain_product(Ur, evolved), adjoint(Uc));
    }
  }
}

// The identity form is tr(U_r^k U_c^-k) times the scale, from blocks of 3 and of 13 states
// (the second through CBLAS), and the two-operator form with identities.
TEST(StaticFID_U, IdentityForm) {
  for (const std::size_t size : {1u, 3u, 13u}) {
    SCOPED_TRACE(size);
    // The two sides need different seeds: with equal propagators U_r^k U_c^-k would be the
    // identity, and the signal would stay at the block size whether or not the steps were right.
    const Matrix<complex> Ur = dwell_propagator(testing::random_hermitian(size, seed), 0.05);
    const Matrix<complex> Uc = dwell_propagator(testing::random_hermitian(size, seed + 1), 0.05);
    Matrix<complex> unit(static_cast<long>(size), static_cast<long>(size), complex(0.0));
    for (std::size_t i = 0; i < size; i++) unit(i, i) = complex(1.0);
    StaticFID_U calc;
    calc.set_U('r', Ur);
    calc.set_U('c', Uc);
    List<complex> identity = zeros(20);
    // The form without operators stands for sigma0 and detect both being the identity, which the
    // next call spells out with explicit unit matrices.
    calc.add_FID(identity, complex(0.0, 2.0));
    List<complex> two = zeros(20);
    calc.add_FID(two, complex(0.0, 2.0), unit, unit);
    EXPECT_LT(fid_difference(identity, two), 1e-12);
    // Point 0 is the trace of the identity times the scale, so a block of 3 must give exactly 6i;
    // no rounding is allowed for.
    EXPECT_EQ(identity[0], complex(0.0, 2.0 * double(size)));
    // Both through plain products.
    Matrix<complex> evolved(unit);
    for (std::size_t k = 0; k < 20; k++) {
      complex t(0.0);
      for (std::size_t i = 0; i < size; i++) t += evolved(i, i);
      // This loop shares no code with the calculator's evolution, so it also catches an error that
      // both add_FID forms have in common.
      EXPECT_LT(abs(identity[k] - complex(0.0, 2.0) * t), 1e-12) << k;
      evolved = plain_product(plain_product(Ur, evolved), adjoint(Uc));
    }
    // With a single point there is no step to take, and the result is the plain trace, 13 for the
    // largest block.
    List<complex> one = zeros(1);
    calc.add_FID(one, complex(1.0));
    EXPECT_EQ(one[0], complex(double(size)));
  }
}

// The general evolution of a 13-state block (CBLAS for the first product) against the loop.
TEST(StaticFID_U, LargeBlockAgainstLoop) {
  // The block size matches the largest one in the identity test. sigma0 and detect are general
  // random matrices, so the comparison cannot lean on Hermitian symmetry of the operators.
  const Matrix<complex> H = testing::random_hermitian(13, seed);
  const Matrix<complex> U = dwell_propagator(H, 0.05);
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  const Matrix<complex> sigma0 = testing::random_matrix<complex>(rng, 13, 13);
  const Matrix<complex> detect = testing::random_matrix<complex>(rng, 13, 13);
  StaticFID_U calc;
  calc.set_U(U);
  List<complex> fid = zeros(30);
  calc.add_FID(fid, complex(1.0), sigma0, detect);
  // The reference applies the same U point by point, so the test isolates the evolution and does
  // not depend on how the propagator was made.
  EXPECT_LT(fid_difference(fid, loop_fid(U, sigma0, detect, 30)), 1e-10);
}

// Hermitian operators: on the diagonal pair the Hermitian forms are the real part of the
// general one; off the diagonal the real part of the pair's own signal.
TEST_F(CoupledPairU, HermitianForms) {
  // The same Hermitian operator serves as density matrix and detector, which is what the Hermitian
  // forms expect from their two arguments on a diagonal pair.
  const Matrix<complex> Fx = as_complex_matrix(pair_x());
  StaticFID_U whole;
  whole.set_U(dwell_propagator(H, dwell));
  List<complex> general = zeros(n);
  whole.add_FID(general, complex(0.75), Fx, Fx);
  List<double> real_fid(long(n), 0.0);
  whole.add_FID_hermitian(real_fid, 0.75, Fx, Fx);
  List<complex> complex_fid = zeros(n);
  // A purely imaginary scale puts the real signal into the imaginary part and leaves the real part
  // at zero, so the complex overload can be checked for scaling a real value and nothing else.
  whole.add_FID_hermitian(complex_fid, complex(0.0, 0.75), Fx, Fx);
  for (std::size_t k = 0; k < n; k++) {
    EXPECT_NEAR(real_fid[k], general[k].re, 1e-12) << k;
    EXPECT_NEAR(complex_fid[k].im, general[k].re, 1e-12) << k;
    EXPECT_NEAR(complex_fid[k].re, 0.0, 1e-12) << k;
  }
  // States 1-2 against state 3 give a 2 x 1 block S and a 1 x 2 block D. As Fx is Hermitian, D is
  // the adjoint of S.
  const MzBlock r = mz_blocks[1], c = mz_blocks[2];
  StaticFID_U pair;
  pair.set_U('r', dwell_propagator(block(H, r.start, r.size, r.start, r.size), dwell));
  pair.set_U('c', dwell_propagator(block(H, c.start, c.size, c.start, c.size), dwell));
  const Matrix<complex> S = block(Fx, r.start, r.size, c.start, c.size);
  const Matrix<complex> D = block(Fx, c.start, c.size, r.start, r.size);
  List<complex> own = zeros(n);
  pair.add_FID(own, complex(0.75), S, D);
  List<double> half(long(n), 0.0);
  // The Hermitian form returns the real part of this pair alone; it neither doubles it nor adds
  // the mirrored pair, so a caller summing over blocks has to account for that one.
  pair.add_FID_hermitian(half, 0.75, S, D);
  for (std::size_t k = 0; k < n; k++) EXPECT_NEAR(half[k], own[k].re, 1e-12) << k;
}

TEST(StaticFID_U, Refusals) {
  // This object also receives the refused set_U calls, which must leave it without propagators for
  // the later "not set" cases to hold.
  StaticFID_U unset;
  StaticFID_U half;  // only the row side set
  // Only shapes matter here, so matrices filled with ones do where a unitary propagator would
  // normally stand.
  half.set_U('r', Matrix<complex>(2, 2, complex(1.0)));
  StaticFID_U diagonal;
  diagonal.set_U(Matrix<complex>(2, 2, complex(1.0)));
  StaticFID_U singles;
  singles.set_U('r', Matrix<complex>(1, 1, complex(1.0)));
  singles.set_U('c', Matrix<complex>(1, 1, complex(1.0)));
  const Matrix<complex> m2(2, 2, complex(1.0)), m23(2, 3, complex(1.0)), m12(1, 2, complex(1.0)),
      m21(2, 1, complex(1.0)), none;
  List<complex> fid = zeros(3);
  List<complex> empty;
  List<double> empty_real;
  // Each entry names a call, the kind of exception and its message. The Hermitian call on unset
  // propagators passes an empty list and still expects "propagators not set", so that test comes
  // before the length test; keep this order if the checks are moved.
  expect_refusals({
      {"not square", [&] { unset.set_U(m23); }, "Matrix is not square/undefined",
       "invalid propagator"},
      {"not square, one side", [&] { unset.set_U('c', m23); }, "Matrix is not square/undefined",
       "invalid propagator"},
      {"empty propagator", [&] { unset.set_U(none); }, "Undefined", "issquare"},
      {"bad letter", [&] { unset.set_U('m', m2); }, "Invalid parameter", "Must be one of r,R,c,R"},
      {"unset", [&] { unset.add_FID(fid, complex(1.0), m2, m2); }, "Failed",
       "StaticFID_U: propagators not set"},
      {"one side unset", [&] { half.add_FID(fid, complex(1.0), m2, m2); }, "Failed",
       "StaticFID_U: propagators not set"},
      {"identity, unset", [&] { half.add_FID(fid, complex(1.0)); }, "Failed",
       "StaticFID_U: propagators not set"},
      {"hermitian, unset", [&] { unset.add_FID_hermitian(empty_real, 1.0, m2, m2); }, "Failed",
       "StaticFID_U: propagators not set"},
      {"sigma0 undefined", [&] { diagonal.add_FID(fid, complex(1.0), none, none); }, "Mismatch",
       "add_FID: sigma0 and detect operator incompatible"},
      {"shapes not transposed", [&] { diagonal.add_FID(fid, complex(1.0), m23, m23); }, "Mismatch",
       "add_FID: sigma0 and detect operator incompatible"},
      {"zero-length", [&] { diagonal.add_FID(empty, complex(1.0), m2, m2); }, "Undefined",
       "add_FID: zero-length FID!"},
      {"identity on a diagonal pair", [&] { diagonal.add_FID(fid, complex(1.0)); }, "Failed",
       "add_FID: only valid for off-diagonal propagation"},
      {"identity, zero-length", [&] { singles.add_FID(empty, complex(1.0)); }, "Undefined",
       "add_FID: zero-length FID!"},
      {"hermitian, zero-length", [&] { diagonal.add_FID_hermitian(empty, complex(1.0), m2, m2); },
       "Undefined", "add_FID_hermitian: zero-length FID!"},
      {"hermitian real, zero-length", [&] { diagonal.add_FID_hermitian(empty_real, 1.0, m2, m2); },
       "Undefined", "add_FID_hermitian: zero-length FID!"},
  });
  // All the refused calls that were given this list had to fail before adding anything to it.
  for (std::size_t k = 0; k < 3; k++) EXPECT_EQ(fid[k], complex(0.0));
  // A density matrix that does not fit one-state propagators: point 0 is added, then the
  // first evolution step refuses it.
  List<complex> partial = zeros(3);
  // The 1 x 2 and 2 x 1 operators are transposes in shape, so they pass the compatibility test;
  // only the evolution step notices that two columns do not fit a 1 x 1 column propagator.
  expect_refusals(
      {{"1x2 sigma, 1x1 propagators", [&] { singles.add_FID(partial, complex(1.0), m12, m21); },
        "Mismatch", "unitary_simtrans_gen_ip"}});
  // Two products of 1 * 1 make the trace 2. Unlike the refusals above, this one leaves the
  // caller's list partly filled.
  EXPECT_EQ(partial[0], complex(2.0));
  EXPECT_EQ(partial[1], complex(0.0));
}

}  // namespace StaticFID_U_test
}  // namespace korvex::staticfid_u_test
