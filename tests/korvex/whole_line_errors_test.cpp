// Standard error of several processes at once: every line arrives whole.
#include "korvex/whole_line_errors"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace korvex {
namespace {

// Runs body with descriptor 2 on a fresh temporary file and returns what the file got.
template <class Body>
std::string captured_errors(Body body) {
  char path[] = "/tmp/whole_line_errors_XXXXXX";
  const int file = mkstemp(path);
  EXPECT_GE(file, 0);
  std::cerr.flush();
  const int saved = dup(2);
  dup2(file, 2);
  body();
  std::cerr.flush();
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

constexpr int writers = 4;
constexpr int lines_each = 300;

std::string expected_line(int writer, int line) {
  return "T" + std::to_string(writer) + ": At line " + std::to_string(line) +
         " of run.in: a message written in pieces";
}

// Each of four processes writes its lines in six insertions, as the error messages do.
TEST(WholeLineErrors, LinesOfSeveralProcessesDoNotRunTogether) {
  const std::string text = captured_errors([] {
    write_errors_in_whole_lines();
    pid_t children[writers];
    for (int w = 0; w < writers; w++) {
      children[w] = fork();
      if (children[w] == 0) {
        for (int k = 0; k < lines_each; k++)
          std::cerr << 'T' << w << ": " << "At line " << k << " of run.in: "
                    << "a message written in pieces" << '\n';
        _exit(0);  // complete lines only: nothing is held

      }
    }
    for (pid_t child : children) waitpid(child, nullptr, 0);
    write_errors_as_they_come();
  });
  std::multiset<std::string> got;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) got.insert(line);
  std::multiset<std::string> want;
  for (int w = 0; w < writers; w++)
    for (int k = 0; k < lines_each; k++) want.insert(expected_line(w, k));
  EXPECT_TRUE(got == want) << "lines arrived cut or run together:\n" << text.substr(0, 2000);
}

// An unfinished line waits for its newline, and comes out at a flush before _exit or when
// the streams get their own buffers back.
TEST(WholeLineErrors, UnfinishedLines) {
  EXPECT_EQ(captured_errors([] {
              write_errors_in_whole_lines();
              std::cerr << "no newline yet";
              EXPECT_EQ(lseek(2, 0, SEEK_CUR), 0) << "held until the line ends";
              std::cerr << ", now" << std::endl;
              std::cerr << "held";
              flush_partial_error_line();
              std::cerr << "|";
              write_errors_as_they_come();
              std::cerr << "as it comes";
            }),
            "no newline yet, now\nheld|as it comes");
  EXPECT_EQ(captured_errors([] {
              write_errors_in_whole_lines();
              const pid_t quick = fork();
              if (quick == 0) {
                std::cerr << "ended by _exit";
                flush_partial_error_line();
                _exit(0);
              }
              waitpid(quick, nullptr, 0);
              write_errors_as_they_come();
            }),
            "ended by _exit");
}

}  // namespace
}  // namespace korvex
