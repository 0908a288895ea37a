// Blocked operators and filters: arithmetic, identity factors, transposes, norms, full
// expansion, printing, spin-order and coherence filters, and their refusals.
#include "korvex/NMR/BlockedOperator"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/matrix_print"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace BlockedOperator_test {

using testing::Capture;
using testing::expect_refusals;
using testing::list_of;
using testing::printed;

// Nucleus index passed in the generators' blocking lists below. With it, three protons give four
// mz blocks for a coherence-0 operator; a generator built without a list keeps one block for the
// whole matrix.
const std::size_t bo_H = labeltonuc("1H");

// Largest modulus of the element-by-element difference, so one bound covers the real and imaginary
// parts together. Two empty matrices differ by 0.
double bo_difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  // Unlike shapes start at 1e300, which also stops the outer loop before an element outside either
  // matrix is read; the returned value then fails each tolerance used here.
  double worst = a.rows() == b.rows() && a.cols() == b.cols() ? 0.0 : 1e300;
  for (std::size_t i = 0; i < a.rows() && worst < 1e300; i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      worst = std::max(worst, std::hypot(a(i, j).re - b(i, j).re, a(i, j).im - b(i, j).im));
  return worst;
}

// The argument is taken by value, so the reference matrix handed in stays as it was. Zeros may
// become negative zeros, which still compare equal in bo_difference.
Matrix<complex> bo_negated(Matrix<complex> m) {
  for (complex& z : m) z = complex(-z.re, -z.im);
  return m;
}

// Expands the stored blocks into the dense matrix that the tests compare with spin_system::I. The
// operator must have a generator: full() throws Undefined without one, so an operator that may be
// empty has to be tested first.
Matrix<complex> bo_full(const BlockedOperator& op) {
  Matrix<complex> m;
  op.full(m);
  return m;
}

TEST(BlockedOperator, MlaSumsAndSwap) {
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, list_of<std::size_t>({bo_H}), 0);
  const BlockedOperator plus(gen, operator_spec(0, '+'));
  const BlockedOperator plus1(gen, operator_spec(1, '+'));
  const BlockedOperator z(gen, operator_spec(0, 'z'));

  BlockedOperator sum;
  // An mla into an empty operator takes over the source's generator and pattern, and its blocks
  // become the scaled source. The second mla then finds matching blocks and adds to them.
  sum.mla(plus, complex(0.0, 2.0));
  EXPECT_EQ(sum.generator(), &gen);
  EXPECT_TRUE(sum.identity_match().empty());
  EXPECT_TRUE(sum.pattern().sameas(plus.pattern()));
  sum.mla(plus1, 3.0);
  // The dense reference starts as I0+ and is scaled and added to in place, which works because
  // each element is read before it is overwritten. Spin 0 is the top bit of the state index, so
  // element (0, 4) ends as 2i from I0+ and (0, 2) as 3 from I1+.
  Matrix<complex> expected = three.I(0, '+');
  const Matrix<complex> p1 = three.I(1, '+');
  for (std::size_t i = 0; i < 8; i++)
    for (std::size_t j = 0; j < 8; j++)
      expected(i, j) = complex(0.0, 2.0) * expected(i, j) + 3.0 * p1(i, j);
  EXPECT_LE(bo_difference(bo_full(sum), expected), 1e-15);

  // Adding I1+ and taking I0+ away again must leave I1+ alone, so an error in the sign or in the
  // blocks addressed by either operator shows up in the remainder.
  BlockedOperator acc = plus;
  acc += plus1;
  acc -= plus;
  EXPECT_LE(bo_difference(bo_full(acc), p1), 1e-15);
  // Subtracting from an empty operator must give the negated source and not a plain copy of it.
  // The literal -1 at (0, 4), where spin 0 flips, checks this without relying on bo_negated.
  BlockedOperator negated;
  negated -= plus;
  const Matrix<complex> minus_plus = bo_negated(three.I(0, '+'));
  EXPECT_EQ(bo_difference(bo_full(negated), minus_plus), 0.0);
  EXPECT_EQ(bo_full(negated)(0, 4).re, -1.0);

  // swap exchanges only the blocks.
  BlockedOperator a = plus, b = plus1;
  a.swap(b);
  EXPECT_LE(bo_difference(bo_full(a), p1), 1e-15);
  EXPECT_LE(bo_difference(bo_full(b), three.I(0, '+')), 1e-15);

  // z has coherence 0 and plus has coherence +1, so their blocks cannot be paired. An undefined
  // source is a Mismatch for an operator that has blocks, but Undefined when the destination is
  // empty too, since there is then no structure to take over.
  BlockedOperator zc = z;
  const BlockedOperator undefined;
  expect_refusals({
      {"swap", [&] { a.swap(zc); }, "Mismatch",
       "BlockedOperator::swap: operator structures don't match"},
      {"+=", [&] { zc += plus; }, "Mismatch", "BlockedOperator+="},
      {"-=", [&] { zc -= plus; }, "Mismatch", "BlockedOperator-="},
      {"mla pattern", [&] { zc.mla(plus, 1.0); }, "Mismatch", "BlockedOperator:mla"},
      {"mla undefined", [&] { zc.mla(undefined, 1.0); }, "Mismatch", "BlockedOperator:mla"},
      {"mla both undefined",
       [&] {
         BlockedOperator e;
         e.mla(undefined, 1.0);
       },
       "Undefined", "Mla<N,0,N>"},
      {"full without generator",
       [&] {
         Matrix<complex> m;
         undefined.full(m);
       },
       "Undefined", "BlockedOperator: full"},
  });
}

// Two operators combined by +=, -=, mla and swap: either the full matrix equals the dense
// result, or the operation is refused with Mismatch because the patterns hold other blocks
// (coherence, hermitian flag or the nucleus they belong to), or because a complex factor
// would make a hermitian pattern's operator non-Hermitian; a refusal leaves both unchanged.
TEST(BlockedOperator, CombinationsOfUnlikePatterns) {
  // These systems are not const because nucleus() changes spins after construction. The changes
  // have to come before the generators are built from the systems.
  spin_system proton(1, spin("1H"));
  spin_system heteronuclear(2, spin("1H"));
  heteronuclear.nucleus(1, spin("13C"));
  spin_system three(3, spin("1H"));
  three.nucleus(2, spin("13C"));
  const std::size_t C = labeltonuc("13C");
  const SpinOpGenerator proton_gen(proton, list_of<std::size_t>({bo_H}), 0);
  const SpinOpGenerator heteronuclear_gen(heteronuclear, list_of<std::size_t>({bo_H, C}), 0);
  const SpinOpGenerator three_gen(three, list_of<std::size_t>({bo_H, C}), 0);
  // Holds references, so the systems and generators above must outlive the table; they are locals
  // of the same test and do.
  struct System {
    const char* name;
    const spin_system& sys;
    const SpinOpGenerator& gen;
  };
  const System systems[] = {{"1H", proton, proton_gen},
                            {"1H-13C", heteronuclear, heteronuclear_gen},
                            {"1H-1H-13C", three, three_gen}};
  struct Pair {
    std::size_t spin_a;
    char a;
    std::size_t spin_b;
    char b;
    bool combines;  // by +=, -=, real mla and swap
  };
  // Rows for spin 0 alone, so they fit the one-spin system as well. Ix and Iy combine because both
  // use the hermitian pattern with the same blocks; I+ and Ix do not, although both connect states
  // one flip apart, because their hermitian flags differ.
  const Pair pairs[] = {
      {0, '+', 0, '-', false}, {0, '+', 0, 'x', false}, {0, 'x', 0, 'y', true},
      {0, 'z', 0, 'x', false}, {0, '+', 0, '+', true},  {0, 'x', 0, 'x', true},
  };
  // Across nuclei: heteronuclear I+ and S+ hold other blocks, and Iz and Sz are indexed
  // by their own nucleus.
  const Pair heteronuclear_pairs[] = {{0, '+', 1, '+', false}, {0, 'x', 1, 'x', false},
                                      {0, 'z', 1, 'z', false}};
  // Spins 0 and 1 are both protons here, so their operators share blocks and combine across spins;
  // spin 2 is the carbon. The last row has spins of one nucleus but opposite coherence, which is
  // enough for a refusal.
  const Pair three_pairs[] = {{0, '+', 1, '+', true}, {0, 'x', 1, 'y', true},
                              {0, '+', 2, '+', false}, {1, '-', 0, '+', false}};
  const char* const operations[] = {"+=", "-=", "mla", "mla complex", "swap"};
  // The imaginary part must not be zero: a complex value that is really real is accepted for
  // hermitian patterns, as the last mla of this test shows.
  const complex s(0.5, -2.0);
  for (const System& system : systems) {
    std::vector<Pair> table(std::begin(pairs), std::end(pairs));
    // The extra rows name spins that smaller systems lack, so they are added by spin count. The
    // tables come to 6, 9 and 10 rows, and with five operations each the loops check 125
    // combinations.
    if (system.sys.nspins() == 2)
      table.insert(table.end(), std::begin(heteronuclear_pairs), std::end(heteronuclear_pairs));
    if (system.sys.nspins() == 3)
      table.insert(table.end(), std::begin(three_pairs), std::end(three_pairs));
    for (const Pair& pair : table) {
      const BlockedOperator a(system.gen, operator_spec(pair.spin_a, pair.a));
      const BlockedOperator b(system.gen, operator_spec(pair.spin_b, pair.b));
      const Matrix<complex> A = system.sys.I(pair.spin_a, pair.a);
      const Matrix<complex> B = system.sys.I(pair.spin_b, pair.b);
      for (const char* operation : operations) {
        SCOPED_TRACE(::testing::Message() << system.name << ": I" << pair.spin_a << pair.a << ' '
                                          << operation << " I" << pair.spin_b << pair.b);
        // Fresh copies for each operation keep one result from leaking into the next. The expected
        // matrices start as the untouched operands and change only after the blocked operation has
        // returned.
        BlockedOperator x = a, y = b;
        Matrix<complex> expected = A, other = B;
        const std::string op = operation;
        // A hermitian pattern holds Hermitian operators only: no complex factor.
        const bool combines = pair.combines && !(op == "mla complex" && a.pattern().hermitian);
        // Set in each branch before the operation runs, so that the handler knows which text the
        // refusal should carry. The three mla and swap texts differ from those of += and -=.
        std::string message;
        try {
          if (op == "+=") {
            message = "BlockedOperator+=";
            x += y;
            for (std::size_t i = 0; i < A.size(); i++) expected.vector()[i] += B.vector()[i];
          } else if (op == "-=") {
            message = "BlockedOperator-=";
            x -= y;
            for (std::size_t i = 0; i < A.size(); i++) expected.vector()[i] -= B.vector()[i];
          } else if (op == "mla") {
            message = "BlockedOperator:mla";
            x.mla(y, -3.0);
            for (std::size_t i = 0; i < A.size(); i++) expected.vector()[i] += -3.0 * B.vector()[i];
          } else if (op == "mla complex") {
            message = "BlockedOperator:mla";
            x.mla(y, s);
            for (std::size_t i = 0; i < A.size(); i++) expected.vector()[i] += s * B.vector()[i];
          } else {
            message = "BlockedOperator::swap: operator structures don't match";
            x.swap(y);
            expected = B;
            other = A;
          }
          // Reached only when nothing was thrown, so a combination that should have been refused
          // fails here. For Ix with Iy the real mla must arrive here while the complex one must
          // not; for I+ with I+ both must.
          EXPECT_TRUE(combines) << "combined";
        } catch (const Mismatch& refusal) {
          EXPECT_FALSE(combines) << "refused";
          EXPECT_EQ(std::string(refusal.what()), message);
          expected = A;
          other = B;
        }
        // Runs after success and refusal alike. After a refusal the expected matrices are the
        // original operands, so an operation that changed some blocks before throwing is caught;
        // after a success this also shows that the source of +=, -= and mla is unchanged.
        EXPECT_LE(bo_difference(bo_full(x), expected), 1e-15);
        EXPECT_LE(bo_difference(bo_full(y), other), 1e-15);
      }
    }
  }
  // Into an operator without blocks as well: i Ix has no hermitian form.
  const BlockedOperator x(proton_gen, operator_spec(0, 'x'));
  // The refused mla must not leave a generator or blocks behind, hence the check for empty. The
  // next factor is also of type complex but has no imaginary part, so it is the value and not the
  // type that decides.
  BlockedOperator none;
  expect_refusals({{"complex factor of x", [&] { none.mla(x, complex(0.0, 1.0)); }, "Mismatch",
                    "BlockedOperator:mla"}});
  EXPECT_TRUE(none.empty());
  none.mla(x, complex(-1.0));
  EXPECT_LE(bo_difference(bo_full(none), bo_negated(proton.I(0, 'x'))), 1e-15);
}

// Assignment takes every part of the source, between operators of unlike patterns and
// generators; an operator assigned again and matched again keeps its identity list's block.
TEST(BlockedOperator, AssignmentTakesEveryPart) {
  const spin_system three(3, spin("1H")), pair(2, spin("1H"));
  const SpinOpGenerator gen3(three, list_of<std::size_t>({bo_H}), 0);
  const SpinOpGenerator gen2(pair, list_of<std::size_t>({bo_H}), 0);
  const BlockedOperator plus(gen3, operator_spec(0, '+'));
  // Chosen to differ from plus in generator, spin count and coherence, and given an identity list,
  // so a part that assignment left behind would show in the comparison.
  BlockedOperator z(gen2, operator_spec(1, 'z'), 2.0);
  z.match_identity();
  // Compares the structure first and the elements last. The short-circuit matters: full() is
  // called only when both operators hold blocks, because it throws for one without a generator.
  const auto same = [](const BlockedOperator& a, const BlockedOperator& b) {
    bool equal = a.generator() == b.generator() && a.pattern().sameas(b.pattern()) &&
                 a.nmz() == b.nmz() && a.structure_blocks() == b.structure_blocks() &&
                 a.mz_inversion_sign() == b.mz_inversion_sign() && a.empty() == b.empty() &&
                 a.identity_match().size() == b.identity_match().size();
    for (std::size_t i = 0; equal && i < a.identity_match().size(); i++)
      equal = a.identity_match()[i] == b.identity_match()[i];
    if (equal && !a.empty()) equal = bo_difference(bo_full(a), bo_full(b)) == 0.0;
    return equal;
  };
  BlockedOperator op = z;
  EXPECT_TRUE(same(op, z));
  // Remembers the address of the list's storage. Assigning plus empties the list without releasing
  // that storage, and the next match must fill it again: Iz on two spins and I+ on three both have
  // three blocks, so the old storage is large enough.
  const complex* const factors = op.identity_match().vector();
  op = plus;
  EXPECT_TRUE(same(op, plus));
  EXPECT_TRUE(op.identity_match().empty());
  op.match_identity();
  EXPECT_EQ(op.identity_match().vector(), factors) << "the list's block kept";
  op = z;
  EXPECT_TRUE(same(op, z));
  op = BlockedOperator();
  EXPECT_TRUE(same(op, BlockedOperator()));
  EXPECT_EQ(op.generator(), nullptr);
  // Self-assignment, here through a reference to an operator that is already empty, must leave it
  // empty.
  const BlockedOperator& alias = op;
  op = alias;
  EXPECT_TRUE(op.empty());
}

TEST(BlockedOperator, IdentityFactors) {
  const spin_system pair(2, spin("1H"));
  const SpinOpGenerator gen(pair, list_of<std::size_t>({bo_H}), 0);
  BlockedOperator op(gen, operator_spec(0, 'z'));
  // Blocks 1 x 1, 2 x 2, 1 x 1.
  op.matrix()(1)(0, 0) = op.matrix()(1)(1, 1) = 2.0;
  // Tests that the match is exact: the diagonal is a perfect 2, 2, yet an off-diagonal element of
  // 1e-300 is enough for a factor of 0. The untouched 1 x 1 blocks match trivially and give their
  // own Iz values, 0.5 and -0.5.
  op.matrix()(1)(0, 1) = 1e-300;
  op.matrix()(1)(1, 0) = 0.0;
  op.match_identity();
  ASSERT_EQ(op.identity_match().size(), 3u);
  EXPECT_EQ(op.identity_match()[0].re, 0.5);
  EXPECT_EQ(op.identity_match()[1].re, 0.0);
  EXPECT_EQ(op.identity_match()[2].re, -0.5);

  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen3(three, list_of<std::size_t>({bo_H}), 0);
  BlockedOperator five(gen3, operator_spec(0, 'z'));
  five.matrix() = complex(0.0);
  // Block 1 of three spins is 3 x 3, and its off-diagonal elements were zeroed just above, so it
  // becomes 5i times the identity. The factor must come back as a complex number, not just a real
  // part.
  for (std::size_t i = 0; i < 3; i++) five.matrix()(1)(i, i) = complex(0.0, 5.0);
  five.match_identity();
  EXPECT_EQ(five.identity_match()[1].im, 5.0);
  {
    std::ostringstream verbose;
    five.print(verbose, true);
    EXPECT_EQ(verbose.str().substr(0, 114),
              "Coherence: 0  Blocks: 4  Hermitian: No  Using mz symmetry: No\n"
              "Is matched to identity matrix: Yes\nmz eigenvalue: 0\n");
  }
  // apply with an all-true mask changes nothing but forgets the factors.
  const spinorder_spec all(3, list_of<std::size_t>({0, 1, 2, 3}));
  // Spin orders 0 to 3 are all that three spins can have, so the mask lets every element through.
  // It is built from five's own pattern, as apply requires.
  const BlockedFilter pass(gen3, five.pattern(), all);
  const Matrix<complex> before = bo_full(five);
  five.apply(pass);
  EXPECT_TRUE(five.identity_match().empty());
  EXPECT_EQ(bo_difference(bo_full(five), before), 0.0);
  // Transposes of a non-hermitian pattern drop their factors.
  BlockedOperator plus(gen3, operator_spec(0, '+'));
  plus.match_identity();
  BlockedOperator t;
  transpose(t, plus);
  EXPECT_TRUE(t.identity_match().empty());
  // Here the destination already holds blocks and factors of another operator. conj_transpose must
  // replace its pattern, giving coherence -1, and must not leave the old factors attached to the
  // new blocks.
  BlockedOperator ct = five;
  ct.match_identity();
  conj_transpose(ct, plus);
  EXPECT_TRUE(ct.identity_match().empty());
  EXPECT_EQ(ct.pattern().coherence, -1);
  five.mla(five, 1.0);
  EXPECT_TRUE(five.identity_match().empty());
  EXPECT_EQ(printed(BlockedOperator()), "<empty>\n");
}

TEST(BlockedOperator, TransposesAndNorms) {
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, list_of<std::size_t>({bo_H}), 0);
  BlockedOperator op(gen, operator_spec(1, '+'));
  // The complex coefficient makes the plain and the conjugate transpose differ; with real elements
  // alone the sign checks below would pass for either one.
  op.mla(BlockedOperator(gen, operator_spec(2, '+')), complex(0.5, 0.25));
  BlockedOperator ct;
  conj_transpose(ct, op);
  EXPECT_EQ(ct.pattern().coherence, -1);
  // Block k of the result is the transpose of block k of the source, so the block order is kept
  // and rows and columns swap within each block.
  for (std::size_t k = 0; k < op.matrix().size(); k++) {
    EXPECT_EQ(ct.matrix().rows(k), op.matrix().cols(k));
    EXPECT_EQ(ct.matrix().cols(k), op.matrix().rows(k));
  }
  const Matrix<complex> f = bo_full(op), g = bo_full(ct);
  for (std::size_t i = 0; i < 8; i++)
    for (std::size_t j = 0; j < 8; j++) {
      EXPECT_EQ(g(j, i).re, f(i, j).re);
      EXPECT_EQ(g(j, i).im, -f(i, j).im);
    }
  BlockedOperator back;
  conj_transpose(back, ct);
  EXPECT_EQ(bo_difference(bo_full(back), f), 0.0);
  // Source and destination are the same object. back holds f at this point and must end as g, so
  // the transpose cannot overwrite elements it has yet to read.
  conj_transpose(back, back);
  EXPECT_EQ(bo_difference(bo_full(back), g), 0.0);
  BlockedOperator tr;
  transpose(tr, op);
  EXPECT_EQ(bo_full(tr)(gen.indices(1)[0], 0).im, f(0, gen.indices(1)[0]).im);

  // A hermitian pattern counts each mirror block.
  const BlockedOperator x(gen, operator_spec::nucleus_wide(bo_H, 'y'));
  // Sums just the blocks in memory, one half of Fy. The full trace is 3 x 8 / 4 = 6, so this sum
  // is 3 and norm() has to double it.
  double stored = 0.0;
  for (std::size_t k = 0; k < x.matrix().size(); k++)
    for (const complex& zz : x.matrix()(k)) stored += zz.re * zz.re + zz.im * zz.im;
  EXPECT_DOUBLE_EQ(x.norm(), 2.0 * stored);
  EXPECT_DOUBLE_EQ(x.norm(), 3.0 * 8.0 / 4.0);  // tr(Fy^2) = 3 x 8 / 4
  BlockedOperator xt;
  transpose(xt, x);
  // Fy is Hermitian, so exchanging row and column is the same as conjugating: the transpose has
  // the opposite imaginary part. The stored half must therefore change sign even though the
  // pattern is its own transpose.
  EXPECT_EQ(bo_full(xt)(0, gen.indices(1)[0]).im, -bo_full(x)(0, gen.indices(1)[0]).im);

  // Under mz symmetry a block that stands for itself and its mirror counts twice.
  std::string ignored;
  {
    Capture quiet(std::cerr);
    const SpinOpGenerator folded(three, list_of<std::size_t>({bo_H}), 0x08);
    const BlockedOperator fz(folded, operator_spec(0, 'z'));
    EXPECT_EQ(fz.matrix().size(), 2u);
    // The two stored blocks are 1 x 1 and 3 x 3 with squares of 0.25, so they sum to 0.25 + 0.75 =
    // 1; doubling for the mirrors gives 2 = 8 / 4.
    double blocks = 0.0;
    for (std::size_t k = 0; k < 2; k++)
      for (const complex& zz : fz.matrix()(k)) blocks += zz.re * zz.re;
    EXPECT_DOUBLE_EQ(fz.norm(), 2.0 * blocks);
    EXPECT_DOUBLE_EQ(fz.norm(), 8.0 / 4.0);
    // Tr(I1z^2) = 2^n / 4 and Tr(I1+ I1-) = 2^n / 2 whatever the folding: the middle mz
    // block of four spins and the middle pair of three are their own mirrors, counted once.
    const spin_system four(4, spin("1H"));
    const SpinOpGenerator folded4(four, list_of<std::size_t>({bo_H}), 0x08);
    // Four spins have mz blocks of 1, 4, 6, 4 and 1 states. The first two count twice and the
    // middle one once: 2 x (0.25 + 1) + 1.5 = 4. Doubling the middle block as well would give 5.5.
    EXPECT_DOUBLE_EQ(BlockedOperator(folded4, operator_spec(0, 'z')).norm(), 16.0 / 4.0);
    EXPECT_DOUBLE_EQ(BlockedOperator(folded4, operator_spec(1, '+')).norm(), 16.0 / 2.0);
    // I2+ on three spins has 1, 2 and 1 unit elements in its three blocks. The outer pair counts
    // as 2 x 1 and the self-mirrored middle block as 2, giving 4.
    EXPECT_DOUBLE_EQ(BlockedOperator(folded, operator_spec(2, '+')).norm(), 8.0 / 2.0);
  }
}

TEST(BlockedFilter, CoherenceFilters) {
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, list_of<std::size_t>({bo_H}), 0);
  const BlockedOperator fx(gen, operator_spec::nucleus_wide(bo_H, 'x'));
  // The element type of the list selects the kind of filter: int values are coherences, while
  // std::size_t values are spin orders. Both signs are needed here because a hermitian pattern
  // stores one half for the two.
  const spinorder_spec both(3, list_of<int>({1, -1}));
  const BlockedFilter pass(gen, fx.pattern(), both);
  EXPECT_TRUE(pass.any());
  BlockedOperator filtered = fx;
  filtered.apply(pass);
  EXPECT_EQ(bo_difference(bo_full(filtered), bo_full(fx)), 0.0);
  Matrix<bool> mask;
  pass.full(mask);
  for (std::size_t i = 0; i < 8; i++)
    for (std::size_t j = 0; j < 8; j++) EXPECT_EQ(mask(i, j), mask(j, i));
  // States 0 and 1 differ by one flip, which is coherence 1 and passes. (0, 0) is coherence 0 and
  // (0, 3) has two flips, so both lie outside the pattern and expand to false.
  EXPECT_TRUE(mask(0, 1));
  EXPECT_FALSE(mask(0, 0));
  EXPECT_FALSE(mask(0, 3));

  // The pattern of + with coherence -1: nothing passes.
  const BlockedOperator plus(gen, operator_spec(0, '+'));
  const spinorder_spec minus_one(3, list_of<int>({-1}));
  const BlockedFilter none(gen, plus.pattern(), minus_one);
  EXPECT_FALSE(none.any());
  BlockedOperator scaled = plus;
  // scale multiplies the elements that the mask passes and leaves the others alone, unlike apply,
  // which clears them. With an empty mask the factor 7 therefore has no effect.
  scaled.scale(none, 7.0);
  EXPECT_EQ(bo_difference(bo_full(scaled), bo_full(plus)), 0.0);
  const spinorder_spec plus_one(3, list_of<int>({1}));
  const BlockedFilter some(gen, plus.pattern(), plus_one);
  scaled.scale(some, complex(0.0, 2.0));
  EXPECT_EQ(bo_full(scaled)(0, 4).im, 2.0);

  // Per-spin entries: bit 0 of a spin mask is the last spin. Spin 2 must keep coherence 0,
  // spins 0 and 1 may take +1.
  spinorder_spec entries(3, true);
  entries.add(list_of<std::size_t>({2}), list_of<int>({0}));
  entries.add(list_of<std::size_t>({0, 1}), list_of<int>({1}));
  const BlockedFilter per_spin(gen, plus.pattern(), entries);
  Matrix<bool> m;
  per_spin.full(m);
  // <aaa| |baa> (I0+) passes, <aab| |aaa>-type elements of spin 2 do not.
  EXPECT_TRUE(m(0, 4));
  // State 2 is binary 010, a flip of spin 1, which its entry allows. State 1 is binary 001, a flip
  // of spin 2, which must keep coherence 0, so that element is masked although its total coherence
  // is also +1.
  EXPECT_TRUE(m(0, 2));
  EXPECT_FALSE(m(0, 1));
  EXPECT_NE(printed(per_spin).find("Coherence: 1  Blocks: 3"), std::string::npos);

  // A filter fits the pattern it was built for: pass belongs to the Fx blocks, so an Iz operator
  // refuses it. The +1 filter on the hermitian pattern is refused at construction, since the -1
  // half would be missing.
  BlockedOperator wrong(gen, operator_spec(0, 'z'));
  BlockedMatrix<bool> empty_blocks;
  expect_refusals({
      {"hermitian", [&] { BlockedFilter f(gen, fx.pattern(), plus_one); }, "Failed",
       "BlockedFilter: hermitian block structure is incompatible with non-hermitian filter matrix"},
      {"apply", [&] { wrong.apply(pass); }, "Mismatch", "BlockedOperator::apply"},
      {"scale", [&] { wrong.scale(pass, 2.0); }, "Mismatch", "BlockedOperator::scale"},
  });
}

TEST(BlockedFilter, SpinOrderFilters) {
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, 0);
  // Double spin order only: I0z I1z passes, I0z does not.
  productoperator_spec zz;
  // I0+ I1- flips two spins in opposite senses, so its total coherence is 0 while its spin order
  // is 2. The const_cast is there because BaseList is built from a pointer to non-const elements.
  const operator_spec two[2] = {operator_spec(0, '+'), operator_spec(1, '-')};
  zz.add(BaseList<operator_spec>(2, const_cast<operator_spec*>(two)), three);
  const BlockedOperator flip(gen, zz);
  const spinorder_spec order2(3, list_of<std::size_t>({2}));
  const BlockedFilter f(gen, flip.pattern(), order2);
  BlockedOperator kept = flip;
  kept.apply(f);
  EXPECT_EQ(bo_difference(bo_full(kept), bo_full(flip)), 0.0);
  // I0x flips a single spin, which is order 1, so the order-2 filter clears it. Without mz
  // blocking it has the same one-block pattern as flip, so apply accepts the filter.
  BlockedOperator gone(gen, operator_spec(0, 'x'));
  gone.apply(f);
  for (const complex& z : bo_full(gone)) EXPECT_EQ(z.re, 0.0);

  const spin_system quad(2, spin("2H"));
  const SpinOpGenerator qgen(quad, 0);
  const BlockedOperator qz(qgen, operator_spec(0, 'z'));
  // Orders 0 to 2 are all valid for two spins, so the refusal comes from the spin-1 nuclei and not
  // from the requested orders.
  const spinorder_spec any(2, list_of<std::size_t>({0, 1, 2}));
  expect_refusals({
      {"not spin-1/2", [&] { BlockedFilter g(qgen, qz.pattern(), any); }, "Failed",
       "spin order filter only implemented for spin-1/2 nuclei"},
  });
  // The filter prints its pattern and its mask blocks.
  EXPECT_EQ(printed(f).substr(0, 62),
            "Coherence: 0  Blocks: 1  Hermitian: No  Using mz symmetry: No\n");
}

}  // namespace BlockedOperator_test
}  // namespace korvex
