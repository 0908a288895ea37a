// The variable and function directives: names, tuple assignments, string variables, user
// functions and their redefinition.
#include "sim/input/VariableDirectives.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>

#include "korvex/Exceptions"
#include "sim/input/BuiltinFunctions.h"
#include "sim/input/DirtyLinks.h"
#include "sim/input/FunctionTable.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/UserVariables.h"
#include "sim/input/Values.h"
#include "sim/input/VariableBuilder.h"

using korvex::Failed;
using korvex::List;

namespace variable_directives_detail {

// Numbers the hidden variables of split_expression. Their names contain angle brackets, which
// check_name rejects, so they cannot collide with a name from a variable directive.
size_t tuple_count = 0;

ContextWarning<Failed>& phase_name_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "using variable names $x or $y may cause confusion with x or y used as phases",
      &program_warning_once, 3);
  return w;
}
ContextWarning<Failed>& type_count_warning() {
  static auto& w = *new ContextWarning<Failed>(
      "mismatch between number of argument types specified and number of arguments used in "
      "function: ",
      &program_warning_once, 3);
  return w;
}

const flag_table& variable_flags() {
  // The bit equals UserVariable::ignore_unused, and the parsed flags are handed to the variable
  // unchanged.
  static const flag_table table{{"ignore_unused", 1}};
  return table;
}

// Names and bodies kept for the whole run (the table and the prototypes point to them).
const char* keep(const std::string& text) {
  // A deque does not move its elements when it grows at the end. In a vector, growth would
  // relocate the strings and leave earlier returned pointers dangling.
  static auto& texts = *new std::deque<std::string>;
  texts.push_back(text);
  return texts.back().c_str();
}

std::deque<Expression*>& function_bodies() {
  // Function prototypes hold the address of an element in here, so elements must stay in place
  // while others are appended.
  static auto& bodies = *new std::deque<Expression*>;
  return bodies;
}

[[noreturn]] void directive_error(const std::string& message) {
  // In interactive use the error is thrown, so that the session can go on; otherwise it is printed
  // with the input context and the program ends with status 3.
  if (interactive_optimisation) throw Failed(without_newline(message).c_str());
  parser_printcontext(std::cerr) << message;
  error_exit(3);
}

void check_name(const std::string& name) {
  // The cast is needed because the character functions are undefined for negative char values.
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
    input_error("Variable name must start with letter");
  if (find_system_variable(name.c_str())) input_error("Cannot redefine existing (system) variable");
  if (is_environment_name(name.c_str()))
    input_error(
        "Variable name must contain lower case letters (to prevent clash with environment "
        "variables)");
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      input_error("Variable name can only contain letters, digits or _");
  if (name == "x" || name == "y") phase_name_warning().raise();
}

void define(const std::string& name, VariableBase* holder, int flags, dirty_links_mark& mark) {
  UserVariable* variable = create_user_variable(name.c_str(), holder, flags);
  // Hands the variable to the links that were left waiting since mark was set, which covers those
  // made while its value was parsed.
  mark.flush(variable);
  // A redefinition's link was bound to the variable at once, so the flush did not see it.
  variable->attributes(holder->attributes());
}

// A constant value split among the names: blocks for ",", dealt out for ";".
void split_constant(const std::vector<std::string>& names, char separator,
                    const List<double>& values, int flags, dirty_links_mark& mark) {
  const size_t n = names.size(), count = values.size();
  // Only blocks need an even split. Dealing out 5 values to two names with ";" gives the first
  // three and the second two.
  if (separator == ',' && count % n) {
    directive_error("bad tuple assignment: " + std::to_string(count) +
                    " values cannot be split evenly between " + std::to_string(n) + " variables\n");
  }
  for (size_t i = 0; i < n; ++i) {
    List<double> part;
    // With the values 1 to 6 and two names, "," gives 1,2,3 and 4,5,6, while ";" gives 1,3,5 and
    // 2,4,6.
    if (separator == ',') {
      const size_t length = count / n;
      for (size_t k = i * length; k < (i + 1) * length; ++k) part.push_back(values(k));
    } else {
      for (size_t k = i; k < count; k += n) part.push_back(values(k));
    }
    VariableBase* holder =
        part.size() == 1 ? new VariableBase(part(0), 0.0) : new VariableBase(part);
    define(names[i], holder, flags, mark);
  }
}

// An expression value held by a hidden variable, each name reading its share.
void split_expression(const std::vector<std::string>& names, char separator, VariableBase* whole,
                      int flags, dirty_links_mark& mark) {
  char hidden_name[32];
  std::snprintf(hidden_name, sizeof hidden_name, "<tuple%zu>", ++tuple_count);
  // Flag 1 is ignore_unused, and the variable is marked used as well, since no input text can
  // refer to it.
  UserVariable* hidden = create_user_variable(hidden_name, whole, 1);
  hidden->used();
  // Must precede the loop: define flushes the same mark for each name, and the links of the whole
  // value would otherwise go to the first name instead of the hidden variable.
  mark.flush(hidden);
  const size_t n = names.size();
  for (size_t i = 0; i < n; ++i) {
    Expression split;
    // The three operands are the hidden list, the number of shares and the share wanted, counted
    // from 1. For the second of two names they are the list, 2 and 2.
    const size_t list = split.push(new ExpressionVariable(*hidden));
    const size_t count = split.push(new ExpressionConstant(static_cast<double>(n), true));
    const size_t index = split.push(new ExpressionConstant(static_cast<double>(i + 1), true));
    if (separator == ',')
      split.push(new FunctionSplitRow(list, count, index));
    else
      split.push(new FunctionSplitColumn(list, count, index));
    auto* holder = new VariableBase;
    holder->set_expression(split);
    // Null for a new name, which leaves the link without a target until define flushes it; an
    // existing variable is bound at once.
    UserVariable* existing = lookup_user_variable(names[i].c_str());
    Variable link(15, existing, holder);
    // The registry keeps a copy, so the local link may go out of scope. It has to be registered
    // before define, whose flush is what supplies a missing target.
    register_expression_link(link);
    define(names[i], holder, flags, mark);
  }
}

}  // namespace variable_directives_detail

using namespace variable_directives_detail;

void register_variable_directives(handler_table& table) {
  table["variable"] = par_t(variable_directive, true);
  table["function"] = par_t(function_directive, true);
  declare_function("Valueof", 1, new FunctionValueof);
  declare_function("Valuesof", 1, new FunctionValuesof);
  declare_function("Errorof", 1, new FunctionErrorof);
  declare_function("Errorsof", 1, new FunctionErrorsof);
}

// variable <names> <value> [-ignore_unused]
void variable_directive() {
  std::vector<std::string> names;
  char separator = 0;
  {
    item_splitter splitter(parse_string(0), ",;", true);
    char previous = 0;
    while (const char* name = splitter.next(previous)) {
      // Noted when the second name arrives; the first separator decides how the whole tuple is
      // split.
      if (!names.empty() && !separator) separator = previous;
      check_name(name);
      names.emplace_back(name);
    }
  }
  if (names.empty()) input_error("no variables to define!");
  char* value = parse_token(0);
  // A quoted value is a string variable, stored apart from the numeric ones, so it gets neither
  // holder nor links.
  if (value[0] == '\'') {
    remove_enclosing(value, '\'');
    if (names.size() > 1) input_error("strings can't be used in tuple assignment");
    store_string_variable(names[0].c_str(), value);
    return;
  }
  // Set before the value is parsed, so that the links created by the parse fall under it.
  dirty_links_mark mark;
  // A tuple gets no target here, because its value will belong to several variables or to a hidden
  // one.
  UserVariable* existing = names.size() == 1 ? lookup_user_variable(names[0].c_str()) : nullptr;
  Variable link(15, existing);
  parse_double_raw(&link, value, PARSE_ALWAYSNEW | PARSE_LIST);
  VariableBase* holder = link.value_ptr;
  // The link starts with subsid 15; a 0 after the parse tells that the value was a plain constant.
  const bool constant = link.subsid == 0;
  const int flags = parse_flags(variable_flags(), 0);
  if (names.size() > 1) {
    // A constant can be divided right away. An expression has to stay whole and be re-evaluated,
    // so its shares are read through a hidden variable; arrays, sums and fitted values are
    // refused.
    if (constant)
      split_constant(names, separator, holder->value, flags, mark);
    else if (holder->isexpression())
      split_expression(names, separator, holder, flags, mark);
    else
      input_error("Can only use tuple assignment for constants / expressions");
    return;
  }
  define(names[0], holder, flags, mark);
}

unsigned highest_argument_slot(const char* text) {
  unsigned highest = 0;
  // The highest number counts, not how many slots appear: "#3+#1" gives 3. A # without a digit
  // after it is passed over.
  for (const char* p = text; (p = std::strchr(p, '#')) != nullptr;) {
    ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) continue;
    const long n = std::strtol(p, nullptr, 10);
    if (n <= 0) input_error("Arguments (#<n>) are numbered from 1");
    if (static_cast<unsigned long>(n) > highest) highest = static_cast<unsigned>(n);
  }
  return highest;
}

Expression* parse_expression(const char* text) {
  const char* rest = parse_with_grammar(2, text, PARSE_SLOTS);
  // Text left over means that the grammar stopped early, so even a valid beginning is refused.
  if (*rest) directive_error(std::string("expression parsing failed at: \"") + rest + "\"\n");
  VariableBuilder& builder = get_variable_builder();
  if (builder.nodes.empty()) directive_error(std::string("empty expression: \"") + text + "\"\n");
  // The builder is shared by all parses and is reset just below, so the caller gets its own copy
  // of the tree.
  auto* expression = new Expression(builder.nodes);
  builder.reset(0);
  return expression;
}

void check_function_redefinition(const char* name, int nargs) {
  function_table& table = get_function_table();
  std::string searched(name);
  // Follows the chain name, name_, name__ up to the first free one, which covers the entries
  // insert_user_function would move. One that is in use blocks the redefinition.
  for (;;) {
    const auto place = table.find(function_key{searched.c_str(), nargs});
    if (place == table.end()) return;
    if (place->second.used)
      directive_error("can't redefine function previously used (as non const): " + searched + "\n");
    redefining_function_warning().raise(searched.c_str());
    searched += '_';
  }
}

void insert_user_function(const char* name, int nargs, ExpressionNamedBase* prototype) {
  function_table& table = get_function_table();
  std::string key(name);
  // Holds the entry still looking for a place, at first the new function. Each pass puts it under
  // the current key and takes out the former owner, which moves on with one more underscore: the
  // old f becomes f_ and the old f_ becomes f__.
  function_entry moving{prototype, false};
  for (;;) {
    const auto place = table.find(function_key{key.c_str(), nargs});
    if (place == table.end()) {
      // The table stores the pointer it is given, so the key must outlive this call.
      declare_function(keep(key), nargs, moving.function);
      // The moved function may already carry a used flag, which the newly declared entry has to
      // take over.
      get_function_table().find(function_key{key.c_str(), nargs})->second.used = moving.used;
      return;
    }
    std::swap(place->second, moving);
    key += '_';
  }
}

// function <name> <body> [<types: S scalar, L list, one per argument>]
void function_directive() {
  const std::string name = parse_string(0);
  const std::string body = parse_string(0);
  uint64_t mask = 0;
  int nargs;
  if (parser_haveargument()) {
    const std::string types = parse_string(0);
    // Read from the last type to the first, so that argument i ends up in bit i: "LS" gives mask 1
    // and "SL" gives 2.
    for (size_t i = types.size(); i-- > 0;) {
      if (types[i] != 'S' && types[i] != 'L')
        directive_error("invalid argument type specification (" + types +
                        ").  Each argument should be one of S (scalar) or L (list)\n");
      mask = (mask << 1) | (types[i] == 'L' ? 1 : 0);
    }
    nargs = static_cast<int>(types.size());
    // The type list decides the argument count; a different highest slot in the body only causes a
    // warning. The body is not scanned when that warning is disabled.
    if (type_count_warning().enabled() &&
        highest_argument_slot(body.c_str()) != static_cast<unsigned>(nargs))
      type_count_warning().raise(name.c_str(), true);
  } else {
    nargs = static_cast<int>(highest_argument_slot(body.c_str()));
  }
  // Checked before anything is stored, so a refused redefinition leaves the table as it was.
  check_function_redefinition(name.c_str(), nargs);
  std::deque<Expression*>& bodies = function_bodies();
  // Reserves the place whose address the prototype needs; the tree is filled in once the body has
  // been parsed.
  bodies.push_back(nullptr);
  auto* prototype = new ExpressionUserFunction(keep(name), nargs, &bodies.back(), mask);
  insert_user_function(name.c_str(), nargs, prototype);
  // Parsed after the insertion, so inside the body the name with this argument count finds the new
  // function, and a replaced one can be called with an underscore appended.
  Expression* parsed = parse_expression(body.c_str());
  bodies.back() = parsed;
  if (verbose & VER_PARSE) {
    std::cout << "Creating function " << name << " with";
    if (nargs == 0) {
      std::cout << "out arguments\n";
    } else {
      std::cout << " arguments ";
      for (int i = 0; i < nargs; ++i) std::cout << (((mask >> i) & 1) ? 'L' : 'S');
      std::cout << ": " << *parsed << '\n';
    }
  }
}
