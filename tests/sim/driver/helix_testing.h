// Shared helper of the many-spin tests of the simulation program: N protons on a helix as a
// spinsys block, a spiral orientation set, and a run whose FID is saved as a MAT file.
#ifndef QARVEL_TESTS_DRIVER_HELIX_TESTING_H
#define QARVEL_TESTS_DRIVER_HELIX_TESTING_H

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "korvex/Matrix"
#include "korvex/matlab_composite"
#include "korvex/matlab_controller"
#include "tests/sim/qarvel_testing.h"

namespace korvex::testing {

// N protons on a helix (3.6 per turn, 1.2 A radius, 1.13 A rise: the nearest pair -11.9
// kHz) with every pairwise dipole, and with shifts from -1500 to +1559 Hz when asked.
inline std::string helix(std::size_t N, bool shifts) {
  const double pi = 3.14159265358979323846;
  const double radius = 1.204, rise = 1.12875, turn = 2.0 * pi / 3.6;
  std::string text = "spinsys {\n  nuclei";
  for (std::size_t k = 0; k < N; k++) text += " 1H";
  text += "\n  proton_frequency 400e6\n";
  char line[160];
  if (shifts)
    for (std::size_t k = 0; k < N; k++) {
      std::snprintf(line, sizeof line, "  shift %zu %.1f\n", k + 1,
                    -1500.0 + double(k) * 3059.0 / double(N - 1));
      text += line;
    }
  for (std::size_t i = 0; i < N; i++)
    for (std::size_t j = i + 1; j < N; j++) {
      const double dx = radius * (std::cos(double(j) * turn) - std::cos(double(i) * turn));
      const double dy = radius * (std::sin(double(j) * turn) - std::sin(double(i) * turn));
      const double dz = rise * double(j - i);
      const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      std::snprintf(line, sizeof line, "  dipole %zu %zu %.3f %.3f %.3f 0\n", i + 1, j + 1,
                    -120120.0 / (r * r * r), std::atan2(dy, dx) * 180.0 / pi,
                    std::acos(dz / r) * 180.0 / pi);
      text += line;
    }
  return text + "}\n";
}

// A SIMPSON crystal file of M orientations on a spiral, each of weight 1 / M.
inline std::string spiral_set(std::size_t M) {
  const double pi = 3.14159265358979323846;
  std::string text = std::to_string(M) + "\n";
  char line[96];
  for (std::size_t j = 0; j < M; j++) {
    const double alpha = 360.0 * double((j * 89) % M) / double(M);
    const double beta = std::acos(1.0 - 2.0 * (double(j) + 0.5) / double(M)) * 180.0 / pi;
    std::snprintf(line, sizeof line, "%.6f %.6f %.17g\n", alpha, beta, 1.0 / double(M));
    text += line;
  }
  return text;
}

struct run_output {
  qarvel_result run;
  std::vector<std::complex<double>> fid;
};

// Runs the input with the flags; the FID saved as a MAT file (doubles, not the nine digits
// of a text FID).
inline run_output run_fid(const std::string& input, std::vector<std::string> flags,
                   const std::map<std::string, std::string>& files = {}) {
  std::map<std::string, std::string> all = files;
  all["run.in"] = input + "finalise {\n  save out -matlab\n}\n";
  flags.push_back("run.in");
  run_output out{run_qarvel({all, flags, "", {}}), {}};
  const auto found = out.run.files.find("out.mat");
  if (found == out.run.files.end()) return out;
  testing::TemporaryDirectory dir;
  testing::write_bytes(dir.file("out.mat"), found->second);
  matlab_controller file(dir.file("out").c_str());
  matlab_controller::header h;
  if (!file.peek(h)) return out;
  matlab_controller::composite structure(file);
  Matrix<complex> m;
  if (!structure.find(h, "data")) return out;
  structure.read(m);
  for (const complex& z : m) out.fid.emplace_back(z.re, z.im);
  return out;
}

}  // namespace korvex::testing

#endif
