// Placing RF events on a channel's timeline: rounding, overlaps, contiguity under
// transients, time scaling and the boundaries of a repeated sequence.
#include "korvex/NMR/Sequence"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/spin_system"

namespace korvex {
namespace Sequence_test {

// Exercises how RF events are placed on a sequence's timeline and which placements are refused.
// Each test builds one or more channels, pushes pulses that hold a pointer to a channel's pulse
// generator, then reads back the times, sync characters or printed text of the stored events. In a
// channel the spin system, operator generator and pulse generator are each built from the one
// before, so their declaration order matters. Channels and pulses are declared in the test body,
// because push_back is handed the address of the pulse.
struct Channel {
  spin_system sys{1, spin("1H")};
  SpinOpGenerator gen{sys};
  PulseGenerator pgen{gen};
};

// The message serves both as the expected exception text and as the failure note when the call
// returns normally. An exception of another type passes through to the test framework.
void expect_failure(const std::function<void()>& call, const char* message) {
  try {
    call();
    ADD_FAILURE() << message;
  } catch (const Failed& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(Sequence, OverlapsAtLastEnd) {
  Channel ch;
  Sequence seq(0.0);
  // Centred on 1, 3 and just under 5 us, the 2 us pulses span 0 to 2, 2 to 4 and 4 to 6 us.
  // Touching ends are accepted, but starting 1e-12 s early is an overlap.
  SoftPulse a(&ch.pgen, 0, 2e-6, 10e3, 0.0, 0.0), b(a), c(a);
  seq.push_back(&a, '|', 1e-6);
  EXPECT_DOUBLE_EQ(seq.last_end(), 2e-6);
  seq.push_back(&b, '|', 3e-6);
  expect_failure([&] { seq.push_back(&c, '|', 5e-6 - 1e-12); },
                 "Sequence: event overlaps with previous");
  // The refused pulse still counts as an event, hence three and not two.
  EXPECT_EQ(seq.events().size(), 3u);
}

TEST(Sequence, ContiguityWithTransients) {
  Channel ch;
  ch.pgen.transients(5.0);
  SoftPulse a(&ch.pgen, 2, 1e-6, 10e3, 0.0, 0.0), b(a), c(a);
  Sequence seq(0.0);
  seq.push_back(&a, '+', 0.5e-6);
  // A gap of 5 ns between pulses is tolerated with transients on; the 20 ns before the third is
  // not.
  seq.push_back(&b, '+', 1.5e-6 + 5e-9);
  expect_failure(
      [&] { seq.push_back(&c, '+', 2.5e-6 + 5e-9 + 2e-8); },
      "Sequence: elements must be contiguous if transients are active (or missing sequence "
      "reset?)");
  Channel other;
  SoftPulse d(&other.pgen, 0, 1e-6, 10e3, 0.0, 0.0);
  Sequence seq2(0.0);
  seq2.push_back(&a, '+', 0.5e-6);
  // This pulse would follow on exactly at 1.5 us, so the change of generator is the sole reason
  // for refusal.
  expect_failure([&] { seq2.push_back(&d, '+', 1.5e-6); },
                 "Sequence:: can't switch PulseGenerators if transients active");
}

TEST(Sequence, SyncTypesAndScaling) {
  Channel ch;
  Sequence seq(1e-6);
  SoftPulse soft(&ch.pgen, 0, 2e-6, 10e3, 0.0, 0.0);
  CWPulse cw(&ch.pgen, 0, 4e-6, 10e3, 0.0, 0.0);
  // The returned references are read again after further calls, so stored events must keep their
  // addresses.
  const TimedEvent& s = seq.push_back(&soft, '+', 2e-6);
  EXPECT_EQ(s.sync, '|');
  EXPECT_DOUBLE_EQ(s.start, 1e-6);
  EXPECT_DOUBLE_EQ(s.end, 3e-6);
  const TimedEvent& c = seq.push_back(&cw, '+', 3.2e-6);
  EXPECT_EQ(c.sync, '|');
  EXPECT_DOUBLE_EQ(c.start, 4e-6);
  EXPECT_DOUBLE_EQ(c.end, 8e-6);
  // Scaling by 0.5 shortens the CW pulse from 4 to 2 us while the soft pulse keeps its 2 us.
  seq.synchronise(0.5);
  EXPECT_DOUBLE_EQ(s.end - s.start, 2e-6);
  EXPECT_DOUBLE_EQ(c.end - c.start, 2e-6);
  EXPECT_DOUBLE_EQ(seq.end_time(), 6e-6);
  // With a 1 us resolution the 2.5 us delay becomes 3 us.
  EXPECT_DOUBLE_EQ(seq.push_delay(6e-6, 2.5e-6), 3e-6);
  expect_failure([&] { seq.synchronise(0.0); }, "synchronise: bad time scaling factor");
  try {
    seq.push_back(&soft, '+', -1.0);
    ADD_FAILURE();
  } catch (const InvalidParameter& e) {
    EXPECT_STREQ(e.what(), "TimedEvent::time: cannot be negative");
  }
}

TEST(Sequence, FixBoundaries) {
  Channel ch;
  Sequence seq(0.0);
  SoftPulse a(&ch.pgen, 0, 2e-6, 10e3, 0.0, 0.0), b(a);
  HardPulse h(&ch.pgen, 1e-6, 10e3, 0.0);
  seq.push_back(&a, '|', 1e-6);
  seq.push_back(&h, '+', 9e-6);
  seq.push_back(&b, '|', 11e-6);
  // The count is compared with its earlier value, so warnings raised by other tests do not matter.
  const std::size_t start_before = start_sync_at_end_warning().count();
  ::testing::internal::CaptureStderr();
  seq.fix_boundaries(1.5e-6, 8e-6);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(start_sync_at_end_warning().count(), start_before + 1);
  EXPECT_NE(err.find("start synchronised event at end of sequence"), std::string::npos);
  auto it = seq.events().begin();
  EXPECT_EQ(it->sync, '+');
  EXPECT_EQ((++it)->sync, '+');
  EXPECT_EQ((++it)->sync, '-');
}

TEST(Sequence, Print) {
  Channel ch;
  Sequence seq(0.0);
  HardPulse h(&ch.pgen, 2.5e-6, 100e3, 0.0);
  seq.push_back(&h, '+', 1e-6);
  std::ostringstream out;
  seq.print(out);
  // The tip angle is 360 x 2.5e-6 s x 100e3 Hz = 90 degrees.
  EXPECT_EQ(out.str(), "At: 1 us +  Tip: 90, phase: 0\n");
}

}  // namespace Sequence_test
}  // namespace korvex
