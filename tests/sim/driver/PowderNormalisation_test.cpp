// The first point of a powder FID, and the sum of a powder spectrum, against Tr(start detect):
// orientations of small weight keep their share, static and spinning, in the time and the
// frequency domain, from a few hundred to some two hundred thousand orientations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace PowderNormalisation_test {

using testing::qarvel_result;
using testing::run_qarvel;

// The spin systems: a 13C shift tensor (Tr(I1+ I1x) = 1/2) and a dipolar proton pair
// (Tr(F+ Fx) = 2).
const char* const carbon =
    "  nuclei 13C\n  proton_frequency 400e6\n  shift 1 20p 5p 0.5\n"
    "  start_operator I1x\n  detect_operator I1+\n";
const char* const pair =
    "  nuclei 1H 1H\n  proton_frequency 400e6\n  shift 1 1000 10p 0.3\n  dipole 1 2 -5000 0 0 0\n"
    "  start_operator Fx\n  detect_operator F+\n";

// The input with the spinsys lines split into their blocks: the operators go to par.
std::string input(const std::string& system, const std::string& par) {
  std::istringstream lines(system);
  std::string spinsys, operators, line;
  while (std::getline(lines, line))
    (line.find("_operator") == std::string::npos ? spinsys : operators) += line + "\n";
  return "spinsys {\n" + spinsys + "}\npar {\n" + operators + par +
         "}\nproc {\n  save out -ascii\n}\n";
}

// The real parts of the points saved by "save out -ascii".
std::vector<double> saved_real_parts(const qarvel_result& run) {
  std::vector<double> values;
  const auto found = run.files.find("out");
  if (found == run.files.end()) {
    ADD_FAILURE() << "no out; stderr: " << run.err;
    return values;
  }
  std::istringstream in(found->second);
  double re = 0.0, im = 0.0;
  while (in >> re >> im) values.push_back(re);
  return values;
}

struct PowderRun {
  const char* name;
  const char* system;
  std::string par;
  bool spectrum;  // the sum of the bins, else the first point
  double trace;
};

// FID(0) or the spectrum's sum of every run against its trace; the spectrum folded into the
// window, so that no sideband is lost.
void expect_traces(const std::vector<PowderRun>& runs, const std::map<std::string, std::string>& files,
                   double tolerance) {
  for (const PowderRun& r : runs) {
    std::map<std::string, std::string> all = files;
    all["run.in"] = input(r.system, r.par + (r.spectrum ? "  histogram -fold\n" : ""));
    const qarvel_result run = run_qarvel({all, {"run.in"}, "", {}});
    ASSERT_EQ(run.status, 0) << r.name << ": " << run.err;
    const std::vector<double> values = saved_real_parts(run);
    ASSERT_FALSE(values.empty()) << r.name;
    double sum = 0.0;
    for (double v : values) sum += v;
    if (r.spectrum)
      EXPECT_NEAR(sum, r.trace, std::max(tolerance, 1e-13)) << r.name;  // 14 digits a bin
    else
      EXPECT_NEAR(values[0], r.trace, tolerance) << r.name;
  }
}

const char* const mas_gamma = "  np 4\n  sw 50000\n  spin_rate 5000\n  gamma_angles 10\n";
const char* const mas_gamma_zero = "  np 4\n  sw 50000\n  spin_rate 5000\n  gamma_zero 0\n";
const char* const still = "  np 4\n  sw 50000\n";

// Two orientations of weights 1 and 1.5e-7: the second adds its share in every calculator
// that spinning selects (gamma-averaged and single-gamma, inhomogeneous and periodic).
TEST(PowderNormalisation, SmallWeightKeepsItsShare) {
  const std::map<std::string, std::string> files{{"two.cry", "2\n0 0 1\n30 54 1.5e-7\n"}};
  const std::string set = "  crystal_file two\n";
  expect_traces(
      {
          {"13C, gamma angles", carbon, mas_gamma + set, false, 0.5},
          {"13C, one gamma angle", carbon, mas_gamma_zero + set, false, 0.5},
          {"13C, gamma angles, spectrum", carbon, mas_gamma + set, true, 0.5},
          {"pair, gamma angles", pair, mas_gamma + set, false, 2.0},
          {"pair, gamma angles, spectrum", pair, mas_gamma + set, true, 2.0},
          {"13C, static", carbon, still + set, false, 0.5},
      },
      files, 1e-15);
}

// The same over ZCW sets of growing size, where the weights shrink with the set (the largest
// spinning only: a static powder never weighed its amplitudes first).
TEST(PowderNormalisation, TimeDomainFirstPointIsTheTraceForEverySet) {
  std::vector<PowderRun> runs;
  for (const char* set : {"zcw377", "zcw4181", "zcw196418"}) {
    const std::string sampling = std::string("  crystal_file ") + set + "\n";
    runs.push_back({set, carbon, mas_gamma + sampling, false, 0.5});
  }
  for (const char* set : {"zcw377", "zcw4181"}) {
    const std::string sampling = std::string("  crystal_file ") + set + "\n";
    runs.push_back({set, carbon, still + sampling, false, 0.5});
    runs.push_back({set, carbon, mas_gamma_zero + sampling, false, 0.5});
    runs.push_back({set, pair, mas_gamma + sampling, false, 2.0});
  }
  expect_traces(runs, {}, 1e-12);
}

TEST(PowderNormalisation, SpectrumSumIsTheTraceForEverySet) {
  std::vector<PowderRun> runs;
  for (const char* set : {"zcw377", "zcw4181", "zcw196418"}) {
    const std::string sampling = std::string("  crystal_file ") + set + "\n";
    runs.push_back({set, carbon, mas_gamma + sampling, true, 0.5});
    if (std::string(set) != "zcw196418") runs.push_back({set, carbon, still + sampling, true, 0.5});
  }
  runs.push_back({"zcw4181", pair, std::string(mas_gamma) + "  crystal_file zcw4181\n", true, 2.0});
  expect_traces(runs, {}, 1e-12);
}

// Arrayed single orientations are rows of weight 1 each: every row equals, byte for byte,
// the run of that orientation alone, and starts at Tr(start detect) = 1/2 whatever the
// number of rows (a shift anisotropy makes the rows differ).
TEST(PowderNormalisation, ArrayedSingleOrientationsWeighOneEach) {
  const std::string system = "  nuclei 13C\n  proton_frequency 400e6\n  shift 1 1000 5000 0.5\n";
  const auto run_of = [&](const std::string& angles) {
    const std::string text = "spinsys {\n" + system + "}\npar {\n  np 8\n  sw 20000\n" +
                             "  start_operator I1x\n  detect_operator I1+\n  crystal_file single " + angles +
                             "\n}\n";
    return run_qarvel({{{"run.in", text}}, {"run.in"}, "", {}});
  };
  for (const std::vector<const char*>& betas :
       std::vector<std::vector<const char*>>{{"0", "90"}, {"0", "30", "60", "90", "45"}}) {
    std::string list;
    for (const char* beta : betas) list += std::string(list.empty() ? "" : ",") + beta;
    const qarvel_result arrayed = run_of("10 {" + list + "} 20");
    ASSERT_EQ(arrayed.status, 0) << arrayed.err;
    for (size_t k = 0; k < betas.size(); k++) {
      SCOPED_TRACE(std::string(betas[k]) + " of " + list);
      const qarvel_result alone = run_of(std::string("10 ") + betas[k] + " 20");
      ASSERT_EQ(alone.status, 0) << alone.err;
      const std::string name = "run" + std::to_string(k) + ".fid";
      ASSERT_EQ(arrayed.files.count(name), 1u);
      EXPECT_EQ(arrayed.files.at(name), alone.files.at("run.fid"));
      const testing::data_file row = testing::parse_data_file(arrayed.files.at(name));
      ASSERT_EQ(row.data.size(), 8u);
      EXPECT_EQ(row.data[0], std::complex<double>(0.5, 0.0));
    }
  }
}

}  // namespace PowderNormalisation_test
}  // namespace korvex
