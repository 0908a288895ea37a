// proc/CommandLine.h: the flags of the processing program's command line.
//
//   Tolvenk [-help|-version]|[-randomise|-debug|-abort|-silent|-enable:<option>|
//           -disable:<option>|-verbose[:<category>]|-noexecute] <.in file> <data file>
//           [<arguments>]
#ifndef TOLVENK_COMMANDLINE_H
#define TOLVENK_COMMANDLINE_H

struct tolvenk_command_line {
  int argc = 0;
  char** argv = nullptr;
  int index = 1;  // the first argument after the flags
  bool randomise = false;
  bool debug = false;
  bool abort = false;
  bool noexecute = false;
  bool silent = false;
};

// The syntax line, reported as an input error when the input or the data file is missing,
// and the documents to read (-help prints both).
extern const char* const tolvenk_syntax;
extern const char* const tolvenk_documents;

// Reads the flags up to the first argument that does not begin with '-' or is "-" alone:
// -enable:/-disable: set an option (an unknown name lists the options and ends with status
// 3), -verbose sets the mask. Returns -1 to go on, 0 after -version (the release date printed
// on standard output) or -help and --help (the syntax and the documents), and 3 after an unknown flag ("Unknown flag: <flag>" on standard error).
int read_flags(tolvenk_command_line& line);

#endif
