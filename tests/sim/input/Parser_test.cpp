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
#include "tests/sim/input_error_testing.h"

namespace parser_test {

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
  EXPECT_EQ(position(frame), "start of test.in");
  frame.line = 4;
  frame.nlines = 1;
  EXPECT_EQ(position(frame), "line 4 of test.in");
  frame.nlines = 3;
  EXPECT_EQ(position(frame), "lines 2-4 of test.in");
  EXPECT_EQ(name_form(frame), "test.in");
  frame.first = 5;
  frame.stop = 9;
  EXPECT_EQ(name_form(frame), "test.in:5-9");
}

TEST(Parser, ReadsLogicalLines) {
  korvex::testing::TemporaryDirectory directory;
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
    positions.push_back(position(frame).substr(0, position(frame).find(" of ")));
    if (lines.size() == 2) context.pushed.push_back("pushed later");
  }
  const std::vector<std::string> expected{"pushed", "one", "pushed later", " two  threefour", "",
                                          "last"};
  EXPECT_EQ(lines, expected);
  const std::vector<std::string> expected_positions{"start", "line 1", "line 1", "lines 2-4",
                                                    "line 5", "line 6"};
  EXPECT_EQ(positions, expected_positions);
  EXPECT_FALSE(frame.isopen);
}

TEST(Parser, StripSuffix) {
  std::string name = "test.in";
  strip_suffix(name, ".in");
  EXPECT_EQ(name, "test");
  strip_suffix(name, ".in");
  EXPECT_EQ(name, "test");
  std::string short_name = "in";
  strip_suffix(short_name, ".in");
  EXPECT_EQ(short_name, "in");
}

TEST(Parser, ErrorsEndTheProgramOrThrowInTheOptimisationPrompt) {
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { input_error("bad thing"); }),
              ::testing::ExitedWithCode(3), "^bad thing\n$");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { input_error("cannot open", 4); }),
              ::testing::ExitedWithCode(4), "^cannot open\n$");
  interactive_optimisation = true;
  try {
    input_error("bad thing");
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "bad thing");
  } catch (const korvex::Failed& exc) {
    EXPECT_STREQ(exc.message(), "bad thing");
  }
  try {
    error_exit(3);
    ADD_FAILURE();
  } catch (const InputError& exc) {
    EXPECT_EQ(exc.message(), "Operation failed");
  } catch (const korvex::Failed& exc) {
    EXPECT_STREQ(exc.message(), "Operation failed");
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
  const std::string value = a + "::" + a + "/notdir:" + b + ":";
  add_to_path(path, value.c_str());
  EXPECT_EQ(path, (std::vector<std::string>{a, b}));
  EXPECT_EQ(errors.text(), "Warning: empty path element (skipped) in " + value +
                               "\nWarning: not a readable directory (skipped): " + a +
                               "/notdir\nWarning: empty path element (skipped) in " + value + "\n");
  std::vector<std::string> unset;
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
    korvex::testing::Capture errors(std::cerr);
    build_search_path();
  }
  if (search_path() != std::vector<std::string>{directory.path()}) return "search path";
  FILE* file = pathopen("found.in", "r");
  if (!file) return "found.in along the path";
  std::fclose(file);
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
  const char* fault = path_open_fault();
  if (fault) std::fprintf(stderr, "%s\n", fault);
  std::exit(fault ? 1 : 0);
}

// The search path is built once per process, so this runs in a new one.
TEST(Parser, PathOpenFindsFilesNotDirectories) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { check_path_open(); }),
              ::testing::ExitedWithCode(0), "^$");
}

}  // namespace parser_test
