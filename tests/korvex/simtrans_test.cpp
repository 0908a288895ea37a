// Similarity transforms of every operand mix against explicit triple products, with the
// aliasing rules, the CBLAS switch, the work matrix and the refusals.
#include "korvex/simtrans"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "eigen_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/SingularMatrix"
#include "list_testing.h"
#include "loops_testing.h"
#include "random_testing.h"

namespace korvex {
namespace simtrans_test {

using testing::max_difference;
using testing::seeded_list;
using testing::seeded_matrix;

// Independent references: plain loops on complex copies.
Matrix<complex> to_complex(const Matrix<double>& a) {
  // Assignment widens each real element to complex. Together with the overload for complex
  // matrices below, it lets product and dagger accept either element type.
  Matrix<complex> c;
  c = a;
  return c;
}
Matrix<complex> to_complex(const Matrix<complex>& a) { return a; }

template <class A, class B>
Matrix<complex> product(const A& a, const B& b) {
  return testing::plain_product(to_complex(a), to_complex(b));
}

template <class A>
Matrix<complex> dagger(const A& a) {
  return testing::adjoint(to_complex(a));
}

template <class T>
Matrix<complex> diagonal(const BaseList<T>& d) {
  return to_complex(testing::diagonal_matrix(d));
}

TEST(unitary_simtrans, EveryFormAgainstExplicitProducts) {
  // The code path may depend on the size, so small, middle and neighbouring sizes such as 33 and
  // 34 all have to agree with the same plain loops.
  for (const std::size_t n : {1u, 3u, 17u, 20u, 33u, 34u, 40u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // The seeds for one size are seed to seed + 5, and sizes differ by at least 1, which is 7
    // here. No operand shares a seed with another: n = 33 uses 231 to 236 and n = 34 starts at
    // 238.
    const unsigned seed = unsigned(n) * 7;
    // Neither u nor o has to be unitary. The transforms are defined here by the adjoint and not by
    // the inverse, so the expected products hold for any square matrix.
    const Matrix<complex> u = seeded_matrix<complex>(n, n, seed);
    const Matrix<double> o = seeded_matrix<double>(n, n, seed + 1);
    const Matrix<complex> a = seeded_matrix<complex>(n, n, seed + 2);
    const Matrix<double> ra = seeded_matrix<double>(n, n, seed + 3);
    const List<complex> cd = seeded_list<complex>(n, seed + 4);
    const List<double> rd = seeded_list<double>(n, seed + 5);
    // Each element of a product sums n terms, so the allowed rounding error grows with n: 4e-12
    // for n = 40.
    const double tol = 1e-13 * double(n);
    // Both matrices are reused by all the calls below, so each call must overwrite the whole
    // result; anything left from the previous one would show as a difference.
    Matrix<complex> d, work;

    unitary_simtrans(d, a, u);
    EXPECT_LT(max_difference(d, product(product(u, a), dagger(u))), tol) << "complex A";
    unitary_simtrans(d, cd, u);
    EXPECT_LT(max_difference(d, product(product(u, diagonal(cd)), dagger(u))), tol) << "complex d";
    unitary_simtrans(d, rd, u);
    EXPECT_LT(max_difference(d, product(product(u, diagonal(rd)), dagger(u))), tol) << "real d";
    // The work matrix is left holding the first product, and which one that is depends on the
    // operands: A U^† for a real A, but O A for a real O. The checks on work fix that order.
    unitary_simtrans(d, ra, u, &work);
    EXPECT_LT(max_difference(d, product(product(u, ra), dagger(u))), tol) << "real A";
    EXPECT_LT(max_difference(work, product(ra, dagger(u))), tol) << "real A, work";
    unitary_simtrans(d, a, o, &work);
    EXPECT_LT(max_difference(d, product(product(o, a), dagger(o))), tol) << "real O";
    EXPECT_LT(max_difference(work, product(o, a)), tol) << "real O, work";

    // The inverse form starts from the left, so work holds U^† A.
    unitary_isimtrans(d, a, u, &work);
    EXPECT_LT(max_difference(d, product(product(dagger(u), a), u)), tol) << "i complex A";
    EXPECT_LT(max_difference(work, product(dagger(u), a)), tol) << "i complex A, work";
    unitary_isimtrans(d, cd, u);
    EXPECT_LT(max_difference(d, product(product(dagger(u), diagonal(cd)), u)), tol)
        << "i complex d";
    unitary_isimtrans(d, rd, u);
    EXPECT_LT(max_difference(d, product(product(dagger(u), diagonal(rd)), u)), tol) << "i real d";
    unitary_isimtrans(d, ra, u);
    EXPECT_LT(max_difference(d, product(product(dagger(u), ra), u)), tol) << "i real A";
    unitary_isimtrans(d, a, o);
    EXPECT_LT(max_difference(d, product(product(dagger(o), a), o)), tol) << "i real O";

    // Diagonal unitaries.
    List<complex> phases;
    // The angle differs for each index, so a swapped row and column or a missing conjugate changes
    // the result.
    for (std::size_t i = 0; i < n; i++) phases.push_back(expi(0.4 * double(i) + 0.1));
    unitary_simtrans(d, a, phases);
    EXPECT_LT(max_difference(d, product(product(diagonal(phases), a), dagger(diagonal(phases)))),
              tol)
        << "diagonal u";
    unitary_isimtrans(d, a, phases);
    EXPECT_LT(max_difference(d, product(product(dagger(diagonal(phases)), a), diagonal(phases))),
              tol)
        << "i diagonal u";
  }
}

TEST(unitary_simtrans, DestinationMayBeTheMiddleOperandButNotU) {
  const Matrix<complex> u = seeded_matrix<complex>(4, 4, 1);
  const Matrix<complex> original = seeded_matrix<complex>(4, 4, 2);
  // The destination is also the middle operand here. The difference must be exactly zero, because
  // the aliased call has to do the same arithmetic as the separate one and not just come close.
  for (const bool inverse : {false, true}) {
    Matrix<complex> a = original;
    Matrix<complex> expected;
    if (inverse) {
      unitary_isimtrans(expected, original, u);
      unitary_isimtrans(a, a, u);
    } else {
      unitary_simtrans(expected, original, u);
      unitary_simtrans(a, a, u);
    }
    EXPECT_EQ(max_difference(a, expected), 0.0) << inverse;
  }
  List<complex> phases(4, expi(0.3));
  Matrix<complex> a = original, expected;
  unitary_simtrans(expected, original, phases);
  unitary_simtrans(a, a, phases);
  EXPECT_EQ(max_difference(a, expected), 0.0);

  // A writable copy of u, needed because it is passed both as the destination and as the
  // transform. That would overwrite U while it is still being read, so the product refuses it.
  Matrix<complex> same = u;
  testing::expect_refusals({
      {"simtrans into U", [&] { unitary_simtrans(same, original, same); }, "Input used as output",
       "multiply"},
      {"isimtrans into U", [&] { unitary_isimtrans(same, original, same); }, "Input used as output",
       "multiply"},
      {"diagonal simtrans into U", [&] { unitary_simtrans(same, List<double>(4, 1.0), same); },
       "Input used as output", "multiply"},
  });
}

TEST(unitary_isimtrans, RoundTripOfADiagonal) {
  // A unitary: a permutation (j -> 3j + 1 mod n, n prime to 3) with a phase in each column.
  for (const std::size_t n : {5u, 34u}) {
    Matrix<complex> u{long(n), long(n), complex(0, 0)};
    // For n = 5 the columns 0 to 4 put their phase in rows 1, 4, 2, 0 and 3, each row once.
    for (std::size_t j = 0; j < n; j++) u((3 * j + 1) % n, j) = expi(double(j));
    // The way back uses the adjoint as the inverse, which holds only for a unitary matrix, so the
    // test stops here if u is not one.
    ASSERT_LT(testing::unitarity_error(u), 1e-15);
    const List<double> d = seeded_list<double>(n, 3);
    Matrix<complex> m, back;
    unitary_simtrans(m, d, u);
    unitary_isimtrans(back, m, u);
    EXPECT_LT(max_difference(back, diagonal(d)), 1e-14) << n;
  }
}

TEST(simtrans, GeneralTransformsAndTheirInverses) {
  const Matrix<complex> u = seeded_matrix<complex>(6, 6, 8);
  const Matrix<complex> a = seeded_matrix<complex>(6, 6, 9);
  const List<complex> d = seeded_list<complex>(6, 10);
  Matrix<complex> s, back;
  // These forms use the true inverse, so an arbitrary invertible u gives A back. Inverting it
  // magnifies rounding errors, hence a wider tolerance than for the unitary round trip.
  simtrans(s, a, u);
  isimtrans(back, s, u);
  EXPECT_LT(max_difference(back, a), 1e-12);
  simtrans(s, d, u);
  isimtrans(back, s, u);
  EXPECT_LT(max_difference(back, diagonal(d)), 1e-12);
  // U^-1 diag(d) U, and its inverse transform.
  isimtrans(s, d, u);
  simtrans(back, s, u);
  EXPECT_LT(max_difference(back, diagonal(d)), 1e-12);
}

TEST(simtrans, Refusals) {
  // All four elements are 1, so the determinant is 1 * 1 - 1 * 1 = 0 and no inverse exists.
  const Matrix<complex> singular(2, 2, complex(1, 1));
  const Matrix<complex> a = seeded_matrix<complex>(2, 3, 4);
  Matrix<complex> d;
  try {
    simtrans(d, Matrix<complex>(2, 2, complex(1, 0)), singular);
    ADD_FAILURE() << "nothing thrown";
  } catch (const SingularMatrix<complex>& exc) {
    EXPECT_STREQ(exc.message(), "inv: singular matrix");
  }
  // The text tells which product refused. A 2x3 A has two rows, so a diagonal of 3 fails on the
  // left. A diagonal of 2 fits the rows but not the three columns, so the inverse form fails on
  // the right.
  testing::expect_refusals({
      {"diagonal unitary of 3 for a 2x3 A",
       [&] { unitary_simtrans(d, a, List<complex>(3, complex(1, 0))); }, "Mismatch",
       "Multiply<2,1,2>"},
      {"inverse diagonal unitary of 2 for a 2x3 A",
       [&] { unitary_isimtrans(d, a, List<complex>(2, complex(1, 0))); }, "Mismatch",
       "multiply<2,2,1>"},
      {"general diagonal of the wrong size",
       [&] { simtrans(d, List<complex>(3, complex(1, 0)), identity<complex>(2)); }, "Mismatch",
       "Multiply<2,1,2>"},
      {"real A against U of other columns",
       [&] {
         unitary_simtrans(d, Matrix<double>(2, 3, 1.0), Matrix<complex>(2, 2, complex(1, 0)));
       },
       "Mismatch", "multiply_conj_transpose (2x3 matrix vs. 2x2)"},
      {"real A, undefined U",
       [&] { unitary_simtrans(d, Matrix<double>(2, 2, 1.0), Matrix<complex>()); }, "Undefined",
       "multiply_conj_transpose"},
  });
  EXPECT_TRUE(d.empty());  // no failing first product touched it
}

}  // namespace simtrans_test
}  // namespace korvex
