// The time-domain acquisition of the master object over spinsys blocks: the static, diagonal
// static, spinning and diagonal spinning paths against closed forms (precession, J
// modulation, rotational echoes), the point-by-point path against the synchronised one, the
// constant-signal paths, ED matching and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "sim/input/ProgramServices.h"
#include "sim/state/StartDetect.h"
#include "tests/sim/driver/master_acquisition_testing.h"

namespace korvex {
namespace TimeDomainAcquisition_test {

using namespace master_acquisition_testing;
using spinsys_testing::run_result;

constexpr double pi = M_PI;
const complex scale(0.8, -0.3);

// Tr(detect sigma) from the full matrices.
complex full_trace(const BlockedOperator& detect, const BlockedOperator& sigma) {
  Matrix<complex> d, s;
  detect.full(d);
  sigma.full(s);
  complex t(0.0);
  for (std::size_t i = 0; i < d.rows(); i++)
    for (std::size_t j = 0; j < d.cols(); j++) t += d(i, j) * s(j, i);
  return t;
}

// In the child: "type <hamobjtype> <complex>"; the diagonal types are real.
void print_type(const MasterObj& master) {
  const int type = master.hamobjtype();
  const bool diagonal = type == HAM_DIAGONAL_STATIC || type == HAM_DIAGONAL_SPINNING;
  std::printf("type %d %d\n", type, !diagonal && master.iscomplex() ? 1 : 0);
  std::fflush(stdout);
}

std::vector<int> types_of(const std::string& out) {
  std::vector<int> types;
  std::istringstream lines(out);
  std::string word;
  while (lines >> word)
    if (word == "type") {
      int type = 0, cplx = 0;
      lines >> type >> cplx;
      types.push_back(10 * type + cplx);
    }
  return types;
}

// The phase step (radians) between neighbouring points, the same for every pair within
// tolerance, else NaN.
double phase_step(const std::vector<complex>& fid, double tolerance) {
  const double step = std::arg(std::complex<double>(
      (fid[1] * conj(fid[0])).real(), (fid[1] * conj(fid[0])).imag()));
  for (std::size_t k = 1; k + 1 < fid.size(); k++) {
    const complex r = fid[k + 1] * conj(fid[k]);
    if (std::fabs(std::atan2(r.imag(), r.real()) - step) > tolerance) return NAN;
  }
  return step;
}

// One 1H with an isotropic shift (Hz): the diagonal static form, the complex static form
// and the complex form point by point, sigma I1x and detect I1+; at the end the diagonal
// form point by point.
run_result single_proton(double shift) {
  return spinsys_testing::isolated([shift] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H\nshift 1 " + std::to_string(shift) + "\n";
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    acquisition().detect_op = total(master, 1, '+');
    print_type(master);
    print_values("diagonal", td(master, 64, sigma, 0.0, complex(1.0)));
    option_realhamiltonian = 0;
    retime(master);
    print_type(master);
    print_values("complex", td(master, 64, sigma, 0.0, complex(1.0)));
    option_forcepointbypoint = 2;
    retime(master);
    std::printf("pointbypoint %d\n", acquisition_pointbypoint ? 1 : 0);
    print_values("complex_pbp", td(master, 64, sigma, 0.0, complex(1.0)));
    option_realhamiltonian = 1;
    retime(master);
    print_type(master);
    print_values("diagonal_pbp", td(master, 64, sigma, 0.0, complex(1.0)));
  });
}

TEST(TimeDomainAcquisition, ShiftedProtonPrecessesBy36DegreesPerPoint) {
  const double degree = pi / 180;
  double steps[2];
  for (int sign : {1, -1}) {
    SCOPED_TRACE(sign);
    const run_result run = single_proton(sign * 1000.0);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("pointbypoint 1"), std::string::npos);
    EXPECT_EQ(types_of(run.out), (std::vector<int>{20, 11, 20})) << run.out;
    auto values = read_values(run.out);
    const std::vector<complex>& diagonal = values["diagonal"];
    ASSERT_EQ(diagonal.size(), 64u) << run.out;
    for (const complex& z : diagonal) EXPECT_NEAR(abs(z), 0.5, 1e-9);
    EXPECT_NEAR(diagonal[0].real(), 0.5, 1e-12);
    steps[sign > 0 ? 0 : 1] = phase_step(diagonal, 1e-9);
    EXPECT_NEAR(std::fabs(steps[sign > 0 ? 0 : 1]), 36 * degree, 1e-9);
    EXPECT_LT(difference(values["complex"], diagonal), 1e-10);
    EXPECT_LT(difference(values["complex_pbp"], diagonal), 1e-10);
    EXPECT_EQ(values["diagonal_pbp"], diagonal);
  }
  // the sign follows the shift: exp(+2 pi i nu t) from I1x to I1+
  EXPECT_NEAR(steps[0], 36 * degree, 1e-9);
  EXPECT_NEAR(steps[1], -steps[0], 1e-12);
}

TEST(TimeDomainAcquisition, HeteronuclearJCouplingModulatesTheMagnitude) {
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H 13C\nshift 1 1000\njcoupling 1 2 50\n";
    s.np = 1024;
    s.sw = 2000;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    acquisition().detect_op = total(master, 1, '+');
    const complex a0 = full_trace(acquisition().detect_op, sigma);
    print_values("trace", std::vector<complex>{a0});
    print_type(master);
    print_values("diagonal", td(master, 1024, sigma, 0.0, scale));
    option_realhamiltonian = 0;
    retime(master);
    print_type(master);
    print_values("complex", td(master, 1024, sigma, 0.0, scale));
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(types_of(run.out), (std::vector<int>{20, 11}));
  auto values = read_values(run.out);
  ASSERT_EQ(values["trace"].size(), 1u);
  const double a0 = abs(values["trace"][0] * scale);
  ASSERT_GT(a0, 0.1);
  for (const char* name : {"diagonal", "complex"}) {
    SCOPED_TRACE(name);
    const std::vector<complex>& fid = values[name];
    ASSERT_EQ(fid.size(), 1024u);
    EXPECT_NEAR(abs(fid[0] - values["trace"][0] * scale), 0.0, 1e-12);
    double worst = 0.0;
    for (std::size_t k = 0; k < fid.size(); k++)
      worst = std::max(worst, std::fabs(abs(fid[k]) - a0 * std::fabs(std::cos(pi * 50 * k / 2000.0))));
    EXPECT_LT(worst, 1e-9);
  }
  EXPECT_LT(difference(values["complex"], values["diagonal"]), 1e-10);
}

// 13C with shift anisotropy at 5 kHz MAS, 10 observations per rotor period, one orientation
// off the rotor axis: the diagonal spinning form and the complex spinning form, with and
// without gamma compute, and with ED matching.
TEST(TimeDomainAcquisition, SpinningCarbonEchoesEveryRotorPeriod) {
  constexpr std::size_t np = 60;
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 13C\nshift 1 2000 10000 0.4\n";
    s.np = np;
    s.sw = 50000;
    s.spin_rate = 5000;
    s.gamma_angles = 10;
    s.alpha = 0.4;
    s.beta = 1.1;
    s.gamma = 0.2;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    const BlockedOperator minus = total(master, 1, '-');
    acquisition().detect_op = total(master, 1, '+');
    for (int real : {1, 0})
      for (int gamma : {10, 1}) {
        option_realhamiltonian = real;
        gamma_angles = gamma;
        retime(master);
        print_type(master);
        std::printf("timing %zu %zu\n", acquisition().observations_per_period,
                    acquisition().gamma_compute_steps);
        const std::string name = std::string(real ? "diagonal" : "complex") + (gamma > 1 ? "_gamma" : "");
        print_values(name, td(master, np, sigma, 0.0, scale));
        acquisition().ED_matched = true;
        print_values(name + "_ED", td(master, np, minus, 0.0, scale * 0.5));
        acquisition().ED_matched = false;
      }
    // point by point against the synchronised single-gamma FID
    option_forcepointbypoint = 2;
    retime(master);
    std::printf("pointbypoint %d\n", acquisition_pointbypoint ? 1 : 0);
    print_values("complex_pbp", td(master, np, sigma, 0.0, scale));
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(types_of(run.out), (std::vector<int>{40, 40, 31, 31}));
  EXPECT_NE(run.out.find("timing 10 10"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("timing 10 0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("pointbypoint 1"), std::string::npos);
  auto values = read_values(run.out);
  for (const char* name : {"diagonal", "diagonal_gamma", "complex", "complex_gamma"}) {
    SCOPED_TRACE(name);
    const std::vector<complex>& fid = values[name];
    ASSERT_EQ(fid.size(), np) << run.out;
    // every rotor period the anisotropy refocuses: magnitude 0.5 for every gamma
    for (std::size_t k = 0; k < np; k += 10) EXPECT_NEAR(abs(fid[k]), 0.5 * abs(scale), 1e-9) << k;
    // and the phase is the isotropic one
    const complex echo = fid[10] * conj(fid[0]);
    EXPECT_NEAR(std::atan2(echo.imag(), echo.real()), std::remainder(2 * pi * 2000 / 5000, 2 * pi),
                1e-9);
    EXPECT_LT(difference(values[std::string(name) + "_ED"], fid), 1e-10);
  }
  // between the echoes the anisotropy shifts the phase of one gamma and lowers the
  // magnitude of the gamma average
  const complex half = values["diagonal"][5] * conj(values["diagonal"][0]);
  ASSERT_GT(std::fabs(std::remainder(std::atan2(half.imag(), half.real()) - 2 * pi * 2000 * 5 / 50000,
                                     2 * pi)),
            1e-2);
  ASSERT_GT(std::fabs(abs(values["diagonal_gamma"][5]) - 0.5 * abs(scale)), 1e-2);
  // stepped integration (1 us steps) against the exact diagonal propagation
  EXPECT_LT(difference(values["complex"], values["diagonal"]), 1e-4);
  EXPECT_LT(difference(values["complex_gamma"], values["diagonal_gamma"]), 1e-4);
  EXPECT_LT(difference(values["complex_pbp"], values["complex"]), 1e-4);
}

// sw 32 kHz at 5 kHz MAS cannot be synchronised: the complex form goes point by point and
// echoes every 32 points (5 rotor periods); so does the diagonal form, from its exact
// propagators of every dwell.
TEST(TimeDomainAcquisition, UnsynchronisedSpinningGoesPointByPoint) {
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 13C\nshift 1 2000 10000 0\n";
    s.np = 97;
    s.sw = 32000;
    s.spin_rate = 5000;
    s.beta = 0.9;
    s.realhamiltonian = 0;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    acquisition().detect_op = total(master, 1, '+');
    print_type(master);
    std::printf("pointbypoint %d\n", acquisition_pointbypoint ? 1 : 0);
    print_values("complex", td(master, 97, sigma, 2e-5, complex(1.0)));
    option_realhamiltonian = 1;
    retime(master);
    print_type(master);
    std::printf("pointbypoint %d\n", acquisition_pointbypoint ? 1 : 0);
    print_values("diagonal", td(master, 97, sigma, 2e-5, complex(1.0)));
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("could not synchronise acquisition"), std::string::npos) << run.err;
  EXPECT_EQ(types_of(run.out), (std::vector<int>{31, 40}));
  EXPECT_EQ(run.out.find("pointbypoint 0"), std::string::npos);
  std::map<std::string, std::vector<complex>> values = read_values(run.out);
  for (const char* form : {"complex", "diagonal"}) {
    SCOPED_TRACE(form);
    const std::vector<complex>& fid = values[form];
    ASSERT_EQ(fid.size(), 97u);
    // every 5 rotor periods the phase is the isotropic one (2 kHz x 1 ms: two turns)
    auto phase = [&](std::size_t k) {
      const complex r = fid[k] * conj(fid[0]);
      return std::remainder(std::atan2(r.imag(), r.real()) - 2 * pi * 2000 * double(k) / 32000, 2 * pi);
    };
    for (std::size_t k = 0; k < fid.size(); k++) EXPECT_NEAR(abs(fid[k]), 0.5, 1e-12) << k;
    for (std::size_t k = 32; k < fid.size(); k += 32) EXPECT_NEAR(phase(k), 0.0, 1e-4) << k;
    ASSERT_GT(std::fabs(phase(10)), 1e-2);
  }
  // the complex form integrates in steps of 1 us, the diagonal one exactly
  EXPECT_LT(difference(values["complex"], values["diagonal"]), 1e-3);
}

// Two strongly coupled protons (1000 and -700 Hz, J 80 Hz): the real static form, the
// complex one, the real one point by point and the real one ED matched (sigma F-, half the
// scale) give the AB quartet: lines at nu0 +- (D +- J) / 2 with D = sqrt(delta^2 + J^2) and
// intensities (1 -+ J / D) / 2.
TEST(TimeDomainAcquisition, StronglyCoupledProtonsGiveTheABQuartet) {
  constexpr std::size_t np = 128;
  constexpr double sw = 8000;
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H 1H\nshift 1 1000\nshift 2 -700\njcoupling 1 2 80\n";
    s.np = np;
    s.sw = sw;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 2, 'x');
    acquisition().detect_op = total(master, 2, '+');
    print_type(master);
    print_values("real", td(master, np, sigma, 1e-3, scale));
    acquisition().ED_matched = true;
    print_values("real_ED", td(master, np, total(master, 2, '-'), 1e-3, scale * 0.5));
    acquisition().ED_matched = false;
    option_realhamiltonian = 0;
    retime(master);
    print_type(master);
    print_values("complex", td(master, np, sigma, 1e-3, scale));
    option_realhamiltonian = 1;
    option_forcepointbypoint = 2;
    retime(master);
    std::printf("pointbypoint %d\n", acquisition_pointbypoint ? 1 : 0);
    print_values("real_pbp", td(master, np, sigma, 1e-3, scale));
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(types_of(run.out), (std::vector<int>{10, 11}));
  EXPECT_NE(run.out.find("pointbypoint 1"), std::string::npos);
  const double nu0 = 150, delta = 1700, J = 80, D = std::sqrt(delta * delta + J * J);
  const struct {
    double frequency, intensity;
  } lines[] = {{nu0 + (D + J) / 2, 1 - J / D},
               {nu0 + (D - J) / 2, 1 + J / D},
               {nu0 - (D - J) / 2, 1 + J / D},
               {nu0 - (D + J) / 2, 1 - J / D}};
  std::vector<complex> expected(np, complex(0.0));
  for (std::size_t k = 0; k < np; k++)
    for (const auto& line : lines) {
      const double phase = 2 * pi * line.frequency * double(k) / sw;
      expected[k] += scale * complex(std::cos(phase), std::sin(phase)) * (line.intensity / 2);
    }
  auto values = read_values(run.out);
  for (const char* name : {"real", "real_ED", "complex", "real_pbp"}) EXPECT_LT(difference(values[name], expected), 1e-9) << name;
}

// One point, or a Hamiltonian without terms: every point gets Tr(detect sigma) x scale.
TEST(TimeDomainAcquisition, ConstantSignalPaths) {
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H 1H\n";
    s.np = 8;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 2, 'x');
    acquisition().detect_op = total(master, 2, '+');
    print_values("trace", std::vector<complex>{full_trace(acquisition().detect_op, sigma)});
    verbose = VER_GEN;
    verbose_level = 2;
    std::printf("empty Hamiltonian\n");
    print_values("empty", td(master, 8, sigma, 0.0, scale));
    verbose_level = 1;
    std::printf("quiet\n");
    print_values("quiet", td(master, 3, sigma, 0.0, scale));
  });
  ASSERT_EQ(run.status, 0) << run.err;
  auto values = read_values(run.out);
  ASSERT_EQ(values["trace"].size(), 1u);
  const complex value = values["trace"][0] * scale;
  EXPECT_NEAR(abs(values["trace"][0] - complex(2.0)), 0.0, 1e-12);
  EXPECT_EQ(values["empty"], std::vector<complex>(8, value));
  EXPECT_EQ(values["quiet"], std::vector<complex>(3, value));
  std::ostringstream line;
  line << "empty Hamiltonian\nAdding " << value << " to FID\n";
  EXPECT_NE(run.out.find(line.str()), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Adding", run.out.find("quiet")), std::string::npos) << "verbose level 1";

  // one point under a shift, in every Hamiltonian form; point by point even for the
  // diagonal ones
  for (const char* spin_rate : {"0", "5000"})
    for (int real : {1, 0}) {
      SCOPED_TRACE(std::string(spin_rate) + (real ? " real" : " complex"));
      const run_result one = spinsys_testing::isolated([spin_rate, real] {
        setup s;
        s.spinsys = "proton_frequency 400e6\nnuclei 13C\nshift 1 2000 8000 0\n";
        s.np = 1;
        s.sw = 50000;
        s.spin_rate = std::atof(spin_rate);
        s.realhamiltonian = real;
        s.beta = 0.7;
        MasterObj& master = make_master(s);
        const BlockedOperator sigma = total(master, 1, 'y');
        acquisition().detect_op = total(master, 1, '+');
        print_type(master);
        std::printf("pointbypoint %d\n", acquisition_pointbypoint ? 1 : 0);
        print_values("trace", std::vector<complex>{full_trace(acquisition().detect_op, sigma)});
        print_values("one", td(master, 1, sigma, 3e-5, scale));
      });
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_NE(one.out.find("pointbypoint 1"), std::string::npos);
      auto v = read_values(one.out);
      ASSERT_EQ(v["one"].size(), 1u);
      EXPECT_NEAR(abs(v["one"][0] - v["trace"][0] * scale), 0.0, 1e-14);
      EXPECT_NEAR(abs(v["trace"][0] - complex(0.0, 0.5)), 0.0, 1e-14);
    }
}

TEST(TimeDomainAcquisition, RefusalsOfTheSynchronisedPath) {
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H 1H\nshift 1 1000\nshift 2 -700\njcoupling 1 2 80\n";
    s.np = 16;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 2, 'x');
    acquisition().detect_op = total(master, 2, '+');
    print_type(master);
    // the repeat period lost while the acquisition counts as synchronised
    acquisition().repeat_period = 0.0;
    print_caught([&] { td(master, 16, sigma, 0.0, complex(1.0)); });
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(types_of(run.out), (std::vector<int>{10}));
  EXPECT_NE(run.out.find("Caught add_td: detect_period unset\n"), std::string::npos) << run.out;
}

// Acquisition sequences: propagated by the static and spinning forms (a fragment never laid
// out is refused before anything is added), ignored by the diagonal ones.
TEST(TimeDomainAcquisition, AcquisitionSequences) {
  const run_result run = spinsys_testing::isolated([] {
    setup s;
    s.spinsys = "proton_frequency 400e6\nnuclei 1H\nshift 1 1000\n";
    s.np = 16;
    MasterObj& master = make_master(s);
    const BlockedOperator sigma = total(master, 1, 'x');
    acquisition().detect_op = total(master, 1, '+');
    Fragment fragment;
    const ActionDirectAcq& with_sequence = *new ActionDirectAcq(&fragment, 0.0, 0.0);
    for (int real : {1, 0}) {
      option_realhamiltonian = real;
      retime(master);
      print_type(master);
      List<complex> fid(16L, complex(0.0));
      print_caught([&] { master.add_td(fid, sigma, 0.0, with_sequence, complex(1.0)); });
      print_values(real ? "diagonal" : "complex", fid);
    }
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(types_of(run.out), (std::vector<int>{20, 11}));
  EXPECT_NE(run.out.find("type 2 0\nnothing caught\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("type 1 1\nCaught CompSequence: info requested while sequence is in undefined state\n"),
            std::string::npos)
      << run.out;
  auto values = read_values(run.out);
  EXPECT_EQ(values["complex"], std::vector<complex>(16, complex(0.0)));
  ASSERT_EQ(values["diagonal"].size(), 16u);
  EXPECT_NEAR(abs(values["diagonal"][3] - complex(0.5 * std::cos(0.6 * pi), 0.5 * std::sin(0.6 * pi))),
              0.0, 1e-12);
}

}  // namespace TimeDomainAcquisition_test
}  // namespace korvex
