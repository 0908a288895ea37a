// The interactive prompt of fitting and optimisation.
#include "sim/fitting/InteractiveSession.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "korvex/Exceptions"
#include "sim/fitting/FitDirectives.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"

namespace interactive_session_detail {

// Every entry's help text, in byte order of the keywords; a text that two spellings share
// (normalise, normalize) once.
void print_help(const fit_table& table) {
  std::vector<const char*> keys;
  for (const auto& entry : table)
    if (entry.second.help) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  std::cout << "Available commands:\n";
  std::vector<const char*> printed;
  for (const char* key : keys) {
    const char* help = table.at(key).help;
    if (std::find(printed.begin(), printed.end(), help) != printed.end()) continue;
    printed.push_back(help);
    std::cout << help << '\n';
  }
  std::cout << '\n';
}

void syntax(const char* word, const fit_entry& entry) {
  std::cerr << "Syntax: " << (entry.help ? entry.help : word) << '\n';
}

// Makes the command; false (after the syntax line) when the factory failed or left text.
bool make(const char* word, const fit_entry& entry, FitCommand*& command) {
  command = nullptr;
  bool failed = false;
  try {
    command = entry.factory();
    if (command && parser_haveargument()) failed = true;
  } catch (const korvex::MatrixException&) {
    failed = true;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!failed) return true;
  delete command;
  command = nullptr;
  discard_dirty_links();
  syntax(word, entry);
  return false;
}

void run(FitCommand* command) {
  try {
    command->exec();
  } catch (const korvex::MatrixException& exc) {
    std::cerr << "Optimisation directive failed: " << exc.message() << '\n';
  } catch (const std::exception& exc) {
    std::cerr << "Optimisation directive failed: " << exc.what() << '\n';
  }
  delete command;
}

// The next command line; false at the end of standard input, which ends the session as
// finish does (a batch run that runs out of commands keeps its results).
bool read_command(const char* prompt) {
  try {
    parser_getcommand(prompt);
  } catch (const korvex::Failed&) {
    if (!std::cin.eof()) throw;
    return false;
  }
  return true;
}

}  // namespace interactive_session_detail

using namespace interactive_session_detail;

void interactive_session() {
  const bool fitting = optimise_type == OPTIMISE_FIT;
  const char* prompt = fitting ? "fit> " : "optimise> ";
  const fit_table& table = fitting ? get_fit_Factory() : get_optimise_Factory();
  for (;;) {
    if (!read_command(prompt)) return;  // end of input: finish
    const std::string word = parse_string(0);
    const auto place = table.find(word.c_str());
    if (place == table.end()) {
      std::cerr << "Unknown or misplaced directive: " << word << " (try 'help'?)\n";
      continue;
    }
    FitCommand* command = nullptr;
    if (!make(word.c_str(), place->second, command)) continue;
    if (command) {
      run(command);
      continue;
    }
    if (word == "abort") {
      fit_result_available = false;
      return;
    }
    if (word == "finish") return;
    if (word == "help") print_help(table);
  }
}
