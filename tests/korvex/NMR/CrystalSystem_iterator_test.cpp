// Transverse operators of periodic systems: the raising-operator elements between linked
// sets, the x, y, + and - operators built from them, product-operator sums, the pair walk
// and the refusals.
#include "korvex/NMR/CrystalSystem_iterator"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/nuclei"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "crystal_testing.h"

namespace korvex {
namespace CrystalSystem_iterator_test {

using crystal_testing::bond;
using crystal_testing::ring;
using testing::expect_refusals;

spin_system one_proton() { return spin_system(1, spin("1H")); }

// Starts from an empty destination, so rawmla, which adds onto what it finds, returns scale times
// the operator alone. The block pattern it fills is dropped here; a caller that needs it must call
// rawmla itself.
BlockedMatrix<complex> built(const CrystalOpGenerator& gen, const operator_spec& spec,
                             double scale = 1.0) {
  BlockedMatrix<complex> dest;
  block_pattern pattern;
  gen.rawmla(dest, pattern, spec, scale);
  return dest;
}

// Returns the largest |a(i,j) - conj(b(j,i))|, which is 0 when a is the conjugate transpose of b.
// Shapes that don't match give 1e300, so the caller's tolerance fails and no element is read out
// of range. Rectangular blocks are allowed.
double conj_transpose_distance(const Matrix<complex>& a, const Matrix<complex>& b) {
  if (a.rows() != b.cols() || a.cols() != b.rows()) return 1e300;
  double d = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d = std::max(d, abs(a(i, j) - conj(b(j, i))));
  return d;
}

// The k = 0 state with one spin down is (1/2) times the sum of four placements. Raising takes each
// placement to the all-up state with element 1, so the total is 4 * 1/2 = 2, the root of the four
// cells.
TEST(CrystalSystem_iterator, RaisingFromTheSingleDownSetIsRootN) {
  const spin_system H = one_proton();
  const CrystalOpGenerator gen(H, CrystalStructure(4), 0, 0);
  const operator_spec plus(0, '+');
  const block_pattern pattern(gen, plus, true);
  CrystalSystem_iterator it(gen, pattern, labeltonuc("1H"), 1, false);
  List<complex> acc;
  // set 0 is all up, set 2 the states with one spin down
  ASSERT_TRUE(it.fplus(acc, 0, 2, labeltonuc("1H")));
  // One element for each of the four wave numbers. The all-up state is unchanged by translation
  // and exists at k = 0 only, so the other three must vanish.
  ASSERT_EQ(acc.size(), 4u);
  EXPECT_NEAR(acc[0].re, 2.0, 1e-14);
  EXPECT_NEAR(acc[0].im, 0.0, 1e-14);
  for (std::size_t k = 1; k < 4; k++) EXPECT_NEAR(abs(acc[k]), 0.0, 1e-14) << k;
  // With the sets exchanged, raising would have to lead from all up to one down. The sets aren't
  // linked in that direction, and iplus reports this by returning false.
  EXPECT_FALSE(it.iplus(acc, 2, 0, 0));
  const BlockedMatrix<complex> P = built(gen, plus);
  // eigpointers maps a set and a wave number to the row or column inside the block, so the test
  // does not depend on how states are ordered there.
  const Matrix<int>& ep = gen.eigpointers();
  EXPECT_NEAR(P(0)(std::size_t(ep(0, 0)), std::size_t(ep(2, 0))).re, 2.0, 1e-14);
  // ... and nothing else into the all-up state
  for (std::size_t c = 0; c < P(0).cols(); c++)
    if (c != std::size_t(ep(2, 0))) {
      EXPECT_EQ(abs(P(0)(std::size_t(ep(0, 0)), c)), 0.0) << c;
    }
}

TEST(CrystalSystem_iterator, MinusIsConjugateTransposeOfPlusAndXYAreHermitian) {
  const spin_system HF = crystal_testing::ring{{"1H", "19F"}, 3, {0.0, 0.0}, {}}.unit_cell();
  struct Case {
    const char* name;
    CrystalOpGenerator gen;
  };
  const CrystalOpGenerator plain(HF, CrystalStructure(3), 0, 0);
  const CrystalOpGenerator symmetric(HF, CrystalStructure(3), 0, SpinOpGeneratorBase::eigsymmetry_flag);
  // Blocking by the mz of 1H makes the proton's + and - link different blocks, so P(b) and M(b)
  // may be rectangular, while + on the fluorine stays within one 1H mz value.
  const CrystalOpGenerator blocked(HF, CrystalStructure(3), labeltonuc("1H"), 0, 0);
  for (const CrystalOpGenerator* gen : {&plain, &symmetric, &blocked}) {
    for (const operator_spec& base :
         {operator_spec(0, '+'), operator_spec::nucleus_wide(labeltonuc("1H"), '+'),
          operator_spec(1, '+')}) {
      operator_spec minus = base;
      minus.op = '-';
      const BlockedMatrix<complex> P = built(*gen, base, 1.5), M = built(*gen, minus, 1.5);
      ASSERT_EQ(P.size(), M.size());
      double norm = 0.0;
      for (std::size_t b = 0; b < P.size(); b++) {
        EXPECT_LT(conj_transpose_distance(P(b), M(b)), 1e-14) << b;
        for (std::size_t k = 0; k < P(b).rows() * P(b).cols(); k++)
          norm = std::max(norm, abs(P(b).vector()[k]));
      }
      // Two all-zero operators would also pass the transpose check; this bound makes sure that
      // there was something to compare.
      EXPECT_GT(norm, 0.5);
    }
  }
  // Only the generators without mz blocks are used here: x on the proton changes its mz by one, so
  // it has no elements inside a single 1H mz block and no Hermitian square block to test.
  for (const CrystalOpGenerator* gen : {&plain, &symmetric}) {
    const BlockedMatrix<complex> X = built(*gen, operator_spec(0, 'x'));
    // Iy is (I+ - I-) / 2i, so scale 2 cancels the half and the comparison below needs only
    // factors of -i and +i.
    const BlockedMatrix<complex> Y = built(*gen, operator_spec(1, 'y'), 2.0);
    const BlockedMatrix<complex> P = built(*gen, operator_spec(1, '+'));
    const BlockedMatrix<complex> M = built(*gen, operator_spec(1, '-'));
    for (std::size_t b = 0; b < X.size(); b++) {
      EXPECT_LT(hamiltonian_testing::hermiticity_distance(X(b)), 1e-14) << b;
      EXPECT_LT(hamiltonian_testing::hermiticity_distance(Y(b)), 1e-14) << b;
      // y at scale 2 is -i I+ + i I-
      for (std::size_t i = 0; i < Y(b).rows(); i++)
        for (std::size_t j = 0; j < Y(b).cols(); j++) {
          const complex expected = complex(0.0, -1.0) * P(b)(i, j) + complex(0.0, 1.0) * M(b)(i, j);
          EXPECT_LT(abs(Y(b)(i, j) - expected), 1e-14);
        }
    }
  }
}

// Rounds each eigenvalue to whole millionths and counts equal keys, so 0.9999999999 and 1.0 both
// fall under 1000000 and the maps can be compared exactly. Eigenvalues further apart than rounding
// error still get separate keys.
std::map<long, int> weighted_spectrum(const BlockedMatrix<complex>& A, const CrystalOpGenerator& gen) {
  std::map<long, int> counts;
  for (double e : crystal_testing::weighted_eigenvalues(A, gen)) counts[std::lround(e * 1e6)]++;
  return counts;
}

TEST(CrystalSystem_iterator, FxOfFourCellsHasTheBinomialSpectrum) {
  const spin_system H = one_proton();
  // Four spins 1/2 have 16 states, and the total x component runs from -2 to 2 with C(4,k) states
  // at each value. The weighted counts must add up to the same 16 with and without
  // eigsymmetry_flag.
  const std::map<long, int> expected = {
      {-2000000, 1}, {-1000000, 4}, {0, 6}, {1000000, 4}, {2000000, 1}};
  for (int flags : {0, int(SpinOpGeneratorBase::eigsymmetry_flag)}) {
    const CrystalOpGenerator gen(H, CrystalStructure(4), 0, flags);
    const BlockedMatrix<complex> Fx = built(gen, operator_spec::nucleus_wide(labeltonuc("1H"), 'x'));
    EXPECT_EQ(weighted_spectrum(Fx, gen), expected) << flags;
  }
}

TEST(CrystalSystem_iterator, HamiltonianWithRFMatchesTheFullSpace) {
  const ring r{{"1H"}, 4, {1200.0}, {bond{0, 1, 0, 0.0, 8000.0}}};
  const spin_system cell = r.unit_cell();
  const HamiltonianStore<double> store = crystal_testing::value_store(r);
  const double nu = 6000.0;
  // The reference is the full space of 2^4 = 16 states with the same RF strength. It doesn't
  // depend on the flags, so one diagonalisation serves both passes.
  const std::vector<double> full =
      testing::lapack_eigenvalues(crystal_testing::full_hamiltonian(r, nu));
  for (int flags : {0, int(SpinOpGeneratorBase::eigsymmetry_flag)}) {
    const CrystalOpGenerator gen(cell, CrystalStructure(4), 0, flags);
    const BlockedStaticHamiltonian<complex> H(gen, store);
    // A copy, because the RF term is added to it in place. Both matrices come from the same
    // generator, which gives them the same block layout; the block-by-block sum relies on that.
    BlockedMatrix<complex> total(H.implementation());
    BlockedMatrix<complex> Fx;
    block_pattern pattern;
    gen.rawmla(Fx, pattern, operator_spec::nucleus_wide(labeltonuc("1H"), 'x'), nu);
    total += Fx;
    const std::vector<double> blocks = crystal_testing::weighted_eigenvalues(total, gen);
    // The tolerance is relative to the largest eigenvalue, since the frequencies run to thousands
    // and an absolute 1e-9 would ask for more digits than the diagonalisations keep.
    EXPECT_LT(crystal_testing::largest_distance(blocks, full),
              1e-9 * crystal_testing::largest_magnitude(full))
        << flags;
  }
}

// Builds a sum with a single term, the product of the factors times z. The factors are first
// copied to a vector because BaseList takes a non-const pointer and a count.
productoperator_spec term_of(const spin_system& sys, std::initializer_list<operator_spec> factors,
                             complex z) {
  productoperator_spec spec;
  const std::vector<operator_spec> list(factors);
  spec.add(BaseList<operator_spec>(long(list.size()), const_cast<operator_spec*>(list.data())), sys,
           z);
  return spec;
}

TEST(CrystalSystem_iterator, ProductOperatorSumsOfSingleSpinTerms) {
  const spin_system HH = crystal_testing::ring{{"1H", "1H"}, 3, {0.0, 0.0}, {}}.unit_cell();
  const CrystalOpGenerator gen(HH, CrystalStructure(3), 0, 0);
  // i I0+ equals i times the operator
  productoperator_spec imaginary = term_of(HH, {operator_spec(0, '+')}, complex(0.0, 1.0));
  BlockedMatrix<complex> dest;
  block_pattern pattern;
  gen.mla(dest, pattern, imaginary);
  const BlockedMatrix<complex> P = built(gen, operator_spec(0, '+'));
  ASSERT_EQ(dest.size(), P.size());
  for (std::size_t k = 0; k < P.row().size(); k++)
    EXPECT_LT(abs(dest.row()[k] - complex(0.0, 1.0) * P.row()[k]), 1e-15);
  // I0x + 2 I1z, then a further i I0+ added
  productoperator_spec sum = term_of(HH, {operator_spec(0, 'x')}, complex(1.0));
  // Appends a second term to the same spec, so one mla call below has to add an off-diagonal
  // operator and a diagonal one into the same blocks.
  sum.add(operator_spec(1, 'z'), complex(2.0));
  BlockedMatrix<complex> S;
  gen.mla(S, pattern, sum);
  const BlockedMatrix<complex> X = built(gen, operator_spec(0, 'x'));
  ListList<double> Iz;
  // Iz comes back as one diagonal per block with the factor 2 already in it, so it enters the
  // expected value without a further scale, and only where i == j.
  gen.Iz(Iz, 1, 2.0);
  for (std::size_t b = 0; b < S.size(); b++)
    for (std::size_t i = 0; i < S(b).rows(); i++)
      for (std::size_t j = 0; j < S(b).cols(); j++) {
        const complex expected = X(b)(i, j) + complex(i == j ? Iz(b)[i] : 0.0);
        EXPECT_LT(abs(S(b)(i, j) - expected), 1e-14);
      }
  // S still holds the first sum. mla must add to it and not clear it, hence the expected value
  // below has all three terms.
  gen.mla(S, pattern, imaginary);
  for (std::size_t b = 0; b < S.size(); b++)
    for (std::size_t i = 0; i < S(b).rows(); i++)
      for (std::size_t j = 0; j < S(b).cols(); j++) {
        const complex expected = X(b)(i, j) + complex(i == j ? Iz(b)[i] : 0.0) +
                                 complex(0.0, 1.0) * P(b)(i, j);
        EXPECT_LT(abs(S(b)(i, j) - expected), 1e-14);
      }
  const productoperator_spec two = term_of(HH, {operator_spec(0, '+'), operator_spec(1, '-')},
                                           complex(1.0));
  const productoperator_spec mixed = term_of(HH, {operator_spec(0, 'x')}, complex(1.0, 1.0));
  // A matrix with one block only, of the right size for the generator's first block, so that the
  // refusal comes from the count of blocks and not from their sizes.
  BlockedMatrix<complex> wrong(testing::list_of<std::size_t>({gen.blocksizes()[0]}));
  BlockedMatrix<complex> scratch;
  // Each entry is wrong in one respect: two factors in a term, a scale of 1 + i, the block count,
  // an unknown letter, and an upper-triangle walk combined with coherence order 1.
  expect_refusals({
      {"two spins", [&] { gen.mla(scratch, pattern, two); }, "Failed",
       "Can't use multi-spin productoperators with CrystalSystem"},
      {"mixed", [&] { gen.mla(scratch, pattern, mixed); }, "Failed",
       "productoperator_spec: scale factor must be pure real or pure imaginary"},
      {"block count", [&] { gen.rawmla(wrong, pattern, operator_spec(0, 'x')); }, "Mismatch",
       "rawmla"},
      {"letter", [&] { built(gen, operator_spec(0, 'a')); }, "Invalid parameter",
       "Operator must be x, y, + , or -"},
      {"upper", [&] { CrystalSystem_iterator it(gen, gen.diagpattern(), 0, 1, true); },
       "Internal error", "CrystalSystem_iterator: isupper incompatible with non-zero coherences"},
  });
}

TEST(CrystalSystem_iterator, WalkVisitsEveryFilteredPairOnceAndEndsAtOnceWithoutBlocks) {
  const spin_system H = one_proton();
  const CrystalOpGenerator gen(H, CrystalStructure(4), labeltonuc("1H"), 0, 0);
  // An empty pattern gives the walk nothing to visit. next must return false from the first call
  // on and leave r and c alone, which the 99 shows for r.
  CrystalSystem_iterator none(gen, block_pattern(), 0, 0, false);
  std::size_t r = 99, c = 99;
  EXPECT_FALSE(none.next(r, c));
  EXPECT_FALSE(none.next(r, c));
  EXPECT_EQ(r, 99u);
  // the default walk: pairs of sets of one mz block, block by block
  CrystalSystem_iterator all(gen);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<std::size_t> blocks;
  // Pairs are ordered, so a block with n sets gives n * n of them. With two spins down in four
  // cells there are two sets, neighbours (4 states) and opposite (2 states), hence 2 * 2 = 4
  // pairs; the other mz values give one each.
  while (all.next(r, c)) {
    pairs.emplace_back(r, c);
    blocks.push_back(all.blockcount());
  }
  // mz values hold 1, 1, 2, 1 and 1 sets
  EXPECT_EQ(pairs.size(), 1u + 1u + 4u + 1u + 1u);
  // Sorted block numbers mean that the walk finishes a block before it goes on to the next and
  // never returns to an earlier one.
  EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
  for (const auto& [row, col] : pairs)
    EXPECT_EQ(gen.mzindices()(0, row), gen.mzindices()(0, col));
}

}  // namespace CrystalSystem_iterator_test
}  // namespace korvex
