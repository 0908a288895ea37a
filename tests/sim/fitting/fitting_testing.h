// Shared helpers of the fitting tests: a static 13C shift-anisotropy input with three or two
// fit variables, experimental data files, and a run of the built Qarvel on them.
#ifndef QARVEL_TESTS_FITTING_TESTING_H
#define QARVEL_TESTS_FITTING_TESTING_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex::fitting_testing {

// A SIMPSON file of rows x np points valued 0, 1, 2, ... (type SPE or FID; none: no TYPE).
inline std::string simpson_file(int np, int rows, double sw, const char* type, const char* extra = "") {
  std::string text = "SIMP\nNP=" + std::to_string(np) + "\nSW=" + std::to_string(sw) + "\n";
  if (rows > 1) text += "NI=" + std::to_string(rows) + "\n";
  if (type) text += std::string("TYPE=") + type + "\n";
  text += extra;
  text += "DATA\n";
  for (int i = 0; i < np * rows; ++i) text += std::to_string(i) + " 0\n";
  return text + "END\n";
}

// The spin system: shift iso, aniso and eta as fit variables (iso 0V10 unless iso is
// given), then the par lines and, when not empty, an optimise block.
inline std::string csa_input(const std::string& par, const std::string& optimise = "",
                             const char* shift = "shift 1 0V10 10000V1000 0.5V0.1") {
  std::string text = std::string("spinsys {\n  nuclei 13C\n  ") + shift +
                     "\n}\npar {\n  crystal_file zcw:4\n  start_operator I1x\n  detect_operator I1+\n" + par +
                     "}\n";
  if (!optimise.empty()) text += "optimise {\n" + optimise + "}\n";
  return text;
}

inline const char* const np_sw = "  np 64\n  sw 50000\n";

// Runs run.in with the files d.spe (64 points, 50 kHz, spectrum), d2.spe (2 rows of 32,
// 20 kHz) and any others.
inline testing::qarvel_result run_fit(const std::string& input, std::vector<std::string> flags = {},
                                      const std::string& stdin_text = "",
                                      std::vector<std::pair<std::string, std::string>> env = {},
                                      std::map<std::string, std::string> files = {}) {
  files["run.in"] = input;
  files.emplace("d.spe", simpson_file(64, 1, 50000, "SPE"));
  files.emplace("d2.spe", simpson_file(32, 2, 20000, "SPE"));
  flags.push_back("run.in");
  return testing::run_qarvel({files, flags, stdin_text, env});
}

}  // namespace korvex::fitting_testing

#endif
