// Index lists read from text: numbers, ranges, the lone "-", refusals and their messages.
#include "korvex/indices"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "stream_testing.h"

namespace korvex {
namespace indices_test {

using testing::Capture;
using testing::values_of;

// Each row is parsed onto a list that is not empty and checked three ways: the returned count, the
// whole list, and the text printed on std::cerr. A zero count alone does not mean a refusal: "3-1"
// and "2,-" append nothing and print nothing, while "1,x" appends nothing and prints a message.
TEST(Indices, Pushindices) {
  struct Case {
    const char* text;
    int min, max;
    // Indices in the order of the text, with duplicates kept: "1-3,2" appends 1, 2, 3, 2.
    std::vector<size_t> appended;
    std::string err;
  };
  const Case cases[] = {
      {"1-3, 5", 0, 9, {1, 2, 3, 5}, ""},
      {"-", 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
      {" - ", 2, 4, {2, 3, 4}, ""},
      {"3-1", 0, 9, {}, ""},
      {"4 7\t8,9", 0, 9, {4, 7, 8, 9}, ""},
      {"2 - 4,0", 0, 9, {2, 3, 4, 0}, ""},
      {"1-3,2", 0, 9, {1, 2, 3, 2}, ""},
      {"5,", 0, 9, {5}, ""},
      {"", 0, 9, {}, ""},
      {"9", 9, 9, {9}, ""},
      {"2,-", 0, 9, {}, ""},
      {"12", 0, 9, {}, "getindices: index outside of range\n"},
      {"1-12", 0, 9, {}, "getindices: index outside of range\n"},
      {"99999999999999999999", 0, 9, {}, "getindices: index outside of range\n"},
      {"1,x", 0, 9, {}, "getindices: failed to parse number: x\n"},
      {"1,,2", 0, 9, {}, "getindices: failed to parse number: ,2\n"},
      {"1-", 0, 9, {}, "getindices: failed to parse number: \n"},
      {"-5", 0, 9, {}, "pushindices: invalid character after initial -\n"},
  };
  for (const Case& c : cases) {
    // The 42 already in the list shows that pushindices appends, and that a refused text takes
    // back or withholds everything: after "1,x" the list must be just 42, without the valid 1.
    List<size_t> list(1, size_t(42));
    const Capture err(std::cerr);
    // The count covers the new elements only: "1-3, 5" returns 4 although the list then holds 5.
    const size_t added = pushindices(list, c.text, c.min, c.max);
    std::vector<size_t> expected = {42};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(added, c.appended.size()) << '"' << c.text << '"';
    EXPECT_EQ(values_of(list), expected) << '"' << c.text << '"';
    EXPECT_EQ(err.text(), c.err) << '"' << c.text << '"';
  }
}

// Bad arguments throw InvalidParameter, whereas bad text is reported on std::cerr. Both functions
// must give the same message, so the pushindices prefix is expected from getindices too. The last
// row has min below max, so it is the negative bounds that refuse it.
TEST(Indices, Refusals) {
  struct Case {
    const char* name;
    const char* text;
    int min, max;
    const char* message;
  };
  const Case cases[] = {
      {"null text", nullptr, 0, 9, "pushindices: NULL input string"},
      {"min above max", "1", 5, 4, "pushindices: invalid index range"},
      {"negative min", "1", -1, 4, "pushindices: invalid index range"},
      {"negative max", "1", -3, -1, "pushindices: invalid index range"},
  };
  for (const Case& c : cases) {
    List<size_t> list;
    try {
      pushindices(list, c.text, c.min, c.max);
      // Reached only when nothing was thrown. ADD_FAILURE does not leave the test, so getindices
      // is still tried for the same row.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), c.message) << c.name;
    }
    try {
      getindices(c.text, c.min, c.max);
      ADD_FAILURE() << c.name << ": accepted by getindices";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), c.message) << c.name;
    }
  }
}

// Unlike pushindices, getindices gives an empty list when an index repeats, also when the repeat
// lies inside a range, as the 2 in "1-3,2". Unreadable text gives an empty list too.
TEST(Indices, Getindices) {
  struct Case {
    const char* text;
    std::vector<size_t> indices;
  };
  const Case cases[] = {
      {"3,1,2", {3, 1, 2}},
      {"0-2 7", {0, 1, 2, 7}},
      {"1,1", {}},
      {"1-3,2", {}},
      {"x", {}},
      {"-", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    // Keeps messages such as the one for "x" out of the test output; their wording is not checked
    // here.
    const Capture err(std::cerr);
    EXPECT_EQ(values_of(getindices(c.text, 0, 9)), c.indices) << '"' << c.text << '"';
  }
}

}  // namespace indices_test
}  // namespace korvex
