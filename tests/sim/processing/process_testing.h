// tests/sim/processing/process_testing.h: processing blocks parsed from input text and run on
// small data sets, for the tests of the processing commands.
#ifndef QARVEL_TESTS_SIM_PROCESSING_PROCESS_TESTING_H
#define QARVEL_TESTS_SIM_PROCESSING_PROCESS_TESTING_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/input/ArrayIterator.h"
#include "sim/input/BuiltinFunctions.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Variable.h"
#include "sim/processing/DataStore.h"
#include "sim/processing/ProcessStacks.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/input/input_testing.h"

namespace process_testing {

using korvex::complex;

inline void register_commands() {
  static const bool registered = [] {
    register_processing_commands();
    register_builtin_functions();
    register_dimension_directives();
    for (const char* name : {"par", "initialproc", "proc", "finalise"}) parser_declareblock(name);
    return true;
  }();
  (void)registered;
}

// The commands of one block holding lines; they live until exit, as in the programs.
inline procstack_t& parse_block(const std::string& lines, const char* block = "proc") {
  register_commands();
  // The block files stay until the process that made them ends (a death test's child, which
  // shares them, leaves them alone).
  static auto* directory = new korvex::testing::TemporaryDirectory;
  static const pid_t owner = ::getpid();
  static const bool removed_at_exit = std::atexit([] {
                                        if (::getpid() == owner) delete directory;
                                      }) == 0;
  (void)removed_at_exit;
  static int count = 0;
  const std::string path = directory->file("block" + std::to_string(count++) + ".in");
  korvex::testing::write_bytes(path, std::string(block) + " {\n" + lines + "\n}\n");
  parser_init(path.c_str(), 0, nullptr);
  // Kept reachable, as the programs' stages are.
  static auto& stacks = *new std::deque<procstack_t>;
  procstack_t* stack = &stacks.emplace_back();
  const bool finalise = std::strcmp(block, "finalise") == 0;
  parse_processing_block(*stack, block, finalise ? get_finalise_Factory() : get_proc_Factory(),
                         std::strcmp(block, "initialproc") == 0);
  return *stack;
}

// The only command of a one-line block.
inline ProcessCommand& parse_command(const std::string& line, const char* block = "proc") {
  procstack_t& stack = parse_block(line, block);
  EXPECT_EQ(stack.size(), 1u) << line;
  return **stack.begin();
}

inline std::string printed(const ProcessCommand& command) {
  std::ostringstream ostr;
  command.print(ostr);
  return ostr.str();
}

// A fresh row loop of n rows without indirect dimensions.
inline void set_rows(size_t n) {
  reset_dimensions();
  dimensions().array_n0 = n;
  set_array_loop();
}

inline DataStore row_data(const std::vector<complex>& values, const processing_state& state) {
  korvex::List<complex> row(static_cast<long>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) row(i) = values[i];
  DataStore data;
  data.push_back(row, state);
  return data;
}

inline DataStore matrix_data(const korvex::Matrix<complex>& m,
                             const std::vector<processing_state>& states) {
  korvex::List<processing_state> list;
  for (const processing_state& s : states) list.push_back(s);
  DataStore data;
  data.assign(m, list);
  return data;
}

inline std::vector<complex> values_of(const korvex::BaseList<complex>& row) {
  std::vector<complex> values;
  for (size_t i = 0; i < row.size(); ++i) values.push_back(row(i));
  return values;
}

inline ::testing::AssertionResult near_values(const korvex::BaseList<complex>& got,
                                              const std::vector<complex>& want,
                                              double tolerance = 1e-12) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "length " << got.size() << " vs " << want.size();
  for (size_t i = 0; i < want.size(); ++i)
    if (!(std::fabs(got(i).re - want[i].re) <= tolerance &&
          std::fabs(got(i).im - want[i].im) <= tolerance))
      return ::testing::AssertionFailure()
             << "point " << i << ": (" << got(i).re << ',' << got(i).im << ") vs ("
             << want[i].re << ',' << want[i].im << ')';
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_state(const processing_state& got,
                                             const processing_state& want) {
  if (got.istime == want.istime && got.sw == want.sw && got.sfrq == want.sfrq &&
      std::fabs(got.ref - want.ref) <= 1e-9)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "state (" << got.istime << ", sw " << got.sw << ", sfrq "
                                       << got.sfrq << ", ref " << got.ref << ") vs ("
                                       << want.istime << ", sw " << want.sw << ", sfrq "
                                       << want.sfrq << ", ref " << want.ref << ')';
}

inline complex from_std(const std::complex<double>& z) { return complex(z.real(), z.imag()); }

// One row, its state and a command line, with the row and state the command leaves.
struct golden_row {
  const char* line;
  std::vector<complex> before;
  processing_state state_before;
  std::vector<complex> after;
  processing_state state_after;
};

// Parses the line in a proc block and runs it on a one-row data set.
inline void check_golden(const golden_row& c) {
  SCOPED_TRACE(c.line);
  const qarvel_testing::DimensionsGuard saved_dimensions;
  set_rows(1);
  ProcessCommand& command = parse_command(c.line);
  DataStore data = row_data(c.before, c.state_before);
  command.exec(data);
  EXPECT_TRUE(near_values(data.row(0), c.after));
  EXPECT_TRUE(same_state(data.state(0), c.state_after));
}

}  // namespace process_testing

#endif
