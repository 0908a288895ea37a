// The pulse generators of the RF channels and the z-shift cache: the summed Fz of the
// channels, the refusals of the accessor and of a second set-up, and phase shifts against
// rotations about z built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/Exceptions"
#include "korvex/NMR/PulseGenerator"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/state/MasterObj.h"
#include "sim/state/OperatorSpecs.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace PulseGenerators_test {

using pulseq_testing::case_input;
using pulseq_testing::run_inspecting;
using generator_list = List<smartptr<PulseGenerator>>;

constexpr double pi = 3.14159265358979323846;

spin_system proton_carbon() {
  spin_system sys(2, spin("1H"));
  sys.nucleus(1, spin("13C"));
  return sys;
}

std::vector<double> sorted(const ListList<double>& S) {
  std::vector<double> values;
  for (size_t k = 0; k < S.size(); ++k) values.push_back(S.row()(k));
  std::sort(values.begin(), values.end());
  return values;
}

TEST(PulseGenerators, SumOfTheChannelsFz) {
  const spin_system sys = proton_carbon();
  SpinOpGenerator opgen(sys);
  const size_t H = labeltonuc("1H"), C = labeltonuc("13C");
  generator_list one, forward, backward;
  ListList<double> S1, Shc, Sch;
  build_pulse_generators(one, S1, opgen, {H}, 0, nullptr, BaseList<double>());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one(0)->nucleus(), H);
  // Fz of the proton over the four states of the pair.
  EXPECT_EQ(sorted(S1), (std::vector<double>{-0.5, -0.5, 0.5, 0.5}));
  List<double> amplitudes(2, 0.0);
  amplitudes(1) = 0.5;
  build_pulse_generators(forward, Shc, opgen, {H, C}, 0, nullptr, amplitudes);
  build_pulse_generators(backward, Sch, opgen, {C, H}, 0, nullptr, BaseList<double>());
  ASSERT_EQ(forward.size(), 2u);
  EXPECT_EQ(forward(0)->nucleus(), H);
  EXPECT_EQ(forward(1)->nucleus(), C);
  EXPECT_EQ(backward(0)->nucleus(), C);
  EXPECT_EQ(forward(0)->transient(), 0.0);
  EXPECT_EQ(forward(1)->transient(), 0.5);
  EXPECT_EQ(sorted(Shc), (std::vector<double>{-1.0, 0.0, 0.0, 1.0}));
  ASSERT_EQ(Shc.size(), Sch.size());
  for (size_t k = 0; k < Shc.size(); ++k) EXPECT_EQ(Shc.row()(k), Sch.row()(k)) << k;
  // The same nucleus twice counts twice.
  generator_list twice;
  ListList<double> Shh;
  build_pulse_generators(twice, Shh, opgen, {H, H}, 0, nullptr, BaseList<double>());
  EXPECT_EQ(sorted(Shh), (std::vector<double>{-1.0, -1.0, 1.0, 1.0}));
}

TEST(PulseGenerators, AccessBeforeAndAfterSetUp) {
  const auto before = spinsys_testing::isolated([] {
    rf_channel_nuclei() = {labeltonuc("1H")};
    for (size_t i : {0, 1}) try {
        pulse_generator(i);
      } catch (const MatrixException& exc) {
        std::cout << exc;
      }
  });
  EXPECT_EQ(before.out,
            "Failed: pulse_generator: called before pulse generators created\n"
            "Bad index: pulse_generator: bad channel index (requested element 1 when object has only 1 "
            "element)\n");

  const auto after = run_inspecting(case_input("1H 13C", ""), [](MasterObj& master) {
    std::cout << pulse_generator_count() << ' ' << nucleus_label(pulse_generator(0).nucleus()) << ' '
              << nucleus_label(pulse_generator(1).nucleus()) << '\n';
    ensure_pgens(master.opgen());
  });
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "2 1H 13C\nCaught Internal error: re-entering ensure_pgens\n");
}

// max |a - b| over the elements of two blocked matrices of one structure.
double difference(const BlockedMatrix<complex>& a, const BlockedMatrix<complex>& b) {
  double d = 0.0;
  for (size_t k = 0; k < a.row().size(); ++k) d = std::max(d, abs(a.row()(k) - b.row()(k)));
  return d;
}

TEST(PulseGenerators, PhaseShifts) {
  const auto run = run_inspecting(case_input("1H", ""), [](MasterObj&) {
    PulseGenerator& generator = pulse_generator(0);
    BlockedMatrix<complex> U, expected;
    generator.pulse(U, pi / 3, 0.0);
    // A pulse about x shifted by 30 degrees is the same pulse at phase 30 degrees.
    BlockedMatrix<complex> shifted(U);
    phase_shift(shifted, 30.0);
    generator.pulse(expected, pi / 3, pi / 6);
    std::printf("phase 30 as pulse: %s\n", difference(shifted, expected) < 1e-14 ? "yes" : "no");
    // D U D^dagger with D = exp(-i phi Fz) from the channel's Fz.
    const ListList<double>& Fz = generator.Fz();
    BlockedMatrix<complex> direct(U);
    const double phi = pi / 6;
    for (size_t b = 0; b < Fz.rows(); ++b) {
      Matrix<complex>& block = direct(b);
      for (size_t i = 0; i < block.rows(); ++i)
        for (size_t j = 0; j < block.cols(); ++j)
          block(i, j) *= expi(-phi * Fz(b)(i)) * conj(expi(-phi * Fz(b)(j)));
    }
    std::printf("phase 30 as D U D+: %s\n", difference(shifted, direct) < 1e-14 ? "yes" : "no");
    // 360 degrees: an entry of its own, every factor -1 for a proton's +-1/2 (with the carbon
    // beside it, four states), U unchanged.
    const size_t entries = zshift_cache().size();
    BlockedMatrix<complex> turned(U);
    phase_shift(turned, 360.0);
    std::printf("new entries %zu, unchanged %s, factors", zshift_cache().size() - entries,
                difference(turned, U) < 1e-14 ? "yes" : "no");
    const ListList<complex>& factors = zshift_cache()(2 * pi);
    for (size_t k = 0; k < factors.size(); ++k)
      std::printf(" %.0f%+.0fi", factors.row()(k).real(), std::fabs(factors.row()(k).imag()));
    std::printf("\n");
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "phase 30 as pulse: yes\nphase 30 as D U D+: yes\n"
            "new entries 1, unchanged yes, factors -1+0i -1+0i -1+0i -1+0i\n");
}

TEST(PulseGenerators, StaticHamiltonianReachesTheGenerators) {
  const auto run = run_inspecting(case_input("1H", ""), [](MasterObj&) {
    std::cout << (pulse_generator(0).has_Hsys() ? "has" : "lacks") << '\n';
    BlockedMatrix<double> H;
    H.create_like(pulse_generator(0).Fx().get<1>());
    H = 2.0;
    pulse_generators_Hsystem(H);
    const BlockedMatrix<complex>& held = pulse_generator(0).Hsys();
    std::cout << (pulse_generator(0).has_Hsys() ? "has" : "lacks") << ' ' << held.row()(0) << '\n';
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "lacks\nhas (2,0)\n");
}

}  // namespace PulseGenerators_test
}  // namespace korvex
