// sim/input/ChangeList.h: the list of recent changes compiled into the programs, and the
// release date that Qarvel -version and Tolvenk -version take from its first entry.
#ifndef QARVEL_INPUT_CHANGELIST_H
#define QARVEL_INPUT_CHANGELIST_H

#include <string>

// Entries separated by newlines, newest first, each starting with its date as day/month/year
// after an optional blank:
//   17/12/26 Added ...
extern const char* const change_list;

// The date of the first entry as year.month.day, "%02u.%02u.%02u\n"; Failed "Failed to parse
// data from NEWS" when the text does not start with three numbers separated by '/'.
std::string release_date_line(const char* changes);

#endif
