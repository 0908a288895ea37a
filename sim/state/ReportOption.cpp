// Reports of option decisions.
#include "sim/state/ReportOption.h"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/Warnings"
#include "sim/input/Options.h"
#include "sim/input/ProgramServices.h"

// Reports whether an optional feature was used and warns when that contradicts an explicit
// request; the overload taking an option name finds its cell in the option table and passes it on
// here.
void report_option(const int& cell, const char* description, bool used, const char* name) {
  if (!name) name = description;
  if (verbose & VER_GEN)
    std::cout << "Using " << description << " (" << name << "): " << (used ? "Yes\n" : "No\n");
  // Cell 1 leaves the choice open and never warns; cell 2 with used false warns "enable", cell 0
  // with used true warns "disable".
  if (cell == 1 || used == (cell == 2)) return;
  print_thread_prefix(std::cerr) << "Warning: " << (cell != 0 ? "en" : "dis") << "able:" << name
                                 << " request was not fulfilled\n";
}

void report_option(const char* option, const char* description, bool used) {
  const auto& options = get_option_flags();
  const auto place = options.find(option);
  if (place == options.end()) throw korvex::InternalError("report_option");
  report_option(*place->second, description, used, option);
}
