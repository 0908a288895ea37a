// The -news listing and the version lines.
#include "sim/driver/News.h"

#include <cstdio>

#include "korvex/Exceptions"

// Prints the change list as it stands, and builds the version text by putting the release date
// taken from such a list ahead of the build features.
void print_news() {
  std::fputs("Recent changes:\n", stdout);
  std::fputs(change_list, stdout);
}

std::string version_lines(const char* changes) {
  std::string text = release_date_line(changes);
  char buffer[256];
  // Two features per line.
  static const char* const features[][2] = {
      {"Minimiser: %s", "korvex's own (no Minuit)"}, {"\t  Periodic basis sets: %s\n", "Yes"},
      {"Optimised matrix ops: %s", "OpenBLAS"},
      {"\t  Parallel system: %s\n", "Worker processes"},
      {"Optimised complex type: %s", "Yes"}, {"\t  Natural offset sign: %s\n", "Yes"},
  };
  // Entries go in pairs: the first ends without a newline, the second starts with a tab and ends
  // the line.
  for (const auto& feature : features) {
    std::snprintf(buffer, sizeof buffer, feature[0], feature[1]);
    text += buffer;
  }
  return text;
}

void print_version() { std::fputs(version_lines(change_list).c_str(), stdout); }
