// A static quadrupole treated exactly (quadrupole order 0) in the rotating frame: the FID
// of a 23Na central transition against an independent diagonalisation of the full
// Hamiltonian, at two fields and two spectral widths, never at the Larmor frequency folded
// into the window.
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace ExactQuadrupoleStatic_test {

using testing::qarvel_result;
using testing::run_qarvel;

std::string input(const std::string& field, int sw, const char* order) {
  return "spinsys {\n  nuclei 23Na\n  proton_frequency " + field + "\n  quadrupole 1 " + order +
         " 3e6 0.3 0 0 0\n}\npar {\n  np 6\n  sw " + std::to_string(sw) +
         "\n  crystal_file single 30 40 0\n  start_operator I1x\n  detect_operator 2*I1:2,3\n}\n";
}

// The reference: H = nu0 Iz + H_Q (Cq 3 MHz, eta 0.3, the crystal at (30, 40, 0) degrees)
// diagonalised in numpy (nu0 = field x 70760000 / 267515255), each eigenvalue less the
// Zeeman energy of the state it continues, FID(t) = sum over r, c of D_cr sigma_rc
// exp(-2 pi i (E_r - E_c) t). The central transition is at -8105.70 Hz at the first field
// (second order: -8105.93) and -5407.45 Hz at the second; the admixed satellites (2e-3)
// stay beside it at their rotating-frame energies.
struct Case {
  const char* field;
  int sw;
  std::vector<std::complex<double>> fid;
};

TEST(ExactQuadrupoleStatic, CentralTransitionInTheRotatingFrame) {
  const Case cases[] = {
      {"400263843.05", 100000,
       {{2, 0}, {1.743019132, -0.9773588653}, {1.048324417, -1.702684506}, {0.08912250733, -1.999563511},
        {-0.8984772811, -1.787147039}, {-1.65617902, -1.117546454}}},
      {"400263843.05", 37000,
       {{2, 0}, {0.3831821185, -1.961339587}, {-1.85019694, -0.7543522667}, {-1.100402444, 1.66946892},
        {1.425298093, 1.405313058}, {1.655143416, -1.127274631}}},
      {"600e6", 100000,
       {{2, 0}, {1.883895483, -0.6683761356}, {1.555295052, -1.256967608}, {1.050376423, -1.703134322},
        {0.4211093204, -1.95543105}, {-0.2572231603, -1.982191316}}},
      {"600e6", 37000,
       {{2, 0}, {1.212301509, -1.589504295}, {-0.5269551506, -1.928125052}, {-1.852196365, -0.7540015099},
        {-1.725807577, 1.012809091}, {-0.2435567019, 1.986587528}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " / " + std::to_string(c.sw));
    const qarvel_result run = run_qarvel({{{"run.in", input(c.field, c.sw, "0")}}, {"run.in"}, "", {}});
    ASSERT_EQ(run.status, 0) << run.err;
    const testing::data_file fid = testing::parse_data_file(run.files.at("run.fid"));
    ASSERT_EQ(fid.data.size(), c.fid.size());
    for (size_t k = 0; k < c.fid.size(); k++) EXPECT_LT(std::abs(fid.data[k] - c.fid[k]), 1e-7) << k;
  }
}

// The second-order treatment puts the line within a fraction of a hertz of the exact one:
// after five dwells of 10 us the two FIDs part by less than 5e-3 (the two admixed
// satellites of 2e-3).
TEST(ExactQuadrupoleStatic, SecondOrderAgrees) {
  const std::string exact = input("400263843.05", 100000, "0"), second = input("400263843.05", 100000, "2");
  const qarvel_result a = run_qarvel({{{"run.in", exact}}, {"run.in"}, "", {}});
  const qarvel_result b = run_qarvel({{{"run.in", second}}, {"run.in"}, "", {}});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const testing::data_file fa = testing::parse_data_file(a.files.at("run.fid"));
  const testing::data_file fb = testing::parse_data_file(b.files.at("run.fid"));
  ASSERT_EQ(fa.data.size(), fb.data.size());
  for (size_t k = 0; k < fa.data.size(); k++) EXPECT_LT(std::abs(fa.data[k] - fb.data[k]), 5e-3) << k;
}

}  // namespace ExactQuadrupoleStatic_test
}  // namespace korvex
