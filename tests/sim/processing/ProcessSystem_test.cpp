// system: the command the shell runs, with the escapes and substitutions it receives, and
// the report of commands that fail.
#include "sim/processing/ProcessSystem.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "korvex/Exceptions"
#include "tests/korvex/file_testing.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"

namespace processsystem_test {

using korvex::complex;
using process_testing::parse_command;

TEST(ProcessSystem, RunsTheShellOnceWithEscapedDollars) {
  korvex::testing::TemporaryDirectory directory;
  // The output goes to a file in a temporary directory because the shell is a separate process,
  // whose output the captured std::cerr would not show.
  const std::string out = directory.file("out");
  ProcessCommand& command = parse_command("system x=5; echo \\$x > " + out, "finalise");
  EXPECT_EQ(command.flags(), 2);
  // The printed form keeps the backslash although the shell receives a bare $x: with the backslash
  // still there, echo would write $x and not 5.
  EXPECT_EQ(process_testing::printed(command), "system x=5; echo \\$x > " + out);
  DataStore data = process_testing::row_data({{1, 2}}, processing_state(true, 1.0));
  korvex::testing::Capture errors(std::cerr);
  command.exec(data);
  EXPECT_EQ(korvex::testing::read_bytes(out), "5\n");
  EXPECT_EQ(errors.text(), "");
  // The row must come back unchanged, as the command works outside the data.
  EXPECT_EQ(data.row(0)(0), complex(1, 2));
}

TEST(ProcessSystem, FailuresAreReportedWithTheirStatus) {
  ProcessCommand& failing = parse_command("system exit 3", "finalise");
  DataStore data = process_testing::row_data({{1, 2}}, processing_state(true, 1.0));
  korvex::testing::Capture errors(std::cerr);
  failing.exec(data);
  // The warning quotes the command line without the word system, and exec returns normally, so a
  // failing command does not end the program.
  EXPECT_EQ(errors.text(), "Warning: system command failed: exit 3 (exit status 3)\n");
  // The argument is a raw wait status, not an exit code. system() returns -1 when no child could
  // be made, and a bare signal number such as 9 in the low bits means death by that signal.
  EXPECT_EQ(describe_shell_status(-1), "could not be run");
  EXPECT_EQ(describe_shell_status(SIGKILL), "killed by signal 9");
}

TEST(ProcessSystem, OnlyInFinaliseAndNeverEmpty) {
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("system"); }),
              ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("system", "finalise"); }),
              ::testing::ExitedWithCode(3), "Missing argument. Syntax: system <command line>");
  // The name is missing from the proc table, so the refusal comes while parsing, before any shell
  // could run.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("system true", "proc"); }),
              ::testing::ExitedWithCode(3), "system");
}

TEST(ProcessSystem, FinaliseMapHoldsItsSixCommands) {
  process_testing::register_commands();
  for (const char* name : {"echo", "rev", "save", "setdomain", "system", "log_file"})
    EXPECT_EQ(get_finalise_Factory().count(name), 1u) << name;
  // Both spellings, normalise and normalize, are keys of their own, which makes 27 names here.
  const char* proc[] = {"addlb", "addnoise", "apply", "addsignals", "conjugate", "echo", "extract",
                        "fill", "ft", "ft2d", "log_file", "magnitude", "newnp", "normalise",
                        "normalize", "offset", "phase", "resample", "rev", "save", "scale",
                        "scalefirst", "set", "setdomain", "shifthalf", "transpose", "zerofill"};
  for (const char* name : proc) EXPECT_EQ(get_proc_Factory().count(name), 1u) << name;
  EXPECT_EQ(get_proc_Factory().count("system"), 0u);
  // A lower bound, so a new command in the table does not break this test, while losing one of
  // those above does.
  EXPECT_GE(get_proc_Factory().size(), 27u);
}

}  // namespace processsystem_test
