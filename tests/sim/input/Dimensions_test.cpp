// Data-set dimensions and the row iterator: sizes merged from list lengths and declared
// acquisition dimensions, the values arrayed variables take row by row, ambiguous and
// incompatible lengths, sum arrays, the accumulator and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../korvex/file_testing.h"
#include "korvex/Exceptions"
#include "sim/input/ArrayIterator.h"
#include "sim/input/Dimensions.h"
#include "sim/input/DirtyLinks.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Setable.h"
#include "sim/input/Variable.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"

namespace dimensions_test {

// Keeps every value a link sets.
class RowRecorder : public Setable {
 public:
  void printvariablename(std::ostream& ostr, int subsid) const override { ostr << "r" << subsid; }
  // The index argument is ignored. The value goes both to the history and to current, because a
  // row on which the link sets nothing adds no entry to values but still has a value in force.
  void set(double x, int) override {
    values.push_back(x);
    current = x;
  }
  using Setable::set;
  std::vector<double> values;  // every value set
  double current = 0.0;
};

// The guards are built with the fixture, before SetUp resets anything, and destroyed after
// TearDown, so they hold the state from before the test. Each test therefore starts from empty
// dimensions and links and leaves the global state as it found it.
class DimensionsTest : public ::testing::Test {
 protected:
  // Made once for the suite and shared by its tests, then deleted in TearDownTestSuite.
  static void SetUpTestSuite() { directives = new qarvel_testing::DimensionDirectivesGuard; }
  static void TearDownTestSuite() { delete directives; }
  void SetUp() override {
    reset_dimensions();
    array_links().clear();
  }
  // The recorders are locals of the test body and are already destroyed here, so links bound to
  // them must not stay in the global list.
  void TearDown() override { array_links().clear(); }
  static inline qarvel_testing::DimensionDirectivesGuard* directives = nullptr;
  const qarvel_testing::ValueLinksGuard links;
  const qarvel_testing::DimensionsGuard saved_dimensions;
  // A value bound to target as a command argument would be.
  static void bind(const char* text, RowRecorder& target) {
    // The mark is opened before the parse and flushed after it, so that the links made while
    // parsing text are attached to target.
    dirty_links_mark mark;
    Variable link(1);
    parse_double_raw(&link, text, 0);
    mark.flush(&target);
  }
  // One pass over the rows.
  static void run_rows(bool update = true) {
    // The loop body is empty on purpose: advancing the iterator is what sets the linked variables.
    array_iter rows(update);
    while (rows.next()) {
    }
  }
  // The value target holds on every row of one pass.
  static std::vector<double> row_values(const RowRecorder& target) {
    // Reads current after each step instead of using target.values, which can be shorter than the
    // number of rows when a value is set once per increment.
    std::vector<double> values;
    array_iter rows(true);
    while (rows.next()) values.push_back(target.current);
    return values;
  }
};

// Without any list the sizes are still 1 and not 0, so that one row is calculated.
TEST_F(DimensionsTest, NoArraysGiveOneRow) {
  compute_array_dimensions();
  EXPECT_TRUE(dimensions().array_ns.empty());
  EXPECT_EQ(dimensions().array_n0, 1u);
  EXPECT_EQ(dimensions().data_dimension_count, 1u);
  EXPECT_EQ(dimensions().acquisition_dimension_count, 1u);
  EXPECT_EQ(dimensions().array_loop, 1u);
  array_iter rows(true);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows.next());
  EXPECT_EQ(dimensions().row_index, 0);
  EXPECT_FALSE(rows.next());
}

// The indices return to -1 when the iterator is destroyed, not when next() reports the end: the
// inner block leaves after a single next().
TEST_F(DimensionsTest, RowIndicesResetAfterThePass) {
  compute_array_dimensions();
  {
    array_iter rows(true);
    rows.next();
    EXPECT_EQ(dimensions().row_index, 0);
    EXPECT_EQ(dimensions().parameter_row_index, 0);
  }
  EXPECT_EQ(dimensions().row_index, -1);
  EXPECT_EQ(dimensions().parameter_row_index, -1);
}

TEST_F(DimensionsTest, ShorterListsCycle) {
  RowRecorder four, two, one;
  // A list of one value sets no dimension.
  bind("{7}", one);
  // A list without a ":n" suffix would count under entry 0, which stays at 0 for a single value.
  EXPECT_EQ(dimensions().array_dims.entry(0).n, 0u);
  bind("{10,20,30,40}:1", four);
  // Shares dimension 1 with the list of four. This is accepted because 2 divides 4, and row r then
  // takes value r mod 2.
  bind("{1,2}:1", two);
  compute_array_dimensions();
  EXPECT_EQ(dimensions().array_ns.size(), 1u);
  EXPECT_EQ(dimensions().array_ns(0), 4u);
  EXPECT_EQ(dimensions().array_n0, 4u);
  run_rows();
  EXPECT_EQ(four.values, (std::vector<double>{10, 20, 30, 40}));
  EXPECT_EQ(two.values, (std::vector<double>{1, 2, 1, 2}));
}

// The lists sit on different dimensions, so the rows are their product, 2 x 3 = 6. Row 4 is 3 x 1
// + 1, which gives the second value of the first list, 2, and the second value of the other, 6.
TEST_F(DimensionsTest, TwoDimensionsLastIndexFastest) {
  RowRecorder first, second;
  bind("{1,2}:1", first);
  bind("{5,6,7}:2", second);
  compute_array_dimensions();
  EXPECT_EQ(dimensions().array_n0, 6u);
  // Two array dimensions plus the one that is counted even without arrays.
  EXPECT_EQ(dimensions().data_dimension_count, 3u);
  run_rows();
  EXPECT_EQ(first.values, (std::vector<double>{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(second.values, (std::vector<double>{5, 6, 7, 5, 6, 7}));
}

// A declaration of 16 rows with a row step of 2 makes 8 increments of 2 rows. The length of an
// unsuffixed list decides how it runs: 8 matches the increments, 16 the rows and 2 the step.
TEST_F(DimensionsTest, DeclaredDimensionWithRowSteps) {
  struct Case {
    const char* list;
    std::vector<double> first_rows;  // rows 0 to 5
  };
  const Case cases[] = {
      {"{1,2,3,4,5,6,7,8}", {1, 1, 2, 2, 3, 3}},                         // one value per increment
      {"{1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16}", {1, 2, 3, 4, 5, 6}},  // one per row
      {"{1,2}", {1, 2, 1, 2, 1, 2}},  // alternating within each increment
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not per case, so the state is reset by hand. The links of the
    // previous case must go too, as its recorder has been destroyed.
    reset_dimensions();
    array_links().clear();
    declare_indirect_dimension(1, 16, 2);
    RowRecorder target;
    bind(c.list, target);
    compute_array_dimensions();
    EXPECT_EQ(dimensions().array_n0, 16u) << c.list;
    EXPECT_EQ(dimensions().acquisition_dimension_count, 2u) << c.list;
    const std::vector<double> values = row_values(target);
    ASSERT_EQ(values.size(), 16u) << c.list;
    EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + 6), c.first_rows) << c.list;
  }
}

// 8 rows in steps of 2 make 4 increments, and row r belongs to increment r / 2. The recorder sees
// four settings, not eight: the second row of an increment keeps the value without setting it
// again.
TEST_F(DimensionsTest, ValuesPerIncrementChangeOnlyOnIncrements) {
  declare_indirect_dimension(1, 8, 2);
  RowRecorder target;
  bind("{1,2,3,4}:1", target);
  compute_array_dimensions();
  std::vector<size_t> increments;
  array_iter rows(true);
  while (rows.next()) increments.push_back(current_increment(0));
  EXPECT_EQ(target.values, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(increments, (std::vector<size_t>{0, 0, 1, 1, 2, 2, 3, 3}));
}

// Once compute_array_dimensions has run, the sizes are fixed. A later list may cycle within a
// dimension but not enlarge it.
TEST_F(DimensionsTest, ListsAfterTheParBlockCannotGrowADimension) {
  RowRecorder four;
  bind("{1,2,3,4}:1", four);
  compute_array_dimensions();
  RowRecorder two;
  bind("{5,6}:1", two);  // shorter and dividing: accepted
  EXPECT_EQ(dimensions().array_dims.entry(1).n, 4u);
  RowRecorder eight;
  // EXPECT_EXIT runs the statement in a child process, so the refused list does not touch the
  // dimensions or links of this one.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { bind("{1,2,3,4,5,6,7,8}:1", eight); }),
              testing::ExitedWithCode(3), "cannot change dimension \\(from 4 to 8\\)");
}

// With 16 rows and a step of 2, a length of 4 is neither the step, the 8 increments nor the 16
// rows. The pass warns and goes on, and the values change on each row: row 5 takes 5 mod 4 = 1,
// the second value, 2.
TEST_F(DimensionsTest, AmbiguousLengthCyclesRowByRow) {
  declare_indirect_dimension(1, 16, 2);
  RowRecorder target;
  bind("{1,2,3,4}", target);
  compute_array_dimensions();
  testing::internal::CaptureStderr();
  run_rows();
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("Warning: list length is ambiguous; values will be cycled with "
                          "increments (array length=4)"),
            std::string::npos)
      << warnings;
  ASSERT_EQ(target.values.size(), 16u);
  for (size_t r = 0; r < 16; ++r)
    EXPECT_EQ(target.values[r], 1.0 + static_cast<double>(r % 4)) << r;
}

// 4 rows in steps of 2 make 2 increments, so a list of 2 fits both the step (1, 2, 1, 2) and the
// increments (1, 1, 2, 2). The results would differ, so the pass stops instead of choosing one.
TEST_F(DimensionsTest, AmbiguityBetweenStepAndIncrementsIsAnError) {
  declare_indirect_dimension(1, 4, 2);
  RowRecorder target;
  bind("{1,2}", target);
  compute_array_dimensions();
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { run_rows(); }), testing::ExitedWithCode(3),
      "Ambiguity in dimension 0: array of length 2 could cycle with quadrature factor or number of "
      "increments - resolve by specifying values for each row\n");
}

// 3 does not divide 4. Binding the list gives just a warning and computing the dimensions
// succeeds; the error comes when a pass over the rows is tried.
TEST_F(DimensionsTest, IncommensurateLengths) {
  RowRecorder four, three;
  bind("{1,2,3,4}:1", four);
  testing::internal::CaptureStderr();
  bind("{1,2,3}:1", three);
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings,
            "Warning: list length is incommensurate with previous established length at start\n");
  compute_array_dimensions();
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { run_rows(); }), testing::ExitedWithCode(3),
              "Variable array length \\(3\\) doesn't match data array size \\(4\\)\\.  Lists of "
              "incompatible "
              "length \\(check for earlier warnings\\)\\?");
}

// Two kinds of refusal are checked: a size or dimension of 0 in the first calls throws
// InvalidParameter, while the other cases end the program with status 3 and a message.
TEST_F(DimensionsTest, DimensionSetRefusals) {
  dimension_set set;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set.set(5, 2); }), testing::ExitedWithCode(3),
              "dimension \\(5\\) out of range.  Maximum is 4");
  EXPECT_THROW(set.set(1, 0), korvex::InvalidParameter);
  EXPECT_THROW(set.set_nD(0, 4, 1), korvex::InvalidParameter);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set.set_nD(1, 0, 1); }),
              testing::ExitedWithCode(3), "dimension cannot be <1");
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set.set_nD(1, 4, 0); }),
              testing::ExitedWithCode(3), "row step cannot be <1");
  // Arguments are dimension, size and row step. This declaration happens in the test process, so
  // the child process of the next check starts with size 4 and refuses 8.
  set.set_nD(1, 4, 2);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set.set_nD(1, 8, 2); }),
              testing::ExitedWithCode(3), "cannot change size of indirect dimension");
  set.set(2, 4);
  // From here the sizes are fixed, as they are for lists read after the par block.
  set.lock();
  set.set(2, 2);  // shorter and dividing: accepted
  EXPECT_EQ(set.entry(2).n, 4u);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set.set(2, 8); }), testing::ExitedWithCode(3),
              "cannot change dimension \\(from 4 to 8\\) at this point. Sum, \\{\\} variables are "
              "best declared in "
              "par block");
  // Dimension 3 is still unused, but a locked set takes no new indirect dimension either.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set.set_nD(3, 4, 1); }),
              testing::ExitedWithCode(3),
              "cannot set indirect dimension at this point \\(already fixed\\)");
}

// The wrapper the sequence lists declare their row counts with: a size of 1 declares nothing,
// whatever the dimension; any other size goes to the data-set dimensions.
TEST_F(DimensionsTest, SetDimensionDeclaresDataSetDimensions) {
  // The arguments are size, then dimension, the reverse of dimension_set::set. Dimension 9 is out
  // of range, yet it passes because a size of 1 returns before the dimension is looked at.
  set_dimension(1, 9);
  set_dimension(1, 2);
  EXPECT_EQ(dimensions().array_dims.entry(2).n, 0u) << "a size of 1 is no declaration";
  set_dimension(4, 2);
  set_dimension(2, 2);
  EXPECT_EQ(dimensions().array_dims.entry(2).n, 4u);
  EXPECT_EQ(dimensions().sum_dims.entry(2).n, 0u) << "only the data-set dimensions";
  // Dimension 0 is valid here, unlike in set_nD: it is the entry for sizes given without a
  // dimension.
  set_dimension(3, 0);
  EXPECT_EQ(dimensions().array_dims.entry(0).n, 3u);
  EXPECT_THROW(set_dimension(0, 1), korvex::InvalidParameter);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set_dimension(2, 5); }),
              testing::ExitedWithCode(3), "dimension \\(5\\) out of range.  Maximum is 4");
  dimensions().array_dims.lock();
  // A size of 2 divides the established 4, so it is accepted even after the lock.
  set_dimension(2, 2);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set_dimension(8, 2); }),
              testing::ExitedWithCode(3),
              "cannot change dimension \\(from 4 to 8\\) at this point");
}

// These conflicts are found when the sizes are collected by get, not when they are entered: each
// set call here succeeds.
TEST_F(DimensionsTest, DeclaredSizeAgainstArrayLength) {
  dimension_set set;
  set.set_nD(1, 8, 2);
  // 3 does not divide the declared size of 8.
  set.set(1, 3);
  korvex::List<size_t> sizes, skips;
  size_t total = 0;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set.get(sizes, skips, total, true); }),
              testing::ExitedWithCode(3), "dimension 1: array and nD size are incommensurate");
  // Dimension 2 has a size while dimension 1 has none, and dimensions may not be skipped.
  dimension_set gap;
  gap.set(2, 3);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { gap.get(sizes, skips, total, false); }),
              testing::ExitedWithCode(3), "dimension 1: not set");
  dimension_set rows;
  rows.set_nD(1, 4, 1);
  // 8 rows are asked for without a dimension, but the declared dimension provides only 4.
  rows.set(0, 8);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { rows.get(sizes, skips, total, true); }),
              testing::ExitedWithCode(3), "Data set size smaller than number of rows set at start");
}

TEST_F(DimensionsTest, SumArraysNeedTheSummation) {
  RowRecorder target;
  // The sum array has two components, the constant 1 and a list along dimension 1. It therefore
  // gives 2 sum positions and 2 rows.
  bind("|1,{2,3}:1|", target);
  compute_array_dimensions();
  EXPECT_EQ(dimensions().sum_n0, 2u);
  EXPECT_EQ(dimensions().array_n0, 2u);
  // Outside the summation the holder keeps its value.
  run_rows();
  EXPECT_TRUE(target.values.empty());
  // The bind above is the only one in this test, so the last link belongs to the sum array.
  const VariableBase& holder = *array_links().back().value_ptr;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { sum_row(holder); }), testing::ExitedWithCode(3),
              "attempt to use sum array \\|\\| outside valid region");
  // At sum position 1 the second component steps along dimension 1.
  dimensions().sum_position = 1;
  run_rows();
  EXPECT_EQ(target.values, (std::vector<double>{2, 3}));
  dimensions().sum_position = 0;
  // The recorder keeps adding to values, so the 2 and 3 of the previous pass are removed first. At
  // position 0 the component is the constant, set to 1 on both rows.
  target.values.clear();
  run_rows();
  EXPECT_EQ(target.values, (std::vector<double>{1, 1}));
}

// SetUp has reset the dimensions and compute_array_dimensions has not run, so there is no row
// count to iterate over.
TEST_F(DimensionsTest, IteratorBeforeTheLoopIsSet) {
  EXPECT_THROW(array_iter rows(true), korvex::InternalError);
}

// Lengths of 1 go with any other length and do not replace an established 4. A conflicting length
// makes add return false and also spoils the accumulator: size() throws from then on instead of
// returning 4.
TEST_F(DimensionsTest, Accumulator) {
  accumulator empty;
  EXPECT_THROW(empty.size(), korvex::Undefined);
  accumulator lengths;
  EXPECT_TRUE(lengths.add(1));
  EXPECT_TRUE(lengths.add(4));
  EXPECT_TRUE(lengths.add(1));
  EXPECT_TRUE(lengths.add(4));
  EXPECT_EQ(lengths.size(), 4);
  EXPECT_FALSE(lengths.add(3));
  EXPECT_THROW(lengths.size(), korvex::Failed);
}

TEST_F(DimensionsTest, IndirectSpectralWidth) {
  create_dimension_variables(2);
  // The table counts from 0 and set_indirect_sw from 1, so this is the width of dimension 2. A
  // width that is already set may not be changed.
  dimensions().indirect_sw_table[1] = 100.0;
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { set_indirect_sw(2); }),
              testing::ExitedWithCode(3), "cannot change indirect dimension spectral width");
}

// The system variables ni and sw1 and the option minimalupdating point into dimensions(), so
// a reset and a restore of the whole state reach them.
TEST_F(DimensionsTest, VariablesFollowTheStateThroughResetAndRestore) {
  declare_indirect_dimension(1, 16, 2);
  dimensions().indirect_sw_table[0] = 5000.0;
  *get_option_flags().at("minimalupdating") = 0;
  // Looks the variable up and copies its text on each call, so each check sees the state at that
  // moment.
  const auto text = [](const char* name) {
    return std::string(find_system_variable(name)->text());
  };
  {
    // This guard's block ends before the last checks, which need the restored state and not the
    // reset one.
    const qarvel_testing::DimensionsGuard saved;
    reset_dimensions();
    EXPECT_EQ(text("ni"), "0");
    EXPECT_EQ(text("sw1"), "0");
    EXPECT_EQ(*get_option_flags().at("minimalupdating"), 1);
    EXPECT_FALSE(dimensions().indirect_dimensions);
  }
  EXPECT_EQ(text("ni"), "16");
  EXPECT_EQ(text("sw1"), "5000");
  EXPECT_EQ(*get_option_flags().at("minimalupdating"), 0);
  EXPECT_EQ(dimensions().row_step_table[0], 2u);
  EXPECT_TRUE(dimensions().indirect_dimensions);
}

// Reads a par block from a file in a child process; the child ends with status 0 when the
// declared dimension and the spectral width came through.
void read_par_block(const std::string& text) {
  // Declared outside the block so that the result outlives the temporary directory. std::exit does
  // not destroy locals, so the directory has to be removed by leaving the block first.
  bool ok = false;
  {
    korvex::testing::TemporaryDirectory directory;
    korvex::testing::write_bytes(directory.file("par.in"), text);
    parser_declareblock("par");
    parser_init(directory.file("par.in").c_str(), 0, nullptr);
    parse_par_block(false);
    compute_array_dimensions();
    // The increments table holds the declared 16, not 16 / 2, as the row step is kept apart. n1 is
    // read as well as ni, since both names must give the size of the first indirect dimension.
    ok = dimensions().increments_table[0] == 16 && dimensions().row_step_table[0] == 2 && dimensions().indirect_sw_table[0] == 5000.0 &&
         dimensions().array_n0 == 16 && dimensions().indirect_dimensions && find_system_variable("ni") &&
         std::string(find_system_variable("n1")->text()) == "16" &&
         std::string(find_system_variable("sw1")->text()) == "5000";
  }
  std::exit(ok ? 0 : 1);  // the directory gone first
}

// The n1 and ni spellings must both pass the same checks. Each block is read in its own child
// process, because read_par_block ends the process and the parser state is global.
TEST_F(DimensionsTest, ParDirectivesDeclareDimensions) {
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { read_par_block("par {\nn1 16 2\nsw1 5000\n}\n"); }),
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      qarvel_testing::run_as_program([&] { read_par_block("par {\nni 16 2\nsw1 5000\n}\n"); }),
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(qarvel_testing::run_as_program(
                  [&] { read_par_block("par {\nn1 16 2\nsw1 5000\nsw1 6000\n}\n"); }),
              testing::ExitedWithCode(3), "Can't reuse this directive");
  // The width of 0 is refused for its value, although no n2 has been declared.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { read_par_block("par {\nn1 16 2\nsw2 0\n}\n"); }),
              testing::ExitedWithCode(3), "spectral width cannot be <=0!");
  // Four is the highest dimension, so n5 is refused, and the message has to name it.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { read_par_block("par {\nn5 16 2\n}\n"); }),
              testing::ExitedWithCode(3), "n5");
}

}  // namespace dimensions_test
