// rotor_angle in a pulse program through the simulation program: the evolution after it has
// the new angle, as the same angle set in par gives, and the next orientation starts again
// from the angle of par.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace TimeDirectives_test {

using testing::qarvel_result;
using testing::run_qarvel;

// A 13C shift anisotropy (5 kHz) at 5 kHz spinning; with pair, a second 13C and a dipolar
// coupling, so that the Hamiltonian is not diagonal.
std::string input(bool pair, const std::string& par_lines, const std::string& pulseq) {
  return std::string("spinsys {\n  nuclei 13C") + (pair ? " 13C" : "") +
         "\n  proton_frequency 400e6\n  shift 1 1000 5000 0.3 0 0 0\n" +
         (pair ? "  shift 2 -500 3000 0 0 30 0\n  dipole 1 2 -2000 0 45 0\n" : "") +
         "}\npar {\n  np 16\n  sw 20000\n  spin_rate 5000\n  start_operator I1x\n"
         "  detect_operator I1p\n" +
         par_lines + "}\npulseq {\n" + pulseq + "}\n";
}

std::string fid_of(const std::string& text) {
  const qarvel_result run = run_qarvel({{{"run.in", text}}, {"run.in"}, "", {}});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto found = run.files.find("run.fid");
  if (found == run.files.end()) {
    ADD_FAILURE() << "no run.fid: " << run.err;
    return "";
  }
  return found->second;
}

TEST(TimeDirectives, RotorAngleInThePulseProgramActsAsInPar) {
  struct Case {
    const char* what;
    bool pair;
    const char* orientations;
    const char* angle;
  };
  const Case cases[] = {
      {"diagonal, gamma angles", false, "  crystal_file zcw:6\n  gamma_angles 4\n", "90"},
      {"diagonal, three angles", false, "  crystal_file 3zcw:6\n", "0"},
      {"not diagonal", true, "  crystal_file 3zcw:6\n", "90"},
      {"not diagonal, gamma angles", true, "  crystal_file zcw:6\n  gamma_angles 4\n", "35"},
  };
  for (const Case& c : cases) {
    const std::string angle = std::string("  rotor_angle ") + c.angle + "\n";
    const std::string in_par = fid_of(input(c.pair, c.orientations + angle, "  acq\n"));
    const std::string in_pulseq = fid_of(input(c.pair, c.orientations, angle + "  acq\n"));
    const std::string magic = fid_of(input(c.pair, c.orientations, "  acq\n"));
    EXPECT_EQ(in_pulseq, in_par) << c.what;
    EXPECT_NE(in_pulseq, magic) << c.what;
    // Set after the acquisition, the angle must not reach the next orientation.
    EXPECT_EQ(fid_of(input(c.pair, c.orientations, "  acq\n" + angle)), magic) << c.what;
  }
}

}  // namespace TimeDirectives_test
}  // namespace korvex
