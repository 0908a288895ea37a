// The Hamiltonian structure: diagonality, quadrupole orders, non-secular spins, coupled
// pairs, blocking and its refusals.
#include "korvex/NMR/HamiltonianStructure"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/matrix_print"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace HamiltonianStructure_test {

using testing::Capture;
using testing::expect_refusals;
using testing::list_of;
using testing::printed;

using TensorStore = HamiltonianStore<Tensor<complex>>;
using RealStore = HamiltonianStore<double>;

constexpr std::size_t shift = 1, dipole = 2, J = 3;
const List<std::size_t> no_kinds;

// The system starts out filled with the first label's spin and each nucleus is then overwritten in
// turn, so labels must not be empty: its first element is read before the loop.
spin_system hamstruct_system(std::initializer_list<const char*> labels) {
  spin_system sys(labels.size(), spin(*labels.begin()));
  std::size_t k = 0;
  for (const char* label : labels) sys.nucleus(k++, spin(label));
  return sys;
}

// The rank-2 components are cleared before the (2, 0) one is set; in the other order the value
// would be wiped. Passing 0.0 gives a tensor whose rank-2 part is zero throughout.
Tensor<complex> hamstruct_rank2(double value) {
  Tensor<complex> t(2, 0);
  t(2) = complex(0.0);
  t(2, 0) = value;
  return t;
}

// Each row pairs a proton with a second nucleus and one coupling. A heteronuclear dipole is
// diagonal and still coupled, whereas naming a kind as weak makes the structure diagonal and also
// takes the pair out of the coupling matrix.
TEST(HamiltonianStructure, Couplings) {
  struct Case {
    const char* name;
    const char* second;
    std::size_t kind;
    bool weak, diagonal, coupled;
  };
  const Case cases[] = {
      {"homonuclear dipole", "1H", dipole, false, false, true},
      {"heteronuclear dipole", "13C", dipole, false, true, true},
      {"homonuclear weak", "1H", J, true, true, false},
      {"homonuclear J", "1H", J, false, false, true},
  };
  for (const Case& c : cases) {
    const spin_system sys = hamstruct_system({"1H", c.second});
    TensorStore store(2);
    // Here the tensor is zero and only the last argument, 10.0, is not; the pair after the loop
    // has a tensor of -3.0 and 0.0 instead. Either one is enough to enter the pair as coupled.
    store.set_coupling(c.kind, 0, 1, hamstruct_rank2(0.0), 10.0);
    const List<std::size_t> weak = c.weak ? list_of<std::size_t>({c.kind}) : no_kinds;
    const HamiltonianStructure hs(sys, store, "1H", weak, 0);
    EXPECT_EQ(hs.isdiagonal(), c.diagonal) << c.name;
    EXPECT_EQ(hs.coupling_matrix()(0, 1), c.coupled) << c.name;
    // A pair is entered once, with the lower spin as the row, so the mirrored element stays false.
    EXPECT_FALSE(hs.coupling_matrix()(1, 0)) << c.name;
    // "1H" is asked for in each case, but a diagonal structure drops it and ends with no blocking
    // nuclei.
    EXPECT_EQ(hs.blocking_nuclei().size(), c.diagonal ? 0u : 1u) << c.name;
    EXPECT_EQ(hs.isweak(c.kind), c.weak) << c.name;
    // A store without quadrupole couplings reports order 1.
    EXPECT_EQ(hs.quadrupole_order(), 1u) << c.name;
    // The secular form of the same store gives the same structure.
    const HamiltonianStructure real(sys, RealStore(store, Euler(0.1, 0.2, 0.3), false), weak, 0);
    EXPECT_EQ(real.isdiagonal(), c.diagonal) << c.name;
    EXPECT_EQ(real.coupling_matrix()(0, 1), c.coupled) << c.name;
  }
  const spin_system pair = hamstruct_system({"1H", "1H"});
  TensorStore store(2);
  store.set_coupling(dipole, 0, 1, hamstruct_rank2(-3.0), 0.0);
  const HamiltonianStructure hs(pair, store, no_kinds, 0);
  EXPECT_EQ(printed(hs), "Diagonal: No\nQuadrupole order: 1st\nCoupling matrix\n" +
                             printed(hs.coupling_matrix()));
  EXPECT_EQ(printed(hs.coupling_matrix()), "     0      1 \n     0      0 \n");
  // Copies refer to the same spin system.
  const HamiltonianStructure copy(hs);
  // The address is compared, not the contents: the structure refers to the caller's spin system,
  // which therefore has to outlive the structure and its copies.
  EXPECT_EQ(&copy.spinsystem(), &pair);
  EXPECT_EQ(copy.nspins(), 2u);
}

TEST(HamiltonianStructure, PeriodicImages) {
  // A proton coupled to its own image in cell 2 breaks diagonality in a heteronuclear cell.
  const spin_system cell = hamstruct_system({"1H", "13C"});
  // Two spins per cell and three cells give the coupling matrix 2 x 3 = 6 columns, while its rows
  // stay within the first cell.
  RealStore store(2, 3);
  // Column 4 is 2 x 2 + 0, that is spin 0 in cell 2, so both ends of this coupling are protons.
  store.set_coupling(dipole, 0, 4, 2.0, 0.0);
  const HamiltonianStructure hs(cell, store, no_kinds, 0);
  ASSERT_EQ(hs.coupling_matrix().cols(), 6u);
  EXPECT_TRUE(hs.coupling_matrix()(0, 4));
  EXPECT_FALSE(hs.isdiagonal());
  RealStore hetero(2, 3);
  // Column 3 is 1 x 2 + 1, the 13C in cell 1; the coupling joins unlike nuclei and leaves the
  // structure diagonal.
  hetero.set_coupling(dipole, 0, 3, 2.0, 0.0);
  EXPECT_TRUE(HamiltonianStructure(cell, hetero, no_kinds, 0).isdiagonal());
}

TEST(HamiltonianStructure, Quadrupoles) {
  const spin_system sodium = hamstruct_system({"23Na"});
  TensorStore store(1);
  store.set_quadrupole(0, hamstruct_rank2(1e6), 2);
  const HamiltonianStructure generalised(sodium, store, no_kinds, 0);
  EXPECT_EQ(generalised.quadrupole_order(), 2u);
  EXPECT_TRUE(generalised.nonsecular(0));
  EXPECT_FALSE(generalised.isdiagonal());
  EXPECT_EQ(printed(generalised), "Diagonal: No\nQuadrupole order: 2nd (generalised)\n");
  // The store is the one used above and only the flag 0x80 differs: order 2 is then treated as
  // secular, which turns nonsecular(0) off and makes the structure diagonal.
  const HamiltonianStructure classic(sodium, store, no_kinds, 0x80);
  EXPECT_EQ(classic.quadrupole_order(), 2u);
  EXPECT_FALSE(classic.nonsecular(0));
  EXPECT_TRUE(classic.isdiagonal());
  EXPECT_EQ(printed(classic), "Diagonal: Yes\nQuadrupole order: 2nd (classic)\n");

  // Order 1 and order 0 give order 0 (exact).
  const spin_system two = hamstruct_system({"2H", "23Na"});
  TensorStore mixed(2);
  mixed.set_quadrupole(0, hamstruct_rank2(1e5), 1);
  mixed.set_quadrupole(1, hamstruct_rank2(1e6), 0);
  const HamiltonianStructure exact(two, mixed, no_kinds, 0);
  EXPECT_EQ(exact.quadrupole_order(), 0u);
  EXPECT_FALSE(exact.nonsecular(0));
  EXPECT_TRUE(exact.nonsecular(1));
  EXPECT_EQ(printed(exact), "Diagonal: No\nQuadrupole order: exact\nCoupling matrix\n" +
                                printed(exact.coupling_matrix()));
  // The starting values are the opposite of the expected ones, so the checks show that both
  // references are written. The second call starts from the first one's results and must find the
  // same spin, whatever it is handed.
  std::size_t i = 0, j = 1;
  EXPECT_EQ(exact.nonsecular_count(i, j), 1u);
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(j, 0u);
  EXPECT_EQ(exact.nonsecular_count(i, j), 1u);
  EXPECT_EQ(i, 1u);

  TensorStore zero_two(2);
  zero_two.set_quadrupole(0, hamstruct_rank2(1e5), 0);
  zero_two.set_quadrupole(1, hamstruct_rank2(1e6), 2);
  TensorStore on_proton(2);
  on_proton.set(4, 0, hamstruct_rank2(1e5));  // no order: the nucleus is refused first
  const spin_system proton_sodium = hamstruct_system({"1H", "23Na"});
  TensorStore exact_sodium(2);
  exact_sodium.set_quadrupole(1, hamstruct_rank2(1e6), 0);
  const TensorStore three(3);
  // Some stores break two rules at once, and the text shows which is tested first. Orders 0 and 2
  // together are reported as a mixture even with 0x80, and order 0 with 0x80 is reported before
  // the blocking on 23Na is.
  expect_refusals({
      {"0 & 2", [&] { HamiltonianStructure hs(two, zero_two, no_kinds, 0); }, "Failed",
       "HamiltonianStructure: mixture of non-secular quadrupole types (0 & 2)"},
      {"0 & 2 classic", [&] { HamiltonianStructure hs(two, zero_two, no_kinds, 0x80); }, "Failed",
       "HamiltonianStructure: mixture of non-secular quadrupole types (0 & 2)"},
      {"spin-1/2", [&] { HamiltonianStructure hs(proton_sodium, on_proton, no_kinds, 0); },
       "Failed", "HamiltonianStructure: quadrupole coupling specified for non-quadrupolar nucleus"},
      {"blocking",
       [&] { HamiltonianStructure hs(proton_sodium, exact_sodium, "23Na", no_kinds, 0); }, "Failed",
       "HamiltonianStructure: cannot block nucleus subject to non-secular interactions"},
      {"blocking classic",
       [&] { HamiltonianStructure hs(proton_sodium, exact_sodium, "23Na", no_kinds, 0x80); },
       "Invalid parameter",
       "HamiltonianStructure: classic second order method is only compatible with quadrupole "
       "orders of 1 or 2"},
      {"spins", [&] { HamiltonianStructure hs(two, three, no_kinds, 0); }, "Mismatch",
       "HamiltonianStructure"},
      {"label", [&] { HamiltonianStructure hs(two, mixed, "99Xx", no_kinds, 0); }, "Failed",
       "labeltonuc: unknown nucleus name"},
  });
  // Blocking on the other nucleus is allowed.
  const HamiltonianStructure blocked(proton_sodium, exact_sodium, "1H", no_kinds, 0);
  EXPECT_EQ(testing::values_of(blocked.blocking_nuclei()),
            (std::vector<std::size_t>{labeltonuc("1H")}));
}

TEST(HamiltonianStructure, MzSymmetryAndBlocking) {
  const spin_system pair = hamstruct_system({"1H", "1H"});
  TensorStore store(2);
  store.set(shift, 0, hamstruct_rank2(5.0));
  store.set_coupling(dipole, 0, 1, hamstruct_rank2(-3.0), 0.0);
  // The warning's counter is shared by the whole program, so the test compares with the count
  // found here instead of with zero.
  const std::size_t before = mzsymmetry_shift_warning().count();
  // The capture has to be in place before the constructor runs, because that is where the warning
  // is printed.
  Capture err(std::cerr);
  const HamiltonianStructure hs(pair, store, list_of<std::size_t>({labeltonuc("1H")}), no_kinds,
                                0x08 | 0x10 | 0x80);
  EXPECT_EQ(mzsymmetry_shift_warning().count(), before + 1);
  EXPECT_EQ(err.text(),
            "Warning: UseMzSymmetry incompatible with prescence of shift interactions\n");
  // Of the three flags passed, 0x08 is taken out because of the shift; the other two survive.
  EXPECT_EQ(hs.flags(), 0x10 | 0x80);
  TensorStore couplings_only(2);
  couplings_only.set_coupling(dipole, 0, 1, hamstruct_rank2(-3.0), 0.0);
  EXPECT_EQ(HamiltonianStructure(pair, couplings_only, no_kinds, 0x08).flags(), 0x08);
  EXPECT_EQ(mzsymmetry_shift_warning().count(), before + 1);

  HamiltonianStructure changed(hs);
  // 13C does not occur in the pair, yet it is kept, giving a size of 2.
  changed.set_blocking(list_of<std::size_t>({labeltonuc("13C"), labeltonuc("1H")}));
  EXPECT_EQ(changed.blocking_nuclei().size(), 2u);
  changed.set_blocking(List<std::size_t>());
  EXPECT_TRUE(changed.blocking_nuclei().empty());
  // The list was changed on a copy, so the original still has its one nucleus.
  EXPECT_EQ(hs.blocking_nuclei().size(), 1u);

  // A diagonal structure keeps no blocking nuclei.
  const spin_system one = hamstruct_system({"1H"});
  // The store is a temporary that ends with this statement, so the calls below rest on what the
  // constructor took from it.
  HamiltonianStructure single(one, TensorStore(1), "1H", no_kinds, 0);
  single.set_blocking(list_of<std::size_t>({labeltonuc("1H")}));
  EXPECT_TRUE(single.blocking_nuclei().empty());
  EXPECT_EQ(printed(single), "Diagonal: Yes\nQuadrupole order: 1st\n");
}

}  // namespace HamiltonianStructure_test
}  // namespace korvex
