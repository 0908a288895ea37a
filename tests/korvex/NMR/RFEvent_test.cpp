// RF events: hard, soft and CW pulses against rotating-frame results, their lazy caches and
// budget, synchronisation to a grid, refusals and printed lines.
#include "korvex/NMR/RFEvent"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/RoundFunc"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/NMR/spin_system"
#include "../loops_testing.h"

namespace korvex {
namespace RFEvent_test {

using testing::max_difference;

// Matrix of a 1H-wide spin operator, such as 'z' for total Iz. It is sized by the generator's
// state count, so it lines up element for element with propagators made from the same generator.
Matrix<complex> op(const SpinOpGenerator& gen, char letter) {
  Matrix<complex> m(static_cast<long>(gen.nstates()), static_cast<long>(gen.nstates()),
                    complex(0.0));
  gen.mla(m, operator_spec::nucleus_wide(labeltonuc("1H"), letter));
  return m;
}

// Returns U A U†, the rotating-frame result of applying propagator U to operator A. Both must be
// square and of the same size.
Matrix<complex> sandwich(const Matrix<complex>& U, const Matrix<complex>& A) {
  const std::size_t n = U.rows();
  Matrix<complex> t(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  // r copies t while t is still all zeros; moved below the first loop it would start from U A and
  // spoil the sum.
  Matrix<complex> r(t);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      for (std::size_t k = 0; k < n; k++) t(i, j) += U(i, k) * A(k, j);
  // conj(U(j, k)) with the indices swapped supplies U† without forming it.
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      for (std::size_t k = 0; k < n; k++) r(i, j) += t(i, k) * conj(U(j, k));
  return r;
}

Matrix<complex> negated(const Matrix<complex>& a) {
  Matrix<complex> d(a);
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d(i, j) = -a(i, j);
  return d;
}

// One-proton setup shared by the tests. Members initialise in declaration order and each one
// refers to those above it, so the order must stay: sys, gen, budget, pgen. Events take the
// address of pgen, so a Channel has to be declared before the events that use it.
struct Channel {
  spin_system sys{1, spin("1H")};
  SpinOpGenerator gen{sys};
  simple_counter budget{1000000};
  PulseGenerator pgen{gen, 0, 0, &budget};
};

TEST(RFEvent, HardPulseRotations) {
  Channel ch;
  const Matrix<complex> Iz = op(ch.gen, 'z'), Iy = op(ch.gen, 'y'), Ix = op(ch.gen, 'x');
  struct Case {
    double phase;
    Matrix<complex> expected;
  };
  // 2.5 us at 100 kHz is 0.25 of a turn, a 90 degree tip: about x it takes Iz to -Iy, about y
  // (phase pi/2) it takes Iz to Ix.
  const Case cases[] = {{0.0, negated(Iy)}, {PulseGeneratorBase::pi_value / 2, Ix}};
  for (const Case& c : cases) {
    HardPulse p(&ch.pgen, 2.5e-6, 100e3, c.phase);
    BlockedMatrixC U, H;
    // U starts empty, so what comes back is the pulse's own propagator rather than a product.
    p.apply_event(U, H, -1);
    EXPECT_LE(max_difference(sandwich(Matrix<complex>(U[0]), Iz), c.expected), 1e-12);
  }
  HardPulse zero(&ch.pgen, 2.5e-6, 0.0, 0.0);
  EXPECT_TRUE(zero.isnull());
  // An explicit update still fills the store of a null pulse, with the identity.
  zero.update();
  Matrix<complex> one(2, 2, complex(0.0));
  one(0, 0) = one(1, 1) = complex(1.0);
  EXPECT_LE(max_difference(Matrix<complex>(zero.store().Uoverall[0]), one), 1e-15);
}

// A hard pulse without RF (no amplitude or no length) leaves the propagator it is applied to
// exactly as it was; one with RF multiplies it from the left.
TEST(RFEvent, NullHardPulseLeavesThePropagator) {
  Channel ch;
  Matrix<complex> start(2, 2);
  // The negative zeros are deliberate: multiplying by an identity could turn -0.0 into +0.0, which
  // compares equal but has other bits. The memcmp below therefore tells an untouched matrix from
  // one multiplied by one.
  start(0, 0) = complex(0.6, -0.0);
  start(0, 1) = complex(-0.0, 0.8);
  start(1, 0) = complex(0.0, 0.8);
  start(1, 1) = complex(0.6, 0.0);
  struct Case {
    const char* name;
    double length, vrf;
  };
  const Case nulls[] = {{"no amplitude", 2.5e-6, 0.0}, {"no length", 0.0, 100e3}};
  for (const Case& c : nulls) {
    HardPulse p(&ch.pgen, c.length, c.vrf, 0.3);
    BlockedMatrixC U{Matrix<complex>(start)}, H;
    p.apply_event(U, H, -1);
    ASSERT_EQ(U.size(), 1U) << c.name;
    EXPECT_EQ(std::memcmp(U[0].vector(), start.vector(), 4 * sizeof(complex)), 0) << c.name;
  }
  HardPulse pulse(&ch.pgen, 2.5e-6, 100e3, 0.3);
  BlockedMatrixC U{Matrix<complex>(start)}, H, P;
  pulse.apply_event(U, H, -1);
  // The reference propagator comes straight from the generator, using the tip the event reports
  // and the same phase.
  ch.pgen.pulse(P, pulse.tip(), 0.3);
  Matrix<complex> expected(2, 2, complex(0.0));
  // P stands on the left. start is a rotation about x and the pulse axis lies at phase 0.3, so the
  // two do not commute and a swapped product would fail.
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 2; j++)
      for (std::size_t k = 0; k < 2; k++) expected(i, j) += P[0](i, k) * start(k, j);
  EXPECT_LE(max_difference(Matrix<complex>(U[0]), expected), 1e-15);
}

// A hard pulse switched off and on again, to another tip and phase and back, and after the
// generator's stamp moved: each time the bits of a fresh pulse of those values, and the
// propagator kept (not made again) where the pulse comes back to the values it was built for.
TEST(RFEvent, HardPulseKeptBetweenRows) {
  Channel ch;
  Matrix<complex> start(2, 2);
  start(0, 0) = complex(0.6, -0.1);
  start(0, 1) = complex(-0.2, 0.75);
  start(1, 0) = complex(0.3, 0.7);
  start(1, 1) = complex(0.55, 0.25);
  struct Step {
    double vrf, phase;
    bool move_stamp;  // the generator's stamp moved before this step
  };
  // The rows cover off and on, a new tip, a new phase, a return to the first values, and a stamp
  // moved both while the pulse is off and while it is on.
  const Step steps[] = {{100e3, 0.3, false}, {0.0, 0.3, false},  {100e3, 0.3, false},
                        {80e3, 0.3, false},  {80e3, 1.2, false}, {100e3, 0.3, false},
                        {0.0, 0.3, true},    {100e3, 0.3, false}, {100e3, 0.3, true}};
  HardPulse pulse(&ch.pgen, 2.5e-6, 100e3, 0.3);
  // Read before the first apply_event, when the pulse has no propagator charged yet, so the final
  // check counts exactly one store.
  const std::int64_t charged = ch.budget.count();
  const complex* built = nullptr;
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    if (step.move_stamp) ch.pgen.Hsystem(BlockedMatrixC{Matrix<complex>(start)});
    // The store is empty on the first step, hence the null pointer there.
    const complex* before = pulse.store().Uoverall.size() ? pulse.store().Uoverall[0].vector() : nullptr;
    pulse.vrf(step.vrf);
    pulse.phase(step.phase);
    HardPulse fresh(&ch.pgen, 2.5e-6, step.vrf, step.phase);
    // Both pulses act on equal copies of start, so any difference in bits comes from the kept
    // store.
    BlockedMatrixC U{Matrix<complex>(start)}, V{Matrix<complex>(start)}, H;
    pulse.apply_event(U, H, -1);
    fresh.apply_event(V, H, -1);
    ASSERT_EQ(std::memcmp(U[0].vector(), V[0].vector(), 4 * sizeof(complex)), 0);
    // index was already incremented in SCOPED_TRACE, so 1 means steps[0] and 3 means steps[2].
    if (index == 1) built = pulse.store().Uoverall[0].vector();
    // Back at 100 kHz and 0.3 after a null pulse with the stamp unchanged: the same storage.
    if (index == 3) {
      EXPECT_EQ(pulse.store().Uoverall[0].vector(), built);
    }
    // Switching the RF off must neither drop nor replace the stored propagator, even when the
    // stamp has moved.
    if (step.vrf == 0.0) {
      EXPECT_EQ(pulse.store().Uoverall[0].vector(), before);
    }
  }
  EXPECT_EQ(ch.budget.count(), charged + 4 * 16);  // the event's one store
}

// Hard and CW pulses, with and without offset, coherence and a held system Hamiltonian:
// every event propagator is unitary.
TEST(RFEvent, EventPropagatorsAreUnitary) {
  const spin_system sys(2, spin("1H"));
  const SpinOpGenerator gen(sys);
  simple_counter budget(1000000);
  PulseGenerator pgen(gen, 0, 0, &budget);
  Matrix<complex> Hsys = op(gen, 'z');
  for (std::size_t i = 0; i < Hsys.rows(); i++) Hsys(i, i) *= 1234.0;
  // Both mirror elements are set to keep Hsys Hermitian; without that the propagators would not be
  // unitary. The term mixes the two middle states, so Hsys is not merely diagonal.
  Hsys(1, 2) += complex(300.0);
  Hsys(2, 1) += complex(300.0);
  pgen.Hsystem(BlockedMatrixC(Hsys));
  const double pi = PulseGeneratorBase::pi_value;
  // Declared after pgen and budget, so the events are destroyed before the objects they point to.
  std::vector<std::unique_ptr<RFPulseEvent>> events;
  events.emplace_back(new HardPulse(&pgen, 2.5e-6, 100e3, 0.3));
  events.emplace_back(new HardPulse(&pgen, 1.7e-6, 80e3, 2.1));
  events.emplace_back(new CWPulse(&pgen, 0, 3e-6, 50e3, 0.6, 7000.0));
  events.emplace_back(new CWPulse(&pgen, 1, 3e-6, 50e3, pi / 2, 7000.0));
  events.emplace_back(new CWPulse(&pgen, 0, 4.1e-6, 65e3, 1.1, 0.0));
  for (std::size_t e = 0; e < events.size(); e++) {
    RFPulseEvent& event = *events[e];
    event.update();
    ASSERT_EQ(event.store().Uoverall.size(), 1u) << e;
    const Matrix<complex> U(event.store().Uoverall[0]);
    const Matrix<complex> UUd = testing::plain_product(U, testing::adjoint(U));
    Matrix<complex> one(4, 4, complex(0.0));
    for (std::size_t i = 0; i < 4; i++) one(i, i) = complex(1.0);
    EXPECT_LE(max_difference(UUd, one), 1e-12) << e;
    // V is empty, so W is the propagator as apply_event delivers it, checked separately from the
    // stored one.
    BlockedMatrixC V, H;
    event.apply_event(V, H, -1);
    const Matrix<complex> W(V[0]);
    EXPECT_LE(max_difference(testing::plain_product(W, testing::adjoint(W)), one), 1e-12) << e;
  }
}

TEST(RFEvent, NullPulsesLeaveU) {
  Channel ch;
  SoftPulse soft(&ch.pgen, 0, 1e-6, 0.0, 0.0, 0.0);
  EXPECT_TRUE(soft.isnull());
  Matrix<complex> u0(2, 2, complex(0.3));
  BlockedMatrixC U(u0), H;
  soft.apply_event(U, H, -1);
  EXPECT_EQ(max_difference(Matrix<complex>(U[0]), u0), 0.0);

  // 1 ns is 0.001 of a 1 us grid step and rounds to zero steps, so the pulse becomes null through
  // its length although its RF is 50 kHz.
  CWPulse cw(&ch.pgen, 0, 1e-9, 50e3, 0.0, 0.0);
  double start = 0, end = 0;
  cw.synchronise(start, end, '+', RoundFunc(1e-6), 3e-6, 1.0);
  EXPECT_EQ(cw.actual_duration(), 0.0);
  EXPECT_TRUE(cw.isnull());
  cw.apply_event(U, H, -1);
  EXPECT_EQ(max_difference(Matrix<complex>(U[0]), u0), 0.0);
}

TEST(RFEvent, BudgetAtLimitDropsAndRebuilds) {
  Channel ch;
  const std::int64_t start = ch.budget.count();
  {
    HardPulse p(&ch.pgen, 2.5e-6, 100e3, 0.0);
    p.update();
    // A 2 x 2 block holds 4 complex values of 16 bytes, 64 in all; the clone carries a charge of
    // its own, making 128.
    EXPECT_EQ(ch.budget.count(), start + 4 * 16);
    std::unique_ptr<RFEvent> copy(p.clone());
    EXPECT_EQ(ch.budget.count(), start + 2 * 4 * 16);
    // With the limit set to the present count there is no headroom left, but a propagator that is
    // still valid stays.
    ch.budget.set_limit(ch.budget.count());
    BlockedMatrixC U, H;
    p.update();  // still valid: no rebuild
    EXPECT_FALSE(p.store().discard);
    // The new phase makes the stored propagator stale. The next apply_event has to work at the
    // limit and leaves the store empty afterwards.
    p.phase(0.1);
    p.apply_event(U, H, -1);
    EXPECT_EQ(p.store().Uoverall.size(), 0u);
    BlockedMatrixC U2;
    // With nothing stored, the event must still deliver a propagator by building it again.
    p.apply_event(U2, H, -1);
    EXPECT_EQ(U2.size(), 1u);
  }
  // Both the pulse and its clone have gone out of scope, and every charge has been returned.
  EXPECT_EQ(ch.budget.count(), start);
}

TEST(RFEvent, Refusals) {
  Channel ch;
  SoftPulse coherent(&ch.pgen, 1, 1e-6, 10e3, 0.0, 1000.0);
  RFChangeOffset step(&ch.pgen, 500.0);
  BlockedMatrixC U, H;
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { coherent.correct_partial(U, -1, 1e-7); },
       "correct_partial shouldn't be called for phase coherent events"},
      {[&] { step.apply_start(U, -1); }, "apply_start shouldn't be called for this RFEvent"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only if the call did not throw; an exception of another type escapes the catch and
      // fails the test as well.
      ADD_FAILURE() << c.message;
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  try {
    // The constructor itself refuses the negative length, so no event exists afterwards.
    HardPulse bad(&ch.pgen, -1.0, 1.0, 0.0);
    ADD_FAILURE();
  } catch (const InvalidParameter& e) {
    EXPECT_STREQ(e.what(), "RFEvent: duration cannot be negative");
  }
}

TEST(RFEvent, PrintedLines) {
  Channel ch;
  std::ostringstream hard;
  HardPulse(&ch.pgen, 2.5e-6, 100e3, 0.0).print(hard);
  EXPECT_EQ(hard.str(), "Tip: 90, phase: 0\n");

  // Flag value 3 sets both options: the coherent one, which is 1 in the refusals above, and the
  // one printed as transients.
  SoftPulse soft(&ch.pgen, 3, 2.5e-6, 100e3, 0.0, 2000.0);
  double start = 0, end = 0;
  // 2.5 us rounds up to 3 us on the 1 us grid. The printed tip follows the rounded length: 3 us at
  // 100 kHz is 0.3 turn, or 108 degrees, not 90.
  soft.synchronise(start, end, '+', RoundFunc(1e-6), 1e-6, 1.0);
  std::ostringstream s;
  soft.print(s);
  EXPECT_EQ(s.str(),
            "Tip: 108  duration: 2.5 us[nominal: 3 us]  phase: 0  off-resonance: 2 kHz "
            "(coherent)  +transients\n");

  CWPulse cw(&ch.pgen, 0, 2.5e-6, 50e3, 0.0, 0.0);
  // The CW line reports RF strength instead of a tip, and labels the rounded 3 us as actual where
  // the soft pulse says nominal.
  cw.synchronise(start, end, '|', RoundFunc(1e-6), 1e-6, 1.0);
  std::ostringstream c;
  cw.print(c);
  EXPECT_EQ(c.str(), "vRF: 50 kHz  duration: 2.5 us [actual: 3 us]  phase: 0\n");
}

}  // namespace RFEvent_test
}  // namespace korvex
