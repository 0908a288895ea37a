// Global options, verbose categories and the warning-kind switch.
#include "sim/input/Options.h"

#include <cstring>
#include <iostream>

#include "korvex/Warnings"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"

// Holds the table of named option cells and the command-line parsers that write to it and to the
// verbose mask. Subsystems enter a name with the address of their int, and set_option and
// set_all_options write through those addresses, so a cell must live as long as the table is used.
// The map is built on the first call, which lets static initialisers register. The parsers return
// true when an argument had their form, so a caller can try them in turn.
std::map<std::string, int*>& get_option_flags() {
  static std::map<std::string, int*> options;
  return options;
}

bool set_option(const char* name, int value, bool quiet) {
  std::map<std::string, int*>& options = get_option_flags();
  // find does not insert, whereas options[name] would add a null cell for a misspelt name.
  const auto place = options.find(name);
  if (place != options.end()) {
    *place->second = value;
    return true;
  }
  if (quiet) return false;
  std::ostream& err = print_thread_prefix(std::cerr);
  // Quoted, so that an empty name or one with blanks (-enable:, "-enable:cache ") shows.
  err << "Unrecognised option flag: '" << name << "' (in -" << (value ? "enable:" : "disable:")
      << name << ")\nAllowed values are:";
  for (const auto& option : options) err << ' ' << option.first;
  err << '\n';
  error_exit(3);
}

void set_all_options(int value) {
  for (auto& option : get_option_flags()) *option.second = value;
}

bool parse_enable_flag(const char* argument, bool& disabled_seen, bool quiet) {
  // The 8 and 9 are the prefix lengths, so "-enable:cache" passes on "cache".
  if (std::strncmp(argument, "-enable:", 8) == 0) {
    // With quiet, an unknown name is dropped and the argument still counts as used.
    set_option(argument + 8, 2, quiet);
    return true;
  }
  if (std::strncmp(argument, "-disable:", 9) == 0) {
    set_option(argument + 9, 0, quiet);
    disabled_seen = true;
    return true;
  }
  return false;
}

const flag_table& get_verbose_categories() {
  static const flag_table categories{{"general", VER_GEN},
                                     {"powder", VER_POWDER},
                                     {"optimise", VER_OPTIMISE},
                                     {"parse", VER_PARSE},
                                     {"profile", VER_PROFILE}};
  return categories;
}

bool parse_verbose_flag(const char* argument) {
  if (std::strcmp(argument, "-verbose") == 0) {
    // Replaces the mask, while a category below is ORed in: -verbose:parse followed by -verbose
    // leaves just VER_DEFAULT.
    verbose = VER_DEFAULT;
    return true;
  }
  if (std::strncmp(argument, "-verbose:", 9) == 0) {
    const flag_table& categories = get_verbose_categories();
    if (categories.find(argument + 9) < 0) {
      std::cerr << "Unknown category in " << argument << ": allowed are";
      for (const char* name : categories.names()) std::cerr << " -verbose:" << name;
      std::cerr << '\n';
      error_exit(3);
    }
    verbose |= lookup_flag(categories, argument + 9);
    return true;
  }
  return false;
}

void verbose_directive() { verbose = parse_flags(get_verbose_categories(), VER_DEFAULT); }

bool match_flag(bool& flag, const char* argument, const char* name) {
  // The whole rest must match, and a mismatch leaves flag untouched.
  if (argument[0] != '-' || std::strcmp(argument + 1, name) != 0) return false;
  flag = true;
  return true;
}

void set_warning_kinds(int kind) {
  korvex::warning_root.type(kind);
  program_warning.type(kind);
  program_warning_once.type(kind);
}

void check_library_version(const char* library, const char* expected) {
  static ThreadWarning<korvex::Failed> version_warning(
      "Potential incompatibility between korvex versions", &program_warning, 3);
  if (std::strcmp(library, expected) >= 0) return;
  char details[256];
  std::snprintf(details, sizeof details, " Found V%s, but expecting V%s", library, expected);
  version_warning.raise(details);
}
