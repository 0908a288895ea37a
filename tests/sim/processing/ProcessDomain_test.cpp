// setdomain and set: domain marks, the States mode of indirect dimensions, the reports on
// standard output, parameter overrides and the refusals.
#include "sim/processing/ProcessDomain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/input/Dimensions.h"
#include "sim/processing/ProcessWarnings.h"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"
#include "tests/sim/input/input_testing.h"

namespace processdomain_test {

using korvex::complex;
using process_testing::check_golden;
using process_testing::parse_command;

// The same points serve as input and as expected output, because setdomain and set change the
// description of the data and not the data.
const std::vector<complex> row{{1, 2}, {3, 4}};

// Two data dimensions: an indirect one of rows rows and the direct one.
void two_dimensions(size_t rows) {
  // The reset comes first, as it would undo the counts set below. The loop is set up last, when
  // the number of rows is known.
  reset_dimensions();
  dimensions().array_ns.create(1, rows);
  dimensions().data_dimension_count = 2;
  dimensions().array_n0 = rows;
  set_array_loop();
}

DataStore matrix(size_t rows, bool indirect_time, bool direct_time) {
  // The direct state also has a frequency and a reference, so a test can see whether they survive
  // a change to the width.
  return process_testing::matrix_data(
      korvex::Matrix<complex>(static_cast<long>(rows), 2, complex(1.0)),
      {processing_state(indirect_time, 100.0), processing_state(direct_time, 1000.0, 5e8, 10.0)});
}

TEST(ProcessDomain, DomainMarksOnRows) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // The two states differ only in the domain mark, so these checks also prove that width,
  // frequency and reference are kept.
  const processing_state f(false, 1000.0, 1e8, 25.0), t(true, 1000.0, 1e8, 25.0);
  check_golden({"setdomain -time", row, f, row, t});
  check_golden({"setdomain -frequency", row, t, row, f});
  check_golden({"setdomain -switch", row, t, row, f});
  // For a single row, dimension 1 is the direct dimension, and naming it gives the same result as
  // leaving it out.
  check_golden({"setdomain 1 -switch", row, f, row, t});
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(row, f);
  parse_command("setdomain -time").exec(data);
  std::ostringstream structure;
  data.print_structure(structure);
  EXPECT_EQ(structure.str(), "2\nData row/dimension 1: Spectral width: 1 kHz  Reference: 0.025 kHz (time domain)\n");
  // Without flags setdomain reports; with a flag it is silent. The captured text therefore holds
  // the two reports only, which for a single row have no line end between them.
  korvex::testing::Capture out(std::cout);
  parse_command("setdomain").exec(data);
  parse_command("setdomain -frequency").exec(data);
  parse_command("setdomain").exec(data);
  EXPECT_EQ(out.text(), "Domain: TimeDomain: Frequency");
}

TEST(ProcessDomain, DimensionsOfAMatrix) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  two_dimensions(6);
  DataStore data = matrix(6, true, false);
  {
    korvex::testing::Capture out(std::cout);
    // Without a number both dimensions are reported, with a number just that one. The States entry
    // appears for the indirect time dimension and not for the direct one.
    parse_command("setdomain").exec(data);
    parse_command("setdomain 2").exec(data);
    EXPECT_EQ(out.text(), "Dimension 1: Time  States: No\nDimension 2: Frequency\nDimension 2: Frequency\n");
  }
  parse_command("setdomain 1 -States").exec(data);
  // With States two successive rows make one increment, so the row step is 2. The increments table
  // still holds 6, the number of rows. Both tables count dimensions from 0.
  EXPECT_EQ(dimensions().row_step_table[0], 2u);
  EXPECT_EQ(dimensions().increments_table[0], 6);
  {
    korvex::testing::Capture out(std::cout);
    // The earlier command changed the shared dimension tables, and a separately parsed command
    // reports that change.
    parse_command("setdomain 1").exec(data);
    EXPECT_EQ(out.text(), "Dimension 1: Time  States: Yes\n");
  }
  parse_command("setdomain 1 -noStates").exec(data);
  EXPECT_EQ(dimensions().row_step_table[0], 1u);
  parse_command("setdomain 1 -frequency").exec(data);
  // Dimension 1 is state 0; its mark is changed without touching the States tables.
  EXPECT_FALSE(data.states()(0).istime);
  // Without a dimension the flags go to the direct one, which has no States mode.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("setdomain -States"); }),
              ::testing::ExitedWithCode(3),
              "setdomain -States and -noStates apply to an indirect dimension \\(1 to 1\\), not "
              "to the direct dimension 2");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("setdomain 2 -noStates"); }),
              ::testing::ExitedWithCode(3), "not to the direct dimension 2");
  // Five rows cannot be split into pairs, so States is refused for them.
  two_dimensions(5);
  DataStore odd = matrix(5, true, true);
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { parse_command("setdomain 1 -States").exec(odd); }),
      ::testing::ExitedWithCode(3), "setdomain -States; number of rows is not even");
  reset_dimensions();
}

TEST(ProcessDomain, SetdomainRefusals) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // After the reset there is one dimension, so 1 is the only valid number: 0 and 2 are both
  // refused.
  reset_dimensions();
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("setdomain 0"); }),
              ::testing::ExitedWithCode(3), " dimension must be between 1 and 1");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("setdomain 2 -time"); }),
              ::testing::ExitedWithCode(3), " dimension must be between 1 and 1");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("setdomain -States -noStates"); }),
              ::testing::ExitedWithCode(3), "Can't set both States and noStates");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("setdomain -time -frequency"); }),
              ::testing::ExitedWithCode(3), "can't combine -switch, -time, -frequency");
  // A data set of one dimension has no States mode to set.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("setdomain -noStates"); }),
              ::testing::ExitedWithCode(3),
              "setdomain -States and -noStates need an indirect dimension: the data set has none");
  std::string warnings;
  // The command is parsed while there are two dimensions and kept in this pointer, so that it can
  // run later when there is only one.
  ProcessCommand* states = nullptr;
  {
    two_dimensions(6);
    // Clears the warning's record first, so that the text appears here even if another test has
    // already raised it.
    context_warning("setdomain: changing States flag for frequency domain data", true).reset();
    korvex::testing::Capture errors(std::cerr);
    // The combination of -frequency and -noStates is unusual but allowed: it warns, and the
    // command is still created.
    states = &parse_command("setdomain 1 -frequency -noStates");
    warnings = errors.text();
    reset_dimensions();
  }
  EXPECT_NE(warnings.find("setdomain: changing States flag for frequency domain data"),
            std::string::npos)
      << warnings;
  EXPECT_EQ(process_testing::printed(*states), "setdomain 1 -frequency -noStates");
  EXPECT_EQ(process_testing::printed(parse_command("setdomain")), "setdomain ");
  process_testing::set_rows(1);
  DataStore data = process_testing::row_data(row, processing_state(true, 1.0));
  // A States flag without an indirect dimension is normally refused at parsing. The command got
  // past that because the dimensions changed afterwards, so exec has its own check.
  EXPECT_THROW(states->exec(data), korvex::InternalError);
}

TEST(ProcessDomain, SetOverridesParameters) {
  const qarvel_testing::DimensionsGuard saved_dimensions;
  const processing_state t(true, 1000.0, 4e8, 0.0);
  // Only the named parameters change: the width and the reference are replaced, while the
  // frequency stays at 4e8.
  check_golden({"set -sw 10000 -ref 50", row, t, row, processing_state(true, 10000.0, 4e8, 50.0)});
  check_golden({"set -sfrq 1e8", row, t, row, processing_state(true, 1000.0, 1e8, 0.0)});
  std::string warnings;
  {
    korvex::testing::Capture errors(std::cerr);
    // The suffix 1 means the indirect dimension, which a single row lacks. The setting is ignored
    // with a warning and the state stays the same.
    check_golden({"set -sw1 1000", row, t, row, t});
    // The width was already set by an earlier command in this test, and the warning shows that the
    // record spans commands.
    ProcessCommand& again = parse_command("set -sw 20");
    EXPECT_EQ(process_testing::printed(again), "set 20-sw");
    warnings = errors.text();
  }
  EXPECT_NE(warnings.find("Warning: Cannot set indirect dimension parameters for non-nD data set"),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("Warning: overriding previous set for sw"), std::string::npos) << warnings;
  // A matrix: the direct values to the last state, the indirect ones to the one before.
  two_dimensions(2);
  DataStore data = matrix(2, true, true);
  ProcessCommand& both = parse_command("set -sw 2000 -sw1 300 -sfrq1 5e6 -ref1 7");
  // The printed form puts each value before its flag and uses a fixed order: the reference comes
  // before the frequency although it was typed after it.
  EXPECT_EQ(process_testing::printed(both), "set 2000-sw 300-sw1 7-ref1 5e+06-sfrq1");
  both.exec(data);
  // Only the direct width was given, so the frequency 5e8 and the reference 10 of that state
  // remain.
  EXPECT_TRUE(process_testing::same_state(data.states()(1), processing_state(true, 2000.0, 5e8, 10.0)));
  EXPECT_TRUE(process_testing::same_state(data.states()(0), processing_state(true, 300.0, 5e6, 7.0)));
  // This command has several settings, but 3 does not select one of them, whereas 8 below names
  // the indirect reference.
  EXPECT_THROW(both.set(1.0, 3), korvex::InternalError);
  std::ostringstream name;
  both.printvariablename(name, 8);
  EXPECT_EQ(name.str(), "set_ref1");
}

TEST(ProcessDomain, SetRefusals) {
  // Without its dash, sw is not taken as a flag. The failed parse is reported first and the syntax
  // message follows on a later line.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("set sw 100"); }),
              ::testing::ExitedWithCode(3),
              "Failed to parse as flag: sw\n.*invalid number of arguments to set "
              "\\[-sw\\|-sw1\\|-ref\\|-ref1\\|-sfrq\\|-sfrq1 <value>\\] \\(repeat\\)");
  // The name type is recognised only to point to setdomain; an unknown name gets the general
  // message.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("set -type 1"); }),
              ::testing::ExitedWithCode(3), "use setdomain rather than set -type fid\\|spe");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("set -bogus 1"); }),
              ::testing::ExitedWithCode(3), "unknown set type: bogus");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { parse_command("set"); }),
              ::testing::ExitedWithCode(3), "invalid number of arguments to set");
}

}  // namespace processdomain_test
