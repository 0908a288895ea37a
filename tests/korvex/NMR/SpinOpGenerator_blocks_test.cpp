// Blocked matrices from block patterns, full-space matrices cut into blocks, blocked
// eigensystems, and coupling terms summed over cells and added block by block.
#include "korvex/NMR/SpinOpGenerator"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_eigensystem"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/Warnings"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace SpinOpGenerator_blocks_test {

using testing::Capture;
using testing::expect_refusals;
using testing::list_of;

// Checks that operators cut into mz blocks agree with their full-space forms. A generator supplies
// the block layout and, through its index lists, the full-space state behind each block row; the
// tests use these lists to compare block elements with source elements. Destinations generally
// start empty, are given their shape by the first call and accumulate on later ones, which is why
// many tests add a term and then cancel it. The last test compares two routes to the same
// coupling, one through a full-space sum and one straight into the blocks. Console reports are
// captured in inner scopes so that only the intended output is examined.
spin_system chop_system(const std::vector<const char*>& labels) {
  spin_system sys(labels.size(), spin(labels.front()));
  for (std::size_t k = 0; k < labels.size(); k++) sys.nucleus(k, spin(labels[k]));
  return sys;
}

// A full-space matrix with distinct elements.
Matrix<double> chop_source(std::size_t n) {
  Matrix<double> m(static_cast<long>(n), static_cast<long>(n));
  // Element (i, j) is 1 + 10i + j, so (2, 3) holds 24. The values stay distinct while n is at most
  // 10, and none is zero, so a wrongly mapped index shows up as a wrong value.
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) m(i, j) = 1.0 + double(i) * 10.0 + double(j);
  return m;
}

// A generator blocked on 1H at verbose level 2, its construction report swallowed.
std::unique_ptr<SpinOpGenerator> chop_quietly(const spin_system& sys, const CrystalStructure& cs) {
  // The capture lives until the return expression has been evaluated, so the whole construction
  // report falls inside it.
  Capture quiet(std::cout);
  return std::make_unique<SpinOpGenerator>(sys, cs, list_of<std::size_t>({labeltonuc("1H")}), 0, 2);
}

TEST(SpinOpGeneratorBlocks, CreateUnblockedAndBlocked) {
  const spin_system pair(2, spin("1H"));
  const SpinOpGenerator plain(pair, 0);
  // Two spin-1/2 nuclei have four states, which without blocking form a single 4x4 block.
  const block_pattern whole(plain, operator_spec(0, 'z'));
  BlockedMatrix<complex> m;
  plain.create(m, whole);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.rows(0), 4u);
  // Creating again with the same pattern must keep the existing contents: the 3.0 written here has
  // to survive the second call.
  m = complex(3.0);
  plain.create(m, whole);
  EXPECT_EQ(m(0)(3, 2).re, 3.0);

  const SpinOpGenerator blocked(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  // The blocks hold 1, 2 and 1 states. The z pattern pairs each block with itself and gives three
  // square blocks, whereas + pairs neighbouring blocks and gives just two, of shapes 1x2 and 2x1.
  const block_pattern z(blocked, operator_spec(0, 'z')), plus(blocked, operator_spec(0, '+'));
  BlockedMatrix<double> d;
  blocked.create(d, z);
  ASSERT_EQ(d.size(), 3u);
  for (std::size_t k = 0; k < 3; k++) {
    EXPECT_EQ(d.rows(k), blocked.blocksizes()[k]);
    EXPECT_EQ(d.cols(k), blocked.blocksizes()[k]);
  }
  BlockedMatrix<bool> b;
  blocked.create(b, plus);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b.rows(0), 1u);
  EXPECT_EQ(b.cols(0), 2u);
  EXPECT_EQ(b.rows(1), 2u);
  EXPECT_EQ(b.cols(1), 1u);
  // The + pattern needs rows and columns from different mz blocks, which a generator with a single
  // block cannot offer. A default-constructed pattern names no blocks at all, so there is no shape
  // to create.
  expect_refusals({
      {"off-diagonal unblocked", [&] { plain.create(m, plus); }, "Failed",
       "SpinOpGenerator: off-diagonal block in unblocked matrix"},
      {"empty pattern", [&] { blocked.create(d, block_pattern()); }, "Undefined",
       "SpinOpGenerator::create: block specification is empty"},
  });
}

TEST(SpinOpGeneratorBlocks, ChopMla) {
  const spin_system three(3, spin("1H"));
  const SpinOpGenerator gen(three, list_of<std::size_t>({labeltonuc("1H")}), 0);
  const Matrix<double> source = chop_source(8);
  // Three protons have eight states in blocks of 1, 3, 3 and 1, so z gives four diagonal blocks
  // and + gives three off-diagonal ones.
  const block_pattern z(gen, operator_spec(0, 'z')), plus(gen, operator_spec(0, '+'));
  BlockedMatrix<complex> dest;
  gen.chop_mla(dest, source, z, 2.0);
  ASSERT_EQ(dest.size(), 4u);
  for (std::size_t k = 0; k < 4; k++) {
    // The index list translates a position in the block to a full-space state, and is applied to
    // rows and columns alike because these blocks are diagonal.
    const BaseList<std::size_t> R = gen.indices(k);
    for (std::size_t i = 0; i < R.size(); i++)
      for (std::size_t j = 0; j < R.size(); j++)
        EXPECT_EQ(dest(k)(i, j).re, 2.0 * source(R[i], R[j])) << k;
  }
  // Adding the same source at -2.0 must cancel the first call exactly. A destination overwritten
  // instead of accumulated would hold -2 times the source.
  gen.chop_mla(dest, source, z, -2.0);
  for (std::size_t k = 0; k < 4; k++)
    for (const complex& x : dest(k)) EXPECT_EQ(x.re, 0.0);

  // Off-diagonal blocks of + : rows of the higher mz block.
  BlockedMatrix<double> real;
  gen.chop_mla(real, source, plus);
  ASSERT_EQ(real.size(), 3u);
  // Block 0 pairs state 0 with the one-beta states 1, 2 and 4. Column 1 is therefore state 2, and
  // the element is source(0, 2) = 3.
  EXPECT_EQ(real(0)(0, 1), source(0, gen.indices(1)[1]));
  BlockedMatrix<complex> from_complex;
  // Every element is i, so a scale of 0.5 must leave 0.5 in the imaginary part. This covers a
  // complex source, where the calls above used a real one.
  Matrix<complex> csource(8, 8, complex(0.0, 1.0));
  gen.chop_mla(from_complex, csource, plus, 0.5);
  EXPECT_EQ(from_complex(2)(1, 0).im, 0.5);

  // Verbose 2: one line per block, then the lost elements of a source outside the blocks.
  const spin_system pair(2, spin("1H"));
  const std::unique_ptr<SpinOpGenerator> loud_gen = chop_quietly(pair, CrystalStructure());
  const SpinOpGenerator& loud = *loud_gen;
  const block_pattern pz(loud, operator_spec(0, 'z'));
  BlockedMatrix<complex> lost;
  std::string out, err;
  {
    // Both streams are captured because the block report goes to cout and the lost-element warning
    // to cerr. The texts are copied out before the captures end with the scope.
    Capture capture_out(std::cout);
    Capture capture_err(std::cerr);
    loud.chop_mla(lost, chop_source(4), pz);
    out = capture_out.text();
    err = capture_err.text();
  }
  EXPECT_EQ(out,
            "Creating block 0 (row mz eig: 0, col mz eig: 0) from indices R(0) C(0)\n"
            "Creating block 1 (row mz eig: 1, col mz eig: 1) from indices R(1,2) C(1,2)\n"
            "Creating block 2 (row mz eig: 2, col mz eig: 2) from indices R(3) C(3)\n");
  // The three blocks hold 1 + 4 + 1 = 6 of the 16 source elements, and all of the source is
  // non-zero, so ten elements fall outside. The location in brackets is part of the matched text
  // and must stay as written.
  EXPECT_NE(err.find("Lost elements on blocking final: 6 vs initial: 16 [hook in chop_mla at line "
                     "1831 of NMR/MetaPropagation]"),
            std::string::npos)
      << err;

  // This destination has two blocks where the pattern asks for four. An existing destination is
  // not reshaped to suit the pattern; the call is refused.
  BlockedMatrix<complex> short_dest(list_of<std::size_t>({1, 3}));
  const SpinOpGenerator plain(pair, 0);
  BlockedMatrix<complex> no_storage;
  expect_refusals({
      {"fewer blocks", [&] { gen.chop_mla(short_dest, source, z); }, "Mismatch", "Mla<N,0,N>"},
      {"source size", [&] { gen.chop_mla(dest, chop_source(4), z); }, "Mismatch",
       "chop_mla (4x4 matrix vs. 8x8)"},
      {"empty source", [&] { gen.chop_mla(dest, Matrix<double>(), z); }, "Undefined", "Mla<N,0,N>"},
  });
}

TEST(SpinOpGeneratorBlocks, BlockedEigensystem) {
  // Three blocks of different sizes make a result stored under the wrong block visible through its
  // shape.
  BlockedMatrix<complex> H(list_of<std::size_t>({1, 3, 2}), list_of<std::size_t>({1, 3, 2}),
                           complex(0.0));
  H(0)(0, 0) = 4.0;
  for (std::size_t i = 0; i < 3; i++) H(1)(i, i) = double(i);
  // The two corner elements are complex conjugates, which keeps the block Hermitian. With the
  // diagonal 0, 1, 2 its eigenvalues are 1 and 1 plus or minus the square root of 2.
  H(1)(0, 2) = complex(0.0, 1.0);
  H(1)(2, 0) = complex(0.0, -1.0);
  H(2)(0, 1) = H(2)(1, 0) = 2.0;
  BlockedMatrix<complex> V;
  ListList<double> values;
  hermitian_eigensystem(V, values, H);
  ASSERT_EQ(values.rows(), 3u);
  const std::size_t sizes[3] = {1, 3, 2};
  for (std::size_t k = 0; k < 3; k++) {
    ASSERT_EQ(values.size(k), sizes[k]);
    ASSERT_EQ(V.rows(k), sizes[k]);
    ASSERT_EQ(V.cols(k), sizes[k]);
    // H v = lambda v for every column.
    for (std::size_t c = 0; c < sizes[k]; c++)
      for (std::size_t i = 0; i < sizes[k]; i++) {
        // Multiplying back avoids any assumption about the order of the eigenvalues or the phase
        // of the eigenvectors. It requires only that column c of V belongs to values(k, c).
        complex hv(0.0);
        for (std::size_t j = 0; j < sizes[k]; j++) hv += H(k)(i, j) * V(k)(j, c);
        const complex lv = values(k, c) * V(k)(i, c);
        EXPECT_NEAR(hv.re, lv.re, 1e-12);
        EXPECT_NEAR(hv.im, lv.im, 1e-12);
      }
  }
  // The last block has 2.0 off the diagonal and zeros on it, so its eigenvalues are +2 and -2 and
  // their sum is the zero trace.
  EXPECT_NEAR(values(2, 0) + values(2, 1), 0.0, 1e-12);
  BlockedMatrix<double> RV;
  expect_refusals({
      {"no blocks", [&] { hermitian_eigensystem(RV, values, BlockedMatrix<double>()); },
       "Undefined", "hermitian_eigensystem"},
  });
}

TEST(SpinOpGeneratorBlocks, CouplingTerms) {
  const spin_system pair(2, spin("1H"));
  // Verbose level 2 is needed here because the test reads the line printed for each coupled pair.
  const std::unique_ptr<SpinOpGenerator> loud_gen = chop_quietly(pair, CrystalStructure());
  const SpinOpGenerator& gen = *loud_gen;
  const double J = 120.0;
  BlockedMatrix<double> H;
  std::string out;
  {
    Capture capture(std::cout);
    // H is empty at this point and receives its three blocks from the call. The weak term is J
    // times Iz Iz, so with J = 120 the state with both spins alpha gets 30 and the mixed states
    // get -30.
    gen.add_coupling_diagonal(H, diag_spin_J_weak, J, 0, 1);
    out = capture.text();
  }
  EXPECT_EQ(out, "Adding coupling between spin 0 and 1\n");
  ASSERT_EQ(H.size(), 3u);
  EXPECT_EQ(H(0)(0, 0), J / 4);
  EXPECT_EQ(H(1)(0, 0), -J / 4);
  EXPECT_EQ(H(1)(0, 1), 0.0);
  {
    Capture capture(std::cout);
    // The opposite coupling must bring every element back to exactly zero. The capture only keeps
    // the report off the console.
    gen.add_coupling_diagonal(H, diag_spin_J_weak, -J, 0, 1);
  }
  for (std::size_t k = 0; k < 3; k++)
    for (const double x : H(k)) EXPECT_EQ(x, 0.0);

  // Strong J between like spins connects alpha-beta and beta-alpha with J/2.
  const SpinOpGenerator quiet(pair, list_of<std::size_t>({labeltonuc("1H")}), 0);
  BlockedMatrix<complex> strong;
  quiet.add_coupling_full(strong, spin_J, J, 0, 1);
  // Both mixed states lie in block 1, so the flip-flop part of the strong coupling stays inside
  // the block: 60 off the diagonal and -30 on it for J = 120.
  EXPECT_EQ(strong(1)(0, 1).re, J / 2);
  EXPECT_EQ(strong(1)(0, 0).re, -J / 4);
  EXPECT_EQ(strong(0)(0, 0).re, J / 4);
  // For unlike spins the full term is the weak one.
  const spin_system hc = chop_system({"1H", "13C"});
  // Blocking on both nuclei gives each of the four states its own mz pair. The weak term is
  // diagonal, so nothing of it is lost by this finer blocking.
  const SpinOpGenerator unlike(hc, list_of<std::size_t>({labeltonuc("1H"), labeltonuc("13C")}), 0);
  BlockedMatrix<double> full_term, weak_term;
  unlike.add_coupling_full(full_term, spin_J, J, 0, 1);
  unlike.add_coupling_diagonal(weak_term, diag_spin_J_weak, J, 0, 1);
  ASSERT_EQ(full_term.size(), weak_term.size());
  for (std::size_t k = 0; k < full_term.size(); k++)
    for (std::size_t i = 0; i < full_term.rows(k); i++)
      for (std::size_t j = 0; j < full_term.cols(k); j++)
        EXPECT_EQ(full_term(k)(i, j), weak_term(k)(i, j));

  // Two cells of (1H, 13C): the pair (1, 2) is met again as (3, 0), which is skipped.
  const std::unique_ptr<SpinOpGenerator> periodic_gen =
      chop_quietly(hc, CrystalStructure(std::size_t(2)));
  // Spins are numbered cell by cell: 0 and 1 in the first cell, 2 and 3 in the second. Moving a
  // pair on by one cell adds 2 to both numbers, wrapping round at 4.
  const SpinOpGenerator& periodic = *periodic_gen;
  ListList<double> diag;
  {
    Capture capture(std::cout);
    periodic.add_coupling_diagonal(diag, diag_spin_dipolar_weak, 1.0, 1, 2);
    out = capture.text();
  }
  EXPECT_EQ(out, "Adding coupling between spin 1 and 2\n");
  {
    Capture capture(std::cout);
    // The pair (0, 1) lies within a cell, so its translation (2, 3) is a different pair and both
    // are added. That gives two report lines where (1, 2) gave one.
    periodic.add_coupling_diagonal(diag, diag_spin_dipolar_weak, 1.0, 0, 1);
    out = capture.text();
  }
  EXPECT_EQ(out, "Adding coupling between spin 0 and 1\nAdding coupling between spin 2 and 3\n");

  // Diagonal forms into blocked dense and blocked diagonal targets agree.
  const spin_system nh = chop_system({"14N", "1H", "1H"});
  // The three levels of 14N times four proton states make 12 states, in blocks of 3, 6 and 3 by
  // proton mz.
  const SpinOpGenerator ngen(nh, list_of<std::size_t>({labeltonuc("1H")}), 0);
  ListList<double> q;
  ngen.add_quadrupole_diagonal(q, 2.0, 0);
  BlockedMatrix<complex> qm;
  ngen.mla_diagonal(qm, diag_spin_quadupolar(nh, 0, 0), 2.0);
  for (std::size_t k = 0; k < q.rows(); k++)
    for (std::size_t i = 0; i < q.size(k); i++) {
      EXPECT_EQ(qm(k)(i, i).re, q(k, i));
      // The expected value comes from the full-space diagonal, with the index list giving the
      // state behind row i.
      EXPECT_EQ(q(k, i), 2.0 * diag_spin_quadupolar(nh, 0, 0)[ngen.indices(k)[i]]);
    }
  // Under mz symmetry an empty target gets only the stored (active) blocks, each filled.
  const spin_system three(3, spin("1H"));
  std::unique_ptr<SpinOpGenerator> folded;
  {
    Capture quiet(std::cerr);
    // A generator with this flag and an even number of proton blocks writes a warning to cerr,
    // hence the capture. The pointer is declared outside the scope so that the generator outlives
    // it.
    folded =
        std::make_unique<SpinOpGenerator>(three, list_of<std::size_t>({labeltonuc("1H")}), 0x08);
  }
  BlockedMatrix<double> half;
  folded->mla_diagonal(half, three.Iz(0), 1.0);
  // Of the four mz blocks, with 1, 3, 3 and 1 states, only the first two are stored. The zero
  // checked off the diagonal shows that the dense block is filled and not just written along its
  // diagonal.
  ASSERT_EQ(half.size(), 2u);
  EXPECT_EQ(half.rows(1), 3u);
  EXPECT_EQ(half(1)(0, 1), 0.0);
  ListList<double> half_rows;
  folded->mla_diagonal(half_rows, three.Iz(0), 1.0);
  EXPECT_EQ(half_rows.rows(), 2u);

  ListList<double> none;
  // The row sizes 3, 6, 3 match the generator, but the last block has two columns. The list passed
  // with it has the right length of 12, so the shape alone causes the refusal.
  BlockedMatrix<double> wrong(list_of<std::size_t>({3, 6, 3}), list_of<std::size_t>({3, 6, 2}));
  // In the last entry spin 2 belongs to the second cell, while the first spin of a coupling has to
  // be in the first one.
  expect_refusals({
      {"spin-1/2 quadrupole", [&] { ngen.add_quadrupole_diagonal(none, 1.0, 1); }, "Failed",
       "diag_spin_quadrupolar: spin not quadrupolar"},
      {"length", [&] { ngen.mla_diagonal(none, List<double>(3, 0.0), 1.0); }, "Mismatch",
       "mla_diagonal (3 vs. 12)"},
      {"not square", [&] { ngen.mla_diagonal(wrong, List<double>(12, 0.0), 1.0); },
       "Matrix is not square/undefined", "diagop"},
      {"not first cell",
       [&] { periodic.add_coupling_diagonal(none, diag_spin_dipolar_weak, 1.0, 2, 3); },
       "Invalid parameter", "CrystalStructure_iterator: not in first cell"},
  });
}

template <class T>
bool same_elements(const Matrix<T>& a, const Matrix<T>& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      if (!(a(i, j) == b(i, j))) return false;
  return true;
}

// The coupling operators written straight into the blocks equal, bit for bit, the full-space
// sum of the pair terms cut into the blocks, into new and into filled destinations, for
// blocked, unblocked and periodic spin-1/2 systems and for a system with a spin 1, which
// takes the full-space sum.
TEST(SpinOpGeneratorBlocks, CouplingBlocksEqualTheFullSpaceSumCutIntoBlocks) {
  const std::size_t H = labeltonuc("1H"), C = labeltonuc("13C");
  // An empty blocking list gives a single block, and a cell count above 1 selects the periodic
  // constructor.
  struct Case {
    const char* name;
    std::vector<const char*> spins;
    std::vector<std::size_t> blocking;
    std::size_t cells;
  };
  const Case cases[] = {
      {"five protons by 1H mz", {"1H", "1H", "1H", "1H", "1H"}, {H}, 1},
      {"three protons and two 13C by both", {"1H", "13C", "1H", "13C", "1H"}, {H, C}, 1},
      {"protons and 13C by 13C only", {"1H", "1H", "13C", "1H"}, {C}, 1},
      {"four protons unblocked", {"1H", "1H", "1H", "1H"}, {}, 1},
      {"three cells of two protons", {"1H", "1H"}, {H}, 3},
      {"14N and two protons", {"14N", "1H", "1H"}, {H}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const spin_system sys = chop_system(c.spins);
    std::unique_ptr<SpinOpGenerator> made;
    {
      Capture quiet(std::cout);
      // The list is built from a pointer and a length, and the const_cast supplies the mutable
      // pointer type. The vector belongs to the case, which outlives the generator.
      const BaseList<std::size_t> blocking(static_cast<long>(c.blocking.size()),
                                           const_cast<std::size_t*>(c.blocking.data()));
      made = c.cells > 1 ? std::make_unique<SpinOpGenerator>(sys, CrystalStructure(c.cells),
                                                             blocking, 0, 0)
                         : std::make_unique<SpinOpGenerator>(sys, blocking, 0, 0);
    }
    const SpinOpGenerator& gen = *made;
    // One pattern serves every cut for this generator, so the expected matrices share a layout and
    // can be compared block by block.
    const block_pattern pattern(gen.active(), 0, 0, false);
    const std::size_t n = gen.nspins_cell();
    for (const SpinOpGenerator::full_term term : {&spin_J, &spin_dipolar}) {
      // The first spin always comes from the first cell. Without replication b runs above a, so
      // each pair occurs once; with several cells it covers every spin, so three cells of two
      // protons give 2 x 5 = 10 ordered pairs.
      for (std::size_t a = 0; a < n; a++)
        for (std::size_t b = c.cells > 1 ? 0 : a + 1; b < n * c.cells; b++) {
          if (a == b) continue;
          SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
          const Matrix<double> sum = gen.coupling_sum(term, a, b);
          BlockedMatrix<double> expected, blocks;
          // An empty sum leaves the expected matrix without blocks, and the direct route must then
          // create none either.
          if (!sum.empty()) gen.chop_mla(expected, sum, pattern, 1.0);
          gen.add_coupling_full(blocks, term, 1.0, a, b);
          ASSERT_EQ(blocks.size(), expected.size());
          for (std::size_t k = 0; k < blocks.size(); k++)
            ASSERT_TRUE(same_elements(blocks(k), expected(k))) << "block " << k;
          // The accumulation check needs a first term in the destination, which an empty sum
          // cannot supply.
          if (sum.empty()) continue;
          // Added at a scale into a destination that holds a term already.
          BlockedMatrix<complex> into, expected_into;
          // Both destinations get the same first term from the full-space route. Only the second
          // addition differs in route, so any mismatch comes from the direct writing. The
          // destinations are complex, unlike the real ones above.
          gen.chop_mla(into, sum, pattern, 0.75);
          gen.chop_mla(expected_into, sum, pattern, 0.75);
          gen.add_coupling_full(into, term, -1234.5, a, b);
          gen.chop_mla(expected_into, sum, pattern, -1234.5);
          for (std::size_t k = 0; k < into.size(); k++)
            ASSERT_TRUE(same_elements(into(k), expected_into(k))) << "block " << k;
        }
    }
  }
}

}  // namespace SpinOpGenerator_blocks_test
}  // namespace korvex
