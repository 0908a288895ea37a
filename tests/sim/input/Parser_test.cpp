// Frames and their positions, the search path and the error exits of the reader.
#include "sim/input/Parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "korvex/Exceptions"
#include "sim/input/Includes.h"
#include "sim/input/InputError.h"
#include "sim/input/ProgramServices.h"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"

namespace parser_test {

// Collects what the frame prints, so that positions can be compared as strings.
std::string position(const input_frame& frame) {
  std::ostringstream ostr;
  frame.print_position(ostr);
  return ostr.str();
}

std::string name_form(const input_frame& frame) {
  std::ostringstream ostr;
  frame.print_name(ostr);
  return ostr.str();
}

TEST(Parser, FramePositions) {
  input_frame frame("test.in");
  // No line has been read yet, so there is no number to give.
  EXPECT_EQ(position(frame), "start of test.in");
  frame.line = 4;
  frame.nlines = 1;
  EXPECT_EQ(position(frame), "line 4 of test.in");
  // The line number is that of the last physical line, so a logical line of three that ends at 4
  // began at 4 - 3 + 1 = 2.
  frame.nlines = 3;
  EXPECT_EQ(position(frame), "lines 2-4 of test.in");
  EXPECT_EQ(name_form(frame), "test.in");
  // With a part of the file selected, its limits become part of the name.
  frame.first = 5;
  frame.stop = 9;
  EXPECT_EQ(name_form(frame), "test.in:5-9");
}

TEST(Parser, ReadsLogicalLines) {
  korvex::testing::TemporaryDirectory directory;
  // Blanks at the end of a line are dropped and those at its start kept. A backslash joins the
  // next line, also before a carriage return, so three lines give " two " + " three" + "four". A
  // line holding just a tab comes back empty, and the last one needs no line end.
  korvex::testing::write_bytes(directory.file("lines.in"),
                               "one   \n two \\\n three\\\r\nfour\n\t\nlast");
  input_frame frame(directory.file("lines.in"));
  ASSERT_TRUE(frame.open());
  input_context context;
  char buffer[MAXINPUTLINE];
  std::vector<std::string> lines;
  std::vector<std::string> positions;
  context.pushed.push_back("pushed");
  while (frame.readline(buffer, sizeof buffer, &context)) {
    lines.emplace_back(buffer);
    // The part from " of " on holds the temporary path, which differs from run to run.
    positions.push_back(position(frame).substr(0, position(frame).find(" of ")));
    if (lines.size() == 2) context.pushed.push_back("pushed later");
  }
  const std::vector<std::string> expected{"pushed", "one", "pushed later", " two  threefour", "",
                                          "last"};
  EXPECT_EQ(lines, expected);
  const std::vector<std::string> expected_positions{"start", "line 1", "line 1", "lines 2-4",
                                                    "line 5", "line 6"};
  EXPECT_EQ(positions, expected_positions);
  // Reaching the end of the file closes the frame without a separate call.
  EXPECT_FALSE(frame.isopen);
}

TEST(Parser, StripSuffix) {
  std::string name = "test.in";
  strip_suffix(name, ".in");
  EXPECT_EQ(name, "test");
  // A name without the suffix stays as it is, and so does one shorter than the suffix, as below.
  strip_suffix(name, ".in");
  EXPECT_EQ(name, "test");
  std::string short_name = "in";
  strip_suffix(short_name, ".in");
  EXPECT_EQ(short_name, "in");
}

TEST(Parser, ErrorsEndTheProgramOrThrowInTheOptimisationPrompt) {
  // The status is 3 unless the caller passes another one.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { input_error("bad thing"); }),
              ::testing::ExitedWithCode(3), "^bad thing\n$");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { input_error("cannot open", 4); }),
              ::testing::ExitedWithCode(4), "^cannot open\n$");
  // At the prompt the same errors throw, and the prompt reports the message alone.
  interactive_optimisation = true;
  try {
    input_error("bad thing");
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "bad thing");
  }
  try {
    // error_exit carries no text of its own, so the exception gets a stock message.
    error_exit(3);
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "Operation failed");
  }
  // Put back by hand, as these tests have no fixture to do it.
  interactive_optimisation = false;
}

// What an error report throws: the message, the position, the text main writes and the
// status, with the input open at line 2 of a file, after it closed, and at a directive
// that runs after the input closed.
TEST(Parser, ErrorsThrowWhatMainWrites) {
  korvex::testing::TemporaryDirectory directory;
  const std::string file = directory.file("run.in");
  korvex::testing::write_bytes(file, "par {\n  np 16\n}\n");
  struct Case {
    const char* name;
    // Plain function pointers suffice because the lambdas capture nothing.
    void (*raise)();
    const char* message;
    std::string position;  // "" or "line 2": of run.in
    const char* report;    // after "At <position>: " when there is a position
    int status;
  };
  const Case open_cases[] = {
      {"input_error", [] { input_error("bad thing"); }, "bad thing", "line 2", "bad thing\n", 3},
      {"input_error, status 4", [] { input_error(std::string("cannot write"), 4); }, "cannot write",
       "line 2", "cannot write\n", 4},
      {"error_exit (the caller wrote its text)", [] { error_exit(4); }, "Operation failed",
       "line 2", nullptr, 4},
      {"input_error_at a position while input is open",
       [] { input_error_at(std::string("line 9 of other.in"), "late"); }, "late", "line 2",
       "late\n", 3},
      {"input_error_at_position", [] { input_error_at_position("lines 4-9 of other.in", "x"); },
       "x", "lines 4-9 of other.in", "x\n", 3},
  };
  // The expected report is built from the case: the message line, led by "At" and the position if
  // there is one. A null report stands for text that the caller has already written, and then the
  // report is empty although the position is still known.
  const auto check = [](const Case& c, const std::string& position) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.message(), c.message) << c.name;
      EXPECT_EQ(error.position(), position) << c.name;
      const std::string report =
          !c.report ? "" : (position.empty() ? "" : "At " + position + ": ") + c.report;
      EXPECT_EQ(error.report(), report) << c.name;
      EXPECT_EQ(error.status(), c.status) << c.name;
    }
  };
  {
    qarvel_testing::ReaderGuard reader;
    // The block name is declared before the input is opened and the block entered.
    parser_declareblock("par");
    parser_init(file.c_str(), 0, nullptr);
    parser_newblock("par");
    // The errors below take their position from the line read here, so it has to be read before
    // the cases run.
    ASSERT_TRUE(parser_getline());
    for (const Case& c : open_cases)
      check(c, c.position == "line 2" ? "line 2 of " + file : c.position);
    // The cases left "np 16" unread, so the line is dropped before the next one is asked for.
    parser_setline(nullptr);
    EXPECT_FALSE(parser_getline());  // the block's }
  }
  // Without input: no position, or the one given.
  check({"input_error without input", [] { input_error("bad thing"); }, "bad thing", "",
         "bad thing\n", 3},
        "");
  check(
      {"input_error_at without input",
       [] { input_error_at(std::string("line 9 of other.in"), "late"); }, "late", "", "late\n", 3},
      "line 9 of other.in");
  // A directive running after the input closed gives its position.
  input_position where;
  where.known = true;
  where.name = "run.in";
  where.line = 7;
  where.nlines = 1;
  // The position holds while this object lives, so the check has to run before the end of its
  // scope.
  const running_directive running(where);
  check({"input_error in a running directive", [] { input_error("too short"); }, "too short", "",
         "too short\n", 3},
        "line 7 of run.in");
}

// main writes the report, then flushes standard error and output, and ends with the status.
TEST(Parser, MainWritesTheReportAndEndsWithTheStatus) {
  const InputError error("x", "line 3 of run.in", "At line 3 of run.in: x\n", 3);
  korvex::testing::Capture errors(std::cerr);
  // The status is returned and not passed to exit, which lets the test go on.
  EXPECT_EQ(report_input_error(error), 3);
  EXPECT_EQ(errors.text(), "At line 3 of run.in: x\n");
  const InputError written_before("Operation failed", "", "", 4);
  // A second capture starts empty, so the text of the first report does not count here.
  korvex::testing::Capture nothing(std::cerr);
  EXPECT_EQ(report_input_error(written_before), 4);
  EXPECT_EQ(nothing.text(), "");
}

// Outside the prompt an input error goes on up unchanged, and while it does the run is
// ending; at the prompt failed_at_prompt makes it the library's failure, with its message.
TEST(Parser, InputErrorsAtThePromptAreFailures) {
  EXPECT_FALSE(input_error_ending_run());
  try {
    // The status 4 shows that the exception comes through unchanged and is not rebuilt with the
    // default.
    failed_at_prompt([] { input_error("bad thing", 4); });
    ADD_FAILURE();
  } catch (const InputError& error) {
    EXPECT_EQ(error.message(), "bad thing");
    EXPECT_EQ(error.status(), 4);
    EXPECT_TRUE(input_error_ending_run());
  }
  // The exception was destroyed at the end of the handler, and the run no longer counts as ending.
  EXPECT_FALSE(input_error_ending_run());
  // Without an error the result of the call is handed back.
  EXPECT_EQ(failed_at_prompt([] { return 7; }), 7);
  interactive_optimisation = true;
  try {
    // The prompt handles korvex::Failed, so the input error is turned into one with the same
    // message. As the program goes on, the run must not count as ending.
    failed_at_prompt([] { input_error("bad thing"); });
    ADD_FAILURE();
  } catch (const korvex::Failed& failure) {
    EXPECT_STREQ(failure.message(), "bad thing");
    EXPECT_FALSE(input_error_ending_run());
  } catch (const InputError&) {
    ADD_FAILURE() << "an input error at the prompt";
  }
  // Even without failed_at_prompt, an input error raised at the prompt does not mark the run as
  // ending.
  try {
    input_error("bad thing");
  } catch (const InputError&) {
    EXPECT_FALSE(input_error_ending_run());
  }
  interactive_optimisation = false;
}

TEST(Parser, SearchPath) {
  korvex::testing::TemporaryDirectory directory;
  const std::string a = directory.file("a"), b = directory.file("b");
  std::filesystem::create_directory(a);
  std::filesystem::create_directory(b);
  std::filesystem::create_directory(b + "/sub");
  korvex::testing::write_bytes(b + "/x.in", "b");
  korvex::testing::write_bytes(a + "/notdir", "a");

  std::vector<std::string> path;
  korvex::testing::Capture errors(std::cerr);
  // Split at the colons this gives a, an empty element, a plain file, b and another empty element
  // from the final colon. The two directories are kept in order, and the other three give one
  // warning each.
  const std::string value = a + "::" + a + "/notdir:" + b + ":";
  add_to_path(path, value.c_str());
  EXPECT_EQ(path, (std::vector<std::string>{a, b}));
  EXPECT_EQ(errors.text(), "Warning: empty path element (skipped) in " + value +
                               "\nWarning: not a readable directory (skipped): " + a +
                               "/notdir\nWarning: empty path element (skipped) in " + value + "\n");
  std::vector<std::string> unset;
  // An unset variable, unlike an empty element, gives the current directory without a warning.
  add_to_path(unset, nullptr);
  EXPECT_EQ(unset, std::vector<std::string>{"."});
  EXPECT_TRUE(isdirectory(a.c_str()));
  EXPECT_FALSE(isdirectory((a + "/notdir").c_str()));
  EXPECT_FALSE(isdirectory((a + "/none").c_str()));
}

// The first failed check of the search path that QARVEL_PATH gives and of pathopen along
// it, or null.
const char* path_open_fault() {
  korvex::testing::TemporaryDirectory directory;
  korvex::testing::write_bytes(directory.file("found.in"), "x");
  std::filesystem::create_directory(directory.file("sub"));
  ::setenv("QARVEL_PATH", ("/nonexistent:" + directory.path()).c_str(), 1);
  {
    // The missing directory at the head of the path brings a warning, which is kept off standard
    // error because the test expects no output.
    korvex::testing::Capture errors(std::cerr);
    build_search_path();
  }
  if (search_path() != std::vector<std::string>{directory.path()}) return "search path";
  FILE* file = pathopen("found.in", "r");
  if (!file) return "found.in along the path";
  std::fclose(file);
  // On Linux fopen can open a directory for reading, so pathopen has to refuse one itself.
  if (pathopen("sub", "r")) return "directory along the path";
  if (pathopen(directory.file("sub").c_str(), "r")) return "absolute directory";
  if (pathopen("missing.in", "r")) return "missing file";
  file = pathopen(directory.file("found.in").c_str(), "r");
  if (!file) return "absolute file";
  std::fclose(file);
  // No path is that long: nothing opens, as for a missing file.
  if (pathopen(std::string(5000, 'x').c_str(), "r")) return "overlong name opened";
  return nullptr;
}

[[noreturn]] void check_path_open() {
  // The checks run in a child process, where a failed expectation would not reach the test. The
  // fault therefore travels as text and exit status, and the text shows up in the failure message.
  // The temporary directory is local to the function called here, so it is removed before
  // std::exit ends the process.
  const char* fault = path_open_fault();
  if (fault) std::fprintf(stderr, "%s\n", fault);
  std::exit(fault ? 1 : 0);
}

// The search path is built once per process, so this runs in a new one.
TEST(Parser, PathOpenFindsFilesNotDirectories) {
  // This style runs the test program afresh for the child, where a plain fork would inherit a
  // search path that has already been built.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { check_path_open(); }),
              ::testing::ExitedWithCode(0), "^$");
}

}  // namespace parser_test
