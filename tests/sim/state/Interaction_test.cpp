// Interactions: the tensors stored for the lines of the spinsys block against independent
// values, parameters set through variables, the update of changed interactions, variable
// names and the dipolar sign check.
#include "sim/state/Interaction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/tensor_conventions"
#include "sim/driver/SpinsysBlock.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Variable.h"
#include "sim/state/SpinsysState.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace interaction_test {

using korvex::complex;
using korvex::Tensor;
using spinsys_testing::isolated;
using spinsys_testing::parse_spinsys;

using components = std::map<std::pair<int, int>, std::complex<double>>;

// In the child: "l m re im" for every component of every present rank, then "end".
void write_tensor(const Tensor<complex>& tensor) {
  // Seventeen significant digits let a double survive the trip through text unchanged, so the
  // tolerances in the tests measure the tensors and not the printing.
  std::cout << std::setprecision(17);
  for (int l = 0; l <= tensor.rank(); ++l)
    if (tensor.have_rank(l))
      for (int m = -l; m <= l; ++m)
        std::cout << l << ' ' << m << ' ' << real(tensor(l, m)) << ' ' << imag(tensor(l, m)) << '\n';
  std::cout << "end\n";
}

// The rank is read as a word so that "end" can close the list. Reading stops just after it, or at
// the end of the stream, so output cut short gives a smaller map rather than an error here.
components read_tensor(std::istream& in) {
  components result;
  std::string word;
  while (in >> word && word != "end") {
    int m = 0;
    double re = 0, im = 0;
    in >> m >> re >> im;
    result[{std::stoi(word), m}] = {re, im};
  }
  return result;
}

// Builds the same map that write_tensor followed by read_tensor would give, but without a child
// process. Ranks the tensor lacks get no keys at all, which is what lets expect_same tell an
// absent rank from one of zeros.
components as_components(const Tensor<complex>& tensor) {
  components result;
  for (int l = 0; l <= tensor.rank(); ++l)
    if (tensor.have_rank(l))
      for (int m = -l; m <= l; ++m) result[{l, m}] = {real(tensor(l, m)), imag(tensor(l, m))};
  return result;
}

// std::norm is the squared magnitude, so this sums |A(l,m)|^2 over m, a quantity no rotation
// changes. For rank 2 with A20 = aniso and A2±2 = -eta aniso / sqrt(6) it equals aniso^2 (1 +
// eta^2 / 3). A missing component makes at() throw.
double rank_norm(const components& c, int l) {
  double sum = 0;
  for (int m = -l; m <= l; ++m) sum += std::norm(c.at({l, m}));
  return sum;
}

// Equal sizes plus every expected key being found mean that both maps hold exactly the same
// components. A failed ASSERT leaves this helper alone; the calling test goes on.
void expect_same(const components& got, const components& expected, double tolerance) {
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(got.count(key)) << key.first << ',' << key.second;
    EXPECT_NEAR(std::abs(got.at(key) - value), 0.0, tolerance) << key.first << ',' << key.second;
  }
}

// Turns the proton frequency into that of another nucleus: for 13C about 0.2515, so 400 MHz
// becomes about 100.6 MHz.
double ratio(const char* label) {
  return korvex::gamma(korvex::labeltonuc(label)) / korvex::gamma(korvex::labeltonuc("1H"));
}

// Parses the lines and writes the single-spin tensor of a kind and spin.
components stored_single(const std::string& lines, size_t type, size_t spin, std::string* err = nullptr) {
  // The spin argument counts from 0 while the input lines count from 1, so "shift 2" is read back
  // with spin 1.
  const auto result = isolated([&] {
    parse_spinsys(lines);
    write_tensor((*spinsys().store)(type, spin));
  });
  // EXPECT is used because ASSERT needs a function returning void. After a failed child the
  // parsing below still runs on whatever was written.
  EXPECT_EQ(result.status, 0) << lines << result.err;
  if (err) *err = result.err;
  std::istringstream in(result.out);
  return read_tensor(in);
}

TEST(Interaction, ShiftsInPpmUseTheNucleusOfTheirSpin) {
  const components carbon = stored_single("proton_frequency 400e6\nnuclei 13C\nshift 1 10p\n", SHIFT_TYPE, 0);
  // A shift given without anisotropy stores rank 0 alone, hence a single component.
  ASSERT_EQ(carbon.size(), 1u);
  EXPECT_NEAR(carbon.at({0, 0}).real(), 10e-6 * 400e6 * ratio("13C"), 1e-9);
  // A plain number beside the computed one: 10 ppm of about 100.6 MHz is about 1006 Hz. It would
  // catch a wrong ratio, which the line above shares with its own expected value.
  EXPECT_NEAR(carbon.at({0, 0}).real(), 1006.0, 1.0);

  // Spin 2 of a heteronuclear system: iso and anisotropy in ppm of 13C.
  const components second =
      stored_single("proton_frequency 400e6\nnuclei 1H 13C\nshift 2 10p 5p 0\n", SHIFT_TYPE, 1);
  EXPECT_NEAR(second.at({0, 0}).real(), 10e-6 * 400e6 * ratio("13C"), 1e-9);
  EXPECT_NEAR(second.at({2, 0}).real(), 5e-6 * 400e6 * ratio("13C"), 1e-9);

  // A coupling takes the default nucleus of a homonuclear system.
  const auto coupling = isolated([] {
    // Here 1 ppm of the 13C frequency is about 100.6 Hz; taking the proton frequency by mistake
    // would give 400 Hz.
    parse_spinsys("proton_frequency 400e6\nnuclei 13C 13C\njcoupling 1 2 1p\n");
    std::cout << std::setprecision(17) << spinsys().store->isotropic_coupling(JCOUPLING_TYPE, 0, 1) << ' '
              << spinsys().store->coupling(JCOUPLING_TYPE, 0, 1).defined() << '\n';
  });
  ASSERT_EQ(coupling.status, 0) << coupling.err;
  std::istringstream in(coupling.out);
  double iso = 0;
  // Starts at a value the child does not print, so that empty output cannot pass for the expected
  // 0.
  int has_tensor = -1;
  in >> iso >> has_tensor;
  EXPECT_NEAR(iso, 1e-6 * 400e6 * ratio("13C"), 1e-9);
  EXPECT_EQ(has_tensor, 0);
}

TEST(Interaction, QuadrupoleCouplingIsScaledBySpin) {
  struct Case {
    const char* nucleus;
    double I;
  };
  for (const Case c : {Case{"23Na", 1.5}, Case{"27Al", 2.5}, Case{"2H", 1.0}}) {
    const std::string lines = std::string("nuclei ") + c.nucleus + "\nquadrupole 1 1 3e6 0.3\n";
    const components q = stored_single(lines, QUADRUPOLE_TYPE, 0);
    // The stored anisotropy is the coupling divided by 4I(2I - 1): 12 for 23Na gives 250000, 40
    // for 27Al gives 75000 and 4 for 2H gives 750000.
    const double expected = 3e6 / (4 * c.I * (2 * c.I - 1));
    EXPECT_FALSE(q.count({0, 0})) << c.nucleus;
    EXPECT_NEAR(q.at({2, 0}).real(), expected, 1e-6) << c.nucleus;
    EXPECT_NEAR(q.at({2, 2}).real(), -0.3 * expected / std::sqrt(6.0), 1e-6) << c.nucleus;
    // No angles are given, so the tensor stays in its principal axes and the m = 1 component is
    // zero. The key still exists, because write_tensor prints every m of a rank that is present.
    EXPECT_NEAR(q.at({2, 1}).real(), 0.0, 1e-9) << c.nucleus;
  }
  const auto order = isolated([] {
    parse_spinsys("proton_frequency 4e8\nnuclei 23Na\nquadrupole 1 2 3e6\n");
    const Interaction& q = *spinsys().interactions.at(0);
    // With a single spin in the system, spin_j() gives 2, the number the line has as its order.
    // The scale is 1/12 for spin 3/2, so multiplying by 12 prints a clean 1.
    std::cout << spinsys().store->get_quadrupole_order(0) << ' ' << q.spin_j() << ' ' << q.scale() * 12 << ' '
              << generalisedQ_option << '\n';
  });
  EXPECT_EQ(order.status, 0) << order.err;
  EXPECT_EQ(order.out, "2 2 1 1\n");
  // Order 0 switches the generalised treatment on, with its warning on standard error.
  const auto exact = isolated([] {
    parse_spinsys("proton_frequency 4e8\nnuclei 23Na 23Na\nquadrupole 1 0 3e6\n");
    std::cout << generalisedQ_option << ' ' << spinsys().store->get_quadrupole_order(0) << '\n';
  });
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(exact.out, "2 0\n");
  EXPECT_EQ(exact.err,
            "Warning: 'Exact' treatment of quadrupoles is not fully evaluated and will silently fail if used "
            "inappropriately (e.g. NQR limit) (future warnings of this type suppressed)\n");
  // Order 2 on one of two spins with the classic treatment forced.
  const auto forced = isolated([] {
    // Set ahead of the parse, since generalisedQ_option is read straight after it and has to
    // reflect the forced choice.
    classicQ_option = 2;
    parse_spinsys("proton_frequency 4e8\nnuclei 23Na 23Na\nquadrupole 1 2 3e6\n");
    std::cout << generalisedQ_option << '\n';
  });
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "1\n");
}

TEST(Interaction, PrincipalAxisRotation) {
  const double pi = std::numbers::pi;
  // Beta 90: the PAS x axis becomes the z axis, so A20 = xx - iso = -(1 + eta) aniso / 2.
  const components turned = stored_single("nuclei 1H\nshift 1 10 20 0.5 0 90 0\n", SHIFT_TYPE, 0);
  EXPECT_NEAR(turned.at({0, 0}).real(), 10.0, 1e-12);
  // With eta 0.5 and anisotropy 20 this is -(1 + 0.5) * 20 / 2 = -15.
  EXPECT_NEAR(turned.at({2, 0}).real(), -15.0, 1e-9);
  // The rotation moves weight between the components but keeps their sum of squares: 400 * (1 +
  // 0.25 / 3) is about 433.3.
  EXPECT_NEAR(rank_norm(turned, 2), 400.0 * (1 + 0.25 / 3), 1e-9);
  // Input angles are in degrees and Euler takes radians, so 90 becomes pi / 2. Comparing all
  // components also checks the signs and phases that the norm cannot see.
  expect_same(turned, as_components(korvex::rotate(korvex::spatial_tensor(0, 10, 20, 0.5), korvex::Euler(0, pi / 2, 0))),
              1e-9);

  const components general = stored_single("nuclei 1H\nshift 1 0 -300 0.8 30 40 50\n", SHIFT_TYPE, 0);
  EXPECT_FALSE(general.count({0, 0}));  // no isotropic part
  EXPECT_NEAR(rank_norm(general, 2), 90000.0 * (1 + 0.64 / 3), 1e-6);
  Tensor<complex> pas = korvex::spatial_tensor(0, 0, -300, 0.8);
  // The stored tensor has no rank 0 when the isotropic value is zero. Dropping it here leaves five
  // components on both sides; otherwise the size check in expect_same would fail.
  pas.clear(0);
  expect_same(general, as_components(korvex::rotate(pas, korvex::Euler(30 * pi / 180, 40 * pi / 180, 50 * pi / 180))),
              1e-9);

  // The same tensor from a six-item list.
  const components listed = stored_single("nuclei 1H\nshift 1 [10,20,0.5,0,90,0]\n", SHIFT_TYPE, 0);
  expect_same(listed, turned, 1e-12);
}

TEST(Interaction, OtherForms) {
  std::string err;
  // A non-zero asymmetry without anisotropy warns and stores the isotropic shift alone.
  const components alone = stored_single("nuclei 1H\nshift 1 10 0 0.3\n", SHIFT_TYPE, 0, &err);
  EXPECT_EQ(alone.size(), 1u);
  EXPECT_EQ(err, "At line 3 of spinsys.in: Warning: non-zero asymmetry with zero anisotropy\n");
  // The xy form: eta = xy / aniso, here beyond 1, which the program lets the library report
  // once.
  const auto xy = isolated([] {
    korvex::asymmetry_warning().type(4);
    parse_spinsys("nuclei 1H\nshift 1 10 20 -xy 30\n");
    write_tensor((*spinsys().store)(SHIFT_TYPE, 0));
  });
  ASSERT_EQ(xy.status, 0) << xy.err;
  EXPECT_NE(xy.err.find("Warning: anisotropy_to_cartesian: asymmetry out of range"), std::string::npos) << xy.err;
  std::istringstream xy_in(xy.out);
  // The ratio is 30 / 20 = 1.5, so A22 = -1.5 * 20 / sqrt(6), about -12.25. An asymmetry beyond 1
  // is reported but neither clipped nor refused.
  EXPECT_NEAR(read_tensor(xy_in).at({2, 2}).real(), -1.5 * 20 / std::sqrt(6.0), 1e-9);
  // An isotropic J coupling stores no tensor; a dipole stores rank 2 only.
  const auto couplings = isolated([] {
    parse_spinsys("nuclei 1H 1H 1H\njcoupling 1 2 50\ndipole 1 3 -8000\n");
    const interaction_store& store = *spinsys().store;
    // The coupling is asked for with the spins in both orders, and each must give the same 50.
    std::cout << store.isotropic_coupling(JCOUPLING_TYPE, 0, 1) << ' ' << store.isotropic_coupling(JCOUPLING_TYPE, 1, 0)
              << ' ' << store.coupling(JCOUPLING_TYPE, 0, 1).defined() << '\n';
    write_tensor(store.coupling(DIPOLE_TYPE, 0, 2));
  });
  ASSERT_EQ(couplings.status, 0) << couplings.err;
  std::istringstream in(couplings.out);
  std::string first;
  // Takes the summary line off the stream first, so that read_tensor starts at the first component
  // of the dipole.
  std::getline(in, first);
  EXPECT_EQ(first, "50 50 0");
  const components dipole = read_tensor(in);
  EXPECT_FALSE(dipole.count({0, 0}));
  EXPECT_NEAR(dipole.at({2, 0}).real(), -8000.0, 1e-9);
  EXPECT_NEAR(rank_norm(dipole, 2), 64e6, 1e-3);
}

// The two runs differ in the last angle of the second shift alone, by one degree, which is enough
// to clear common_pas.
TEST(Interaction, CommonPrincipalAxes) {
  const auto same = isolated([] {
    parse_spinsys("nuclei 1H 1H\nshift 1 10 20 0 0 30 0\nshift 2 10 20 0 0 30 0\n");
    std::cout << common_pas << '\n';
  });
  EXPECT_EQ(same.out, "1\n");
  const auto differ = isolated([] {
    parse_spinsys("nuclei 1H 1H\nshift 1 10 20 0 0 30 0\nshift 2 10 20 0 0 30 1\n");
    std::cout << common_pas << '\n';
  });
  EXPECT_EQ(differ.out, "0\n");
}

TEST(Interaction, DipolarSignCheck) {
  struct Case {
    const char* lines;
    const char* err;
  };
  const char* const warned =
      "At line 3 of spinsys.in: Warning: dipolar coupling has incorrect sign (for unaveraged coupling): dipole 1 2 "
      "(future warnings of this type suppressed)\n";
  // The warning needs angles and no asymmetry: 8000 without angles and 8000 with asymmetry 0.1
  // both stay silent. The expected sign follows the gyromagnetic ratios. Two protons should give a
  // negative coupling, while 15N has a negative ratio, so 1H with 15N should give a positive one.
  const Case cases[] = {
      {"nuclei 1H 1H\ndipole 1 2 8000 0 45 0\n", warned},
      {"nuclei 1H 1H\ndipole 1 2 -8000 0 45 0\n", ""},
      {"nuclei 1H 1H\ndipole 1 2 8000\n", ""},
      {"nuclei 1H 15N\ndipole 1 2 -8000 0 45 0\n", warned},
      {"nuclei 1H 15N\ndipole 1 2 8000 0 45 0\n", ""},
      {"nuclei 1H 1H\ndipole 1 2 8000 0.1 0 45 0\n", ""},
  };
  for (const Case& c : cases) {
    // A separate child for each case matters because the warning is suppressed after its first
    // appearance; in a shared process the later warned case would print nothing.
    const auto result = isolated([&] { parse_spinsys(c.lines); });
    EXPECT_EQ(result.status, 0) << c.lines;
    EXPECT_EQ(result.err, c.err) << c.lines;
  }
}

TEST(Interaction, VariableNamesAndSetters) {
  const auto result = isolated([] {
    parse_spinsys(
        "nuclei 1H 23Na 1H\n"
        "shift 1 10 20 -xy 5\n"
        "dipole 1 3 -8000\n"
        "quadrupole 2 1 1e6 0.2\n"
        "shift 3 7\n");
    const auto& interactions = spinsys().interactions;
    // The order here fixes the order of the names in the expected output. The last one prints as
    // "xy" for the shift given with -xy and as "eta" for the others.
    const int subsids[] = {Interaction::ALPHA, Interaction::BETA, Interaction::GAMMA,
                           Interaction::ISO,   Interaction::ANISO, Interaction::ASYM};
    for (const Interaction* interaction : interactions) {
      for (const int subsid : subsids) {
        interaction->printvariablename(std::cout, subsid);
        std::cout << ' ';
      }
      std::cout << '\n';
    }
    try {
      // An item number without a name must throw before anything is printed: the expected message
      // starts its own line with no "shift_1_" in front.
      interactions[0]->printvariablename(std::cout, 4);
    } catch (const korvex::InternalError& exc) {
      std::cout << exc.message() << '\n';
    }
    // Interactions keep the order of the input lines, so index 2 is the quadrupole and index 0 the
    // shift in xy form.
    Interaction& q = *interactions[2];
    // Cleared first, so that the 1 printed below can only come from the calls to set.
    hamiltonian_update_flag = false;
    // Values set later go through the same conversions as parsed ones: 2e6 / 12 is held as about
    // 1.6667e+05, and the 90 degrees below as 1.5708 radians.
    q.set(2e6, Interaction::ANISO);
    q.set(90, Interaction::BETA);
    std::cout << q.aniso() << ' ' << q.euler().beta << ' ' << q.isdirty() << ' ' << hamiltonian_update_flag << '\n';
    Interaction& xy = *interactions[0];
    // In the xy form the value is kept as given: asym() returns 8, not 8 / 20 = 0.4.
    xy.set(8, Interaction::ASYM);
    std::cout << xy.asym() << ' ' << xy << '\n';
    try {
      xy.set(1.0, 13);
    } catch (const korvex::InternalError& exc) {
      std::cout << exc.message() << '\n';
    }
  });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "shift_1_alpha shift_1_beta shift_1_gamma shift_1_iso shift_1_aniso shift_1_xy \n"
            "dipole_1_3_alpha dipole_1_3_beta dipole_1_3_gamma dipole_1_3_iso dipole_1_3_aniso dipole_1_3_eta \n"
            "quadrupole_2_alpha quadrupole_2_beta quadrupole_2_gamma quadrupole_2_iso quadrupole_2_aniso "
            "quadrupole_2_eta \n"
            "shift_3_alpha shift_3_beta shift_3_gamma shift_3_iso shift_3_aniso shift_3_eta \n"
            "Unhandled interaction subsid type\n"
            "1.6667e+05 1.5708 1 1\n"
            "8 chemical shift 1 10 20 8 [xy] (0, 0, 0)\n"
            "unhandled subsid type\n");
}

// Variables of an interaction: a six-item value on the first item sets the whole tensor
// when the variable changes; on another item it is refused.
class VaryingValue {
 public:
  // Static because the registered variable holds its address and reads it again whenever
  // expressions are updated.
  static double x;
  static void install() {
    // Allocated and never freed, so the registered variable stays valid until the process ends,
    // whatever the order of destruction at exit.
    static auto& variable = *new SystemVariable<double*>("x", &x, SYSVAR_UPDATE);
    register_system_variable(variable);
  }
};
double VaryingValue::x = 10.0;

TEST(Interaction, SixItemValuesThroughVariables) {
  const auto result = isolated([] {
    // The variable has to be registered before the parse, which meets $x in the lines.
    VaryingValue::install();
    parse_spinsys("nuclei 1H 1H\nshift 1 [$x,20,0.5,0,90,0]\ndipole 1 2 [$x,-8000,0,0,0,0]\n");
    const auto& interactions = spinsys().interactions;
    const Interaction& shift = *interactions[0];
    const Interaction& dipole = *interactions[1];
    // The first item is the isotropic value (10) for a shift and the anisotropy (11) for a dipole.
    // A whole list is filed in the variable map under that item, which is why the two counts use
    // different keys.
    std::cout << shift.first_item() << ' ' << shift.iso() << ' ' << shift.asym() << ' ' << dipole.first_item() << ' '
              << dipole.iso() << ' ' << variable_map().count({interactions[0], Interaction::ISO}) << ' '
              << variable_map().count({interactions[1], Interaction::ANISO}) << '\n';
    VaryingValue::x = 12.0;
    hamiltonian_update_flag = false;
    // Carries the new x into the interactions, marking the shift dirty and raising the Hamiltonian
    // flag. The tensors in the store are brought up to date by the next step, so the order of the
    // two calls matters.
    update_expression_links();
    std::cout << shift.iso() << ' ' << shift.isdirty() << ' ' << dipole.iso() << ' ' << hamiltonian_update_flag
              << '\n';
    // Rebuilds the stored tensor from the changed values and clears the dirty mark: the rank 0
    // component becomes 12.
    update_interactions();
    std::cout << real((*spinsys().store)(SHIFT_TYPE, 0)(0, 0)) << ' ' << shift.isdirty()
              << '\n';
  });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "10 10 0.5 11 0 1 1\n12 1 12 1\n12 0\n");

  const auto refused = isolated([] {
    VaryingValue::install();
    VaryingValue::x = 0.5;
    // The list stands in the place of the asymmetry, the third value, so it cannot define the
    // whole tensor.
    parse_spinsys("nuclei 1H\nshift 1 10 20 [$x,1,2,3,4,5]\n");
    update_expression_links();
  });
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find("can only define full tensor on first item (isotropic value or anisotropy as "
                             "appropriate for interaction)\n"),
            std::string::npos)
      << refused.err;

  const auto wrong_length = isolated([] {
    parse_spinsys("nuclei 1H\nshift 1 10\n");
    const double three[] = {1, 2, 3};
    // Calls the list setter directly with three values, since a full tensor needs exactly six. The
    // const_cast is there because the list is built on a pointer to non-const data; the failed
    // length check ends the child.
    spinsys().interactions[0]->set(korvex::BaseList<double>(3, const_cast<double*>(three)), Interaction::ISO);
  });
  EXPECT_EQ(wrong_length.status, 3);
  EXPECT_EQ(wrong_length.err,
            "At line 4 of spinsys.in: tensor expression should evaluate to list of six items [<iso> <aniso> "
            "<asym> <alpha> <beta> <gamma>]\n");
}

TEST(Interaction, UpdateRebuildsExactlyTheDirtyOnes) {
  const auto result = isolated([] {
    parse_spinsys("nuclei 1H 1H\nshift 1 10\nshift 2 20\n");
    Interaction& first = *spinsys().interactions[0];
    first.set(30, Interaction::ISO);
    // A marker in place of the clean interaction's tensor: rebuilding it would replace it.
    Tensor<complex> marker(0, 0);
    marker(0, 0) = complex(-1.0);
    // Written straight into the store, so the second interaction itself stays clean. A rebuild
    // would bring back 20 in place of the -1.
    spinsys().store->set(SHIFT_TYPE, 1, marker);
    // Turned on after the parse, so that the expected output holds nothing but the report of the
    // update.
    verbose = VER_GEN;
    verbose_level = 3;
    update_interactions();
    const interaction_store& store = *spinsys().store;
    std::cout << real(store(SHIFT_TYPE, 0)(0, 0)) << ' ' << real(store(SHIFT_TYPE, 1)(0, 0)) << ' '
              << first.isdirty() << ' ' << spinsys().interactions[1]->isdirty() << '\n';
    // Nothing is dirty any more, so this second call must print nothing; the expected text has a
    // single "Updating" line.
    update_interactions();
  });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Updating tensor information for chemical shift 1 30 [dirty]\n30 -1 0 0\n");
}

}  // namespace interaction_test
