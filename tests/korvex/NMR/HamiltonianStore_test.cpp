// The interaction store: storing, reading, rotated and secular copies, sums and listings.
#include "korvex/NMR/HamiltonianStore"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/wigner"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace HamiltonianStore_test {

using testing::expect_refusals;
using testing::printed;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;

// The kinds are plain numbers to the store. The tests also use 5, 6 and 7, either as further kinds
// or as ones that were never stored.
constexpr std::size_t shift = 1, dipole = 2, J = 3, quadrupole = 4;

// Rank 0 (when iso is not 0) and rank 2 with only A20 = aniso (when not 0).
Tensor<complex> hamstore_tensor(double iso, double aniso) {
  // A part given as exactly 0 is not created at all, so hamstore_tensor(0.0, 0.0) has a max_rank
  // of -1. The tests rely on this to tell an absent rank from one that holds zeros.
  Tensor<complex> t(2, 2);
  if (iso != 0.0) *t.ensure_rank(0) = iso;
  if (aniso != 0.0) {
    t.ensure_rank(2);
    // All five components are set to zero first, so that only A20 differs from zero once it is
    // assigned.
    t(2) = complex(0.0);
    t(2, 0) = aniso;
  }
  return t;
}

// 1H, 13C and 2H: shifts on 0 and 1, a dipole coupling 0-1, a J coupling 1-2 (scalar) and
// 0-2 (with an anisotropic part), a first-order quadrupole on 2.
TensorStore three_spins() {
  // Spin 2 has no shift and the pair 0-1 no J coupling, which gives the tests absent entries
  // inside kinds that are stored.
  TensorStore store(3);
  store.set(shift, 0, hamstore_tensor(2.5, 4.0));
  store.set(shift, 1, hamstore_tensor(-1.0, 0.0));
  Tensor<complex> d = hamstore_tensor(0.0, -12.0);
  store.set_coupling(dipole, 0, 1, d);
  Tensor<complex> j12 = hamstore_tensor(7.0, 0.0);
  store.set_coupling(J, 1, 2, j12);
  Tensor<complex> j02 = hamstore_tensor(3.0, 0.5);
  // This pair is given as (2, 0) and read back elsewhere as (0, 2), which checks that a coupling
  // is reachable from either side.
  store.set_coupling(J, 2, 0, j02);
  store.set_quadrupole(2, hamstore_tensor(0.0, 120e3), 1);
  return store;
}

TEST(HamiltonianStore, Listing) {
  const TensorStore store = three_spins();
  // The isotropic J values appear as one symmetric matrix, while tensors are listed pair by pair
  // with the lower index first. Pair 1-2 holds only a scalar, so it has no tensor entry.
  EXPECT_EQ(printed(store),
            "Spins: 3\n"
            "Quadrupole coupling on 2:  order: 1\n"
            "Rank 2: (0,0) (0,0) (120000,0) (0,0) (0,0) \n"
            "chemical shift 0:\n"
            "Rank 0: (2.5,0) \n"
            "Rank 2: (0,0) (0,0) (4,0) (0,0) (0,0) \n"
            "\n"
            "chemical shift 1:\n"
            "Rank 0: (-1,0) \n"
            "\n"
            "dipole coupling 0,1:\n"
            "Rank 2: (0,0) (0,0) (-12,0) (0,0) (0,0) \n"
            "\n"
            "J coupling (isotropic):\n"
            "     0      0      3 \n"
            "     0      0      7 \n"
            "     3      7      0 \n"
            "\n"
            "J coupling 0,2:\n"
            "Rank 2: (0,0) (0,0) (0.5,0) (0,0) (0,0) \n"
            "\n");
  // The secular values with the axes unrotated: rank 0 plus A20 for the shifts.
  EXPECT_EQ(printed(RealStore(store, Euler(), false)),
            "Spins: 3\n"
            "Quadrupole coupling on 2:  order: 1: 0.12 MHz\n"
            "chemical shift: (6.5,-1,0)\n"
            "dipole coupling (anisotropic):\n"
            "     0    -12      0 \n"
            "   -12      0      0 \n"
            "     0      0      0 \n"
            "\n"
            "J coupling (isotropic):\n"
            "     0      0      3 \n"
            "     0      0      7 \n"
            "     3      7      0 \n"
            "\n"
            "J coupling (anisotropic):\n"
            "     0      0    0.5 \n"
            "     0      0      0 \n"
            "   0.5      0      0 \n"
            "\n");
}

// The queries are checked for present and absent entries, for both orders of a pair, and for
// indices out of range.
TEST(HamiltonianStore, Queries) {
  const TensorStore store = three_spins();
  EXPECT_EQ(store.nspins(), 3u);
  EXPECT_EQ(store.ncells(), 1u);
  EXPECT_EQ(store.total_spins(), 3u);
  struct Pair {
    std::size_t kind, i, j;
    bool coupled;
  };
  // Each stored pair is asked for in both orders where that matters. A single-spin kind such as
  // shift, and the quadrupole kind, must answer false rather than throw.
  const Pair pairs[] = {
      {dipole, 0, 1, true}, {dipole, 1, 0, true}, {dipole, 0, 2, false},
      {J, 1, 2, true},      {J, 2, 1, true},      {J, 0, 2, true},
      {J, 0, 1, false},     {shift, 0, 1, false}, {quadrupole, 0, 2, false},
  };
  for (const Pair& p : pairs)
    EXPECT_EQ(store.iscoupled(p.kind, p.i, p.j), p.coupled) << p.kind << " " << p.i << p.j;
  EXPECT_EQ(store.isotropic_coupling(J, 2, 1), 7.0);
  // The dipole coupling was stored without rank 0, so its isotropic value reads as 0 instead of
  // being an error.
  EXPECT_EQ(store.isotropic_coupling(dipole, 0, 1), 0.0);
  // The scalar J coupling 1-2 carries no tensor; 0-2 keeps its rank 2 without rank 0.
  EXPECT_EQ(store.coupling(J, 1, 2).max_rank(), -1);
  // Storing splits the tensor: the scalar 3 went to the isotropic matrix and only rank 2 stays
  // here. Were rank 0 left in place, the isotropic part would be held twice.
  EXPECT_FALSE(store.coupling(J, 2, 0).have_rank(0));
  EXPECT_EQ(store.coupling(J, 2, 0)(2, 0), complex(0.5));
  EXPECT_EQ(store.coupling(dipole, 1, 0)(2, 0), complex(-12.0));
  EXPECT_TRUE(store.isnonzero(shift, 1));
  EXPECT_FALSE(store.isnonzero(shift, 2));
  EXPECT_TRUE(store.isnonzero(quadrupole, 2));
  EXPECT_FALSE(store.isnonzero(quadrupole, 0));
  EXPECT_EQ(store.quadrupole(2)(2, 0), complex(120e3));
  // get takes the spin first and the kind second, the reverse of the call operator. Comparing
  // addresses shows that it returns the stored quadrupole itself and not a copy.
  EXPECT_EQ(&store.get(2, quadrupole), &store.quadrupole(2));
  EXPECT_EQ(store.get_quadrupole_order(2), 1);
  // Absent kinds read as the shared empty interaction and are not created.
  EXPECT_EQ(&store(7, 0), &empty_interaction());
  EXPECT_EQ(&store.coupling(7, 0, 1), &empty_interaction());
  // Spin 2 has no shift, but the kind exists, so the lookup returns its own empty element of the
  // list and not the shared empty interaction.
  EXPECT_EQ(&store(shift, 2), &store.singles(shift)[2]);
  // Only the shift counts as a single-spin kind here, and dipole and J as coupling kinds. The
  // quadrupole is kept apart from both maps.
  EXPECT_EQ(store.singles_map().size(), 1u);
  EXPECT_EQ(store.couplings_map().size(), 2u);
  EXPECT_EQ(store.singles(shift).size(), 3u);
  // The matrices of a kind are made as needed: a dipole without rank 0 leaves the isotropic one
  // empty.
  EXPECT_FALSE(store.couplings(dipole).anisotropic.empty());
  EXPECT_TRUE(store.couplings(dipole).isotropic.empty());
  const RealStore real(3);
  EXPECT_EQ(real(shift, 1), 0.0);
  // Two failures of get_quadrupole_order differ. The tensor store has a list of orders but none
  // set for spin 1, while the real store has no list at all and reports a bad index.
  expect_refusals({
      {"spin", [&] { store(shift, 3); }, "Bad index", "HamiltonianStore"},
      {"pair row", [&] { store.coupling(J, 3, 0); }, "Bad index", "HamiltonianStore"},
      {"pair column", [&] { store.isotropic_coupling(J, 0, 3); }, "Bad index", "HamiltonianStore"},
      {"order spin", [&] { store.get_quadrupole_order(1); }, "Failed",
       "get_quadrupole_order: order unset"},
      {"no orders", [&] { real.get_quadrupole_order(0); }, "Bad index", "get_quadrupole_order"},
      {"singles", [&] { store.singles(2); }, "Failed", "HamiltonianStore: interaction not present"},
      {"couplings", [&] { store.couplings(shift); }, "Failed",
       "HamiltonianStore: interaction not present"},
  });
}

// Checks run in a fixed order: for the pair (3, 3) the column's range is tested before the
// equality of the spins, so the error is a bad index.
TEST(HamiltonianStore, StoringRefusals) {
  TensorStore store(3);
  Tensor<complex> d = hamstore_tensor(1.0, 2.0);
  expect_refusals({
      {"no spins", [] { TensorStore s(0); }, "Invalid parameter", "HamiltonianStore"},
      {"no cells", [] { RealStore s(2, -1); }, "Invalid parameter", "HamiltonianStore"},
      {"spin", [&] { store.set(shift, 3, d); }, "Bad index", "HamiltonianStore"},
      {"same spin", [&] { store.set_coupling(dipole, 1, 1, d); }, "Invalid parameter",
       "HamiltonianStore: can't set coupling between same spin!"},
      {"column before same spin", [&] { store.set_coupling(dipole, 3, 3, d); }, "Bad index",
       "HamiltonianStore"},
      {"column", [&] { store.set_coupling(dipole, 0, 3, d); }, "Bad index", "HamiltonianStore"},
  });
  // Failed couplings store nothing and leave the caller's tensor whole.
  EXPECT_TRUE(store.couplings_map().empty());
  // set_coupling takes rank 0 out for the isotropic matrix, yet the caller's tensor must still
  // have it, both after the refusals above and after the successful call below.
  EXPECT_TRUE(d.have_rank(0));
  EXPECT_EQ(d(0, 0), complex(1.0));
  store.set_coupling(dipole, 0, 1, d);
  EXPECT_TRUE(d.have_rank(0));
  EXPECT_EQ(d(0, 0), complex(1.0));

  // Storing a second quadrupole with the same order is allowed and replaces the tensor; only a
  // change of order is refused.
  store.set_quadrupole(1, hamstore_tensor(0.0, 5.0), 2);
  store.set_quadrupole(1, hamstore_tensor(0.0, 6.0), 2);
  expect_refusals({
      {"order", [&] { store.set_quadrupole(1, hamstore_tensor(0.0, 7.0), 0); }, "Failed",
       "set_quadrupole: can't change quadrupole order"},
  });
  // The tensor is stored before the order is compared, so the refused call leaves the new A20 of 7
  // beside the old order of 2.
  EXPECT_EQ(store.quadrupole(1)(2, 0), complex(7.0));
  EXPECT_EQ(store.get_quadrupole_order(1), 2);

  // A quadrupole stored without an order cannot be listed.
  TensorStore unordered(2);
  // The general set accepts the quadrupole kind but records no order, so the listing finds no
  // order list to index.
  unordered.set(quadrupole, 0, hamstore_tensor(0.0, 1.0));
  expect_refusals({
      {"no order list", [&] { printed(unordered); }, "Bad index", "get_quadrupole_order"},
  });
  // Giving spin 1 an order creates the list for both spins. Spin 0 is then in range but still
  // unset, and the error changes accordingly.
  unordered.set_quadrupole(1, hamstore_tensor(0.0, 1.0), 1);
  expect_refusals({
      {"order unset", [&] { printed(unordered); }, "Failed", "get_quadrupole_order: order unset"},
  });
}

// The optional last argument of set_coupling is the isotropic value; the one before it is the
// tensor, or the anisotropic number in a real store.
TEST(HamiltonianStore, CouplingForms) {
  // Rank 0 only: an isotropic matrix and an anisotropic one of empty tensors.
  TensorStore store(3);
  Tensor<complex> scalar = hamstore_tensor(4.0, 0.0);
  store.set_coupling(J, 0, 2, scalar);
  const couplingstore<Tensor<complex>>& Jc = store.couplings(J);
  // The anisotropic matrix gets its full size even for a purely scalar coupling, so a lookup finds
  // an empty tensor rather than an empty matrix.
  ASSERT_EQ(Jc.anisotropic.rows(), 3u);
  ASSERT_EQ(Jc.anisotropic.cols(), 3u);
  EXPECT_EQ(Jc.anisotropic(0, 2).max_rank(), -1);
  EXPECT_EQ(Jc.isotropic(2, 0), 4.0);
  // An isotropic value of 0 keeps the earlier one; a new tensor replaces the old.
  store.set_coupling(J, 0, 2, hamstore_tensor(0.0, 3.0), 0.0);
  // Since 0 means no new isotropic value, storing over a coupling cannot bring its scalar to zero.
  // That needs clear_coupling first.
  EXPECT_EQ(store.isotropic_coupling(J, 0, 2), 4.0);
  EXPECT_EQ(store.coupling(J, 2, 0)(2, 0), complex(3.0));

  // A tensor without rank 0 keeps none (no isotropic part is invented).
  Tensor<complex> anisotropic = hamstore_tensor(0.0, 2.0);
  store.set_coupling(dipole, 0, 1, anisotropic);
  EXPECT_FALSE(anisotropic.have_rank(0));
  EXPECT_TRUE(store.couplings(dipole).isotropic.empty());

  // Two spins in three cells: couplings into other cells are not mirrored.
  RealStore periodic(2, 3);
  // Rows run over the 2 spins of the first cell and columns over all 2 * 3 = 6 spins, so column 5
  // is a spin of the last cell.
  EXPECT_EQ(periodic.total_spins(), 6u);
  periodic.set_coupling(dipole, 0, 5, 1.5, 0.0);
  // Both spins lie in the first cell, so this value is mirrored and can be read as (0, 1) and as
  // (1, 0).
  periodic.set_coupling(dipole, 1, 0, -2.0, 0.0);
  EXPECT_EQ(periodic.coupling(dipole, 0, 5), 1.5);
  EXPECT_EQ(periodic.coupling(dipole, 0, 1), -2.0);
  EXPECT_EQ(periodic.coupling(dipole, 1, 0), -2.0);
  // The coupling (0, 5) creates no counterpart elsewhere in the matrix; other pairs between cells
  // have to be stored by themselves.
  EXPECT_FALSE(periodic.iscoupled(dipole, 1, 4));
  EXPECT_TRUE(periodic.iscoupled(dipole, 0, 5));
  TensorStore cells(2, 3);
  // Given as (1, 0), the coupling is still listed once, as 0,1. The heading shows the cells before
  // the spins.
  cells.set_coupling(dipole, 1, 0, hamstore_tensor(0.0, 2.0), 0.0);
  EXPECT_EQ(printed(cells),
            "Spins: 3 x 2\n"
            "dipole coupling 0,1:\n"
            "Rank 2: (0,0) (0,0) (2,0) (0,0) (0,0) \n"
            "\n");
  // A NaN counts as a value.
  RealStore nan(2);
  // NaN compares unequal to 0, so it is stored and the pair counts as coupled. A bad value thus
  // stays visible instead of passing for an absent coupling.
  nan.set_coupling(J, 0, 1, 0.0, std::nan(""));
  EXPECT_TRUE(nan.iscoupled(J, 0, 1));
}

TEST(HamiltonianStore, ClearedCouplingIsReplacedWhole) {
  // A coupling changed to zero: cleared first, the zero values then stored leave nothing of
  // the old one, in either store and at the mirrored place.
  TensorStore store = three_spins();
  // Without this step the scalar 3 would survive, because the isotropic 0 of the new tensor leaves
  // the earlier value in place.
  store.clear_coupling(J, 0, 2);
  Tensor<complex> none = hamstore_tensor(0.0, 0.0);
  store.set_coupling(J, 0, 2, none);
  // Stored as (0, 2) and read as (2, 0), so the mirrored element must have been cleared as well.
  EXPECT_EQ(store.isotropic_coupling(J, 2, 0), 0.0);
  EXPECT_EQ(store.coupling(J, 2, 0).max_rank(), -1);
  EXPECT_FALSE(store.iscoupled(J, 0, 2));
  EXPECT_EQ(store.isotropic_coupling(J, 1, 2), 7.0);  // the other pair untouched
  // Clearing works from either order of the pair: the coupling was stored as (0, 1).
  store.clear_coupling(dipole, 1, 0);
  EXPECT_FALSE(store.iscoupled(dipole, 0, 1));
  // A kind never stored stays absent.
  store.clear_coupling(7, 0, 1);
  // Clearing must not create an entry for the kind, since the size of the map is what tells which
  // kinds are present.
  EXPECT_EQ(store.couplings_map().count(7), 0u);
  RealStore real(3);
  // In a real store 1.5 is the anisotropic and 4 the isotropic part, and clearing has to zero
  // both.
  real.set_coupling(dipole, 0, 2, 1.5, 4.0);
  real.clear_coupling(dipole, 2, 0);
  EXPECT_EQ(real.coupling(dipole, 0, 2), 0.0);
  EXPECT_EQ(real.isotropic_coupling(dipole, 0, 2), 0.0);
  expect_refusals({
      {"same spin", [&] { store.clear_coupling(J, 1, 1); }, "Invalid parameter",
       "HamiltonianStore: can't set coupling between same spin!"},
      {"beyond the spins", [&] { store.clear_coupling(J, 0, 3); }, "Bad index", "HamiltonianStore"},
  });
}

// The one-entry lookup memories must follow the store they belong to.
TEST(HamiltonianStore, LookupMemories) {
  // Kinds are stored and read in alternation, so a remembered kind that is not checked against the
  // one asked for would return the wrong list.
  TensorStore store(2);
  store.set(shift, 0, hamstore_tensor(1.0, 0.0));
  store.set(5, 0, hamstore_tensor(2.0, 0.0));
  store.set(shift, 1, hamstore_tensor(3.0, 0.0));
  EXPECT_EQ(store(5, 0)(0, 0), complex(2.0));
  EXPECT_EQ(store(shift, 0)(0, 0), complex(1.0));
  EXPECT_EQ(store(shift, 1)(0, 0), complex(3.0));
  store.set_coupling(dipole, 0, 1, hamstore_tensor(0.0, 1.0), 0.0);
  EXPECT_TRUE(store.iscoupled(dipole, 0, 1));
  // The copy is made just after a lookup, when the source's memory is filled. If the copy kept
  // pointing at the source's entries, the two writes below would change the source.
  TensorStore copy(store);
  copy.set(shift, 0, hamstore_tensor(9.0, 0.0));
  copy.set_coupling(dipole, 0, 1, hamstore_tensor(0.0, 8.0), 0.0);
  EXPECT_EQ(store(shift, 0)(0, 0), complex(1.0));
  EXPECT_EQ(store.coupling(dipole, 0, 1)(2, 0), complex(1.0));
  EXPECT_EQ(copy(shift, 0)(0, 0), complex(9.0));
  EXPECT_EQ(copy.coupling(dipole, 0, 1)(2, 0), complex(8.0));
  TensorStore assigned(1);
  // Assignment replaces a store of another size, so the number of spins has to follow along with
  // the entries.
  assigned = store;
  // clear drops the interactions but keeps the number of spins. A remembered entry would point at
  // an erased one, so the next lookup must find nothing and return an empty tensor.
  store.clear();
  EXPECT_EQ(store(shift, 0).max_rank(), -1);
  EXPECT_EQ(store.nspins(), 2u);
  EXPECT_TRUE(store.singles_map().empty());
  EXPECT_TRUE(store.couplings_map().empty());
  EXPECT_EQ(assigned.nspins(), 2u);
  EXPECT_EQ(assigned(shift, 0)(0, 0), complex(1.0));
  // Storing after clear builds the kind anew, and the store assigned earlier keeps its own value
  // of 3.
  store.set(shift, 1, hamstore_tensor(4.0, 0.0));
  EXPECT_EQ(store(shift, 1)(0, 0), complex(4.0));
  EXPECT_EQ(assigned(shift, 1)(0, 0), complex(3.0));
}

// Rotations against d2_00(beta) = (3 cos^2 beta - 1)/2 for tensors with A20 only.
TEST(HamiltonianStore, RotatedCopies) {
  const double beta = 0.9;
  const Euler angles(0.3, beta, 0.7);
  // For beta = 0.9 this is about 0.0796, so the first shift becomes 2.5 + 4 * 0.0796, roughly
  // 2.818. The other two angles do not enter, because the element with both indices 0 depends on
  // beta alone.
  const double d00 = (3.0 * std::cos(beta) * std::cos(beta) - 1.0) / 2.0;
  const TensorStore store = three_spins();
  const RealStore secular(store, angles, false);
  EXPECT_NEAR(secular(shift, 0), 2.5 + 4.0 * d00, 1e-12);
  EXPECT_NEAR(secular(shift, 1), -1.0, 1e-12);
  EXPECT_NEAR(secular.coupling(dipole, 0, 1), -12.0 * d00, 1e-12);
  EXPECT_NEAR(secular.coupling(dipole, 1, 0), -12.0 * d00, 1e-12);
  // The tolerance is wider because the value itself is large, about 9550.
  EXPECT_NEAR(secular.quadrupole(2), 120e3 * d00, 1e-7);
  EXPECT_EQ(secular.isotropic_coupling(J, 1, 2), 7.0);
  EXPECT_EQ(secular.get_quadrupole_order(2), 1);

  const TensorStore rotated(store, angles, false);
  const Tensor<complex>& s0 = rotated(shift, 0);
  // Rank 0 is a scalar that no rotation changes, hence the exact comparison.
  EXPECT_EQ(s0(0, 0), complex(2.5));
  EXPECT_NEAR(s0(2, 0).real(), 4.0 * d00, 1e-12);
  // A rotation keeps the sum of |A2m|^2, so the five components must still give 4^2 = 16 although
  // A20 has shrunk.
  double squares = 0.0;
  for (int m = -2; m <= 2; m++) squares += norm(s0(2, m));
  EXPECT_NEAR(squares, 16.0, 1e-12);
  EXPECT_FALSE(rotated.coupling(dipole, 1, 0).have_rank(0));
  EXPECT_NEAR(rotated.coupling(dipole, 1, 0)(2, 0).real(), -12.0 * d00, 1e-12);
  EXPECT_NEAR(rotated.quadrupole(2)(2, 0).real(), 120e3 * d00, 1e-7);
  EXPECT_EQ(rotated.get_quadrupole_order(2), 1);
  // Zero angles, -0.0 included, copy the tensors as they are.
  EXPECT_EQ(printed(TensorStore(store, Euler(-0.0, 0.0, -0.0), false)), printed(store));

  // Every single-spin kind summed into kind 1; couplings and quadrupoles keep their kinds.
  TensorStore extra = three_spins();
  extra.set(6, 0, hamstore_tensor(0.25, 0.0));
  const RealStore combined(extra, Euler(), true);
  EXPECT_EQ(combined.singles_map().size(), 1u);
  // The combined shift is 2.5 + 4 from kind 1 plus 0.25 from kind 6.
  EXPECT_EQ(combined(shift, 0), 6.75);
  EXPECT_EQ(combined.couplings_map().size(), 2u);
  const TensorStore combined_tensors(extra, angles, true);
  EXPECT_NEAR(combined_tensors(shift, 0)(0, 0).real(), 2.75, 1e-12);
  // Once summed into kind 1, kind 6 no longer exists in the result and reads as empty.
  EXPECT_EQ(combined_tensors(6, 0).max_rank(), -1);
}

// The same bits: every kind, entry, rank and component.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Comparing bits is stricter than ==: it tells -0.0 from 0.0, and it accepts two NaNs with the
// same bits.
bool same_bits(const complex& a, const complex& b) {
  return same_bits(a.re, b.re) && same_bits(a.im, b.im);
}
// Empty tensors have a max_rank of -1, so the loop is skipped and two of them with the same rank()
// are equal.
bool same_bits(const Tensor<complex>& a, const Tensor<complex>& b) {
  if (a.max_rank() != b.max_rank() || a.rank() != b.rank()) return false;
  for (int l = 0; l <= a.max_rank(); l++) {
    if (a.have_rank(l) != b.have_rank(l)) return false;
    // A rank absent from both tensors has no components to read, so it is passed over.
    if (!a.have_rank(l)) continue;
    for (int m = -l; m <= l; m++)
      if (!same_bits(a(l, m), b(l, m))) return false;
  }
  return true;
}
// The overloads for single entries must be declared above this template: for a plain double the
// call is resolved only among the declarations visible here.
template <class T>
bool same_bits(const List<T>& a, const List<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); k++)
    if (!same_bits(a(k), b(k))) return false;
  return true;
}
// One template serves the isotropic matrices of numbers and the anisotropic ones of numbers or
// tensors, with same_bits chosen by the type of the element.
template <class M>
bool same_matrix_bits(const M& a, const M& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      if (!same_bits(a(i, j), b(i, j))) return false;
  return true;
}
template <class T>
bool same_bits(const HamiltonianStore<T>& a, const HamiltonianStore<T>& b) {
  if (a.nspins() != b.nspins() || a.ncells() != b.ncells()) return false;
  // The sizes are compared first because the loop below moves both iterators but tests only the
  // end of a's map.
  if (a.singles_map().size() != b.singles_map().size()) return false;
  for (auto i = a.singles_map().begin(), j = b.singles_map().begin(); i != a.singles_map().end();
       ++i, ++j)
    if (i->first != j->first || !same_bits(i->second, j->second)) return false;
  if (a.couplings_map().size() != b.couplings_map().size()) return false;
  for (auto i = a.couplings_map().begin(), j = b.couplings_map().begin();
       i != a.couplings_map().end(); ++i, ++j)
    if (i->first != j->first || !same_matrix_bits(i->second.isotropic, j->second.isotropic) ||
        !same_matrix_bits(i->second.anisotropic, j->second.anisotropic))
      return false;
  // Quadrupoles and their orders lie outside the two maps and need their own comparison.
  if (!same_bits(a.quadrupole_list(), b.quadrupole_list())) return false;
  const List<int>& p = a.order_list();
  const List<int>& q = b.order_list();
  if (p.size() != q.size()) return false;
  for (std::size_t k = 0; k < p.size(); k++)
    if (p(k) != q(k)) return false;
  return true;
}

// A store rotated again and again, as a powder does, holds at each step the bits of the
// rotating constructor's store: kinds that come and go, entries that lose their tensor,
// couplings that go or come back in a tensor of a higher limit of rank (the couplings'
// tensors are filled again in place), kinds summed into one, zero angles, and the real store.
TEST(HamiltonianStore, RotatedAgainHoldsTheConstructorsBits) {
  const TensorStore full = three_spins();
  TensorStore extra = three_spins();
  extra.set(6, 0, hamstore_tensor(0.25, 1.5));
  TensorStore sparse(3);
  // This store has neither couplings nor a quadrupole, so rotating it into a fuller store must
  // remove those entries.
  sparse.set(shift, 1, hamstore_tensor(0.5, -3.0));
  TensorStore fewer = three_spins();
  fewer.clear_coupling(dipole, 0, 1);
  TensorStore wider(3);
  wider.set(shift, 0, hamstore_tensor(2.5, 4.0));
  // The first argument sets the limit of rank at 3 although only rank 2 is filled. This makes the
  // dipole differ in shape from those already held by the reused store.
  Tensor<complex> d3(3, 2);
  d3.ensure_rank(2);
  d3(2) = complex(0.0);
  d3(2, 1) = complex(0.5, -2.0);
  d3(2, -1) = complex(-0.5, -2.0);
  d3(2, 0) = -9.0;
  wider.set_coupling(dipole, 0, 1, d3);
  struct Case {
    const char* name;
    const TensorStore* source;
    Euler angles;
    bool combine;
  };
  // The sequence matters, as each case starts from what the one before left behind. For example,
  // the sparse store comes before a full one, and the dipole of limit 3 before the return to limit
  // 2.
  const Case cases[] = {
      {"three spins", &full, Euler(0.3, 0.9, 0.7), false},
      {"another orientation", &full, Euler(1.1, 2.0, 0.0), false},
      {"a kind more, summed", &extra, Euler(0.2, 0.4, 0.0), true},
      {"a kind more, apart", &extra, Euler(0.2, 0.4, 0.0), false},
      {"one shift, no couplings", &sparse, Euler(0.5, 1.2, 0.0), false},
      {"zero angles", &full, Euler(0.0, 0.0, 0.0), false},
      {"three spins again", &full, Euler(0.3, 0.9, 0.7), false},
      {"a coupling fewer", &fewer, Euler(0.7, 1.3, 0.0), false},
      {"the coupling back", &full, Euler(0.7, 1.3, 0.0), false},
      {"a dipole of limit 3", &wider, Euler(1.7, 0.6, 0.0), false},
      {"the dipole of limit 2 again", &full, Euler(1.7, 0.6, 0.0), false},
  };
  // Both stores begin with another orientation, so even the first case overwrites old contents.
  TensorStore kept(full, Euler(2.0, 0.1, 0.0), false);
  RealStore kept_real(full, Euler(2.0, 0.1, 0.0), false);
  for (const Case& c : cases) {
    kept.assign_rotated(*c.source, c.angles, c.combine);
    // The reference is built from nothing for each case, so anything left over in the reused store
    // shows up as a difference.
    EXPECT_TRUE(same_bits(kept, TensorStore(*c.source, c.angles, c.combine))) << c.name;
    kept_real.assign_rotated(*c.source, c.angles, c.combine);
    EXPECT_TRUE(same_bits(kept_real, RealStore(*c.source, c.angles, c.combine))) << c.name;
  }
  // The stored tensors are read through the lookups afresh.
  kept.assign_rotated(sparse, Euler(0.5, 1.2, 0.0), false);
  // Earlier cases left a shift on spin 0 and a dipole coupling in this store, and the sparse
  // source has neither. A stale lookup would still return them.
  EXPECT_EQ(kept(shift, 0).max_rank(), -1);
  EXPECT_FALSE(kept.iscoupled(dipole, 0, 1));
  // Rotating a store into itself is rotating a copy.
  TensorStore self = three_spins();
  // Source and target are the same object here, so entries must not be overwritten while they are
  // still to be read. The result is compared with a rotation of an identical, separate store.
  self.assign_rotated(self, Euler(0.3, 0.9, 0.7), false);
  EXPECT_TRUE(same_bits(self, TensorStore(full, Euler(0.3, 0.9, 0.7), false)));
}

TEST(HamiltonianStore, SumsAndNegation) {
  TensorStore store = three_spins();
  // A0 starts with the wrong size and the value 5, which shows that sum_couplings replaces the
  // matrix instead of adding to it.
  Matrix<double> A0(1, 1, 5.0);
  TensorMatrix A2;
  store.sum_couplings(A0, A2);
  ASSERT_EQ(A0.rows(), 3u);
  ASSERT_EQ(A0.cols(), 3u);
  EXPECT_EQ(A0(1, 2), 7.0);
  EXPECT_EQ(A0(0, 2), 3.0);
  EXPECT_EQ(A0(2, 0), 0.0);  // j < i never summed
  EXPECT_EQ(A0(0, 0), 0.0);
  EXPECT_EQ(A2(0, 1)(2, 0), complex(-12.0));
  EXPECT_EQ(A2(0, 2)(2, 0), complex(0.5));
  EXPECT_EQ(A2(1, 0).max_rank(), -1);
  // Two kinds on one pair add up.
  RealStore real(2, 2);
  // With 2 spins in 2 cells, column 3 lies in the second cell. The kinds 2 and 5 on this pair must
  // add up to 2.0 + 0.5 = 2.5.
  real.set_coupling(dipole, 0, 3, 2.0, 0.0);
  real.set_coupling(5, 0, 3, 0.5, 0.0);
  // No isotropic part was stored, so R0 has to come back empty in spite of its earlier contents,
  // while R2 gets 2 rows and 4 columns.
  Matrix<double> R0(2, 2, 1.0), R2;
  real.sum_couplings(R0, R2);
  EXPECT_TRUE(R0.empty());
  EXPECT_EQ(R0.rows(), 0u);
  ASSERT_EQ(R2.rows(), 2u);
  ASSERT_EQ(R2.cols(), 4u);
  EXPECT_EQ(R2(0, 3), 2.5);

  // Only the single-spin kinds change sign, every rank of them. Couplings and quadrupoles keep
  // their values, as the checks below show.
  store.negate_singles();
  EXPECT_EQ(store(shift, 0)(0, 0), complex(-2.5));
  EXPECT_EQ(store(shift, 0)(2, 0), complex(-4.0));
  EXPECT_EQ(store(shift, 1)(0, 0), complex(1.0));
  EXPECT_EQ(store.quadrupole(2)(2, 0), complex(120e3));
  EXPECT_EQ(store.coupling(dipole, 0, 1)(2, 0), complex(-12.0));
  RealStore secular(three_spins(), Euler(), false);
  secular.negate_singles();
  EXPECT_EQ(secular(shift, 0), -6.5);
  // Spin 2 has no shift, so its 0.0 turns into -0.0. An equality test could not see this, which is
  // why the sign bit is read.
  EXPECT_TRUE(std::signbit(secular(shift, 2)));
}

}  // namespace HamiltonianStore_test
}  // namespace korvex
