// A spinning run whose gamma angle steps would each keep a propagator beyond the storage
// limit is refused at its par block before any is made.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/qarvel_testing.h"

namespace gammastepslimit_test {

using korvex::testing::qarvel_result;
using korvex::testing::run_qarvel;

TEST(GammaStepsLimit, RefusedAtTheParBlock) {
  const std::string input =
      "spinsys {\n  nuclei 13C\n  shift 1 100 50 0.5\n}\n"
      "par {\n  np 4\n  sw 1000\n  spin_rate 1000\n  start_operator I1x\n"
      "  gamma_angles 1e9\n  crystal_file zcw:2\n}\n";
  const qarvel_result result = run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
  EXPECT_EQ(result.err,
            "At lines 5-12 of run.in: too many gamma angle steps per repeat period: 1000000000 "
            "(gamma_angles 1000000000) need at least 6.4e+10 bytes (storage limit 1073741824 "
            "bytes)\n");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.files.size(), 1u);  // run.in only
}

}  // namespace gammastepslimit_test
