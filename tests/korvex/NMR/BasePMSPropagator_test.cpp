// Phase-modulated propagators against the plain sequence propagator and products of
// short-step exponentials of H(t) + Hrf(t): propagator and eigenbasis caches, budgets, time
// origins and offsets, runs of one factor, and the refusals.
#include "korvex/NMR/BasePMSPropagator"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/PhaseModulatedPropagator"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/RawMetaSpectrum"
#include "korvex/NMR/SequencePropagator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/propagator"
#include "../list_testing.h"
#include "hamiltonian_testing.h"

namespace korvex {
namespace BasePMSPropagator_test {

using namespace hamiltonian_testing;
using TensorStore = HamiltonianStore<Tensor<complex>>;
using Hc = BlockedSpinningHamiltonian<complex>;
using Hr = BlockedSpinningHamiltonian<double>;

// Keys under which the tensors are stored, not values of the interactions.
constexpr std::size_t shift = 1, dipole = 2;
constexpr double speed = 10e3;          // Hz: rotor period 100 us
constexpr double rotor_period = 1e-4;   // s
// Four pulses make a 10 us sequence, so a 100 us rotor period holds 10 sequences or 40 pulses.
constexpr double step = 2.5e-6;         // one pulse of the sequence
// Integration step: 5 fit into a pulse and 200 into a rotor period.
constexpr double dt = 0.5e-6;
constexpr double tol = 5e-9;
// The magic angle in radians, arccos(1/sqrt(3)).
constexpr double magic = 0.9553166181245093;

// The two shift tensors and the coupling all have different orientations, so the Hamiltonian
// changes through the rotor period and an error in time origin or rotor phase shows up in the
// propagator.
TensorStore pair_store() {
  TensorStore store(2);
  store.set(shift, 0, rotate(shift_tensor(1500.0, 4000.0, 0.3), Euler(0.1, 0.5, 0.9)));
  store.set(shift, 1, rotate(shift_tensor(-800.0, 6000.0, 0.7), Euler(1.0, 1.4, 0.2)));
  store.set_coupling(dipole, 0, 1, rotate(axial(-15000.0), Euler(0.2, 0.9, 0.0)), 0.0);
  return store;
}

// A 1H pair at 10 kHz MAS and the four-step sequence (100 kHz, phases 0, 90, 180, 270
// degrees, 2.5 us each) on its one channel.
struct Rig {
  // Declaration order matters from here on: gen is built from sys, both Hamiltonians from gen,
  // store and rotor, and pgen from gen. Moving a member above one it uses would read it before it
  // is constructed.
  spin_system sys = labelled_system({"1H", "1H"});
  SpinOpGenerator gen{sys};
  TensorStore store = pair_store();
  RotorInfo rotor{2, magic};
  Hc H{gen, store, rotor, BlockedMatrix<complex>(), speed, 0.0};
  // Same tensors, rotor and speed as H with real matrix elements, so both must lead to the same
  // propagators.
  Hr Hreal{gen, store, rotor, BlockedMatrix<double>(), speed, 0.0};
  PulseGenerator pgen{gen, labeltonuc("1H")};
  // Owns the pulses, while seq is only handed raw pointers to them. Being declared before seq,
  // they are destroyed after it.
  std::vector<std::unique_ptr<RFEvent>> events;
  Sequence seq{0.0};
  std::unique_ptr<PhaseModulation> pm;

  explicit Rig(long multiple = 1) {
    for (int k = 0; k < 4; k++) {
      events.emplace_back(new SoftPulse(&pgen, 0, step, 100e3, k * pi / 2, 0.0));
      // The time given with '|' is the centre of the pulse: k = 2 is placed at 6.25 us and covers
      // 5 to 7.5 us, so the four pulses join without gaps.
      seq.push_back(events.back().get(), '|', (k + 0.5) * step);
    }
    pm = std::make_unique<PhaseModulation>(BaseList<Sequence>(1, &seq), 0, 2, 4 * step, tol);
    // multiple divides the tick: 1 leaves it at the 2.5 us pulse length, 5 makes it 0.5 us, equal
    // to dt.
    pm->build(multiple);
  }
  // Both Hamiltonians are turned together so that they go on describing the same rotor position.
  void gamma(double phase) {
    H.rotor_phase(phase);
    Hreal.rotor_phase(phase);
  }
};

// The rotor phase of a time offset x.
double phase_of(double x) { return 2 * pi * speed * x; }

// The RF Hamiltonian in the full basis, built without the pulse classes so that the reference does
// not rely on them. Phase 0 is pure x and pi/2 is y, apart from rounding.
Matrix<complex> rf_full(const SpinOpGenerator& gen, double phase) {
  Matrix<complex> m = zero_matrix(gen.nstates());
  const std::size_t H = labeltonuc("1H");
  gen.mla(m, operator_spec::nucleus_wide(H, 'x'), 100e3 * std::cos(phase));
  gen.mla(m, operator_spec::nucleus_wide(H, 'y'), 100e3 * std::sin(phase));
  return m;
}

// The product of exponentials of H(t) + Hrf(t) over steps of dt from each pulse boundary
// (origin + k 2.5 us), H sampled at each step's midpoint.
Matrix<complex> reference(const Rig& rig, double origin, double t1, double t2) {
  const std::size_t n = rig.gen.nstates();
  Matrix<complex> U = zero_matrix(n);
  for (std::size_t i = 0; i < n; i++) U(i, i) = complex(1.0);
  double a = t1;
  // The 1e-12 s margin keeps a rounding remainder from starting one more sliver of a step.
  while (t2 - a > 1e-12) {
    // Number of the pulse that holds a. Adding tol puts a time a hair below a boundary into the
    // next pulse. With origin 3.5 us and a = 4.5 us the quotient is about 0.4, so k = 0 and the
    // pulse ends at 6 us.
    const long k = static_cast<long>(std::floor((a - origin + tol) / step));
    const double end = std::min(t2, origin + static_cast<double>(k + 1) * step);
    // Wraps k into 0 to 3 for times before the origin as well: k = -1 gives -1, then 3, then 3,
    // the last pulse of the preceding sequence. A plain % would give a negative phase index.
    const Matrix<complex> Hrf = rf_full(rig.gen, static_cast<double>(((k % 4) + 4) % 4) * pi / 2);
    for (double s = a; end - s > 1e-12;) {
      // The last step takes whatever is left, up to 1 ns more than dt, so the steps end on the
      // boundary. From 1 us to 2.5 us this makes three steps of 0.5 us.
      const double o = (end - s <= dt + 1e-9) ? end - s : dt;
      Matrix<complex> Ht = full_space(rig.H(s + 0.5 * o), rig.gen);
      for (std::size_t r = 0; r < n; r++)
        for (std::size_t c = 0; c < n; c++) Ht(r, c) += Hrf(r, c);
      // Later steps multiply from the left, as time ordering requires; the factors don't commute,
      // so swapping them would give another propagator.
      U = plain_product(propagator(Ht, o), U);
      s += o;
    }
    // Restarts from the computed boundary and not from the summed s, so rounding does not build up
    // over many pulses.
    a = end;
  }
  return U;
}

// Blocked results are expanded to the full basis first, because the reference is a full matrix.
double distance(const BlockedMatrix<complex>& U, const Matrix<complex>& ref, const SpinOpGenerator& gen) {
  return max_distance(full_space(U, gen), ref);
}

// Uses the same dt, tolerance, origin and 10 us period as the cached propagators, which makes it a
// second, independent route to the same matrix.
Matrix<complex> plain(const Rig& rig, double origin, double t1, double t2) {
  SequencePropagator seqprop(rig.H, rig.seq, 0, 0, dt, origin, 4 * step, tol);
  BlockedMatrix<complex> U;
  seqprop(U, t1, t2);
  return full_space(U, rig.gen);
}

struct Budget {
  std::int64_t limit;  // -1: no budget
};

std::unique_ptr<BasePMSPropagator_> make(const Rig& rig, simple_counter* budget, int verbose,
                                         double origin, double offset, bool eigen,
                                         int flags = 0) {
  // A nonzero cache step selects the eigenbasis mode. It goes together with the number of steps
  // per rotor period, here 200; both are zero in the other mode.
  const double cached = eigen ? dt : 0.0;
  // Half is added before the cast because the cast truncates: a quotient rounded to just below 200
  // would otherwise give 199.
  const std::size_t nsys = eigen ? static_cast<std::size_t>(rotor_period / dt + 0.5) : 0;
  return std::make_unique<BasePMSPropagator<Hc>>(rig.H, nullptr, *rig.pm, budget, verbose, dt,
                                                 origin, offset, tol, cached, flags, nsys);
}

TEST(BasePMSPropagator, EqualsSequencePropagatorAndStepProducts) {
  struct Case {
    const char* name;
    bool eigen;
    // In bytes. One 4 by 4 complex propagator takes 256, so 20 * 256 + 100 has room for 20 of the
    // 40 ticks with a useless remainder, and 200 has room for none.
    std::int64_t limit;  // -1 none
    double origin, t1, t2;
    long multiple;
    // Whether everything is expected to fit. The propagator must be right either way; what doesn't
    // fit has to be worked out on demand.
    bool all_cached;
  };
  // A start at 1 us lies inside a 2.5 us tick, and 2.35 rotor periods later, at 236 us, so does
  // the end. Only with multiple 5, where the tick is 0.5 us, do both fall on ticks.
  const Case cases[] = {
      {"one period", false, -1, 0.0, 0.0, rotor_period, 1, true},
      {"2.35 periods mid-tick", false, -1, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 1, true},
      {"ticks of dt", false, -1, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 5, true},
      {"ample budget", false, 1 << 20, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 1, true},
      {"partly full budget", false, 20 * 256 + 100, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 1,
       false},
      {"budget too small", false, 200, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 1, false},
      {"origin", false, -1, 3.5e-6, 3.5e-6, 3.5e-6 + rotor_period, 1, true},
      {"origin mid-tick", false, -1, 3.5e-6, 4.5e-6, 4.5e-6 + 2.35 * rotor_period, 1, true},
      {"eigenbasis, one period", true, -1, 0.0, 0.0, rotor_period, 1, true},
      {"eigenbasis, mid-tick", true, -1, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 1, true},
      {"eigenbasis, partly full", true, 100 * 256, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 1,
       false},
      {"eigenbasis, too small", true, 200, 0.0, 1e-6, 1e-6 + 2.35 * rotor_period, 1, false},
      {"eigenbasis, origin", true, -1, 3.5e-6, 4.5e-6, 4.5e-6 + 2.35 * rotor_period, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.multiple);
    const std::int64_t start = 1000;
    // The counter starts at 1000, as if others had already claimed that much, and the limit is
    // raised by the same amount, so c.limit is what is really left.
    simple_counter counter(c.limit < 0 ? 0 : c.limit + start, start);
    simple_counter* budget = c.limit < 0 ? nullptr : &counter;
    const Matrix<complex> ref = reference(rig, c.origin, c.t1, c.t2);
    // The plain sequence propagator is held to the same reference, so a failure here points at the
    // reference or the rig and not at the caches.
    EXPECT_LT(max_distance(plain(rig, c.origin, c.t1, c.t2), ref), 1e-10) << c.name;
    {
      auto prop = make(rig, budget, 0, c.origin, 0.0, c.eigen);
      EXPECT_EQ(prop->all_cached(), c.all_cached) << c.name;
      // remainder gives the signed distance to the nearest tick. A start 1 us after the origin is
      // 1 us off a 2.5 us tick, but on a 0.5 us one.
      const bool mid = std::fabs(std::remainder(c.t1 - c.origin, rig.pm->tick())) > tol;
      // The count carries over between cases and tests, so only its change can be checked.
      const std::size_t before = phasemodulation_unsynchronised_warning.count();
      BlockedMatrix<complex> U;
      ::testing::internal::CaptureStderr();
      (*prop)(U, c.t1, c.t2);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_LT(distance(U, ref, rig.gen), 1e-10) << c.name;
      if (!c.eigen) {
        // One evaluation adds one warning even though both its start and its end are off the
        // ticks.
        EXPECT_EQ(phasemodulation_unsynchronised_warning.count(), before + (mid ? 1 : 0)) << c.name;
        if (mid) {
          EXPECT_NE(err.find("PhaseModulation: start / end times not synchronised to cached times"),
                    std::string::npos)
              << c.name;
        }
      }
      // A second evaluation (eigenbasis mode: now with the step propagators it cached).
      BlockedMatrix<complex> again;
      ::testing::internal::CaptureStderr();
      (*prop)(again, c.t1, c.t2);
      ::testing::internal::GetCapturedStderr();
      EXPECT_LT(distance(again, ref, rig.gen), 1e-10) << c.name;
      // A single block through the handle.
      PhaseModulatedPropagator handle(prop->clone());
      Matrix<complex> block;
      ::testing::internal::CaptureStderr();
      // The generator of the rig has a single block, so block (0,0) is the whole 4 by 4 propagator
      // and can be compared with the full reference.
      handle(block, 0, 0, c.t1, c.t2);
      ::testing::internal::GetCapturedStderr();
      EXPECT_LT(max_distance(full_space(BlockedMatrix<complex>(block), rig.gen), ref), 1e-10)
          << c.name;
      EXPECT_DOUBLE_EQ(handle.period(), 4 * step);
      EXPECT_DOUBLE_EQ(handle.generator_period(), 4 * step);
      EXPECT_EQ(handle.all_cached(), c.all_cached);
    }
    // prop and the handle with its clone have gone out of scope, so all they claimed must have
    // been returned, leaving the 1000 that was there before.
    EXPECT_EQ(counter.count(), start) << c.name;
  }
}

// The FID and spectrum meta-objects take the handle as they take the plain sequence
// propagator, and give the same signal.
template <class F, class P>
List<complex> fid_of(const F& proto, P& source, int nobs, const BlockedOperator& sigma0,
                     const BlockedOperator& detect, std::size_t n) {
  RawMetaFID<P, F> meta(proto, source, nobs, sigma0, detect, 0.0, rotor_period, 0);
  // Zero-filled because add accumulates into the signal instead of overwriting it.
  List<complex> fid(n, complex(0.0));
  BaseList<complex> view(fid);
  meta.add(view, complex(1.0));
  return fid;
}

struct SpectralLine {
  double frequency;
  complex amplitude;
};

template <class S, class P>
std::vector<SpectralLine> lines_of(const S& proto, P& source, int nobs,
                                   const BlockedOperator& sigma0, const BlockedOperator& detect) {
  RawMetaSpectrum<P, S> meta(proto, source, nobs, sigma0, detect, 0.0, rotor_period, 0);
  std::vector<SpectralLine> lines;
  complex a;
  double f;
  while (meta.next(a, f)) lines.push_back({f, a});
  // Lines are paired by position later on, so both lists need one order that does not depend on
  // how they were generated.
  std::sort(lines.begin(), lines.end(),
            [](const SpectralLine& x, const SpectralLine& y) { return x.frequency < y.frequency; });
  return lines;
}

TEST(BasePMSPropagator, MetaObjectsOverTheHandleEqualThePlainPropagator) {
  Rig rig;
  SequencePropagator seqprop(rig.H, rig.seq, 0, 0, dt, 0.0, 4 * step, tol);
  // release gives up the pointer because the handle takes over ownership; keeping the unique_ptr
  // as well would delete the object twice.
  PhaseModulatedPropagator handle(make(rig, nullptr, 0, 0.0, 0.0, false).release());
  BlockedOperator sigma0(rig.gen, operator_spec(0, 'x')), detect(rig.gen, operator_spec(0, '+'));
  sigma0.mla(BlockedOperator(rig.gen, operator_spec(1, 'x')), 1.0);
  detect.mla(BlockedOperator(rig.gen, operator_spec(1, '+')), 1.0);
  // Ten observations over the 100 us rotor period are 10 us apart.
  const int nobs = 10;  // one observation per sequence period
  // 30 points cover three rotor periods, so the signal also runs past the single period for which
  // propagators are set up.
  const std::size_t n = 3 * nobs;
  ::testing::internal::CaptureStderr();
  const List<complex> plain_fid = fid_of(PeriodicFID(), seqprop, nobs, sigma0, detect, n);
  const List<complex> pm_fid = fid_of(PeriodicFID(), handle, nobs, sigma0, detect, n);
  const List<complex> plain_gamma = fid_of(GammaPeriodicFID(nobs), seqprop, nobs, sigma0, detect, n);
  const List<complex> pm_gamma = fid_of(GammaPeriodicFID(nobs), handle, nobs, sigma0, detect, n);
  const auto plain_lines = lines_of(PeriodicSpectrum(), seqprop, nobs, sigma0, detect);
  const auto pm_lines = lines_of(PeriodicSpectrum(), handle, nobs, sigma0, detect);
  ::testing::internal::GetCapturedStderr();
  // Guards against an empty comparison: two signals that were both zero would agree perfectly.
  ASSERT_GT(abs(plain_fid(std::size_t(0))), 0.5);
  for (std::size_t k = 0; k < n; k++) {
    EXPECT_LT(abs(pm_fid(k) - plain_fid(k)), 1e-10) << k;
    EXPECT_LT(abs(pm_gamma(k) - plain_gamma(k)), 1e-10) << k;
  }
  // Must be an assertion and not an expectation, as the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(pm_lines.size(), plain_lines.size());
  ASSERT_FALSE(pm_lines.empty());
  for (std::size_t i = 0; i < pm_lines.size(); i++) {
    EXPECT_NEAR(pm_lines[i].frequency, plain_lines[i].frequency, 1e-6) << i;
    EXPECT_LT(abs(pm_lines[i].amplitude - plain_lines[i].amplitude), 1e-10) << i;
  }
}

TEST(BasePMSPropagator, RealHamiltonian) {
  Rig rig;
  // The sequence contains phases of 90 and 270 degrees, yet a real system Hamiltonian has to do;
  // only a complex Fx is refused, as the last test shows.
  BasePMSPropagator<Hr> prop(rig.Hreal, nullptr, *rig.pm, nullptr, 0, dt, 0.0, 0.0, tol, 0.0, 0, 0);
  const Matrix<complex> ref = reference(rig, 0.0, 1e-6, 1e-6 + 1.5 * rotor_period);
  BlockedMatrix<complex> U;
  ::testing::internal::CaptureStderr();
  prop(U, 1e-6, 1e-6 + 1.5 * rotor_period);
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(distance(U, ref, rig.gen), 1e-10);
  // The eigenbasis mode for the same Hamiltonian: cache step dt and 200 steps, that is 100 us /
  // 0.5 us.
  BasePMSPropagator<Hr> eigen(rig.Hreal, nullptr, *rig.pm, nullptr, 0, dt, 0.0, 0.0, tol, dt, 0,
                              200);
  eigen(U, 0.0, rotor_period);
  EXPECT_LT(distance(U, reference(rig, 0.0, 0.0, rotor_period), rig.gen), 1e-10);
}

TEST(BasePMSPropagator, TimeOffsets) {
  struct Case {
    const char* name;
    bool eigen;
    double shift;  // s
    // A cache survives when the offset is a whole number of its steps: 7.5 us is three ticks of
    // 2.5 us, and 1.5 us is three steps of dt. Half a step falls between the cached times.
    bool kept;
  };
  const Case cases[] = {
      {"three steps", false, 3 * step, true},
      {"half a step", false, 0.5 * step, false},
      {"eigenbasis, three steps", true, 3 * dt, true},
      {"eigenbasis, half a step", true, 0.5 * dt, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    simple_counter counter(1 << 20, 0);
    {
      ::testing::internal::CaptureStdout();
      auto prop = make(rig, &counter, 1, 0.0, 0.0, c.eigen);
      ::testing::internal::GetCapturedStdout();
      const std::int64_t claimed = prop->claimed();
      const std::size_t before = phasemodulation_time_offset_warning.count();
      // Turns the rotor by the angle that matches the offset, 27 degrees for 7.5 us. The reference
      // and the plain propagator read this Hamiltonian, so they describe the shifted rotor too.
      rig.gamma(phase_of(c.shift));
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      prop->set_time_offset(c.shift);
      const std::string err = ::testing::internal::GetCapturedStderr();
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(phasemodulation_time_offset_warning.count(), before + (c.kept ? 0 : 1)) << c.name;
      if (!c.kept) {
        EXPECT_NE(err.find("Warning: PhaseModulation: change of time offset ("), std::string::npos)
            << c.name << err;
        EXPECT_NE(err.find("Cached propagators will be discarded."), std::string::npos) << c.name;
      }
      // A kept cache still belongs to offset 0 and is read at shifted positions; a discarded one
      // is refilled for the new offset.
      EXPECT_DOUBLE_EQ(prop->cache_offset(), c.kept ? 0.0 : c.shift) << c.name;
      // Refilling must not claim the memory a second time.
      EXPECT_EQ(prop->claimed(), claimed) << c.name;
      EXPECT_TRUE(prop->all_cached()) << c.name;
      // Starts on a pulse boundary and inside a pulse, so both the whole ticks and the partial
      // ones at the ends are tested with the offset.
      for (double t1 : {0.0, 1e-6}) {
        const double t2 = t1 + 1.35 * rotor_period;
        const Matrix<complex> ref = reference(rig, 0.0, t1, t2);
        BlockedMatrix<complex> U;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        (*prop)(U, t1, t2);
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_LT(distance(U, ref, rig.gen), 1e-10) << c.name << ", from " << t1;
        EXPECT_LT(max_distance(plain(rig, 0.0, t1, t2), ref), 1e-10) << c.name;
      }
    }
    EXPECT_EQ(counter.count(), 0) << c.name;
  }
}

TEST(BasePMSPropagator, NothingCachedIsExplicitEveryTick) {
  Rig rig;
  // 100 bytes is less than one 256-byte propagator, so none of the 40 ticks can be stored.
  simple_counter counter(100, 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto prop = make(rig, &counter, 2, 0.0, 0.0, false);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(prop->all_cached());
  EXPECT_NE(warned.find("Warning: PhaseModulation: cache too small to accommodate request.  "
                        "Filling 0 of 40 items of 0.25 K.  Would need to increase cache by "),
            std::string::npos)
      << warned;
  BlockedMatrix<complex> U;
  ::testing::internal::CaptureStdout();
  (*prop)(U, 0.0, rotor_period);
  const std::string trace = ::testing::internal::GetCapturedStdout();
  // Counting starts at this heading, so a digit followed by X earlier in the output can't add to
  // the marks.
  const std::size_t at = trace.find("Applying cached propagators:");
  ASSERT_NE(at, std::string::npos);
  std::size_t marks = 0;
  // A digit directly before an X is the end of one marked tick number, so a number of two digits
  // counts once. The cast is needed because isdigit is undefined for negative char values.
  for (std::size_t i = at; i + 1 < trace.size(); i++)
    if (std::isdigit(static_cast<unsigned char>(trace[i])) && trace[i + 1] == 'X') marks++;
  EXPECT_EQ(marks, 40u);
  EXPECT_LT(distance(U, reference(rig, 0.0, 0.0, rotor_period), rig.gen), 1e-10);
}

TEST(BasePMSPropagator, RunsOfOneFactor) {
  // One system step per period: a phase-0 pulse of two rotor periods, then one silent
  // rotor period.
  Rig rig;
  // Placed by its centre at 100 us, the 200 us pulse covers 0 to 200 us of the 300 us sequence.
  SoftPulse pulse(&rig.pgen, 0, 2 * rotor_period, 50e3, 0.0, 0.0);
  Sequence seq(0.0);
  seq.push_back(&pulse, '|', rotor_period);
  PhaseModulation pm(BaseList<Sequence>(1, &seq), 0, 2, 3 * rotor_period, tol);
  pm.build(1);
  // Pulse on and silence. With a tick of a whole rotor period, the Hamiltonian is the same in
  // every tick, so two neighbouring pulse ticks have equal factors.
  ASSERT_EQ(pm.rf_states().rows(), 2u);
  ASSERT_DOUBLE_EQ(pm.tick(), rotor_period);
  BasePMSPropagator<Hc> plain_runs(rig.H, nullptr, pm, nullptr, 0, dt, 0.0, 0.0, tol, 0.0, 0, 0);
  ::testing::internal::CaptureStdout();
  BasePMSPropagator<Hc> runs(rig.H, nullptr, pm, nullptr, 2, dt, 0.0, 0.0, tol, 0.0, 2, 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(runs.nsys(), 1u);
  BlockedMatrix<complex> U, V;
  // Seven ticks run on, on, off, on, on, off, on: two runs of two equal factors and a single one
  // at the end.
  plain_runs(U, 0.0, 7 * rotor_period);
  ::testing::internal::CaptureStdout();
  runs(V, 0.0, 7 * rotor_period);
  const std::string trace = ::testing::internal::GetCapturedStdout();
  // The trace marks a run applied as a square. The result must still equal the one without flags
  // and the plain sequence propagator.
  EXPECT_NE(trace.find("[^2]"), std::string::npos) << trace.substr(0, 2000);
  EXPECT_LT(max_distance(full_space(U, rig.gen), full_space(V, rig.gen)), 1e-10);
  SequencePropagator seqprop(rig.H, seq, 0, 0, dt, 0.0, 3 * rotor_period, tol);
  BlockedMatrix<complex> W;
  seqprop(W, 0.0, 7 * rotor_period);
  EXPECT_LT(max_distance(full_space(U, rig.gen), full_space(W, rig.gen)), 1e-10);
}

TEST(BasePMSPropagator, EdgesAndRefusals) {
  Rig rig;
  simple_counter counter(1 << 20, 0);
  {
    auto prop = make(rig, &counter, 0, 0.0, 0.0, false);
    BlockedMatrix<complex> U;
    (*prop)(U, 0.0, step);
    // U has to hold something first, or the emptiness check after the zero-length call would prove
    // nothing.
    ASSERT_NE(U.size(), 0u);
    const std::size_t before = phasemodulation_unsynchronised_warning.count();
    (*prop)(U, 5e-6, 5e-6);
    // Equal times leave an empty matrix rather than an identity. 5 us is two whole ticks, so no
    // synchronisation warning is due either.
    EXPECT_EQ(U.size(), 0u);
    EXPECT_EQ(phasemodulation_unsynchronised_warning.count(), before);
    testing::expect_refusals(
        {{"end before start", [&] { (*prop)(U, 2e-6, 1e-6); }, "Invalid parameter",
          "BasePMSPropagator: end before start!"},
         {"diagonal propagators",
          [&] {
            Matrix<complex> d;
            prop->diagonal_propagators(d, 2, 0, 0, 0.0, 1e-6);
          },
          "Failed", "Can't evaluate diagonal propagators for RF sequence"}});
    std::unique_ptr<BasePMSPropagator_> copy(prop->clone());
    // A clone claims budget for its own cache, so two objects count double until they are
    // destroyed.
    EXPECT_EQ(counter.count(), 2 * prop->claimed());
  }
  EXPECT_EQ(counter.count(), 0);
  auto eigen = make(rig, nullptr, 0, 0.0, 0.0, true);
  // build is not called on purpose: without it there is no modulation timestep, and the
  // constructor must refuse.
  PhaseModulation unbuilt(BaseList<Sequence>(1, &rig.seq), 0, 2, 4 * step, tol);
  testing::expect_refusals(
      {{"calctimes", [&] {
          std::size_t i, j;
          double r;
          eigen->calctimes(i, j, r, 0.0);
        },
        "Internal error", "calctimes"},
       {"tolerance",
        [&] { BasePMSPropagator<Hc> p(rig.H, nullptr, *rig.pm, nullptr, 0, dt, 0, 0, 0.6, 0, 0, 0); },
        "Invalid parameter", "PhaseModulatedPropagator: ridiculous tolerance value"},
       {"dt",
        [&] { BasePMSPropagator<Hc> p(rig.H, nullptr, *rig.pm, nullptr, 0, 0.0, 0, 0, tol, 0, 0, 0); },
        "Invalid parameter", "PhaseModulatedPropagator: integration timestep invalid or unspecified"},
       {"unbuilt",
        [&] { BasePMSPropagator<Hc> p(rig.H, nullptr, unbuilt, nullptr, 0, dt, 0, 0, tol, 0, 0, 0); },
        "Failed", "PhaseModulatedPropagator: modulation timestep has not been set"}});
  // A tick that does not divide the rotor period.
  Rig odd;
  // Two 3 us pulses that meet at 3 us give a tick of 3 us. The rotor period of 100 us is 33.3 of
  // these, so no set of ticks would repeat with the rotor.
  SoftPulse a(&odd.pgen, 0, 3e-6, 100e3, 0.0, 0.0), b(&odd.pgen, 0, 3e-6, 100e3, pi, 0.0);
  Sequence seq(0.0);
  seq.push_back(&a, '|', 1.5e-6);
  seq.push_back(&b, '|', 4.5e-6);
  PhaseModulation pm(BaseList<Sequence>(1, &seq), 0, 2, 6e-6, tol);
  pm.build(1);
  testing::expect_refusals(
      {{"tick", [&] { BasePMSPropagator<Hc> p(odd.H, nullptr, pm, nullptr, 0, dt, 0, 0, tol, 0, 0, 0); },
        "Failed",
        "PhaseModulatedPropagator: base time interval (3 us) does not divide into Hamiltonian "
        "period (100 us)"}});
}

TEST(BasePMSPropagator, RealHamiltonianRefusesComplexRF) {
  // The pulse generator of a periodic system has a complex Fx.
  Rig rig;
  const spin_system cell(1, spin("1H"));
  const CrystalOpGenerator crystal(cell, CrystalStructure(4), 0, 0);
  PulseGenerator pulses(crystal);
  // The test depends on this: with a real Fx the constructor would have no reason to refuse.
  ASSERT_EQ(pulses.Fx().type(), 2u);
  SoftPulse a(&pulses, 0, step, 100e3, 0.0, 0.0), b(&pulses, 0, step, 100e3, pi, 0.0);
  Sequence seq(0.0);
  seq.push_back(&a, '|', 0.5 * step);
  seq.push_back(&b, '|', 1.5 * step);
  // The 2.5 us tick divides the 100 us rotor period into 40, so the refusal can't come from the
  // tick check.
  PhaseModulation pm(BaseList<Sequence>(1, &seq), 0, 2, 2 * step, tol);
  pm.build(1);
  testing::expect_refusals(
      {{"real H, complex Fx",
        [&] { BasePMSPropagator<Hr> p(rig.Hreal, nullptr, pm, nullptr, 0, dt, 0, 0, tol, 0, 0, 0); },
        "Failed", "mlaHrf: complex RF Hamiltonian can't be used with real system Hamiltonian"}});
}

}  // namespace BasePMSPropagator_test
}  // namespace korvex
