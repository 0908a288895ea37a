// sim/processing/ProcessOutput.h: the echo and log_file commands of the processing blocks.
#ifndef QARVEL_PROCESSING_PROCESSOUTPUT_H
#define QARVEL_PROCESSING_PROCESSOUTPUT_H

#include <iosfwd>
#include <optional>
#include <string>

#include "sim/input/LogFiles.h"
#include "sim/processing/ProcessCommand.h"

// echo <text>: the rest of the line, substituted and written at every execution.
class ProcessEcho : public ProcessCommand, public BaseEcho {
 public:
  explicit ProcessEcho(const char* text);
  std::ostream& print(std::ostream& ostr) const override;
  void exec(DataStore& data) override;
  void exec(korvex::BaseList<korvex::complex> row, processing_state& state) override;
  using ProcessCommand::exec;
};

// log_file [name] [-double] [-matlab] [-ascii] [-append]: opens a log file; no name closes
// the current one.
class ProcessLogFile : public ProcessCommand {
 public:
  ProcessLogFile(std::optional<std::string> name, int flags);
  std::ostream& print(std::ostream& ostr) const override;
  void exec(DataStore& data) override;
  using ProcessCommand::exec;

 private:
  std::optional<std::string> name_;
  int logflags_;
};

ProcessCommand* ProcessEcho_create();
ProcessCommand* ProcessLogFile_create();
// Enters echo and log_file into the proc and finalise command maps.
void register_output_commands();

#endif
