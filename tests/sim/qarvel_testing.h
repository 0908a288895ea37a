// Shared helper of the simulation program's tests: runs the built Qarvel in a fresh temporary
// directory with given files, arguments, standard input and environment, and returns its
// standard output, standard error, exit status and the files it left.
#ifndef QARVEL_TESTS_QARVEL_TESTING_H
#define QARVEL_TESTS_QARVEL_TESTING_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/korvex/file_testing.h"

namespace korvex::testing {

struct qarvel_run {
  std::map<std::string, std::string> files;  // name (may hold '/') -> contents
  std::vector<std::string> args;             // after the program name
  std::string stdin_text;
  std::vector<std::pair<std::string, std::string>> env;  // added to a clean environment
  std::string program = {};  // another program, by its path from Qarvel's folder
  // Bytes a file of the run may hold (0: no limit), with SIGXFSZ at its default action, as a
  // shell's "ulimit -f" sets them.
  rlim_t file_size_limit = 0;
};

struct qarvel_result {
  std::string out;
  std::string err;
  int status = -1;                           // exit status, or 128 + signal
  pid_t pid = -1;                            // the program's process
  std::map<std::string, std::string> files;  // every regular file left, by relative path
};

// QARVEL_PROGRAM, else Qarvel in the build directory above the test program's folder.
inline std::string qarvel_program() {
  if (const char* given = std::getenv("QARVEL_PROGRAM")) return given;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "Qarvel").string();
}

// The environment variables that change what the program does; a run sees only those given.
inline const std::vector<const char*>& qarvel_environment_names() {
  static const std::vector<const char*> names{"QARVEL_NUM_CORES",
                                              "QARVEL_PATH",
                                              "QARVEL_FORMAT",
                                              "QARVEL_MATLAB_SQUASH_CHAR",
                                              "QARVEL_COHERENCE_TOLERANCE",
                                              "KVX_MAXITERATIONS_PER_EIGENVALUE"};
  return names;
}

inline qarvel_result run_qarvel(const qarvel_run& run) {
  TemporaryDirectory scratch;
  const std::string work = scratch.file("work");
  std::filesystem::create_directory(work);
  for (const auto& [name, contents] : run.files) {
    const std::filesystem::path path = std::filesystem::path(work) / name;
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path.string(), contents);
  }
  write_bytes(scratch.file("stdin"), run.stdin_text);
  std::string program = qarvel_program();
  if (!run.program.empty())
    program = (std::filesystem::path(program).parent_path() / run.program).string();
  std::vector<std::string> words{"Qarvel"};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = ::open(scratch.file("stdin").c_str(), O_RDONLY);
    const int out = ::open(scratch.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(scratch.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(work.c_str()) != 0) ::_exit(125);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const char* name : qarvel_environment_names()) ::unsetenv(name);
    for (const auto& [name, value] : run.env) ::setenv(name.c_str(), value.c_str(), 1);
    if (run.file_size_limit) {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{run.file_size_limit, run.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(126);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  qarvel_result result;
  result.pid = child;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_bytes(scratch.file("stdout"));
  result.err = read_bytes(scratch.file("stderr"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
    if (entry.is_regular_file())
      result.files[std::filesystem::relative(entry.path(), work).string()] =
          read_bytes(entry.path().string());
  if (result.status == 126) throw std::runtime_error("cannot run " + program);
  return result;
}

// A data file in the text form the program writes: "SIMP", NAME=value lines, "DATA", one
// "re im" line per point, "END".
struct data_file {
  std::map<std::string, std::string> header;  // NAME -> value, up to DATA
  std::vector<std::complex<double>> data;
};

inline data_file parse_data_file(const std::string& text) {
  data_file file;
  std::istringstream in(text);
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    if (line == "END") break;
    if (data) {
      double re = 0.0, im = 0.0;
      if (std::sscanf(line.c_str(), "%lf %lf", &re, &im) == 2) file.data.emplace_back(re, im);
      continue;
    }
    if (line == "DATA") {
      data = true;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals != std::string::npos) file.header[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return file;
}

}  // namespace korvex::testing

#endif
