// Shared helpers of the spinsys tests: runs that read a spinsys block in a child process,
// so that the program-wide spin system, interactions and warnings of one run never reach
// another, with the child's standard output, standard error and exit status.
#ifndef QARVEL_TESTS_SPINSYS_TESTING_H
#define QARVEL_TESTS_SPINSYS_TESTING_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/driver/SpinsysBlock.h"
#include "sim/input/InputError.h"
#include "sim/input/Parser.h"
#include "tests/korvex/file_testing.h"

namespace spinsys_testing {

struct run_result {
  int status = -1;  // exit status; -1 for a signal (signal holds it)
  int signal = 0;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The child's exit: streams flushed, then the status, without the exit-time leak check of a
// sanitizer build (the program-wide state is never freed by design).
inline void end_child(int status, void*) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

// Runs body in a child whose working directory is a fresh temporary directory; the child
// ends with status 0 when body returns, and with an input error as the program would (its
// report written, its status). A child still running after 30 s is killed.
inline run_result isolated(const std::function<void()>& body) {
  korvex::testing::TemporaryDirectory directory;
  const std::string out_path = directory.file(".stdout");
  const std::string err_path = directory.file(".stderr");
  std::fflush(nullptr);
  std::cout.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    on_exit(end_child, nullptr);
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    std::FILE* err = std::fopen(err_path.c_str(), "w");
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    if (chdir(directory.path().c_str()) != 0) _exit(99);
    try {
      body();
    } catch (const InputError& error) {
      // ends as the program's main would, through the exit handler above
      std::exit(report_input_error(error));
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(0);
  }
  run_result result;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// In the child: writes spinsys.in holding "spinsys {", the lines and "}", and starts the
// reader on it (the block's first line is line 2).
inline void open_spinsys(const std::string& lines) {
  korvex::testing::write_bytes("spinsys.in", "spinsys {\n" + lines + "}\n");
  parser_declareblock("spinsys");
  parser_init("spinsys.in", 0, nullptr);
}

// In the child: reads the block through the spinsys table.
inline void parse_spinsys(const std::string& lines) {
  open_spinsys(lines);
  parse_block("spinsys", initialise_spinsys_Factory());
}

}  // namespace spinsys_testing

#endif
