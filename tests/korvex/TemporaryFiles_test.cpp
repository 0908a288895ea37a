// Temporaries removed when a signal ends the process: the files of a replaced output and of a
// Matlab file being written, watched files and directories, and the watches of a parent that
// a worker's end leaves alone.
#include "korvex/TemporaryFiles"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "file_testing.h"
#include "korvex/ReplacingFile"
#include "korvex/matlab_controller"

namespace korvex {
namespace temporaryfiles_test {

using testing::read_bytes;
using testing::TemporaryDirectory;

// Runs work in a child process and returns its wait status. The child keeps the signal
// actions of this process: the handler, once a watch of this process installed it.
int in_child(const std::function<void()>& work) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// An ignored signal (as under nohup) stays ignored, so that it cannot end a child here.
bool ignored(int signal) {
  struct sigaction action;
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

struct ending_case {
  const char* what;
  int signal;
  // Makes temporaries in the directory (at least one) and then raises the signal.
  void (*make_and_signal)(const std::string& directory, int signal);
};

const ending_case ending_cases[] = {
    {"replaced output", SIGTERM,
     [](const std::string& directory, int signal) {
       ReplacingFile file((directory + "/out").c_str(), "w");
       std::fputs("part", file.stream());
       std::fflush(file.stream());
       ::raise(signal);
     }},
    {"two replaced outputs", SIGINT,
     [](const std::string& directory, int signal) {
       ReplacingFile first((directory + "/a").c_str(), "w");
       ReplacingFile second((directory + "/b").c_str(), "w");
       ::raise(signal);
     }},
    {"Matlab file", SIGTERM,
     [](const std::string& directory, int signal) {
       detail::matlab_replacement file((directory + "/out").c_str());
       ::raise(signal);
     }},
    {"directory and the file in it", SIGHUP,
     [](const std::string& directory, int signal) {
       const std::string inner = directory + "/scratch";
       ::mkdir(inner.c_str(), 0700);
       watch_temporary(inner.c_str(), true);  // the directory watched first, removed last
       const std::string file = inner + "/entry";
       std::fclose(std::fopen(file.c_str(), "w"));
       watch_temporary(file.c_str());
       ::raise(signal);
     }},
};

// Every signal whose default action ends the process, sent while a file is being replaced.
TEST(TemporaryFiles, EveryEndingSignalRemovesTheTemporary) {
  const int signals[] = {SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                         SIGPROF, SIGIO,   SIGPWR,  SIGRTMIN, SIGRTMAX, SIGABRT};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    if (ignored(signal)) continue;
    const TemporaryDirectory dir;
    const int status = in_child([&] {
      ReplacingFile file(dir.file("out").c_str(), "w");
      std::fputs("part", file.stream());
      std::fflush(file.stream());
      ::raise(signal);  // SIGXFSZ too: not the limit of a write
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(dir.listing(), "");
  }
}

TEST(TemporaryFiles, SignalRemovesEveryTemporaryAndEndsTheProcess) {
  for (const ending_case& c : ending_cases) {
    SCOPED_TRACE(c.what);
    if (ignored(c.signal)) continue;
    const TemporaryDirectory dir;
    const int status = in_child([&] { c.make_and_signal(dir.path(), c.signal); });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_EQ(dir.listing(), "");
  }
}

TEST(TemporaryFiles, EndedWatchesAreLeftAlone) {
  if (ignored(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored";
  const TemporaryDirectory dir;
  const int status = in_child([&] {
    ReplacingFile file(dir.file("kept").c_str(), "w");
    std::fputs("whole\n", file.stream());
    if (!file.commit()) ::_exit(3);
    const std::string other = dir.file("other");
    const int slot = watch_temporary(other.c_str());
    std::fclose(std::fopen(other.c_str(), "w"));
    unwatch_temporary(slot);
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(dir.listing(), "kept other");
  EXPECT_EQ(read_bytes(dir.file("kept")), "whole\n");
}

// A worker forked while the parent writes is ended by a signal: the parent's temporary stays
// and the parent completes its file.
TEST(TemporaryFiles, WorkerEndLeavesTheParentsTemporary) {
  if (ignored(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored";
  const TemporaryDirectory dir;
  const int status = in_child([&] {
    ReplacingFile file(dir.file("out").c_str(), "w");
    std::fputs("from the parent\n", file.stream());
    const int worker = in_child([] { ::raise(SIGTERM); });
    if (!WIFSIGNALED(worker)) ::_exit(4);
    if (dir.listing().rfind("out.", 0) != 0) ::_exit(5);
    ::_exit(file.commit() ? 0 : 6);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir.listing(), "out");
  EXPECT_EQ(read_bytes(dir.file("out")), "from the parent\n");
}

TEST(TemporaryFiles, PathTooLongIsNotWatched) {
  const std::string long_path(8192, 'x');
  EXPECT_EQ(watch_temporary(long_path.c_str()), -1);
  unwatch_temporary(-1);  // does nothing
}

}  // namespace temporaryfiles_test
}  // namespace korvex
