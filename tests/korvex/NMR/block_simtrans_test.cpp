// Block-pair transforms: every pair of transform kinds against plain products, the real and
// diagonal forms, the identity form, the propagator form with one-state blocks and through
// CBLAS, and the refusals.
#include "korvex/NMR/block_simtrans"

#include <gtest/gtest.h>

#include <random>

#include "korvex/Exceptions"
#include "../list_testing.h"
#include "../loops_testing.h"
#include "../random_testing.h"

namespace korvex::block_simtrans_test {
namespace block_simtrans_test {

using testing::adjoint;
using testing::expect_refusals;
using testing::max_difference;
using testing::plain_product;

// Each test starts its own generator from this seed plus an offset of 0 to 3, so a test draws the
// same matrices whether it runs alone or with the others. Adding a draw inside a test shifts all
// the later ones in that test.
constexpr unsigned seed = 9116;

// The tests count from absent to cmplx with an int, so the order must stay without gaps. The
// values 1 and 2 are also the slots that make fills through set<1> and set<2>.
enum Kind { absent, real, cmplx };
const char* kind_name(int k) { return k == absent ? "absent" : k == real ? "real" : "complex"; }

// A holder of the kind with a random rows x cols matrix (not unitary: the identities hold for
// any matrices), and the same as a dense complex matrix (the identity when absent).
struct Transform {
  // Stays as constructed when the kind is absent; make then sets only the dense form.
  TransformHolder holder;
  Matrix<complex> dense;
};

// Both members describe the same transform, so a result computed through holder can be compared
// with a plain product over dense. cols counts only for the real and complex kinds.
Transform make(std::mt19937_64& rng, int kind, std::size_t rows, std::size_t cols) {
  Transform t;
  if (kind == real) {
    const Matrix<double> m = testing::random_matrix<double>(rng, rows, cols);
    t.holder.set<1>() = m;
    t.dense = Matrix<complex>(long(rows), long(cols));
    // A flat walk over both matrices, which works because they have the same shape and element
    // order.
    for (std::size_t n = 0; n < rows * cols; n++) t.dense.begin()[n] = complex(m.begin()[n]);
  } else if (kind == cmplx) {
    t.dense = testing::random_matrix<complex>(rng, rows, cols);
    t.holder.set<2>() = t.dense;
  } else {
    // An absent transform leaves its side at the size it had, so the identity is rows x rows and
    // cols is ignored: make(rng, absent, 4, 5) gives a 4 x 4 dense matrix, not 4 x 5.
    t.dense = Matrix<complex>(long(rows), long(rows), complex(0.0));
    for (std::size_t i = 0; i < rows; i++) t.dense(i, i) = complex(1.0);
  }
  return t;
}

Matrix<complex> as_complex(const Matrix<double>& m) {
  Matrix<complex> c(long(m.rows()), long(m.cols()));
  for (std::size_t n = 0; n < m.rows() * m.cols(); n++) c.begin()[n] = complex(m.begin()[n]);
  return c;
}

// VL^+ A VR with VL of 4 rows, A 4 x 3, VR of 3 rows; transforms square when absent and
// rectangular otherwise (5 and 2 columns), for every pair of kinds.
TEST(BlockSimtrans, AllKindPairs) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (int left = absent; left <= cmplx; left++)
    for (int right = absent; right <= cmplx; right++) {
      SCOPED_TRACE(::testing::Message() << kind_name(left) << ", " << kind_name(right));
      // The result is 5 x 2 with both transforms present, 4 x 3 with both absent, and 5 x 3 or 4 x
      // 2 with one of them.
      const Transform VL = make(rng, left, 4, 5);
      const Transform VR = make(rng, right, 3, 2);
      const Matrix<complex> A = testing::random_matrix<complex>(rng, 4, 3);
      const Matrix<double> R = testing::random_matrix<double>(rng, 4, 3);
      const Matrix<complex> expected = plain_product(adjoint(VL.dense), plain_product(A, VR.dense));
      const Matrix<complex> expected_real =
          plain_product(adjoint(VL.dense), plain_product(as_complex(R), VR.dense));
      // dest starts without a shape, so the first call has to size it. The second call finds it
      // already sized and brings a work matrix, and must give the same values.
      Matrix<complex> dest, work;
      unitary_isimtrans(dest, VL.holder, A, VR.holder);
      EXPECT_LT(max_difference(dest, expected), 1e-13);
      unitary_isimtrans(dest, VL.holder, A, VR.holder, &work);
      EXPECT_LT(max_difference(dest, expected), 1e-13);
      Matrix<complex> real_into_complex;
      // A real operand between transforms of any kind is allowed when the destination is complex;
      // work still holds what the previous call left in it.
      unitary_isimtrans(real_into_complex, VL.holder, R, VR.holder, &work);
      EXPECT_LT(max_difference(real_into_complex, expected_real), 1e-13);
      // A real destination can hold the result only if neither side is complex, which leaves four
      // of the nine pairs. The other five must be refused.
      if (left != cmplx && right != cmplx) {
        Matrix<double> real_dest, real_work;
        unitary_isimtrans(real_dest, VL.holder, R, VR.holder, &real_work);
        // expected_real is complex by type, but its imaginary parts are zero here since all three
        // factors are real.
        EXPECT_LT(max_difference(real_dest, expected_real), 1e-13);
      } else {
        Matrix<double> real_dest;
        expect_refusals({{"real form, complex transform",
                          [&] { unitary_isimtrans(real_dest, VL.holder, R, VR.holder); }, "Failed",
                          "unitary_isimtrans: transformation undefined"}});
      }
      if (left != absent && right != absent) {
        // The identity form has no operand between the transforms, so the right one needs the 4
        // rows of VL. VR has 3 rows and would not fit.
        const Transform WR = make(rng, right, 4, 2);
        Matrix<complex> identity;
        unitary_isimtrans_identity(identity, VL.holder, WR.holder);
        EXPECT_LT(max_difference(identity, plain_product(adjoint(VL.dense), WR.dense)), 1e-13);
      } else {
        Matrix<complex> identity;
        expect_refusals({{"identity, absent side",
                          [&] { unitary_isimtrans_identity(identity, VL.holder, VR.holder); },
                          "Failed", "unitary_isimtrans_identity"}});
      }
    }
}

// Two-sided transforms may write over their middle operand.
TEST(BlockSimtrans, DestinationMayBeOperand) {
  std::mt19937_64 rng(seed + 1);
  SCOPED_TRACE(seed + 1);
  const Transform V = make(rng, cmplx, 3, 3);
  const Transform W = make(rng, real, 3, 3);
  Matrix<complex> A = testing::random_matrix<complex>(rng, 3, 3);
  // Taken before the call, which overwrites A. The transforms are square so that the result keeps
  // the 3 x 3 shape of the operand.
  const Matrix<complex> expected = plain_product(adjoint(V.dense), plain_product(A, W.dense));
  unitary_isimtrans(A, V.holder, A, W.holder);
  EXPECT_LT(max_difference(A, expected), 1e-13);
  const TransformHolder none;
  const Matrix<complex> before = A;
  // With both sides absent and the destination equal to the operand nothing may change, hence the
  // exact comparison with 0 below.
  unitary_isimtrans(A, none, A, none);
  EXPECT_EQ(max_difference(A, before), 0.0);
}

// V^+ diag(op) V for each kind of V.
TEST(BlockSimtrans, DiagonalOperator) {
  std::mt19937_64 rng(seed + 2);
  SCOPED_TRACE(seed + 2);
  const List<double> op = testing::random_list<double>(rng, 3);
  for (int kind = absent; kind <= cmplx; kind++) {
    SCOPED_TRACE(kind_name(kind));
    const Transform V = make(rng, kind, 3, 3);
    const Matrix<complex> expected = plain_product(
        adjoint(V.dense), plain_product(as_complex(testing::diagonal_matrix(op)), V.dense));
    Matrix<complex> dest, work;
    unitary_isimtrans(dest, op, V.holder, &work);
    EXPECT_LT(max_difference(dest, expected), 1e-13);
    Matrix<double> real_dest;
    // This form refuses an absent V as well as a complex one, unlike the two-sided real form
    // above, which accepts absent sides.
    if (kind == real) {
      unitary_isimtrans(real_dest, op, V.holder);
      EXPECT_LT(max_difference(real_dest, expected), 1e-13);
    } else {
      expect_refusals({{"real diagonal form", [&] { unitary_isimtrans(real_dest, op, V.holder); },
                        "Failed", "unitary_isimtrans: transformation undefined"}});
    }
  }
}

// sigma = U_r sigma U_c^+ for every shape of one-state and larger propagators, the first
// product by the loop (up to 11 columns) and by CBLAS (12 and more).
TEST(BlockSimtrans, PropagatorForm) {
  std::mt19937_64 rng(seed + 3);
  SCOPED_TRACE(seed + 3);
  struct Case {
    std::size_t rows, cols;
  };
  constexpr Case cases[] = {{1, 1}, {1, 4}, {4, 1}, {3, 5}, {5, 11}, {4, 12}, {13, 13}};
  // Shared by all the cases, so it arrives with the shape of the previous one, such as that of the
  // 1 x 4 case when 4 x 1 runs.
  Matrix<complex> work;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols);
    const Matrix<complex> Ur = testing::random_matrix<complex>(rng, c.rows, c.rows);
    const Matrix<complex> Uc = testing::random_matrix<complex>(rng, c.cols, c.cols);
    Matrix<complex> sigma = testing::random_matrix<complex>(rng, c.rows, c.cols);
    // Computed first because sigma is both operand and destination. Neither propagator is unitary,
    // so exchanging U and its adjoint would show.
    const Matrix<complex> expected = plain_product(plain_product(Ur, sigma), adjoint(Uc));
    unitary_simtrans_gen_ip(sigma, Ur, Uc, work);
    EXPECT_LT(max_difference(sigma, expected), 1e-12);
  }
  // All elements of two are 1, so it is not an identity. The values play no part, as the shapes
  // alone must cause the refusals.
  const Matrix<complex> one(1, 1, complex(0.0, 1.0)), two(2, 2, complex(1.0));
  Matrix<complex> s12(1, 2, complex(1.0)), s21(2, 1, complex(1.0)), s22(2, 2, complex(1.0));
  // A 1 x 1 propagator must not be taken as a plain factor for a larger sigma. In the first two
  // cases only the column side fails to fit (1 against 2 columns); in the last neither side does.
  expect_refusals({
      {"1x1 propagators, 1x2 sigma", [&] { unitary_simtrans_gen_ip(s12, one, one, work); },
       "Mismatch", "unitary_simtrans_gen_ip"},
      {"1x1 column propagator, 2x2 sigma", [&] { unitary_simtrans_gen_ip(s22, two, one, work); },
       "Mismatch", "unitary_simtrans_gen_ip"},
      {"1x1 row propagator, 2x1 sigma", [&] { unitary_simtrans_gen_ip(s21, one, two, work); },
       "Mismatch", "unitary_simtrans_gen_ip"},
  });
}

}  // namespace block_simtrans_test
}  // namespace korvex::block_simtrans_test
