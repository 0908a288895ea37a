// The expression builder: folding, calls and lists, fitted values, arrays and sums.
#include "sim/input/VariableBuilder.h"

#include <cmath>
#include <iostream>
#include <memory>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/FunctionTable.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/ValueServices.h"

using korvex::InternalError;
using korvex::List;

namespace builder_detail {

// Element index stored for items that have no expression to read from, the fitted and the constant
// ones. It stands beside a null expression pointer.
constexpr size_t all_bits = ~size_t(0);

// Raised by evaluate_built when a non-constant item yields no elements. The object is allocated
// once and never deleted, so the reference stays valid during program exit.
ContextWarning<korvex::Failed>& empty_array_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>(
      "variable expression returning empty result in array - may (incorrectly) depend on variables that "
      "are only defined inside evaluation loop?",
      &program_warning, 3);
  return w;
}

bool verbose_parse() { return (verbose & VER_PARSE) && verbose_level > 1; }

// A quoted text: a backslash before the closing quote gives the quote alone.
std::string filtered(const char* start, const char* end, char quote) {
  // Both pointers delimit a half-open range, so equal ones give an empty text.
  if (end < start) throw InternalError("addfiltered");
  std::string text;
  for (const char* p = start; p < end; ++p) {
    // Only the backslash is skipped here; the quote after it is copied by the next pass. A
    // backslash before another character, or as the last one, stays in the text.
    if (*p == '\\' && p + 1 < end && p[1] == quote) continue;
    text += *p;
  }
  return text;
}

}  // namespace builder_detail

using namespace builder_detail;

// The result is ignored: at this point leftover stack entries are at most reported, under
// VER_PARSE.
VariableBuilder::~VariableBuilder() { check_stacks(); }

void VariableBuilder::reset(int flags_) {
  flags = flags_;
  // The stacks hold indices into nodes, so tree, stacks and pending lists have to be emptied
  // together. The step and ppm state of a fitted literal is not touched here; reset_simple does
  // that.
  pending_rows.clear();
  pending_steps.clear();
  pending_element_expressions.clear();
  pending_element_indices.clear();
  pending_array_dimensions.clear();
  has_element_expressions = false;
  pending_sum_dimension = 0;
  // Emptied too, since an error may have ended the last parse halfway.
  item_values.clear();
  string_arguments.clear();
  nodes.clear();
  node_stack.clear();
  mark_stack.clear();
  reset_function_stacks();
  // The qualification matters: a plain reset(false) would convert false to int and call this
  // method again without end.
  VariableBase::reset(false);
  complete = false;
}

bool VariableBuilder::push(ExpressionBase* node, bool fold) {
  std::unique_ptr<ExpressionBase> owned(node);  // until the node list holds it
  bool constant = true;
  if (fold) {
    // lowest receives the position of the first pool node that belongs to this sub-expression. It
    // stays -1 when none is reported, and then nothing is cut off below.
    int lowest = -1;
    constant = node->isconstant(lowest, nodes);
    if (constant) {
      ExpressionConstant* folded = nullptr;
      try {
        // A failed evaluation is not an input error here. folded stays null, the node is kept as
        // it was and its operands remain in the pool, but the caller is still told that it is
        // constant.
        folded = failed_at_prompt([&] { return new ExpressionConstant(*node, nodes); });
      } catch (const korvex::MatrixException& exc) {
        if (verbose_parse()) std::cout << "Evaluation of constant sub-expression failed: " << exc;
      } catch (const std::exception& exc) {
        if (verbose_parse()) std::cout << "Evaluation of constant sub-expression failed: " << exc.what() << '\n';
      }
      if (folded) {
        if (verbose_parse()) {
          std::cout << "Eliminating constant sub-expression back to ";
          node->print(std::cout, nodes);
          std::cout << ": ";
          print_value_list(std::cout, folded->values(), '[');
          std::cout << '\n';
        }
        // The operands may go only now, since both the evaluation and the trace above read them
        // from the pool. For 2*3 at positions 0 and 1, lowest is 0, the pool is cut to nothing and
        // the 6 lands at position 0.
        if (lowest >= 0) nodes.truncate(static_cast<size_t>(lowest));
        owned.reset(folded);
        node = folded;
      }
    }
  }
  const size_t index = nodes.push(owned.release());
  if (verbose_parse()) std::cout << "Pushed to position: " << index << '\n';
  // Positions on the stack must rise strictly. A position at or below the top means that operands
  // were not popped before the push, or that folding cut away a node still waiting on the stack.
  if (!node_stack.empty() && node_stack.back() >= index) throw InternalError("Stack crash!");
  node_stack.push_back(index);
  return constant;
}

size_t VariableBuilder::pop() {
  if (node_stack.empty()) throw InternalError("VariableBuilder: stack exhausted");
  const size_t index = node_stack.back();
  node_stack.pop_back();
  return index;
}

size_t VariableBuilder::top_arguments() {
  // Counts what was pushed since the call or list was opened. In 1+f($x,2) the mark has depth 1
  // and the stack holds three entries at the closing bracket, which gives 2 arguments. Collected
  // strings take precedence over nodes.
  if (mark_stack.empty()) throw InternalError("VariableBuilder: stack exhausted");
  function_mark& mark = mark_stack.back();
  mark.nargs = string_arguments.empty() ? node_stack.size() - mark.depth : string_arguments.size();
  return mark.nargs;
}

bool VariableBuilder::add_node_with_arguments(ExpressionBase* node) {
  // Takes ownership of node, whose arguments are either the collected strings or the stack entries
  // above the mark. The mark is removed only after the push succeeded, so an error leaves it for
  // the next reset to drop.
  const size_t n = top_arguments();
  if (verbose_parse()) std::cout << "Creating new node (function/list/array) with " << n << " children\n";
  if (string_arguments.empty()) {
    // A function of quoted strings given numbers instead would run without its strings.
    if (n != 0)
      if (const auto* strings = dynamic_cast<const ExpressionStringFunction*>(node)) {
        // Copied before the delete because the messages still need the name.
        const std::string name = strings->name();
        delete node;
        input_error(name + " takes quoted text, not a number (" + name + "('...'))");
      }
    korvex::List<size_t>& children = node->children();
    children.create(static_cast<long>(n));
    // The last argument is on top of the stack, so the list is filled from its end to keep the
    // written order: for f(a,b) children(0) is a and children(1) is b.
    for (size_t i = n; i-- > 0;) children(i) = pop();
  } else {
    auto* strings = dynamic_cast<ExpressionStringFunction*>(node);
    if (!strings) {
      delete node;
      input_error("string arguments passed to function not expecting strings");
    }
    try {
      strings->set_arguments(string_arguments);
    } catch (...) {
      delete node;  // not on the stack yet
      throw;
    }
    string_arguments.clear();
  }
  const bool constant = push(node, true);
  mark_stack.pop_back();
  return constant;
}

bool VariableBuilder::check_stacks() const {
  // One remaining node is the root of a finished expression. More than one, or an open mark, means
  // that some operand or call was never completed.
  if (node_stack.size() <= 1 && mark_stack.empty()) return true;
  if (verbose & VER_PARSE) {
    std::ostream& err = print_thread_prefix(std::cerr);
    if (node_stack.size() > 1) {
      err << "VariableBuilder: non-trivial stack:";
      for (size_t i = 0; i < node_stack.size(); ++i) err << ' ' << node_stack(i);
      err << '\n';
    } else {
      err << "VariableBuilder: non-empty mark stack\n";
    }
  }
  return false;
}

// ---- Fitted values

void VariableBuilder::reset_simple() {
  fit_ppm = false;
  step_qualifier = 0;
  // A value set_step cannot produce, as it stores magnitudes. A step of 0, by contrast, asks
  // process_simple to derive one from the value.
  fit_step = -1.0;
}

void VariableBuilder::set_step(double x) { fit_step = std::fabs(x); }

bool VariableBuilder::process_simple() {
  // The conversion from ppm is done once, while reading. With a changeable proton frequency the
  // stored value and step would no longer match it.
  if ((fit_ppm || step_qualifier == 'p') && !get_frequency_services().proton_frequency_constant())
    input_error("Can't combine variable proton frequency with variable shifts");
  // Converted in place and before the step is worked out, so that default and percentage steps
  // refer to the converted value. A second call for the same literal would convert it again.
  if (fit_ppm) ppm_to_hz(literal_value, ppm_nucleus);
  switch (step_qualifier) {
    case 0:
      // The default step is a tenth of the magnitude: 1.5 gets 0.15.
      if (fit_step == 0.0) fit_step = std::fabs(0.1 * literal_value);
      break;
    case '%':
      if (fit_step == 0.0) input_error("can't use 0 as a scaling factor!");
      // For 1.5V20% this gives 0.01 * 1.5 * 20 = 0.3.
      fit_step = std::fabs(0.01 * literal_value) * fit_step;
      break;
    case 'p':
      fit_step = std::fabs(fit_step * ppm_factor(0));
      break;
    default:
      throw InternalError("Unknown step qualifier");
  }
  // Reached when a default or percentage step was scaled from a value of 0, which would leave the
  // fit nothing to move by.
  if (fit_step == 0.0) input_error("error cannot be determined from zero parameter - set explicitly");
  if (flags & PARSE_NOFIT) input_error("variable quantity not permitted");
  if (flags & PARSE_INTEGER) input_error("integer quantity cannot be made variable (V)");
  if ((flags & PARSE_NONZERO) && literal_value == 0.0) input_error("can't allow this parameter to vary through zero");
  return true;
}

// ---- Array items

void VariableBuilder::add_simple() {
  // Runs first, since it may rewrite both the value and the step. The four pushes then add one
  // entry each, so that values, steps, indices and expressions keep describing the same element.
  process_simple();
  item_values.push_back(literal_value);
  pending_steps.push_back(fit_step);
  pending_element_indices.push_back(all_bits);
  pending_element_expressions.push_back(nullptr);
}

void VariableBuilder::evaluate_built(List<double>& target) {
  // The size of target afterwards is taken as the number of new elements, so callers must not pass
  // a list that holds earlier ones.
  nodes.evaluate(target);
  const size_t n = target.size();
  if (nodes.isconstant()) {
    pending_element_indices.push_back(n, all_bits);
    pending_element_expressions.insert(pending_element_expressions.end(), n, nullptr);
  } else if (n > 0) {
    // Elements from one expression share a single copy and differ only in their index. If $x has
    // three values, {1,$x} stores no expression for the 1 and then the same copy with indices 0, 1
    // and 2.
    const auto copy = std::make_shared<const Expression>(nodes);
    has_element_expressions = true;
    for (size_t i = 0; i < n; ++i) pending_element_indices.push_back(i);
    pending_element_expressions.insert(pending_element_expressions.end(), n, copy);
  } else {
    empty_array_warning().raise();
  }
  // Emptied after the copy was taken, so that the next item builds its own tree from position 0.
  nodes.clear();
  node_stack.clear();
  mark_stack.clear();
  reset_function_stacks();
}

void VariableBuilder::add() {
  size_t n;
  // The first item can be evaluated straight into the row. Later ones go through scratch_values
  // and are appended, or they would take the place of the elements already read.
  if (item_values.empty()) {
    evaluate_built(item_values);
    n = item_values.size();
  } else {
    evaluate_built(scratch_values);
    n = scratch_values.size();
    for (size_t i = 0; i < n; ++i) item_values.push_back(scratch_values(i));
  }
  // Step 0 marks elements that are not fitted and keeps the steps aligned with the values.
  if (n) pending_steps.push_back(n, 0.0);
}

void VariableBuilder::add_list() {
  // Closes one row and notes its dimension. Only the row values are cleared: steps, indices and
  // element expressions run on across rows in flattened order.
  if (item_values.empty()) input_error("List is empty");
  pending_rows.push_back(item_values);
  pending_array_dimensions.push_back(current_array_dimension);
  item_values.clear();
}

void VariableBuilder::add_sum_list() {
  if (item_values.empty()) input_error("Component of sum list is empty");
  // Each value becomes a row of its own, because rows are the components that get summed. |1,2|
  // gives two rows of one element, both with dimension 0.
  for (size_t i = 0; i < item_values.size(); ++i) {
    pending_rows.push_back(1, item_values(i));
    pending_array_dimensions.push_back(0);
  }
  item_values.clear();
}

void VariableBuilder::add_slot(unsigned n) {
  if (!(flags & PARSE_SLOTS)) input_error("#<n> argument specifiers only valid in function definitions");
  // Not folded, as a slot has no value until the function is called.
  push(new ExpressionSlot(n), false);
}

// ---- Completion

void VariableBuilder::cleanup(var_t type) {
  switch (type) {
    case SIMPLE:
      if (process_simple()) set_value_error(literal_value, fit_step);
      break;
    case ARRAY:
      // A single element needs no array, so {5} ends as a simple value and a fitted one keeps its
      // step. If it came from a non-constant expression the row form stays, since only that
      // carries the expression along.
      if (pending_rows.size() == 1 && !has_element_expressions) {
        if (pending_steps.size() > 1) throw InternalError("cleanup<ARRAY>");
        const double step = pending_steps.empty() ? 0.0 : pending_steps(0);
        set_value_error(pending_rows.row()(0), step);
        break;
      }
      if (flags & PARSE_NOARRAY)
        for (size_t r = pending_rows.rows(); r-- > 0;)
          if (pending_rows.size(r) > 1) input_error("{} arrayed quantity not permitted in this context");
      if ((flags & PARSE_NOSUM) && pending_rows.rows() > 1)
        input_error("|| arrayed quantity not permitted in this context");
      // Comes after the checks, so a refused array does not replace the holder, and before the
      // swaps, which fill the same members.
      VariableBase::reset(false);
      rows.swap(pending_rows);
      errors.swap(pending_steps);
      sum_dimension = pending_sum_dimension;
      array_dimensions.swap(pending_array_dimensions);
      // Rows without any expression leave these lists unset in the holder, so nothing in them has
      // to be re-evaluated.
      if (has_element_expressions) {
        element_expressions.swap(pending_element_expressions);
        element_indices.swap(pending_element_indices);
      }
      reevaluate();
      break;
    case EXPRESSION:
      pending_steps.clear();
      // A constant tree is evaluated once and only its values are kept. For the other case the
      // length is not checked here, since it may change with the variables.
      if (nodes.isconstant()) {
        VariableBase::reset(true);
        nodes.evaluate(value);
        if (value.size() != 1 && !(flags & PARSE_LIST)) input_error("Can't use list result here");
      } else {
        if (flags & PARSE_CONSTANT) input_error("Can't use non-const expressions here");
        VariableBase::reset(false);
        expression = nodes;
      }
      break;
  }
  check_stacks();
  // Set last, so it stays false when an error ended the parse on the way.
  complete = true;
}

// ---- Parse errors

void VariableBuilder::mismatched(char expected, const char* construct) {
  std::ostream& err = parser_printcontext(std::cerr);
  err << "Parsing stopped before finding closing " << expected;
  if (construct) err << " in " << construct;
  err << ": \n";
  error_exit(3);
}

void VariableBuilder::failed_tag() {
  input_error(
      "Failed to parse virtual dimension qualifier.  Syntax is :<dimension> where <dimension> is a dimension "
      "number 1,2,...");
}

void VariableBuilder::failed_slot() {
  input_error(
      "Failed to parse function argument specification.  Syntax is #<argument number> where <argument "
      "number> is an integer 1,2,...");
}

void VariableBuilder::variable_parse_failed() {
  input_error(
      "Failed to parse variable name.  Syntax is $<name> or $(<name>) where <name> contains alphanumeric "
      "characters (but does not start with a number");
}

// ---- Leaves and operators

void VariableBuilder::add_constant() { push(new ExpressionConstant(literal_value, literal_integer), false); }

void VariableBuilder::add_shift() { push(new ExpressionShift(ppm_nucleus, literal_value), true); }

// n counts steps of 90: 1 gives 90 and 3 gives 270.
void VariableBuilder::add_phase(int n) { push(new ExpressionConstant(90.0 * n, false), false); }

void VariableBuilder::add_variable(const char* start, const char* end) {
  const std::string name(start, end);
  // Looking the name up with true marks the variable as used, even if folding then replaces it by
  // its value.
  RealVariable* variable = parse_variable_name(name.c_str(), true);
  push(new ExpressionVariable(*variable), true);
}

void VariableBuilder::add_minus() {
  const size_t operand = pop();
  push(new ExpressionMinus(operand), true);
}

void VariableBuilder::add_range(bool stepped) {
  // Operands come off the stack in reverse of the order written: end, then the step if there is
  // one, then start.
  const size_t end = pop();
  if (stepped) {
    const size_t step = pop();
    const size_t start = pop();
    push(new ExpressionRange(start, step, end), true);
  } else {
    const size_t start = pop();
    push(new ExpressionRange(start, end), true);
  }
}

void VariableBuilder::add_include(const char* start, const char* end, bool dynamic) {
  // The quote character that may be escaped depends on the form: a backquote for dynamic, a double
  // quote otherwise.
  const std::string text = filtered(start, end, dynamic ? '`' : '"');
  push(new ExpressionInclude(text.c_str(), dynamic), true);
}

// ---- Calls and lists

void VariableBuilder::function_start(const char* start, const char* end, bool clear_strings) {
  // The depth separates the arguments to come from operands already waiting for an outer
  // expression. The argument count is a placeholder until top_arguments fills it in.
  mark_stack.push_back(function_mark{start, end, node_stack.size(), ~size_t(0)});
  if (clear_strings) string_arguments.clear();
}

void VariableBuilder::function_end(bool named) {
  if (!named) {
    if (!string_arguments.empty()) throw InternalError("list of strings?");
    add_node_with_arguments(new ExpressionSimpleFunction());
    return;
  }
  if (mark_stack.empty()) throw InternalError("VariableBuilder: stack exhausted");
  const function_mark& mark = mark_stack.back();
  // Copied now, because add_node_with_arguments removes the mark that this reference points to.
  const std::string name(mark.name_start, mark.name_end);
  const size_t n = top_arguments();
  // Functions are keyed by name and argument count together, so the count must be known before the
  // lookup.
  function_entry* entry = find_function(name.c_str(), static_cast<int>(n));
  if (!entry) {
    parser_printcontext(std::cerr) << "No function " << name << " with " << n << " argument(s)\n";
    list_functions(std::cout);
    error_exit(3);
  }
  if (!entry->function) throw InternalError("Missing function pointer");
  // The table keeps its prototype; the call gets a clone that can hold its own arguments.
  ExpressionBase* copy = entry->function->clone();
  auto* named_node = dynamic_cast<ExpressionNamedBase*>(copy);
  if (!named_node) {
    delete copy;
    throw InternalError("function not derived from ExpressionNamedBase");
  }
  // A constant call may have been folded, which deletes named_node, so it is touched only in this
  // branch. The used flag set here makes check_function_redefinition refuse a later redefinition.
  if (!add_node_with_arguments(named_node)) {
    entry->used = true;
    if (verbose_parse()) std::cout << "Flagging " << named_node->name() << " as used\n";
  }
}

void VariableBuilder::add_string(const char* start, const char* end) {
  string_arguments.push_back(filtered(start, end, '\''));
}
