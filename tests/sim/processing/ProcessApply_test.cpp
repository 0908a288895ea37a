// apply: real, imaginary, complex and complex-pair data through built-in functions, the
// argument slots and their variables, printed forms and the refusals.
#include "sim/processing/ProcessApply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/Dimensions.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processapply_test {

using korvex::complex;
using process_testing::check_golden;
using process_testing::parse_command;

// The tests pass this frequency-domain state both as the input state and as the expected one, so
// apply has to leave the state as it was.
const processing_state f(false, 100.0);

TEST(ProcessApply, DataThroughFunctions) {
  // Only the chosen part goes through the function: sqrt turns the real parts 4 and 9 into 2 and
  // 3, while the imaginary parts 1 and -2 stay.
  check_golden({"apply sqrt -real", {{4, 1}, {9, -2}}, f, {{2, 1}, {3, -2}}, f});
  check_golden({"apply sqrt -imag", {{1, 4}, {2, 9}}, f, {{1, 2}, {2, 3}}, f});
  // Without a flag both parts are processed, each as real data: (4, 9) becomes (2, 3), not the
  // complex square root of 4 + 9i.
  check_golden({"apply sqrt", {{4, 9}, {16, 25}}, f, {{2, 3}, {4, 5}}, f});
  // The 1 is the argument slot that the data fill and the 2 is the remaining argument, so head
  // returns the first two complex points.
  check_golden({"apply head 1 2 -complex", {{1, 2}, {3, 4}, {5, 6}}, f, {{1, 2}, {3, 4}}, f});
  // A complex pair is handed over as a flat list of real and imaginary parts. Here 1, 2, 3, 4 is
  // reversed to 4, 3, 2, 1 and paired up again as (4, 3) and (2, 1), so the parts change places
  // too.
  check_golden({"apply rev -complexpair", {{1, 2}, {3, 4}}, f, {{4, 3}, {2, 1}}, f});
  // The data as the second argument: atan(1, x).
  check_golden({"apply atan 2 1 -real", {{1, 7}, {-1, 0}}, f,
                {{45, 7}, {135, 0}}, f});  // angles in degrees
}

TEST(ProcessApply, FlagsNamesAndPrintedForms) {
  ProcessCommand& real = parse_command("apply sqrt -real");
  EXPECT_EQ(real.flags(), 1);
  // The printed form drops the data flag, and it also drops the slot number when the data are the
  // first argument. With the data in slot 2, as for atan below, the number is kept.
  EXPECT_EQ(process_testing::printed(real), "apply sqrt");
  ProcessCommand& pair = parse_command("apply head 1 2 -complexpair");
  EXPECT_EQ(pair.flags(), 5);
  EXPECT_EQ(process_testing::printed(pair), "apply head 2");
  ProcessCommand& second = parse_command("apply atan 2 [1,2]");
  EXPECT_EQ(process_testing::printed(second), "apply atan 2 (1,2)");
  std::ostringstream names;
  // Both calls ask for argument 1, but only atan, whose data are in the second slot, gets the
  // number in its variable name.
  pair.printvariablename(names, 1);
  names << ' ';
  second.printvariablename(names, 1);
  EXPECT_EQ(names.str(), "apply_head apply_atan_1");
  // Setting a single number replaces the whole list (1,2) in that slot. The command has just one
  // argument besides the data, so slots 0 and 2 are refused.
  second.set(5.0, 1);
  EXPECT_EQ(process_testing::printed(second), "apply atan 2 5");
  EXPECT_THROW(second.set(1.0, 0), korvex::InternalError);
  EXPECT_THROW(second.set(1.0, 2), korvex::InternalError);
}

// The braces give one value per row: the first row is cut with head 1 and the second with head 2.
// The rows end up with different lengths, which is why the data are built as a list of rows and
// not as a matrix.
TEST(ProcessApply, VariableArgumentsReachTheFunction) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  process_testing::register_commands();
  ProcessCommand& head = parse_command("apply head 1 {1,2} -complex");
  EXPECT_TRUE(head.isvariable());
  // The array in braces is known only after parsing, so the dimensions are computed between
  // parsing and exec.
  compute_array_dimensions();
  DataStore data;
  data.clear();
  for (int r = 0; r < 2; ++r)
    data.push_back(process_testing::row_data({{1, 2}, {3, 4}, {5, 6}}, f).row(0), f);
  head.exec(data);
  EXPECT_EQ(data.rowlist().size(0), 1u);
  EXPECT_EQ(data.rowlist().size(1), 2u);
  EXPECT_EQ(data.row(1)(1), complex(3, 4));
  // The array links are cleared by hand, so that the array of this command does not reach later
  // tests.
  reset_dimensions();
  array_links().clear();
}

TEST(ProcessApply, Refusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  std::string warnings;
  {
    // The warning is read while the capture is still in place. A slot number that is not needed is
    // only a warning, and parsing goes on.
    korvex::testing::Capture errors(std::cerr);
    parse_command("apply sqrt 1");
    warnings = errors.text();
  }
  EXPECT_NE(warnings.find("argument number is redundant when data set is only argument"),
            std::string::npos)
      << warnings;
  // The data count as an argument: "head 3 1" supplies the data and the 1, two in all, so slot 3
  // does not exist.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("apply head 3 1"); }),
              ::testing::ExitedWithCode(3),
              "argument number \\(3\\) is greater than number of supplied arguments \\(2\\).\n"
              "Syntax for function with more than one argument is apply <function> <arg no. for "
              "data set> <remaining arguments>.");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("apply nosuch"); }),
              ::testing::ExitedWithCode(3), "no function named nosuch with 1 argument\\(s\\)");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("apply sqrt 0"); }),
              ::testing::ExitedWithCode(3), "argument number must be >0");
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data({{1, 2}, {3, 4}}, f);
  // Two complex points make a list of four numbers. Keeping three of them leaves an odd count that
  // cannot be paired, which shows only when the command runs on data.
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { parse_command("apply head 1 3 -complexpair").exec(data); }),
              ::testing::ExitedWithCode(3),
              "expression returning supposedly complex data returned list with odd number of "
              "elements \\(3\\)");
}

}  // namespace processapply_test
