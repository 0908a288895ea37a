// The spinsys block: its input errors with their exact messages and statuses, the accepted
// directives, the listing of its result, user nuclei and kinds, cells and the frequencies
// of ppm values.
#include "sim/driver/SpinsysBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>
#include <string>

#include "korvex/NMR/nuclei"
#include "sim/input/ProgramServices.h"
#include "sim/state/Interaction.h"
#include "sim/state/SpinsysState.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace spinsys_block_test {

using spinsys_testing::isolated;
using spinsys_testing::parse_spinsys;

struct ErrorCase {
  const char* lines;
  // Compared with ==, so the text needs its final newline, and an extra warning printed before the
  // error would fail the row.
  const char* err;
  int status;
  // Rows that leave out the last two values get 1 for both options. A 2 is what makes a row hit
  // the option conflicts: 2 and 2 together expect the "simultaneously enable" error, and classicQ
  // alone at 2 is refused with order 0.
  int classicQ = 1;
  int generalisedQ = 1;
};

TEST(SpinsysBlock, InputErrors) {
  // The cells rows rest on this index arithmetic: "cells 4" with two nuclei gives 4 * 2 = 8 spins,
  // so a plain second index of 9 is out of range, while the first spin has to lie in the first
  // cell, 1 to 2. In the comma form the cell indices precede the spin: "5,1" fails on cell 5 of 4
  // and "2,3" on spin 3 of 2. "cells 2 2" has two dimensions and so needs two cell indices before
  // the spin, which is why "1,2" is one short.
  const ErrorCase cases[] = {
      {"nuclei\n", "At line 2 of spinsys.in: empty nuclei specification\n", 3},
      {"nuclei 13X\n", "At line 2 of spinsys.in: Nucleus name not recognised: 13X (should be 13C, 2H etc.)\n", 3},
      {"nuclei 2H:c\n",
       "At line 2 of spinsys.in: Invalid parameter: spin: central transition restriction is only valid for "
       "half-integer nuclei\n",
       3},
      {"nuclei 1H\nnuclei 1H\n", "At line 3 of spinsys.in: Can't reuse this directive\n", 3},
      {"nuclei 1H\ncells 2\n", "At line 3 of spinsys.in: can't set cells after spin system has been created\n", 3},
      {"cells 0\n", "At line 2 of spinsys.in: cells cannot be <1\n", 3},
      {"cells -2\n", "At line 2 of spinsys.in: cells cannot be <1\n", 3},
      {"cells 2 {1,3}\n", "At line 2 of spinsys.in: Failed: Invalid permutation vector\n", 3},
      {"cells 2 {0,1}\n", "At line 2 of spinsys.in: list contains elements less than 1\n", 3},
      {"cells 2 {2,1}\nnuclei 1H\n",
       "At line 3 of spinsys.in: spins per cell doesn't match previous permutation length\n", 3},
      {"shift 1 10\n", "At line 2 of spinsys.in: nuclei must be defined before interactions\n", 3},
      {"nuclei 1H\nshift 1 10 20 1.2\n", "At line 3 of spinsys.in: Invalid asymmetry: 1.2\n", 3},
      {"nuclei 1H\nshift 1 10 20 -0.1\n", "At line 3 of spinsys.in: Invalid asymmetry: -0.1\n", 3},
      {"nuclei 1H\nshift 1 10\nshift 1 20 5 0.5\n",
       "At line 4 of spinsys.in: Attempt to redefine chemical shift 1 20 5 0.5 (0, 0, 0)\n", 3},
      {"nuclei 1H 1H\njcoupling 2 1 50\njcoupling 1 2 50\n",
       "At line 4 of spinsys.in: Attempt to redefine J coupling 1 2 50\n", 3},
      {"nuclei 1H 1H\ndipole 1 1 -8000\n", "At line 3 of spinsys.in: Can't have interaction between same spin (1)\n",
       3},
      {"nuclei 1H 1H\njcoupling 1 2 50 10\n", "At line 3 of spinsys.in: Missing argument\n", 3},
      {"nuclei 1H 1H\ndipole 1 2 [1,2]\n",
       "At line 3 of spinsys.in: tensor expression should evaluate to list of six items [<iso> <aniso> <asym> "
       "<alpha> <beta> <gamma>]\n",
       3},
      {"nuclei 1H 1H\ndipole 1 2 -8000 0.1 0\n",
       "At line 3 of spinsys.in: dipole must specify <anisotropy> [<asymmetry>] [<PAS>]\n", 3},
      {"nuclei 1H\nquadrupole 1 1 3e6\n", "At line 3 of spinsys.in: nucleus is not quadrupolar!\n", 3},
      {"nuclei 23Na\nquadrupole 1 3 3e6\n", "At line 3 of spinsys.in: quadrupole order must be 0, 1 or 2\n", 3},
      {"nuclei 23Na\nquadrupole 1 2 3e6\n",
       "At line 3 of spinsys.in: must define field (via proton_frequency) before using 2nd order / exact "
       "quadrupoles\n",
       3},
      {"proton_frequency 4e8\nnuclei 23Na 23Na\nquadrupole 1 2 3e6\n",
       "At line 4 of spinsys.in: classic second-order quadrupole treatment only valid for single (uncoupled) "
       "nuclear spin; either enable experimental multiple spin treatment with -enable:generalisedQ or use "
       "-enable:classicQ to force classic (SIMPSON) behaviour.\n",
       3},
      {"proton_frequency 4e8\nnuclei 23Na\nquadrupole 1 2 3e6\n",
       "At line 4 of spinsys.in: Cannot simultaneously enable classicQ and generalisedQ options\n", 3, 2, 2},
      {"proton_frequency 4e8\nnuclei 23Na\nquadrupole 1 0 3e6\n",
       "At line 4 of spinsys.in: Can't use -enable:classicQ with order '0'\n", 3, 2},
      {"proton_frequency 4e8\nnuclei 23Na:c\nquadrupole 1 0 3e6\n",
       "At line 4 of spinsys.in: cannot combine generalised quadrupole treatment with restriction to central "
       "transition\n",
       3},
      {"nuclei 23Na\nquadrupole 1 1 3e6\nquadrupole 1 1 2e6\n",
       "At line 4 of spinsys.in: Attempt to redefine quadrupole coupling 1 1 2e+06 0 (0, 0, 0)\n", 3},
      {"proton_frequency 0\n", "At line 2 of spinsys.in: Proton frequency cannot be <= 0!\n", 3},
      {"proton_frequency -4e8\n", "At line 2 of spinsys.in: Proton frequency cannot be <= 0!\n", 3},
      {"nuclei 1H 1H\ntruncate foo\n", "At line 3 of spinsys.in: invalid interaction name: foo\n", 3},
      {"nuclei 1H 1H\ntruncate nuclei\n", "At line 3 of spinsys.in: invalid interaction name: nuclei\n", 3},
      {"nuclei 1H 1H\ntruncate\n", "At line 3 of spinsys.in: Missing argument\n", 3},
      {"cells 4\nnuclei 1H 1H\ndipole 1 9 8000\n", "At line 4 of spinsys.in: index (9) is not in range 1 to 8\n",
       3},
      {"cells 4\nnuclei 1H 1H\ndipole 3 1 8000\n", "At line 4 of spinsys.in: index (3) is not in range 1 to 2\n",
       3},
      {"cells 4\nnuclei 1H 1H\ndipole 1 1,1,2 8000\n", "At line 4 of spinsys.in: too many indices\n", 3},
      {"cells 4\nnuclei 1H 1H\ndipole 1,2 2 8000\n", "At line 4 of spinsys.in: too many indices\n", 3},
      {"cells 4\nnuclei 1H 1H\ndipole 1 x 8000\n", "At line 4 of spinsys.in: Failed to parse x as index\n", 3},
      {"cells 4\nnuclei 1H 1H\ndipole 1 0 8000\n", "At line 4 of spinsys.in: Failed to parse 0 as index\n", 3},
      {"cells 4\nnuclei 1H 1H\ndipole 1 5,1 8000\n", "At line 4 of spinsys.in: spin index out of range\n", 3},
      {"cells 4\nnuclei 1H 1H\ndipole 1 2,3 8000\n", "At line 4 of spinsys.in: spin index out of range\n", 3},
      {"cells 2 2\nnuclei 1H 1H\ndipole 1 1,3,1 8000\n", "At line 4 of spinsys.in: spin index out of range\n", 3},
      {"cells 2 2\nnuclei 1H 1H\ndipole 1 1,2 8000\n",
       "At line 4 of spinsys.in: number of indices does not match number of perodic dimensions\n", 3},
      {"usernucleus X 1.45 1e8\n", "At line 2 of spinsys.in: Invalid spin quantum number\n", 3},
      {"usernucleus X 0 1e8\n", "At line 2 of spinsys.in: Invalid spin quantum number\n", 3},
      {"usernucleus X 1e30 1e8 -gamma\n", "At line 2 of spinsys.in: Invalid spin quantum number\n", 3},
      {"usernucleus X 1.5 0 -gamma\n", "At line 2 of spinsys.in: NMR frequency / gamma cannot be zero!\n", 3},
      {"usernucleus X 1.5 1e8\n", "At line 2 of spinsys.in: proton_frequency unset\n", 3},
      {"usernucleus 13C 0.5 1e8 -gamma\n", "At line 2 of spinsys.in: usernucleus: the nucleus 13C is already defined\n", 3},
      {"usercoupling dipole\n", "At line 2 of spinsys.in: can't define interaction dipole: the name is already a spinsys directive\n", 3},
      {"usershift nuclei\n", "At line 2 of spinsys.in: can't define interaction nuclei: the name is already a spinsys directive\n", 3},
      {"usercoupling chemical shift\n", "At line 2 of spinsys.in: too many arguments\n", 3},
      {"nuclei 1H 13C\nproton_frequency 4e8\njcoupling 1 2 1p\n",
       "At line 4 of spinsys.in: no current (or default) nucleus\n", 3},
      {"nuclei 13C\nshift 1 1p\n",
       "At line 3 of spinsys.in: proton_frequency must be set for ppm qualifiers to be used\n", 3},
      {"nuclei 1H\nfoo 1\n", "At line 3 of spinsys.in: directive not recognised foo\n", 3},
  };
  for (const ErrorCase& c : cases) {
    const auto result = isolated([&] {
      // Both options are set before the parse because the quadrupole directive tests them while
      // its line is being read, and the expected errors carry that line's number.
      classicQ_option = c.classicQ;
      generalisedQ_option = c.generalisedQ;
      parse_spinsys(c.lines);
    });
    // The block text is attached to both checks, since the row has no other label to identify it
    // in a failure.
    EXPECT_EQ(result.status, c.status) << c.lines;
    EXPECT_EQ(result.err, c.err) << c.lines;
  }
}

// The listing of an accepted block: one line per interaction, under -debug with its state,
// the store and the truncated kinds.
TEST(SpinsysBlock, ListingOfAcceptedLines) {
  const char* lines =
      "proton_frequency 400e6\n"
      "nuclei 1H 1H 13C\n"
      "shift 3 10 20 0.5 0 90 0\n"
      "shift 1 1p\n"
      "dipole 1 2 -8000\n"
      "jcoupling 1 3 140\n"
      "jcoupling 2 3 5 10 -xy 4\n"
      "truncate shift jcoupling\n";
  // Entries follow the order of input, not of spins, so the shift of spin 3 precedes that of spin
  // 1. Purely isotropic entries show no angles, anisotropic ones show (0, 0, 0) when none were
  // given, and a blank line closes the list.
  const std::string listing =
      "chemical shift 3 10 20 0.5 (0, 90, 0)\n"
      "chemical shift 1 400\n"
      "dipole coupling 1 2 -8000 (0, 0, 0)\n"
      "J coupling 1 3 140\n"
      "J coupling 2 3 5 10 4 [xy] (0, 0, 0)\n"
      "\n";
  const auto plain = isolated([&] {
    parse_spinsys(lines);
    print_spinsys(std::cout);
  });
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Naming a shift in truncate is a warning and leaves the status at 0. The jcoupling on the same
  // line still takes effect, as the debug listing below shows.
  EXPECT_EQ(plain.err, "At line 9 of spinsys.in: Warning: truncate: interaction is not a coupling (ignored): shift\n");
  EXPECT_EQ(plain.out, listing);

  const auto debug = isolated([&] {
    parse_spinsys(lines);
    // Raised after the parse, so that the parser's own output stays as in the plain run and the
    // listing alone gains the extra detail.
    verbose_level = 3;
    print_spinsys(std::cout);
    // The store is printed a second time behind a marker. The test cuts this copy out and inserts
    // it into the expected listing, so the store's own format is not fixed here.
    std::cout << "--\n" << *spinsys().store;
  });
  ASSERT_EQ(debug.status, 0) << debug.err;
  const size_t split = debug.out.rfind("--\n");
  // Has to stop the test here: npos + 3 wraps round to 2, and the next line would then take an
  // arbitrary piece of the output as the store.
  ASSERT_NE(split, std::string::npos);
  const std::string store = debug.out.substr(split + 3);
  EXPECT_EQ(debug.out.substr(0, split),
            "chemical shift 3 10 20 0.5 (0, 90, 0) [clean]\n"
            "chemical shift 1 400 [clean]\n"
            "dipole coupling 1 2 -8000 (0, 0, 0) [clean]\n"
            "J coupling 1 3 140 [clean]\n"
            "J coupling 2 3 5 10 4 [xy] (0, 0, 0) [clean]\n"
            "\n" +
                store + "Weak/truncated interactions: J coupling \n");
  // The comparison above sets the store text against itself and would hold for any text, even
  // none. This check ties it to the three nuclei of the block.
  EXPECT_NE(store.find("Spins: 3"), std::string::npos) << store;

  // A spin system without interactions: the listing says so in place of entries, and the truncated
  // kinds read "none".
  const auto empty = isolated([] {
    parse_spinsys("nuclei 1H\n");
    verbose_level = 3;
    print_spinsys(std::cout);
  });
  // Eight characters are "(empty)" and its newline. The store text that may follow is left out of
  // the comparison.
  EXPECT_EQ(empty.out.substr(0, 8), "(empty)\n");
  EXPECT_NE(empty.out.find("\nWeak/truncated interactions: none\n"), std::string::npos) << empty.out;
}

TEST(SpinsysBlock, NucleiAndBlockedNuclei) {
  const auto result = isolated([] {
    // General verbosity makes the parse itself print the "Spin system:" line that opens the
    // expected output.
    verbose = VER_GEN;
    parse_spinsys("nuclei 1H 23Na:c 1H\n");
    const spinsys_state& state = spinsys();
    // Spins count from 0 here and from 1 in the input, so (1) is the 23Na that carries :c and (0)
    // is the first proton.
    std::cout << state.nspins << ' ' << state.ncells << ' ' << (*state.system)(1).iscentral() << ' '
              << (*state.system)(0).iscentral() << ' ' << state.crystal->ndims() << ' ' << state.crystal->ncells()
              << " blocked:";
    // The blocked list holds each nucleus type once: 1H 23Na 1H gives two entries, not three.
    for (size_t k = 0; k < state.blocked_nuclei.size(); ++k)
      std::cout << ' ' << korvex::nucleus_label(state.blocked_nuclei(k));
    std::cout << " ratio " << state.default_ratio << '\n';
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Without a cells directive the crystal has one dimension of one cell, hence the "1 1" before
  // "blocked". The ratio is 0 because the spins are of different types, so there is no default
  // nucleus to relate to 1H.
  EXPECT_EQ(result.out, "Spin system: 1H 23Na(c) 1H \n3 1 1 0 1 1 blocked: 1H 23Na ratio 0\n");

  const auto spin_half = isolated([] {
    parse_spinsys("nuclei 13C:c\n");
    // With a single nucleus type the parse fills in both ratios. Seventeen digits are enough for a
    // double to survive being printed and read back.
    std::cout << (*spinsys().system)(0).iscentral() << ' ' << std::setprecision(17) << spinsys().default_ratio
              << ' ' << spinsys().current_ratio << '\n';
  });
  EXPECT_EQ(spin_half.status, 0);
  EXPECT_EQ(spin_half.err,
            "At line 2 of spinsys.in: Warning: Central transition restriction (:c) applied to spin-1/2 nucleus is "
            "being ignored (future warnings of this type suppressed)\n");
  std::istringstream values(spin_half.out);
  // Starts at -1 because reading from an empty stream leaves the variable untouched; a start of 0
  // would let missing output pass as "not central".
  int central = -1;
  double ratio = 0, current = 0;
  values >> central >> ratio >> current;
  EXPECT_EQ(central, 0);
  // The default ratio is the gamma of the nucleus over that of 1H, the factor that turns a proton
  // frequency into the frequency of this nucleus.
  const double expected = korvex::gamma(korvex::labeltonuc("13C")) / korvex::gamma(korvex::labeltonuc("1H"));
  EXPECT_DOUBLE_EQ(ratio, expected);
  EXPECT_DOUBLE_EQ(current, expected);
}

TEST(SpinsysBlock, Cells) {
  const auto result = isolated([] {
    // The permutation counts from 1 and has one entry per spin of a cell, so {2,1} fits two
    // nuclei; cells has to come before nuclei. The second spin is stored as (cell - 1) * 2 + (spin
    // - 1): "2,2" gives 1 * 2 + 1 = 3 and "1,2" gives 0 * 2 + 1 = 1. Those are the last two
    // numbers expected, after 4 cells, 1 dimension, a permutation of 2 and 4 * 2 = 8 spins.
    parse_spinsys("cells 4 {2,1}\nnuclei 1H 1H\ndipole 1 2,2 8000 0.5\ndipole 1 1,2 -3000\n");
    const spinsys_state& state = spinsys();
    std::cout << state.ncells << ' ' << state.crystal->ndims() << ' ' << state.crystal->permutation().size() << ' '
              << state.store->total_spins();
    for (const Interaction* interaction : state.interactions) std::cout << ' ' << interaction->spin_j();
    std::cout << '\n';
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "4 1 2 8 3 1\n");

  const auto none = isolated([] {
    // A bare cells directive gives one cell and no dimensions, unlike leaving the directive out,
    // which gives one dimension. The second spin is therefore a plain index here.
    parse_spinsys("cells\nnuclei 1H 1H\ndipole 1 2 -3000\n");
    std::cout << spinsys().ncells << ' ' << spinsys().crystal->ncells() << ' ' << spinsys().crystal->ndims()
              << '\n';
  });
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "1 1 0\n");

  // Without cells the second spin may carry the index of the one cell.
  const auto one_cell = isolated([] {
    // The implicit crystal has one dimension, so "1,2" has the number of indices it needs: cell 1,
    // spin 2, stored as 1 counting from 0.
    parse_spinsys("nuclei 1H 1H\ndipole 1 1,2 -3000\n");
    std::cout << spinsys().interactions.at(0)->spin_j() << '\n';
  });
  EXPECT_EQ(one_cell.status, 0) << one_cell.err;
  EXPECT_EQ(one_cell.out, "1\n");
}

TEST(SpinsysBlock, UserNucleiAndKinds) {
  const auto result = isolated([] {
    // Order matters in this block. X is given by its NMR frequency and needs proton_frequency
    // first; Y gives gamma directly through -gamma; Z takes its properties from 23Na. The nuclei
    // and both interaction kinds have to be defined before the lines that use their names.
    parse_spinsys(
        "proton_frequency 4e8\n"
        "usernucleus X 1.5 1e8\n"
        "usernucleus Y 1.52 1e8 -gamma\n"
        "usernucleus Z 23Na\n"
        "usercoupling scalar\n"
        "usershift csa\n"
        "nuclei X Y Z\n"
        "scalar 1 2 30\n"
        "csa 3 5\n"
        "truncate scalar\n");
    const double gamma_h = korvex::gamma(korvex::labeltonuc("1H"));
    std::cout << std::setprecision(17);
    for (const char* name : {"X", "Y", "Z"}) {
      const size_t code = korvex::labeltonuc(name);
      // The degeneracy is 2I + 1, so spin 1.5 gives 4. Y shows the tolerance on the spin: 1.52 is
      // taken as 1.5, whereas InputErrors refuses 1.45.
      std::cout << name << ' ' << korvex::get_properties(code).deg << ' ' << korvex::gamma(code) / gamma_h << '\n';
    }
    const spinsys_state& state = spinsys();
    // The kind number of the user coupling is only bounded from below, not fixed. It then serves
    // as the key to the store, where spins 1 and 2 of the input are 0 and 1.
    std::cout << state.truncated.size() << ' ' << (state.truncated(0) >= 5) << ' '
              << state.store->isotropic_coupling(state.truncated(0), 0, 1) << '\n';
    for (const Interaction* interaction : state.interactions) std::cout << *interaction << '\n';
  });
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string name;
  size_t deg = 0;
  double ratio = 0;
  const double gamma_h = korvex::gamma(korvex::labeltonuc("1H"));
  lines >> name >> deg >> ratio;
  EXPECT_EQ(name, "X");
  EXPECT_EQ(deg, 4u);
  // X resonates at 1e8 where protons resonate at 4e8, so its gamma is 1e8 / 4e8 = 0.25 of the
  // proton's.
  EXPECT_DOUBLE_EQ(ratio, 0.25);
  lines >> name >> deg >> ratio;
  EXPECT_EQ(deg, 4u);
  EXPECT_DOUBLE_EQ(ratio, 1e8 / gamma_h);
  lines >> name >> deg >> ratio;
  EXPECT_EQ(deg, 4u);
  EXPECT_DOUBLE_EQ(ratio, korvex::gamma(korvex::labeltonuc("23Na")) / gamma_h);
  std::string rest;
  // The reads with >> stop before the newline of the Z line. This first getline consumes that
  // remainder, and the second one gets the line with the truncated kind.
  std::getline(lines, rest);
  std::getline(lines, rest);
  EXPECT_EQ(rest, "1 1 30");
  std::getline(lines, rest);
  EXPECT_EQ(rest, "scalar 1 2 30");
  std::getline(lines, rest);
  EXPECT_EQ(rest, "csa 3 5");
}

TEST(SpinsysBlock, ProtonFrequency) {
  const auto low = isolated([] {
    // A value of 400, as if given in MHz, is kept as 400 Hz: the parse warns but changes nothing
    // and succeeds.
    parse_spinsys("proton_frequency 400\n");
    std::cout << proton_frequency << ' ' << proton_frequency_isconst() << '\n';
  });
  EXPECT_EQ(low.status, 0);
  EXPECT_EQ(low.out, "400 1\n");
  EXPECT_EQ(low.err,
            "At line 2 of spinsys.in: Warning: proton Larmor frequency is less than 1 MHz.  High field "
            "approximation may become questionable, or wrong units (Hz) in proton_frequency? (future warnings of "
            "this type suppressed)\n");

  const auto frequencies = isolated([] {
    // The argument is an expression, evaluated to 4e8. The nucleus numbers passed below count from
    // 1, so 2 is the 13C and 1 the proton.
    parse_spinsys("proton_frequency 2*200e6\nnuclei 1H 13C\n");
    std::cout << std::setprecision(17) << get_proton_frequency() << ' ' << getgrat(2) << ' '
              << nucleus_frequency(2) << ' ' << nucleus_frequency(1) << '\n';
  });
  ASSERT_EQ(frequencies.status, 0) << frequencies.err;
  std::istringstream values(frequencies.out);
  double proton = 0, ratio = 0, carbon = 0, hydrogen = 0;
  values >> proton >> ratio >> carbon >> hydrogen;
  const double expected = korvex::gamma(korvex::labeltonuc("13C")) / korvex::gamma(korvex::labeltonuc("1H"));
  // Exact equality is possible because 4e8 is a whole number that a double holds exactly; the
  // values that involve a gamma ratio are compared with a tolerance of a few units in the last
  // place.
  EXPECT_EQ(proton, 4e8);
  EXPECT_DOUBLE_EQ(ratio, expected);
  EXPECT_DOUBLE_EQ(carbon, 4e8 * expected);
  EXPECT_DOUBLE_EQ(hydrogen, 4e8);
}

// The frequency services without a spin system, and out of range.
TEST(SpinsysBlock, RatioErrors) {
  struct Case {
    const char* lines;
    // Nucleus number given to getgrat, counted from 1; 0 asks for the current or default nucleus.
    size_t n;
    const char* err;
  };
  // Number 0 gives the same error with and without a spin system. With 1H and 13C both present
  // there is no default nucleus, since the types differ.
  const Case cases[] = {
      {"", 1, "can't qualify shift with nucleus type - no spin system set\n"},
      {"", 0, "no current (or default) nucleus\n"},
      {"nuclei 1H 13C\n", 3, "nucleus index out of range\n"},
      {"nuclei 1H 13C\n", 0, "no current (or default) nucleus\n"},
  };
  for (const Case& c : cases) {
    const auto result = isolated([&] {
      parse_spinsys(c.lines);
      // The parse has to succeed for the row to mean anything: the error comes from this call,
      // after the block has been read.
      getgrat(c.n);
    });
    EXPECT_EQ(result.status, 3) << c.lines << c.n;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  // Called with no block read at all, so the message has no "At line" prefix and can be compared
  // whole.
  const auto unset = isolated([] { get_proton_frequency(); });
  EXPECT_EQ(unset.status, 3);
  EXPECT_EQ(unset.err, "proton_frequency unset\n");
}

TEST(SpinsysBlock, FactoryCalledTwice) {
  const auto result = isolated([] {
    handler_table& first = initialise_spinsys_Factory();
    handler_table& second = initialise_spinsys_Factory();
    // Prints 1 when both calls return the same table, so the second call warns and hands back the
    // existing handlers instead of building new ones.
    std::cout << (&first == &second);
    for (const auto& entry : second) std::cout << ' ' << entry.first;
    std::cout << '\n';
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Warning: initialise_spinsys_Factory called twice!\n");
  // The names are expected in alphabetical order, the order in which the table is walked. A new
  // directive has to be added to this list at its sorted place.
  EXPECT_EQ(result.out,
            "1 cells dipole jcoupling nuclei precision proton_frequency quadrupole shift truncate usercoupling "
            "usernucleus usershift\n");
}

// Random blocks of the block's words and values give a spin system or an input error, never a
// crash, a hang or another status.
TEST(SpinsysBlock, RandomLines) {
  // Some entries already carry a name or a permutation, so that the values a, b and X can refer to
  // something defined earlier in the same block.
  const std::vector<std::string> words{"nuclei", "cells", "shift", "dipole", "jcoupling", "quadrupole", "truncate",
                                       "usershift a", "usercoupling b", "usernucleus X", "proton_frequency",
                                       "precision", "cells 2 {2,1}"};
  // A mix of usable values and ones meant to fail: an overlong integer, an unknown variable, an
  // open bracket and a lone quote.
  const std::vector<std::string> values{"1H",  "13C", "23Na", "23Na:c", "2H",     "1",   "2",     "0",
                                        "-1",  "3",   "3e6",  "1.2",    "0.5",    "90",  "1p",    "1,2",
                                        "2,1", "9999999999", "[1,2,3,4,5,6]", "-xy", "-gamma", "$x",
                                        "shift", "dipole", "a", "b", "X", "(", "'"};
  // The fixed seed makes a failure repeatable with the same standard library. The distributions
  // are not specified to give the same numbers everywhere, so blocks can differ between libraries,
  // and adding a word or value changes the blocks as well.
  std::mt19937 random(1217);
  std::uniform_int_distribution<size_t> word(0, words.size() - 1);
  std::uniform_int_distribution<size_t> value(0, values.size() - 1);
  std::uniform_int_distribution<int> count(0, 6);
  std::uniform_int_distribution<int> nlines(1, 4);
  int accepted = 0;
  for (int k = 0; k < 100; ++k) {
    // Two blocks in three start with a valid nuclei line, so that interaction lines get past the
    // "nuclei must be defined" error. The others leave room for cells or user nuclei to come
    // first.
    std::string lines = k % 3 ? "nuclei 1H 23Na 13C\n" : "";
    for (int n = nlines(random); n-- > 0;) {
      lines += words[word(random)];
      for (int m = count(random); m-- > 0;) lines += " " + values[value(random)];
      lines += "\n";
    }
    const auto result = isolated([&] { parse_spinsys(lines); });
    // A signal other than 0 means the isolated run was killed, which the exit status alone would
    // not tell apart.
    EXPECT_EQ(result.signal, 0) << lines;
    EXPECT_TRUE(result.status == 0 || result.status == 3) << lines << result.status << ' ' << result.err;
    if (result.status == 0) ++accepted;
  }
  // Keeps the test from passing on errors alone: at least one block has to be accepted, so that
  // the success path is exercised too.
  EXPECT_GT(accepted, 0);
}

}  // namespace spinsys_block_test
