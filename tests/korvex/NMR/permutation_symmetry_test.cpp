// Spin permutations of lists, periodic coupling matrices and stores; tolerance comparisons;
// the translation and permutation checks of periodic stores.
#include "korvex/NMR/permutation_symmetry"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalStructure"
#include "korvex/NMR/Permutation"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace permutation_symmetry_test {

using testing::expect_refusals;
using testing::list_of;
using testing::printed;
using testing::values_of;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;

// Interaction numbers passed as the first argument to the stores. The reports checked in
// TranslationChecks print 2 as "dipole coupling" and 3 as "J coupling", so the numbers have to
// match the naming that verify uses.
constexpr std::size_t shift = 1, dipole = 2, J = 3;

// Builds a tensor with an optional rank 0 part and a rank 2 part that is present even when aniso
// is 0. For example, (1.0, 2.0) gives 1 in rank 0, 2 in (2, 0) and 0.5i in (2, 2).
Tensor<complex> permsym_tensor(double iso, double aniso) {
  Tensor<complex> t(2, 2);
  // A zero iso leaves rank 0 absent instead of storing a zero there.
  if (iso != 0.0) *t.ensure_rank(0) = iso;
  t.ensure_rank(2);
  // Clears the whole rank 2 part first, so that components not set below are zero.
  t(2) = complex(0.0);
  t(2, 0) = aniso;
  t(2, 2) = complex(0.0, aniso / 4);
  return t;
}

// Three equivalent spins of a ring in each of three cells: equal shifts, equal couplings
// within the cell, and each spin coupled to its images in the neighbouring cells.
TensorStore ring_store(double d12) {
  TensorStore store(3, 3);
  for (std::size_t i = 0; i < 3; i++) store.set(shift, i, permsym_tensor(1.0, 2.0));
  // The cycle "120" carries (0, 1) to (1, 2), (1, 2) to (2, 0) and (2, 0) back to (0, 1). The
  // store therefore has the ring symmetry only if d12 agrees with the other two couplings, -5.
  store.set_coupling(dipole, 0, 1, permsym_tensor(0.0, -5.0), 0.0);
  store.set_coupling(dipole, 1, 2, permsym_tensor(0.0, d12), 0.0);
  store.set_coupling(dipole, 2, 0, permsym_tensor(0.0, -5.0), 0.0);
  // Index 3 + i is spin i one cell on, and 6 + i is spin i two cells on, which is one cell back in
  // a cycle of three. Setting both gives each coupling the opposite partner that the translation
  // check looks for.
  for (std::size_t i = 0; i < 3; i++) {
    store.set_coupling(dipole, i, 3 + i, permsym_tensor(0.0, -0.5), 0.0);
    store.set_coupling(dipole, i, 6 + i, permsym_tensor(0.0, -0.5), 0.0);
    store.set_coupling(J, i, 3 + i, Tensor<complex>(), 2.0);
    store.set_coupling(J, i, 6 + i, Tensor<complex>(), 2.0);
  }
  return store;
}

TEST(PermutationSymmetry, ListForms) {
  const Permutation P("201");
  List<double> d(3);
  P.apply(d, list_of<double>({1.0, 2.0, 3.0}));
  // Entry k of the result is source entry P[k]: with P = 2, 0, 1 the first entry is source[2] = 3.
  EXPECT_EQ(values_of(d), (std::vector<double>{3.0, 1.0, 2.0}));
  List<int> orders;
  P.apply(orders, list_of<int>({0, 1, 2}));
  EXPECT_EQ(values_of(orders), (std::vector<int>{2, 0, 1}));
  List<Tensor<complex>> tensors;
  const List<Tensor<complex>> source(3, permsym_tensor(1.0, 2.0));
  List<Tensor<complex>> varied(source);
  varied[2] = Tensor<complex>();
  // The empty tensor at index 2 moves to index 0, because P[0] is 2, and stays empty instead of
  // turning into a zero tensor.
  P.apply(tensors, varied);
  ASSERT_EQ(tensors.size(), 3u);
  EXPECT_EQ(tensors[0].max_rank(), -1);
  EXPECT_TRUE(areequal(tensors[1], source[0], 1e-12));

  // An empty permutation copies, and leaves a list alone in place.
  List<double> copy;
  Permutation().apply(copy, d);
  EXPECT_EQ(values_of(copy), values_of(d));
  Permutation().apply(copy, copy);
  EXPECT_EQ(values_of(copy), values_of(d));
  List<double> shorter(2), empty;
  try {
    // The cast hands over the output as a BaseList, which is not resized, so its length must
    // already fit. The List outputs above start empty and are given their size by apply.
    Permutation().apply(static_cast<BaseList<double>>(shorter), d);
    ADD_FAILURE() << "identity of another length accepted";
  } catch (const Mismatch& exc) {
    EXPECT_EQ(std::string(exc.message()).rfind("BaseList::=", 0), 0u) << exc.message();
  }
  expect_refusals({
      {"empty source", [&] { P.apply(d, empty); }, "Undefined", "Permutation::apply"},
      {"length", [&] { P.apply(static_cast<BaseList<double>>(shorter), d); }, "Mismatch",
       "Permutation::apply"},
      {"source length",
       [&] {
         // Here the output has the right length and only the source is too short, so both lengths
         // have to be checked.
         P.apply(static_cast<BaseList<double>>(d), list_of<double>({1.0, 2.0}));
       },
       "Mismatch", "Permutation::apply"},
      {"in place", [&] { P.apply(static_cast<BaseList<double>>(d), d); }, "Input used as output",
       "Permutation::apply"},
  });
}

TEST(PermutationSymmetry, MatrixForm) {
  // Two spins in three cells, exchanged: rows swap, and columns 2k and 2k + 1 in each cell.
  Matrix<double> M(2, 6);
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 6; j++) M(i, j) = 10.0 * i + j;
  Matrix<double> swapped;
  Permutation("10").apply(swapped, M);
  ASSERT_EQ(swapped.rows(), 2u);
  ASSERT_EQ(swapped.cols(), 6u);
  // j ^ 1 flips the lowest bit, which exchanges the two spins but stays within the cell:
  // swapped(0, 3) is M(1, 2) = 12.
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 6; j++) EXPECT_EQ(swapped(i, j), M(1 - i, j ^ 1)) << i << j;

  // A three-cycle moves element (i, j) to (p[i], p[j]).
  const Permutation cycle("120");
  Matrix<double> A(3, 3);
  for (std::size_t i = 0; i < 9; i++) A.vector()[i] = static_cast<double>(i);
  Matrix<double> B;
  cycle.apply(B, A);
  for (std::size_t i = 0; i < 3; i++)
    for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(B(cycle[i], cycle[j]), A(i, j)) << i << j;
  TensorMatrix T(3, 3, Tensor<complex>()), U;
  T(0, 1) = permsym_tensor(0.0, 3.0);
  cycle.apply(U, T);
  // With p = 1, 2, 0, element (0, 1) goes to (1, 2). Element (0, 1) of the result comes from (2,
  // 0), which is empty.
  EXPECT_TRUE(areequal(U(1, 2), T(0, 1), 1e-12));
  EXPECT_EQ(U(0, 1).max_rank(), -1);
  Matrix<double> identity;
  Permutation().apply(identity, A);
  EXPECT_TRUE(areequal(identity, A, 1e-12));

  // Five columns are not a whole number of cells of two spins. The matrix none is an output in one
  // case and the undefined source in another, so a refused call must leave it undefined.
  Matrix<double> five(2, 5, 0.0), none, held(2, 2, 0.0), rowless(0, 3);
  expect_refusals({
      {"columns", [&] { Permutation("10").apply(swapped, five); }, "Invalid parameter",
       "Permutation::apply"},
      {"no rows", [&] { Permutation("10").apply(none, rowless); }, "Invalid parameter",
       "Permutation::apply"},
      {"length", [&] { cycle.apply(swapped, M); }, "Mismatch", "Permutation::apply"},
      {"undefined source", [&] { Permutation("10").apply(held, none); }, "Undefined",
       "Matrix<T>::vector"},
      {"in place", [&] { Permutation("10").apply(held, held); }, "Input used as output",
       "Permutation::apply"},
      {"tensor length", [&] { Permutation("10").apply(U, T); }, "Mismatch", "Permutation::apply"},
  });
  // One store has an isotropic matrix and the other has none; the two cannot be combined.
  couplingstore<double> filled, other;
  filled.isotropic = M;
  expect_refusals({
      {"couplingstore", [&] { couplingstore<double>::apply(filled, other, cycle); }, "Failed",
       "couplingstore::apply"},
  });
}

TEST(PermutationSymmetry, PermutedStores) {
  TensorStore store(3);
  store.set(shift, 0, permsym_tensor(1.0, 2.0));
  store.set_quadrupole(1, permsym_tensor(0.0, 7.0), 2);
  store.set_coupling(dipole, 0, 2, permsym_tensor(0.0, 4.0), 1.5);
  // A three-cycle is not its own inverse, so it tells the two directions apart: the shift of spin
  // 0 lands at entry 2, since P[2] = 0, while coupling (0, 2) moves to (1, 0). An exchange of two
  // spins would hide a mix-up.
  const Permutation cycle("120");
  const TensorStore permuted(store, cycle);
  // Per-spin lists take entry k from spin P[k]; couplings move from (i, j) to (P[i], P[j]).
  EXPECT_TRUE(areequal(permuted(shift, 2), store(shift, 0), 1e-12));
  EXPECT_EQ(permuted(shift, 0).max_rank(), -1);
  EXPECT_TRUE(areequal(permuted.quadrupole(0), store.quadrupole(1), 1e-12));
  EXPECT_EQ(permuted.get_quadrupole_order(0), 2);
  EXPECT_TRUE(areequal(permuted.coupling(dipole, 1, 0), store.coupling(dipole, 0, 2), 1e-12));
  // The coupling was moved to (1, 0) but is read as (0, 1): within a cell the order of the two
  // spins does not matter.
  EXPECT_EQ(permuted.isotropic_coupling(dipole, 0, 1), 1.5);
  EXPECT_FALSE(areequal(store, permuted, 0.1));
  EXPECT_TRUE(areequal(store, TensorStore(store, Permutation("012")), 0.1));
  // Only values before and after the permutation are compared. Permuting moves numbers without
  // arithmetic, so exact equality holds.
  const RealStore real(store, Euler(), false);
  const RealStore real_permuted(real, cycle);
  EXPECT_EQ(real_permuted(shift, 2), real(shift, 0));
  EXPECT_EQ(real_permuted.coupling(dipole, 1, 0), real.coupling(dipole, 0, 2));
}

TEST(PermutationSymmetry, Comparisons) {
  struct Case {
    double a, b;
    bool equal;
  };
  // The last case shows that the tolerance cannot be purely relative: 0 against 0.05 would then
  // differ completely, yet it counts as equal at 0.1.
  const Case cases[] = {{1.0, 1.05, true}, {1.0, 1.3, false}, {0.0, 0.05, true}};
  for (const Case& c : cases) {
    const Matrix<double> a(1, 1, c.a), b(1, 1, c.b);
    EXPECT_EQ(areequal(a, b, 0.1), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(areequal(list_of<double>({c.a}), list_of<double>({c.b}), 0.1), c.equal);
  }
  EXPECT_TRUE(areequal(Matrix<double>(), Matrix<double>(), 0.1));
  // An undefined matrix differs from a defined one even if that one holds just a zero.
  EXPECT_FALSE(areequal(Matrix<double>(), Matrix<double>(1, 1, 0.0), 0.1));
  EXPECT_FALSE(areequal(list_of<double>({1.0}), list_of<double>({1.0, 1.0}), 0.1));

  RealStore a(2), b(2);
  for (RealStore* s : {&a, &b}) {
    s->set_coupling(dipole, 0, 1, 3.0, 0.0);
    s->set_coupling(J, 0, 1, 0.0, 7.0);
  }
  EXPECT_TRUE(areequal(a, b, 0.1));
  // A coupling missing from one store counts as a difference, even when the rest agrees.
  RealStore lacking(2);
  lacking.set_coupling(dipole, 0, 1, 3.0, 0.0);
  EXPECT_FALSE(areequal(a, lacking, 0.1));
  // 7.5 differs from 7 by 0.5, more than 0.1 in absolute terms but only about 7 percent, so it
  // passes. The 9.0 set next is over 20 percent away and does not.
  b.set_coupling(J, 0, 1, 0.0, 7.5);
  EXPECT_TRUE(areequal(a, b, 0.1));
  b.set_coupling(J, 0, 1, 0.0, 9.0);
  EXPECT_FALSE(areequal(a, b, 0.1));
  // The quadrupole values are identical, so only the order, 1 against 2, can make these stores
  // differ.
  RealStore orders_a(2), orders_b(2);
  orders_a.set_quadrupole(0, 1e5, 1);
  orders_b.set_quadrupole(0, 1e5, 2);
  EXPECT_FALSE(areequal(orders_a, orders_b, 0.1));
  // The tolerance must lie strictly between 0 and 1. It is checked even for two undefined
  // matrices, which would otherwise compare equal.
  expect_refusals({
      {"tolerance 1", [&] { areequal(a, b, 1.0); }, "Invalid parameter", "areequal"},
      {"tolerance 0", [&] { areequal(a, b, 0.0); }, "Invalid parameter", "areequal"},
      {"matrix tolerance", [] { areequal(Matrix<double>(), Matrix<double>(), 1.5); },
       "Invalid parameter", "areequal"},
  });
}

TEST(PermutationSymmetry, TranslationChecks) {
  std::ostringstream out;
  // One cell: consistent whatever the couplings.
  RealStore single(2);
  single.set_coupling(J, 0, 1, 0.0, 3.0);
  EXPECT_TRUE(single.verify(out, CrystalStructure(1, Permutation("10")), 0.1));
  EXPECT_TRUE(single.verify(out, 0.1));
  EXPECT_EQ(out.str(), "");

  // Two spins, three cells: 0 -> spin 1 of cell 1 is 5 Hz, 1 -> spin 0 of cell 2 missing.
  RealStore line(2, 3);
  // Spin j of cell c has index 2c + j, so 3 is spin 1 of cell 1. The opposite coupling, from spin
  // 1 back to spin 0 in cell 2, has index 4.
  line.set_coupling(J, 0, 3, 0.0, 5.0);
  EXPECT_FALSE(line.verify(out, CrystalStructure(3), 0.1));
  // The report counts from 1: "1 4" is the pair (0, 3) and "2 5" the pair (1, 4).
  EXPECT_EQ(out.str(), "Incompatible/missing coupling: J coupling 1 4 & J coupling 2 5\n");
  line.set_coupling(J, 1, 4, 0.0, 5.2);
  // verify appends to the stream, so the earlier report must be cleared before checking for
  // silence.
  out.str("");
  EXPECT_TRUE(line.verify(out, 0.1));
  EXPECT_EQ(out.str(), "");

  // Two cells: the offset is its own opposite, so each pair is compared once (i > j).
  TensorStore two(2, 2);
  // The partner of (0, 3) is (1, 2), which is not set, and the report names it first because i = 1
  // is visited against j = 0. The J coupling (0, 2) joins a spin to its own image and is its own
  // partner, so it is not reported.
  two.set_coupling(dipole, 0, 3, permsym_tensor(0.0, 1.0), 0.0);
  two.set_coupling(J, 0, 2, Tensor<complex>(), 1.0);
  EXPECT_FALSE(two.verify(out, 0.1));
  EXPECT_EQ(out.str(),
            "Incompatible/missing coupling: dipole coupling 2 3 & dipole coupling 1 4\n");

  // Two dimensions: 2 x 2 cells of one spin, offsets (0, 1), (1, 0) and (1, 1).
  RealStore plane(1, 4);
  // With two cells along each dimension, every offset is its own opposite, so the coupling of this
  // single spin to each image has itself as partner.
  for (std::size_t j = 1; j < 4; j++) plane.set_coupling(dipole, 0, j, 1.0, 0.0);
  out.str("");
  EXPECT_TRUE(plane.verify(out, CrystalStructure(list_of<std::size_t>({2, 2})), 0.1));
  EXPECT_EQ(out.str(), "");

  expect_refusals({
      {"cells", [&] { line.verify(out, CrystalStructure(2), 0.1); }, "Mismatch",
       "HamiltonianStore::verify"},
  });
}

TEST(PermutationSymmetry, RingPermutation) {
  const CrystalStructure ring(3, Permutation("120"));
  std::ostringstream out;
  const TensorStore symmetric = ring_store(-5.0);
  EXPECT_TRUE(symmetric.verify(out, ring, 0.1));
  EXPECT_EQ(out.str(), "");

  // One coupling of the ring changed: translations still agree, the ring symmetry does not.
  const TensorStore broken = ring_store(-8.0);
  // Changing the coupling inside the cell changes it alike in every cell, so the translation check
  // has nothing to print and the text compared below comes from the ring check alone.
  EXPECT_TRUE(broken.verify(out, CrystalStructure(3), 0.1));
  EXPECT_FALSE(broken.verify(out, ring, 0.1));
  const TensorStore permuted(broken, ring.permutation());
  // The changed coupling moves from (1, 2) to (2, 0), read here as (0, 2). In the unpermuted store
  // that pair holds -5.
  EXPECT_EQ(permuted.coupling(dipole, 0, 2)(2, 0), complex(-8.0));
  EXPECT_EQ(out.str(),
            "Permuted Hamiltonian (below) is not same as original\n" + printed(permuted));

  // A shift on one spin only cannot follow the ring.
  TensorStore shifted = ring_store(-5.0);
  shifted.set(shift, 1, permsym_tensor(3.0, 2.0));
  out.str("");
  EXPECT_FALSE(shifted.verify(out, ring, 0.1));
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the printed store open.
  EXPECT_EQ(
      out.str().rfind("Permuted Hamiltonian (below) is not same as original\nSpins: 3 x 3\n", 0),
      0u);
}

}  // namespace permutation_symmetry_test
}  // namespace korvex
