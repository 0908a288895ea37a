// Cutting periodic pulse sequences into steps, RF states and tick tables, with the
// refusals of sequences that are not made of simple on-resonance pulses.
#include "korvex/NMR/PhaseModulation"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"

namespace korvex {
namespace PhaseModulation_test {

// Places pulses on one or two channels, hands the sequences and a period to PhaseModulation and
// checks how it cuts the period up. Construction finds the step length and collects the distinct
// combinations of amplitude and offset as RF states, while phases are kept apart as z rotations.
// build then divides the steps into ticks, whose table names a state and a phase per channel; tick
// is refused before that. The later tests cover refusals, and reduce, which performs the same
// analysis but reports a step of zero length through a pointer instead of an exception.
constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;
// Time tolerance in seconds, 5 ns. It is small against the pulses of 2 us and more, and the
// constructor requires it to be above zero and below the period.
constexpr double tol = 5e-9;

// The second spin is changed to 13C so that both pulse generators of the rig find their nucleus in
// the system.
spin_system pair_system() {
  spin_system sys(2, spin("1H"));
  sys.nucleus(1, spin("13C"));
  return sys;
}

// Two channels (1H, 13C) whose events the tests place; events live as long as the rig.
struct Rig {
  // The order of these members matters: gen is built from sys, and H and C from gen.
  spin_system sys = pair_system();
  SpinOpGenerator gen{sys};
  PulseGenerator H{gen, labeltonuc("1H")};
  PulseGenerator C{gen, labeltonuc("13C")};
  Sequence seqs[2] = {Sequence(0.0), Sequence(0.0)};
  // Owns the events, while the sequences receive raw pointers to them. Holding them through
  // unique_ptr keeps their addresses fixed when the vector grows.
  std::vector<std::unique_ptr<RFEvent>> events;

  // A pulse of duration us on channel c from start us (placed by its centre), amplitude in kHz, phase in degrees.
  void pulse(std::size_t c, double start, double duration, double khz, double phase,
             double offset = 0.0, int flags = 0) {
    events.emplace_back(new SoftPulse(c ? &C : &H, flags, duration * 1e-6, khz * 1e3,
                                      phase * deg, offset));
    // The '|' placement takes the centre of the event, hence the half duration: a pulse from 2 us
    // lasting 4 us is placed at 4 us.
    seqs[c].push_back(events.back().get(), '|', (start + 0.5 * duration) * 1e-6);
  }
  // Covers the first n sequences, so by default the 13C channel is left out of the analysis.
  BaseList<Sequence> channels(std::size_t n = 1) { return BaseList<Sequence>(n, seqs); }
};

// An event of finite duration that is not a pulse.
class Marker : public RFEvent {
 public:
  // The duration is a parameter so that the class can serve two refusals: a finite event that is
  // no pulse, and an event of zero length.
  Marker(PulseGeneratorBase* generator, double duration) : RFEvent(generator, duration, duration) {}
  bool isnull() const override { return true; }
  Marker* clone() const override { return new Marker(*this); }
  void rebuild() override {}
  void apply_event(BlockedMatrixC&, BlockedMatrixC&, int) override {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "Marker"; }
};

std::string printed(const PhaseModulation& pm) {
  std::ostringstream out;
  out << pm;
  return out.str();
}

// Expects call to throw E with exactly this text. Another MatrixException is reported with its
// kind and message, so a wrong exception type shows up as a test failure with its cause.
template <class E>
void expect_throw(const std::function<void()>& call, const char* message, const char* name) {
  try {
    call();
    ADD_FAILURE() << name << ": nothing thrown";
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), message) << name;
  } catch (const MatrixException& e) {
    ADD_FAILURE() << name << ": " << e.kind() << ": " << e.message();
  }
}

// Pulses of 2, 4 and 2 us have a smallest element of 2 us, so the 8 us period becomes 4 steps and
// the middle pulse fills two of them. They differ in phase alone, which is why a single RF state
// is enough.
TEST(PhaseModulation, UnequalStepsMakeTheTickTable) {
  Rig rig;
  rig.pulse(0, 0.0, 2.0, 100.0, 0.0);
  rig.pulse(0, 2.0, 4.0, 100.0, 90.0);
  rig.pulse(0, 6.0, 2.0, 100.0, 180.0);
  PhaseModulation pm(rig.channels(), 0, 2, 8e-6, tol);
  EXPECT_FALSE(pm.identical());
  EXPECT_FALSE(pm.isCW());
  EXPECT_EQ(pm.steps(), 4u);
  EXPECT_DOUBLE_EQ(pm.char_time(), 2e-6);
  ASSERT_EQ(pm.rf_states().rows(), 1u);
  EXPECT_EQ(pm.rf_states()(0, 0), complex(100e3, 0.0));
  expect_throw<Failed>([&] { pm.tick(); }, "PhaseModulation::tick: tick interval not set",
                       "tick before build");
  EXPECT_EQ(printed(pm),
            "0: Amplitude=100 kHz  \nCW: No\nNumber of steps: 4\nCharacteristic time: 2 us\n"
            "All time steps identical: No\nStep time: unset\n");
  // Three ticks per step give 4 * 3 = 12 rows, and the tick lasts 2 us / 3.
  pm.build(3);
  EXPECT_DOUBLE_EQ(pm.tick(), 2e-6 / 3);
  const Matrix<PhaseModulation::tick_entry>& ticks = pm.ticks();
  ASSERT_EQ(ticks.rows(), 12u);
  ASSERT_EQ(ticks.cols(), 1u);
  // Rows 0 to 2 belong to the first pulse, 3 to 8 to the pulse of two steps and 9 to 11 to the
  // last.
  const double phases[12] = {0, 0, 0, 90, 90, 90, 90, 90, 90, 180, 180, 180};
  for (std::size_t r = 0; r < 12; r++) {
    EXPECT_EQ(ticks(r, 0).state, 0) << r;
    EXPECT_NEAR(ticks(r, 0).phase, phases[r] * deg, 1e-15) << r;
    // Phase 0 needs no rotation and is marked by a null pointer, so zshift must be tested before
    // it is dereferenced.
    EXPECT_EQ(ticks(r, 0).zshift == nullptr, phases[r] == 0.0) << r;
  }
  // The factors of one phase are shared, and equal exp(-i phase Fz).
  EXPECT_EQ(ticks(3, 0).zshift, ticks(8, 0).zshift);
  const ListList<complex>& z = *ticks(9, 0).zshift;
  const ListList<double>& Fz = rig.H.Fz();
  ASSERT_EQ(z.size(), Fz.size());
  for (std::size_t k = 0; k < z.size(); k++) {
    // Tick 9 has a phase of 180 degrees, so the exponent is -pi times the Fz element.
    const double a = -pi * Fz.row()(k);
    EXPECT_NEAR(real(z.row()(k)), std::cos(a), 1e-14);
    EXPECT_NEAR(imag(z.row()(k)), std::sin(a), 1e-14);
  }
  // A second build replaces the table. With one tick per step, row 2 is the second half of the 4
  // us pulse and still has phase 90.
  pm.build(1);
  EXPECT_EQ(pm.ticks().rows(), 4u);
  EXPECT_NEAR(pm.ticks()(2, 0).phase, 90 * deg, 1e-15);
  expect_throw<InvalidParameter>([&] { pm.build(0); },
                                 "PhaseModulation::build: multiple must be >=1", "multiple 0");
  // The refused multiple 0 must leave the value of the last successful build.
  EXPECT_EQ(pm.multiple(), 1u);
}

// One pulse per channel fills the period, so nothing changes in time and the sequence counts as
// CW. Characteristic time and tick are then 0, although there is one step and build(4) still makes
// four rows. A printed group such as "30 0 [0]" holds the phases of the two channels and the state
// index.
TEST(PhaseModulation, OneStepIsCW) {
  Rig rig;
  rig.pulse(0, 0.0, 10.0, 50.0, 30.0);
  rig.pulse(1, 0.0, 10.0, 20.0, 0.0);
  PhaseModulation pm(rig.channels(2), 0, 2, 10e-6, tol);
  EXPECT_TRUE(pm.isCW());
  EXPECT_EQ(pm.char_time(), 0.0);
  EXPECT_EQ(pm.steps(), 1u);
  pm.build(4);
  EXPECT_EQ(pm.tick(), 0.0);
  EXPECT_EQ(pm.ticks().rows(), 4u);
  EXPECT_EQ(printed(pm),
            "0: Amplitude=50 kHz  Amplitude=20 kHz  \nCW: Yes\n30 0 [0] 30 0 [0] 30 0 [0] 30 0 [0] \n");
}

// Four pulses of equal length and amplitude, 90 degrees apart, reduce to one state and identical
// steps.
TEST(PhaseModulation, PhasesShareAState) {
  Rig rig;
  for (int k = 0; k < 4; k++) rig.pulse(0, 2.5 * k, 2.5, 100.0, 90.0 * k);
  PhaseModulation pm(rig.channels(), 0, 2, 10e-6, tol);
  EXPECT_TRUE(pm.identical());
  EXPECT_EQ(pm.steps(), 4u);
  EXPECT_EQ(pm.rf_states().rows(), 1u);
  pm.build(5);
  EXPECT_EQ(pm.ticks().rows(), 20u);
  // With 5 ticks per step, rows 5 and 10 open the second and third pulses. Their phases are 90 and
  // 180 degrees, so they need different factors.
  EXPECT_NE(pm.ticks()(5, 0).zshift, pm.ticks()(10, 0).zshift);
  EXPECT_EQ(pm.channel_info()[0].generator, &rig.H);
  EXPECT_EQ(pm.channel_info()[0].type, 0);
  pm.build(1);
  EXPECT_EQ(printed(pm),
            "0: Amplitude=100 kHz  \nCW: No\nNumber of steps: 4\nCharacteristic time: 2.5 us\n"
            "All time steps identical: Yes\n0 [0] 90 [0] 180 [0] 270 [0] \nStep time: 2.5 us\n");
}

// 1H is on from 0 to 2 us, 13C from 2 to 4 us, and the last 2 us are empty. A channel without a
// pulse counts as amplitude 0, which makes three states, exactly the limit passed to the
// constructor.
TEST(PhaseModulation, GapsAreSilentStates) {
  Rig rig;
  rig.pulse(0, 0.0, 2.0, 100.0, 0.0, 0.0);
  rig.pulse(1, 2.0, 2.0, 40.0, 90.0, 3e3, 1);  // coherent, so an offset is allowed
  PhaseModulation pm(rig.channels(2), 0, 3, 6e-6, tol);
  ASSERT_EQ(pm.rf_states().rows(), 3u);
  EXPECT_EQ(pm.rf_states()(0, 0), complex(100e3, 0.0));
  EXPECT_EQ(pm.rf_states()(0, 1), complex(0.0));
  EXPECT_EQ(pm.rf_states()(1, 0), complex(0.0));
  // An RF state stores the amplitude as its real part and the offset as its imaginary part, both
  // in Hz.
  EXPECT_EQ(pm.rf_states()(1, 1), complex(40e3, 3e3));
  EXPECT_EQ(pm.rf_states()(2, 0), complex(0.0));
  EXPECT_EQ(pm.rf_states()(2, 1), complex(0.0));
  EXPECT_EQ(pm.channel_info()[1].type, 1);
  pm.build(1);
  // A state is a row of rf_states covering both channels, so the two entries of a tick row carry
  // the same index.
  EXPECT_EQ(pm.ticks()(1, 0).state, 1);
  EXPECT_EQ(pm.ticks()(1, 1).state, 1);
  EXPECT_EQ(pm.ticks()(2, 1).state, 2);
  // In the silent stretch the phase is 0 and no rotation is stored.
  EXPECT_EQ(pm.ticks()(2, 1).zshift, nullptr);
  EXPECT_NE(pm.ticks()(1, 1).zshift, nullptr);
  const std::string states =
      "0: Amplitude=100 kHz  Amplitude=0 kHz  \n"
      "1: Amplitude=0 kHz  Amplitude=40 kHz (offset=3 kHz)  \n"
      "2: Amplitude=0 kHz  Amplitude=0 kHz  \nCW: No\n";
  EXPECT_EQ(printed(pm).substr(0, states.size()), states);
  EXPECT_NE(printed(pm).find("0 0 [0] 0 90 [1] 0 0 [2] \nStep time: 2 us\n"), std::string::npos);
}

TEST(PhaseModulation, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> place;
    double period;
    const char* message;
    // Selects the exception type that expect_throw is instantiated with, since the type must be
    // known at compile time.
    int kind;  // 0 Failed, 1 InvalidParameter
  };
  // The period matters as much as the pulses. In the first case, pulses of 100 and 50 kHz end at 4
  // us of a 6 us period, so the silent gap is the third state and exceeds the limit of 2. In the
  // last, the pulses end at 4 us but the period is 3 us.
  const Case cases[] = {
      {"three states, limit 2",
       [](Rig& r) {
         r.pulse(0, 0.0, 2.0, 100.0, 0.0);
         r.pulse(0, 2.0, 2.0, 50.0, 0.0);
       },
       6e-6, "PhaseModulation: maximum of RF states exceeded", 0},
      {"negative amplitude", [](Rig& r) { r.pulse(0, 0.0, 2.0, -100.0, 0.0); }, 4e-6,
       "PhaseModulation: amplitude cannot be negative (change phase instead)", 1},
      {"off resonance", [](Rig& r) { r.pulse(0, 0.0, 2.0, 100.0, 0.0, 5e3); }, 4e-6,
       "PhaseModulation: pulses must be on-resonance (or phase coherent)", 1},
      {"not a pulse",
       [](Rig& r) {
         r.events.emplace_back(new Marker(&r.H, 2e-6));
         r.seqs[0].push_back(r.events.back().get(), '|', 1e-6);
       },
       4e-6, "PhaseModulation: sequence elements can only be simple pulses", 0},
      {"types differ",
       [](Rig& r) {
         r.pulse(0, 0.0, 2.0, 100.0, 0.0);
         // Same amplitude as the pulse before, but with flag 1 instead of 0, so the channel would
         // have no single type.
         r.pulse(0, 2.0, 2.0, 100.0, 90.0, 0.0, 1);
       },
       4e-6, "PhaseModulation: pulses must be of the same type", 0},
      {"durations not multiples",
       [](Rig& r) {
         r.pulse(0, 0.0, 2.0, 100.0, 0.0);
         // 3 us is not a multiple of the smallest element, 2 us, so no common step length can be
         // derived from it.
         r.pulse(0, 2.0, 3.0, 100.0, 90.0);
       },
       5e-6, "PhaseModulation: sequence durations are not all multiples of smallest element", 0},
      {"period too short",
       [](Rig& r) {
         r.pulse(0, 0.0, 2.0, 100.0, 0.0);
         r.pulse(0, 2.0, 2.0, 100.0, 90.0);
       },
       3e-6, "PhaseModulation: period does not match sequence duration", 0},
  };
  for (const Case& c : cases) {
    // A new rig for every case, so that no events are left over from the one before.
    Rig rig;
    c.place(rig);
    auto make = [&] { PhaseModulation pm(rig.channels(), 0, 2, c.period, tol); };
    if (c.kind)
      expect_throw<InvalidParameter>(make, c.message, c.name);
    else
      expect_throw<Failed>(make, c.message, c.name);
  }
  Rig rig;
  rig.pulse(0, 0.0, 2.0, 100.0, 0.0);
  rig.pulse(1, 0.0, 2.0, 100.0, 0.0);
  // Made with the 13C generator but pushed onto the 1H sequence, right after the first pulse, so
  // that one channel would need two generators.
  rig.events.emplace_back(new SoftPulse(&rig.C, 0, 2e-6, 1e3, 0.0, 0.0));
  rig.seqs[0].push_back(rig.events.back().get(), '|', 3e-6);
  expect_throw<Failed>([&] { PhaseModulation pm(rig.channels(2), 0, 2, 4e-6, tol); },
                       "PhaseModulation: sequence elements must share the same pulse generator",
                       "two generators on one channel");
  // The first channel still mixes two generators, yet the messages expected here concern tolerance
  // and period: these arguments are checked before the sequences.
  expect_throw<InvalidParameter>([&] { PhaseModulation pm(rig.channels(), 0, 2, 4e-6, 0.0); },
                                 "PhaseModulation: tolerance must be >0", "tolerance 0");
  expect_throw<InvalidParameter>([&] { PhaseModulation pm(rig.channels(), 0, 2, 4e-6, 4e-6); },
                                 "PhaseModulation: period must be >tolerance", "tolerance");
}

// An event of zero duration (an ideal pulse) makes a step of zero length: the constructor
// refuses it, reduce gives no object and the same message without throwing; reduce of a
// reducible sequence gives the constructor's analysis, and throws the other refusals.
TEST(PhaseModulation, ReduceReportsAZeroDurationStepWithoutThrowing) {
  // The marker of zero length sits at 2 us, between two adjacent pulses. It is not a pulse either,
  // but the message expected is the one about duration, so that check comes first.
  Rig rig;
  rig.pulse(0, 0.0, 2.0, 100.0, 0.0);
  rig.events.emplace_back(new Marker(&rig.H, 0.0));
  rig.seqs[0].push_back(rig.events.back().get(), '|', 2e-6);
  rig.pulse(0, 2.0, 2.0, 100.0, 90.0);
  const char* zero = "PhaseModulation: negative / zero duration encountered";
  expect_throw<Failed>([&] { PhaseModulation pm(rig.channels(), 0, 2, 4e-6, tol); }, zero,
                       "constructor");
  const char* failure = nullptr;
  EXPECT_EQ(PhaseModulation::reduce(rig.channels(), 0, 2, 4e-6, tol, failure), nullptr);
  EXPECT_STREQ(failure, zero);

  Rig good;
  good.pulse(0, 0.0, 2.0, 100.0, 0.0);
  good.pulse(0, 2.0, 2.0, 100.0, 90.0);
  const PhaseModulation made(good.channels(), 0, 2, 4e-6, tol);
  // Starts as non-null on purpose, so that the null expected below proves that a successful reduce
  // clears the message.
  failure = zero;
  const std::unique_ptr<PhaseModulation> reduced = PhaseModulation::reduce(good.channels(), 0, 2, 4e-6, tol, failure);
  // Has to be an ASSERT, as the pointer is dereferenced below.
  ASSERT_NE(reduced, nullptr);
  EXPECT_EQ(failure, nullptr);
  EXPECT_EQ(reduced->steps(), made.steps());
  EXPECT_EQ(reduced->char_time(), made.char_time());
  EXPECT_EQ(printed(*reduced), printed(made));

  // A negative amplitude is not reported through failure: reduce throws for it just as the
  // constructor does.
  Rig negative;
  negative.pulse(0, 0.0, 2.0, -100.0, 0.0);
  expect_throw<InvalidParameter>([&] { PhaseModulation::reduce(negative.channels(), 0, 2, 4e-6, tol, failure); },
                                 "PhaseModulation: amplitude cannot be negative (change phase instead)", "reduce");
}

// Transients are switched on in the generator and the pulses carry flag 2. The sequence is still
// analysed, with a warning on standard error instead of an exception.
TEST(PhaseModulation, TransientsWarn) {
  Rig rig;
  rig.H.transients(5.0);
  rig.pulse(0, 0.0, 2.0, 100.0, 0.0, 0.0, 2);
  rig.pulse(0, 2.0, 2.0, 100.0, 90.0, 0.0, 2);
  // The counter outlives this test, so the check compares with its earlier value. Two pulses with
  // transients raise it by one, not two.
  const std::size_t before = phasemodulation_transients_warning.count();
  ::testing::internal::CaptureStderr();
  PhaseModulation pm(rig.channels(), 0, 2, 4e-6, tol);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(phasemodulation_transients_warning.count(), before + 1);
  EXPECT_NE(err.find("Warning: PhaseModulation is incompatible with phase transients - results "
                     "are likely to be erroneous"),
            std::string::npos)
      << err;
}

}  // namespace PhaseModulation_test
}  // namespace korvex
