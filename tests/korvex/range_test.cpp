// Construction, positions, resolution and refusals of contiguous index ranges.
#include "korvex/range"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <string>

#include "korvex/Exceptions"

namespace korvex {
namespace range_test {

// The InvalidParameter message thrown by make, or "" when nothing is thrown.
std::string refusal(const std::function<void()>& make) {
  // Only InvalidParameter is turned into text; an exception of another type leaves this function
  // and fails the test.
  try {
    make();
  } catch (const InvalidParameter& exc) {
    EXPECT_STREQ(exc.what(), exc.message());
    return exc.message();
  }
  return "";
}

// For a refused case start and size are placeholders, since the loop goes on to the next case
// before reading them.
struct RangeCase {
  const char* name;
  int first, last;
  const char* refused;  // message, or nullptr when accepted
  size_t start, size;
};

TEST(Range, Construction) {
  // The size is last - first + 1, so 2..5 gives 4 and 3..2 gives 0. The largest accepted size is
  // INT_MAX: 1..INT_MAX just fits, while 0..INT_MAX is one too long. The cases with INT_MIN have
  // differences that do not fit in an int.
  const RangeCase cases[] = {
      {"one index", 0, 0, nullptr, 0, 1},
      {"run", 2, 5, nullptr, 2, 4},
      {"empty: end one before start", 3, 2, nullptr, 3, 0},
      {"empty at 0", 0, -1, nullptr, 0, 0},
      {"negative start kept sign-extended", -1, 1, nullptr, size_t(-1), 3},
      {"longest", 1, INT_MAX, nullptr, 1, size_t(INT_MAX)},
      {"last int", INT_MAX, INT_MAX, nullptr, size_t(INT_MAX), 1},
      {"end two before start", 3, 1, "range: negative length!", 0, 0},
      {"far below start", INT_MAX, INT_MIN, "range: negative length!", 0, 0},
      {"longer than an int", 0, INT_MAX, "range: length too large", 0, 0},
      {"whole int span", INT_MIN, INT_MAX, "range: length too large", 0, 0},
  };
  for (const RangeCase& c : cases) {
    if (c.refused) {
      EXPECT_EQ(refusal([&] { range(c.first, c.last); }), c.refused) << c.name;
      continue;
    }
    const range r(c.first, c.last);
    EXPECT_EQ(r.start(), c.start) << c.name;
    EXPECT_EQ(r.size(), c.size) << c.name;
  }
}

TEST(Range, DefaultIsEmptyAtZero) {
  const range r;
  EXPECT_EQ(r.start(), 0u);
  EXPECT_EQ(r.size(), 0u);
}

TEST(Range, Positions) {
  const range r(4, 6);
  EXPECT_EQ(r(0), 4u);
  EXPECT_EQ(r(2), 6u);
  // The start is held as size_t(-2), and adding the position wraps around: position 2 gives 0 and
  // position 3 gives 1.
  const range from_negative(-2, 1);
  EXPECT_EQ(from_negative(2), 0u);
  EXPECT_EQ(from_negative(3), 1u);
}

struct ResolveCase {
  const char* name;
  range r;
  size_t n;
  size_t start, size;
};

// An empty range resolves to all n indices from 0, and its own start is dropped, as 3..2 against 4
// shows. A non-empty range comes back unchanged even when it reaches past n, so resolve is no
// bounds check.
TEST(Range, Resolve) {
  const ResolveCase cases[] = {
      {"empty against 0", range(), 0, 0, 0},
      {"empty against 5", range(), 5, 0, 5},
      {"empty with a start against 4", range(3, 2), 4, 0, 4},
      {"non-empty kept", range(1, 2), 5, 1, 2},
      {"non-empty not compared", range(2, 9), 3, 2, 8},
      {"empty against the largest int", range(), size_t(INT_MAX), 0, size_t(INT_MAX)},
  };
  for (const ResolveCase& c : cases) {
    const range resolved = c.r.resolve(c.n);
    EXPECT_EQ(resolved.start(), c.start) << c.name;
    EXPECT_EQ(resolved.size(), c.size) << c.name;
  }
  // Resolving an empty range builds one of length n, so n is held to the same limit of INT_MAX.
  EXPECT_EQ(refusal([] { range().resolve(size_t(INT_MAX) + 1); }), "range: length too large");
}

}  // namespace range_test
}  // namespace korvex
