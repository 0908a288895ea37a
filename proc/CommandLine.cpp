// The command-line flags of the processing program.
#include "proc/CommandLine.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "sim/input/ChangeList.h"
#include "sim/input/Options.h"

// Turns the leading dash arguments of the command line into fields of tolvenk_command_line, option
// settings and the verbose mask. The scan stops at the first ordinary argument, or at once when a
// flag is unknown or just asks for text to be printed.
const char* const tolvenk_syntax =
    "Syntax: Tolvenk [-help|-version]|[-randomise|-debug|-abort|-silent|-enable:<option>|"
    "-disable:<option>|-verbose[:<category>]|-noexecute] <.in file> <data file> [<arguments>]";

const char* const tolvenk_documents =
    "The processing commands, flags and options: docs/input-reference.md; the programs,\n"
    "their conventions and the data files they read and write: README.md (in the korvex "
    "sources).\n";

int read_flags(tolvenk_command_line& line) {
  bool disabled_seen = false;
  // A reference, so the caller's index moves with the loop. With "-silent run.in data" it ends at
  // 2, and when nothing but flags is given it ends at argc.
  int& i = line.index;
  for (i = 1; i < line.argc; ++i) {
    const char* argument = line.argv[i];
    if (argument[0] != '-' || std::strcmp(argument, "-") == 0) break;
    if (std::strcmp(argument, "-help") == 0 || std::strcmp(argument, "--help") == 0) {
      std::cout << tolvenk_syntax << '\n' << tolvenk_documents;
      return 0;
    }
    if (std::strcmp(argument, "-version") == 0) {
      std::fputs(release_date_line(change_list).c_str(), stdout);
      return 0;
    }
    if (match_flag(line.randomise, argument, "randomise") ||
        match_flag(line.debug, argument, "debug") || match_flag(line.abort, argument, "abort") ||
        match_flag(line.noexecute, argument, "noexecute") ||
        match_flag(line.silent, argument, "silent"))
      continue;
    // disabled_seen is declared outside the loop, so it carries over from one -enable or -disable
    // flag to the next.
    if (parse_enable_flag(argument, disabled_seen) || parse_verbose_flag(argument)) continue;
    std::cerr << "Unknown flag: " << argument << '\n';
    return 3;
  }
  return -1;
}
