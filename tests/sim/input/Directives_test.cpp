// Handler entries, keyword tables, the reports of the block parsers and command lists.
#include "sim/input/Directives.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "korvex/Exceptions"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"

namespace directives_test {

// While one of these lives, an input error reaches the test as an exception. Without it the
// reports below end the program with status 3, which the EXPECT_EXIT cases rely on. The destructor
// sets the flag to false rather than to its former value, so a nested object would switch throwing
// off for the outer scope too.
struct ThrowingErrors {
  ThrowingErrors() { interactive_optimisation = true; }
  ~ThrowingErrors() { interactive_optimisation = false; }
};

int plain_runs = 0;
int last_argument = -1;
void plain_handler() { ++plain_runs; }
void argument_handler(int argument) { last_argument = argument; }

TEST(Directives, EntriesRunTheirHandler) {
  ThrowingErrors throwing;
  plain_runs = 0;  // other tests run the handler too
  // The flag true makes the entry reusable: after two runs, used is still false. With false, as
  // for with_argument below, the first run sets used and the second is refused.
  par_t reusable(plain_handler, true);
  reusable.invoke();
  reusable.invoke();
  EXPECT_EQ(plain_runs, 2);
  EXPECT_FALSE(reusable.used);
  par_t with_argument(argument_handler, 7, false);
  with_argument.invoke();
  EXPECT_EQ(last_argument, 7);
  EXPECT_TRUE(with_argument.used);
  try {
    with_argument.invoke();
    // Reached if the second invoke returns normally, which would mean that the single use was not
    // enforced.
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "Can't reuse this directive");
  }
  // An entry without a handler is a fault of the program, not of the input, hence InternalError
  // and not InputError.
  par_t empty;
  EXPECT_THROW(empty.invoke(), korvex::InternalError);
}

TEST(Directives, HaveKey) {
  handler_table table{{"np", par_t(plain_handler, false)}};
  // havekey tells whether the entry has been run, not whether the key is present: np is in the
  // table and still gives false until invoke sets its flag.
  EXPECT_FALSE(havekey(table, "np"));
  table["np"].invoke();
  EXPECT_TRUE(havekey(table, "np"));
  // Asking for a key that the table lacks ends the program; it does not count as an unused
  // directive.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { havekey(table, "sw"); }),
              ::testing::ExitedWithCode(3), "^havekey: key doesn't exist: sw\n$");
}

TEST(Directives, UnrecognisedDirectivesSuggestCorrections) {
  struct Case {
    const char* word;
    const char* report;
  };
  // The reports are regular expressions, so the question mark is escaped. The anchors make each
  // one cover the whole output: frobnicate must give no line with a suggestion.
  const Case cases[] = {
      {"logfile", "^directive not recognised logfile\nCorrect to log_file\\?\n$"},
      {"auto_opt", "^directive not recognised auto_opt\nCorrect to autoopt\\?\n$"},
      {"minimize", "^directive not recognised minimize\nCorrect to minimise\\?\n$"},
      {"maximize", "^directive not recognised maximize\nCorrect to maximise\\?\n$"},
      {"addsignal", "^directive not recognised addsignal\nCorrect to addsignals\\?\n$"},
      {"frobnicate", "^directive not recognised frobnicate\n$"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(qarvel_testing::run_as_program([&] { report_unrecognised_directive(c.word); }),
                ::testing::ExitedWithCode(3), c.report)
        << c.word;
  // The second argument replaces the word "directive" at the start of the report.
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { report_unrecognised_directive("x", "command"); }),
      ::testing::ExitedWithCode(3), "^command not recognised x\n$");
}

TEST(Directives, NamedEntries) {
  // std::map keeps its keys sorted, which fixes the order "cp echo" in the expected listing.
  const std::map<std::string, int> sequences{{"cp", 1}, {"echo", 2}};
  EXPECT_EQ(find_named_entry(sequences, "echo", "sequence"), 2);
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { find_named_entry(sequences, "rf", "sequence"); }),
      ::testing::ExitedWithCode(3), "^sequence rf not found\nDefined entries are: cp echo\n$");
  // With false the line listing the defined entries is left out.
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { find_named_entry(sequences, "rf", "sequence", false); }),
      ::testing::ExitedWithCode(3), "^sequence rf not found\n$");
  // An empty table drops the listing line as well, although listing is on by default.
  const std::map<std::string, int> none;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { find_named_entry(none, "m", "matrix"); }),
              ::testing::ExitedWithCode(3), "^matrix m not found\n$");
}

TEST(Directives, IgnoredDirectiveDropsTheLine) {
  korvex::testing::Capture errors(std::cerr);
  char line[] = "anything at all";
  parser_setline(line);
  ignored_directive();
  // The warning alone is not enough: the words left on the line must be consumed, or they would
  // still count as arguments.
  EXPECT_FALSE(parser_haveargument());
  EXPECT_EQ(errors.text(), "Warning: instruction ignored\n");
}

class Step {
 public:
  virtual ~Step() = default;
  explicit Step(const char* name) : name_(name) {}
  const char* name() const { return name_; }

 private:
  // The pointer is kept without copying the text, so the name must outlive the step. The names
  // given here are string literals, which do.
  const char* name_;
};
std::ostream& operator<<(std::ostream& ostr, const Step& step) { return ostr << step.name(); }

// Both an item of the list and a control, so command_family can find the CommandControl part from
// a Step pointer.
class Repeat : public Step, public CommandControl {
 public:
  Repeat() : Step("repeat") {}
  const char* control_name() const override { return "repeat"; }
  void control_items(size_t count) override { items = count; }
  // Starts at a count that the list in the test cannot give, so an omitted control_items call
  // shows up.
  size_t items = 99;
};

// The caller owns the new step and has to delete it.
Step* make_step() { return new Step("step"); }
Step* make_failing() { throw korvex::InvalidParameter("step: bad duration"); }
Step* make_nothing() { return nullptr; }

TEST(Directives, CommandListsAndControls) {
  command_list<Step> list;
  std::ostringstream empty;
  print_command_list(empty, list);
  EXPECT_EQ(empty.str(), "(empty)\n");

  ThrowingErrors throwing;
  std::vector<size_t> controls;
  Repeat repeat;
  list.push_back(&repeat);
  // The stack of open controls holds list positions: repeat is item 0.
  controls.push_back(0);
  Step first("first"), second("second");
  list.push_back(&first);
  list.push_back(&second);
  EXPECT_FALSE(factor_read("pulse", list, controls));
  char line[] = "repeat";
  parser_setline(line);
  // The word left on the line names the control being closed. Position 0 is popped and
  // control_items gets the number of items after it: 3 in the list, less repeat itself, gives 2.
  EXPECT_TRUE(factor_read("end", list, controls));
  EXPECT_EQ(repeat.items, 2u);
  EXPECT_TRUE(controls.empty());
  char again[] = "repeat";
  parser_setline(again);
  // The previous call emptied the stack, so there is no open control to close.
  EXPECT_THROW(factor_read("end", list, controls), korvex::Failed);
  // Position 1 is first, a plain Step without a CommandControl part. A stack that points at such
  // an item is an internal fault, not an input error.
  controls.push_back(1);
  char other[] = "repeat";
  parser_setline(other);
  EXPECT_THROW(factor_read("end", list, controls), korvex::InternalError);

  std::ostringstream printed;
  print_command_list(printed, list);
  EXPECT_EQ(printed.str(), "repeat\nfirst\nsecond\n");
  EXPECT_EQ(command_family<Step>::control(&first), nullptr);
  // With two base classes the CommandControl part has its own address within Repeat; the cast
  // gives the adjusted pointer to compare with.
  EXPECT_EQ(command_family<Step>::control(&repeat), static_cast<CommandControl*>(&repeat));
}

TEST(Directives, FactoryCalls) {
  auto table = make_keyword_table<Step* (*)()>();
  table["step"] = make_step;
  table["nothing"] = make_nothing;
  table["fails"] = make_failing;
  // No line is set, so no words can be left over after the factory has run.
  parser_setline(nullptr);
  Step* step = make_command("step", table);
  ASSERT_NE(step, nullptr);
  EXPECT_STREQ(step->name(), "step");
  delete step;
  // A factory may return null, and make_command hands it on without reporting an error.
  EXPECT_EQ(make_command("nothing", table), nullptr);
  char extra[] = "left over";
  parser_setline(extra);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { make_command("step", table); }),
              ::testing::ExitedWithCode(3), "^too many arguments\n$");
  // The death tests run in a child process, so "left over" is still the current line here. The
  // report of the factory's exception comes alone, without "too many arguments".
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { make_command("fails", table); }),
              ::testing::ExitedWithCode(3), "^Invalid parameter: step: bad duration\n\n$");
  // The suggestions do not look into this table: stpe is one swap away from step and still gets no
  // correction.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { make_command("stpe", table); }),
              ::testing::ExitedWithCode(3), "^directive not recognised stpe\n$");
}

}  // namespace directives_test
