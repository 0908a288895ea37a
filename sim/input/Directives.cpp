// Handler entries, the handler-table block parser and the reports of the block parsers.
#include "sim/input/Directives.h"

#include <cstring>
#include <iostream>

#include "sim/input/ProgramServices.h"

void par_t::invoke() {
  // Reusable entries leave used at false, so havekey can tell whether an entry has run only for
  // single-use ones. The mark is set before the handler runs and stays set if the handler throws.
  if (!reusable) {
    if (used) input_error("Can't reuse this directive");
    used = true;
  }
  if (plain)
    plain();
  else if (with_argument)
    with_argument(argument);
  else
    throw korvex::InternalError("par_t");
}

bool parse_block(const char* name, handler_table& table, bool optional, bool allow_unrecognised) {
  parser_newblock(name, optional);
  bool result = false;
  while (parser_getline(true)) {
    // Set for a line that is then ignored too: the result tells that the block had content, not
    // that a directive ran.
    result = true;
    const char* word = parse_string(0);
    const auto entry = table.find(word);
    if (entry == table.end()) {
      if (!allow_unrecognised) {
        // A comment sign here means that it was not the first character of its line, so the user
        // gets that hint instead of an unknown directive.
        if (word[0] == '#')
          input_error(
              "directive cannot begin with # - misplaced comment? (# must be first character of "
              "line)");
        report_unrecognised_directive(word);
      }
      if (verbose & VER_PARSE) parser_printcontext(std::cerr) << "ignoring " << word << '\n';
      // Drops the arguments of the ignored word. The continue also skips the checks meant for
      // handled lines.
      parser_setline(nullptr);
      continue;
    }
    // Library exceptions from the handler or the check after it are reported with the input
    // position and end the program with status 3.
    try {
      entry->second.invoke();
      parser_checkempty();
    } catch (const korvex::MatrixException& exc) {
      parser_printcontext(std::cerr) << exc;
      std::cerr.flush();
      error_exit(3);
    }
    check_dirty_links();
  }
  return result;
}

bool havekey(const handler_table& table, const char* key) {
  const auto entry = table.find(key);
  if (entry == table.end()) {
    // Under interactive optimisation the error is thrown to the caller instead of ending the
    // program.
    if (interactive_optimisation) throw korvex::Failed("havekey: key doesn't exist");
    parser_printcontext(std::cerr) << "havekey: key doesn't exist: " << key << '\n';
    error_exit(3);
  }
  return entry->second.used;
}

void ignored_directive() {
  parser_setline(nullptr);
  instruction_ignored_warning().raise();
}

void report_unrecognised_directive(const char* word, const char* kind) {
  // Built once on the first call. The keys are string literals, as the table stores pointers
  // without copying the text.
  static const keyword_table<const char*> corrections = [] {
    auto table = make_keyword_table<const char*>();
    table["logfile"] = "log_file";
    table["auto_opt"] = "autoopt";
    table["minimize"] = "minimise";
    table["maximize"] = "maximise";
    table["addsignal"] = "addsignals";
    return table;
  }();
  // Interactive optimisation suppresses the messages but not the exit. Otherwise minimize, for
  // example, is answered with the suggestion minimise.
  if (!interactive_optimisation) {
    parser_printcontext(std::cerr) << (kind ? kind : "directive") << " not recognised " << word
                                   << '\n';
    const auto meant = corrections.find(word);
    if (meant != corrections.end())
      print_thread_prefix(std::cerr) << "Correct to " << meant->second << "?\n";
  }
  error_exit(3);
}

namespace detail {

void factory_exception(const korvex::MatrixException& exc) {
  parser_printcontext(std::cerr) << exc << '\n';
  error_exit(3);
}

// Called by factor_read for an end line while no control block is open.
void unmatched_end(const char* name) {
  if (interactive_optimisation) throw korvex::Failed("end unmatched");
  parser_printcontext(std::cerr) << "end " << name << " unmatched\n";
  error_exit(3);
}

void wrong_end(const char* expected, const char* found) {
  input_error(std::string("expecting end ") + expected + " but found end " + found);
}

// Called by parse_command_block when the lines run out with a control still open; name is that of
// the innermost one.
void block_unfinished(const char* name) {
  if (interactive_optimisation) throw korvex::Failed("block finished before expected end");
  parser_printcontext(std::cerr) << "block finished before expected end " << name << '\n';
  error_exit(3);
}

void nested_control(const char* inner, const char* outer) {
  input_error(std::string(inner) + " cannot be nested inside " + outer);
}

void report_missing_keyword(const char* word, const std::vector<const char*>& keys) {
  // The key list is shown under verbose parsing only. find_command reports the unknown word itself
  // right after this call, whatever the setting.
  if (!(verbose & VER_PARSE)) return;
  std::cerr << "Failed to find " << word << " in map:\n";
  if (keys.empty()) std::cerr << "<empty>\n";
  for (const char* key : keys) std::cerr << key << '\n';
}

// count covers the commands after the control up to its end line. A loop at index 0 followed by
// one pulse gives 2 - 0 - 1 = 1.
void control_block_created(const char* name, size_t count) {
  if (verbose & VER_PARSE)
    std::cout << "Creating " << name << " control block with " << count << " items\n";
}

}  // namespace detail
