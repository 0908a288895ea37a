// Shared helpers of the pulse-sequence tests: runs of the simulation program with the test
// directives of pulseq_driver on a spin system of 1H and 13C, compared with what each run
// must print and its exit status.
#ifndef QARVEL_TESTS_PULSEQ_TESTING_H
#define QARVEL_TESTS_PULSEQ_TESTING_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <functional>

#include "korvex/Exceptions"
#include "sim/state/RunHooks.h"
#include "tests/korvex/file_testing.h"
#include "tests/sim/driver/program_testing.h"
#include "tests/sim/driver/spinsys_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace pulseq_testing {

struct Case {
  const char* what;
  const char* channels;  // the channels directive, empty for none
  const char* par;       // lines of the par block after np, start and detect operators
  const char* pulseq;    // lines of the pulseq block before its acq
  std::vector<std::string> flags;
  const char* out;
  const char* err;
  int status;
};

// spinsys (lines 1 to 5) holds 1H and 13C; the lines of the par block follow from line 9.
inline korvex::testing::qarvel_result run_case(const Case& c) {
  std::string input = "spinsys {\n  nuclei 1H 13C\n";
  input += std::string(c.channels).empty() ? "\n" : std::string("  channels ") + c.channels + "\n";
  input += "}\npar {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n";
  input += std::string(c.par) + "}\npulseq {\n" + c.pulseq + "  acq\n}\n";
  std::vector<std::string> args = c.flags;
  args.push_back("run.in");
  return korvex::testing::run_qarvel({{{"run.in", input}}, args, "", {}, "tests/pulseq_driver"});
}

inline void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const korvex::testing::qarvel_result run = run_case(c);
    EXPECT_EQ(run.status, c.status) << c.what << '\n' << run.err;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

// The lines of text that start with prefix.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// The input of run_case with the test directives left out.
inline std::string case_input(const char* channels, const char* par) {
  std::string input = "spinsys {\n  nuclei 1H 13C\n";
  input += std::string(channels).empty() ? "\n" : std::string("  channels ") + channels + "\n";
  return input + "}\npar {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n" + par + "}\n";
}

// In a child: the program reads input (run.in) as Qarvel does with the flags, then inspect runs with the
// master object in place of the calculation, and the child ends with status 0. A library
// exception that inspect throws is printed as "Caught " and the exception.
inline spinsys_testing::run_result run_inspecting(const std::string& input,
                                                  const std::function<void(MasterObj&)>& inspect,
                                                  const std::vector<std::string>& flags = {}) {
  return spinsys_testing::isolated([&] {
    korvex::testing::write_bytes("run.in", input);
    static std::function<void(MasterObj&)> body;
    body = inspect;
    std::vector<std::string> words{"Qarvel"};
    words.insert(words.end(), flags.begin(), flags.end());
    words.push_back("run.in");
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    const int status = program_testing::run_program(args, [] {
      run_hook = [](MasterObj& master, DataStore&) {
        try {
          body(master);
        } catch (const korvex::MatrixException& exc) {
          std::cout << "Caught " << exc;
        }
        std::exit(0);
        return true;
      };
    });
    std::cout.flush();
    std::exit(status);
  });
}

}  // namespace pulseq_testing

#endif
