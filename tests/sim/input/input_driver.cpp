// input_driver: reads an input file through the input reader with a few test blocks and
// directives and prints what it read, for the case folders.
//
//   input_driver [-noexecute|-debug|-nochecks|-silent|-noshortcuts|-enable:<o>|-disable:<o>|
//                 -verbose[:<category>]] <file>|- [arguments]
//
// Blocks: spinsys (optional: channels, nuclei), par (required: np, sw, echo, string, tokens,
// flags, oneflag, int, unsigned, items, count, quoted, number, method), pulseq (command
// lists: pulse, delay, loop ... end loop), proc (unknown words skipped), finalise (save).
// The input directive `variable name value...` defines test user variables for `$`
// substitution; values written [a,b,...] are lists.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "sim/input/Directives.h"
#include "sim/input/Includes.h"
#include "sim/input/InputError.h"
#include "sim/input/Options.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"

namespace input_driver {

// Test user variables.
std::map<std::string, std::vector<double>> user_variables;

// Looks the name up in user_variables. An unknown name returns false and leaves values and
// constant untouched, so the caller must test the result before using either.
bool user_values(const char* name, korvex::List<double>& values, bool& constant) {
  const auto place = user_variables.find(name);
  if (place == user_variables.end()) return false;
  values.create(static_cast<long>(place->second.size()));
  for (size_t i = 0; i < place->second.size(); ++i) values(i) = place->second[i];
  // The map holds plain numbers that change only when a variable directive is read again, so a
  // found variable is reported as constant.
  constant = true;
  return true;
}

void list_defined(std::ostream& ostr) {
  ostr << "Currently defined user-defined variables:";
  if (user_variables.empty()) ostr << " <none>";
  for (const auto& entry : user_variables) ostr << ' ' << entry.first;
  ostr << "\nCurrently defined system variables: pi\n";
}

// "[a,b,...]" is a list, anything else a plain number.
void list_values(korvex::List<double>& values, const char* text, int flags) {
  // An empty text is settled by the first test: text[0] is then the terminator, so text[length -
  // 1] is not evaluated with length 0. A lone "[" also goes to the plain parser, which leaves
  // length at 2 or more below and keeps length - 2 from wrapping round.
  const size_t length = std::strlen(text);
  if (text[0] != '[' || text[length - 1] != ']') return parse_plain_value(values, text, flags);
  values.create(0);
  const std::string inner(text + 1, length - 2);
  size_t start = 0;
  // For "[1,2]" inner is "1,2": the comma at 1 gives "1" and start 2, then no comma is found, so
  // comma becomes 3, giving "2" and start 4, which ends the loop. A trailing comma adds no
  // element, and "[]" leaves the list empty.
  while (start < inner.size()) {
    size_t comma = inner.find(',', start);
    if (comma == std::string::npos) comma = inner.size();
    korvex::List<double> one;
    parse_plain_value(one, inner.substr(start, comma - start).c_str(), flags);
    values.push_back(one(0));
    start = comma + 1;
  }
}

// Joins all the arguments into one flat list, so `variable x 1 [2,3]` stores 1, 2, 3. A second
// directive for the same name replaces the earlier values, because the vector is cleared before
// the first argument is read.
void variable_directive() {
  const std::string name = parse_string(0);
  std::vector<double>& values = user_variables[name];
  values.clear();
  while (parser_haveargument()) {
    korvex::List<double> parsed;
    list_values(parsed, parse_token(0), 0);
    for (size_t i = 0; i < parsed.size(); ++i) values.push_back(parsed(i));
  }
}

// Reads whatever arguments are left on the line. The text is gathered before anything is printed,
// so an exception thrown while reading a token leaves no half-written line in the output.
void print_tokens() {
  std::string text = "tokens:";
  while (parser_haveargument()) text += std::string(" [") + parse_token(0) + ']';
  std::cout << text << '\n';
}

void channels() { print_tokens(); }
void nuclei() {
  std::string text = "nuclei:";
  while (parser_haveargument()) text += std::string(" ") + parse_string(0);
  std::cout << text << '\n';
}

int np = 0;
double sw = 0;
void np_directive() {
  np = parse_unsigned(0);
  std::cout << "np = " << np << '\n';
}
void sw_directive() {
  sw = parse_double(0);
  std::cout << "sw = " << sw << '\n';
}
// Takes the rest of the line as raw text, not token by token, and does the `$` substitution itself
// into a local buffer whose size it passes on. A null rest is replaced by an empty string, so echo
// without text is accepted.
void echo_directive(int) {
  const char* rest = parser_restofline();
  char text[MAXINPUTLINE];
  substitute_variables(text, sizeof text, rest ? rest : "", SUBST_UNESCAPE);
  // The text has been taken without reading tokens, so the line is dropped here to leave no
  // arguments pending. items_directive and count_directive do the same.
  parser_setline(nullptr);
  std::cout << text << '\n';
}
void string_directive() {
  const char* text = parse_string(0);
  std::cout << "string: " << text << '\n';
}

const flag_table& test_flags() {
  // Each flag has a bit of its own, so a sum identifies the combination: alpha with gamma is 1 + 4
  // = 5.
  static const flag_table table{{"alpha", 1}, {"beta", 2}, {"gamma", 4}};
  return table;
}
void flags_directive() {
  const int bits = parse_flags(test_flags(), 0);
  std::cout << "flags: " << bits << '\n';
  // Printing the remaining tokens after the flags shows where parse_flags stopped reading.
  print_tokens();
}
void oneflag_directive() {
  const int bits = parse_flags(test_flags(), 0, true);
  std::cout << "flag: " << bits << '\n';
}
void int_directive() {
  const int value = parse_int(0);
  std::cout << "int: " << value << '\n';
}
void unsigned_directive() {
  const int value = parse_unsigned(TOKEN_OPTIONAL);
  std::cout << "unsigned: " << value << '\n';
}
// Splits the raw rest of the line with item_splitter and stops at the first null item. The
// separator that next hands back is not printed, so the output shows only the items.
void items_directive() {
  item_splitter items(parser_restofline(), ",;", true);
  parser_setline(nullptr);
  char separator = 0;
  std::string text = "items:";
  while (const char* item = items.next(separator)) text += std::string(" [") + item + ']';
  std::cout << text << '\n';
}
// Both counts are taken from the same unread line, since neither call is followed by reading a
// token. The line must be dropped after them, not before, or there would be nothing left to count.
void count_directive() {
  std::cout << "count: " << parser_countarguments(true) << ", without flags "
            << parser_countarguments(false) << '\n';
  parser_setline(nullptr);
}
void quoted_directive() {
  char* token = parse_token(0);
  // The quotes are removed within the token's own buffer, which is why the pointer is not const.
  remove_enclosing(token, '\'');
  std::cout << "quoted: " << token << '\n';
}
void number_directive() {
  char text[32];
  format_number(text, sizeof text, false, parse_double(0));
  std::cout << "number: " << text << '\n';
}

// Built once, on the first call, and returned by reference so that parse_block and the later
// havekey test in run work on the same entries.
handler_table& par_table() {
  static handler_table table = [] {
    handler_table entries;
    entries["np"] = par_t(np_directive, false);
    entries["sw"] = par_t(sw_directive, false);
    // The form of par_t with an extra number goes with a handler that takes an int; echo_directive
    // ignores the value.
    entries["echo"] = par_t(echo_directive, 1, true);
    entries["string"] = par_t(string_directive, true);
    entries["tokens"] = par_t(print_tokens, true);
    entries["flags"] = par_t(flags_directive, true);
    entries["oneflag"] = par_t(oneflag_directive, true);
    entries["int"] = par_t(int_directive, true);
    entries["unsigned"] = par_t(unsigned_directive, true);
    entries["items"] = par_t(items_directive, true);
    entries["count"] = par_t(count_directive, true);
    entries["quoted"] = par_t(quoted_directive, true);
    entries["number"] = par_t(number_directive, true);
    entries["method"] = par_t(ignored_directive, true);
    return entries;
  }();
  return table;
}

// Pulse-sequence stand-ins.
class Command {
 public:
  // Needed because run deletes the commands through Command pointers.
  virtual ~Command() = default;
  virtual void print(std::ostream& ostr) const = 0;
};
std::ostream& operator<<(std::ostream& ostr, const Command& command) {
  command.print(ostr);
  return ostr;
}

class Timed : public Command {
 public:
  // Keeps the pointer, not a copy of the text, so name must outlive the object. The factories
  // below pass string literals.
  Timed(const char* name, double duration) : name_(name), duration_(duration) {}
  void print(std::ostream& ostr) const override { ostr << name_ << ' ' << duration_; }

 private:
  const char* name_;
  double duration_;
};

// A command that also takes part in block control: count_ comes from the input line at
// construction, while items_ stays 0 until control_items is called with the number of enclosed
// items.
class Loop : public Command, public CommandControl {
 public:
  explicit Loop(int count) : count_(count) {}
  const char* control_name() const override { return "loop"; }
  void control_items(size_t count) override { items_ = count; }
  void print(std::ostream& ostr) const override {
    ostr << "loop " << count_ << " (" << items_ << " items)";
  }

 private:
  int count_;
  size_t items_ = 0;
};

// The factories read their own argument from the current line and return a new object, which the
// caller owns; run deletes it after printing the list.
Command* make_pulse() { return new Timed("pulse", parse_double(0)); }
Command* make_delay() { return new Timed("delay", parse_double(0)); }
Command* make_loop() { return new Loop(parse_int(0)); }

const keyword_table<Command* (*)()>& pulseq_table() {
  static const auto table = [] {
    auto entries = make_keyword_table<Command* (*)()>();
    entries["pulse"] = make_pulse;
    entries["delay"] = make_delay;
    entries["loop"] = make_loop;
    return entries;
  }();
  return table;
}

void scale_directive() {
  const double factor = parse_double(0);
  std::cout << "scale " << factor << '\n';
}
void save_directive() {
  const char* name = parse_string(0);
  std::cout << "save " << name << '\n';
}

// Scans the flags twice, sets up the reader and its hooks, then either dumps the blocks or parses
// them in order. Returns 0 on success, 1 when no input file is given and 3 for an unknown flag;
// input errors leave as exceptions for main.
int run(int argc, const char* const argv[]) {
  // Static because the option table keeps the addresses of these cells and is not local to run.
  static int parallel = 1, periodic = 1, cache = 1, mzsymmetry = 1, mzblocking = 1,
             eigsymmetry = 1, partitioning = 1, mergeprocessing = 1, preventoverwrite = 1,
             classicQ = 1, generalisedQ = 1;
  std::map<std::string, int*>& options = get_option_flags();
  options["parallel"] = &parallel;
  set_all_options(1);
  int first = 1;
  // The first pass runs with only "parallel" registered and reports no unknown flag. A lone "-"
  // has no second character, so it ends the flags and is taken as the input file.
  for (; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
    bool disabled = false;
    if (!parse_enable_flag(argv[first], disabled, true)) parse_verbose_flag(argv[first]);
  }
  options["periodic"] = &periodic;
  options["cache"] = &cache;
  options["mzsymmetry"] = &mzsymmetry;
  options["mzblocking"] = &mzblocking;
  options["eigsymmetry"] = &eigsymmetry;
  options["partitioning"] = &partitioning;
  options["mergeprocessing"] = &mergeprocessing;
  options["preventoverwrite"] = &preventoverwrite;
  options["classicQ"] = &classicQ;
  options["generalisedQ"] = &generalisedQ;
  // All options are registered now, so they start again from 1, and verbose from 0, before the
  // second pass applies the flags for good.
  set_all_options(1);

  bool nochecks = false, noshortcuts = false, debug = false, silent = false, disabled = false;
  verbose = 0;
  for (first = 1; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
    const char* flag = argv[first];
    // The tests run left to right and stop at the first that accepts the flag; one that none
    // accepts ends the run.
    if (match_flag(nochecks, flag, "nochecks") || match_flag(noshortcuts, flag, "noshortcuts") ||
        match_flag(debug, flag, "debug") || match_flag(noexecute, flag, "noexecute") ||
        match_flag(silent, flag, "silent") || parse_enable_flag(flag, disabled) ||
        parse_verbose_flag(flag))
      continue;
    std::cerr << "Unknown flag: " << flag << '\n';
    return 3;
  }
  if (first == argc) {
    std::cerr << "Syntax: input_driver [flags] <input file>|- [arguments]\n";
    return 1;
  }
  if (noshortcuts) {
    if (disabled && !nochecks)
      std::cerr << "Warning: -disable flags redundant in presence of -noshortcuts\n";
    for (auto& option : options)
      if (*option.second == 1) *option.second = 0;
  }
  // The order gives precedence: with both -nochecks and -debug, debug wins and the warning kinds
  // are 2. With none of the three flags the settings stay as they were.
  if (debug) {
    verbose_level = 3;
    set_warning_kinds(2);
  } else if (nochecks) {
    set_warning_kinds(0);
  } else if (silent) {
    set_warning_kinds(1);
  }

  // The directive, the substitution hooks and the value parser are put in place before parser_init
  // opens the input, so they serve it from its first line.
  get_input_directives()["variable"] = par_t(variable_directive, true);
  set_substitution_variables({nullptr, user_values, list_defined});
  set_value_parser(list_values);

  for (const char* block : {"spinsys", "par", "pulseq", "initialproc", "proc", "optimise", "finalise"})
    parser_declareblock(block);
  // With arguments `-debug file a`, argc is 4 and first is 2, so one argument is passed on,
  // starting at argv + 3.
  parser_init(argv[first], argc - first - 1, argv + first + 1);

  // Dumps the blocks in the order they were declared and returns without running a block handler
  // or printing the options.
  if (noexecute) {
    parser_dumpblock("spinsys", true, false);
    parser_dumpblock("par", false, false);
    parser_dumpblock("pulseq", true, true);
    parser_dumpblock("initialproc", true, true);
    parser_dumpblock("proc", true, true);
    parser_dumpblock("optimise", true, false);
    parser_dumpblock("finalise", true, false);
    parser_checkfinished();
    return 0;
  }

  static handler_table spinsys_table{{"channels", par_t(channels, true)},
                                     {"nuclei", par_t(nuclei, false)}};
  if (parse_block("spinsys", spinsys_table, true)) std::cout << "(spinsys read)\n";
  parse_block("par", par_table(), false);
  std::cout << "np given: " << (havekey(par_table(), "np") ? "yes" : "no") << '\n';
  // The commands of a block that ends at an input error stay reachable until the program
  // ends, as the program's own do.
  static command_list<Command>& list = *new command_list<Command>;
  // Handles one pulseq block per pass and ends when no further block is found, so an input may
  // hold none or several.
  for (int sequence = 1;; ++sequence) {
    if (!parse_command_block(list, "pulseq", pulseq_table())) break;
    std::cout << "pulseq " << sequence << ":\n";
    print_command_list(std::cout, list);
    // The list holds plain pointers, so the commands are deleted before it is emptied. Without
    // create(0) the next pass would start with pointers to deleted objects.
    for (size_t i = 0; i < list.size(); ++i) delete list(i);
    list.create(0);
  }
  static handler_table proc_table{{"scale", par_t(scale_directive, true)}};
  parse_block("proc", proc_table, true, true);
  static handler_table finalise_table{{"save", par_t(save_directive, true)}};
  parse_block("finalise", finalise_table, true);
  parser_checkfinished();

  std::cout << "options:";
  for (const auto& option : options) std::cout << ' ' << option.first << '=' << *option.second;
  std::cout << "\nverbose: " << verbose << '\n';
  return 0;
}

}  // namespace input_driver

// Turns exceptions into exit statuses: an input error gives the status report_input_error returns,
// a matrix exception gives 4.
int main(int argc, char* argv[]) {
  try {
    return input_driver::run(argc, argv);
  } catch (const InputError& error) {
    return report_input_error(error);
  } catch (const korvex::MatrixException& exc) {
    std::cerr << exc;
    return 4;
  }
}
