// Processing commands and stacks: the generic driver on row lists and matrices, the cycling of
// processing groups over rows, stage parsing and the warning on group counts, the merging of
// initialproc into proc, and the save-flag registry.
#include "sim/processing/ProcessStacks.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../korvex/file_testing.h"
#include "../../korvex/stream_testing.h"
#include "korvex/Exceptions"
#include "sim/input/Dimensions.h"
#include "sim/input/DirtyLinks.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/processing/IndexCheck.h"
#include "tests/sim/input/input_testing.h"
#include "tests/sim/input_error_testing.h"

namespace process_stacks_test {

using korvex::complex;

// Adds a constant to every value, row by row or to the whole matrix.
class AddCommand : public ProcessCommand {
 public:
  // With both flags set the driver can pick either exec below: a matrix goes whole to the first, a
  // row list goes row by row to the second.
  explicit AddCommand(double value, int flags = PROC_HAS1D | PROC_HAS2D)
      : ProcessCommand(flags), value_(value) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "add " << value_; }
  using ProcessCommand::exec;
  void exec(korvex::Matrix<complex>& data, korvex::List<processing_state>&) override {
    // The two counters are how the tests tell which exec the driver chose and how often it called
    // it.
    matrix_calls++;
    // row() without an index presents the whole matrix as one flat list, so a single loop reaches
    // all elements.
    for (size_t i = 0; i < data.row().size(); ++i) data.row()(i) += value_;
  }
  // The row is passed by value but refers to the caller's storage, so writing to its elements
  // changes the data set.
  void exec(korvex::BaseList<complex> row, processing_state&) override {
    row_calls++;
    for (size_t i = 0; i < row.size(); ++i) row(i) += value_;
  }
  int matrix_calls = 0;
  int row_calls = 0;

 private:
  double value_;
};

// Turns time into frequency domain, row by row, as a transform does.
class FlipDomain : public ProcessCommand {
 public:
  // Without PROC_HAS2D the driver has to feed a matrix to the row method, one row at a time.
  FlipDomain() : ProcessCommand(PROC_HAS1D) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "flip"; }
  using ProcessCommand::exec;
  void exec(korvex::BaseList<complex>, processing_state& state) override {
    calls++;
    // A toggle, not an assignment, so the final state depends on how often one and the same state
    // object is handed in.
    state.istime = !state.istime;
  }
  int calls = 0;
};

// Appends extra zeros to each row.
class Pad : public ProcessCommand {
 public:
  // Claims a 2D method without supplying one, which the refusal in SizeChangingMethods relies on;
  // the resizing row method below is the one it really has.
  explicit Pad(size_t extra) : ProcessCommand(PROC_HAS2D | PROC_CHANGES_SIZE), extra_(extra) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "pad " << extra_; }
  using ProcessCommand::exec;
  void exec(korvex::List<complex>& dest, const korvex::BaseList<complex>& source,
            processing_state&) override {
    // The longer row is built in a separate list, because the in-place exec cannot change a
    // length. The list starts as zeros and the old points are copied over its front.
    dest.create(source.size() + extra_, complex(0.0));
    for (size_t i = 0; i < source.size(); ++i) dest(i) = source(i);
  }

 private:
  size_t extra_;
};

// Multiplies by a factor that a variable may set for every row.
class VariableScale : public ProcessCommand {
 public:
  VariableScale() : ProcessCommand(PROC_HAS1D | PROC_VARIABLE) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "vscale " << factor; }
  void printvariablename(std::ostream& ostr, int) const override { ostr << "factor"; }
  // The id is ignored since there is one variable; the driver calls this with the row's value
  // before it runs exec on that row.
  void set(double x, int) override { factor = x; }
  using ProcessCommand::exec;
  using ProcessCommand::set;
  void exec(korvex::BaseList<complex> row, processing_state&) override {
    for (size_t i = 0; i < row.size(); ++i) row(i) *= factor;
  }
  double factor = 1.0;
};

// Claims a per-row method it does not have.
class Incomplete : public ProcessCommand {
 public:
  // With print as the sole override, any processing call falls through to the base class, whose
  // refusals DriverRefusals checks.
  explicit Incomplete(int flags) : ProcessCommand(flags) {}
  std::ostream& print(std::ostream& ostr) const override { return ostr << "incomplete"; }
};

DataStore zero_rows(size_t rows, size_t length) {
  DataStore data;
  data.clear();
  for (size_t r = 0; r < rows; ++r)
    data.push_back(length, complex(0.0), processing_state(true, 1000.0));
  return data;
}

// The states are ordered with the indirect dimension first, width 100, and the direct one last,
// width 1000.
DataStore zero_matrix(size_t rows, size_t columns) {
  DataStore data;
  korvex::List<processing_state> states;
  states.push_back(processing_state(true, 100.0));
  states.push_back(processing_state(true, 1000.0));
  data.assign(korvex::Matrix<complex>(rows, columns, complex(0.0)), states);
  return data;
}

// Sets the global row loop for a test. The number must match the rows of the data set, or the
// driver refuses it, so tests call this again when they change to another row count.
void set_rows(size_t rows) {
  reset_dimensions();
  dimensions().array_n0 = rows;
  set_array_loop();
}

// A file-level counter, because save_parameters is assigned a plain function that has nowhere else
// to keep its count.
int saved_rows = 0;
void count_saved_rows() { saved_rows++; }

// Shared setup for tests that touch the global parser, link and dimension state. Links are cleared
// on both sides of each test, and the save hook is reset so that a later test does not go on
// counting rows.
class ProcessStacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { directives = new qarvel_testing::DimensionDirectivesGuard; }
  static void TearDownTestSuite() { delete directives; }
  void SetUp() override { array_links().clear(); }
  void TearDown() override {
    array_links().clear();
    save_parameters = nullptr;
  }
  static inline qarvel_testing::DimensionDirectivesGuard* directives = nullptr;
  const qarvel_testing::ValueLinksGuard links;
  const qarvel_testing::DimensionsGuard saved_dimensions;
};

TEST_F(ProcessStacks, WholeMatrixMethodOnceForMatrices) {
  set_rows(3);
  DataStore data = zero_matrix(3, 4);
  AddCommand add(2.0);
  add.exec(data);
  EXPECT_EQ(add.matrix_calls, 1);
  // The matrix version must have replaced the row version altogether, not run in addition to it.
  EXPECT_EQ(add.row_calls, 0);
  EXPECT_EQ(data.matrix()(2, 3), complex(2.0));
  // The row method on a row list, once per row.
  DataStore rows = zero_rows(3, 4);
  add.exec(rows);
  // The same object is reused, so its counters carry on; row_calls was 0 until here.
  EXPECT_EQ(add.row_calls, 3);
  EXPECT_EQ(rows.row(1)(0), complex(2.0));
}

TEST_F(ProcessStacks, RowMethodOnMatrixChangesTheDirectStateOnce) {
  set_rows(3);
  DataStore data = zero_matrix(3, 4);
  FlipDomain flip;
  flip.exec(data);
  EXPECT_EQ(flip.calls, 3);
  // back() is the state of the direct dimension, which the row method transforms; state 0 belongs
  // to the indirect dimension and stays in the time domain.
  EXPECT_FALSE(data.states().back().istime);
  EXPECT_TRUE(data.state(0).istime);
  DataStore rows = zero_rows(3, 4);
  flip.exec(rows);
  // In a row list each row has a state of its own, so all three must have changed.
  for (size_t r = 0; r < 3; ++r) EXPECT_FALSE(rows.state(r).istime) << r;
}

TEST_F(ProcessStacks, SizeChangingMethods) {
  set_rows(2);
  Pad pad(3);
  DataStore rows = zero_rows(2, 4);
  // A single nonzero value in the second row shows that the data stay in their row when both rows
  // are rebuilt at 4 + 3 = 7 points.
  rows.row(1)(0) = complex(5.0);
  pad.exec(rows);
  EXPECT_EQ(rows.rowlist().size(0), 7u);
  EXPECT_EQ(rows.rowlist().size(1), 7u);
  EXPECT_EQ(rows.row(1)(0), complex(5.0));
  // A matrix without the variable flag goes whole to the matrix method, which Pad lacks.
  DataStore data = zero_matrix(2, 4);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { pad.exec(data); }), testing::ExitedWithCode(3),
              "Processing method did not supply a 2D method: pad 3");
}

TEST_F(ProcessStacks, VariableCommandTakesTheRowValue) {
  register_dimension_directives();
  VariableScale scale;
  {
    // The link made while parsing is held back until flush ties it to the command, so the mark
    // must exist before the parse and flush must come before the array size is computed.
    dirty_links_mark mark;
    Variable link(1);
    parse_double_raw(&link, "{2,3,4}", 0);
    mark.flush(&scale);
  }
  // Works out the loop from the three values in braces, which is why this test does not call
  // set_rows.
  compute_array_dimensions();
  save_parameters = count_saved_rows;
  saved_rows = 0;
  DataStore rows = zero_rows(3, 2);
  // With 1 + i everywhere the result shows the factor directly: row 0 gives 2 + 2i, row 1 gives 3
  // + 3i and row 2 gives 4 + 4i.
  rows = complex(1.0, 1.0);
  scale.exec(rows);
  EXPECT_EQ(rows.row(0)(1), complex(2.0, 2.0));
  EXPECT_EQ(rows.row(1)(1), complex(3.0, 3.0));
  EXPECT_EQ(rows.row(2)(0), complex(4.0, 4.0));
  // The hook must run once for each row, while that row's value is in force.
  EXPECT_EQ(saved_rows, 3);
}

TEST_F(ProcessStacks, DriverRefusals) {
  set_rows(2);
  DataStore rows = zero_rows(2, 4);
  // The flags decide which method the driver asks for: PROC_HAS1D leads to the in-place row
  // method, PROC_CHANGES_SIZE to the one with a separate destination.
  Incomplete static_row(PROC_HAS1D);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { static_row.exec(rows); }),
              testing::ExitedWithCode(3),
              "Processing method did not supply a \\(static\\) 1D method: incomplete");
  Incomplete dynamic_row(PROC_CHANGES_SIZE);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { dynamic_row.exec(rows); }),
              testing::ExitedWithCode(3),
              "Processing method did not supply a \\(dynamic\\) 1D method: incomplete");
  // A variable command without its own set or printvariablename is a programming error, so it
  // throws instead of ending the program with an input error.
  Incomplete variable(PROC_VARIABLE);
  EXPECT_THROW(variable.exec(rows), korvex::InternalError);
  EXPECT_THROW(variable.set(1.0, 0), korvex::InternalError);
  std::ostringstream name;
  EXPECT_THROW(variable.printvariablename(name, 0), korvex::InternalError);
  DataStore three = zero_rows(3, 4);
  AddCommand add(1.0);
  // Three rows meet a loop of two. The empty pattern accepts any output, so the exit code is the
  // only thing checked.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { add.exec(three); }), testing::ExitedWithCode(3),
              "");
}

TEST_F(ProcessStacks, StacksRunInOrder) {
  set_rows(1);
  AddCommand add(1.0);
  Pad pad(2);
  procstack_t stack;
  // Pad is inserted first but add is pushed in front of it, so the expected order is add, then
  // pad.
  stack.push_back(&pad);
  stack.push_front(&add);
  // The flags of a stack combine those of its commands, and an empty stack has none.
  EXPECT_EQ(stack.flags(), PROC_HAS1D | PROC_HAS2D | PROC_CHANGES_SIZE);
  EXPECT_EQ(procstack_t().flags(), 0);
  std::ostringstream printed;
  stack.print(printed, "; ");
  EXPECT_EQ(printed.str(), "add 1; pad 2; ");
  DataStore data = zero_rows(1, 2);
  stack.exec(data);
  ASSERT_EQ(data.rowlist().size(0), 4u);
  EXPECT_EQ(data.row(0)(1), complex(1.0));
  // The order shows in the values: two zeros become 1 1 and then 1 1 0 0. Had pad run first, the
  // new points would also be 1.
  EXPECT_EQ(data.row(0)(2), complex(0.0));
  // A store that was never filled is an exception, unlike the input errors that end the program.
  DataStore empty;
  EXPECT_THROW(stack.exec(empty), korvex::Undefined);
  procstage_t stage{stack};
  std::ostringstream listing;
  print_processing_stage(listing, stage, "Processing (proc)");
  // A lone group is listed without a number; numbers appear once the stage has two groups, and one
  // blank line closes the listing either way.
  EXPECT_EQ(listing.str(), "Processing (proc):\nadd 1\npad 2\n\n");
  stage.push_back(stack);
  std::ostringstream two;
  print_processing_stage(two, stage, "Processing (proc)");
  EXPECT_EQ(two.str(),
            "Processing (proc) 1:\nadd 1\npad 2\nProcessing (proc) 2:\nadd 1\npad 2\n\n");
}

TEST_F(ProcessStacks, DebugTraceShowsTheStructure) {
  set_rows(1);
  Pad pad(1);
  procstack_t stack;
  stack.push_back(&pad);
  DataStore data = zero_rows(1, 2);
  // These are globals and must be put back before the test ends, because
  // MergingInitialprocIntoProc compares captured output word for word.
  verbose = VER_GEN;
  verbose_level = 3;
  korvex::testing::Capture out(std::cout);
  stack.exec(data);
  // Both groups hold a pointer to the same pad. With several groups the trace is written per row,
  // whereas the single stack above traces the data set as a whole.
  procstage_t two{stack, stack};
  DataStore rows = zero_rows(2, 2);
  set_rows(2);
  apply_procstacks(two, rows);
  verbose = 0;
  verbose_level = 1;
  EXPECT_EQ(
      out.text(),
      "Initial data structure:\n2\nData row/dimension 1: Spectral width: 1 kHz (time domain)\n\n"
      "Data structure after processing step 1:\n3\nData row/dimension 1: Spectral width: 1 kHz "
      "(time domain)\n\n"
      "Updating expressions: Yes\nRow 1:\nInitial data state: Spectral width: 1 kHz (time domain)\n"
      "Data state after processing step 1: Spectral width: 1 kHz (time domain)\n"
      "Updating expressions: Yes\nRow 2:\nInitial data state: Spectral width: 1 kHz (time domain)\n"
      "Data state after processing step 1: Spectral width: 1 kHz (time domain)\n");
}

TEST_F(ProcessStacks, GroupsCycleOverRows) {
  set_rows(7);
  AddCommand add0(0.0), add1(10.0), add2(20.0);
  procstage_t stage(3);
  stage[0].push_back(&add0);
  stage[1].push_back(&add1);
  stage[2].push_back(&add2);
  DataStore data = zero_rows(7, 2);
  apply_procstacks(stage, data);
  ASSERT_EQ(data.rows(), 7u);
  // Row r takes group r mod 3, so row 6 wraps round to group 0 and gets 0.
  const double expected[] = {0, 10, 20, 0, 10, 20, 0};
  for (size_t r = 0; r < 7; ++r) EXPECT_EQ(data.row(r)(1), complex(expected[r])) << r;
  EXPECT_EQ(data.states().size(), 7u);
  // Size-changing commands in groups give rows of different lengths.
  set_rows(2);
  Pad pad1(1), pad2(2);
  procstage_t pads(2);
  pads[0].push_back(&pad1);
  pads[1].push_back(&pad2);
  DataStore rows = zero_rows(2, 4);
  apply_procstacks(pads, rows);
  // Row 0 goes through the first group, 4 + 1 = 5 points, and row 1 through the second, 4 + 2 = 6.
  EXPECT_EQ(rows.rowlist().size(0), 5u);
  EXPECT_EQ(rows.rowlist().size(1), 6u);
  // Several groups cannot take a matrix or nothing.
  DataStore matrix = zero_matrix(2, 4);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { apply_procstacks(pads, matrix); }),
              testing::ExitedWithCode(3), "can't apply multiple processing blocks to nD data");
  DataStore empty;
  EXPECT_THROW(apply_procstacks(pads, empty), korvex::Undefined);
  // Rows the loop does not visit are not dropped.
  DataStore three = zero_rows(3, 4);
  // The pattern is anchored at both ends, so apart from an optional position prefix this must be
  // the entire message.
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { apply_procstacks(pads, three); }),
              testing::ExitedWithCode(3),
              "^(At [^\n]*: )?Number of rows in data set \\(3\\) does not match number of array "
              "steps \\(2\\)\n$");
}

TEST_F(ProcessStacks, MergingInitialprocIntoProc) {
  AddCommand i1(1.0), i2(2.0), p1(10.0), p2(20.0), extra(30.0);
  procstage_t initialproc(2), proc(2);
  initialproc[0].push_back(&i1);
  initialproc[1].push_back(&i2);
  proc[0].push_back(&p1);
  proc[1].push_back(&p2);
  proc[1].push_back(&extra);
  // Groups are merged pairwise, with the initialproc commands placed before those of proc. Success
  // empties the source stage, so the commands cannot be applied twice.
  EXPECT_TRUE(merge_procstacks(initialproc, proc));
  EXPECT_TRUE(initialproc.empty());
  std::ostringstream group1, group2;
  proc[0].print(group1, ",");
  proc[1].print(group2, ",");
  EXPECT_EQ(group1.str(), "add 1,add 10,");
  EXPECT_EQ(group2.str(), "add 2,add 20,add 30,");
  // An empty proc takes the groups of initialproc.
  procstage_t only(1), none;
  only[0].push_back(&i1);
  EXPECT_TRUE(merge_procstacks(only, none));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].size(), 1u);
  // Different group counts, or a command that depends on a sum, prevent the merge.
  procstage_t one(1), two(2);
  one[0].push_back(&i1);
  EXPECT_FALSE(merge_procstacks(one, two));
  AddCommand summed(5.0);
  // The attribute alone blocks this merge, since both stages have one group.
  summed.attributes = ATTR_SUM;
  procstage_t sums(1), target(1);
  sums[0].push_back(&summed);
  verbose = VER_PARSE;
  korvex::testing::Capture out(std::cout);
  EXPECT_FALSE(merge_procstacks(sums, target));
  verbose = 0;
  EXPECT_EQ(out.text(), "Merging initialproc and proc: No\n");
  // A refused merge must leave the source as it was, because the caller still has to run it as a
  // separate stage.
  EXPECT_EQ(sums[0].size(), 1u);
  procstage_t empty;
  // With nothing to move the answer is false as well, so false does not by itself mean a conflict.
  EXPECT_FALSE(merge_procstacks(empty, target));
}

// Factory for the add command: the value is taken from the input line being parsed.
ProcessCommand* make_add() { return new AddCommand(parse_double(nullptr, 0)); }

TEST_F(ProcessStacks, StagesFromAnInputFile) {
  static korvex::testing::TemporaryDirectory directory;
  korvex::testing::write_bytes(
      directory.file("stages.in"),
      "initialproc {\nadd 1\n}\ninitialproc {\nadd 2\nadd 3\n}\ninitialproc {\nadd 4\n}\n"
      "proc {\nadd 10\n}\nproc {\nadd 20\n}\n");
  for (const char* block : {"par", "initialproc", "proc", "finalise"}) parser_declareblock(block);
  const qarvel_testing::ReaderGuard reader;
  parser_init(directory.file("stages.in").c_str(), 0, nullptr);
  // A reference to the shared factory table, so the entry added here would be visible to other
  // tests if it were not erased at the end.
  process_map_t& map = get_proc_Factory();
  map["add"] = make_add;
  // The command is this test's own: the table is left as it was found.
  struct command_removal {
    process_map_t& map;
    ~command_removal() { map.erase("add"); }
  } removal{map};
  // Stages live until exit, as they do in the programs: the commands belong to no stack.
  static procstage_t* const stages = new procstage_t[3];
  procstage_t& initialproc = stages[0];
  procstage_t& proc = stages[1];
  procstage_t& finalise = stages[2];
  // Carries the group count from one stage to the next. initialproc sets it to 3, and the 2 groups
  // of proc then differ from it, which raises the warning but leaves the count at 3.
  size_t counter = 0;
  EXPECT_EQ(parse_processing_stage(initialproc, counter, "initialproc", map, true), 3u);
  // The last argument of the parse call sets this flag, and processing_sum_flag() depends on it;
  // the proc stage must switch it off again.
  EXPECT_TRUE(initialproc_parsing);
  EXPECT_EQ(counter, 3u);
  ASSERT_EQ(initialproc.size(), 3u);
  EXPECT_EQ(initialproc[1].size(), 2u);
  std::string warnings;
  {
    korvex::testing::Capture errors(std::cerr);
    EXPECT_EQ(parse_processing_stage(proc, counter, "proc", map, false), 2u);
    warnings = errors.text();
  }
  EXPECT_FALSE(initialproc_parsing);
  EXPECT_NE(
      warnings.find(
          "number of processing groups varies between processing stage - this may create very odd "
          "results!"),
      std::string::npos)
      << warnings;
  EXPECT_EQ(counter, 3u);
  // A block that does not occur in the file yields 0 groups and an empty stage, not an error.
  EXPECT_EQ(parse_processing_stage(finalise, counter, "finalise", get_finalise_Factory(), false),
            0u);
  EXPECT_TRUE(finalise.empty());
  // Three groups cannot be paired with two, so both stages stay separate.
  EXPECT_FALSE(merge_procstacks(initialproc, proc));
  // Applying the stage of three groups to six rows.
  set_rows(6);
  DataStore data = zero_rows(6, 1);
  apply_procstacks(initialproc, data);
  // The second group runs both its commands, 2 + 3 = 5, and rows 3 to 5 repeat the pattern of rows
  // 0 to 2.
  const double expected[] = {1, 5, 4, 1, 5, 4};
  for (size_t r = 0; r < 6; ++r) EXPECT_EQ(data.row(r)(0), complex(expected[r])) << r;
}

TEST(ProcessFlags, SaveFlagsRunOut) {
  // Flags start at bit 16, so 48 of them end at bit 63 and the next has no room in 64 bits. The
  // registry is global and must be empty here: a save function registered earlier in the same
  // process would shift the bits and break the counts.
  for (int i = 0; i < 48; ++i) {
    const std::string name = "flag" + std::to_string(i);
    const std::uint64_t bit = register_save_function(name.c_str(), nullptr);
    EXPECT_EQ(bit, std::uint64_t(0x10000) << i);
  }
  EXPECT_THROW(register_save_function("one_too_many", nullptr), korvex::Failed);
  EXPECT_EQ(get_save_flags().size(), 48u);
  EXPECT_EQ(get_save_functions().size(), 48u);
  // Called while the registry is full, so an exception from it would fail the test.
  register_processing_commands();
}

TEST(ProcessFlags, ParseFlagsOfTheStages) {
  // The sum flag, 0x1000, is withheld while initialproc is parsed and returned for the other
  // stages. The test ends with the global set back to false.
  initialproc_parsing = true;
  EXPECT_EQ(processing_sum_flag(), 0);
  initialproc_parsing = false;
  EXPECT_EQ(processing_sum_flag(), 0x1000);
  EXPECT_EQ(processing_parse_flags(), 0x1000);
}

TEST(IndexCheck, BadIndexIsFoundWithItsPosition) {
  struct Case {
    std::vector<size_t> indices;
    size_t n;
    bool found;
    size_t entry, position;
  };
  // An index is bad when it is not below n. In the second row both 7 and 5 are bad for n = 4, and
  // the 5 at position 2 is found first.
  const Case cases[] = {
      {{0, 1, 5, 2}, 4, true, 5, 2},
      {{7, 1, 5, 2}, 4, true, 5, 2},  // scanned from the last entry
      {{3, 0, 1}, 4, false, 0, 0},
      {{0}, 0, true, 0, 0},  // a bad index 0 is reported, not taken for none
      {{}, 4, false, 0, 0},
  };
  for (const Case& c : cases) {
    korvex::List<size_t> indices;
    for (size_t i : c.indices) indices.push_back(i);
    // Starting at 99 makes an output that was never written stand out, even in the case where
    // entry and position are both 0.
    size_t entry = 99, position = 99;
    EXPECT_EQ(find_bad_index(indices, c.n, entry, position), c.found);
    if (c.found) {
      EXPECT_EQ(entry, c.entry);
      EXPECT_EQ(position, c.position);
    }
  }
  // Indices are stored from 0 but reported from 1, so the stored 5 appears as 6 in the message.
  korvex::List<size_t> bad;
  bad.push_back(5);
  EXPECT_EXIT(qarvel_testing::run_as_program([&] { check_indices(bad, 4, "row"); }),
              testing::ExitedWithCode(3), "Bad row index \\(6\\) when data set has 4 rows");
}

}  // namespace process_stacks_test
