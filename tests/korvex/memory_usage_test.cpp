// Sums and printed form of memory records.
#include "korvex/memory_usage"

#include <gtest/gtest.h>

#include <sstream>

namespace korvex {
namespace memory_usage_test {

// Checks that a memory_usage prints its bytes as kilobytes followed by its item count, and that
// addition sums the two fields separately.
TEST(memory_usage, Printed) {
  struct Case {
    const char* name;
    memory_usage usage;
    const char* text;
  };
  // Bytes are divided by 1024 and printed to six significant digits: 1 / 1024 = 0.0009765625
  // becomes 0.000976562. Zero bytes print as a plain 0, whatever the item count.
  const Case cases[] = {
      {"empty", {0, 0}, "0"},
      {"items without bytes", {7, 0}, "0"},
      {"whole kilobytes", {3, 2048}, "2 K (3 items)"},
      {"fraction", {1, 1536}, "1.5 K (1 items)"},
      {"one byte", {1, 1}, "0.000976562 K (1 items)"},
  };
  for (const Case& c : cases) {
    std::ostringstream ostr;
    ostr << c.usage;
    EXPECT_EQ(ostr.str(), c.text) << c.name;
  }
}

TEST(memory_usage, AddsFieldByField) {
  memory_usage total;
  EXPECT_EQ(total, (memory_usage{0, 0}));
  total += memory_usage{2, 32};
  total += memory_usage{1, 16};
  EXPECT_EQ(total, (memory_usage{3, 48}));
  EXPECT_EQ(total + memory_usage({10, 0}), (memory_usage{13, 48}));
}

}  // namespace memory_usage_test
}  // namespace korvex
