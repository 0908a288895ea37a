// Spherical tensors: rank management and its messages, Cartesian round trips, rotation
// (invariants, composition, agreement of the rotation forms), assignment, sums, views and
// printing.
#include "korvex/NMR/Tensor"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/wigner"
#include "korvex/multiply"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace tensor_test {

using testing::expect_refusals;
using testing::printed;

constexpr double pi = std::numbers::pi;
// Tests that draw random values use this or seed + 1, so their sequences repeat but differ from
// one another.
constexpr unsigned seed = 6106;

// Takes exactly nine values: the matrix constructor receives a bare pointer and has no length to
// check it against.
Matrix<double> matrix3(std::initializer_list<double> values) {
  std::vector<double> v(values);
  return Matrix<double>(3, 3, v.data());
}

// Nine numbers are drawn in either case, so the symmetric option does not shift the generator for
// later draws. Symmetry is then made by copying the upper triangle down, for example A(0, 1) into
// A(1, 0).
Matrix<double> random_matrix(std::mt19937_64& rng, bool symmetric) {
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  Matrix<double> A(3, 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) A(i, j) = value(rng);
  if (symmetric)
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < i; j++) A(i, j) = A(j, i);
  return A;
}

// The first and last angles cover a full turn and the middle one 0 to pi, enough to reach any
// orientation.
Euler random_euler(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> angle(-pi, pi), tilt(0.0, pi);
  return Euler(angle(rng), tilt(rng), angle(rng));
}

// Walks nine consecutive elements from begin(), so both arguments must be 3 x 3.
double max_difference(const Matrix<double>& a, const Matrix<double>& b) {
  double d = 0;
  for (std::size_t n = 0; n < 9; n++) d = std::fmax(d, std::fabs(a.begin()[n] - b.begin()[n]));
  return d;
}

// Largest component difference over the ranks both hold; false when the ranks differ.
double tensor_difference(const Tensor<complex>& a, const Tensor<complex>& b) {
  // Infinity fails a comparison with any finite tolerance, so tensors holding different ranks
  // cannot pass as close.
  if (a.max_rank() != b.max_rank()) return INFINITY;
  double d = 0;
  for (int l = 0; l <= a.max_rank(); l++) {
    if (a.have_rank(l) != b.have_rank(l)) return INFINITY;
    if (a.have_rank(l))
      for (int m = -l; m <= l; m++) d = std::fmax(d, abs(a(l, m) - b(l, m)));
  }
  return d;
}

// A rotation mixes the 2l + 1 components of a rank without changing this sum, which is why the
// tests compare it before and after.
double rank_norm(const Tensor<complex>& T, int l) {
  double s = 0;
  for (int m = -l; m <= l; m++) s += norm(T(l, m));
  return s;
}

TEST(Tensor, RanksAndMessages) {
  // Rank -1 marks a tensor with no storage at all; asking it for a rank gives false, not an
  // exception.
  const Tensor<complex> undefined;
  EXPECT_EQ(undefined.rank(), -1);
  EXPECT_FALSE(undefined.defined());
  EXPECT_FALSE(undefined.have_rank(0));
  // The second argument picks the ranks to create: 0 the top one alone, 1 all of them, 2 or -1
  // none. rank() reports the size the tensor was made for, while max_rank() reports the highest
  // rank present, hence -1 for none although it could hold rank 2.
  Tensor<complex> top(2, 0), all(2, 1), none(2, 2), none2(3, -1);
  EXPECT_EQ(top.max_rank(), 2);
  EXPECT_FALSE(top.have_rank(0));
  EXPECT_TRUE(all.have_rank(0) && all.have_rank(1) && all.have_rank(2));
  EXPECT_EQ(none.max_rank(), -1);
  EXPECT_EQ(none2.max_rank(), -1);
  // A rank above the maximum is simply absent, whereas a negative one is refused further down.
  EXPECT_FALSE(top.have_rank(5));
  // Creates the rank if it is missing and returns the address of its m = 0 component, the middle
  // of the three, not the first.
  const complex* rank1 = top.ensure_rank(1);
  EXPECT_EQ(rank1, &top(1, 0));
  // The ranks lie one after another: (1, 0) is at 1 * 2 + 0 = 2 and (2, -2) at 2 * 3 - 2 = 4.
  EXPECT_EQ(&all(1, 0), &all(0, 0) + 2);  // component (l, m) at l(l + 1) + m
  EXPECT_EQ(&all(2, -2), &all(0, 0) + 4);
  EXPECT_EQ(top(1).size(), 3u);
  // The list view of a rank starts at m = -l, so index 0 here is m = -1.
  EXPECT_EQ(&top(1)[0], &top(1, -1));
  EXPECT_TRUE(top.hasodd());
  // After the clear only rank 2 remains, so no odd rank is present.
  top.clear(1);
  EXPECT_FALSE(top.hasodd());
  // The messages distinguish three situations: a rank above the maximum, a rank within it that was
  // not created, and a tensor that is undefined. hasodd refuses a tensor with no ranks instead of
  // answering false.
  expect_refusals({
      {"create -1", [] { Tensor<complex>(-1, 0); }, "Invalid/missing tensor rank",
       "create_tensor"},
      {"kind 3", [] { Tensor<complex>(2, 3); }, "Invalid parameter", "Tensor<T>::docreate"},
      {"have_rank -1", [&] { top.have_rank(-1); }, "Invalid/missing tensor rank", "have_rank"},
      {"ensure_rank 3", [&] { top.ensure_rank(3); }, "Bad rank",
       "ensure_rank (rank 3 requested when maximum rank is 2)"},
      {"clear -1", [&] { top.clear(-1); }, "Bad rank",
       "clear (requested rank -1 is missing)"},
      {"missing rank 1", [&] { top(1); }, "Bad rank", "Tensor<T>() (requested rank 1 is missing)"},
      {"missing rank 2", [&] { none(2); }, "Bad rank",
       "Tensor<T>() (rank 2 requested when maximum rank is 2)"},
      {"rank of undefined", [&] { undefined(0); }, "Bad rank",
       "Tensor<T>() (rank 0 requested when tensor is undefined)"},
      {"hasodd of no ranks", [&] { none.hasodd(); }, "Undefined", "hasodd"},
      {"hasodd of undefined", [&] { undefined.hasodd(); }, "Undefined", "hasodd"},
      {"value into undefined", [] { Tensor<double>() = 1.0; }, "Undefined", "Tensor<T>::="},
  });
}

TEST(Tensor, CartesianRoundTrips) {
  // The isotropic component is minus the trace over sqrt(3), which for the unit matrix is -3 /
  // sqrt(3) = -sqrt(3).
  const Tensor<complex> I(matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_NEAR(I(0, 0).re, -std::sqrt(3.0), 1e-15);
  for (int l = 1; l <= 2; l++)
    for (int m = -l; m <= l; m++) EXPECT_EQ(abs(I(l, m)), 0.0);
  // The rank 1 components are all zero here, yet the conversion refuses: it looks at whether the
  // rank is present, not at its values. Callers must clear(1) first, as the next step does.
  expect_refusals({{"rank 1 present", [&] { tensor_to_matrix(I); }, "Invalid parameter",
                    "tensor_to_matrix: tensor should not have antisymmetric component"}});
  Tensor<complex> I2(I);
  I2.clear(1);
  EXPECT_LT(max_difference(tensor_to_matrix(I2), matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1})), 1e-15);

  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  for (int trial = 0; trial < 10; trial++) {
    // Without symmetry the matrix fills ranks 0, 1 and 2, so the antisymmetric part is really
    // tested.
    const Matrix<double> A = random_matrix(rng, false);
    Tensor<complex> T(A);
    // Rank 1 is the antisymmetric part, as the vector of its dual.
    const Vec3 dual(A(1, 2) - A(2, 1), A(2, 0) - A(0, 2), A(0, 1) - A(1, 0));
    // Scaling the dual by 1 / sqrt(2) and multiplying by -i reproduces the rank 1 components of
    // the matrix.
    const Tensor<complex> V(dual * (1 / std::sqrt(2.0)));
    for (int m = -1; m <= 1; m++) EXPECT_LT(abs(T(1, m) - complex(0, -1) * V(1, m)), 1e-14);
    // Dropping rank 1 removes the antisymmetric part, so converting back gives (A + A^T) / 2 and
    // not A.
    T.clear(1);
    Matrix<double> symmetric(A);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) symmetric(i, j) = (A(i, j) + A(j, i)) / 2;
    EXPECT_LT(max_difference(tensor_to_matrix(T), symmetric), 1e-14);
    // The diagonal forms agree with the matrix forms.
    const Tensor<complex> P(A(0, 0), A(1, 1), A(2, 2));
    const Matrix<double> D = matrix3({A(0, 0), 0, 0, 0, A(1, 1), 0, 0, 0, A(2, 2)});
    // Three principal values describe a symmetric matrix, so rank 1 is skipped here and found
    // absent below.
    for (int l : {0, 2})
      for (int m = -l; m <= l; m++) {
        EXPECT_LT(abs(P(l, m) - A2(D, l, m)), 1e-15);
        EXPECT_EQ(P(l, m).im, 0.0);
      }
    EXPECT_FALSE(P.have_rank(1));
  }
  // Rank-only forms hold only the rank asked for.
  const Matrix<double> A = matrix3({1, 2, 3, 4, 5, 6, 7, 8, 10});
  for (int l = 0; l <= 2; l++) {
    // The rank leads in the principal-value form and follows in the matrix form.
    const Tensor<complex> one(A, l), principal(l, 1.0, 2.0, 4.0);
    for (int k = 0; k <= 2; k++) {
      EXPECT_EQ(one.have_rank(k), k == l) << l;
      EXPECT_EQ(principal.have_rank(k), k == l) << l;
    }
    // Holding a single rank does not shrink the tensor made from a matrix: even with just rank 0
    // present it is still sized for rank 2.
    EXPECT_EQ(one.rank(), 2);
  }
  // The m = 0 component of a vector is its z value.
  EXPECT_EQ(Tensor<complex>(Vec3(1, 2, 3))(1, 0), complex(3.0));
  // The +1 component is -(x + iy) / sqrt(2) and the -1 component (x - iy) / sqrt(2), here with x =
  // 1 and y = 2.
  EXPECT_LT(abs(A1(1, 1, 2, 3) - complex(-1, -2) / std::sqrt(2.0)), 1e-16);
  EXPECT_LT(abs(A1(-1, 1, 2, 3) - complex(1, -2) / std::sqrt(2.0)), 1e-16);
  // The rank is checked against 0 to 2 and m against the rank, with separate exceptions. A tensor
  // of size 2 that holds no ranks is refused by tensor_to_matrix just like one of rank 0.
  expect_refusals({
      {"A2 of 2 x 2", [] { A2(Matrix<double>(2, 2, 0.0), 0, 0); }, "Mismatch", "A2"},
      {"tensor of 2 x 3", [] { Tensor<complex>{Matrix<double>(2, 3, 0.0)}; }, "Mismatch", "A2"},
      {"A2 rank 3", [&] { A2(A, 3, 0); }, "Invalid/missing tensor rank", "A2"},
      {"A2 m 2 of rank 1", [&] { A2(A, 1, 2); }, "Bad index", "A2"},
      {"diagonal A2 m 2 of rank 1", [] { A2(1, 2, 1, 2, 3); }, "Bad index", "A2"},
      {"diagonal A2 rank -1", [] { A2(-1, 0, 1, 2, 3); }, "Invalid/missing tensor rank", "A2"},
      {"tensor of rank 3", [&] { Tensor<complex>(A, 3); }, "Invalid/missing tensor rank", "A2"},
      {"A1 m 2", [] { A1(2, 1, 2, 3); }, "Bad index", "A1"},
      {"to matrix of rank 0", [] { tensor_to_matrix(Tensor<complex>(0, 1)); },
       "Invalid parameter", "tensor_to_matrix: expecting rank 2 tensor"},
      {"to matrix of no rank", [] { tensor_to_matrix(Tensor<complex>(2, 2)); },
       "Invalid parameter", "tensor_to_matrix: expecting rank 2 tensor"},
  });
}

// Rotating the spherical tensor rotates the Cartesian one by the direction cosines, keeps
// the isotropic part and the size of each rank, and composes as rotations do.
TEST(Tensor, RotationInvariantsAndComposition) {
  std::mt19937_64 rng(seed + 1);
  SCOPED_TRACE(seed + 1);
  for (int trial = 0; trial < 10; trial++) {
    // A symmetric matrix is needed because the result is converted back to Cartesian form, which
    // does not accept rank 1; that rank is cleared although its values are zero.
    const Matrix<double> A = random_matrix(rng, true);
    Tensor<complex> T(A);
    T.clear(1);
    const Euler E = random_euler(rng);
    const Tensor<complex> R = rotate(T, E);
    // Rank 0 is carried over without arithmetic, so exact equality is required.
    EXPECT_EQ(R(0, 0), T(0, 0));
    EXPECT_NEAR(rank_norm(R, 2), rank_norm(T, 2), 1e-12);
    const Matrix<double> C = to_matrix(Euler_to_DCM(E));
    Matrix<double> Ct;
    transpose(Ct, C);
    // The Cartesian counterpart is C A C^T, with C the direction cosines of the same Euler angles;
    // this ties the sign conventions of the two descriptions together.
    EXPECT_LT(max_difference(tensor_to_matrix(R), multiply(multiply(C, A), Ct)), 1e-13)
        << printed(E);

    const Tensor<complex> full(random_matrix(rng, false));
    const Euler E2 = random_euler(rng);
    // The later rotation multiplies from the left, so E followed by E2 corresponds to C2 * C1.
    // Exchanging the factors would describe a different rotation.
    const Euler E12 = DCM_to_Euler(multiply(to_matrix(Euler_to_DCM(E2)), C));
    EXPECT_LT(tensor_difference(rotate(rotate(full, E), E2), rotate(full, E12)), 1e-12);
    EXPECT_NEAR(rank_norm(rotate(full, E), 1), rank_norm(full, 1), 1e-12);

    // Every form of the rotation agrees.
    List<Matrix<complex>> Ds;
    // The position in the list is the rank, so the matrices have to be added from rank 0 upwards.
    for (int l = 0; l <= 2; l++) Ds.push_back(wigner_D_matrix(l, E));
    const Tensor<complex> byList(full, Ds);
    EXPECT_LT(tensor_difference(byList, rotate(full, E)), 1e-13);
    // T holds ranks 0 and 2. The single rank 2 matrix turns rank 2, and rank 0 must come across
    // unchanged, since tensor_difference also compares which ranks are present.
    const Tensor<complex> byOne(T, Ds(2));
    EXPECT_LT(tensor_difference(byOne, R), 1e-13);
    for (int l = 0; l <= 2; l++)
      for (int m = -l; m <= l; m++) {
        // rotated and this form of rotate compute one component without building a tensor; the
        // second takes its rank from the size of the matrix.
        EXPECT_LT(abs(full.rotated(l, m, E) - byList(l, m)), 1e-13) << l << m;
        EXPECT_LT(abs(full.rotate(m, Ds(l)) - byList(l, m)), 1e-13) << l << m;
      }
    // The result is the real isotropic part plus the m = 0 component of rank 2 after rotation, so
    // the rest of the tensor need not be computed.
    EXPECT_NEAR(T.sumzero_rotate(Ds(2)), R(0, 0).re + R(2, 0).re, 1e-13);
    // With alpha = gamma = 0 the real reduced elements give the same rotation.
    const Euler tilt(0, E.beta, 0);
    // Rd is built from the full complex matrices in a lambda called on the spot, which allows both
    // tensors to stay const.
    const Tensor<complex> Rt = rotate(full, tilt), Rd(full, [&] {
      List<Matrix<complex>> Dt;
      for (int l = 0; l <= 2; l++) Dt.push_back(wigner_D_matrix(l, tilt));
      return Dt;
    }());
    EXPECT_LT(tensor_difference(Rt, Rd), 1e-14);
    EXPECT_LT(abs(full.rotated(2, 1, tilt) - Rd(2, 1)), 1e-14);
  }
}

TEST(Tensor, RotationEdgeCases) {
  Tensor<complex> T(matrix3({1, 2, 3, -1, 5, 6, 7, 8, 10}));
  // Zero angles must give the components back bit for bit, hence the comparison with exactly 0.
  const Tensor<complex> same = rotate(T, Euler(0, 0, 0));
  EXPECT_EQ(tensor_difference(same, T), 0.0);
  const double a = 0.7;
  const Tensor<complex> turned = rotate(T, Euler(a, 0, 0));
  // A turn by alpha alone multiplies component m by expi(-m * a): m = 0 stays as it was, and m = 1
  // gets expi(-0.7).
  for (int l = 0; l <= 2; l++)
    for (int m = -l; m <= l; m++) EXPECT_LT(abs(turned(l, m) - T(l, m) * expi(-m * a)), 1e-15);
  // Ranks the source lacks are absent from the result.
  T.clear(2);
  // The result keeps the size of its source, rank 2, even though that rank is absent from both.
  const Tensor<complex> partial = rotate(T, Euler(0.1, 0.2, 0.3));
  EXPECT_EQ(partial.rank(), 2);
  EXPECT_FALSE(partial.have_rank(2));
  EXPECT_TRUE(partial.have_rank(1));
  // Asking for a single component of a missing rank yields zero, even for rank 4, which the tensor
  // could not hold; direct access by (l, m) would throw.
  EXPECT_EQ(T.rotated(2, 0, Euler(0.1, 0.2, 0.3)), complex(0.0));
  EXPECT_EQ(T.rotated(4, 0, Euler(0.1, 0.2, 0.3)), complex(0.0));
  EXPECT_EQ(T.rotate(0, wigner_D_matrix(2, Euler(0.1, 0.2, 0.3))), complex(0.0));
  // An undefined tensor can be rotated and stays undefined.
  EXPECT_EQ(rotate(Tensor<complex>(), Euler(1, 2, 3)).rank(), -1);
  // Rotating into itself.
  Tensor<complex> self(matrix3({1, 0, 0, 0, 2, 0, 0, 0, 3}), 2);
  // The expected result is formed first, because the next call overwrites its own source. Each new
  // component needs all the old ones of its rank, so an in-place rotation must not read values it
  // has already replaced.
  const Tensor<complex> expected(self, wigner_D_matrix(2, Euler(0.4, 0.5, 0.6)));
  self.rotate(self, wigner_D_matrix(2, Euler(0.4, 0.5, 0.6)));
  EXPECT_EQ(tensor_difference(self, expected), 0.0);

  const Tensor<complex> full(matrix3({1, 2, 3, 4, 5, 6, 7, 8, 10}));
  List<Matrix<complex>> two;
  // Default Euler angles suffice, as only the sizes of these matrices matter to the refusals.
  two.push_back(wigner_D_matrix(0, Euler()));
  two.push_back(wigner_D_matrix(1, Euler()));
  List<Matrix<complex>> swapped(two);
  // Puts a rank 2 matrix where the rank 1 entry belongs.
  swapped(1) = wigner_D_matrix(2, Euler());
  // A single rank 2 matrix is refused for full because that tensor also holds rank 1, which the
  // matrix cannot turn; the tensors without rank 1 above were accepted. A list must reach the
  // highest rank of the source, and each entry it uses must fit its position.
  expect_refusals({
      {"rank 1 by a rank 2 matrix",
       [&] { Tensor<complex>(full, wigner_D_matrix(2, Euler())); }, "Mismatch",
       "Ranks don't match"},
      {"list too short", [&] { Tensor<complex>(full, two); }, "Mismatch", "Insufficient rank"},
      {"wrong entry", [&] { Tensor<complex>(Tensor<complex>(Vec3(1, 2, 3)), swapped); }, "Mismatch",
       "Ranks don't match"},
      {"m beyond the rank", [&] { full.rotate(3, wigner_D_matrix(2, Euler())); }, "Bad index",
       "rotate (requested element 3 when object has only 2 elements)"},
      {"sumzero of no rank", [] { Tensor<complex>(2, 2).sumzero(); }, "Undefined",
       "Tensor<T>::sumzero"},
      {"sumzero_rotate of no rank",
       [] { Tensor<complex>(2, 2).sumzero_rotate(wigner_D_matrix(2, Euler())); }, "Undefined",
       "sumzero_rotate"},
      {"sumzero_rotate of rank 1",
       [] { Tensor<complex>(Vec3(1, 2, 3)).sumzero_rotate(wigner_D_matrix(1, Euler())); },
       "Invalid parameter", "sumzero_rotate: only applicable to rank 2 tensors"},
      {"sumzero_rotate by rank 1",
       [&] { full.sumzero_rotate(wigner_D_matrix(1, Euler())); }, "Invalid parameter",
       "sumzero_rotate: only applicable to rank 2 tensors"},
  });
  // With only rank 0 present there is nothing to turn, so the result is the isotropic part, -9 /
  // sqrt(3), whatever the angles.
  const Tensor<complex> iso(0, 3.0, 3.0, 3.0);
  EXPECT_DOUBLE_EQ(iso.sumzero_rotate(wigner_D_matrix(2, Euler(1, 2, 3))), iso(0, 0).re);
  const Tensor<complex> P(1.0, 2.0, 6.0);
  // Without a rotation the sum is taken from the components as they stand.
  EXPECT_DOUBLE_EQ(P.sumzero(), P(0, 0).re + P(2, 0).re);
}

TEST(Tensor, AssignmentSumsAndEquality) {
  // An L = 2 tensor holding only rank 0 fits an L = 0 one.
  Tensor<complex> small(0, 0);
  // Sized for rank 2 but holding none, so the highest rank present, not the size, decides below
  // whether it fits.
  Tensor<complex> source(2, 2);
  *source.ensure_rank(0) = complex(4.0, 1.0);
  small = source;
  // The destination keeps its own size of 0, as the source had no higher rank to store.
  EXPECT_EQ(small.rank(), 0);
  EXPECT_EQ(small(0, 0), complex(4.0, 1.0));
  // A higher rank recreates the destination; ranks the source lacks become absent.
  const Tensor<complex> full(matrix3({1, 2, 3, 4, 5, 6, 7, 8, 10}));
  small = full;
  EXPECT_EQ(small.rank(), 2);
  EXPECT_EQ(tensor_difference(small, full), 0.0);
  small = source;
  // Assigning the sparse source to a full tensor must remove ranks 1 and 2, not leave their old
  // values behind.
  EXPECT_EQ(small.max_rank(), 0);
  // Assigning an undefined tensor makes the destination undefined as well.
  small = Tensor<complex>();
  EXPECT_FALSE(small.defined());

  Tensor<complex> sum(full);
  sum += full;
  // Adding a tensor with the same ranks doubles each component exactly.
  for (int l = 0; l <= 2; l++)
    for (int m = -l; m <= l; m++) EXPECT_EQ(sum(l, m), full(l, m) * 2.0);
  Tensor<complex> rank1(1, 0);
  rank1 = complex(2.0);
  Tensor<complex> low(rank1);
  // The left side has rank 1 alone. Adding full enlarges it to rank 2: the shared rank is summed,
  // and the missing ones are taken over as they are.
  low += full;
  EXPECT_EQ(low.rank(), 2);
  EXPECT_EQ(low(1, 1), full(1, 1) + complex(2.0));
  EXPECT_EQ(low(2, -2), full(2, -2));
  Tensor<complex> empty;
  // Adding to an undefined tensor amounts to a copy of the right side.
  empty += rank1;
  EXPECT_EQ(tensor_difference(empty, rank1), 0.0);

  Tensor<complex> negated(full);
  negated.negate_ip();
  EXPECT_EQ(negated(2, 1), -full(2, 1));

  EXPECT_TRUE(areequal(Tensor<complex>(), Tensor<complex>(), 1e-8));
  EXPECT_TRUE(areequal(full, full, 1e-8));
  Tensor<complex> near(full);
  near(2, 2) += complex(1e-3);
  EXPECT_FALSE(areequal(full, near, 1e-10));
  // A change of 1e-3 passes at 1e-6 and fails at 1e-10, so tol is not a bound on the plain
  // difference; choose it with that in mind.
  EXPECT_TRUE(areequal(full, near, 1e-6));
  Tensor<complex> fewer(full);
  fewer.clear(1);
  // Different sets of ranks are unequal even at a tolerance as wide as 0.5.
  EXPECT_FALSE(areequal(full, fewer, 0.5));
  EXPECT_FALSE(areequal(full, source, 0.5));
  // Components both below tol in size always count as equal.
  Tensor<complex> tiny(0, 0), tiny2(0, 0);
  tiny = complex(1e-5);
  tiny2 = complex(-1e-5);
  // The values are 1e-5 and -1e-5: opposite in sign but both below 1e-4, hence equal, and both
  // above 1e-6, hence unequal.
  EXPECT_TRUE(areequal(tiny, tiny2, 1e-4));
  EXPECT_FALSE(areequal(tiny, tiny2, 1e-6));
  // Both ends of the range are excluded, so tol must lie strictly between 0 and 1.
  expect_refusals({
      {"tol 1", [&] { areequal(full, full, 1.0); }, "Invalid parameter", "areequal"},
      {"tol 0", [&] { areequal(full, full, 0.0); }, "Invalid parameter", "areequal"},
  });
}

TEST(Tensor, ViewsSwapAndMatrixComponents) {
  // Ranks 0 to 2 need 1 + 3 + 5 = 9 components. The array is declared outside the inner scope so
  // that it outlives the views on it.
  complex store[9];
  {
    // A tensor given a pointer works on that storage and does not own it.
    Tensor<complex> view(2, 2, store);
    EXPECT_FALSE(view.isdynamic());
    *view.ensure_rank(2) = complex(0.0);
    view(2, 2) = complex(5.0);
    // Component (2, 2) sits at 2 * 3 + 2 = 8, the last element.
    EXPECT_EQ(store[8], complex(5.0));
    const Tensor<complex> shared(view);
    // Copying a view gives another view of the same array, unlike copying an owner, which the
    // matrix case below shows to be separate.
    EXPECT_EQ(&shared(2, 2), &store[8]);
    // A rotation into a view of the right size writes the foreign storage.
    view.rotate(Tensor<complex>(1.0, 2.0, 3.0), wigner_D_matrix(2, Euler()));
    EXPECT_EQ(&view(2, 2), &store[8]);
    // The isotropic part of 1, 2 and 3 is -6 / sqrt(3), found at the start of the array.
    EXPECT_LT(std::fabs(store[0].re + 6 / std::sqrt(3.0)), 1e-15);
    expect_refusals({{"kill a view", [&] { view.kill(); }, "Failed",
                      "Can't explicitly kill non-dynamic objects"}});
    // An owner refuses a view; a view takes an owner's components, and the owner is freed.
    Tensor<complex> owner(matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1}));
    expect_refusals({{"owner swap", [&] { owner.swap(view); }, "Failed",
                      "swap: cannot swap non-dynamic object into dynamic object"}});
    // Swapping is one-sided here: the view cannot hand over storage it does not own, so it copies
    // the components into its array and leaves the owner undefined.
    view.swap(owner);
    EXPECT_FALSE(owner.defined());
    EXPECT_EQ(&view(0, 0), &store[0]);
    EXPECT_TRUE(view.have_rank(1));
  }
  Tensor<double> a(1, 1), b(2, 0);
  a = 1.5;
  b = -2.0;
  // Two owners exchange everything, including size and the set of ranks: a becomes the rank 2
  // tensor, and b gets ranks 0 and 1.
  a.swap(b);
  EXPECT_EQ(a.rank(), 2);
  EXPECT_EQ(a(2, -2), -2.0);
  EXPECT_EQ(b(1, 1), 1.5);
  EXPECT_EQ(b(0, 0), 1.5);

  Tensor<Matrix<complex>> matrices(2, 0);
  // The five new rank 2 components are matrices without a size, so a scalar has nothing to fill.
  expect_refusals({
      {"fill empty components", [&] { matrices = complex(0.0); }, "Undefined", "assign<N,0>"},
      {"fill undefined", [] { Tensor<Matrix<complex>>() = complex(0.0); }, "Undefined",
       "Tensor<T>::="},
  });
  // Assigning a whole matrix gives each component its 2 x 2 shape, after which the scalar
  // assignment that was refused above succeeds.
  matrices = Matrix<complex>(2, 2, complex(1.0, -1.0));
  matrices = complex(1.0, -1.0);
  Tensor<Matrix<complex>> copy(matrices);
  EXPECT_EQ(copy(2, -1)(1, 0), complex(1.0, -1.0));
  // The copy has matrix storage of its own, so changing or killing it leaves the source alone.
  EXPECT_NE(copy(2, 0).vector(), matrices(2, 0).vector());
  // An owner may be killed explicitly and becomes undefined, whereas the view above refused.
  copy.kill();
  EXPECT_EQ(copy.rank(), -1);
}

TEST(Tensor, Printing) {
  EXPECT_EQ(printed(Tensor<complex>()), "<undefined>\n");
  Tensor<complex> T(2, 2);
  *T.ensure_rank(0) = complex(1.5, 0.0);
  // Only the ranks present are printed, so ranks 1 and 2 leave no line although the tensor is
  // sized for them.
  EXPECT_EQ(printed(T), "Rank 0: (1.5,0) \n");
  Tensor<double> d(1, 1);
  d = 2.0;
  d(1, -1) = -1.0;
  // Components appear from m = -l upwards, which puts the changed value -1 first in its row.
  EXPECT_EQ(printed(d), "Rank 0: 2 \nRank 1: -1 2 2 \n");
}

}  // namespace tensor_test
}  // namespace korvex
