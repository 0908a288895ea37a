// Transition amplitudes of a block pair: every form against d(c,r) s(r,c) by plain products
// for every kind of eigenbasis on each side, the fold of a diagonal pair, the real forms
// against the complex ones, the named cases and the refusals.
#include "korvex/NMR/inhomogeneous_amplitudes"

#include <gtest/gtest.h>

#include <string>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/InhomogeneousFID"
#include "../list_testing.h"
#include "../loops_testing.h"
#include "inhomogeneous_testing.h"
#include "static_fid_testing.h"

namespace korvex {
namespace inhomogeneous_amplitudes_test {

using testing::adjoint;
using testing::as_complex_matrix;
using testing::diagonal_matrix;
using testing::expect_refusals;
using testing::list_of;
using testing::max_difference;
using testing::plain_product;

// The order matters: real is 1 and complex_kind is 2, the same numbers that select the storage in
// TransformHolder and that type() returns.
enum Kind { absent, real, complex_kind };

// An absent transform is a holder left unset, which stands for the identity. The seed has no
// effect in that case.
TransformHolder transform(Kind kind, std::size_t n, unsigned seed) {
  TransformHolder V;
  if (kind == real) V.set<1>() = testing::random_orthogonal(n, seed);
  if (kind == complex_kind) V.set<2>() = testing::random_unitary(n, seed);
  return V;
}

// The transform as a complex matrix (the identity when absent).
Matrix<complex> dense(const TransformHolder& V, std::size_t n) {
  // A stored transform brings its own size; n is needed only for the identity, as an unset holder
  // has no dimension to read.
  if (V.type() == 1) return as_complex_matrix(V.get<1>());
  if (V.type() == 2) return V.get<2>();
  Matrix<complex> I{long(n), long(n), complex(0.0)};
  for (std::size_t i = 0; i < n; i++) I(i, i) = complex(1.0);
  return I;
}

// amplitudes(r,c) = d(c,r) s(r,c), s = Vr^+ sigma0 Vc, d = Vc^+ detect Vr; the diagonal
// folded for a diagonal pair.
Matrix<complex> expected(const Matrix<complex>& Vr, const Matrix<complex>& Vc,
                         const Matrix<complex>& sigma0, const Matrix<complex>& detect,
                         bool diagonal) {
  // sigma0 is nr x nc and detect is nc x nr, so s and d have transposed shapes. The amplitudes are
  // products of single elements, d(c, r) with s(r, c), and not a matrix product.
  const Matrix<complex> s = plain_product(plain_product(adjoint(Vr), sigma0), Vc);
  const Matrix<complex> d = plain_product(plain_product(adjoint(Vc), detect), Vr);
  Matrix<complex> a(long(s.rows()), long(s.cols()));
  for (std::size_t r = 0; r < s.rows(); r++)
    for (std::size_t c = 0; c < s.cols(); c++) a(r, c) = d(c, r) * s(r, c);
  // The fold comes from the library itself, so these comparisons do not test it independently; the
  // Fold test below checks it by explicit sums.
  if (diagonal) fold_diagonal(a);
  return a;
}

Matrix<complex> real_as_complex(const Matrix<double>& m) { return as_complex_matrix(m); }

TEST(inhomogeneous_amplitudes, EveryFormAgainstTheDefinition) {
  const Kind kinds[] = {absent, real, complex_kind};
  unsigned seed = 9116;
  // One work object serves all the cases, so contents and sizes left by an earlier case must not
  // affect a later one.
  AmplitudeWork work;
  for (const bool diagonal : {false, true}) {
    for (Kind kr : kinds) {
      for (Kind kc : kinds) {
        // Both sides of a diagonal pair are the same block and share one basis, so mixed kinds
        // exist only off the diagonal.
        if (diagonal && kc != kr) continue;
        SCOPED_TRACE(::testing::Message() << (diagonal ? "diagonal " : "off-diagonal ") << kr << kc);
        // The unequal sizes 3 and 2 make a mix-up of rows and columns show up in the off-diagonal
        // cases.
        const std::size_t nr = 3, nc = diagonal ? 3 : 2;
        const TransformHolder Vr = transform(kr, nr, ++seed);
        const TransformHolder Vc = diagonal ? Vr : transform(kc, nc, ++seed);
        const BlockPairBasis basis{Vr, Vc, diagonal};
        const Matrix<complex> Dr = dense(Vr, nr), Dc = dense(Vc, nc);
        // The shapes follow the pair: sigma0 takes row states to the left, while the detection
        // operator has the transposed shape.
        const Matrix<double> s_real = testing::seeded_matrix<double>(nr, nc, ++seed);
        const Matrix<double> d_real = testing::seeded_matrix<double>(nc, nr, ++seed);
        const Matrix<complex> s_cx = testing::seeded_matrix<complex>(nr, nc, ++seed);
        const Matrix<complex> d_cx = testing::seeded_matrix<complex>(nc, nr, ++seed);
        Matrix<complex> a;
        // One operator: op detected with its adjoint.
        transition_amplitudes(a, basis, s_real, work);
        EXPECT_LT(max_difference(a, expected(Dr, Dc, real_as_complex(s_real),
                                             adjoint(real_as_complex(s_real)), diagonal)),
                  1e-12);
        // With detect = sigma0^dagger the factor d(c, r) is the conjugate of s(r, c), so each
        // amplitude is |s(r, c)|^2. This stays real after folding, and a real destination can hold
        // it even for complex operators and bases.
        Matrix<double> a_real;
        transition_amplitudes(a_real, basis, s_real, work);
        // The reference is the complex result still held in a, so this call must come before a is
        // overwritten by the complex operator.
        EXPECT_LT(max_difference(a_real, a), 1e-12);
        transition_amplitudes(a, basis, s_cx, work);
        EXPECT_LT(max_difference(a, expected(Dr, Dc, s_cx, adjoint(s_cx), diagonal)), 1e-12);
        transition_amplitudes(a_real, basis, s_cx, work);
        EXPECT_LT(max_difference(a_real, a), 1e-12);
        // Two operators.
        transition_amplitudes(a, basis, s_real, d_real, work);
        EXPECT_LT(max_difference(a, expected(Dr, Dc, real_as_complex(s_real),
                                             real_as_complex(d_real), diagonal)),
                  1e-12);
        transition_amplitudes(a, basis, s_cx, d_cx, work);
        EXPECT_LT(max_difference(a, expected(Dr, Dc, s_cx, d_cx, diagonal)), 1e-12);
        // Identity operators: off-diagonal pairs of equal size with transforms on both sides.
        if (!diagonal && kr != absent && kc != absent) {
          // The identity can only join blocks of equal size, so the two-state column basis is
          // replaced here by one with nr states.
          const TransformHolder Vc3 = transform(kc, nr, ++seed);
          const Matrix<complex> M = plain_product(adjoint(Dr), dense(Vc3, nr));
          // With the identity as operator s is just M = Vr^+ Vc, and the amplitudes are the
          // squared moduli of its elements.
          Matrix<complex> squared(M);
          for (complex& z : squared) z = complex(norm(z));
          transition_amplitudes(a, {Vr, Vc3, false}, work);
          EXPECT_LT(max_difference(a, squared), 1e-12);
          transition_amplitudes(a_real, {Vr, Vc3, false}, work);
          EXPECT_LT(max_difference(a_real, squared), 1e-12);
        }
        // Diagonal operators on a diagonal pair with a transform.
        if (diagonal && kr != absent) {
          // The lists hold only the diagonals of the operators, one value per state. Without a
          // transform this form is refused, hence the condition on kr.
          const List<double> s = list_of({0.3, -1.2, 0.8}), d = list_of({2.0, 0.5, -0.7});
          const Matrix<double> S = diagonal_matrix(BaseList<double>(s));
          const Matrix<double> D = diagonal_matrix(BaseList<double>(d));
          transition_amplitudes(a, basis, s, d, work);
          Matrix<complex> full;
          // The same operators written as full matrices serve as the reference, a form already
          // compared with the definition above.
          transition_amplitudes(full, basis, real_as_complex(S), real_as_complex(D), work);
          EXPECT_LT(max_difference(a, full), 1e-12);
          transition_amplitudes(a, basis, s, work);
          // A real diagonal operator is its own adjoint, so S stands for both sigma0 and detect.
          EXPECT_LT(max_difference(a, expected(Dr, Dc, real_as_complex(S), real_as_complex(S), true)),
                    1e-12);
          transition_amplitudes(a_real, basis, s, work);
          EXPECT_LT(max_difference(a_real, a), 1e-12);
        }
      }
    }
  }
}

// On a diagonal pair with real eigenvectors the identity gives n at (0,0) and 0 elsewhere;
// the identity between equal real bases of an off-diagonal pair is the identity pattern.
TEST(inhomogeneous_amplitudes, NamedCases) {
  const Matrix<double> H = testing::random_symmetric(4, 7);
  InhomogeneousFID fid;
  fid.set_phases(list_of({0.1, 0.2}), 0.0);
  fid.select().set_H(H);
  Matrix<double> I(4, 4, 0.0);
  for (std::size_t i = 0; i < 4; i++) I(i, i) = 1.0;
  // The eigenvectors are orthonormal, so the identity stays the identity in the eigenbasis. Its
  // four unit amplitudes lie on the diagonal and fold into 1 + 1 + 1 + 1 = 4 at (0, 0).
  fid.observe(I);
  for (std::size_t r = 0; r < 4; r++)
    for (std::size_t c = 0; c < 4; c++)
      EXPECT_NEAR(abs(fid.amplitudes(r, c)), (r == 0 && c == 0) ? 4.0 : 0.0, 1e-12) << r << c;

  // The same calculator now goes from a diagonal pair to separate row and column blocks. Vr^T Vc
  // is again the identity, but nothing is folded, so the ones stay at (r, r).
  const Matrix<double> V = testing::random_orthogonal(3, 8);
  fid.select('r').set_H(V, list_of({1.0, 2.0, 3.0}));
  fid.select('c').set_H(V, list_of({-1.0, 0.5, 4.0}));
  fid.observe();
  for (std::size_t r = 0; r < 3; r++)
    for (std::size_t c = 0; c < 3; c++)
      EXPECT_NEAR(abs(fid.amplitudes(r, c)), r == c ? 1.0 : 0.0, 1e-12) << r << c;

  // sigma0 2 x 3 needs its detection operator 3 x 2.
  fid.select('r').set_H(list_of({1.0, 2.0}));
  fid.select('c').set_H(list_of({3.0, 4.0, 5.0}));
  fid.observe(Matrix<double>(2, 3, 1.0), Matrix<double>(3, 2, 1.0));
  EXPECT_EQ(fid.amplitudes.rows(), 2u);
  EXPECT_EQ(fid.amplitudes.cols(), 3u);
  // Equal shapes are not enough unless square: a 2 x 3 sigma0 needs a 3 x 2 detection operator.
  // Two empty matrices would match as transposes, but they count as undefined and are refused too.
  expect_refusals({
      {"2 x 3 with 2 x 3", [&] { fid.observe(Matrix<double>(2, 3, 1.0), Matrix<double>(2, 3, 1.0)); },
       "Failed", "sigma0 and detection operators incompatible (transpose relationship) or undefined"},
      {"complex 2 x 3 with 2 x 3",
       [&] { fid.observe(Matrix<complex>(2, 3, complex(1.0)), Matrix<complex>(2, 3, complex(1.0))); },
       "Failed", "sigma0 and detection operators incompatible (transpose relationship) or undefined"},
      {"no sigma0", [&] { fid.observe(Matrix<double>(), Matrix<double>()); }, "Failed",
       "sigma0 and detection operators incompatible (transpose relationship) or undefined"},
  });
}

TEST(inhomogeneous_amplitudes, Refusals) {
  const TransformHolder none, V = transform(real, 2, 1), W = transform(complex_kind, 2, 2);
  AmplitudeWork work;
  Matrix<complex> a;
  Matrix<double> a_real;
  const List<double> d2 = list_of({1.0, 2.0}), d3 = list_of({1.0, 2.0, 3.0});
  const char* const incompatible =
      "sigma0 and detection operators incompatible (transpose relationship) or undefined";
  Matrix<double> s(2, 3, 1.0), d(2, 3, 1.0);
  // Two rules depend on the pair: the identity is accepted only off the diagonal, and diagonal
  // operators only on it. An absent transform in the identity form is refused by the
  // multiplication underneath, so the error depends on the side: a missing row basis is reported
  // as undefined, a missing column basis as a mismatch of 2x2 with 0x0.
  expect_refusals({
      {"identity, diagonal", [&] { transition_amplitudes(a, {V, V, true}, work); }, "Failed",
       "observe() only valid for off-diagonal blocks"},
      {"real identity, diagonal", [&] { transition_amplitudes(a_real, {V, V, true}, work); },
       "Failed", "observe() only valid for off-diagonal blocks"},
      {"identity, complex and absent", [&] { transition_amplitudes(a, {W, none, false}, work); },
       "Failed", "unitary_isimtrans_identity"},
      {"identity, absent and real", [&] { transition_amplitudes(a, {none, V, false}, work); },
       "Undefined", "transpose_multiply"},
      {"identity, real and absent", [&] { transition_amplitudes(a, {V, none, false}, work); },
       "Mismatch", "transpose_multiply (2x2 matrix vs. 0x0)"},
      {"diagonal operator, off-diagonal", [&] { transition_amplitudes(a, {V, V, false}, d2, work); },
       "Failed", "Diagonal operators only valid for diagonal blocks"},
      {"real diagonal operator, off-diagonal",
       [&] { transition_amplitudes(a_real, {V, V, false}, d2, work); }, "Failed",
       "Diagonal operators only valid for diagonal blocks"},
      {"diagonal operators, off-diagonal",
       [&] { transition_amplitudes(a, {V, V, false}, d2, d2, work); }, "Failed",
       "Diagonal operators only valid for diagonal blocks"},
      {"diagonal operators, lengths", [&] { transition_amplitudes(a, {V, V, true}, d2, d3, work); },
       "Failed", incompatible},
      {"diagonal operators, no transform",
       [&] { transition_amplitudes(a, {none, none, true}, d2, d2, work); }, "Failed",
       "Case not handled"},
      {"real diagonal operator, no transform",
       [&] { transition_amplitudes(a_real, {none, none, true}, d2, work); }, "Failed",
       "Case not handled"},
      {"combining", [&] { combine_amplitudes(s, d); }, "Mismatch", "Apply_ip2"},
  });
}

TEST(inhomogeneous_amplitudes, Fold) {
  Matrix<complex> a = testing::seeded_matrix<complex>(3, 3, 5);
  const Matrix<complex> before = a;
  fold_diagonal(a);
  // A small tolerance is left because the three terms may be added in another order. The cleared
  // diagonal elements and the untouched off-diagonal ones involve no arithmetic and must match
  // exactly.
  EXPECT_LT(abs(a(0, 0) - (before(0, 0) + before(1, 1) + before(2, 2))), 1e-15);
  EXPECT_EQ(a(1, 1), complex(0.0));
  EXPECT_EQ(a(2, 2), complex(0.0));
  EXPECT_EQ(a(1, 0), before(1, 0));
  EXPECT_EQ(a(0, 2), before(0, 2));
}

}  // namespace inhomogeneous_amplitudes_test
}  // namespace korvex
