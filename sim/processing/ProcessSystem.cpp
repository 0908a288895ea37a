// sim/processing/ProcessSystem.cpp: shell commands of the finalise block.
#include "sim/processing/ProcessSystem.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/ReplacingFile"
#include "sim/input/Parser.h"
#include "sim/input/Substitution.h"
#include "sim/input/Tokens.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessSyntax.h"
#include "sim/processing/ProcessWarnings.h"

std::ostream& ProcessSystem::print(std::ostream& ostr) const { return ostr << "system " << command_; }

std::string describe_shell_status(int status) {
  if (status == -1) return "could not be run";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The files saved so far land before a shell command runs, since it may read them (system
// gzip -f $(name).fid); a file that cannot be put in place ends the run as a failed save does.
void land_saved_files() {
  std::string target;
  if (korvex::LandingGroup::land_waiting(&target)) return;
  std::cerr << "Write failed: could not write '" << target << "'\n";
  error_exit(4);
}

void ProcessSystem::exec(DataStore&) {
  char text[MAXINPUTLINE];
  substitute_variables(text, sizeof text, command_.c_str(), SUBST_UNESCAPE);
  // Our own output first, so that the command's follows it.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  land_saved_files();
  const int status = std::system(text);
  if (status == 0) return;
  const std::string extra = std::string(text) + " (" + describe_shell_status(status) + ")";
  every_warning("system command failed: ").raise(extra.c_str());
}

ProcessCommand* ProcessSystem_create() {
  const char* rest = parser_restofline();
  if (!rest || !*rest)
    input_error(std::string("Missing argument. Syntax: ") + processing_syntax("system"));
  char text[MAXINPUTLINE];
  substitute_variables(text, sizeof text, rest, SUBST_LINE);
  parser_setline(nullptr);
  return new ProcessSystem(text);
}

void register_system_command() { get_finalise_Factory()["system"] = &ProcessSystem_create; }
