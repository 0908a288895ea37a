// sim/processing/ProcessOutput.cpp: the echo and log_file processing commands.
#include "sim/processing/ProcessOutput.h"

#include <cstring>
#include <iostream>

#include "sim/input/Tokens.h"
#include "sim/processing/ProcessStacks.h"

// Both commands override the DataStore form of exec, so they bypass the generic row and matrix
// driver and act once per call without reading the data. Text containing a dollar sign marks echo
// as variable, and log_file passes its name and flags on to the log file functions.
ProcessEcho::ProcessEcho(const char* text)
    : ProcessCommand(PROC_HAS1D | PROC_HAS2D | (std::strchr(text, '$') ? PROC_VARIABLE : 0)),
      BaseEcho(text) {}

std::ostream& ProcessEcho::print(std::ostream& ostr) const {
  return ostr << "echo " << text() << '\n';
}

void ProcessEcho::exec(DataStore&) { echo_output(*this); }

void ProcessEcho::exec(korvex::BaseList<korvex::complex>, processing_state&) { echo_output(*this); }

ProcessLogFile::ProcessLogFile(std::optional<std::string> name, int flags)
    : ProcessCommand(PROC_HAS2D), name_(std::move(name)), logflags_(flags) {}

std::ostream& ProcessLogFile::print(std::ostream& ostr) const {
  return ostr << "log_file " << name_.value_or("") << '\n';
}

void ProcessLogFile::exec(DataStore&) {
  // The check comes before the log file is touched, and command_error does not return, so a
  // refused name never reaches the open call. A missing or empty name skips it.
  if (name_ && !name_->empty())
    if (const std::string problem = logfile_over_file_read(*name_, logflags_); !problem.empty())
      command_error(problem);
  open_or_close_logfile(name_, logflags_);
}

ProcessCommand* ProcessEcho_create() {
  const char* rest = parser_restofline();
  ProcessCommand* command = new ProcessEcho(rest ? rest : "");
  parser_setline(nullptr);  // the text is the whole rest of the line
  return command;
}

ProcessCommand* ProcessLogFile_create() {
  auto [name, flags] = parse_logfile_arguments();
  return new ProcessLogFile(std::move(name), flags);
}

void register_output_commands() {
  for (process_map_t* map : {&get_proc_Factory(), &get_finalise_Factory()}) {
    (*map)["echo"] = &ProcessEcho_create;
    (*map)["log_file"] = &ProcessLogFile_create;
  }
}
