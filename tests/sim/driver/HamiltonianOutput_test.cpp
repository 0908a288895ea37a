// The master object's Hamiltonian output: block sizes, state order, the Hamiltonian by type
// and the refusals. Each case runs in a child process, since the spin system is
// process-wide.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "sim/input/LogFiles.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/MasterWarnings.h"
#include "sim/state/SpinsysState.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace HamiltonianOutput_test {

using spinsys_testing::parse_spinsys;
using spinsys_testing::run_result;

// Wraps the shared child runner so that an exception no test expected is printed and ends the
// child with status 4. That keeps it apart from status 0 of a finished body and from status 3,
// which the eigenbasis case expects for a refusal. The stream is flushed by hand because _exit
// runs no exit handlers.
run_result isolated(const std::function<void()>& body) {
  return spinsys_testing::isolated([&] {
    try {
      body();
    } catch (const MatrixException& exc) {
      std::cerr << "uncaught: " << exc;
      std::cerr.flush();
      _exit(4);
    }
  });
}

// The spin system must be parsed first, since the constructor arguments are read from the
// process-wide state that parsing fills. The result is built and updated but has no Hamiltonian
// yet, so tests that need one call recreate_Hs themselves. The object is left in masterobjp and is
// not deleted here; it lives until the child process ends.
MasterObj& make_master(const std::string& lines, bool periodic = false) {
  parse_spinsys(lines);
  spinsys_state& s = spinsys();
  masterobjp = new MasterObj(*s.system, *s.store, s.blocked_nuclei, MASTER_PARTITIONING, periodic);
  masterobjp->update();
  return *masterobjp;
}

// The text of a call, or the exception it raised.
std::string output_of(const std::function<void(std::ostream&)>& call) {
  std::ostringstream out;
  try {
    call(out);
  } catch (const MatrixException& exc) {
    // The exception goes into the same stream, after whatever the call had already written, so a
    // test can compare output and refusal as one string. The printed exception ends in its own
    // newline, which is why callers that add '\n' expect a blank line after it.
    out << exc;
  }
  return out.str();
}

// Structure type 2 asks for block sizes, which need no Hamiltonian. Four spins of 1/2 have 16
// states, grouped by total mz into 1, 4, 6, 4 and 1, and the sum of cubes is 1 + 64 + 216 + 64 + 1
// = 346.
TEST(HamiltonianOutput, BlockSizesOfFourCoupledProtons) {
  const run_result run = isolated([] {
    MasterObj& master = make_master(
        "nuclei 1H 1H 1H 1H\ndipole 1 2 -8000\ndipole 2 3 -6000\ndipole 3 4 -5000\ndipole 1 4 -3000\n");
    master.printH(std::cout, 2);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1x1, 4x4, 6x6, 4x4, 1x1 (block sizes)  sum n^3: 346\n");
}

// Structure type 8 lists the states in each block. For two protons, states 1 and 2 have one spin
// flipped and share the block of zero total mz, while 0 and 3 stand alone.
TEST(HamiltonianOutput, StateOrderCoversEveryState) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H 1H\ndipole 1 2 -8000\n");
    master.printH(std::cout, 8);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "State order for block 1: (0)\n"
            "State order for block 2: (1,2)\n"
            "State order for block 3: (3)\n");
}

// recreate_Hs is deliberately left out, so the Hamiltonian type is still unset: type 0 and the
// full print are refused as Failed. Structure type 4 is answered by an internal error instead,
// whether or not a Hamiltonian exists.
TEST(HamiltonianOutput, UnsetTypeAndBadRequests) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H 1H\ndipole 1 2 -8000\n");
    std::cout << output_of([&](std::ostream& o) { master.printH(o, 0); }) << '\n';
    std::cout << output_of([&](std::ostream& o) { master.printfullH(o); }) << '\n';
    std::cout << output_of([&](std::ostream& o) { master.printH(o, 4); }) << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Failed: Unknown hamobjtype\n\n"
            "Failed: Unknown hamobjtype\n\n"
            "Internal error: printH: unhandled structure type\n\n");
}

TEST(HamiltonianOutput, StaticFullEqualsPlain) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H 1H\nshift 1 1000 0 0\ndipole 1 2 -8000\n");
    master.recreate_Hs();
    const std::string plain = output_of([&](std::ostream& o) { master.printH(o, 0); });
    const std::string full = output_of([&](std::ostream& o) { master.printfullH(o); });
    // The emptiness check keeps two blank prints from counting as equal.
    std::cout << master.hamobjtype() << ' ' << (plain == full ? "same" : "differ") << ' '
              << (plain.empty() ? "empty" : "text") << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // The first character is the numeric Hamiltonian type, dropped so that the test does not depend
  // on its value; this works while the type is a single digit.
  EXPECT_EQ(run.out.substr(1), " same text\n");
}

// Before any Hamiltonian exists the log refuses too, with its own message.
TEST(HamiltonianOutput, UnsetTypeInLog) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H 1H\ndipole 1 2 -8000\n");
    logfile_controller log("run.log", LOG_ASCII);
    try {
      // The two handlers name different exception types, so the test fixes the kind of error as
      // well as its text. One of another kind would not be caught here; a MatrixException would
      // end the child with status 4. message() gives the bare text, without the "Failed: " that
      // streaming the exception adds.
      master.logH(log, "H", 0);
    } catch (const Failed& exc) {
      std::cout << exc.message() << '\n';
    }
    try {
      master.logH(log, "H", 4);
    } catch (const InternalError& exc) {
      std::cout << exc.message() << '\n';
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Unknown/undefined Hamiltonian\nlogH: unhandled structure type\n");
}

// A spinning Hamiltonian whose creation failed (here the large-jitter warning made an error)
// leaves the spinning type with an empty holder: both prints show "<unset>", the log
// refuses.
TEST(HamiltonianOutput, EmptySpinningHolder) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H 1H\ndipole 1 2 -8000\n");
    spin_rate = 5000.0;
    master.set_rotor_angle(0.9553166181245093);
    spin_rate_jitter = 1.0;
    master_warnings().jitter_phasemodulation.type(0);
    master_warnings().jitter_optimisations.type(0);
    master_warnings().jitter_large.type(5);
    try {
      // The failure is expected and swallowed, because the state it leaves behind is what the test
      // looks at. The next line prints type 3 for the object, already spinning, and 0 for the
      // holder, which was never filled.
      master.recreate_Hs();
    } catch (const Failed&) {
    }
    std::cout << master.hamobjtype() << ' ' << master.spinning_hamiltonian().type() << '\n';
    std::cout << output_of([&](std::ostream& o) { master.printH(o, 0); });
    std::cout << output_of([&](std::ostream& o) { master.printfullH(o); });
    logfile_controller log("run.log", LOG_ASCII);
    // The prints above end their own line after "<unset>", but here the exception's newline is
    // followed by another, hence the blank line in the expected text.
    std::cout << output_of([&](std::ostream&) { master.logH(log, "H", 0); }) << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "3 0\n<unset>\n<unset>\nFailed: Unknown/undefined Hamiltonian\n\n");
}

// With eigenvalue blocks (a periodic system) the state order is refused on the stream and
// in the log; the block sizes are still given.
TEST(HamiltonianOutput, EigenbasisRefusedWithEigenvalueBlocks) {
  for (const bool log : {false, true}) {
    const run_result run = isolated([&] {
      MasterObj& master = make_master("cells 2\nnuclei 1H 1H\ndipole 1 2 -8000\n", true);
      std::cout << master.opgen_base().eigblocks() << " eigenvalue blocks\n";
      // Flushed before the refusal, so that the block count reaches the parent however the child
      // is ended.
      std::cout.flush();
      if (log) {
        logfile_controller file("run.log", LOG_ASCII);
        master.logH(file, "H", 8);
      } else {
        master.printH(std::cout, 8);
      }
    });
    // Status 3, not 4: the refusal ends the program with an input position and does not come out
    // as an exception that isolated would catch.
    EXPECT_EQ(run.status, 3) << log;
    EXPECT_EQ(run.out, "2 eigenvalue blocks\n") << log;
    EXPECT_EQ(run.err, "At line 5 of spinsys.in: cannot currently output Hamiltonian eigenbasis in this case\n")
        << log;
  }
}

// fill_H shows the Hamiltonian through printfullH under verbose general.
TEST(HamiltonianOutput, FillShowsFullHamiltonian) {
  const run_result run = isolated([] {
    MasterObj& master = make_master("nuclei 1H 1H\nshift 1 1000 0 0\ndipole 1 2 -8000\n");
    master.recreate_Hs();
    // The reference text is taken before verbose is raised, so that it holds the plain print
    // alone.
    const std::string plain = output_of([&](std::ostream& o) { master.printfullH(o); });
    verbose = VER_GEN;
    std::cout.flush();
    std::ostringstream captured;
    // Standard output is diverted while fill_H runs and put back before the verdict is printed;
    // otherwise the verdict would land in the captured text and the parent would see nothing.
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    master.fill_H(Euler(0.0, 0.0, 0.0));
    std::cout.rdbuf(old);
    verbose = 0;
    const std::string expected = "Full Hamiltonian\n" + plain;
    const std::string text = captured.str();
    // Other verbose output may come first, so just the tail is compared. The length is tested
    // before the subtraction, which is unsigned and would wrap round if the text were shorter than
    // expected.
    std::cout << (text.size() >= expected.size() &&
                          text.compare(text.size() - expected.size(), expected.size(), expected) == 0
                      ? "ends with printfullH"
                      : "differs:\n" + text)
              << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ends with printfullH\n");
}

}  // namespace HamiltonianOutput_test
}  // namespace korvex
