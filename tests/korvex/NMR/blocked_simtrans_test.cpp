// Similarity transforms, traces and z-rotations of block-diagonal matrices and blocked
// operators against the same operations on the full matrices.
#include "korvex/NMR/blocked_simtrans"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/rotatez"
#include "korvex/NMR/spin_system"
#include "korvex/trace"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../partition_testing.h"

namespace korvex {
namespace blocked_simtrans_test {

using testing::expect_refusals;
using testing::list_of;
using testing::sizes;

// Each test adds its own offset, 0 to 6, and so does not depend on which tests ran before it.
constexpr unsigned seed = 61140;

// The block-diagonal full matrix of a blocked one.
template <class T>
Matrix<complex> dense(const BlockedMatrix<T>& B) {
  // The first pass adds up the rows to size the matrix, the second places each block at a running
  // offset. Sizes 2, 0, 3 give offsets 0, 2, 2 in a 5 x 5 matrix, so an empty block takes no room.
  // Blocks are laid out one after another, which need not be the state order of a spin system;
  // dense_over serves for that.
  std::size_t n = 0;
  for (std::size_t b = 0; b < B.size(); b++) n += B[b].rows();
  Matrix<complex> m(n, n, complex(0.0));
  std::size_t off = 0;
  for (std::size_t b = 0; b < B.size(); b++) {
    for (std::size_t i = 0; i < B[b].rows(); i++)
      for (std::size_t j = 0; j < B[b].cols(); j++) m(off + i, off + j) = complex(B[b](i, j));
    off += B[b].rows();
  }
  return m;
}

// A plain triple loop, so the reference values do not pass through the library's own
// multiplication. b must have as many rows as a has columns; this is not checked.
Matrix<complex> product(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> d(a.rows(), b.cols(), complex(0.0));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < b.cols(); j++)
      for (std::size_t k = 0; k < a.cols(); k++) d(i, j) += a(i, k) * b(k, j);
  return d;
}

// The conjugate transpose, which turns U A U^+ into the inverse transform when U and its dagger
// change places.
Matrix<complex> dagger(const Matrix<complex>& a) {
  Matrix<complex> d(a.cols(), a.rows());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d(j, i) = conj(a(i, j));
  return d;
}

// worst holds squared moduli, and the root is taken once at the end, so the result is the largest
// modulus of an elementwise difference. A shape mismatch gives 1e300 and fails any tolerance.
double difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e300;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) worst = std::max(worst, norm(a(i, j) - b(i, j)));
  return std::sqrt(worst);
}

// Hermitian blocks of the given sizes; those of size 0 are left without storage. T chooses real
// symmetric or complex blocks.
template <class T>
BlockedMatrix<T> random_blocked(std::mt19937_64& rng, const BaseList<std::size_t>& block_sizes,
                                double scale) {
  BlockedMatrix<T> H(block_sizes);
  for (std::size_t b = 0; b < H.size(); b++)
    if (!H[b].empty()) H[b] = testing::random_hermitian<T>(rng, block_sizes[b], scale);
  return H;
}

// Random unitaries: propagators of random Hamiltonians.
BlockedMatrix<complex> random_unitary(std::mt19937_64& rng, const BaseList<std::size_t>& s) {
  // The propagator of a Hermitian matrix is unitary, so no orthogonalisation is needed. Sizes of 0
  // pass through as empty blocks.
  BlockedMatrix<complex> U;
  propagator(U, random_blocked<complex>(rng, s, 4e3), 1e-4);
  return U;
}

// Blocks of 14 states so the larger ones take the library's BLAS paths.
const List<std::size_t> shapes = sizes({3, 1, 14, 2});

TEST(BlockedSimtrans, TransformsEqualTheDenseOnes) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  const BlockedMatrix<complex> U = random_unitary(rng, shapes);
  const BlockedMatrix<complex> A = random_blocked<complex>(rng, shapes, 1.0);
  const BlockedMatrix<double> R = random_blocked<double>(rng, shapes, 1.0);
  // Dense copies of all three operands; the references below depend only on these and on the plain
  // helpers.
  const Matrix<complex> dU = dense(U), dA = dense(A), dR = dense(R);
  const Matrix<complex> forward = product(product(dU, dA), dagger(dU));
  const Matrix<complex> inverse = product(product(dagger(dU), dA), dU);

  // The in-place forms overwrite X, so it is reset to A before the inverse is tried.
  BlockedMatrix<complex> X(A);
  unitary_simtrans(X, U);
  EXPECT_LT(difference(dense(X), forward), 1e-12);
  X = A;
  unitary_isimtrans(X, U);
  EXPECT_LT(difference(dense(X), inverse), 1e-12);

  // The first call has to size D, and the second has to overwrite the old result completely.
  BlockedMatrix<complex> D;
  unitary_simtrans(D, A, U);
  EXPECT_LT(difference(dense(D), forward), 1e-12);
  unitary_isimtrans(D, A, U);
  EXPECT_LT(difference(dense(D), inverse), 1e-12);
  // Destination and source are the same object here, so the transform may not read a block after
  // writing over it.
  D = A;
  unitary_isimtrans(D, D, U);
  EXPECT_LT(difference(dense(D), inverse), 1e-12);

  // Real blocks go into a complex destination, since a complex U gives complex elements in
  // general.
  unitary_simtrans(D, R, U);
  EXPECT_LT(difference(dense(D), product(product(dU, dR), dagger(dU))), 1e-12);
  unitary_isimtrans(D, R, U);
  EXPECT_LT(difference(dense(D), product(product(dagger(dU), dR), dU)), 1e-12);

  // Hermiticity and the trace survive.
  const Matrix<complex> dD = dense(D);
  // D now holds the inverse transform of R, so the trace is compared with that of R, not A. A
  // unitary transform keeps it, and keeps the result Hermitian.
  double tr = 0.0, tr0 = 0.0;
  for (std::size_t i = 0; i < dA.rows(); i++) {
    tr += dD(i, i).re;
    tr0 += dR(i, i).re;
  }
  EXPECT_NEAR(tr, tr0, 1e-12);
  EXPECT_LT(difference(dense(D), dagger(dense(D))), 1e-12);
}

TEST(BlockedSimtrans, BlocksWithoutStorageAreSkipped) {
  std::mt19937_64 rng(seed + 1);
  // The block in the middle has no storage. The result must keep it as a block, so that later
  // blocks stay at their index, while the dense form skips it.
  const List<std::size_t> with_gap = sizes({2, 0, 3});
  const BlockedMatrix<complex> U = random_unitary(rng, with_gap);
  const BlockedMatrix<complex> A = random_blocked<complex>(rng, with_gap, 1.0);
  BlockedMatrix<complex> D;
  unitary_isimtrans(D, A, U);
  ASSERT_EQ(D.size(), 3u);
  EXPECT_TRUE(D[1].empty());
  const Matrix<complex> dU = dense(U);
  EXPECT_LT(difference(dense(D), product(product(dagger(dU), dense(A)), dU)), 1e-12);
}

TEST(BlockedSimtrans, DiagonalTransforms) {
  std::mt19937_64 rng(seed + 2);
  const BlockedMatrix<complex> A = random_blocked<complex>(rng, shapes, 1.0);
  std::uniform_real_distribution<double> phase(-M_PI, M_PI);
  List<complex> values;
  List<std::size_t> lengths;
  for (std::size_t b = 0; b < shapes.size(); b++) {
    lengths.push_back(shapes[b]);
    // Each value has modulus 1, so the diagonal matrix is unitary and its inverse is the
    // conjugate. This is what lets the inverse transform below restore A.
    for (std::size_t i = 0; i < shapes[b]; i++) values.push_back(expi(phase(rng)));
  }
  // The 20 values are cut into rows of 3, 1, 14 and 2, one row for each block.
  const ListList<complex> u(lengths, values);
  Matrix<complex> du(values.size(), values.size(), complex(0.0));
  for (std::size_t i = 0; i < values.size(); i++) du(i, i) = values[i];

  BlockedMatrix<complex> X(A);
  // Element (i, j) is multiplied by u_i and the conjugate of u_j, so its phase turns by the
  // difference of the two phases and diagonal elements stay as they are.
  unitary_simtrans(X, u);
  EXPECT_LT(difference(dense(X), product(product(du, dense(A)), dagger(du))), 1e-13);
  unitary_isimtrans(X, u);
  EXPECT_LT(difference(dense(X), dense(A)), 1e-13);
  // The previous call brought X back to A, so this one gives the inverse transform of A itself.
  unitary_isimtrans(X, u);
  EXPECT_LT(difference(dense(X), product(product(dagger(du), dense(A)), du)), 1e-13);

  // A list one row short changes no block.
  const ListList<complex> short_u(sizes({3, 1, 14}), values.truncate(18));
  // X goes back to A so that the exact comparison after the two refusals can show that they
  // changed nothing. The short list has 3 + 1 + 14 = 18 values, so its first three rows fit their
  // blocks and only the last block is without a row; the count must be checked before the first
  // block is touched.
  X = A;
  expect_refusals({
      {"one row short", [&] { unitary_simtrans(X, short_u); }, "Mismatch", "unitary_simtrans"},
      {"inverse one row short", [&] { unitary_isimtrans(X, short_u); }, "Mismatch",
       "unitary_isimtrans"},
  });
  EXPECT_EQ(difference(dense(X), dense(A)), 0.0);
}

TEST(BlockedSimtrans, Refusals) {
  std::mt19937_64 rng(seed + 3);
  const BlockedMatrix<complex> U = random_unitary(rng, shapes);
  // Three blocks against the four of U, so it is refused by the number of blocks.
  BlockedMatrix<complex> other = random_blocked<complex>(rng, sizes({3, 1, 2}), 1.0);
  BlockedMatrix<complex> D;
  const BlockedMatrix<double> R = random_blocked<double>(rng, sizes({3}), 1.0);
  // This one has the right number of rows, 3 + 2 + 14 + 2 = 21 values, but its second row has 2
  // values for a block of 1 state. The count passes, and the refusal comes from the
  // multiplication, with (2 vs. 1) in its text.
  const ListList<complex> wrong_row(sizes({3, 2, 14, 2}), List<complex>(21, complex(1.0)));
  BlockedMatrix<complex> A = random_blocked<complex>(rng, shapes, 1.0);
  // The last two cases differ: no blocks against four is a mismatch, while no blocks on both sides
  // agree in number and end in the Undefined refusal.
  expect_refusals({
      {"in place", [&] { unitary_simtrans(other, U); }, "Mismatch", "unitary_simtrans"},
      {"inverse in place", [&] { unitary_isimtrans(other, U); }, "Mismatch", "unitary_isimtrans"},
      {"into", [&] { unitary_simtrans(D, other, U); }, "Mismatch", "unitary_simtrans"},
      {"inverse into", [&] { unitary_isimtrans(D, other, U); }, "Mismatch", "unitary_isimtrans"},
      {"real into", [&] { unitary_simtrans(D, R, U); }, "Mismatch", "unitary_simtrans"},
      {"real inverse into", [&] { unitary_isimtrans(D, R, U); }, "Mismatch", "unitary_isimtrans"},
      {"diagonal row length", [&] { unitary_simtrans(A, wrong_row); }, "Mismatch",
       "Multiply<2,1,2> (2 vs. 1)"},
      {"no blocks", [&] { unitary_simtrans(D, BlockedMatrix<complex>(), U); }, "Mismatch",
       "unitary_simtrans"},
      {"neither with blocks",
       [&] { unitary_isimtrans(D, BlockedMatrix<complex>(), BlockedMatrix<complex>()); },
       "Undefined", "BlockedMatrix<T>::row"},
  });
}

TEST(BlockedSimtrans, TraceMultiplyConjTranspose) {
  std::mt19937_64 rng(seed + 4);
  const BlockedMatrix<complex> X = random_unitary(rng, shapes);
  const BlockedMatrix<complex> Y = random_blocked<complex>(rng, shapes, 1.0);
  // The trace of X Y^+ is the sum of x_ij times the conjugate of y_ij, so it can be had without
  // forming a product. The test forms the product anyway and sums its diagonal.
  const Matrix<complex> expected = product(dense(X), dagger(dense(Y)));
  complex tr(0.0);
  for (std::size_t i = 0; i < expected.rows(); i++) tr += expected(i, i);
  const complex got = trace_multiply_conj_transpose(X, Y);
  EXPECT_NEAR(got.re, tr.re, 1e-12);
  EXPECT_NEAR(got.im, tr.im, 1e-12);
  // The single-matrix overload on the block of 14 states, against trace_multiply with the
  // conjugate transpose written out.
  const complex one = trace_multiply_conj_transpose(X[2], Y[2]);
  const complex one_tr = trace_multiply(X[2], dagger(Y[2]));
  EXPECT_NEAR(one.re, one_tr.re, 1e-12);
  EXPECT_NEAR(one.im, one_tr.im, 1e-12);

  // a and b differ in columns, 3 against 2. a and c agree in columns but not in elements, 2 * 3 =
  // 6 against 3 * 3 = 9, so that pair gets past the column check and is refused by dot.
  const Matrix<complex> a(2, 3, complex(1.0)), b(3, 2, complex(1.0)), c(3, 3, complex(1.0));
  const BlockedMatrix<complex> small = random_unitary(rng, sizes({3}));
  expect_refusals({
      {"columns", [&] { trace_multiply_conj_transpose(a, b); }, "Mismatch",
       "trace_multiply_conj_transpose (3 vs. 2)"},
      {"elements", [&] { trace_multiply_conj_transpose(a, c); }, "Mismatch", "dot (6 vs. 9)"},
      {"blocks", [&] { trace_multiply_conj_transpose(X, small); }, "Mismatch",
       "trace_multiply_conj_transpose"},
  });
}

TEST(BlockedSimtrans, RotateZ) {
  std::mt19937_64 rng(seed + 5);
  const BlockedMatrix<complex> U = random_unitary(rng, sizes({1, 2}));
  // One Fz value for each state: 1.5 for the block of one state, 0.5 and -0.5 for the block of
  // two.
  const ListList<double> Fz(sizes({1, 2}), list_of<double>({1.5, 0.5, -0.5}));
  const double angle = 0.7;
  const BlockedMatrix<complex> R = rotatez(U, Fz, angle);
  Matrix<complex> rz(3, 3, complex(0.0));
  // The rotation multiplies element (i, j) by expi(-angle * (Fz_i - Fz_j)). For states 1 and 2 the
  // difference is 1, so that element gets expi(-0.7), while diagonal elements keep their values.
  for (std::size_t i = 0; i < 3; i++) rz(i, i) = expi(-angle * Fz.row()[i]);
  EXPECT_LT(difference(dense(R), product(product(rz, dense(U)), dagger(rz))), 1e-14);
  // An angle of 0 must return the elements of U exactly.
  EXPECT_EQ(difference(dense(rotatez(U, Fz, 0.0)), dense(U)), 0.0);
  BlockedMatrix<complex> V(U);
  // One row of Fz against the two blocks of V.
  const ListList<double> short_fz(sizes({1}), list_of<double>({1.5}));
  expect_refusals({{"rows", [&] { rotatez_ip(V, short_fz, angle); }, "Mismatch",
                    "rotatez_ip"}});
}

// Three protons in mz blocks: traces of products against the full matrices.
const std::size_t H1 = labeltonuc("1H");

// Expands an operator to all eight states, including any block that is only implied by its
// transposed partner.
Matrix<complex> full_of(const BlockedOperator& op) {
  Matrix<complex> m;
  op.full(m);
  return m;
}

// Forms the whole product and sums its diagonal, so it does not depend on how the operators are
// blocked.
complex dense_trace(const Matrix<complex>& a, const Matrix<complex>& b) {
  const Matrix<complex> p = product(a, b);
  complex tr(0.0);
  for (std::size_t i = 0; i < p.rows(); i++) tr += p(i, i);
  return tr;
}

TEST(BlockedSimtrans, TraceMultiplyOfOperators) {
  const spin_system three(3, spin("1H"));
  // Blocking three protons on 1H sorts the 8 states by total mz into blocks of 1, 3, 3 and 1.
  const SpinOpGenerator gen(three, list_of<std::size_t>({H1}), 0);
  const BlockedOperator z0(gen, operator_spec(0, 'z'));
  // The last argument scales the operator, and full_of returns the scaled matrix, so the reference
  // needs no factor of its own.
  const BlockedOperator z1(gen, operator_spec(1, 'z'), 2.0);
  const BlockedOperator plus(gen, operator_spec(0, '+'));
  const BlockedOperator minus(gen, operator_spec(1, '-'));
  const BlockedOperator x(gen, operator_spec(2, 'x'));
  const BlockedOperator y(gen, operator_spec(0, 'y'));
  // Two raising (or lowering) operators share no block: their trace is 0.
  const BlockedOperator plus1(gen, operator_spec(1, '+'));
  const BlockedOperator minus0(gen, operator_spec(0, '-'));
  // Pointers, so the cases refer to the operators above without copying them; the operators must
  // outlive the array.
  struct Case {
    const char* name;
    const BlockedOperator* a;
    const BlockedOperator* b;
  };
  const Case cases[] = {
      {"z z", &z0, &z1}, {"- +", &minus, &plus}, {"x y", &x, &y},
      {"- x", &minus, &x}, {"+ x", &plus, &x},   {"x +", &x, &plus},
      {"+ +", &plus, &plus1}, {"- -", &minus, &minus0},
  };
  for (const Case& c : cases) {
    const complex got = trace_multiply(*c.a, *c.b);
    // The dense trace is the reference only if both patterns have the same structure; otherwise
    // trace_multiply must give 0, even for operators that could be multiplied as full matrices.
    const complex expected =
        c.a->pattern().samestructure(c.b->pattern())
            ? dense_trace(full_of(*c.a), full_of(*c.b))
            : complex(0.0);
    EXPECT_NEAR(got.re, expected.re, 1e-12) << c.name;
    EXPECT_NEAR(got.im, expected.im, 1e-12) << c.name;
  }
  // The z operators are not traceless against each other only through spin overlap.
  EXPECT_NEAR(trace_multiply(z0, z0).re, 2.0, 1e-12);
  // The two operators act on different spins and each is traceless on its own spin, so the trace
  // vanishes.
  EXPECT_NEAR(trace_multiply(minus, plus).re, 0.0, 1e-12);
  // Other patterns give 0.
  EXPECT_EQ(trace_multiply(z0, plus).re, 0.0);

  // Without a detection operator, the identity: the trace of the density matrix.
  const BlockedOperator shifted(gen, operator_spec(0, 'a'), 3.0);
  // The factor 3 times a trace of 4 over the eight states gives 12. The next check has a traceless
  // z operator, so it gives 0 whatever its factor.
  EXPECT_NEAR(trace_multiply(BlockedOperator(), shifted).re, 12.0, 1e-12);
  EXPECT_NEAR(trace_multiply(BlockedOperator(), z1).re, 0.0, 1e-12);
}

// The full matrix of per-block unitaries laid over the generator's states.
Matrix<complex> dense_over(const SpinOpGenerator& gen, const BlockedMatrix<complex>& U) {
  // The states of an mz block are not neighbours in the full space in general, so elements are
  // placed through gen.indices. This makes the result match what full() returns for an operator,
  // which dense() would not.
  const std::size_t n = gen.spinsystem().size();
  Matrix<complex> m(n, n, complex(0.0));
  for (std::size_t b = 0; b < U.size(); b++) {
    const BaseList<std::size_t> idx = gen.indices(b);
    for (std::size_t i = 0; i < idx.size(); i++)
      for (std::size_t j = 0; j < idx.size(); j++) m(idx[i], idx[j]) = U[b](i, j);
  }
  return m;
}

TEST(BlockedSimtrans, OperatorTransformEqualsTheDenseOne) {
  std::mt19937_64 rng(seed + 6);
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, list_of<std::size_t>({H1}), 0);
  // The sizes come from the generator, so there is one unitary for each of its blocks.
  const BlockedMatrix<complex> U = random_unitary(rng, gen.blocksizes());
  const Matrix<complex> dU = dense_over(gen, U);
  // Each case keeps its operator by value, as the original is needed again for the reference after
  // a copy has been transformed.
  struct Case {
    const char* name;
    BlockedOperator op;
  };
  const Case cases[] = {
      {"z, coherence 0", BlockedOperator(gen, operator_spec(1, 'z'))},
      {"+", BlockedOperator(gen, operator_spec(0, '+'))},
      {"-", BlockedOperator(gen, operator_spec(2, '-'))},
      {"x, hermitian", BlockedOperator(gen, operator_spec(1, 'x'))},
  };
  for (const Case& c : cases) {
    BlockedOperator X = c.op;
    // A block joining states of blocks r and c needs U_r on its left and the conjugate transpose
    // of U_c on its right; for coherence 0 the two are the same unitary. The hermitian x case also
    // checks that the block filled in from its partner is still right after the transform.
    X.unitary_simtrans(U);
    EXPECT_LT(difference(full_of(X), product(product(dU, full_of(c.op)), dagger(dU))), 1e-12)
        << c.name;
  }
  BlockedOperator none;
  BlockedOperator z(gen, operator_spec(0, 'z'));
  // Also 8 states in total, but in two blocks where the generator has four, so matching the number
  // of states is not enough.
  const BlockedMatrix<complex> wrong = random_unitary(rng, sizes({4, 4}));
  expect_refusals({
      {"no generator", [&] { none.unitary_simtrans(U); }, "Undefined",
       "BlockedOperator: unitary_simtrans"},
      {"coherence 0, other blocks", [&] { z.unitary_simtrans(wrong); }, "Mismatch",
       "unitary_simtrans"},
  });
}

}  // namespace blocked_simtrans_test
}  // namespace korvex
