// Lines of the timing report for small fake items and commands.
#include "korvex/timing_report"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/ostream_controller"

namespace korvex {
namespace timing_report_test {

// A named timer or sequence fragment: a name and a memory record.
struct FakeNamed {
  std::string name;
  memory_usage memory;
  void print(std::ostream& ostr) const { ostr << name; }
  memory_usage usage() const { return memory; }
};

// Holds a set number of seconds and measures nothing, so the expected report lines can be exact
// strings.
struct FixedTimer {
  double seconds;
  double total() const { return seconds; }
};

// A pulse-sequence command: printed form, timer and memory.
struct FakeAction {
  // Members stay public and in this order because the tests fill the struct by braces: text, then
  // {seconds}, then {items, bytes}.
  const char* text;
  FixedTimer clock;
  memory_usage memory;
  void print(std::ostream& ostr) const { ostr << text; }
  const FixedTimer& timer() const { return clock; }
  memory_usage usage() const { return memory; }
};

// A processing command: printed form and timer, no memory.
struct FakeProcess {
  const char* text;
  FixedTimer clock;
  void print(std::ostream& ostr) const { ostr << text; }
  const FixedTimer& timer() const { return clock; }
};

// An item without timer() is reportable but not timed, so its caller passes the seconds to
// report_item. A timer alone is enough for the timed form: FakeProcess qualifies without usage().
static_assert(reportable<FakeNamed> && !timed_reportable<FakeNamed>);
static_assert(timed_reportable<FakeAction> && timed_reportable<FakeProcess>);
static_assert(!reportable<int>);

TEST(report_item, Lines) {
  struct Case {
    const char* name;
    FakeNamed item;
    double seconds;
    const char* line;
  };
  // The memory braces are {items, bytes}: {3, 2048} prints as 2 K (3 items). Bytes decide whether
  // the memory part appears, so {4, 0} prints none in spite of its four items. Only a time of
  // exactly zero among these cases becomes <negligible>; 5e-10 s still prints as 0.5 ns.
  const Case cases[] = {
      {"time and memory",
       {"Initialise/global", {3, 2048}},
       0.0123,
       "Initialise/global: 12.3 ms  Memory: 2 K (3 items)\n"},
      {"no bytes", {"Simulation set up", {4, 0}}, 75.5, "Simulation set up: 1 m 15 s 500 ms\n"},
      {"zero time", {"frag", {1, 512}}, 0, "frag: <negligible>  Memory: 0.5 K (1 items)\n"},
      {"nothing at all", {"cyc", {0, 0}}, 0, "cyc: <negligible>\n"},
      {"tiny time is not negligible", {"x", {0, 0}}, 5e-10, "x: 0.5 ns\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream full, summary;
    EXPECT_EQ(report_item(c.item, false, full, c.seconds), c.item.memory) << c.name;
    EXPECT_EQ(full.str(), c.line) << c.name;
    // In summary mode the item writes nothing but still returns its memory, which lets a caller
    // add up totals without printing each line.
    EXPECT_EQ(report_item(c.item, true, summary, c.seconds), c.item.memory) << c.name;
    EXPECT_EQ(summary.str(), "") << c.name;
  }
}

TEST(report_item, ItemWithoutUsageReportsNoMemory) {
  const FakeProcess command{"ft", {2.0}};
  std::ostringstream ostr;
  // With no usage() to ask, the result is a default memory_usage, and the line ends after the
  // time.
  EXPECT_EQ(report_item(command, false, ostr, 2.0), memory_usage{});
  EXPECT_EQ(ostr.str(), "ft: 2 s\n");
}

class ReportList : public ::testing::Test {
 protected:
  FakeAction prop{"prop 10", {0.0123}, {3, 2048}};
  FakeAction acq{"acq", {75.5}, {0, 0}};
  FakeAction delay{"delay 5", {0}, {1, 1024}};
  // The list holds pointers to the fixture's own members, so report_list has to reach each command
  // through its element.
  std::vector<const FakeAction*> actions{&prop, &acq, &delay};
};

TEST_F(ReportList, FullForm) {
  std::ostringstream ostr;
  const report_total total = report_list(actions, "Pulse sequence", false, ostr);
  EXPECT_EQ(ostr.str(),
            "Pulse sequence\n"
            "prop 10: 12.3 ms  Memory: 2 K (3 items)\n"
            "acq: 1 m 15 s 500 ms\n"
            "delay 5: <negligible>  Memory: 1 K (1 items)\n");
  // The seconds are 0.0123 + 75.5 + 0, a rounded sum, hence the comparison with tolerance. Memory
  // adds by field: 3 + 0 + 1 items and 2048 + 0 + 1024 bytes.
  EXPECT_DOUBLE_EQ(total.seconds, 75.5123);
  EXPECT_EQ(total.memory, (memory_usage{4, 3072}));
}

TEST_F(ReportList, SummaryForm) {
  std::ostringstream ostr;
  const report_total total = report_list(actions, "Pulse sequence 2", true, ostr);
  // The time shown is cut to whole milliseconds, 75.5123 s giving 1 m 15 s 512 ms, while the
  // returned total keeps the full value.
  EXPECT_EQ(ostr.str(), "Pulse sequence 2: 1 m 15 s 512 ms  memory: 3 K (4 items)\n");
  EXPECT_DOUBLE_EQ(total.seconds, 75.5123);
  EXPECT_EQ(total.memory, (memory_usage{4, 3072}));
}

TEST(report_list, SummaryLineNeedsTimeOrBytes) {
  struct Case {
    const char* name;
    double seconds;
    memory_usage memory;
    const char* text;
  };
  // Five items with neither time nor bytes give no line at all. Once either is present both parts
  // are written, the missing one as "0 s" or "memory: 0", not as <negligible> and not left out as
  // in an item's own line.
  const Case cases[] = {
      {"nothing", 0, {5, 0}, ""},
      {"bytes only", 0, {2, 1024}, "Stack: 0 s  memory: 1 K (2 items)\n"},
      {"time only", 0.25, {0, 0}, "Stack: 250 ms  memory: 0\n"},
  };
  for (const Case& c : cases) {
    const FakeAction command{"cmd", {c.seconds}, c.memory};
    const FakeAction* commands[] = {&command};
    std::ostringstream ostr;
    const report_total total = report_list(commands, "Stack", true, ostr);
    EXPECT_EQ(ostr.str(), c.text) << c.name;
    // One command means nothing is rounded in the sum, so exact equality holds.
    EXPECT_EQ(total.seconds, c.seconds) << c.name;
    EXPECT_EQ(total.memory, c.memory) << c.name;
  }
}

TEST(report_list, ProcessingStackOfOwnedCommands) {
  // A linked list of owning pointers, as a processing stack might hold its commands.
  std::list<std::unique_ptr<FakeProcess>> stack;
  stack.push_back(std::make_unique<FakeProcess>(FakeProcess{"ft", {0}}));
  // 3725 s is 3600 + 2 * 60 + 5, printed as 1 h 2 m 5 s.
  stack.push_back(std::make_unique<FakeProcess>(FakeProcess{"phase 30", {3725}}));
  std::ostringstream full, summary;
  const report_total total = report_list(stack, "Finalise processing", false, full);
  EXPECT_EQ(full.str(),
            "Finalise processing\n"
            "ft: <negligible>\n"
            "phase 30: 1 h 2 m 5 s\n");
  EXPECT_EQ(total.seconds, 3725);
  // None of these commands has usage(), so the total stays at zero items and bytes, and the
  // summary below still writes "memory: 0" because there is time to report.
  EXPECT_EQ(total.memory, memory_usage{});
  report_list(stack, "Finalise processing", true, summary);
  EXPECT_EQ(summary.str(), "Finalise processing: 1 h 2 m 5 s  memory: 0\n");
}

TEST(report_list, EmptyListWritesNothing) {
  const std::vector<const FakeAction*> none;
  // An empty list leaves out even the title line, which the full form otherwise writes first.
  for (bool summary : {false, true}) {
    std::ostringstream ostr;
    const report_total total = report_list(none, "Per-row processing", summary, ostr);
    EXPECT_EQ(ostr.str(), "") << "summary " << summary;
    EXPECT_EQ(total.seconds, 0.0);
    EXPECT_EQ(total.memory, memory_usage{});
  }
}

TEST(report_list, UsesTheStreamsTimeSettings) {
  ostream_controller settings;
  // The settings must be attached to the stream before the report is written. With a time
  // precision of 3 the same 3725 s loses its last part and ends at 1 h 2 m.
  settings.timeprecision = 3;
  std::ostringstream ostr;
  set_ostream_controller(ostr, settings);
  const FakeProcess command{"scale 2", {3725}};
  const FakeProcess* commands[] = {&command};
  report_list(commands, "Stack", false, ostr);
  EXPECT_EQ(ostr.str(), "Stack\nscale 2: 1 h 2 m\n");
}

}  // namespace timing_report_test
}  // namespace korvex
