// The master object's Hamiltonian output: block sizes, state order, the Hamiltonian by type
// and the refusals. Each case runs in a child process, since the spin system is
// process-wide.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "sim/driver/CalculationOptions.h"
#include "sim/driver/MasterObj.h"
#include "sim/driver/SpinsysState.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace HamiltonianOutput_test {

using spinsys_testing::parse_spinsys;
using spinsys_testing::run_result;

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
    out << exc;
  }
  return out.str();
}

TEST(HamiltonianOutput, BlockSizesOfFourCoupledProtons) {
  const run_result run = isolated([] {
    MasterObj& master = make_master(
        "nuclei 1H 1H 1H 1H\ndipole 1 2 -8000\ndipole 2 3 -6000\ndipole 3 4 -5000\ndipole 1 4 -3000\n");
    master.printH(std::cout, 2);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1x1, 4x4, 6x6, 4x4, 1x1 (block sizes)  sum n^3: 346\n");
}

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
    std::cout << master.hamobjtype() << ' ' << (plain == full ? "same" : "differ") << ' '
              << (plain.empty() ? "empty" : "text") << '\n';
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(1), " same text\n");
}

}  // namespace HamiltonianOutput_test
}  // namespace korvex
