// sim/processing/ProcessSystem.h: the finalise command system, which runs a shell command
// once the data set is complete.
//
//   finalise {
//     system gzip -f $(name).fid      variables substituted when it runs; \$ passes a $
//   }
#ifndef QARVEL_PROCESSING_PROCESSSYSTEM_H
#define QARVEL_PROCESSING_PROCESSSYSTEM_H

#include <iosfwd>
#include <string>

#include "sim/processing/ProcessCommand.h"

// Runs the command through the system shell and warns "system command failed: " with the
// command and its exit status (or signal) when it does not succeed. The data set is not
// changed.
class ProcessSystem : public ProcessCommand {
 public:
  explicit ProcessSystem(std::string command)
      : ProcessCommand(PROC_HAS2D), command_(std::move(command)) {}
  std::ostream& print(std::ostream& ostr) const override;
  void exec(DataStore& data) override;
  using ProcessCommand::exec;
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

// The text of a shell status: "exit status N", "killed by signal N", or "could not be run".
std::string describe_shell_status(int status);

// Puts the files the run has saved so far in place, before a shell command that may read
// them; a file that cannot be put in place ends the run with status 4.
void land_saved_files();

ProcessCommand* ProcessSystem_create();
// Enters system into the finalise map.
void register_system_command();

#endif
