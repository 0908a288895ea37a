// RF phases from names and from degrees, with the parse refusals.
#include "korvex/NMR/phase_spec"

#include <gtest/gtest.h>

#include <numbers>

#include "korvex/Exceptions"
#include "../list_testing.h"

namespace korvex {
namespace phase_spec_test {

using testing::expect_refusals;

// Checks the phase in radians that phase_spec gives for a text, a character or no argument, with a
// table of accepted inputs followed by the inputs it must refuse.
constexpr double pi = std::numbers::pi;

TEST(PhaseSpec, NamesAndDegrees) {
  struct Case {
    const char* text;
    double phase;
  };
  // Bare numbers count as degrees and keep their sign, so -90 gives -pi / 2, whereas the name -y
  // gives 3 pi / 2. In "45 deg" the text after the space has no effect.
  const Case cases[] = {
      {"x", 0.0},           {"y", pi / 2},  {"-x", pi},     {"-y", 3 * pi / 2},
      {"90", pi / 2},       {"-90", -pi / 2}, {"45 deg", pi / 4}, {"45\tx", pi / 4},
      {"", 0.0},            {"1e2", 100 * pi / 180},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(phase_spec(c.text).phase, c.phase, 1e-15) << '"' << c.text << '"';
  EXPECT_EQ(phase_spec('x').phase, 0.0);
  EXPECT_EQ(phase_spec('y').phase, pi / 2);
  EXPECT_EQ(phase_spec().phase, 0.0);
  const char* numeric = "phase_spec: failed to parse numeric phase";
  // "45deg" lacks the whitespace that lets "45 deg" through, and "X" shows that names are
  // case-sensitive.
  expect_refusals({
      {"char z", [] { phase_spec('z'); }, "Invalid parameter",
       "phase_spec: bad phase specification"},
      {"45deg", [] { phase_spec("45deg"); }, "Invalid parameter", numeric},
      {"yy", [] { phase_spec("yy"); }, "Invalid parameter", numeric},
      {"-", [] { phase_spec("-"); }, "Invalid parameter", numeric},
      {"--x", [] { phase_spec("--x"); }, "Invalid parameter", numeric},
      {"X", [] { phase_spec("X"); }, "Invalid parameter", numeric},
  });
}

}  // namespace phase_spec_test
}  // namespace korvex
