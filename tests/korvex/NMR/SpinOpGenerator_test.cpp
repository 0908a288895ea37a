// The spin-operator generator: mz blocks and their sizes, nucleus tables, partitioning,
// printing and refusals; Larmor frequencies, the Zeeman data and Fz.
#include "korvex/NMR/SpinOpGenerator"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/HamiltonianStore"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/RotorInfo"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/list_print"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace SpinOpGenerator_test {

using testing::Capture;
using testing::expect_refusals;
using testing::list_of;
using testing::printed;

// Tests how a generator sorts spin states into mz blocks and what it derives from that layout,
// using small spin systems whose answers can be worked out by hand. Construction settles the
// blocks, while the proton frequency is set afterwards and has to precede any use of Larmor or
// Zeeman data. Expected values come from the spin system's full-space operators and are looked up
// through each block's list of states. Other tests cover printed text, refusals, periodic
// replicas, spinning Hamiltonians and products of operators. The helpers build systems from
// labels, compare lists and do plain matrix arithmetic independently of the generator.
spin_system gen_system(std::initializer_list<const char*> labels) {
  spin_system sys(labels.size(), spin(*labels.begin()));
  std::size_t k = 0;
  for (const char* label : labels) sys.nucleus(k++, spin(label));
  return sys;
}

// Multiplying before dividing keeps every step a whole number, since after step i the value is C(n
// - k + i, i). For n = 5 and k = 2 it goes 1, 4, 10. It requires k <= n and returns 1 for k = 0.
std::size_t gen_binomial(std::size_t n, std::size_t k) {
  std::size_t c = 1;
  for (std::size_t i = 1; i <= k; i++) c = c * (n - k + i) / i;
  return c;
}

// The order of the labels is kept, which matters because the first blocking nucleus varies fastest
// in the block numbering.
List<std::size_t> gen_codes(std::initializer_list<const char*> labels) {
  List<std::size_t> codes;
  for (const char* label : labels) codes.push_back(labeltonuc(label));
  return codes;
}

// Copies the elements into a standard vector, which the test macros can compare and print as a
// whole.
std::vector<std::size_t> gen_values(const BaseList<std::size_t>& a) {
  return std::vector<std::size_t>(a.vector(), a.vector() + a.size());
}

// Every state once over the blocks, each block's states of one total mz per blocking
// nucleus.
void gen_expect_partition(const SpinOpGenerator& gen, const char* name) {
  // A count of 0 marks a state missing from all blocks and 2 or more marks a duplicate. The
  // checked access with at() throws if a block names a state beyond the space. Only membership is
  // counted here, not the mz values.
  std::vector<int> seen(gen.nstates(), 0);
  for (std::size_t k = 0; k < gen.block_structure().size(); k++) {
    const BaseList<std::size_t> states = gen.indices(k);
    for (std::size_t i = 0; i < states.size(); i++) seen.at(states[i])++;
  }
  for (std::size_t s = 0; s < seen.size(); s++) EXPECT_EQ(seen[s], 1) << name << " state " << s;
}

TEST(SpinOpGenerator, HomonuclearBlocksAreBinomial) {
  // With n protons the number of beta spins runs from 0 to n, giving n + 1 blocks. For n = 4 the
  // sizes are 1, 4, 6, 4 and 1.
  for (std::size_t n = 1; n <= 6; n++) {
    const spin_system sys(n, spin("1H"));
    const SpinOpGenerator gen(sys, gen_codes({"1H"}), 0);
    ASSERT_EQ(gen.nmz(), n + 1) << n;
    EXPECT_EQ(gen.mzblocks(), n + 1);
    EXPECT_EQ(gen.eigblocks(), 1u);
    for (std::size_t k = 0; k <= n; k++) {
      EXPECT_EQ(gen.blocksizes()[k], gen_binomial(n, k)) << n << " spins, block " << k;
      EXPECT_EQ(gen.size(k, 0), gen_binomial(n, k));
      // Block k holds the states with k spins beta.
      const BaseList<std::size_t> states = gen.indices(k);
      // Each spin-1/2 nucleus is one bit of the state number, and a set bit means beta. The number
      // of set bits therefore has to equal the block number.
      for (std::size_t i = 0; i < states.size(); i++)
        EXPECT_EQ(static_cast<std::size_t>(__builtin_popcountl(states[i])), k);
    }
    // State 0 has no bit set, so all spins are alpha, and it must come first.
    EXPECT_EQ(gen.indices(0)[0], 0u);
    gen_expect_partition(gen, "homonuclear");
  }
}

TEST(SpinOpGenerator, HeteronuclearAndQuadrupolarBlocks) {
  // The label lists refer to arrays that live as long as the cases array itself. A copy of a case
  // kept beyond that would be left with dangling lists.
  struct Case {
    const char* name;
    std::initializer_list<const char*> labels;
    std::initializer_list<const char*> blocking;
  };
  const Case cases[] = {
      {"1H 13C on 1H", {"1H", "13C", "1H", "13C"}, {"1H"}},
      {"1H 13C on both", {"13C", "1H", "1H", "1H", "13C"}, {"1H", "13C"}},
      {"14N on 1H", {"14N", "1H", "1H"}, {"1H"}},
      {"2H 13C on all", {"2H", "1H", "13C", "1H", "1H", "1H"}, {"13C", "1H", "2H"}},
  };
  for (const Case& c : cases) {
    const spin_system sys = gen_system(c.labels);
    const List<std::size_t> blocking = gen_codes(c.blocking);
    const SpinOpGenerator gen(sys, blocking, 0);
    gen_expect_partition(gen, c.name);
    // Inside a block every blocking nucleus has one total mz; different blocks differ in
    // at least one; the number of blocks is the product of the level counts.
    std::vector<List<double>> fz;
    // The product runs over the blocking nuclei. For the last case it is 2 for one 13C, 5 for four
    // protons and 3 for one 2H, hence 30 blocks.
    std::size_t expected_blocks = 1;
    for (std::size_t b = 0; b < blocking.size(); b++) {
      fz.push_back(sys.Fz(blocking[b]));
      // This adds up level steps and not spins: a spin with deg() levels contributes deg() - 1, so
      // 14N adds 2 and a proton adds 1. The total mz then takes one value more than this sum.
      std::size_t spins = 0;
      for (std::size_t s = 0; s < sys.nspins(); s++)
        if (sys(s).nucleus() == blocking[b]) spins += sys(s).deg() - 1;
      expected_blocks *= spins + 1;
    }
    ASSERT_EQ(gen.nmz(), expected_blocks) << c.name;
    std::vector<std::vector<double>> signatures;
    for (std::size_t k = 0; k < gen.nmz(); k++) {
      const BaseList<std::size_t> states = gen.indices(k);
      // The first state of a block sets its signature, one total mz per blocking nucleus, and
      // every other state must match it. Exact comparison works because sums of halves are
      // represented exactly in binary.
      std::vector<double> signature;
      for (const List<double>& f : fz) signature.push_back(f[states[0]]);
      for (std::size_t i = 0; i < states.size(); i++)
        for (std::size_t b = 0; b < fz.size(); b++)
          EXPECT_EQ(fz[b][states[i]], signature[b]) << c.name << " block " << k;
      // Each signature is compared with those of all earlier blocks, so two blocks sharing the
      // same mz values would be caught.
      for (const std::vector<double>& other : signatures) EXPECT_NE(other, signature) << c.name;
      signatures.push_back(signature);
      // Blocks start from the highest mz of the first blocking nucleus.
      if (k == 0) {
        for (std::size_t b = 0; b < fz.size(); b++) EXPECT_GT(signature[b], 0.0) << c.name;
      }
    }
  }
  // Directly: 1H x 2 and 13C x 2 blocked on 1H: C(2, k) x 4 states, 3 rows per block.
  const spin_system hc = gen_system({"1H", "13C", "1H", "13C"});
  const SpinOpGenerator on_h(hc, gen_codes({"1H"}), 0);
  EXPECT_EQ(gen_values(on_h.blocksizes()), (std::vector<std::size_t>{4, 8, 4}));
  // The two 13C nuclei are not blocked, and their total mz takes three values, 1, 0 and -1.
  EXPECT_EQ(on_h.rows_per_block(), 3u);
  // Blocked on both, 1H first: block = mzH + 3 mzC.
  const SpinOpGenerator on_both(hc, gen_codes({"1H", "13C"}), 0);
  // Each size is the product of two counts from 1, 2, 1. Block 4 is mzH = 1 and mzC = 1 in steps
  // from the top, so it holds 2 x 2 = 4 states.
  EXPECT_EQ(gen_values(on_both.blocksizes()),
            (std::vector<std::size_t>{1, 2, 1, 2, 4, 2, 1, 2, 1}));
  // 14N with two protons blocked on 1H: C(2, k) x 3.
  const spin_system nh = gen_system({"14N", "1H", "1H"});
  const SpinOpGenerator on_n(nh, gen_codes({"1H"}), 0);
  // Each proton arrangement occurs with all three levels of 14N, so the binomial sizes 1, 2, 1 are
  // multiplied by 3.
  EXPECT_EQ(gen_values(on_n.blocksizes()), (std::vector<std::size_t>{3, 6, 3}));
}

TEST(SpinOpGenerator, NucleusOrderAndCentralTransition) {
  const spin_system sys = gen_system({"1H", "13C", "1H", "15N"});
  const SpinOpGenerator gen(sys, 0);
  // The table has its own nucleus order: 15N comes first here although it is the last spin of the
  // system. Code that indexes per-nucleus data must go through nuctoindex.
  EXPECT_EQ(gen.nuctoindex(labeltonuc("15N")), 0);
  EXPECT_EQ(gen.nuctoindex(labeltonuc("1H")), 1);
  EXPECT_EQ(gen.nuctoindex(labeltonuc("13C")), 2);
  // The entries count mz levels per nucleus in table order, so the two protons give the 3 in the
  // middle and the single 13C and 15N give 2 each.
  EXPECT_EQ(gen_values(gen.maxmzind()), (std::vector<std::size_t>{2, 3, 2}));

  // A spin restricted to its central transition has two levels.
  spin_system al(1, spin("27Al", true));
  // 27Al is spin 5/2 and has six levels in full, so two blocks here show that the restriction
  // reaches the block structure.
  const SpinOpGenerator central(al, gen_codes({"27Al"}), 0);
  EXPECT_EQ(central.maxmzind()[0], 2u);
  EXPECT_EQ(central.nmz(), 2u);
}

TEST(SpinOpGenerator, NoBlockingAndPartitioning) {
  const spin_system sys = gen_system({"1H", "13C", "1H"});
  const SpinOpGenerator plain(sys, 0);
  EXPECT_EQ(plain.nmz(), 1u);
  EXPECT_TRUE(plain.isunblocked());
  std::vector<std::size_t> natural(8);
  for (std::size_t s = 0; s < 8; s++) natural[s] = s;
  // Without blocking or partitioning the states keep their natural order, so a block row is the
  // same as a full-space state.
  EXPECT_EQ(gen_values(plain.indices(0)), natural);
  EXPECT_EQ(plain.size(0, 0), 8u);
  EXPECT_EQ(printed(plain), "Spin system: " + printed(sys) +
                                "\nmz blocks: 1   eigenvalue blocks: 1\nNo mz blocking\n");

  // With partitioning the single block keeps the states sorted by combined mz.
  const SpinOpGenerator parted(sys, 0x40);
  // There is still one mz block, but isunblocked() is false because the states have been
  // reordered. Code that relies on natural order must test this and not the number of blocks.
  EXPECT_FALSE(parted.isunblocked());
  EXPECT_EQ(parted.partitioned_diagonal().rows(), 1u);
  // The two protons split 1, 2, 1 for each of the two 13C levels. The six class sizes add up to
  // the eight states.
  EXPECT_EQ(gen_values(parted.partitioned_diagonal()(0)),
            (std::vector<std::size_t>{1, 2, 1, 1, 2, 1}));
  ASSERT_EQ(parted.diagonal_partitioning().size(), 1u);
  EXPECT_EQ(parted.diagonal_partitioning()[0].rows(), 8u);

  // Every block of a homonuclear system has one row: trivial partitioning.
  const spin_system three(3, spin("1H"));
  std::string out;
  {
    Capture capture(std::cout);
    // The generator is built inside the capture because the report is printed during construction,
    // and verbose level 2 is what turns it on.
    const SpinOpGenerator trivial(three, gen_codes({"1H"}), 0x40, 2);
    EXPECT_TRUE(trivial.diagonal_partitioning().empty());
    out = capture.text();
  }
  EXPECT_NE(out.find("init_partitioning: partitioning is trivial\n"), std::string::npos);
  EXPECT_NE(out.find("Nuclei found: 1H\n"), std::string::npos);
  EXPECT_NE(out.find("Unblocked nuclei: \n"), std::string::npos);
  // States are grouped by their number of set bits: 1, 2 and 4 have one, while 3, 5 and 6 have
  // two.
  EXPECT_NE(out.find("Blocking Fz structure: ((0),(1,2,4),(3,5,6),(7))\n"), std::string::npos);
}

TEST(SpinOpGenerator, Print) {
  const spin_system pair(2, spin("1H"));
  // Not const, because the frequency set below and the operator requested later both change what
  // is printed.
  SpinOpGenerator gen(pair, gen_codes({"1H"}), 0);
  EXPECT_EQ(printed(gen),
            "Spin system: 1H 1H \nmz blocks: 3   eigenvalue blocks: 1\n"
            "Block structure: ((0),(1,2),(3))\nDiagonal partioning: <empty>\n"
            "Proton frequency: unset\n");
  gen.proton_frequency(400e6);
  EXPECT_NE(printed(gen).find("Proton frequency: 400 MHz\n"), std::string::npos);
  // Setting the frequency does not by itself produce Zeeman data: this system has no non-secular
  // spin that would need it.
  EXPECT_EQ(printed(gen).find("Zeeman Hamiltonian"), std::string::npos);
  ListList<double> iz;
  (void)gen.Iz(1);
  // The line has one character per spin. After Iz(1) has been requested the second spin is marked
  // X, while the first, never requested, keeps its dot.
  EXPECT_NE(printed(gen).find("Shifts: .X\n"), std::string::npos);
}

TEST(SpinOpGenerator, MzSymmetry) {
  const spin_system three(3, spin("1H"));
  std::string err;
  {
    Capture capture(std::cerr);
    // All four mz levels are still counted, but only half of the blocks are stored. Code that
    // loops over stored blocks must use mzblocks() and not nmz().
    const SpinOpGenerator gen(three, gen_codes({"1H"}), 0x08);
    EXPECT_TRUE(gen.mzsymmetry());
    EXPECT_EQ(gen.nmz(), 4u);
    EXPECT_EQ(gen.mzblocks(), 2u);
    EXPECT_TRUE(gen.active().usemz);
    err = capture.text();
  }
  // The two spaces after the flag's name are part of the message.
  EXPECT_NE(
      err.find("UseMzSymmetry  may not work correctly with odd number of blocks in the detect "
               "operator"),
      std::string::npos);
  const spin_system hetero = gen_system({"1H", "13C"});
  {
    Capture capture(std::cerr);
    // With two kinds of nucleus the request is dropped with a warning instead of an exception, and
    // both mz blocks remain stored.
    const SpinOpGenerator gen(hetero, gen_codes({"1H"}), 0x08);
    EXPECT_FALSE(gen.mzsymmetry());
    EXPECT_EQ(gen.mzblocks(), 2u);
    err = capture.text();
  }
  EXPECT_NE(err.find("UseMzSymmetry only applicable to homonuclear system"), std::string::npos);
  {
    Capture capture(std::cerr);
    Capture quiet(std::cout);
    // The second argument is the flags and the third the verbose level. The 8 in the last place is
    // the flag value used above, which is the mix-up the warning asks about.
    const SpinOpGenerator loud(three, 0, 8);
    EXPECT_EQ(loud.nmz(), 1u);
    err = capture.text();
  }
  // The whole text is compared, so nothing else may reach cerr and no newline may follow the
  // message.
  EXPECT_EQ(err,
            "Warning: SpinOpGenerator initialised with ridiculous verbose level (8).  "
            "Confused with flags?");
}

TEST(SpinOpGenerator, Refusals) {
  const spin_system sys = gen_system({"1H", "13C"});
  // One proton gives mz blocks 0 and 1, so size(2, 0) below is the first index out of range; the
  // unblocked generator has only block 0.
  const SpinOpGenerator blocked(sys, gen_codes({"1H"}), 0);
  const SpinOpGenerator plain(sys, 0);
  // Needed because setting the frequency and computing Fz are not done through the const
  // generators above.
  SpinOpGenerator mutable_gen(sys, gen_codes({"1H"}), 0);
  ListList<double> d;
  Matrix<complex> m;
  // Several pairs look alike but fail at different points. The code for 15N is valid and merely
  // absent from the system, while 200 lies outside the nucleus table. The Larmor and Zeeman
  // requests fail because no proton frequency has been set.
  expect_refusals({
      {"duplicate",
       [&] {
         SpinOpGenerator g(sys, gen_codes({"1H", "1H"}), 0);
       },
       "Failed", "SpinOpGeneratorBase: Duplicate blocking nucleus"},
      {"absent", [&] { SpinOpGenerator g(sys, gen_codes({"15N"}), 0); }, "Invalid parameter",
       "Nucleus type not present"},
      {"beyond table", [&] { SpinOpGenerator g(sys, list_of<std::size_t>({200}), 0); }, "Failed",
       "makeindex: index out of range"},
      {"label", [&] { SpinOpGenerator g(sys, CrystalStructure(), "99Xx", 0); }, "Failed",
       "labeltonuc: unknown nucleus name"},
      {"nucleus 0", [&] { blocked.nuctoindex(std::size_t(0)); }, "Invalid parameter",
       "nuctoindex: nucleus not specified"},
      {"nucleus beyond", [&] { blocked.nuctoindex(std::size_t(146)); }, "Failed",
       "makeindex: index out of range"},
      {"size beyond", [&] { blocked.size(2, 0); }, "Bad index", "SpinOpGenerator::size"},
      {"size unblocked", [&] { plain.size(1, 0); }, "Bad index", "SpinOpGenerator::size"},
      {"size eig", [&] { blocked.size(0, 1); }, "Invalid parameter",
       "SpinOpGenerator has no eigenvalue structure"},
      {"blockindex eig", [&] { blocked.blockindex(0, 1); }, "Failed",
       "SpinOpGenerator: no eigenvalue structure"},
      {"Hzeeman", [&] { blocked.Hzeeman(0, 0); }, "Undefined", "Hzeeman"},
      {"Hzeeman sorted", [&] { blocked.Hzeeman_sorted(0, 0); }, "Undefined", "Hzeeman"},
      {"zero frequency", [&] { mutable_gen.proton_frequency(0.0); }, "Invalid parameter",
       "SpinOpGenerator::proton_frequency"},
      {"larmor unset", [&] { blocked.larmor(0); }, "Failed",
       "proton frequency must be set for non-secular Hamiltonians"},
      {"Fz absent", [&] { mutable_gen.Fz(d, labeltonuc("15N")); }, "Failed",
       "Fz: nucleus not present in spin system!"},
      {"product outside cell",
       [&] { blocked.mla(m, operator_spec(0, 'x'), operator_spec(2, 'x')); }, "Invalid parameter",
       "SpinOpGenerator::mla restricted to unit cell for periodic problems"},
      {"zero cells",
       [&] { SpinOpGenerator g(sys, CrystalStructure(list_of<std::size_t>({0})), 0); },
       "Invalid parameter", "Indexer: dimensions must be >0"},
  });
  // The refused Fz call must leave its destination without rows.
  EXPECT_TRUE(d.empty());
}

TEST(SpinOpGenerator, LarmorZeemanAndFz) {
  const spin_system sys = gen_system({"1H", "23Na", "13C"});
  HamiltonianStore<Tensor<complex>> store(3);
  Tensor<complex> q(2, 0);
  // All five rank-2 components are set to zero first, and then only the m = 0 one gets a value.
  q(2) = complex(0.0);
  q(2, 0) = 1e6;
  store.set_quadrupole(1, q, 2);
  const HamiltonianStructure structure(sys, store, "1H", List<std::size_t>(), 0);
  SpinOpGenerator gen(structure, CrystalStructure());
  // The Zeeman data depends on the proton frequency, so it is still empty before the frequency is
  // set.
  EXPECT_TRUE(gen.zeeman().empty());
  gen.proton_frequency(500e6);
  EXPECT_DOUBLE_EQ(gen.larmor(0), 500e6);
  // A Larmor frequency is the proton frequency scaled by the ratio of the gyromagnetic ratios.
  EXPECT_DOUBLE_EQ(gen.larmor(2), 500e6 * gamma(labeltonuc("13C")) / gamma(labeltonuc("1H")));
  // Only the non-secular 23Na contributes: nu(Na) Iz(Na).
  ASSERT_EQ(gen.zeeman().rows(), 2u);
  const List<double> iz = sys.Iz(1);
  for (std::size_t b = 0; b < 2; b++) {
    const BaseList<double> row = gen.Hzeeman(b, 0);
    const ListList<std::size_t>& classes = gen.Hzeeman_sorted(b, 0);
    ASSERT_EQ(row.size(), 8u);
    // One class per level of the spin-3/2 23Na; each holds the two 13C states, which have the same
    // Zeeman energy.
    EXPECT_EQ(classes.rows(), 4u);
    // The row is rewritten in class order: the values of the listed positions.
    for (std::size_t k = 0; k < 8; k++)
      EXPECT_DOUBLE_EQ(row[k], gen.larmor(1) * iz[gen.indices(b)[classes.row()[k]]]) << k;
    for (std::size_t k = 1; k < 8; k++) EXPECT_GE(row[k - 1], row[k]);
  }
  // A new frequency gives the data of that frequency only.
  gen.proton_frequency(300e6);
  // The first value belongs to the highest 23Na level, with Iz = 1.5. Data left over from 500 MHz
  // would be too large by a factor of 5/3.
  EXPECT_DOUBLE_EQ(gen.Hzeeman(0, 0)[0], gen.larmor(1) * 1.5);
  EXPECT_NE(printed(gen).find("Proton frequency: 300 MHz\n"), std::string::npos);

  // Classic treatment: no Zeeman data, second-order shifts of the quadrupolar spin.
  const HamiltonianStructure classic(sys, store, "1H", List<std::size_t>(), 0x80);
  SpinOpGenerator cgen(classic, CrystalStructure());
  cgen.proton_frequency(500e6);
  EXPECT_TRUE(cgen.zeeman().empty());
  // The classic structure is diagonal, so its blocking is dropped: one block.
  ASSERT_EQ(cgen.second_order(1, 1).rows(), 1u);
  // Spins 0 and 2 carry no quadrupole coupling in the store, so they have no shifts of either
  // order.
  EXPECT_TRUE(cgen.second_order(0, 1).empty());
  EXPECT_TRUE(cgen.second_order(2, 2).empty());
  const List<double> n1 = diag_spin_quadupolar(sys, 1, 1), n2 = diag_spin_quadupolar(sys, 1, 2);
  for (std::size_t k = 0; k < 16; k++) {
    // One unblocked block of 16 states keeps the natural order, so k indexes the full-space
    // diagonal directly, without an index list.
    EXPECT_DOUBLE_EQ(cgen.second_order(1, 1)(0, k), n1[k]);
    EXPECT_DOUBLE_EQ(cgen.second_order(1, 2)(0, k), n2[k]);
  }

  // Fz: the sum of the Iz of the nucleus' spins, cached and scaled.
  const spin_system hh = gen_system({"1H", "13C", "1H"});
  SpinOpGenerator blocked(hh, gen_codes({"1H"}), 0);
  ListList<double> fz;
  // Both calls add to the same destination, so 2.0 - 1.0 leaves exactly one Fz. The second call
  // must also scale correctly if it takes the operator from the cache.
  blocked.Fz(fz, labeltonuc("1H"), 2.0);
  blocked.Fz(fz, labeltonuc("1H"), -1.0);
  const List<double> full_fz = hh.Fz(labeltonuc("1H"));
  ASSERT_EQ(fz.rows(), 3u);
  for (std::size_t k = 0; k < 3; k++)
    for (std::size_t i = 0; i < fz.size(k); i++)
      EXPECT_DOUBLE_EQ(fz(k, i), full_fz[blocked.indices(k)[i]]);
}

// One plain spinning Hamiltonian over the whole space takes the terms of a generator with a
// single mz block (in the block's state order when partitioning sorts it): the isotropic
// part scale x term, a rank-2 tensor's harmonic m d(2; m, 0; beta) A_2m x term. Two or more
// mz blocks cannot be held in it: refused, the destination untouched.
TEST(SpinOpGenerator, TermsIntoAPlainSpinningHamiltonian) {
  const spin_system pair(2, spin("1H"));
  const double beta = 1.5707963267948966;  // d(2; 0, 0) = -1/2, d(2; 2, 0) = sqrt(3/8)
  const RotorInfo rotor(2, beta);
  // The four values are all different, so a term applied in the wrong state order cannot pass
  // unnoticed when the flag below sorts the block.
  const double term_values[4] = {1.0, -2.0, 0.5, 3.0};
  const List<double> term(BaseList<double>(4, const_cast<double*>(term_values)));
  Tensor<complex> A(2, 0);
  for (int m = -2; m <= 2; m++) A(2, m) = complex(0.0);
  // Only two components are non-zero, and they go to different harmonics: m = 0 to component 0 and
  // m = 2 to component 2. The imaginary part lets the test tell a component from its conjugate.
  A(2, 0) = complex(3.0);
  A(2, 2) = complex(1.0, -2.0);
  const double d00 = -0.5, d20 = std::sqrt(3.0 / 8.0);
  // The first value keeps the natural order and the second sorts the states by mz. Both leave a
  // single mz block, which is all that this kind of Hamiltonian can hold.
  for (const int flags : {0, 0x40}) {
    const SpinOpGenerator gen(pair, flags);
    ASSERT_EQ(gen.mzblocks(), 1u) << flags;
    const BaseList<std::size_t> order = gen.indices(0);
    SpinningHamiltonian H(rotor, 1000.0);
    gen.mla_isotropic(H, 2.0, term);
    gen.add_anisotropic(H, A, term);
    for (std::size_t j = 0; j < 4; j++) {
      const double t = term_values[order[j]];
      // The isotropic part gives 2t and the tensor -0.5 x 3t, so component 0 is 0.5t: 0.5 for t =
      // 1 and -1 for t = -2.
      EXPECT_NEAR(H.component(0)(j, j).re, 2.0 * t + d00 * 3.0 * t, 1e-12) << flags << ' ' << j;
      EXPECT_NEAR(H.component(0)(j, j).im, 0.0, 1e-12);
      // The isotropic part does not reach this harmonic, so what remains is about 0.612t for the
      // real part and -1.225t for the imaginary part.
      EXPECT_NEAR(H.component(2)(j, j).re, d20 * 1.0 * t, 1e-12) << flags << ' ' << j;
      EXPECT_NEAR(H.component(2)(j, j).im, d20 * -2.0 * t, 1e-12) << flags << ' ' << j;
      for (std::size_t k = 0; k < 4; k++)
        if (k != j) {
          EXPECT_EQ(H.component(0)(j, k), complex(0.0));
        }
    }
  }
  // Blocking on 1H gives three mz blocks, and even purely diagonal terms are refused then.
  const SpinOpGenerator blocked(pair, gen_codes({"1H"}), 0);
  ASSERT_EQ(blocked.mzblocks(), 3u);
  SpinningHamiltonian H(rotor, 1000.0);
  RealSpinningHamiltonian R(rotor, 1000.0);
  const Matrix<double> full(4, 4, 1.0);
  const char* const refusal = "SpinOpGenerator:can't store blocked Hamiltonian in simple matrix";
  expect_refusals({
      {"isotropic diagonal", [&] { blocked.mla_isotropic(H, 1.0, term); }, "Failed", refusal},
      {"isotropic matrix", [&] { blocked.mla_isotropic(H, 1.0, full); }, "Failed", refusal},
      {"anisotropic diagonal", [&] { blocked.add_anisotropic(H, A, term); }, "Failed", refusal},
      {"anisotropic matrix", [&] { blocked.add_anisotropic(H, A, full); }, "Failed", refusal},
      {"real form", [&] { blocked.mla_isotropic(R, 1.0, term); }, "Failed", refusal},
      {"real anisotropic", [&] { blocked.add_anisotropic(R, A, full); }, "Failed", refusal},
  });
  // The refusal must come before any storage is set up, so every harmonic of the complex
  // Hamiltonian is still empty.
  for (int m = -2; m <= 2; m++) EXPECT_TRUE(H.component(m).empty()) << m;
}

TEST(SpinOpGenerator, PeriodicReplica) {
  const spin_system cell = gen_system({"1H", "13C", "1H"});
  const CrystalStructure two_cells(std::size_t(2));
  const SpinOpGenerator gen(cell, two_cells, gen_codes({"1H"}), 0);
  EXPECT_EQ(gen.ncells(), 2u);
  EXPECT_EQ(gen.spinsystem().nspins(), 6u);
  // Two protons per cell make four in the replica, and their beta count runs from 0 to 4.
  EXPECT_EQ(gen.nmz(), 5u);
  // A spin specification acts on the spin in every cell.
  Matrix<complex> built;
  gen.mla(built, operator_spec(1, 'z'));
  // The sum is built by hand from spins 1 and 4, which are the same 13C position in the two cells
  // of three spins.
  const List<double> expected = [&] {
    List<double> d = gen.spinsystem().Iz(1);
    const List<double> other = gen.spinsystem().Iz(4);
    for (std::size_t k = 0; k < d.size(); k++) d[k] += other[k];
    return d;
  }();
  for (std::size_t k = 0; k < expected.size(); k++) EXPECT_DOUBLE_EQ(built(k, k).re, expected[k]);
  // Iz summed over the cells.
  ListList<double> iz;
  // The same sum, this time from the route that writes a blocked diagonal, so rows are looked up
  // through each block's index list.
  gen.add_Iz_diagonal(iz, 1.0, 1);
  for (std::size_t k = 0; k < gen.nmz(); k++)
    for (std::size_t i = 0; i < iz.size(k); i++)
      EXPECT_DOUBLE_EQ(iz(k, i), expected[gen.indices(k)[i]]);
  // The clone refers to a clone of the owned replica.
  const std::unique_ptr<SpinOpGenerator> copy(gen.clone());
  EXPECT_NE(&copy->spinsystem(), &gen.spinsystem());
  EXPECT_EQ(copy->nmz(), 5u);
}

}  // namespace SpinOpGenerator_test
}  // namespace korvex

namespace korvex {
namespace SpinOpGenerator_test {

// The result starts at zero because every step adds to it. The columns of a must match the rows of
// b; this is not checked.
Matrix<complex> gen_product(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> p(static_cast<long>(a.rows()), static_cast<long>(b.cols()), complex(0.0));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t k = 0; k < a.cols(); k++)
      for (std::size_t j = 0; j < b.cols(); j++) p(i, j) += a(i, k) * b(k, j);
  return p;
}

// Returns the largest element-wise distance in the complex plane. Different shapes return 1e300,
// which exceeds any tolerance used here, so a matrix that was never filled fails the comparison
// instead of passing it.
double gen_difference(const Matrix<complex>& a, const Matrix<complex>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e300;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      worst = std::max(worst, std::hypot(a(i, j).re - b(i, j).re, a(i, j).im - b(i, j).im));
  return worst;
}

// Builds a specification with one product of the given factors and the coefficient z. The factors
// are first copied to a vector, which stays alive during the call that receives a pointer to them.
// The coefficient has to be purely real or purely imaginary.
productoperator_spec gen_term(const spin_system& sys, std::initializer_list<operator_spec> factors,
                              complex z) {
  productoperator_spec spec;
  const std::vector<operator_spec> list(factors);
  spec.add(BaseList<operator_spec>(static_cast<long>(list.size()),
                                   const_cast<operator_spec*>(list.data())),
           sys, z);
  return spec;
}

TEST(SpinOpGenerator, ProductTerms) {
  const spin_system sys(3, spin("1H"));
  const SpinOpGenerator gen(sys, 0);
  struct Case {
    const char* name;
    productoperator_spec spec;
    Matrix<complex> expected;
  };
  const Matrix<complex> x0 = sys.I(0, 'x'), x1 = sys.I(1, 'x'), p0 = sys.I(0, '+'),
                        m0 = sys.I(0, '-'), z0 = sys.I(0, 'z'), y0 = sys.I(0, 'y');
  // This is 0.5i times Ix(0) Ix(1), made outside the generator to check that an imaginary
  // coefficient is carried through.
  Matrix<complex> half_i = gen_product(x0, x1);
  for (complex& z : half_i) z = complex(0.0, 0.5) * z;
  // Operators on different spins commute, so the first two cases share one expected matrix.
  // Operators on the same spin do not: +- keeps the alpha states and -+ the beta states, so
  // swapping the factors would give a clearly different matrix.
  const Case cases[] = {
      {"two spins", gen_term(sys, {operator_spec(0, 'x'), operator_spec(1, 'x')}, complex(1.0)),
       gen_product(x0, x1)},
      {"either order", gen_term(sys, {operator_spec(1, 'x'), operator_spec(0, 'x')}, complex(1.0)),
       gen_product(x0, x1)},
      {"imaginary",
       gen_term(sys, {operator_spec(0, 'x'), operator_spec(1, 'x')}, complex(0.0, 0.5)), half_i},
      {"one spin", gen_term(sys, {operator_spec(0, '+'), operator_spec(0, '-')}, complex(1.0)),
       gen_product(p0, m0)},
      {"one spin reversed",
       gen_term(sys, {operator_spec(0, '-'), operator_spec(0, '+')}, complex(1.0)),
       gen_product(m0, p0)},
      {"transition and letter",
       gen_term(sys, {operator_spec(0, std::size_t(0), std::size_t(1)), operator_spec(0, 'z')},
                complex(1.0)),
       gen_product(sys.ST(0, 0, 1), z0)},
      {"three in written order",
       gen_term(sys, {operator_spec(0, 'x'), operator_spec(0, 'y'), operator_spec(0, 'z')},
                complex(2.0)),
       [&] {
         // For spin 1/2, Ix Iy Iz is i/8 times the identity, so the coefficient 2 gives i/4 on the
         // diagonal. Reversing the factors would flip the sign.
         Matrix<complex> m = gen_product(gen_product(x0, y0), z0);
         for (complex& z : m) z = 2.0 * z;
         return m;
       }()},
  };
  for (const Case& c : cases) {
    Matrix<complex> built;
    gen.full(built, c.spec);
    EXPECT_LE(gen_difference(built, c.expected), 1e-15) << c.name;
    // Makes sure that the expected matrix is not close to zero, so that agreement means something.
    // The smallest case, 0.5i Ix Ix, still has elements of size 0.125.
    EXPECT_GT(gen_difference(c.expected, Matrix<complex>(8, 8, complex(0.0))), 0.1) << c.name;
  }
  Matrix<complex> m;
  BlockedMatrix<complex> b;
  // The pattern is left empty on purpose: spin 3 has to be refused as outside the cell before the
  // pattern plays a part.
  block_pattern p;
  expect_refusals({
      {"complex coefficient",
       [&] { gen.full(m, gen_term(sys, {operator_spec(0, 'x')}, complex(1.0, 1.0))); }, "Failed",
       "productoperator_spec: scale factor must be pure real or pure imaginary"},
      {"blocked spin beyond the cell", [&] { gen.mla(b, p, operator_spec(3, 'x')); },
       "Invalid parameter", "SpinOpGenerator::mla restricted to unit cell for periodic problems"},
  });
  // A spin beyond the system adds nothing to a full matrix.
  Matrix<complex> untouched;
  // The unblocked form differs from the blocked one above: it neither throws nor gives the
  // destination a size.
  gen.mla(untouched, operator_spec(5, 'x'));
  EXPECT_TRUE(untouched.empty());

  // 0x48 combines 0x40 and 0x08. Clearing 0x08 reports that it was set and leaves 0x40, while
  // clearing 0x10, which is not set, reports false.
  int flags = 0x48;
  EXPECT_TRUE(clearflags(flags, 0x08));
  EXPECT_EQ(flags, 0x40);
  EXPECT_FALSE(clearflags(flags, 0x10));
}

}  // namespace SpinOpGenerator_test
}  // namespace korvex
