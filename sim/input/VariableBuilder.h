// sim/input/VariableBuilder.h: the semantic side of the expression grammar: builds the tree
// of a parsed text, folding constant sub-expressions as soon as they are complete, and turns
// what was read into a value holder (its VariableBase part).
//
//   2*3+$x       pool [6, $x, (6+$x)]: the constant 2*3 folded while reading
//   {1,$x}       one row; the second element keeps a copy of the expression $x
//   1.5V20%      1.5 fitted with step 0.3
#ifndef QARVEL_INPUT_VARIABLEBUILDER_H
#define QARVEL_INPUT_VARIABLEBUILDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvex/List"
#include "korvex/ListList"
#include "sim/input/Expression.h"
#include "sim/input/Variable.h"

class VariableBuilder : public VariableBase {
 public:
  enum var_t { SIMPLE = 0, ARRAY = 1, EXPRESSION = 2 };

  struct function_mark {
    const char* name_start;
    const char* name_end;
    size_t depth;
    size_t nargs;
  };

  VariableBuilder() = default;
  ~VariableBuilder();
  VariableBuilder(const VariableBuilder&) = delete;
  VariableBuilder& operator=(const VariableBuilder&) = delete;

  void reset(int flags_);
  // Appends node (owned from now on), folding it first when fold; whether it was constant.
  bool push(ExpressionBase* node, bool fold);
  // InternalError "VariableBuilder: stack exhausted" when empty.
  size_t pop();
  bool add_node_with_arguments(ExpressionBase* node);
  bool process_simple();
  bool check_stacks() const;

  // Grammar actions.
  void reset_simple();
  void set_step(double x);
  void add_simple();
  void add();
  void add_list();
  void add_sum_list();
  void add_slot(unsigned n);
  void cleanup(var_t type);
  [[noreturn]] void mismatched(char expected, const char* construct);
  [[noreturn]] void failed_tag();
  [[noreturn]] void failed_slot();
  [[noreturn]] void variable_parse_failed();
  void add_constant();
  void add_shift();
  void add_phase(int n);
  void add_variable(const char* start, const char* end);
  template <class E>
  void add_binary() {
    const size_t right = pop();
    const size_t left = pop();
    push(new E(left, right), true);
  }
  void add_minus();
  void add_range(bool stepped);
  void add_include(const char* start, const char* end, bool dynamic);
  // Named call (name [start, end)), or a list for null start; item_list opens with an empty name.
  void function_start(const char* start, const char* end, bool clear_strings);
  void function_end(bool named);
  void add_string(const char* start, const char* end);

  Expression nodes;
  int flags = 0;
  bool complete = false;
  korvex::List<size_t> node_stack;
  std::vector<function_mark> mark_stack;
  korvex::ListList<double> pending_rows;
  korvex::List<double> pending_steps;
  std::vector<std::shared_ptr<const Expression>> pending_element_expressions;
  korvex::List<size_t> pending_element_indices;
  bool has_element_expressions = false;
  korvex::List<double> item_values;
  korvex::List<double> scratch_values;
  size_t pending_sum_dimension = 0;
  size_t current_array_dimension = 0;
  korvex::List<size_t> pending_array_dimensions;
  std::vector<std::string> string_arguments;
  double literal_value = 0.0;
  double fit_step = -1.0;
  bool fit_ppm = false;
  char step_qualifier = 0;
  bool literal_integer = false;
  unsigned ppm_nucleus = 0;

 private:
  size_t top_arguments();
  void evaluate_built(korvex::List<double>& target);
};

// The builder of the one grammar.
VariableBuilder& get_variable_builder();

// Parses text through entry 0 (value), 1 (item list) or 2 (expression) after resetting
// the builder with flags. Returns the unparsed rest (trailing white space skipped): empty
// when the whole text was read.
const char* parse_with_grammar(int entry, const char* text, int flags);

#endif
