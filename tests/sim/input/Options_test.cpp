// The option table, -enable:/-disable:, the verbose mask and the warning kinds.
#include "sim/input/Options.h"

#include <gtest/gtest.h>

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"

namespace options_test {

// The option values seen here are 0 for disabled, 1 as the starting value and 2 for enabled by a
// flag, so an explicit choice can be told from the default.
int cache = 1, periodic = 1, edmatching = 1;

// The table holds the three options of this file alone while a test runs.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table keeps pointers, so parsing a flag changes these variables directly.
    get_option_flags()["cache"] = &cache;
    get_option_flags()["periodic"] = &periodic;
    get_option_flags()["EDmatching"] = &edmatching;
    set_all_options(1);
    verbose = 0;
  }
  void TearDown() override { verbose = saved_verbose; }

  // Member initialisers run before SetUp, so this holds the mask from before it is zeroed.
  const int saved_verbose = verbose;
  const qarvel_testing::OptionTableGuard table;
};

TEST_F(Options, EnableAndDisable) {
  bool disabled = false;
  EXPECT_TRUE(parse_enable_flag("-disable:cache", disabled));
  EXPECT_TRUE(disabled);
  EXPECT_EQ(cache, 0);
  // Cleared by hand, so that the next check shows -enable: leaving it false.
  disabled = false;
  EXPECT_TRUE(parse_enable_flag("-enable:cache", disabled));
  EXPECT_FALSE(disabled);
  EXPECT_EQ(cache, 2);
  // A flag of another form gives false and no error, so the caller can try it elsewhere.
  EXPECT_FALSE(parse_enable_flag("-enablecache", disabled));
  EXPECT_FALSE(parse_enable_flag("-verbose", disabled));
  // the first pass over the flags ignores options not registered yet
  EXPECT_TRUE(parse_enable_flag("-enable:later", disabled, true));
  // With the lenient argument an unknown option is still reported as not set, although
  // parse_enable_flag accepted its flag.
  EXPECT_FALSE(set_option("later", 2, true));
  set_all_options(0);
  EXPECT_EQ(periodic, 0);
  EXPECT_EQ(edmatching, 0);
}

TEST_F(Options, UnknownOptionListsTheTableInOrder) {
  // The name is quoted and the flag named, so that an empty name or a trailing blank shows.
  struct Case {
    const char* flag;
    const char* first_line;
  };
  const Case cases[] = {
      {"-enable:nosuch", "Unrecognised option flag: 'nosuch' \\(in -enable:nosuch\\)"},
      {"-disable:", "Unrecognised option flag: '' \\(in -disable:\\)"},
      {"-enable:cache ", "Unrecognised option flag: 'cache ' \\(in -enable:cache \\)"},
  };
  for (const Case& c : cases) {
    bool disabled = false;
    // The anchors make the pattern cover the whole output. Capitals sort before small letters,
    // which puts EDmatching first in the list.
    EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_enable_flag(c.flag, disabled); }),
                ::testing::ExitedWithCode(3),
                std::string("^") + c.first_line + "\nAllowed values are: EDmatching cache periodic\n$")
        << c.flag;
  }
}

TEST_F(Options, VerboseFlags) {
  struct Case {
    std::vector<const char*> flags;
    int mask;
  };
  // A plain -verbose sets the mask to 25 (general 1, powder 8, optimise 16), whereas a category
  // adds its bit. So profile after it gives 25 + 64 = 89, but parse before it is overwritten and
  // leaves 25.
  const Case cases[] = {
      {{"-verbose:profile"}, 64},
      {{"-verbose", "-verbose:profile"}, 89},
      {{"-verbose:parse", "-verbose"}, 25},
      {{"-verbose:general", "-verbose:powder"}, 9},
  };
  for (const Case& c : cases) {
    // Categories add up, so each case has to start from an empty mask.
    verbose = 0;
    for (const char* flag : c.flags) EXPECT_TRUE(parse_verbose_flag(flag)) << flag;
    EXPECT_EQ(verbose, c.mask);
  }
  // A longer word is simply not this flag, while an unknown category after the colon ends the
  // program.
  EXPECT_FALSE(parse_verbose_flag("-verbosely"));
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_verbose_flag("-verbose:chatty"); }),
              ::testing::ExitedWithCode(3),
              "^Unknown category in -verbose:chatty: allowed are -verbose:general "
              "-verbose:powder -verbose:optimise -verbose:parse -verbose:profile\n$");
}

TEST_F(Options, VerboseDirectiveReplacesTheMask) {
  // The directive starts from nothing, unlike the flags: the result is 32 and not 64 + 32 = 96.
  verbose = VER_PROFILE;
  char line[] = "-parse";
  parser_setline(line);
  verbose_directive();
  EXPECT_EQ(verbose, 32);
  char two[] = "-general -optimise";
  parser_setline(two);
  verbose_directive();
  EXPECT_EQ(verbose, 17);
  // Without arguments the directive gives the same mask as a plain -verbose.
  parser_setline(nullptr);
  verbose_directive();
  EXPECT_EQ(verbose, 25);
  // A repeated flag is an input error (thrown, as inside the interactive prompt).
  char twice[] = "-parse -parse";
  parser_setline(twice);
  interactive_optimisation = true;
  EXPECT_THROW(verbose_directive(), korvex::Failed);
  // The switch is process-wide; left on, later tests would see errors thrown where they expect an
  // exit.
  interactive_optimisation = false;
}

TEST_F(Options, MatchFlag) {
  bool flag = false;
  // The whole word after the dash has to match, and the flag is left alone when it does not.
  EXPECT_FALSE(match_flag(flag, "-debugx", "debug"));
  EXPECT_FALSE(match_flag(flag, "debug", "debug"));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(match_flag(flag, "-debug", "debug"));
  EXPECT_TRUE(flag);
}

TEST_F(Options, WarningKindsReachInheritingWarnings) {
  static ContextWarning<korvex::Failed> child("child warning", &program_warning, 3);
  static ContextWarning<korvex::Failed> once_child("once warning", &program_warning_once, 3);
  korvex::testing::Capture errors(std::cerr);
  // Kind 1 prints nothing but still counts the raise, and it reaches the library's root warning
  // too. Kind 0 disables the warnings.
  set_warning_kinds(1);
  child.raise();
  once_child.raise();
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(child.count(), 1u);
  EXPECT_EQ(korvex::warning_root.effective_type(), 1);
  set_warning_kinds(0);
  EXPECT_FALSE(child.enabled());
  set_warning_kinds(2);
  child.raise();
  // Kind 2 prints at every raise. It overrides the once-only parent as well, so this warning
  // appears twice.
  once_child.raise();
  once_child.raise();
  EXPECT_EQ(errors.text(), "Warning: child warning\nWarning: once warning\nWarning: once warning\n");
  // The kinds are process-wide and not covered by the fixture, so the test sets them again itself,
  // with 4 for the once-only parent.
  program_warning.type(2);
  program_warning_once.type(4);
  korvex::warning_root.type(2);
}

TEST_F(Options, LibraryVersion) {
  korvex::testing::Capture errors(std::cerr);
  check_library_version("2.1", "2.1");
  // The first argument is the version found and the second the one expected; an equal or newer one
  // passes, an older one gives a warning.
  check_library_version("2.2", "2.1");
  EXPECT_EQ(errors.text(), "");
  check_library_version("2.0", "2.1");
  EXPECT_EQ(errors.text(),
            "Warning: Potential incompatibility between korvex versions Found V2.0, but expecting "
            "V2.1\n");
}

}  // namespace options_test
