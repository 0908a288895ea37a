// -randomise and addnoise -reseed: runs of one input give other noise every time, also when
// started in the same second; without them the noise repeats bit for bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace randomise_test {

const char* const proc = "proc {\n  addnoise 1 $1\n  save noisy -ascii\n}\n";
const std::string simulation =
    std::string("spinsys {\n  nuclei 1H\n}\npar {\n  np 8\n  sw 1000\n  start_operator I1x\n"
                "  detect_operator I1+\n}\n") + proc;
const std::string processing = std::string("par {\n}\n") + proc;

// The saved noise of one run, in a fresh directory.
std::string noise(const std::string& program, std::vector<std::string> args) {
  const bool simulate = program == "Qarvel";
  testing::qarvel_run run{{{"run.in", simulate ? simulation : processing}}, std::move(args), "", {}};
  if (!simulate) {
    run.program = program;
    run.files["data.fid"] = "SIMP\nNP=8\nSW=1000\nTYPE=FID\nFORMAT=TEXT\nDATA\n";
    for (int i = 0; i < 8; i++) run.files["data.fid"] += "0 0\n";
    run.files["data.fid"] += "END\n";
  }
  const testing::qarvel_result result = testing::run_qarvel(run);
  EXPECT_EQ(result.status, 0) << result.err;
  const auto saved = result.files.find("noisy");
  if (saved == result.files.end()) {
    ADD_FAILURE() << program << ": nothing saved; " << result.err;
    return "";
  }
  return saved->second;
}

TEST(Randomise, EveryRunDrawsOtherNoiseUnlessSeededAlike) {
  struct Case {
    const char* program;
    std::vector<std::string> fixed, fresh;
  };
  const Case cases[] = {
      {"Qarvel", {"run.in", ""}, {"-randomise", "run.in", ""}},
      {"Qarvel", {"run.in", ""}, {"run.in", "-reseed"}},
      {"Tolvenk", {"run.in", "data.fid", ""}, {"-randomise", "run.in", "data.fid", ""}},
  };
  for (const Case& c : cases) {
    const std::string flag = c.fresh[0] == "-randomise" ? c.fresh[0] : c.fresh.back();
    const std::string first = noise(c.program, c.fixed);
    ASSERT_FALSE(first.empty()) << c.program;
    // The fixed seed repeats bit for bit.
    EXPECT_EQ(noise(c.program, c.fixed), first) << c.program;
    // Two runs one after the other, well within one second, differ from it and each other.
    const std::string one = noise(c.program, c.fresh), two = noise(c.program, c.fresh);
    EXPECT_NE(one, first) << c.program << ' ' << flag;
    EXPECT_NE(two, first) << c.program << ' ' << flag;
    EXPECT_NE(one, two) << c.program << ' ' << flag;
  }
}

}  // namespace randomise_test
}  // namespace korvex
