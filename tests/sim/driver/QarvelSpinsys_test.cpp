// The spinsys block through the simulation program: input errors with their exact messages
// and statuses, and the -verbose listing of the accepted block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace QarvelSpinsys_test {

using testing::qarvel_result;
using testing::run_qarvel;

// The input file run.in: the spinsys lines, then a par block.
qarvel_result run_spinsys(const std::string& lines, std::vector<std::string> flags = {}) {
  flags.push_back("run.in");
  return run_qarvel({{{"run.in", "spinsys {\n" + lines + "}\npar {\n  np 2\n}\n"}}, flags, "", {}});
}

TEST(QarvelSpinsys, InputErrors) {
  // A case names the body of the spinsys block, the full text expected on standard error, the exit
  // status, and the options that some refusals depend on.
  struct Case {
    const char* lines;
    const char* err;
    int status;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"nuclei\n", "At line 2 of run.in: empty nuclei specification\n", 3, {}},
      {"nuclei 13X\n", "At line 2 of run.in: Nucleus name not recognised: 13X (should be 13C, 2H etc.)\n", 3, {}},
      {"nuclei 1H\ncells 2\n", "At line 3 of run.in: can't set cells after spin system has been created\n", 3, {}},
      {"cells 0\n", "At line 2 of run.in: cells cannot be <1\n", 3, {}},
      {"cells -2\n", "At line 2 of run.in: cells cannot be <1\n", 3, {}},
      {"shift 1 10\n", "At line 2 of run.in: nuclei must be defined before interactions\n", 3, {}},
      {"nuclei 1H\nshift 1 10 20 1.2\n", "At line 3 of run.in: Invalid asymmetry: 1.2\n", 3, {}},
      {"nuclei 1H\nshift 1 10\nshift 1 20\n", "At line 4 of run.in: Attempt to redefine chemical shift 1 20\n", 3, {}},
      {"nuclei 1H 1H\njcoupling 2 1 50\njcoupling 1 2 50\n",
       "At line 4 of run.in: Attempt to redefine J coupling 1 2 50\n", 3, {}},
      {"nuclei 1H 1H\ndipole 2 2 8000\n", "At line 3 of run.in: Can't have interaction between same spin (2)\n", 3, {}},
      {"nuclei 1H\nquadrupole 1 1 3e6\n", "At line 3 of run.in: nucleus is not quadrupolar!\n", 3, {}},
      {"nuclei 23Na\nquadrupole 1 3 3e6\n", "At line 3 of run.in: quadrupole order must be 0, 1 or 2\n", 3, {}},
      {"proton_frequency 0\n", "At line 2 of run.in: Proton frequency cannot be <= 0!\n", 3, {}},
      {"nuclei 1H 1H\ntruncate foo\n", "At line 3 of run.in: invalid interaction name: foo\n", 3, {}},
      {"proton_frequency 4e8\nnuclei 23Na\nquadrupole 1 2 3e6\n",
       "At line 4 of run.in: Cannot simultaneously enable classicQ and generalisedQ options\n",
       3,
       {"-enable:classicQ", "-enable:generalisedQ"}},
      {"proton_frequency 4e8\nnuclei 23Na\nquadrupole 1 0 3e6\n",
       "At line 4 of run.in: Can't use -enable:classicQ with order '0'\n", 3, {"-enable:classicQ"}},
      {"cells 4\nnuclei 1H 1H\ndipole 1 9 8000\n", "At line 4 of run.in: index (9) is not in range 1 to 8\n", 3, {}},
      {"cells 4\nnuclei 1H 1H\ndipole 1 1,1,2 8000\n", "At line 4 of run.in: too many indices\n", 3, {}},
      {"nuclei 1H 1H\njcoupling 1 2 50 10\n", "At line 3 of run.in: Missing argument\n", 3, {}},
      {"nuclei 1H 1H\nchannels 1H 1H\n",
       "At line 3 of run.in: RF channel 1H not present in spin system (or used twice)\n", 3, {}},
      {"channels 1H\n", "At line 2 of run.in: channels called before spin system\n", 3, {}},
  };
  // Whole texts are compared, so an additional warning would fail a case too. The block's lines
  // are added to a failure because the loop gives no other hint of which case it was.
  for (const Case& c : cases) {
    const qarvel_result result = run_spinsys(c.lines, c.flags);
    EXPECT_EQ(result.err, c.err) << c.lines;
    EXPECT_EQ(result.status, c.status) << c.lines;
    EXPECT_EQ(result.out, "") << c.lines;
  }
}

TEST(QarvelSpinsys, VerboseListing) {
  const char* lines =
      "proton_frequency 400e6\n"
      "nuclei 1H 13C\n"
      "channels 1H\n"
      "shift 2 10 20 0.5 0 90 0\n"
      "dipole 1 2 -8000\n"
      "jcoupling 1 2 140\n"
      "truncate jcoupling\n";
  // The block is accepted; the run stops at the par block, which sets no operators.
  const char* const no_operators =
      "At lines 10-12 of run.in: start_operator and/or detect_operator not set e.g. no default values in "
      "heteronuclear systems\n";
  const qarvel_result plain = run_spinsys(lines, {"-verbose"});
  EXPECT_EQ(plain.err, no_operators);
  // Only the text before the data set report is compared. If that marker is absent, find returns
  // npos and substr keeps the whole output, so the comparison fails and shows it.
  EXPECT_EQ(plain.out.substr(0, plain.out.find("Data set dimensions")),
            "Spin system: 1H 13C \n"
            "chemical shift 2 10 20 0.5 (0, 90, 0)\n"
            "dipole coupling 1 2 -8000 (0, 0, 0)\n"
            "J coupling 1 2 140\n"
            "\n");

  const qarvel_result debug = run_spinsys(lines, {"-debug", "-verbose"});
  EXPECT_EQ(debug.err, no_operators);
  // The debug output has other text ahead of the listing, so the comparison starts at its first
  // interaction. The assertion has to stop the test when it is absent, as substr throws for a
  // start of npos.
  const size_t first = debug.out.find("chemical shift 2");
  ASSERT_NE(first, std::string::npos) << debug.out;
  EXPECT_EQ(debug.out.substr(first, debug.out.find("Spins: 2") - first),
            "chemical shift 2 10 20 0.5 (0, 90, 0) [clean]\n"
            "dipole coupling 1 2 -8000 (0, 0, 0) [clean]\n"
            "J coupling 1 2 140 [clean]\n"
            "\n");
  // The truncated coupling is looked for on its own line outside the listing, where the J coupling
  // itself still appears like the others.
  EXPECT_NE(debug.out.find("\nWeak/truncated interactions: J coupling \n"), std::string::npos) << debug.out;
  EXPECT_EQ(debug.err.find("initialise_spinsys_Factory called twice"), std::string::npos) << debug.err;

  // Without -verbose nothing of it is printed.
  const qarvel_result quiet = run_spinsys(lines);
  // The same block runs without flags here, which ties the listing to -verbose and not to the
  // error that ends the run.
  EXPECT_EQ(quiet.out.find("chemical shift"), std::string::npos) << quiet.out;
}

}  // namespace QarvelSpinsys_test
}  // namespace korvex
