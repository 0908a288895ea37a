// The interactive prompt of fitting and optimisation.
#include "sim/fitting/InteractiveSession.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "sim/fitting/FitDirectives.h"
#include "sim/input/InputError.h"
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
  } catch (const InputError&) {
    failed = true;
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
  } catch (const InputError& error) {
    std::cerr << "Optimisation directive failed: " << error.message() << '\n';
  } catch (const korvex::MatrixException& exc) {
    std::cerr << "Optimisation directive failed: " << exc.message() << '\n';
  } catch (const std::exception& exc) {
    std::cerr << "Optimisation directive failed: " << exc.what() << '\n';
  }
  delete command;
}

// Where the prompt reads: "line 3 of standard input (the optimise> prompt)", at the line
// last read.
std::string position(const char* prompt) {
  std::string name = prompt;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return "line " + std::to_string(parser_commandlines()) + " of standard input (the " + name +
         " prompt)";
}

// The next command line, its first word read; false at the end of standard input. A line
// that cannot be read (too long, a failed substitution) or whose first word cannot is
// reported at its line, and the prompt returns.
bool read_command(const char* prompt, std::string& word) {
  for (;;) {
    try {
      parser_getcommand(prompt);
      word = parse_string(0);
      return true;
    } catch (const InputError& error) {
      if (std::cin.eof() && std::cin.fail()) return false;
      std::cerr << "At " << position(prompt) << ": " << error.message() << '\n';
    } catch (const korvex::Failed& exc) {
      if (std::cin.eof() && std::cin.fail()) return false;
      std::cerr << "At " << position(prompt) << ": " << exc.message() << '\n';
    }
  }
}

}  // namespace interactive_session_detail

using namespace interactive_session_detail;

std::string interactive_session() {
  const bool is_fit = fitting().optimise_type == OPTIMISE_FIT;
  const char* prompt = is_fit ? "fit> " : "optimise> ";
  const fit_table& table = is_fit ? get_fit_Factory() : get_optimise_Factory();
  for (;;) {
    std::string word;
    std::string name = prompt;
    name.pop_back();
    if (!read_command(prompt, word)) {
      // end of input: finish, or an input error when nothing ran
      if (fitting().result_available) return "";
      return "End of standard input at the " + name + " prompt (line " +
             std::to_string(parser_commandlines() + 1) + "), with nothing run";
    }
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
      // The run then ends with status 4 and saves nothing: say where and why.
      fitting().result_available = false;
      std::cerr << "At line " << parser_commandlines() << " of standard input (the " << name
                << " prompt): optimisation aborted, nothing saved\n";
      return "";
    }
    if (word == "finish") {
      if (fitting().result_available) return "";
      return "At line " + std::to_string(parser_commandlines()) + " of standard input (the " +
             name + " prompt): finish with nothing run";
    }
    if (word == "help") print_help(table);
  }
}
