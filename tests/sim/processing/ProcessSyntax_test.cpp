// The syntax lines of the processing commands: one for every command of the proc and
// finalise tables, and a missing argument reports it.
#include "sim/processing/ProcessSyntax.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/sim/input_error_testing.h"
#include "tests/sim/processing/process_testing.h"

namespace processsyntax_test {

TEST(ProcessSyntax, EveryCommandHasItsSyntax) {
  process_testing::register_commands();
  for (const process_map_t* table : {&get_proc_Factory(), &get_finalise_Factory()})
    for (const auto& [name, factory] : *table) {
      const char* syntax = processing_syntax(name);
      ASSERT_NE(syntax, nullptr) << name;
      // The syntax starts with the command and a blank or ends with it.
      const std::string text(syntax);
      EXPECT_EQ(text.substr(0, std::string(name).size()), name) << text;
      EXPECT_TRUE(text.size() == std::string(name).size() || text[std::string(name).size()] == ' ')
          << text;
    }
}

struct missing_case {
  const char* line;
  const char* message;
};

TEST(ProcessSyntax, MissingArgumentGivesTheSyntax) {
  const missing_case cases[] = {
      {"phase 90", "Missing argument. Syntax: phase <first-order> <zero-order> \\(degrees\\)"},
      {"scale", "Missing argument. Syntax: scale <factor>"},
      {"addsignals 100", "Missing argument. Syntax: addsignals <frequencies> <amplitudes> \\[<phases>\\]"},
      // A name that is missing altogether, not only empty.
      {"save", "Missing argument. Syntax: save <name> \\[<variable> ...\\]"},
      {"resample", "Missing integer argument. Syntax: resample <points>"},
  };
  for (const missing_case& c : cases)
    EXPECT_EXIT(qarvel_testing::run_as_program([&] { process_testing::parse_block(c.line); }),
                ::testing::ExitedWithCode(3), c.message)
        << c.line;
}

}  // namespace processsyntax_test
