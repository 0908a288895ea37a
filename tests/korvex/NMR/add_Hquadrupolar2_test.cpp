// Classic second-order quadrupolar corrections: the shape terms, the central-transition
// shift against the textbook formula, and the refusals.
#include "korvex/NMR/add_Hquadrupolar2"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/HamiltonianStructure"
#include "korvex/NMR/add_Hamiltonian"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace add_Hquadrupolar2_test {

using namespace hamiltonian_testing;
using testing::Capture;
using testing::expect_refusals;
using testing::values_of;

using TensorStore = HamiltonianStore<Tensor<complex>>;
const List<std::size_t> no_kinds;
constexpr double proton = 400e6;

// A classic second-order generator of one quadrupolar spin, the store kept with it.
struct classic_spin {
  spin_system sys;
  TensorStore pas;
  HamiltonianStructure structure;
  SpinOpGenerator gen;
  classic_spin(const char* label, double A, int verbose = 0)
      : sys(labelled_system({label})),
        pas(quadrupole(A)),
        structure(sys, pas, no_kinds, 0x80),
        gen(structure, CrystalStructure(), verbose) {
    gen.proton_frequency(proton);
  }
  static TensorStore quadrupole(double A) {
    TensorStore store(1);
    store.set_quadrupole(0, axial(A), 2);
    return store;
  }
};

// The central-transition shift of a spin I for an axial coupling A(2, 0) = A in its principal
// frame at angle beta to the field, nu_Q = 6 A: -(nu_Q^2 / 16 nu0) (I(I+1) - 3/4) sin^2 beta
// (9 cos^2 beta - 1).
double central_shift(double A, double I, double nu0, double beta) {
  const double c = std::cos(beta), s = std::sin(beta), nuQ = 6 * A;
  return -(nuQ * nuQ / (16 * nu0)) * (I * (I + 1) - 0.75) * s * s * (9 * c * c - 1);
}

TEST(add_Hquadrupolar2, ShapeTermsOfSpinThreeHalves) {
  // Only A(2, +-1): c1 = -3 |A21|^2 / nu on m (4 I(I+1) - 1 - 8 m^2) = -6, 6, -6, 6; only
  // A(2, +-2): c2 = 3 |A22|^2 / nu on m (2 I(I+1) - 1 - 2 m^2) = 3, 3, -3, -3.
  const classic_spin sodium("23Na", 1e5);
  const double nu = sodium.gen.larmor(0);
  Tensor<complex> one = axial(0.0), two = axial(0.0);
  one(2, 1) = complex(300.0, 400.0);
  one(2, -1) = complex(-300.0, 400.0);
  two(2, 2) = complex(0.0, 1000.0);
  two(2, -2) = complex(0.0, -1000.0);
  const double c1 = -3 * 250000.0 / nu, c2 = 3 * 1e6 / nu;
  BlockedMatrix<double> H1, H2;
  ListList<double> D1;
  add_Hquadrupolar2(H1, sodium.gen, one, 0);
  add_Hquadrupolar2(D1, sodium.gen, one, 0);
  add_Hquadrupolar2(H2, sodium.gen, two, 0);
  const double n1[4] = {-6, 6, -6, 6}, n2[4] = {3, 3, -3, -3};
  for (std::size_t k = 0; k < 4; k++) {
    EXPECT_NEAR(H1(0)(k, k), c1 * n1[k], 1e-12) << k;
    EXPECT_NEAR(D1(0, k), c1 * n1[k], 1e-12) << k;
    EXPECT_NEAR(H2(0)(k, k), c2 * n2[k], 1e-12) << k;
  }
  // the first-order term alone for a tensor along the field; nothing without rank 2
  Capture construction(std::cout);
  const classic_spin loud("23Na", 1e5, 2);
  BlockedMatrix<complex> axialH;
  {
    Capture out(std::cout);
    add_Hquadrupolar2(axialH, loud.gen, axial(1000.0), 0);
    EXPECT_EQ(out.text(), "Adding second order corrections: -0 Hz (n=1) and 0 Hz (n=2)\n");
  }
  EXPECT_EQ(axialH(0)(0, 0), complex(3000.0));
  EXPECT_EQ(axialH(0)(1, 1), complex(-3000.0));
  BlockedMatrix<complex> none;
  Tensor<complex> isotropic(0, 0);
  isotropic(0, 0) = 5.0;
  add_Hquadrupolar2(none, sodium.gen, isotropic, 0);
  EXPECT_TRUE(none.empty());
}

TEST(add_Hquadrupolar2, CentralTransitionShiftAgainstTextbook) {
  struct Case {
    const char* label;
    double I;
  };
  // 17O has a negative magnetogyric ratio: its shift changes sign.
  for (const Case& c : {Case{"23Na", 1.5}, Case{"17O", 2.5}, Case{"27Al", 2.5}}) {
    const double A = 2e5;
    const classic_spin q(c.label, A);
    const double nu0 = q.gen.larmor(0);
    const std::size_t n = static_cast<std::size_t>(2 * c.I + 1.5), mid = n / 2 - 1;
    for (double beta : {0.0, 0.4, 0.9553166181245084, 1.2, pi / 2}) {
      const TensorStore store(q.pas, Euler(0.3, beta, 0.0), false);
      BlockedMatrix<double> real;
      BlockedMatrix<complex> full;
      ListList<double> diagonal;
      add_Hamiltonian(real, q.gen, store);
      add_Hamiltonian(full, q.gen, store);
      add_Hamiltonian(diagonal, q.gen, store);
      const double expected = central_shift(A, c.I, nu0, beta);
      const std::string at = std::string(c.label) + " " + std::to_string(beta);
      EXPECT_NEAR(real(0)(mid, mid) - real(0)(mid + 1, mid + 1), expected, 1e-9) << at;
      EXPECT_NEAR(full(0)(mid, mid).re - full(0)(mid + 1, mid + 1).re, expected, 1e-9) << at;
      EXPECT_NEAR(diagonal(0, mid) - diagonal(0, mid + 1), expected, 1e-9) << at;
      // the satellites on either side differ by twice the first-order splitting nu_Q (3 cos^2 -
      // 1)/2, the second-order parts cancelling
      const double cb = std::cos(beta), first = 6 * A * (3 * cb * cb - 1) / 2;
      const double upper = diagonal(0, mid - 1) - diagonal(0, mid);
      const double lower = diagonal(0, mid + 1) - diagonal(0, mid + 2);
      EXPECT_NEAR(upper - lower, 2 * first, 1e-6) << at;
    }
  }
}

TEST(add_Hquadrupolar2, Refusals) {
  const spin_system sodium = labelled_system({"23Na"});
  const SpinOpGenerator plain(sodium, 0);
  classic_spin unset("23Na", 1e5);
  SpinOpGenerator fresh(unset.structure, CrystalStructure());
  BlockedMatrix<complex> H, plainH;
  expect_refusals({
      {"not classic", [&] { add_Hquadrupolar2(plainH, plain, axial(1e3), 0); }, "Internal error",
       "add_Hquadrupolar2"},
      {"frequency", [&] { add_Hquadrupolar2(H, fresh, axial(1e3), 0); }, "Failed",
       "proton frequency must be set for non-secular Hamiltonians"},
  });
  // the first-order term went in before the refusal
  EXPECT_EQ(values_of(BaseList<complex>(4, &H(0)(0, 0))).front(), complex(3e3));
  // a store of secular values cannot carry the second order
  const HamiltonianStore<double> secular(unset.pas, Euler(0.0, 0.5, 0.0), false);
  BlockedMatrix<double> real;
  expect_refusals({{"secular", [&] { add_Hamiltonian(real, unset.gen, secular); }, "Failed",
                    "Can't add second order quadrupole to this Hamiltonian"}});
}

}  // namespace add_Hquadrupolar2_test
}  // namespace korvex
