// sim/driver/News.h: the list of recent changes (-news) and the version lines taken from it
// (-version).
#ifndef QARVEL_DRIVER_NEWS_H
#define QARVEL_DRIVER_NEWS_H

#include <string>

#include "sim/input/ChangeList.h"

// "Recent changes:\n" and the change list, on standard output.
void print_news();
// The release date of the first entry as year.month.day ("%02u.%02u.%02u\n") and the build
// features; Failed "Failed to parse data from NEWS" when the list does not start with a date.
std::string version_lines(const char* changes);
// version_lines of the change list, on standard output.
void print_version();

#endif
