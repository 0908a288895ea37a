// A run ended by SIGTERM or SIGINT while it writes a large result: the program ends by the
// signal and leaves neither its temporary nor a part of the result, only its input files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/korvex/file_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace signalendedrun_test {

using korvex::testing::TemporaryDirectory;
using korvex::testing::write_bytes;

// Two million points, a spectrum of values that are not zero: some 80 MB of text to write.
const char* const processing =
    "proc {\n"
    "  zerofill 2097152\n"
    "  ft\n"
    "  save out -ascii\n"
    "}\n";

struct ended_run {
  const char* program;  // beside Qarvel
  std::vector<std::pair<std::string, std::string>> inputs;
  std::vector<std::string> args;
  int signal;
};

std::vector<ended_run> ended_runs() {
  const std::string simulation =
      "spinsys {\n  nuclei 1H\n}\npar {\n  np 16\n  sw 1000\n  start_operator I1x\n"
      "  detect_operator I1+\n}\n";
  const std::string data =
      "SIMP\nNP=4\nSW=2000\nTYPE=FID\nDATA\n1 0\n0.5 0.5\n0 1\n-0.5 0.5\nEND\n";
  return {
      {"Qarvel", {{"run.in", simulation + processing}}, {"run.in"}, SIGTERM},
      {"Qarvel", {{"run.in", simulation + processing}}, {"run.in"}, SIGINT},
      {"Tolvenk", {{"data.fid", data}, {"run.in", processing}}, {"run.in", "data.fid"}, SIGTERM},
  };
}

std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SignalEndedRun, LeavesOnlyTheInputs) {
  const std::filesystem::path programs =
      std::filesystem::path(korvex::testing::qarvel_program()).parent_path();
  for (const ended_run& run : ended_runs()) {
    SCOPED_TRACE(std::string(run.program) + " ended by signal " + std::to_string(run.signal));
    const TemporaryDirectory dir;
    std::vector<std::string> inputs;
    for (const auto& [name, contents] : run.inputs) {
      write_bytes(dir.file(name), contents);
      inputs.push_back(name);
    }
    std::sort(inputs.begin(), inputs.end());
    const std::string program = (programs / run.program).string();
    std::vector<std::string> words{run.program};
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The signal's default action, whatever this process was given (a background job
      // ignores SIGINT): the program then installs its handler.
      std::signal(run.signal, SIG_DFL);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(125);
      ::execv(program.c_str(), argv.data());
      ::_exit(126);
    }
    // Once the temporary of the result is there, the result is being written.
    bool writing = false;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!writing && std::chrono::steady_clock::now() < give_up) {
      if (::waitpid(child, &status, WNOHANG) == child) break;
      for (const std::string& name : entries(dir.path()))
        if (name.rfind("out.", 0) == 0) writing = true;
      if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(writing) << "no temporary of the result seen";
    if (writing) {
      ::kill(child, run.signal);
      ::waitpid(child, &status, 0);
    } else if (::kill(child, SIGKILL) == 0) {
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == run.signal) << status;
    EXPECT_EQ(entries(dir.path()), inputs);
  }
}

}  // namespace signalendedrun_test
