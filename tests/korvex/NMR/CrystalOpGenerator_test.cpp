// The crystal operator generator: (mz, k) block structure, weights, set-up report, diagonal
// operators with their cache, printing and refusals.
#include "korvex/NMR/CrystalOpGenerator"

#include <gtest/gtest.h>

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/HamiltonianStore"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/Permutation"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace CrystalOpGenerator_test {

using testing::Capture;
using testing::expect_refusals;

// Every spin starts as the first label and is then overwritten in order, so the list needs at
// least one label: with an empty list, begin() would be dereferenced past the end.
spin_system cell_of(std::initializer_list<const char*> labels) {
  spin_system sys(labels.size(), spin(*labels.begin()));
  std::size_t k = 0;
  for (const char* label : labels) sys.nucleus(k++, spin(label));
  return sys;
}

// Collects the sizes along k for one mz block v, so that a whole row of the block structure can be
// compared in one expectation.
std::vector<std::size_t> dims_of(const CrystalOpGenerator& gen, std::size_t v) {
  std::vector<std::size_t> d;
  for (std::size_t k = 0; k < gen.eigblocks(); k++) d.push_back(gen.size(v, k));
  return d;
}

// Counts each block size as often as its weight says. The sum has to come back to the full number
// of states, 2 to the power of cells times spins per cell, even when conjugate k blocks are folded
// together.
std::size_t weighted_states(const CrystalOpGenerator& gen) {
  std::size_t total = 0;
  for (std::size_t v = 0; v < gen.mzblocks(); v++)
    for (std::size_t k = 0; k < gen.eigblocks(); k++)
      total += gen.size(v, k) * std::size_t(gen.blockweight(k));
  return total;
}

// The 16 states of four spins-1/2 fall into translation sets of sizes 1, 1, 4, 4, 4 and 2. A set
// has a state in k only if its size allows it: all six reach k = 0, the three sets of four reach
// every k, and the pair adds one state to k = 2, hence 6, 3, 4, 3.
TEST(CrystalOpGenerator, RingOfFourHasKBlocksOfSixThreeFourThree) {
  const spin_system H = cell_of({"1H"});
  std::unique_ptr<CrystalOpGenerator> gen;
  std::string report;
  {
    // The report is written while the constructor runs, so the capture must be in place first and
    // its text read before the scope ends. The generator is held outside because the checks below
    // need it.
    Capture out(std::cout);
    gen.reset(new CrystalOpGenerator(H, CrystalStructure(4), 1, 0));
    report = out.text();
  }
  EXPECT_EQ(gen->mzblocks(), 1u);
  EXPECT_EQ(gen->eigblocks(), 4u);
  EXPECT_EQ(dims_of(*gen, 0), (std::vector<std::size_t>{6, 3, 4, 3}));
  EXPECT_EQ(testing::values_of(BaseList<std::size_t>(gen->blocksizes())),
            (std::vector<std::size_t>{6, 3, 4, 3}));
  // The count is the sum of the cubed block sizes: 216 + 27 + 64 + 27 = 334.
  EXPECT_DOUBLE_EQ(gen->flopcount(), 334.0);
  EXPECT_NE(report.find("Found 6 sets of symmetry-linked states\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Flop count: 334\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Sizes of mz blocks: "), std::string::npos);
  for (std::size_t k = 0; k < 4; k++) EXPECT_EQ(gen->blockweight(k), 1);
  EXPECT_EQ(gen->nstates(), 16u);
  EXPECT_EQ(gen->singlenucleus(), labeltonuc("1H"));
}

// With the symmetry flag, k and N - k share one block of weight 2, while k = 0 and, for even N, k
// = N/2 are their own partners and keep weight 1. For four cells that gives 6 + 2 * 3 + 4 = 16
// states.
TEST(CrystalOpGenerator, EigenvalueSymmetryWeighsConjugateBlocksTwice) {
  const spin_system H = cell_of({"1H"});
  const CrystalOpGenerator four(H, CrystalStructure(4), 0, SpinOpGeneratorBase::eigsymmetry_flag);
  EXPECT_EQ(dims_of(four, 0), (std::vector<std::size_t>{6, 3, 4}));
  EXPECT_EQ(four.blockweight(0), 1);
  EXPECT_EQ(four.blockweight(1), 2);
  EXPECT_EQ(four.blockweight(2), 1);
  EXPECT_EQ(weighted_states(four), 16u);
  // Odd rings have k = 0 as their single self-conjugate block. Five cells have 2 sets of one state
  // and 6 of five, so the weighted sum is 8 + 2 * 6 + 2 * 6 = 32.
  const CrystalOpGenerator five(H, CrystalStructure(5), 0, SpinOpGeneratorBase::eigsymmetry_flag);
  EXPECT_EQ(five.eigblocks(), 3u);
  EXPECT_EQ(weighted_states(five), 32u);
  const spin_system HF = cell_of({"1H", "19F"});
  // Two spins per cell leave 4 states unchanged by translation and put the other 60 into 20 sets
  // of three: 24 + 2 * 20 = 64.
  const CrystalOpGenerator three(HF, CrystalStructure(3), 0, SpinOpGeneratorBase::eigsymmetry_flag);
  EXPECT_EQ(three.eigblocks(), 2u);
  EXPECT_EQ(weighted_states(three), 64u);
}

TEST(CrystalOpGenerator, MzBlockingSplitsSetsByDownSpins) {
  const spin_system H = cell_of({"1H"});
  const CrystalOpGenerator gen(H, CrystalStructure(4), labeltonuc("1H"), 0, 0);
  ASSERT_EQ(gen.mzblocks(), 5u);
  // Row v holds the sets with v spins down. At v = 2 these are the set of four neighbouring pairs
  // and the set of two alternating states, and the latter exists in k = 0 and k = 2 alone, giving
  // 2, 1, 2, 1.
  const std::vector<std::vector<std::size_t>> expected = {
      {1, 0, 0, 0}, {1, 1, 1, 1}, {2, 1, 2, 1}, {1, 1, 1, 1}, {1, 0, 0, 0}};
  for (std::size_t v = 0; v < 5; v++) EXPECT_EQ(dims_of(gen, v), expected[v]) << v;
  EXPECT_EQ(testing::values_of(BaseList<std::size_t>(gen.mzblocksizes())),
            (std::vector<std::size_t>{1, 4, 6, 4, 1}));
  EXPECT_EQ(weighted_states(gen), 16u);
  // Blocks are numbered with k running fastest: 2 * 4 + 3 = 11.
  EXPECT_EQ(gen.blockindex(2, 3), 11u);
  // every set's pointer is unique within each of its blocks
  for (std::size_t v = 0; v < 5; v++)
    for (std::size_t k = 0; k < 4; k++) {
      // One counter per state of the block. A set without a state at this k has a negative pointer
      // and is skipped, and at() throws if a pointer lies beyond the block size. Counters that all
      // end at 1 show that the pointers fill the block without gaps or duplicates.
      std::vector<int> seen(gen.size(v, k), 0);
      const BaseList<std::size_t> sets = gen.linkedsets(v);
      for (std::size_t i = 0; i < sets.size(); i++) {
        const int at = gen.eigpointers()(sets[i], k);
        if (at >= 0) seen.at(std::size_t(at))++;
      }
      for (int s : seen) EXPECT_EQ(s, 1) << v << "," << k;
    }
}

TEST(CrystalOpGenerator, FzOfASpinIsTheTotalOverAllCells) {
  const spin_system H = cell_of({"1H"});
  const CrystalOpGenerator gen(H, CrystalStructure(4), 0, 0);
  ListList<double> d;
  const std::size_t zero[1] = {0};
  // The list names spin 0 of the cell, and the operator sums it over its four images, so the
  // all-up state gets 4 * 0.5 = 2.
  gen.Fz(d, BaseList<std::size_t>(1, const_cast<std::size_t*>(zero)));
  // the all-up set {0}
  EXPECT_DOUBLE_EQ(d(gen.blockindex(0, 0))[std::size_t(gen.eigpointers()(0, 0))], 2.0);
  // every set: the total Fz of its states
  const spin_system HF = cell_of({"1H", "19F"});
  const CrystalOpGenerator hf(HF, CrystalStructure(3), 0, SpinOpGeneratorBase::eigsymmetry_flag);
  ListList<double> FH, FF;
  hf.Fz(FH, labeltonuc("1H"));
  hf.Fz(FF, labeltonuc("19F"), 2.0);
  const CrystalSymmetriseBase& sym = hf.symmetriser();
  for (std::size_t o = 0; o < sym.linkedstates().rows(); o++) {
    // One member stands for the whole set, because a translation moves spins between cells without
    // changing the total of either nucleus.
    const std::size_t s = sym.linkedstates()(o, 0);
    double h = 0.0, f = 0.0;
    for (std::size_t p = 0; p < 6; p++) {
      // Spin 0 is the highest of the six bits and a set bit means spin down. Even positions are 1H
      // and odd ones 19F, so state 1 has its last 19F down: h = 1.5 and f = 0.5.
      const double m = (s >> (5 - p)) & 1 ? -0.5 : 0.5;
      (p % 2 ? f : h) += m;
    }
    for (std::size_t k = 0; k < hf.eigblocks(); k++) {
      const int at = hf.eigpointers()(o, k);
      // A negative pointer means the set has no state at this k, so there is no diagonal entry to
      // compare.
      if (at < 0) continue;
      EXPECT_DOUBLE_EQ(FH(hf.blockindex(0, k))[std::size_t(at)], h) << o;
      EXPECT_DOUBLE_EQ(FF(hf.blockindex(0, k))[std::size_t(at)], 2.0 * f) << o;
    }
  }
  // Iz of the cell's spins adds up to the unspecific Fz
  ListList<double> all, sum;
  hf.Fz(all, 0);
  hf.Iz(sum, 0);
  // The second call adds to what the first left in sum, which is what makes the comparison with
  // the total possible.
  hf.Iz(sum, 1);
  EXPECT_EQ(testing::values_of(all.row()), testing::values_of(sum.row()));
  ListList<double> viaspec;
  // Spin 1 is the one 19F of the cell, so the operator chosen by spin index and the one chosen by
  // nucleus are the same diagonal, and the factors 3 and -3 must cancel.
  hf.mla_Iz(viaspec, operator_spec(1, 'z'), 3.0);
  hf.mla_Iz(viaspec, operator_spec::nucleus_wide(labeltonuc("19F"), 'z'), -3.0);
  for (std::size_t k = 0; k < viaspec.size(); k++) EXPECT_DOUBLE_EQ(viaspec.row()[k], 0.0);
}

TEST(CrystalOpGenerator, FzIsCachedAndAnAbsentNucleusLeavesNoEntry) {
  const spin_system HF = cell_of({"1H", "19F"});
  const CrystalOpGenerator gen(HF, CrystalStructure(3), 0, 0);
  ListList<double> d;
  gen.Fz(d, labeltonuc("19F"));
  gen.Fz(d, labeltonuc("19F"));
  EXPECT_EQ(gen.fzcache().size(), 1u);
  const ListList<double>& cached = gen.fzcache().at(labeltonuc("19F"));
  // Both calls add into d while the cache holds a single unscaled diagonal, hence the factor of
  // two.
  for (std::size_t k = 0; k < d.size(); k++) EXPECT_DOUBLE_EQ(d.row()[k], 2.0 * cached.row()[k]);
  ListList<double> e;
  expect_refusals({{"absent", [&] { gen.Fz(e, labeltonuc("13C")); }, "Failed",
                    "Fz: nucleus not present in spin system!"},
                   {"letter", [&] { gen.mla_Iz(e, operator_spec(0, 'x')); }, "Invalid parameter",
                    "mla_Iz: only valid for z operators"}});
  // A refused call must leave the cache as it was. An entry created before the nucleus is found
  // missing would show up here.
  EXPECT_EQ(gen.fzcache().size(), 1u);
  EXPECT_EQ(gen.fzcache().count(labeltonuc("13C")), 0u);
}

TEST(CrystalOpGenerator, PrintsSystemCellsAndBaseAtLevelZero) {
  const spin_system H = cell_of({"1H"});
  const CrystalOpGenerator gen(H, CrystalStructure(4), 0, 0);
  const std::string text = testing::printed(gen);
  // The expected text is put together from the printers of the parts, so a change in how the spin
  // system or the base prints does not break this check.
  const std::string head = "Total spin system: " + testing::printed(gen.spinsystem()) +
                           "\nNumber of cells: 4\n" +
                           testing::printed(static_cast<const SpinOpGeneratorBase&>(gen));
  EXPECT_EQ(text, head);
  EXPECT_EQ(text.find("Linked states"), std::string::npos);
  std::unique_ptr<CrystalOpGenerator> loud;
  {
    Capture out(std::cout);
    loud.reset(new CrystalOpGenerator(H, CrystalStructure(4), 1, 0));
  }
  // The level given at construction also governs printing: level 1 adds the linked states and the
  // eigenvalue distribution but still leaves out the pointers.
  const std::string more = testing::printed(*loud);
  EXPECT_NE(more.find("Linked states: "), std::string::npos);
  EXPECT_NE(more.find("Eigenvalue distribution:\n"), std::string::npos);
  EXPECT_EQ(more.find("Ptrs:"), std::string::npos);
}

TEST(CrystalOpGenerator, CopyClonesSymmetriserAndKeepsStructure) {
  const spin_system H = cell_of({"1H"});
  const CrystalOpGenerator gen(H, CrystalStructure(5), 0, 0);
  std::unique_ptr<CrystalOpGenerator> copy(gen.clone());
  // The copy must own its symmetriser and its many-cell spin system, or it would depend on the
  // lifetime of the original.
  EXPECT_NE(&copy->symmetriser(), &gen.symmetriser());
  EXPECT_NE(&copy->spinsystem(), &gen.spinsystem());
  EXPECT_EQ(testing::values_of(BaseList<std::size_t>(copy->blocksizes())),
            testing::values_of(BaseList<std::size_t>(gen.blocksizes())));
  // one cell refers to the caller's system
  const CrystalOpGenerator one(H, CrystalStructure(1), 0, 0);
  // No larger system is built for one cell, so the caller's object has to outlive the generator.
  // The cast brings both addresses to the same base type before they are compared.
  EXPECT_EQ(&one.spinsystem(), static_cast<const basespin_system*>(&H));
  EXPECT_EQ(one.eigblocks(), 1u);
}

TEST(CrystalOpGenerator, RefusesOtherSpinsDimensionsAndPermutations) {
  const spin_system deuterium = cell_of({"2H"});
  // These spins are spin-1/2, so the last two cases get past the spin check and are refused for
  // the grid or the permutation instead.
  const spin_system pair = cell_of({"1H", "1H"});
  const List<std::size_t> blocking = testing::list_of<std::size_t>({labeltonuc("2H")});
  HamiltonianStore<double> store(1, 3);
  const HamiltonianStructure structure(deuterium, store, BaseList<std::size_t>(), 0);
  const char* spinhalf = "spinhalf_system: can only be constructed from pure spin-1/2 systems";
  const char* dims = "library compiled without support for periodicity in >1 dimension";
  const List<std::size_t> grid = testing::list_of<std::size_t>({2, 2});
  const Permutation swap(testing::list_of<std::size_t>({1, 0}));
  // The deuterium cases go through each form of constructor in turn, including the single cell,
  // which takes its own route to the spin system but must refuse with the same message.
  expect_refusals({
      {"structure", [&] { CrystalOpGenerator g(structure, CrystalStructure(3)); }, "Failed",
       spinhalf},
      {"blocking list", [&] { CrystalOpGenerator g(deuterium, CrystalStructure(3), blocking); },
       "Failed", spinhalf},
      {"nucleus", [&] { CrystalOpGenerator g(deuterium, CrystalStructure(3), labeltonuc("2H")); },
       "Failed", spinhalf},
      {"plain", [&] { CrystalOpGenerator g(deuterium, CrystalStructure(3), 0, 0); }, "Failed",
       spinhalf},
      {"one cell", [&] { CrystalOpGenerator g(deuterium, CrystalStructure(1), 0, 0); }, "Failed",
       spinhalf},
      {"two dimensions", [&] { CrystalOpGenerator g(pair, CrystalStructure(grid), 0, 0); },
       "Failed", dims},
      {"permutation", [&] { CrystalOpGenerator g(pair, CrystalStructure(3, swap), 0, 0); },
       "Failed", dims},
  });
}

}  // namespace CrystalOpGenerator_test
}  // namespace korvex
