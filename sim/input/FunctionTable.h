// sim/input/FunctionTable.h: the table of functions that expressions call, by name and
// number of arguments (-1: any number).
#ifndef QARVEL_INPUT_FUNCTIONTABLE_H
#define QARVEL_INPUT_FUNCTIONTABLE_H

#include <cstddef>
#include <iosfwd>
#include <unordered_map>

class ExpressionFunctionBase;
class ExpressionNamedBase;

struct function_key {
  const char* name;
  int nargs;
};

// djb2 of the name, exclusive-or the sign-extended number of arguments.
struct function_key_hash {
  size_t operator()(const function_key& key) const noexcept;
};
struct function_key_equal {
  bool operator()(const function_key& a, const function_key& b) const noexcept;
};

struct function_entry {
  // The prototype (not owned): an ExpressionFunctionBase or an ExpressionStringFunction.
  ExpressionNamedBase* function = nullptr;
  bool used = false;
};

using function_table = std::unordered_map<function_key, function_entry, function_key_hash, function_key_equal>;

// The one table, empty at first; the names of its keys are copies kept until exit.
function_table& get_function_table();
// A fixed number of arguments; refused over a multivariate entry of the name ("Cannot
// declare new function (<name>) with fixed arguments to overwrite existing multi-variate
// function", status 3).
void declare_function(const char* name, int nargs, ExpressionNamedBase* prototype);
void declare_multivariate_function(const char* name, ExpressionNamedBase* prototype);
// The entry for (name, -1), else (name, nargs); null when neither exists.
function_entry* find_function(const char* name, int nargs);
// One line per entry: "<name> with variable number of arguments" or "... with <n> argument(s)".
void list_functions(std::ostream& ostr);

#endif
