// Raising, counting, printing, inheritance and escalation of warnings; the library's root
// warnings and the thread and context prefixes.
#include "korvex/Warnings"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace korvex {
namespace warnings_test {

// Made by this unit's static initialisation, which need not run after the library's:
// the roots must already be in place.
std::ostringstream early_stream;
// Declared after early_stream because objects in one unit are initialised in order of declaration,
// and the warning refers to the stream. Type 3 makes it look up its type through the group, so the
// lookup already has to work at this point.
Warning<Failed> early_warning("early", &format_warning_group, 3, early_stream);
// The values are only recorded here and are checked later by the first test, when the test
// framework is running.
const int early_effective_type = early_warning.effective_type();
const int early_error_type = error_warning_root.effective_type();
// A lambda called on the spot, to run a statement during static initialisation. Type 1 counts
// without printing, which is why the stream is still empty later.
const bool early_raised = [] {
  early_warning.raise_as(1);
  return true;
}();

TEST(Warnings, RootsUsableByStaticInitialisers) {
  EXPECT_TRUE(early_raised);
  EXPECT_EQ(early_effective_type, 2) << "format_warning_group inherits warning_root's type 2";
  EXPECT_EQ(early_error_type, 5);
  EXPECT_EQ(early_warning.count(), 1u);
  EXPECT_EQ(early_stream.str(), "");
}

// One call of raise: the text added to the warning's own, possibly null, and whether repeats are
// judged by that text.
struct Raise {
  const char* extra;
  bool unique;
};

// One warning below one parent: their types, the calls to make, and then the exact output and the
// count expected on the warning and its parent alike.
struct KindCase {
  const char* name;
  int parent_type;
  int type;
  std::vector<Raise> raises;
  std::string printed;
  size_t count;
};

TEST(Warnings, KindsPrintAndCount) {
  const std::string once = " (future warnings of this type suppressed)\n";
  const std::string identical = " (future identical warnings suppressed)\n";
  // In the row for distinct texts, "a", "b", "a" are raised with the unique flag: the first two
  // print, and the third is already known and only counted. So two lines appear but the count is
  // 3. In the last row null and "" are the same text, so three raises print once.
  const KindCase cases[] = {
      {"0 ignore", 2, 0, {{" x", false}, {" x", true}}, "", 0},
      {"1 count", 2, 1, {{" x", false}, {nullptr, false}, {" x", true}}, "", 3},
      {"2 print with extra",
       0,
       2,
       {{" extra", false}, {" extra", false}},
       "Warning: text extra\nWarning: text extra\n",
       2},
      {"2 print without extra", 0, 2, {{nullptr, false}}, "Warning: text\n", 1},
      {"2 print ignores unique",
       0,
       2,
       {{"a", true}, {"a", true}},
       "Warning: texta\nWarning: texta\n",
       2},
      {"3 inherits print", 2, 3, {{" extra", false}}, "Warning: text extra\n", 1},
      {"3 inherits ignore", 0, 3, {{" extra", false}, {nullptr, true}}, "", 0},
      {"3 inherits count", 1, 3, {{" extra", false}}, "", 1},
      {"3 inherits print once",
       4,
       3,
       {{nullptr, false}, {nullptr, false}},
       "Warning: text" + once,
       2},
      {"4 once",
       2,
       4,
       {{" first", false}, {" second", false}, {" third", false}},
       "Warning: text first" + once,
       3},
      {"4 once per distinct text",
       2,
       4,
       {{"a", true}, {"b", true}, {"a", true}},
       "Warning: texta" + identical + "Warning: textb" + identical,
       3},
      {"4 unique null is empty text",
       2,
       4,
       {{nullptr, true}, {"", true}, {nullptr, true}},
       "Warning: text" + identical,
       3},
  };
  for (const KindCase& c : cases) {
    // Fresh objects for each row, so neither counts nor the memory of what was already printed
    // carry over.
    BaseWarning parent(c.parent_type);
    std::ostringstream out;
    Warning<Failed> warning("text", &parent, c.type, out);
    for (const Raise& r : c.raises) warning.raise(r.extra, r.unique);
    EXPECT_EQ(out.str(), c.printed) << c.name;
    EXPECT_EQ(warning.count(), c.count) << c.name;
    EXPECT_EQ(parent.count(), c.count) << c.name << ": the parent counts every counted raise";
    // Only an effective type of 0 disables a warning. Each row raises at least once, so in this
    // table a count of 0 means just that.
    EXPECT_EQ(warning.enabled(), c.count != 0) << c.name;
  }
}

TEST(Warnings, ResetRearmsPrintOnce) {
  BaseWarning root(2);
  std::ostringstream out;
  Warning<Failed> warning("once", &root, 4, out);
  for (int i = 0; i < 3; ++i) warning.raise();
  EXPECT_EQ(warning.count(), 3u);
  // Clears the count and the memory that the warning was printed, so the next raise prints again.
  warning.reset();
  EXPECT_EQ(warning.count(), 0u);
  EXPECT_EQ(root.count(), 3u) << "reset touches this warning only";
  warning.raise(" again");
  EXPECT_EQ(out.str(),
            "Warning: once (future warnings of this type suppressed)\n"
            "Warning: once again (future warnings of this type suppressed)\n");

  std::ostringstream unique_out;
  Warning<Failed> unique("u:", &root, 4, unique_out);
  unique.raise("a", true);
  unique.raise("a", true);
  // The texts already seen are forgotten too, so the same "a" prints a second time.
  unique.reset();
  unique.raise("a", true);
  EXPECT_EQ(unique_out.str(),
            "Warning: u:a (future identical warnings suppressed)\n"
            "Warning: u:a (future identical warnings suppressed)\n");
}

TEST(Warnings, CountsOnEveryAncestor) {
  BaseWarning root(1);
  // Inherits type 1 from the root, so the whole tree counts silently and the stream must stay
  // empty.
  BaseWarning group(&root, 3);
  std::ostringstream out;
  Warning<Failed> first("first", &group, 1, out);
  Warning<Failed> second("second", &group, 3, out);
  Warning<Failed> silent("silent", &group, 0, out);
  first.raise();
  first.raise();
  second.raise();
  silent.raise();
  Warning<Failed> direct("direct", &root, 1, out);
  direct.raise();
  EXPECT_EQ(first.count(), 2u);
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(silent.count(), 0u);
  // Two raises of first and one of second; silent has type 0 and reaches no ancestor.
  EXPECT_EQ(group.count(), 3u);
  // The three raises from the group plus the one from direct, which hangs on the root itself.
  EXPECT_EQ(root.count(), 4u);
  EXPECT_EQ(out.str(), "");
}

TEST(Warnings, InheritanceFollowsTheFirstNonInheritingAncestor) {
  BaseWarning root(4);
  BaseWarning group(&root, 3);
  Warning<Failed> child("child", &group, 3);
  // The lookup passes the group, which inherits as well, and ends at the root.
  EXPECT_EQ(child.effective_type(), 4);
  // The type is looked up when asked for, not stored at construction, so a change at the root
  // reaches a warning made earlier.
  root.type(0);
  EXPECT_EQ(child.effective_type(), 0);
  EXPECT_FALSE(child.enabled());
  // The group now has a type of its own, so the lookup stops there and the root's 0 no longer
  // matters.
  group.type(1);
  EXPECT_EQ(child.effective_type(), 1);
  child.type(2);
  EXPECT_EQ(child.effective_type(), 2);
  child.type(3);
  EXPECT_EQ(child.effective_type(), 1);
  // Constructed from a pointer to another warning, which becomes its parent; the lookup goes
  // through child to the group and finds 1.
  const Warning<Failed> duplicate(&child);
  EXPECT_EQ(duplicate.effective_type(), 1) << "a duplicate behaves as its parent";
}

TEST(Warnings, InheritingWithoutParentIsRefused) {
  // The constructors are wrapped in functions so that one loop can run them and check that all of
  // them refuse with the same message.
  const std::function<void()> refused[] = {
      [] { BaseWarning root(3); },
      [] { Warning<Failed> root(3); },
      [] { Warning<InternalError> orphan("orphan", nullptr, 3); },
      [] {
        std::ostringstream out;
        Warning<Failed> orphan("orphan", nullptr, 3, out);
      },
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    try {
      refused[i]();
      ADD_FAILURE() << "constructor " << i << ": nothing thrown";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), "BaseWarning::type - no parent to inherit from")
          << "constructor " << i;
    }
  }
  BaseWarning root(4);
  try {
    // The setter keeps the same rule as the constructors: type 3 needs a parent.
    root.type(3);
    ADD_FAILURE() << "type(3) on a root: nothing thrown";
  } catch (const InvalidParameter& exc) {
    EXPECT_STREQ(exc.message(), "BaseWarning::type - no parent to inherit from");
  }
  EXPECT_EQ(root.effective_type(), 4) << "the old type is kept";
}

// Checks for one exception class that type 5 throws it, whether set on the warning or inherited,
// and that throwing leaves no trace in counts or output.
template <typename E>
void expect_escalation(const char* name) {
  BaseWarning root(1);
  std::ostringstream out;
  Warning<E> own("fatal text", &root, 5, out);
  Warning<E> inherited("inherited text", &error_warning_root, 3, out);
  // This root belongs to the library and is shared with the other tests, so its count is compared
  // with an earlier reading and not with 0.
  const size_t error_root_count = error_warning_root.count();
  // The second round shows that a raise which threw does not silence the next one.
  for (int round = 0; round < 2; ++round) {
    try {
      own.raise(" extra", true);
      ADD_FAILURE() << name << ": type 5 threw nothing";
    } catch (const E& exc) {
      // The extra text is left out of the exception; only the text fixed at construction arrives.
      EXPECT_STREQ(exc.message(), "fatal text") << name;
    }
    try {
      inherited.raise(" extra");
      ADD_FAILURE() << name << ": inherited type 5 threw nothing";
    } catch (const E& exc) {
      EXPECT_STREQ(exc.message(), "inherited text") << name;
    }
  }
  EXPECT_EQ(own.count(), 0u) << name;
  EXPECT_EQ(inherited.count(), 0u) << name;
  EXPECT_EQ(root.count(), 0u) << name;
  EXPECT_EQ(error_warning_root.count(), error_root_count) << name;
  EXPECT_EQ(out.str(), "") << name;
}

TEST(Warnings, TypeFiveThrowsTheTextAlone) {
  expect_escalation<Failed>("Failed");
  expect_escalation<InternalError>("InternalError");
  expect_escalation<InvalidParameter>("InvalidParameter");
}

TEST(Warnings, ExplicitTypes) {
  BaseWarning root(2);
  std::ostringstream out;
  Warning<Failed> warning("w", &root, 0, out);
  // The type given replaces the warning's own 0 for this call alone, so it prints and counts.
  warning.raise_with_type(2, " forced");
  warning.raise_as(3, " own type");  // effective type 0: nothing
  // Counts without printing. Together with the forced raise this makes 2; the raise with type 3
  // resolved to 0 and added nothing.
  warning.raise_as(1);
  EXPECT_EQ(out.str(), "Warning: w forced\n");
  EXPECT_EQ(warning.count(), 2u);
  // Throws before anything is counted, so the count below is still 2.
  EXPECT_THROW(warning.raise_as(5), Failed);
  warning.raise_with_type(0, " never");
  EXPECT_EQ(warning.count(), 2u);
}

TEST(Warnings, InvalidTypeReachingTheGenericStep) {
  BaseWarning root(2);
  std::ostringstream out;
  Warning<Failed> warning("w", &root, 2, out);
  // Built from a null parent without validation: type 3 with nothing to inherit from.
  Warning<Failed> orphan(nullptr);
  struct Case {
    const char* name;
    std::function<void()> raise;
  };
  // raise_as resolves type 3 through the warning itself, but raise_with_type takes the number
  // literally, so there a 3 is invalid. The generic step also refuses 0, which its callers have to
  // filter out before.
  const Case cases[] = {
      {"type 6", [&] { warning.raise_with_type(6); }},
      {"type -1", [&] { warning.raise_as(-1); }},
      {"type 3 given explicitly", [&] { warning.raise_with_type(3); }},
      {"generic step with type 0", [&] { warning.raise_generic(0, nullptr, false); }},
      {"orphan of type 3", [&] { orphan.raise(); }},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const InternalError& exc) {
      EXPECT_STREQ(exc.message(), "BaseWarning::raise_generic") << c.name;
    }
  }
  // The refusal comes before any counting, on the warning as well as on its root.
  EXPECT_EQ(warning.count(), 0u);
  EXPECT_EQ(orphan.count(), 0u);
  EXPECT_EQ(root.count(), 0u);
  EXPECT_EQ(out.str(), "");
}

TEST(Warnings, Summary) {
  struct Case {
    int raises;
    const char* line;
  };
  // Only a count of exactly 1 takes the singular; 11 checks that the whole number decides and not
  // its last digit.
  const Case cases[] = {{0, "'summed' warning never raised\n"},
                        {1, "'summed' warning raised 1 time\n"},
                        {2, "'summed' warning raised 2 times\n"},
                        {11, "'summed' warning raised 11 times\n"}};
  for (const Case& c : cases) {
    BaseWarning root(1);
    std::ostringstream out;
    // Inherits type 1, so raising prints nothing and the stream holds the summary line alone.
    Warning<Failed> warning("summed", &root, 3, out);
    for (int i = 0; i < c.raises; ++i) warning.raise();
    warning.summary();
    EXPECT_EQ(out.str(), c.line) << c.raises << " raises";
  }
  std::ostringstream out;
  Warning<Failed> printed("p", &warning_root, 2, out);
  printed.raise(" x");
  printed.summary();
  // The summary goes to the same stream as the warning, after the line printed when it was raised.
  EXPECT_EQ(out.str(), "Warning: p x\n'p' warning raised 1 time\n");
}

TEST(Warnings, LibraryRoots) {
  EXPECT_EQ(warning_root.effective_type(), 2);
  EXPECT_EQ(format_warning_group.effective_type(), 2);
  EXPECT_EQ(error_warning_root.effective_type(), 5);
  // The library's roots gather counts from other tests in this program, so only differences from
  // these readings can be checked.
  const size_t root_before = warning_root.count();
  const size_t group_before = format_warning_group.count();
  std::ostringstream out;
  Warning<Failed> format("format", &format_warning_group, 3, out);
  format.raise(" in file");
  EXPECT_EQ(out.str(), "Warning: format in file\n");
  EXPECT_EQ(format_warning_group.count(), group_before + 1);
  EXPECT_EQ(warning_root.count(), root_before + 1);
  // format inherits through the group, so this silences it: the next raise is counted but not
  // printed.
  warning_root.type(1);
  format.raise();
  // The root is shared by the whole program, so type 2 has to be put back for the tests that
  // follow.
  warning_root.type(2);
  EXPECT_EQ(out.str(), "Warning: format in file\n");
  EXPECT_EQ(warning_root.count(), root_before + 2);
  ::testing::internal::CaptureStderr();
  warning_root.summary();
  // Built from the current count, because the total depends on which tests have run before.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "'' warning raised " + std::to_string(warning_root.count()) + " time" +
                (warning_root.count() > 1 ? "s" : "") + "\n");
}

TEST(Warnings, LibraryWarnings) {
  // The two warnings differ in type, so their calls are wrapped in functions to fit into one
  // table.
  struct Case {
    const char* name;
    std::function<void(const char*)> raise;
    std::function<void()> summary;
    std::function<void()> reset;
    const char* text;
  };
  const Case cases[] = {
      {"counter", [](const char* extra) { counter_negative_warning().raise(extra); },
       [] { counter_negative_warning().summary(); }, [] { counter_negative_warning().reset(); },
       "counter has gone negative!"},
      {"parallel log", [](const char* extra) { parallel_log_warning().raise(extra); },
       [] { parallel_log_warning().summary(); }, [] { parallel_log_warning().reset(); },
       "Failed to open log file for parallel controller. Logging output will be discarded or "
       "written to standard out depending on verbose level"},
  };
  for (const Case& c : cases) {
    const std::string text(c.text);
    // An earlier test may have raised this warning; without the reset the first summary would not
    // say "never raised". The root keeps its count, so that is read separately.
    c.reset();
    const size_t root_before = warning_root.count();
    ::testing::internal::CaptureStderr();
    c.summary();
    c.raise(": /tmp/log");
    c.summary();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "'" + text + "' warning never raised\nWarning: " + text + ": /tmp/log\n'" + text +
                  "' warning raised 1 time\n")
        << c.name;
    EXPECT_EQ(warning_root.count(), root_before + 1) << c.name;
  }
  // The function hands out the same object each time; otherwise the counts and the reset above
  // would not belong together.
  EXPECT_EQ(&counter_negative_warning(), &counter_negative_warning());
  // Turns both into errors through inheritance, which shows the exception class that belongs to
  // each.
  warning_root.type(5);
  EXPECT_THROW(counter_negative_warning().raise(), InternalError);
  EXPECT_THROW(parallel_log_warning().raise(), Failed);
  warning_root.type(2);
}

// A warning made at exit-test time, after the static that raises it at exit.
StaticWarning<Warning<Failed>>* late_warning = nullptr;

// Raises, from a static destroyed after everything made later, warnings made after it.
struct LateRaiser {
  ~LateRaiser() {
    counter_negative_warning().raise(" (at exit)");
    (*late_warning)->raise();
    // Two, one for each warning raised in this destructor, because the test resets the root just
    // before exiting.
    std::fprintf(stderr, "root count %zu\n", warning_root.count());
  }
};

TEST(WarningsDeathTest, UsableFromDestructorsOfStatics) {
  // The statement runs in a child process, so the exit and the resets do not touch this one.
  // Statics are destroyed in reverse order of construction: late is made after raiser and is
  // destroyed first, yet raiser still raises it. The pattern is anchored at both ends, so no other
  // output may appear.
  EXPECT_EXIT(
      {
        static LateRaiser raiser;
        static StaticWarning<Warning<Failed>> late("late", &warning_root, 3);
        late_warning = &late;
        warning_root.reset();
        counter_negative_warning().reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^Warning: counter has gone negative! \\(at exit\\)\nWarning: late\nroot count 2\n$");
}

// Prefix hooks of a program, with process index 2 and an open input position.
std::ostream& test_thread_prefix(std::ostream& ostr) { return ostr << "T" << 2 + 1 << ": "; }
// The flag most recently passed to the hook below, so that a test can see how it was called.
bool context_flag_seen = true;
std::ostream& test_printcontext(std::ostream& ostr, bool name_item) {
  context_flag_seen = name_item;
  // The context hook writes the thread prefix itself, so the prefix comes before the position in
  // the line.
  print_thread_prefix(ostr);
  return ostr << "At line 4 of \"x.in\": ";
}

class WarningsPrefix : public ::testing::Test {
 protected:
  // The hooks are global. Removing them here, which also happens after a failed test, keeps them
  // from showing up in the output of later tests.
  void TearDown() override {
    set_thread_prefix_hook(nullptr);
    set_printcontext_hook(nullptr);
  }
  // Made anew for each test, so type and count start the same and the library's roots are not
  // touched.
  BaseWarning root{2};
  std::ostringstream out;
};

TEST_F(WarningsPrefix, DefaultsWriteNothing) {
  ThreadWarning<Failed> thread("thread", &root, 2, out);
  ContextWarning<Failed> context("context", &root, 4, out);
  thread.raise(" x");
  context.raise();
  EXPECT_EQ(out.str(),
            "Warning: thread x\nWarning: context (future warnings of this type suppressed)\n");
  std::ostringstream direct;
  print_thread_prefix(direct);
  // Called directly, without a warning: with no hooks installed both functions write nothing, even
  // when asked to name the item.
  parser_printcontext(direct, true);
  EXPECT_EQ(direct.str(), "");
}

TEST_F(WarningsPrefix, InstalledHooksArePrinted) {
  set_thread_prefix_hook(test_thread_prefix);
  ThreadWarning<InternalError> thread("thread", &root, 2, out);
  ContextWarning<Failed> context("context", &root, 3, out);
  // A plain warning as a control: it must not pick up the prefix although the hook is installed.
  Warning<Failed> plain("plain", &root, 2, out);
  thread.raise(" x");
  // No context hook is set yet, but the line still gets the thread prefix, so the default context
  // output includes it.
  context.raise(" y");
  plain.raise();
  EXPECT_EQ(out.str(),
            "T3: Warning: thread x\n"
            "T3: Warning: context y\n"
            "Warning: plain\n");

  out.str("");
  // The setter returns the hook it replaces, which is kept so that it can be put back further
  // down.
  const printcontext_hook_t previous = set_printcontext_hook(test_printcontext);
  // Set to true first, so that a false afterwards can only come from the hook having been called.
  context_flag_seen = true;
  context.raise();
  EXPECT_FALSE(context_flag_seen) << "context warnings do not name the item";
  ThreadWarning<InvalidParameter> once("once", &root, 4, out);
  once.raise("a", true);
  // The same text again: it is suppressed as a whole, so no prefix is left behind on its own.
  once.raise("a", true);
  EXPECT_EQ(out.str(),
            "T3: At line 4 of \"x.in\": Warning: context\n"
            "T3: Warning: oncea (future identical warnings suppressed)\n");

  // Puts the earlier hook back and gets the test's own one in return, which proves that it was
  // installed.
  EXPECT_EQ(set_printcontext_hook(previous), test_printcontext);
  out.str("");
  context.raise();
  // The position is gone again while the thread prefix stays, so the two hooks are independent.
  EXPECT_EQ(out.str(), "T3: Warning: context\n");
  thread.type(5);
  // With type 5 a warning that prints a prefix throws its own exception class like any other.
  EXPECT_THROW(thread.raise(), InternalError);
}

}  // namespace warnings_test
}  // namespace korvex
