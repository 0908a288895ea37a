// A pulse-program directive without an argument it needs names its syntax, as the processing
// commands do; pulse180 needs its phase.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace MissingArguments_test {

// Each directive is put into an otherwise complete input, so that the missing argument is what
// stops the run.
TEST(PulseProgram, MissingArgumentsNameTheSyntax) {
  struct Case {
    const char* line;
    // The text after the line prefix, without the final newline; both are added when the expected
    // error is built.
    const char* message;
  };
  const Case cases[] = {
      {"acqpoint", "Missing argument. Syntax: acqpoint <phase>"},
      {"propfor", "Missing argument. Syntax: propfor <us> [<fragment or list>]"},
      {"timeadjust", "Missing argument. Syntax: timeadjust <us> [--absolute]"},
      {"acqn", "Missing integer argument. Syntax: acqn <count> [<phase> [<fragment>|-]] [-putmatrix]"},
      {"transfer I1x", "Missing argument. Syntax: transfer <operator> <operator>"},
      {"get", "Missing argument. Syntax: get '<variable>' <operator>"},
      {"do", "Missing argument. Syntax: do <count>"},
      {"pulse180", "Missing argument. Syntax: pulse180 [<nucleus>] <phase>"},
  };
  for (const Case& c : cases) {
    const std::string input = std::string(
                                  "spinsys {\n  nuclei 1H\n  channels 1H\n}\npar {\n  np 4\n  sw 1000\n"
                                  "  spin_rate 1000\n  start_operator I1x\n  detect_operator I1+\n}\n"
                                  "pulseq {\n  ") +
                              c.line + "\n  acq\n}\n";
    const testing::qarvel_result result = testing::run_qarvel({{{"run.in", input}}, {"run.in"}, "", {}});
    EXPECT_EQ(result.status, 3) << c.line;
    const std::string expected = std::string("At line 13 of run.in: ") + c.message + "\n";
    // Only the end of the error text is compared, so warnings may precede the message. When the
    // text is shorter than expected, the start is 0, because the unsigned subtraction would wrap
    // round and make substr throw.
    EXPECT_EQ(result.err.substr(result.err.size() < expected.size() ? 0 : result.err.size() - expected.size()),
              expected)
        << c.line << '\n' << result.err;
    // The files returned include run.in itself, so a count of 1 means that the failed run wrote no
    // output.
    EXPECT_EQ(result.files.size(), 1u) << c.line << ": only the input is left";
  }
}

}  // namespace MissingArguments_test
}  // namespace korvex
