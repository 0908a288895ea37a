// The sections of the resource report: titles, item lines, numbering, the summary form and
// the memory figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/List"
#include "sim/driver/ProfileReport.h"
#include "sim/processing/ProcessCommand.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/NamedTimers.h"
#include "tests/sim/driver/spinsys_testing.h"

namespace korvex {
namespace ProfileReport_test {

// Compares the text that report_section and profile_report write, and the time, items and bytes
// they return, with fixed strings and figures. Fragment supplies a chosen memory usage and Command
// a name and a timer, so a section can be built without running a simulation. Items go into a
// fragment table, a vector of stacks or a vector of timers, which is then reported in full or
// summary form. The later tests also touch program-wide lists of timers and matrices, so what they
// leave there can change the reports of tests run after them in the same process.
class Fragment : public CompSequenceBase {
 public:
  // Only the pointer to the name is kept, so the text must outlive the object and its clones; the
  // string literals used here do.
  Fragment(const char* name, memory_usage usage) : name_(name), usage_(usage) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << name_; }
  memory_usage usage() const override { return usage_; }
  Fragment* clone() const override { return new Fragment(*this); }
  void push_back(EventID*) override {}
  double raw_rebuild() override { return 0.0; }

 private:
  const char* name_;
  memory_usage usage_;
};

class Command : public ProcessCommand {
 public:
  explicit Command(const char* name) : ProcessCommand(PROC_HAS1D), name_(name) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << name_; }

 private:
  const char* name_;
};

TEST(ProfileReport, FragmentSectionsShowMemoryWithoutTime) {
  Fragment small("small", {1600, 12800});
  Fragment none("none", {});
  const fragment_table fragments{{"a", &small}, {"b", &none}};
  struct Case {
    const char* what;
    const fragment_table* table;
    bool summary;
    const char* text;
    size_t items, bytes;
  };
  const fragment_table empty;
  // A table whose entries use no memory still gets a summary line, ending in "Memory: 0", while a
  // table without entries writes nothing in either form.
  const fragment_table zero{{"b", &none}};
  // Figures are in units of 1024 bytes: 12800 / 1024 = 12.5 K. The totals must be the same in full
  // and summary form, since the summary drops lines but not amounts.
  const Case cases[] = {
      {"full", &fragments, false,
       "Sequence fragments\nsmall: <negligible>  Memory: 12.5 K (1600 items)\nnone: <negligible>\n",
       1600, 12800},
      {"summary", &fragments, true, "Sequence fragments:  Memory: 12.5 K (1600 items)\n", 1600,
       12800},
      {"summary of no memory", &zero, true, "Sequence fragments:  Memory: 0\n", 0, 0},
      {"empty", &empty, false, "", 0, 0},
      {"empty summary", &empty, true, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    const profile_total total = report_section(*c.table, "Sequence fragments", c.summary, out);
    EXPECT_EQ(out.str(), c.text) << c.what;
    EXPECT_EQ(total.time, 0.0) << c.what;
    EXPECT_EQ(total.items, c.items) << c.what;
    EXPECT_EQ(total.bytes, c.bytes) << c.what;
  }
}

TEST(ProfileReport, ProcessingStagesAreNumberedAndUnusedCommandsNegligible) {
  Command ft("ft"), phase("phase 90"), scale("scale 2");
  // Index 1 stays empty and gets no heading, yet it keeps its number: the stack at index 2 is
  // headed 3, not 2.
  procstage_t stage(3);
  stage[0].push_back(&ft);
  stage[0].push_back(&phase);
  stage[2].push_back(&scale);
  std::ostringstream full;
  report_section(stage, "Per-row processing", false, full);
  EXPECT_EQ(full.str(),
            "Per-row processing 1\nft: <negligible>\nphase 90: <negligible>\n"
            "Per-row processing 3\nscale 2: <negligible>\n\n");
  std::ostringstream summary;
  report_section(stage, "Per-row processing", true, summary);
  EXPECT_EQ(summary.str(), "") << "stacks without time or memory have no summary line";

  // With a single stack the heading carries no number.
  procstage_t one(1);
  one[0].push_back(&ft);
  std::ostringstream single;
  report_section(one, "Finalise processing", false, single);
  EXPECT_EQ(single.str(), "Finalise processing\nft: <negligible>\n\n");

  std::ostringstream none;
  report_section(procstage_t{}, "Finalise processing", false, none);
  EXPECT_EQ(none.str(), "");
}

TEST(ProfileReport, TimedStacksHaveASummaryLine) {
  Command ft("ft");
  // Writing to a volatile keeps the compiler from dropping the loop, which would leave nothing to
  // time.
  volatile double sink = 0;
  // One pass may be shorter than the timer can resolve, so passes are repeated until the total is
  // above zero; a zero total would give no summary line.
  while (ft.timer.total() == 0) {
    ft.timer.enter();
    for (int i = 0; i < 100000; ++i) sink = sink + i;
    ft.timer.leave();
  }
  ASSERT_GT(ft.timer.total(), 0.0);
  procstage_t stage(1);
  stage[0].push_back(&ft);
  std::ostringstream summary;
  const profile_total total = report_section(stage, "Per-calculation processing", true, summary);
  // Exact equality holds because the timer is stopped before the report and the stack has one
  // command, so nothing is rounded by adding.
  EXPECT_EQ(total.time, ft.timer.total());
  const std::string text = summary.str();
  // rfind with start position 0 can match only at the beginning, so this tests the prefix; the
  // time after it varies from run to run and is not compared.
  EXPECT_EQ(text.rfind("Per-calculation processing: ", 0), 0u) << text;
  EXPECT_NE(text.find("  memory: 0\n"), std::string::npos) << text;
}

TEST(ProfileReport, SummaryFormLeavesOutHeadingsAndItems) {
  std::ostringstream out;
  profile_report(out, true);
  const std::string text = out.str();
  EXPECT_EQ(text.find("Internal functions"), std::string::npos) << text;
  EXPECT_EQ(text.find("<negligible>"), std::string::npos) << text;
  // The zeros hold only while nothing earlier in this process has left a filled propagator cache
  // or other accounted memory. The match stops before the first allocation figure, which depends
  // on the run.
  EXPECT_EQ(text.rfind("Global propagator cache: 0 M\nTotal accounted-for memory: 0 M\n\n"
                       " ---- Low level allocation ---\nMemory allocated to complex matrices: ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nMemory allocated to real matrices: "), std::string::npos) << text;
  EXPECT_NE(text.find("\nMaximum memory allocated by system to process: "), std::string::npos);
}

TEST(ProfileReport, NamedTimersAreListedInOrderMade) {
  named_timer* first = create_named_timer("first test timer");
  named_timer* second = create_named_timer("second test timer");
  second->usage({2, 2048});
  // A vector of the test's own limits the section to these two timers, whatever else the program's
  // list holds.
  const std::vector<named_timer*> timers{first, second};
  std::ostringstream out;
  const profile_total total = report_section(timers, "Internal timers", false, out);
  EXPECT_EQ(out.str(),
            "Internal timers\nfirst test timer: <negligible>\n"
            "second test timer: <negligible>  Memory: 2 K (2 items)\n");
  EXPECT_EQ(total.bytes, 2048u);
  EXPECT_EQ(find_named_timer("second test timer"), second);
  EXPECT_EQ(find_named_timer("no such timer"), nullptr);
  // The list is the program's: leave it as found for the report tests.
  std::vector<named_timer*>& list = named_timers();
  // The pointers leave the list before the timers are deleted; otherwise a later report or lookup
  // by name would follow dangling pointers.
  list.erase(std::remove(list.begin(), list.end(), first), list.end());
  list.erase(std::remove(list.begin(), list.end(), second), list.end());
  delete first;
  delete second;
}

// The memory of the named matrices counts to the set-up, shown with the timer
// "Initialise/global": a 2 x 2 exchange matrix holds 4 complex elements of 16 bytes.
TEST(ProfileReport, SetUpMemoryHoldsNamedMatrices) {
  const spinsys_testing::run_result run = spinsys_testing::isolated([] {
    // The matrix and the timer are not removed again, so this must stay inside the isolated run,
    // whose output comes back as text.
    named_matrices()["X"] = matrixspec(new ExchangeMatrix("X", List<double>(4, 1.0), true));
    create_named_timer("Initialise/global");
    profile_report(std::cout, false);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // 4 elements of 16 bytes are 64 bytes, and 64 / 1024 = 0.0625 K.
  EXPECT_NE(run.out.find("\nInitialise/global: <negligible>  Memory: 0.0625 K (4 items)\n"), std::string::npos)
      << run.out;
}

}  // namespace ProfileReport_test
}  // namespace korvex
