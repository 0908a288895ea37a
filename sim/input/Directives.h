// sim/input/Directives.h: directive tables and the generic block parsers.
//
// Handler tables map a directive word to a par_t whose handler reads the rest of the line;
// keyword tables map it to a factory that builds a command object. A command block may
// hold control commands closed by "end <name>":
//   pulseq {
//     loop 4
//       pulse 1.5
//     end loop
//   }
#ifndef QARVEL_INPUT_DIRECTIVES_H
#define QARVEL_INPUT_DIRECTIVES_H

#include <cassert>
#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "sim/input/DirtyLinks.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Setable.h"
#include "sim/input/Tokens.h"

// One entry of a handler table.
struct par_t {
  using plain_handler = void (*)();
  using argument_handler = void (*)(int);

  par_t() = default;
  par_t(plain_handler handler, bool reusable_) : plain(handler), reusable(reusable_) {}
  par_t(argument_handler handler, int argument_, bool reusable_)
      : with_argument(handler), reusable(reusable_), argument(argument_) {}

  // A single-use entry run a second time is the input error "Can't reuse this directive";
  // an entry without handler InternalError "par_t".
  void invoke();

  plain_handler plain = nullptr;
  argument_handler with_argument = nullptr;
  bool reusable = true;
  int argument = 0;
  bool used = false;
};

using handler_table = std::map<std::string, par_t>;

// The input directives (include, includeonce, setenv, verbose, ...), filled on first use;
// other parts add theirs by name.
handler_table& get_input_directives();

// Parses block `name` line by line through the table; true when a line was read.
bool parse_block(const char* name, handler_table& table, bool optional = false,
                 bool allow_unrecognised = false);
// Whether the single-use directive key has run; a key not in the table is an input error.
bool havekey(const handler_table& table, const char* key);
// Handler of an obsolete directive: the line is dropped with the warning "instruction
// ignored".
void ignored_directive();
// "directive not recognised <word>" (kind replaces "directive"), a suggestion for common
// misspellings, status 3.
[[noreturn]] void report_unrecognised_directive(const char* word, const char* kind = nullptr);

// Keyword tables: C-string keys that live for the whole run.
template <class Factory>
using keyword_table = std::unordered_map<const char*, Factory, djb2_hash, cstring_equal>;
template <class Factory>
keyword_table<Factory> make_keyword_table() {
  return keyword_table<Factory>(10);
}

// The control part of a command that governs the commands after it (a loop).
class CommandControl {
 public:
  virtual ~CommandControl() = default;
  virtual const char* control_name() const = 0;
  virtual void control_items(size_t count) = 0;
};

// How the block parsers treat a command family; a family may specialise it.
template <class Command>
struct command_family {
  static CommandControl* control(Command* command) {
    if constexpr (std::is_polymorphic_v<Command>)
      return dynamic_cast<CommandControl*>(command);
    else
      return nullptr;
  }
  // Called before the links of a new command's arguments are flushed into it.
  static void prepare_links(Command&) {}
};

template <class Command>
using command_list = korvex::List<Command*>;

// Writes each command and a newline, or "(empty)\n".
template <class Command>
std::ostream& print_command_list(std::ostream& ostr, const command_list<Command>& list) {
  if (list.empty()) return ostr << "(empty)\n";
  for (size_t i = 0; i < list.size(); ++i) ostr << *list(i) << '\n';
  return ostr;
}

namespace detail {
[[noreturn]] void factory_exception(const korvex::MatrixException& exc);
[[noreturn]] void unmatched_end(const char* name);
[[noreturn]] void wrong_end(const char* expected, const char* found);
[[noreturn]] void block_unfinished(const char* name);
[[noreturn]] void nested_control(const char* inner, const char* outer);
void report_missing_keyword(const char* word, const std::vector<const char*>& keys);
void control_block_created(const char* name, size_t count);
}  // namespace detail

template <class Factory>
Factory find_command(const char* word, const keyword_table<Factory>& table) {
  const auto place = table.find(word);
  if (place != table.end()) return place->second;
  std::vector<const char*> keys;
  for (const auto& entry : table) keys.push_back(entry.first);
  detail::report_missing_keyword(word, keys);
  report_unrecognised_directive(word);
}

// Runs a factory on the current line; links made by its arguments become links of the new
// command. Library exceptions are input errors (status 3).
template <class Command>
Command* factory_call(Command* (*factory)()) {
  dirty_links_mark mark;
  std::unique_ptr<Command> made;  // until it is handed on
  try {
    made.reset(factory());
    if (made) parser_checkempty();
  } catch (const korvex::MatrixException& exc) {
    detail::factory_exception(exc);
  }
  Command* const command = made.get();
  if (mark.pending()) {
    assert(command != nullptr);
    if (!command) throw korvex::InternalError("factory_call: links without command");
    command_family<Command>::prepare_links(*command);
    if constexpr (std::is_convertible_v<Command*, Setable*>)
      mark.flush(command);
    else
      throw korvex::InternalError("factory_call: command cannot take variable links");
  }
  return made.release();
}

template <class Command>
Command* make_command(const char* word, const keyword_table<Command* (*)()>& table) {
  return factory_call(find_command(word, table));
}

// Handles "end <name>" lines: false for any other word.
template <class Command>
bool factor_read(const char* word, command_list<Command>& list, std::vector<size_t>& controls) {
  if (std::string(word) != "end") return false;
  const char* name = parse_string(0);
  if (controls.empty()) detail::unmatched_end(name);
  CommandControl* control = command_family<Command>::control(list(controls.back()));
  if (!control) throw korvex::InternalError("factor_read: bad control block");
  if (std::string(control->control_name()) != name) detail::wrong_end(control->control_name(), name);
  const size_t count = list.size() - controls.back() - 1;
  control->control_items(count);
  if (count == 0) empty_loop_warning().raise();
  controls.pop_back();
  detail::control_block_created(name, count);
  return true;
}

// Parses the next block `name` into the list; false when it gave no command. In a family
// whose controls_nest is false, a control block opened inside another is the input error
// "<inner> cannot be nested inside <outer>". Each command made keeps its line when it can
// (record_position).
template <class Command>
bool parse_command_block(command_list<Command>& list, const char* name,
                         const keyword_table<Command* (*)()>& table) {
  std::vector<size_t> controls;
  parser_newblock(name, true);
  bool result = false;
  while (parser_getline(true)) {
    const char* word = parse_string(0);
    if (factor_read(word, list, controls)) {
      parser_checkempty();
      continue;
    }
    std::unique_ptr<Command> made;  // until the list holds it
    if constexpr (requires { command_family<Command>::syntax(word); }) {
      // a missing argument reports the directive's syntax
      set_missing_argument_syntax(command_family<Command>::syntax(word));
      made.reset(make_command(word, table));
      set_missing_argument_syntax(nullptr);
    } else {
      made.reset(make_command(word, table));
    }
    if (Command* const command = made.get()) {
      if constexpr (requires { command_family<Command>::controls_nest; })
        if (CommandControl* control = command_family<Command>::control(command);
            !command_family<Command>::controls_nest && control && !controls.empty())
          detail::nested_control(control->control_name(),
                                 command_family<Command>::control(list(controls.back()))->control_name());
      if constexpr (requires { command->record_position(); }) command->record_position();
      if (command_family<Command>::control(command)) controls.push_back(list.size());
      list.push_back(command);
      made.release();
      result = true;
    }
  }
  if (!controls.empty())
    detail::block_unfinished(command_family<Command>::control(list(controls.back()))->control_name());
  return result;
}

// The object stored under name; a missing name lists the defined names ("kind name not
// found") and ends with status 3.
template <class Map>
typename Map::mapped_type find_named_entry(const Map& table, const char* name, const char* kind,
                                           bool list_entries = true) {
  const auto place = table.find(name);
  if (place != table.end()) return place->second;
  if (interactive_optimisation) throw korvex::Failed((std::string(kind) + " " + name + " not found").c_str());
  parser_printcontext(std::cerr) << kind << ' ' << name << " not found\n";
  if (list_entries && !table.empty()) {
    std::cerr << "Defined entries are:";
    for (const auto& entry : table) std::cerr << ' ' << entry.first;
    std::cerr << '\n';
  }
  error_exit(3);
}

#endif
