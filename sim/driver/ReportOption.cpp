// Reports of option decisions.
#include "sim/driver/ReportOption.h"

#include <iostream>

#include "korvex/Exceptions"
#include "sim/input/Options.h"
#include "sim/input/ProgramServices.h"

void report_option(const char* option, const char* description, bool used) {
  const auto& options = get_option_flags();
  const auto place = options.find(option);
  // The lookup comes first, so an unknown option throws before anything is printed.
  if (place == options.end()) throw korvex::InternalError("report_option");
  const int value = *place->second;
  if (verbose & VER_GEN)
    std::cout << "Using " << description << " (" << option << "): " << (used ? "Yes\n" : "No\n");
  // Independent of verbose. A value of 2 with used false warns "enable:", 0 with used true warns
  // "disable:"; other values leave the choice open and never warn.
  if ((value == 2 && !used) || (value == 0 && used))
    std::cerr << "Warning: " << (value == 2 ? "en" : "dis") << "able:" << option
              << " request was not fulfilled\n";
}
