// Blocked operators over the crystal generator: the (mz, k) blocks of an operator
// specification, norms and traces that count the blocks standing for their conjugates, and
// the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/blocked_simtrans"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace BlockedOperator_crystal_test {

using testing::expect_refusals;

productoperator_spec nucleus_op(const char* label, char letter) {
  return productoperator_spec(operator_spec::nucleus_wide(labeltonuc(label), letter));
}

// A ring of N cells of one proton, with or without mz blocking and eigenvalue symmetry.
CrystalOpGenerator ring_generator(const spin_system& cell, std::size_t N, bool blocked,
                                  bool eigsymmetry) {
  const int flags = eigsymmetry ? SpinOpGeneratorBase::eigsymmetry_flag : 0;
  if (blocked) return CrystalOpGenerator(cell, CrystalStructure(N), labeltonuc("1H"), 0, flags);
  return CrystalOpGenerator(cell, CrystalStructure(N), 0, flags);
}

// In every layout, |Fx|^2 = tr(Fx Fx) = N 2^N / 4 and tr(F- Fx) = N 2^N / 4 for the N spins of
// the ring, the conjugate blocks counted through their weight; the operator carries the
// generator's blocks.
TEST(BlockedOperator_crystal, NormsAndTracesCountEveryBlock) {
  const spin_system cell = hamiltonian_testing::labelled_system({"1H"});
  for (std::size_t N : {3, 4, 5})
    for (bool blocked : {false, true})
      for (bool eigsymmetry : {false, true}) {
        const std::string where = std::to_string(N) + (blocked ? " blocked" : "") +
                                  (eigsymmetry ? " eigsymmetry" : "");
        const CrystalOpGenerator gen = ring_generator(cell, N, blocked, eigsymmetry);
        const BlockedOperator Fx(static_cast<const SpinOpGeneratorBase&>(gen),
                                 nucleus_op("1H", 'x'));
        const BlockedOperator Fminus(gen, nucleus_op("1H", '-'));
        EXPECT_EQ(Fx.generator(), &gen) << where;
        EXPECT_EQ(Fx.eigblocks(), gen.eigblocks()) << where;
        EXPECT_EQ(Fx.matrix().size(), Fx.pattern().blocks * gen.eigblocks()) << where;
        const double expected = double(N) * double(1u << N) / 4.0;
        EXPECT_NEAR(Fx.norm(), expected, 1e-12 * expected) << where;
        const complex t = trace_multiply(Fminus, Fx);
        EXPECT_NEAR(t.re, expected, 1e-12 * expected) << where;
        EXPECT_NEAR(t.im, 0.0, 1e-12 * expected) << where;
        // the identity against Fz^2 - its trace: sum over states of mz^2 = N 2^N / 4
        BlockedOperator Fz(gen, nucleus_op("1H", 'z'));
        EXPECT_NEAR(trace_multiply(Fz, Fz).re, expected, 1e-12 * expected) << where;
      }
}

TEST(BlockedOperator_crystal, SpinOfTheCellStandsForItInEveryCell) {
  const spin_system cell = hamiltonian_testing::labelled_system({"1H", "19F"});
  const CrystalOpGenerator gen(cell, CrystalStructure(3), 0, 0);
  const BlockedOperator I1x(gen, operator_spec(0, 'x'));
  const BlockedOperator F1x(gen, nucleus_op("1H", 'x'));
  ASSERT_EQ(I1x.matrix().size(), F1x.matrix().size());
  for (std::size_t k = 0; k < I1x.matrix().row().size(); k++)
    EXPECT_LT(abs(I1x.matrix().row()[k] - F1x.matrix().row()[k]), 1e-14) << k;
}

TEST(BlockedOperator_crystal, Refusals) {
  const spin_system cell = hamiltonian_testing::labelled_system({"1H", "1H"});
  const CrystalOpGenerator gen(cell, CrystalStructure(3), 0, 0);
  productoperator_spec product;
  const operator_spec factors[2] = {operator_spec(0, 'z'), operator_spec(1, 'z')};
  product.add(BaseList<operator_spec>(2, const_cast<operator_spec*>(factors)), cell);
  const BlockedOperator Fx(gen, nucleus_op("1H", 'x'));
  Matrix<complex> full;
  expect_refusals({
      {"product", [&] { BlockedOperator op(gen, product); }, "Failed",
       "Can't use multi-spin productoperators with CrystalSystem"},
      {"full", [&] { Fx.full(full); }, "Failed",
       "BlockedOperator: full matrix not available for periodic systems"},
  });
}

}  // namespace BlockedOperator_crystal_test
}  // namespace korvex
