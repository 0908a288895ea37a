// sim/processing/ProcessStacks.cpp: applying, parsing and merging processing stacks.
#include "sim/processing/ProcessStacks.h"

#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/ArrayIterator.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Options.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/Tokens.h"
#include "sim/input/Values.h"
#include "sim/input/Variable.h"
#include "sim/processing/ProcessApply.h"
#include "sim/processing/ProcessBroadening.h"
#include "sim/processing/ProcessDomain.h"
#include "sim/processing/ProcessExtract.h"
#include "sim/processing/ProcessOutput.h"
#include "sim/processing/ProcessPointwise.h"
#include "sim/processing/ProcessResample.h"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/ProcessShaping.h"
#include "sim/processing/ProcessSignals.h"
#include "sim/processing/ProcessSyntax.h"
#include "sim/processing/ProcessSystem.h"
#include "sim/processing/ProcessTransforms.h"

// Reads processing blocks into stacks of commands and runs those stacks on a data set. Parsing
// looks up each line's first word in a command map and appends the command made from it; a stage
// then holds one stack per group. A single stack works on the whole data set, while several are
// dealt out to the rows in turn. The commands must be registered before any block is parsed. This
// variable is set at the start of each parse and decides whether numeric arguments may contain
// sums.
bool initialproc_parsing = true;
int preventoverwrite = 0;

namespace {

ContextWarning<korvex::Failed>& varying_groups_warning() {
  // Allocated once and not deleted, so the reference stays valid until the program ends.
  static auto& w = *new ContextWarning<korvex::Failed>(
      "number of processing groups varies between processing stage - this may create very odd "
      "results!",
      &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& nD_processing_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>("nD processing not fully supported...",
                                                      &program_warning_once, 3);
  return w;
}


// The next free bit for register_save_function. It starts above the fixed save flags, the highest
// of which is 0x4000.
std::uint64_t next_save_bit = 0x10000;

}  // namespace

int procstack_t::flags() const {
  int result = 0;
  for (const ProcessCommand* command : commands_) result |= command->flags();
  return result;
}

void procstack_t::exec(DataStore& data) const {
  if (commands_.empty()) return;
  // An empty stack has already returned, so missing data is an error only when there is something
  // to run.
  if (data.empty()) throw korvex::Undefined("procstack_t::exec: no FID!");
  if (data.is2D() && dimensions().data_dimension_count > 3) nD_processing_warning().raise();
  if (tracing_general()) {
    std::cout << "Initial data structure:\n";
    data.print_structure(std::cout);
    std::cout << '\n';
  }
  size_t step = 1;
  for (ProcessCommand* command : commands_) {
    {
      // The inner block ends the timing and the running directive before any trace output is
      // printed.
      const korvex::timer_guard<korvex::cpu_clock> guard(command->timer, true);
      const running_directive running(command->where());
      command->exec(data);
    }
    if (tracing_general()) {
      std::cout << "Data structure after processing step " << step << ":\n";
      data.print_structure(std::cout);
      std::cout << '\n';
    }
    step++;
  }
}

void procstack_t::print(std::ostream& ostr, const char* separator) const {
  for (const ProcessCommand* command : commands_) command->print(ostr) << separator;
}

// apply_procstacks -> none | one stack | groups cycled over the rows
void apply_procstacks(const procstage_t& stage, DataStore& data) {
  if (stage.empty()) return;
  // A single stack gets the whole data set, so its commands may work on a matrix or change the
  // number of rows. The path for several groups sees one row at a time.
  if (stage.size() == 1) {
    stage.front().exec(data);
    return;
  }
  if (data.empty()) throw korvex::Undefined("apply_procstacks: no FID!");
  if (data.is2D()) input_error("can't apply multiple processing blocks to nD data");
  array_iter rows(true);
  // Each array step handles the row of its own index, so the two counts must match.
  if (rows.size() != data.rows())
    input_error("Number of rows in data set (" + std::to_string(data.rows()) +
                ") does not match number of array steps (" + std::to_string(rows.size()) + ")");
  korvex::List<korvex::complex> a, b;
  korvex::ListList<korvex::complex> result;
  while (rows.next()) {
    const size_t r = static_cast<size_t>(dimensions().row_index);
    // With two groups, rows 0, 2 and 4 take the first stack, and rows 1 and 3 the second.
    const procstack_t& stack = stage[r % stage.size()];
    // A reference, so state changes made by the commands go straight into the data set.
    processing_state& state = data.state(r);
    b = data.row(r);
    if (save_parameters) save_parameters();
    if (tracing_general()) std::cout << "Row " << (r + 1) << ":\nInitial data state: " << state << '\n';
    size_t step = 1;
    for (ProcessCommand* command : stack) {
      {
        const korvex::timer_guard<korvex::cpu_clock> guard(command->timer, true);
        const running_directive running(command->where());
        // Between commands b holds the current row. A dynamic command may change the length, so it
        // writes its result to a, and the swap makes that the input of the next command.
        if (command->isdynamic()) {
          command->exec(a, b, state);
          a.swap(b);
        } else {
          // Other commands change the points of b in place and cannot resize it.
          command->exec(korvex::BaseList<korvex::complex>(b), state);
        }
      }
      if (tracing_general())
        std::cout << "Data state after processing step " << step << ": " << state << '\n';
      step++;
    }
    result.push_back(b);
  }
  // The row list is replaced only after the last row, so the loop reads its input rows from the
  // old list throughout.
  data.rowlist().swap(result);
}

void print_processing_stage(std::ostream& ostr, const procstage_t& stage, const char* title) {
  for (size_t g = 0; g < stage.size(); ++g) {
    ostr << title;
    if (stage.size() > 1) ostr << ' ' << (g + 1);
    ostr << ":\n";
    stage[g].print(ostr, "\n");
  }
  ostr << '\n';
}

process_map_t& get_proc_Factory() {
  // Built at the first call, so the command families can add their entries whatever the order in
  // which they are registered.
  static process_map_t map = make_keyword_table<process_factory_t>();
  return map;
}

process_map_t& get_finalise_Factory() {
  static process_map_t map = make_keyword_table<process_factory_t>();
  return map;
}

// Sums are accepted only while an initialproc block is parsed, and merge_procstacks later looks
// for commands that depend on one.
int processing_sum_flag() { return initialproc_parsing ? 0 : int(PARSE_NOSUM); }

int processing_parse_flags() {
  // Evaluated once, so the first call must come after the indirect dimensions are declared. The
  // sum restriction is worked out again at every call.
  static const int nD_flags =
      dimensions().indirect_dimensions ? (PARSE_NOARRAY | PARSE_CONSTANT) : 0;
  return processing_sum_flag() | nD_flags;
}

namespace {

// A missing argument of the command being read reports its syntax.
struct missing_argument_syntax_guard {
  // Guards must not be nested: the destructor clears the syntax and does not restore an earlier
  // one.
  explicit missing_argument_syntax_guard(const char* syntax) {
    set_missing_argument_syntax(syntax);
  }
  // Runs also when making the command throws, so a later error does not report the syntax of this
  // command.
  ~missing_argument_syntax_guard() { set_missing_argument_syntax(nullptr); }
  missing_argument_syntax_guard(const missing_argument_syntax_guard&) = delete;
  missing_argument_syntax_guard& operator=(const missing_argument_syntax_guard&) = delete;
};

// procstack -> { line* }: each line a command of the map
bool parse_procstack(procstack_t& stack, const char* name, const process_map_t& map) {
  if (!parser_isopen()) return false;
  parser_newblock(name, true);
  bool result = false;
  while (parser_getline(true)) {
    const char* word = parse_string(0);
    ProcessCommand* command = nullptr;
    {
      // Must be in place before make_command, which reads the arguments of the command.
      const missing_argument_syntax_guard syntax(processing_syntax(word));
      command = make_command(word, map);
    }
    // A factory may return null for a directive that is ignored, such as save with -nodata alone.
    // Such a line adds nothing and does not count as a command.
    if (command) {
      command->record_position();
      stack.push_back(command);
      result = true;
    }
  }
  return result;
}

}  // namespace

bool parse_processing_block(procstack_t& stack, const char* name, const process_map_t& map,
                            bool initialproc) {
  initialproc_parsing = initialproc;
  return parse_procstack(stack, name, map);
}

size_t parse_processing_stage(procstage_t& stage, size_t& counter, const char* name,
                              const process_map_t& map, bool initialproc) {
  initialproc_parsing = initialproc;
  size_t groups = 0;
  if (parser_isopen()) {
    for (;;) {
      // The stack is added before parsing so that it can be filled in place.
      stage.emplace_back();
      if (!parse_procstack(stage.back(), name, map)) break;
      groups++;
    }
    // The loop ends with a stack that received no command, and this drops it.
    stage.pop_back();
  }
  if (groups == 0) return 0;
  // A count of 0 or 1 fits any number of groups and is replaced. Stages of 1, 3 and 2 groups set
  // the counter to 1, then 3, and the last one warns.
  if (counter < 2)
    counter = groups;
  else if (groups != counter)
    varying_groups_warning().raise();
  return groups;
}

bool merge_procstacks(procstage_t& initialproc, procstage_t& proc) {
  // An empty proc is allowed and is sized to match below; otherwise group i needs a partner in
  // both stages.
  if (initialproc.empty() || (!proc.empty() && proc.size() != initialproc.size())) return false;
  unsigned attributes = 0;
  // One command that depends on a sum, in any group, keeps the two stages apart.
  for (const procstack_t& stack : initialproc)
    for (const ProcessCommand* command : stack) attributes |= command->attributes;
  const bool sum = attributes & ATTR_SUM;
  if (verbose & VER_PARSE)
    std::cout << "Merging initialproc and proc: " << (sum ? "No\n" : "Yes\n");
  if (sum) return false;
  if (proc.empty()) proc.resize(initialproc.size());
  for (size_t g = 0; g < initialproc.size(); ++g) {
    procstack_t::container& from = initialproc[g].commands();
    procstack_t::container& to = proc[g].commands();
    // Splicing at the start puts the initialproc commands first: A before B C gives A B C. It
    // moves the list nodes, so no command is held by both stacks.
    to.splice(to.begin(), from);
  }
  initialproc.clear();
  return true;
}

std::map<std::string, std::uint64_t>& get_save_flags() {
  static std::map<std::string, std::uint64_t> flags;
  return flags;
}

std::map<std::uint64_t, save_function_t>& get_save_functions() {
  static std::map<std::uint64_t, save_function_t> functions;
  return functions;
}

std::uint64_t register_save_function(const char* name, save_function_t function) {
  // The bit is shifted out to zero after bit 63 has been given out, which leaves 48 registrations
  // from 0x10000 upwards.
  if (next_save_bit == 0) throw korvex::Failed("register_save_function: flags exhausted");
  const std::uint64_t bit = next_save_bit;
  get_save_functions()[bit] = function;
  // Registering a name again points it at the new bit, while the earlier bit keeps its function.
  get_save_flags()[name] = bit;
  next_save_bit <<= 1;
  return bit;
}

void register_processing_commands() {
  get_proc_Factory();
  get_finalise_Factory();
  // The option table holds the address of the variable, so a change made through the option is
  // seen wherever it is read.
  get_option_flags()["preventoverwrite"] = &preventoverwrite;
  register_save_command();
  register_output_commands();
  register_transform_commands();
  register_pointwise_commands();
  register_broadening_commands();
  register_shaping_commands();
  register_signal_commands();
  register_resample_commands();
  register_apply_command();
  register_domain_commands();
  register_extract_command();
  register_system_command();
}
