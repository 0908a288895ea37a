// A fit whose processing would save over its experimental data set is refused at the save's
// line, and the data set stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/fitting/fitting_testing.h"

namespace korvex {
namespace SaveOverFitData_test {

using fitting_testing::csa_input;
using fitting_testing::np_sw;
using fitting_testing::run_fit;
using fitting_testing::simpson_file;

TEST(SaveOverFitData, RefusedAndTheDataKept) {
  const std::string input = csa_input(np_sw + std::string("  fit exp d.spe\n"), "",
                                      "shift 1 0 10000V1000 0.5") +
                            "proc {\n  scale 126V10\n  save d.spe -simpson\n}\n";
  const testing::qarvel_result result = run_fit(input);
  EXPECT_EQ(result.err, "At line 15 of run.in: Refusing to overwrite a file this run reads: d.spe\n");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.files.at("d.spe"), simpson_file(64, 1, 50000, "SPE"));
  EXPECT_EQ(result.files.size(), 3u);  // run.in, d.spe and d2.spe only
}

}  // namespace SaveOverFitData_test
}  // namespace korvex
