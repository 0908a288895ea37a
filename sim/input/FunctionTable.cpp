// The function table.
#include "sim/input/FunctionTable.h"

#include <cstring>
#include <deque>
#include <iostream>
#include <string>

#include "sim/input/BuiltinFunctions.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"

// Keeps the functions that expressions call in one hash table, keyed by the text of the name and
// the number of arguments. Both ways of declaring a function end in set_entry, which overwrites an
// entry in place or adds one under its own copy of the name. find_function prefers an entry for
// any number of arguments to one for the exact count.
size_t function_key_hash::operator()(const function_key& key) const noexcept {
  return djb2_hash()(key.name) ^ static_cast<size_t>(static_cast<int64_t>(key.nargs));
}

bool function_key_equal::operator()(const function_key& a, const function_key& b) const noexcept {
  return a.nargs == b.nargs && std::strcmp(a.name, b.name) == 0;
}

namespace function_table_detail {

// Adding at the end of a deque does not move the strings already in it, so the name pointers in
// the table's keys stay valid as more names come.
const char* keep_name(const char* name) {
  static auto& names = *new std::deque<std::string>;
  names.emplace_back(name);
  return names.back().c_str();
}

void set_entry(const char* name, int nargs, ExpressionNamedBase* prototype) {
  function_table& table = get_function_table();
  const auto place = table.find(function_key{name, nargs});
  if (place != table.end()) {
    // The key keeps its first name copy; only the entry is replaced, which also clears its used
    // mark.
    place->second = function_entry{prototype, false};
    return;
  }
  table.emplace(function_key{keep_name(name), nargs}, function_entry{prototype, false});
}

}  // namespace function_table_detail

function_table& get_function_table() {
  static auto& table = *new function_table(10);
  // Registration hook: the built-in functions enter with the first use of the table.
  register_builtin_functions();
  return table;
}

void declare_function(const char* name, int nargs, ExpressionNamedBase* prototype) {
  if (get_function_table().count(function_key{name, -1})) {
    parser_printcontext(std::cerr) << "Cannot declare new function (" << name
                                   << ") with fixed arguments to overwrite existing multi-variate function\n";
    error_exit(3);
  }
  function_table_detail::set_entry(name, nargs, prototype);
}

void declare_multivariate_function(const char* name, ExpressionNamedBase* prototype) {
  function_table_detail::set_entry(name, -1, prototype);
}

function_entry* find_function(const char* name, int nargs) {
  function_table& table = get_function_table();
  // With entries (f, -1) and (f, 2), a call with two arguments gets the first: a later
  // multivariate declaration hides fixed ones without removing them.
  auto place = table.find(function_key{name, -1});
  if (place == table.end()) place = table.find(function_key{name, nargs});
  return place == table.end() ? nullptr : &place->second;
}

void list_functions(std::ostream& ostr) {
  for (const auto& [key, entry] : get_function_table()) {
    ostr << key.name << " with ";
    if (key.nargs < 0)
      ostr << "variable number of arguments\n";
    else
      ostr << key.nargs << " argument(s)\n";
  }
}
