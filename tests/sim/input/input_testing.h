// Guards that give the input language's process-wide state back as a test found it: the
// reader's open input (and the output settings parser_init makes), the option table, the
// function table, the registries of value links, what the dimension directives register, and
// the state objects of the subsystems (dimensions(), ...) saved and assigned back whole.
#ifndef QARVEL_TESTS_INPUT_TESTING_H
#define QARVEL_TESTS_INPUT_TESTING_H

#include <ios>
#include <iostream>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "korvex/ostream_controller"
#include "sim/input/Dimensions.h"
#include "sim/input/Directives.h"
#include "sim/input/FunctionTable.h"
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "tests/korvex/stream_testing.h"

namespace qarvel_testing {

// For a test that starts the reader (parser_init): closes every input context it leaves
// open, so that later messages carry no input position, and restores the precision of
// standard output and error and the print settings parser_init sets.
class ReaderGuard {
 public:
  ReaderGuard()
      : out_precision_(std::cout.precision()),
        err_precision_(std::cerr.precision()),
        out_settings_(std::cout),
        err_settings_(std::cerr) {}
  ReaderGuard(const ReaderGuard&) = delete;
  ReaderGuard& operator=(const ReaderGuard&) = delete;
  ~ReaderGuard() {
    while (parser_closecontext()) {
    }
    std::cout.precision(out_precision_);
    std::cerr.precision(err_precision_);
  }

 private:
  std::streamsize out_precision_;
  std::streamsize err_precision_;
  korvex::testing::ControllerGuard out_settings_;
  korvex::testing::ControllerGuard err_settings_;
};

// Gives the test an option table of its own (empty at first) and puts the program's back,
// with the values its cells held, when it goes.
class OptionTableGuard {
 public:
  OptionTableGuard() : saved_(get_option_flags()) {
    for (const auto& [name, cell] : saved_) values_[name] = *cell;
    get_option_flags().clear();
  }
  OptionTableGuard(const OptionTableGuard&) = delete;
  OptionTableGuard& operator=(const OptionTableGuard&) = delete;
  ~OptionTableGuard() {
    get_option_flags() = saved_;
    for (const auto& [name, cell] : saved_) *cell = values_[name];
  }

 private:
  std::map<std::string, int*> saved_;
  std::map<std::string, int> values_;
};

// Puts the function table back as it was, dropping the functions a test declared and
// bringing back the ones it replaced. The table owns no prototype; those it drops stay
// reachable until exit, as they would in the table.
class FunctionTableGuard {
 public:
  FunctionTableGuard() : saved_(get_function_table()) {}
  FunctionTableGuard(const FunctionTableGuard&) = delete;
  FunctionTableGuard& operator=(const FunctionTableGuard&) = delete;
  ~FunctionTableGuard() {
    static std::vector<ExpressionNamedBase*>& dropped = *new std::vector<ExpressionNamedBase*>;
    for (const auto& [key, entry] : get_function_table()) {
      const auto kept = saved_.find(key);
      if (kept == saved_.end() || kept->second.function != entry.function)
        dropped.push_back(entry.function);
    }
    get_function_table() = saved_;
  }

 private:
  function_table saved_;
};

// Drops the value links a test registered (links of expression and rows values, the link
// map and the links waiting for a target), so that no later row pass or update reaches a
// link whose target has gone.
class ValueLinksGuard {
 public:
  ValueLinksGuard()
      : expressions_(expression_links().size()),
        arrays_(array_links().size()),
        map_(variable_map()) {}
  ValueLinksGuard(const ValueLinksGuard&) = delete;
  ValueLinksGuard& operator=(const ValueLinksGuard&) = delete;
  ~ValueLinksGuard() {
    discard_dirty_links();
    truncate(expression_links(), expressions_);
    truncate(array_links(), arrays_);
    variable_map() = map_;
  }

 private:
  static void truncate(std::deque<Variable>& links, std::size_t size) {
    if (links.size() > size) links.erase(links.begin() + static_cast<long>(size), links.end());
  }
  std::size_t expressions_;
  std::size_t arrays_;
  std::map<std::pair<Setable*, int>, VariableBase*> map_;
};

// Saves a subsystem's state object (the one access() returns) and assigns it back, whole, when
// it goes: the test may change any part of it, or reset it, in between.
template <class State, State& (*access)()>
class StateGuard {
 public:
  StateGuard() : saved_(access()) {}
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ~StateGuard() { access() = saved_; }

 private:
  State saved_;
};

using DimensionsGuard = StateGuard<dimension_state, dimensions>;

// Registers the dimension directives (system variables ni and sw1, the par directives, the
// option minimalupdating, alone in the option table, and the row services) while it
// lives, and puts the dimensions back as it found them when it goes.
class DimensionDirectivesGuard {
 public:
  DimensionDirectivesGuard()
      : system_variables_(get_system_variables()),
        par_table_(get_par_Factory()),
        rows_(get_row_services()) {
    register_dimension_directives();
  }
  DimensionDirectivesGuard(const DimensionDirectivesGuard&) = delete;
  DimensionDirectivesGuard& operator=(const DimensionDirectivesGuard&) = delete;
  ~DimensionDirectivesGuard() {
    set_row_services(rows_);
    get_par_Factory() = par_table_;
    get_system_variables() = system_variables_;
  }

 private:
  OptionTableGuard options_;
  system_variable_table system_variables_;
  handler_table par_table_;
  row_services rows_;
  DimensionsGuard dimensions_;
};

}  // namespace qarvel_testing

#endif
