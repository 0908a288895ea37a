// The MAS inhomogeneous object: phases from dynamic phases and from accumulated phases in
// both layouts, explicit propagators and their refusal of new phases, the sideband
// restriction, the lazy update and the print.
#include "korvex/NMR/MASInhomoObj"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/BaseMASInhomoSpectrum"
#include "korvex/NMR/DynamicPhase"
#include "korvex/NMR/InhomogeneousFID"
#include "korvex/matrix_print"
#include "../list_testing.h"
#include "../stream_testing.h"
#include "inhomogeneous_testing.h"
#include "spinning_testing.h"

namespace korvex {
namespace MASInhomoObj_test {

using testing::Capture;
using testing::expect_refusals;
using testing::list_of;
using testing::printed;
using testing::two_pi;

// Rotor-modulated frequencies of an isotropic part and an anisotropy at some orientation.
DynamicPhase dynamic_phase(int N, const RotorInfo& info, double speed, double iso, double aniso,
                           const Euler& angles) {
  Tensor<complex> A = spinning_testing::rotor_frame_part(2, 0.0, aniso, 0.4, angles);
  A += spinning_testing::rotor_frame_part(0, iso, 0.0, 0.0, Euler());
  return DynamicPhase(N, A, info, speed, 0.25);
}

BaseList<DynamicPhase> view(std::vector<DynamicPhase>& v) {
  return BaseList<DynamicPhase>(long(v.size()), v.data());
}

Matrix<double> frequency_matrix() {
  Matrix<double> F(2, 3);
  const double values[6] = {0.5, -0.5, 1.0, 0.25, 0.75, -1.5};
  for (std::size_t i = 0; i < 6; i++) F.vector()[i] = values[i];
  return F;
}

// Column 0 of the time-domain phases is N a nu, column j is j a nu plus the periodic offset
// j; the frequency-domain layout keeps nu and the offsets alone. The period follows the
// rotor speed.
TEST(MASInhomoObj, PhasesFromDynamicPhases) {
  const RotorInfo info(2, 0.9553166181245084);
  std::vector<DynamicPhase> dps_store = {dynamic_phase(8, info, 5000.0, 800.0, 6000.0, Euler(0.4, 1.0, -0.6)),
                                  dynamic_phase(8, info, -5000.0, -300.0, 9000.0, Euler(1.4, 0.3, 0.6))};
  const BaseList<DynamicPhase> dps = view(dps_store);
  for (const bool time_domain : {true, false}) {
    SCOPED_TRACE(time_domain);
    MASInhomoObj obj(0, time_domain, 0);
    obj.set_phases(dps);
    EXPECT_EQ(obj.nobs, 8u);
    EXPECT_DOUBLE_EQ(obj.period, 2e-4);
    ASSERT_EQ(obj.phases.rows(), 2u);
    ASSERT_EQ(obj.phases.cols(), 8u);
    for (std::size_t i = 0; i < 2; i++) {
      const DynamicPhase& p = dps[i];
      const double a = p.step(), nu = p.B0();
      EXPECT_DOUBLE_EQ(obj.phases(i, 0), time_domain ? 8 * a * nu : nu);
      for (std::size_t j = 1; j < 8; j++)
        EXPECT_DOUBLE_EQ(obj.phases(i, j), (time_domain ? j * a * nu : 0.0) + p.phases()(j)) << j;
    }
  }
}

// One set of phases in the two layouts: the frequency-domain propagators with the linear
// phase of their average frequency put back are the time-domain ones.
TEST(MASInhomoObj, BothLayoutsGiveTheSamePropagators) {
  const RotorInfo info(2, 0.9553166181245084);
  std::vector<DynamicPhase> dps_store = {dynamic_phase(16, info, 4000.0, 800.0, 6000.0, Euler(0.4, 1.0, -0.6)),
                                  dynamic_phase(16, info, 4000.0, -300.0, 9000.0, Euler(1.4, 0.3, 0.6))};
  const BaseList<DynamicPhase> dps = view(dps_store);
  Matrix<double> acc(2, 16);
  for (std::size_t i = 0; i < 2; i++) {
    List<complex> U(16);
    dps[i].propagators(U);
    // The accumulated phases, unwrapped: B0's linear part plus the harmonic table.
    for (std::size_t j = 1; j <= 16; j++)
      acc(i, j - 1) = double(j) * dps[i].step() * dps[i].B0() + dps[i].phases()(j % 16);
  }
  const double period = 1.0 / 4000.0;
  struct Source {
    const char* name;
    bool dynamic;
  };
  for (const Source source : {Source{"dynamic phases", true}, Source{"accumulated", false}}) {
    SCOPED_TRACE(source.name);
    MASInhomoObj td(0, true, 0), fd(0, false, 0);
    if (source.dynamic) {
      td.set_phases(dps);
      fd.set_phases(dps);
    } else {
      td.set_phases(testing::shifted_time_domain(acc, 0, 16), 0.0);
      fd.set_phases(acc, period);
    }
    EXPECT_DOUBLE_EQ(fd.period, period);
    td.set_H(frequency_matrix());
    fd.set_H(frequency_matrix());
    td.updatephases();
    fd.updatephases();
    const Matrix<complex>& Pt = td.row().propagators;
    const Matrix<complex>& Pf = fd.row().propagators;
    double most = 0.0;
    for (std::size_t e = 0; e < 3; e++) {
      const double f = Pf(e, 0).re;
      EXPECT_EQ(Pf(e, 0).im, 0.0);
      most = std::max(most, abs(Pt(e, 0) - expi(-two_pi * f * period)));
      for (std::size_t j = 1; j < 16; j++)
        most = std::max(most, abs(Pt(e, j) - Pf(e, j) * expi(-two_pi * f * period * j / 16.0)));
    }
    EXPECT_LT(most, 1e-12);
  }
}

TEST(MASInhomoObj, PhaseRefusals) {
  const RotorInfo info(2, 0.9553166181245084);
  std::vector<DynamicPhase> unset_store = {DynamicPhase(0, info, 5000.0)};
  std::vector<DynamicPhase> counts_store = {dynamic_phase(8, info, 5000.0, 1.0, 2.0, Euler()),
                                     dynamic_phase(4, info, 5000.0, 1.0, 2.0, Euler())};
  std::vector<DynamicPhase> speeds_store = {dynamic_phase(8, info, 5000.0, 1.0, 2.0, Euler()),
                                     dynamic_phase(8, info, 5001.0, 1.0, 2.0, Euler())};
  const BaseList<DynamicPhase> unset = view(unset_store), counts = view(counts_store),
                               speeds = view(speeds_store);
  MASInhomoObj td(0, true, 0), fd(0, false, 0);
  td.set_phases(list_of({0.1, 0.2, 0.3, 0.4}), 0.0);
  const std::string before = printed(td.phases);
  expect_refusals({
      {"no dynamic phases", [&] { td.set_phases(BaseList<DynamicPhase>()); }, "Invalid parameter",
       "MASInhomoObj: phases vector has zero size!"},
      {"no phases", [&] { td.set_phases(List<double>(), 1.0); }, "Invalid parameter",
       "MASInhomoObj: phases vector has zero size!"},
      {"no columns", [&] { fd.set_phases(Matrix<double>(), 1e-3); }, "Invalid parameter",
       "MASInhomoObj: phases vector has zero size!"},
      {"no period", [&] { fd.set_phases(list_of({0.1, 0.2}), 0.0); }, "Invalid parameter",
       "PeriodicObj: period cannot be <0"},
      {"observations unset", [&] { td.set_phases(unset); }, "Failed",
       "MASInhomoObj: number of sampling steps unset"},
      {"observation counts", [&] { td.set_phases(counts); }, "Mismatch",
       "MASInhomObj: number of phase steps is not consistent"},
      {"rotor speeds", [&] { td.set_phases(speeds); }, "Mismatch",
       "phases: rotor speeds must be equal!"},
  });
  // The empty forms changed nothing.
  MASInhomoObj other(0, true, 0);
  other.set_phases(list_of({0.1, 0.2, 0.3, 0.4}), 0.0);
  EXPECT_EQ(printed(other.phases), before);
}

// Accumulated phases in the frequency-domain layout: the average frequency from the whole
// period, the periodic part with the linear phase taken off.
TEST(MASInhomoObj, AccumulatedPhasesFrequencyDomain) {
  MASInhomoObj fd(0, false, 0);
  const Matrix<double> acc = testing::seeded_matrix<double>(2, 5, 41);
  fd.set_phases(acc, 2e-3);
  EXPECT_EQ(fd.nobs, 5u);
  EXPECT_DOUBLE_EQ(fd.frequency, 500.0);
  for (std::size_t k = 0; k < 2; k++) {
    const double g = acc(k, 4);
    EXPECT_DOUBLE_EQ(fd.phases(k, 0), g / (-two_pi * 2e-3));
    for (std::size_t j = 1; j < 5; j++) EXPECT_DOUBLE_EQ(fd.phases(k, j), acc(k, j - 1) - j * g / 5);
  }
  // Time domain: taken as they are.
  MASInhomoObj td(0, true, 0);
  td.set_phases(acc, 123.0);
  EXPECT_EQ(printed(td.phases), printed(acc));
  EXPECT_EQ(td.period, 0.0);
}

// exp(-2 pi i f t) as explicit propagators of a frequency-domain object: columns 1.. are 1
// and column 0 is f; a frequency beyond half the rotor frequency comes back folded.
TEST(MASInhomoObj, ExplicitLinearPhase) {
  const double period = 1e-4;  // rotor frequency 10 kHz
  const std::size_t steps = 8;
  for (const double f : {1300.0, -4200.0, 13300.0}) {
    SCOPED_TRACE(f);
    Matrix<complex> Us(long(steps), 1);
    for (std::size_t j = 1; j <= steps; j++) Us(j - 1, 0) = expi(-two_pi * f * period * j / steps);
    MASInhomoObj fd(0, false, 0);
    fd.set_Us(Us, period);
    EXPECT_EQ(fd.nobs, steps);
    EXPECT_DOUBLE_EQ(fd.period, period);
    const Matrix<complex>& P = fd.row().propagators;
    const double folded = f - 1e4 * std::round(f / 1e4);
    EXPECT_NEAR(P(0, 0).re, folded, 1e-8);
    if (f == folded) {
      for (std::size_t j = 1; j < steps; j++) EXPECT_LT(abs(P(0, j) - complex(1.0)), 1e-12) << j;
    }
  }
}

TEST(MASInhomoObj, ExplicitPropagatorsRefuseNewPhases) {
  InhomogeneousFID fid;
  fid.set_phases(list_of({0.1, 0.2, 0.3, 0.4}), 0.0);
  fid.set_Us(Matrix<complex>(4, 2, complex(1.0)), 0.0);
  const char* const message = "Can't set H/phases if propagators are being set explicitly";
  expect_refusals({
      {"set_H", [&] { fid.set_H(Matrix<double>(1, 2, 1.0)); }, "Failed", message},
      {"set_phases", [&] { fid.set_phases(list_of({0.1, 0.2, 0.3, 0.4}), 0.0); }, "Failed", message},
      {"set_steps", [&] { fid.set_steps(6); }, "Failed", message},
  });
  // The refused count was not taken; the same count changes nothing.
  EXPECT_EQ(fid.nobs, 4u);
  fid.set_steps(4);
  EXPECT_TRUE(fid.row().propagators_valid);
  // A Hamiltonian gives the stash frequencies again and lifts the refusal.
  fid.select().set_H(list_of({0.5, -0.5}));
  fid.set_phases(list_of({0.1, 0.2, 0.3, 0.4, 0.5}), 0.0);
  EXPECT_EQ(fid.nobs, 5u);
}

// Stashes whose propagators were computed and then released by the store are not explicit:
// an off-diagonal pair after a diagonal one after an off-diagonal one takes new frequencies.
TEST(MASInhomoObj, ReleasedStashesTakeNewFrequencies) {
  MASInhomoObj obj(0, true, 0);
  obj.set_phases(list_of({0.1, 0.2, 0.3, 0.4}), 0.0);
  obj.set_H('r', Matrix<double>(1, 2, 1.0));
  obj.set_H('c', Matrix<double>(1, 3, 2.0));
  obj.updatephases();
  obj.set_H(Matrix<double>(1, 2, 3.0));
  obj.updatephases();
  obj.set_H('r', Matrix<double>(1, 2, 4.0));
  obj.set_H('c', Matrix<double>(1, 1, 5.0));
  obj.updatephases();
  EXPECT_EQ(obj.row().nstates(), 2u);
  EXPECT_EQ(obj.col().nstates(), 1u);
  EXPECT_LT(abs(obj.col().propagators(0, 1) - expi(5.0 * 0.2)), 1e-15);
}

// The sideband restriction: s within -N/2 .. N/2 of the N sidebands (the observations, not
// the gamma steps), negative ones counted from the end; checked at once when N is known.
TEST(MASInhomoObj, SidebandRestriction) {
  struct Case {
    int s;
    std::ptrdiff_t index;
  };
  for (const Case c : {Case{-4, 4}, Case{4, 4}, Case{-1, 7}, Case{0, 0}, Case{3, 3}}) {
    SCOPED_TRACE(c.s);
    BaseMASInhomoSpectrum late(0, 0);
    late.set_sideband(c.s);
    EXPECT_EQ(late.sideband_index, -1);
    late.set_steps(8);
    EXPECT_EQ(late.sideband_index, c.index);
    BaseMASInhomoSpectrum known(0, 0);
    known.set_steps(8);
    known.set_sideband(c.s);
    EXPECT_EQ(known.sideband_index, c.index);
    BaseMASInhomoSpectrum gamma(8, 0);
    gamma.set_sideband(c.s);
    EXPECT_EQ(gamma.sideband_index, c.index);
    gamma.set_steps(32);
    EXPECT_EQ(gamma.sideband_index, c.index);
  }
  BaseMASInhomoSpectrum late(0, 0), known(0, 0);
  late.set_sideband(5);
  known.set_steps(8);
  InhomogeneousFID fid;
  MASInhomoObj frequency_domain(0, false, 0);
  frequency_domain.set_sideband(1);
  const char* const range = "BaseMASInhomoSpectrum: sideband out of range";
  expect_refusals({
      {"5 of 8, late", [&] { late.set_steps(8); }, "Invalid parameter", range},
      {"5 of 8", [&] { known.set_sideband(5); }, "Invalid parameter", range},
      {"-5 of 8", [&] { known.set_sideband(-5); }, "Invalid parameter", range},
      {"time domain", [&] { fid.set_sideband(0); }, "Failed",
       "Cannot restrict sideband for time-domain propagation"},
      {"plain object", [&] { frequency_domain.set_steps(4); }, "Internal error", "set_steps"},
  });
  EXPECT_FALSE(known.sideband_restricted);
}

TEST(MASInhomoObj, ExplicitPropagatorRefusals) {
  MASInhomoObj td(0, true, 0), fd(0, false, 0);
  const Matrix<complex> Us(4, 2, complex(1.0));
  expect_refusals({
      {"no propagators", [&] { td.set_Us(Matrix<complex>(), 0.0); }, "Undefined", "set_Us"},
      {"no propagators, one side", [&] { td.set_Us('r', Matrix<complex>(), 0.0); }, "Undefined",
       "set_Us"},
      {"no period", [&] { fd.set_Us(Us, 0.0); }, "Failed",
       "set_Us: must specify period for frequency domain propagation"},
      {"negative period", [&] { fd.set_Us(Us, -1.0); }, "Invalid parameter",
       "PeriodicObj: period cannot be <0"},
      {"side", [&] { td.set_Us('x', Us, 0.0); }, "Invalid parameter", "Must be one of r,R,c,R"},
      {"side of set_H", [&] { td.set_H('M', Matrix<double>(1, 2, 0.0)); }, "Invalid parameter",
       "Must be one of r,R,c,R"},
      {"unset", [&] { td.updatephases(); }, "Failed",
       "MASInhomoObj: Hamiltonian(s)/phases not set"},
  });
  // A time-domain object ignores a period, with a warning.
  std::string text;
  {
    Capture err(std::cerr);
    td.set_Us(Us, 1e-3);
    text = err.text();
  }
  EXPECT_EQ(text, "Warning: set_Us: period specified for time domain propagation is ignored\n");
  EXPECT_EQ(td.period, 0.0);
  EXPECT_EQ(td.row().propagators(0, 0), complex(1.0));
  // One side of an off-diagonal pair keeps its period as given.
  fd.set_Us('c', Us, 1e-3);
  EXPECT_EQ(fd.period, 0.0);
  EXPECT_EQ(fd.col().propagators(0, 0), complex(0.0));
}

// An empty Hamiltonian empties the stash; the next update is refused.
TEST(MASInhomoObj, EmptyHamiltonianUnsetsTheStash) {
  MASInhomoObj obj(0, true, 0);
  obj.set_phases(list_of({0.1, 0.2}), 0.0);
  obj.set_H(Matrix<double>(1, 2, 1.0));
  obj.updatephases();
  obj.select().set_H(Matrix<double>());
  expect_refusals({{"update", [&] { obj.updatephases(); }, "Failed",
                    "MASInhomoObj: Hamiltonian(s)/phases not set"}});
}

TEST(MASInhomoObj, Print) {
  MASInhomoObj obj(0, true, 0);
  EXPECT_EQ(printed(obj), "Rows:\n<unset>\n\nColumns:\n<unset>\n<unset>\n");
  obj.set_phases(list_of({0.1, 0.2}), 0.0);
  obj.set_H(Matrix<double>(1, 2, 1.0));
  EXPECT_EQ(printed(obj), "Diagonal:\n" + printed(obj.row()) + "Dynamic phases: " +
                              printed(obj.phases) + "\n");
}

}  // namespace MASInhomoObj_test
}  // namespace korvex
