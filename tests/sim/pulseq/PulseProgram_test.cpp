// The pulse-program framework from input text: the listing of a block, the empty block, the
// steps of a loop numbered on from those before it, and the values of the arrayed variables
// for the parameter table; the directive timers of the profile.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/PhaseModulation"
#include "korvex/NMR/RoundFunc"
#include "korvex/Timers"
#include "sim/input/ProgramServices.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/state/MasterObj.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/pulseq/pulseq_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace PulseProgram_test {

using testing::qarvel_result;

const char* const proton =
    "spinsys {\n  nuclei 1H\n}\npar {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n}\n";

// The flags are taken by value because the input file's name is appended after them. An empty
// pulseq text leaves the block out altogether, which is a different case from an empty block.
qarvel_result run_driver(const std::string& pulseq, std::vector<std::string> flags) {
  flags.push_back("run.in");
  return testing::run_qarvel({{{"run.in", std::string(proton) + pulseq}}, flags, "", {}, "tests/pulseq_driver"});
}

// The lines of text that start with one of the prefixes.
std::vector<std::string> lines_starting(const std::string& text, std::vector<std::string> prefixes) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  // Searching backwards from position 0 can match only at the start of the line. Lines keep their
  // order in the text, so a test can check how two kinds interleave. A line is added once per
  // matching prefix, so no prefix should begin with another.
  while (std::getline(in, line))
    for (const std::string& prefix : prefixes)
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// Step 1 is a, three passes of b and c give steps 2 to 7, and d is step 8; the loop itself takes
// no number. The notes take no time, so t stays 0 throughout.
TEST(PulseProgram, LoopStepsAreNumberedOn) {
  const qarvel_result run = run_driver(
      "pulseq {\n  note a\n  do 3\n    note b\n    note c\n  end do\n  note d\n}\n",
      {"-debug", "-verbose:general"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> expected{
      "Density matrix at t=0 s (start)", "ran a at 0", "Density matrix after step 1 (t=0 s)",
      "ran b at 0", "Density matrix after step 2 (t=0 s)", "ran c at 0",
      "Density matrix after step 3 (t=0 s)", "ran b at 0", "Density matrix after step 4 (t=0 s)",
      "ran c at 0", "Density matrix after step 5 (t=0 s)", "ran b at 0",
      "Density matrix after step 6 (t=0 s)", "ran c at 0", "Density matrix after step 7 (t=0 s)",
      "ran d at 0", "Density matrix after step 8 (t=0 s)"};
  EXPECT_EQ(lines_starting(run.out, {"Density matrix ", "ran "}), expected);
  // Comparing the whole list shows that the stack is reset and flushed once each, not again for
  // each pass of the loop.
  EXPECT_EQ(lines_starting(run.out, {"Resetting action stack", "Flushing action stack"}),
            (std::vector<std::string>{"Resetting action stack",
                                      "Flushing action stack: needs full rebuild"}));
}

TEST(PulseProgram, VerboseListsEachBlock) {
  const qarvel_result run = run_driver(
      "pulseq {\n  note a\n  do 2\n    note b\n  end do\n}\n", {"-verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The loop is listed once with its body, neither unrolled nor closed by a line of its own. The
  // newlines at both ends of the text pin the listing's start and finish.
  EXPECT_NE(run.out.find("\nPulse sequence:\nnote a\ndo 2\nnote b\n\n"), std::string::npos) << run.out;

  // A block that is written but empty still counts as a pulse sequence, so no default acquisition
  // takes its place.
  const qarvel_result empty = run_driver("pulseq {\n}\n", {"-verbose"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out.find("\nPulse sequence:\n(empty)\n"), std::string::npos) << empty.out;
  EXPECT_EQ(empty.out.find("Creating default direct acquisition"), std::string::npos);

  // Only when the input has no block at all is the direct acquisition created, and it is then
  // listed like a written one.
  const qarvel_result none = run_driver("", {"-verbose"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("Creating default direct acquisition\nPulse sequence:\nacq (direct) 0\n"),
            std::string::npos)
      << none.out;
}

TEST(PulseProgram, StackPrintsEachDirective) {
  actionstack_t stack;
  std::ostringstream empty;
  empty << stack;
  EXPECT_EQ(empty.str(), "(empty)\n");
  EXPECT_STREQ(flush_level_name(0), "update not required");
  EXPECT_STREQ(flush_level_name(1), "gamma angle changed");
  EXPECT_STREQ(flush_level_name(2), "Hamiltonian/RF changed");
  EXPECT_STREQ(flush_level_name(3), "needs full rebuild");
  // The valid levels run from 0 to 3, so 4 is the first value past the end and must throw instead
  // of returning a name.
  EXPECT_THROW(flush_level_name(4), InternalError);
}

TEST(PulseProgram, VariablesOfTheParameterTable) {
  qarvel_testing::ValueLinksGuard links;
  // Links that exist already come first in the row, so the two added here are expected at before
  // and before + 1.
  const size_t before = array_links().size();
  VariableBase first(List<double>(1, 2.5)), second(List<double>(1, -4.0));
  array_links().push_back(Variable(15, nullptr, &first));
  array_links().push_back(Variable(16, nullptr, &second));
  // The row is one element longer than the number of links. The spare 7.0 must survive, which
  // shows that a longer row is accepted and its tail left alone.
  List<double> row(before + 3, 7.0);
  get_variables(row);
  EXPECT_EQ(row(before), 2.5);
  EXPECT_EQ(row(before + 1), -4.0);
  EXPECT_EQ(row(before + 2), 7.0);
  // With before + 2 links this row is one element short, and get_variables must refuse it.
  List<double> short_row(before + 1, 0.0);
  try {
    get_variables(short_row);
    ADD_FAILURE() << "no Mismatch";
  } catch (const Mismatch& exc) {
    std::ostringstream text;
    text << exc;
    EXPECT_EQ(text.str(), "Mismatch: get_variables\n");
  }
}

// A directive whose every run takes CPU time: it waits until the process CPU clock moves.
class ClockedDirective : public ActionCommand {
 public:
  std::ostream& print(std::ostream& ostr) const override { return ostr << "clocked"; }
  void exec(MasterObj&, BlockedOperator&, double&) override {
    timespec start, now;
    read_cpu_clock(start);
    // Spinning uses CPU time itself, so the process clock is bound to move; a sleep would not
    // advance it. This makes a timed run's total greater than zero however coarse the clock is.
    do read_cpu_clock(now);
    while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
    runs++;
  }
  // Counts the runs independently of the timer, so that a timer left at zero cannot be mistaken
  // for a directive that never ran.
  int runs = 0;
};

// The directive's timer is entered once per run while the profile is selected, and not at
// all otherwise: the other categories leave it at zero, and selecting the profile between
// runs times the runs from then on.
TEST(PulseProgram, DirectiveTimerRunsUnderTheProfileOnly) {
  // The verbosity settings are globals. Their values are saved when restore is constructed, so it
  // must stand before the first change, and its destructor puts them back on leaving the test,
  // also by an exception.
  struct VerboseGuard {
    int mask = verbose, level = verbose_level;
    ~VerboseGuard() {
      verbose = mask;
      verbose_level = level;
    }
  } restore;
  verbose_level = 1;
  ClockedDirective directive;
  MasterObj master;
  BlockedOperator sigma;
  double t = 0.0;
  // exec_action advances the step by one per run, timed or not: from 1 to 3 after two runs and to
  // 7 after six.
  size_t step = 1;

  verbose = VER_DEFAULT | VER_PARSE;
  exec_action(directive, master, sigma, t, step);
  exec_action(directive, master, sigma, t, step);
  EXPECT_EQ(directive.runs, 2);
  EXPECT_EQ(step, 3u);
  EXPECT_EQ(directive.timer().count(), 0u);
  EXPECT_EQ(directive.timer().total(), 0.0);

  // The same directive goes on, so its third run is the first one timed and the count becomes 1,
  // not 3.
  verbose |= VER_PROFILE;
  exec_action(directive, master, sigma, t, step);
  EXPECT_EQ(directive.timer().count(), 1u);
  EXPECT_FALSE(directive.timer().isactive());
  const double first = directive.timer().total();
  EXPECT_GT(first, 0.0);
  exec_action(directive, master, sigma, t, step);
  EXPECT_EQ(directive.timer().count(), 2u);
  EXPECT_GT(directive.timer().total(), first);

  // Plain assignment drops the other categories, which shows that the profile needs none of them
  // to be timed.
  verbose = VER_PROFILE;
  exec_action(directive, master, sigma, t, step);
  EXPECT_EQ(directive.timer().count(), 3u) << "the profile on its own";

  verbose = VER_GEN;
  // The total is compared exactly, since a timer that is not entered must keep its value to the
  // last bit. Of the six runs three are timed.
  const double timed = directive.timer().total();
  exec_action(directive, master, sigma, t, step);
  EXPECT_EQ(directive.timer().count(), 3u);
  EXPECT_EQ(directive.timer().total(), timed);
  EXPECT_EQ(directive.runs, 6);
  EXPECT_EQ(step, 7u);
}

// The library's phase-modulation and synchronisation-hint warnings print once (kind 4) unless
// a flag sets the kind of every warning.
TEST(PulseProgram, SequenceWarningGroupsPrintOnce) {
  struct Case {
    std::vector<std::string> flags;
    const char* kinds;
  };
  // Each flag moves both groups alike, away from the 4 they have without flags.
  const Case cases[] = {{{}, "4 4\n"}, {{"-debug"}, "2 2\n"}, {{"-silent"}, "1 1\n"}, {{"-nochecks"}, "0 0\n"}};
  for (const Case& c : cases) {
    const auto run = pulseq_testing::run_inspecting(
        pulseq_testing::case_input("1H", ""),
        [](MasterObj&) {
          std::cout << korvex::phasemodulation_warnings.effective_type() << ' '
                    << korvex::sync_hint_warnings.effective_type() << '\n';
        },
        c.flags);
    // Takes the last line only, as earlier output may precede it. Starting at size - 2 skips the
    // final newline: in "x\n4 4\n" the search finds the newline at 1 and the text from 2 on is "4
    // 4\n". With no earlier newline, npos + 1 wraps to 0 and the whole output is kept.
    const std::string out = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    EXPECT_EQ(out, c.kinds) << (c.flags.empty() ? "" : c.flags[0]) << run.err;
  }
}

}  // namespace PulseProgram_test
}  // namespace korvex
