// The change list of the programs and the release date taken from it.
#include "sim/input/ChangeList.h"

#include <cstdio>

#include "korvex/Exceptions"

// Holds the change list as one text and turns the date at the head of such a text into a release
// line. release_date_line looks at nothing beyond the first three numbers, so the newest entry has
// to stay at the top and start with day/month/year. An entry added at the end would leave the
// release date unchanged.
const char* const change_list =
    "17/12/26 Tolvenk processes an existing data set with the par and proc blocks of an input\n"
    "file.\n"
    "17/12/26 Start-up reads the command line in two passes around the set-up of the worker\n"
    "processes; a bad QARVEL_NUM_CORES is refused with status 3.\n"
    "16/12/26 The input name keeps its whole qualifier, however long: automatic saves are never\n"
    "written under a shortened name.\n"
    "15/12/26 A data file that cannot be written ends the run with status 4; files are written\n"
    "under a temporary name and renamed, so no half-written file is left behind.\n"
    "14/12/26 save -source appends the command line and the input file to saved data.\n"
    "12/12/26 Three- and four-dimensional data sets are saved as Matlab arrays.\n"
    "10/12/26 The processing commands echo and log_file.\n"
    "08/12/26 Reading of external data sets: SpinSight directories, MAT, SIMPSON and plain\n"
    "matrix files; sizes are checked against the file length.\n"
    "05/12/26 -enable:preventoverwrite protects existing files; -abort makes a refused overwrite\n"
    "end the run.\n"
    "02/12/26 Non-secular spin-tensor components of periodic systems are split into the blocks\n"
    "of the operator generator.\n"
    "28/11/26 Blocked gamma-step propagators are reduced through the blocked inverse transform.\n"
    "24/11/26 Second-order quadrupolar propagation in the eigenbasis of the first-order\n"
    "Hamiltonian.\n"
    "20/11/26 Expressions: list functions, string functions and user-defined functions.\n"
    "15/11/26 -verbose:<category> selects general, powder, optimise, parse or profile output.\n"
    "10/11/26 The resource report (-verbose:profile) lists timers, pulse sequences, fragments and\n"
    "processing stacks with their CPU time and memory.\n"
    " 1/11/26 First release of the korvex library and of the Qarvel, Tolvenk and Brastolm\n"
    "programs.\n";

// Reads day, month and year from the start of the text and returns them in reverse order, year
// first, with a newline at the end.
std::string release_date_line(const char* changes) {
  unsigned short day = 0, month = 0, year = 0;
  // %hu skips leading blanks, so a day padded with a space is read as well. Fewer than three
  // numbers separated by slashes, as in an empty text, throws.
  if (std::sscanf(changes, "%hu/%hu/%hu", &day, &month, &year) != 3)
    throw korvex::Failed("Failed to parse data from NEWS");
  char buffer[32];
  // %02u pads to two digits, so day 5 becomes 05, and does not shorten a longer year. Three
  // unsigned short values have at most 5 digits each, so 15 digits, two dots, the newline and the
  // terminator need 19 of the 32 bytes.
  std::snprintf(buffer, sizeof buffer, "%02u.%02u.%02u\n", unsigned(year), unsigned(month),
                unsigned(day));
  return buffer;
}
