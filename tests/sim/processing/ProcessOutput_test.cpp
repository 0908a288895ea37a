// The echo and log_file commands of the processing blocks.
#include "sim/processing/ProcessOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "sim/input/Tokens.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"

namespace processoutput_test {

// Checks echo and log_file by building each command through its factory from a line of text and
// comparing its printed form, its flags and what it writes to stdout. The helper hands
// parser_setline a local, writable copy of the text and calls the factory before that copy goes
// out of scope, so the parser still has its characters while the command is built.
std::unique_ptr<ProcessCommand> made(ProcessCommand* (*factory)(), const char* text) {
  std::string line = text;
  parser_setline(line.data());
  return std::unique_ptr<ProcessCommand>(factory());
}

TEST(ProcessOutput, EchoWritesItsText) {
  const auto echo = made(&ProcessEcho_create, "rows done");
  EXPECT_EQ(echo->flags(), PROC_HAS1D | PROC_HAS2D);
  std::ostringstream printed;
  echo->print(printed);
  EXPECT_EQ(printed.str(), "echo rows done\n");
  DataStore data;
  ::testing::internal::CaptureStdout();
  echo->exec(data);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "rows done\n");
  // A $ reference in the text is enough to make the command variable.
  EXPECT_TRUE(made(&ProcessEcho_create, "np=$np")->isvariable());
}

TEST(ProcessOutput, LogFilePrintsItsName) {
  std::ostringstream printed;
  // The format flag is accepted but does not appear in the printed form.
  made(&ProcessLogFile_create, "run -matlab")->print(printed);
  EXPECT_EQ(printed.str(), "log_file run\n");
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { made(&ProcessLogFile_create, "run -matlab -ascii"); }),
      ::testing::ExitedWithCode(3), "can't combine -matlab and -ascii flags");
}

TEST(ProcessOutput, EchoInABlockTakesTheRestOfTheLine) {
  // echo reads to the end of its line, so only the newline separates the two commands.
  procstack_t& stack = process_testing::parse_block("echo first line\necho second");
  ASSERT_EQ(stack.size(), 2u);
  std::ostringstream printed;
  stack.print(printed, "");
  EXPECT_EQ(printed.str(), "echo first line\necho second\n");
}

}  // namespace processoutput_test
