// Start and detection operators that sum over two nuclei: the blocked and partitioned forms
// cannot hold them, so the run falls back to the whole form, warns once for each step, and
// gives the bytes of the run with -disable:partitioning and the closed form of the signal.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace HeteronuclearSumOperators_test {

using testing::qarvel_result;
using testing::run_qarvel;

const char* const blocking_warning =
    "Warning: failed to build spin operators using expected blocking and so disabling mz "
    "blocking. You may be able to use the channels directive to selectively disable blocking "
    "e.g. for non-secular quadrupoles.\n";
const char* const partitioning_warning =
    "Warning: failed to build spin operators with mz partitioning and so disabling it "
    "(-disable:partitioning)\n";

// 13C at 1000 Hz and 1H at -400 Hz, J 60 Hz (weak between unlike nuclei): each line a
// doublet, so FID(t) = cos(pi J t) sum over the spins of c_start c_detect 2 exp(2 pi i nu t),
// with Tr(Ix I+) = 1/2 on a spin and 2 states of the other.
std::string input(const char* start, const char* detect, const char* nuclei = "13C 1H") {
  return std::string("spinsys {\n  nuclei ") + nuclei +
         "\n  proton_frequency 400e6\n  shift 1 1000\n  shift 2 -400\n  jcoupling 1 2 60\n}\n"
         "par {\n  np 16\n  sw 8000\n  start_operator " +
         start + "\n  detect_operator " + detect + "\n}\n";
}

TEST(HeteronuclearSumOperators, FallBackToTheWholeFormAndRun) {
  struct Case {
    const char* start;
    const char* detect;
    const char* nuclei;
    double carbon, proton;  // the spins' weights in the closed form
  };
  const Case cases[] = {
      {"I1x+I2x", "I1+ + I2+", "13C 1H", 1.0, 1.0},
      {"I1z+I2x", "I1+ + I2+", "13C 1H", 0.0, 1.0},
      {"I1x+I2x", "I1+", "13C 1H", 1.0, 0.0},
      {"13C:x + 15N:x", "13C:+ + 15N:+", "13C 15N", 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " / " + c.detect + " / " + c.nuclei);
    const std::string text = input(c.start, c.detect, c.nuclei);
    const qarvel_result run = run_qarvel({{{"run.in", text}}, {"run.in"}, "", {}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, std::string(blocking_warning) + partitioning_warning);
    const qarvel_result whole =
        run_qarvel({{{"run.in", text}}, {"-disable:partitioning", "run.in"}, "", {}});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(run.files.at("run.fid"), whole.files.at("run.fid"));
    const testing::data_file fid = testing::parse_data_file(run.files.at("run.fid"));
    ASSERT_EQ(fid.data.size(), 16u);
    for (size_t k = 0; k < fid.data.size(); k++) {
      const double t = static_cast<double>(k) / 8000.0;
      const std::complex<double> expected =
          std::cos(M_PI * 60.0 * t) *
          (c.carbon * std::polar(1.0, 2 * M_PI * 1000.0 * t) + c.proton * std::polar(1.0, -2 * M_PI * 400.0 * t));
      EXPECT_LT(std::abs(fid.data[k] - expected), 1e-8) << k;
    }
  }
}

}  // namespace HeteronuclearSumOperators_test
}  // namespace korvex
