// Spin permutations: validation, application, order and printing.
#include "korvex/NMR/Permutation"

#include <gtest/gtest.h>

#include "korvex/Exceptions"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace Permutation_test {

using testing::expect_refusals;
using testing::list_of;
using testing::printed;
using testing::values_of;

// Checks Permutation from construction to use: digits or an index list become entries, which are
// then applied to lists, counted for their order and printed. The rule behind the refusals is that
// a permutation of length n holds each of 0 to n - 1 once. "0012" repeats 0, and "13" has length
// 2, so its entry 3 is out of range. An empty permutation is valid and acts as the identity,
// except that it has no order.
TEST(Permutation, FromText) {
  const Permutation P("2013");
  ASSERT_EQ(P.size(), 4u);
  EXPECT_EQ(values_of(P.entries()), (std::vector<std::size_t>{2, 0, 1, 3}));
  EXPECT_FALSE(P.isidentity());
  EXPECT_TRUE(Permutation("0123").isidentity());
  EXPECT_TRUE(Permutation().isidentity());
  EXPECT_EQ(Permutation("10")[0], 1u);
  EXPECT_EQ(values_of(make_permutation(list_of<std::size_t>({1, 2, 0})).entries()),
            (std::vector<std::size_t>{1, 2, 0}));
  expect_refusals({
      {"repeated", [] { Permutation p("0012"); }, "Failed", "Invalid permutation vector"},
      {"make",
       [] {
         make_permutation(list_of<std::size_t>({1, 1}));
       },
       "Failed", "Invalid permutation vector"},
      {"out of range", [] { Permutation p("13"); }, "Failed", "Invalid permutation vector"},
      {"letter", [] { Permutation p("01a"); }, "Invalid parameter", "Permutation()"},
      {"list",
       [] {
         Permutation p(list_of<std::size_t>({0, 2}));
       },
       "Failed", "Invalid permutation vector"},
  });
}

// Entry k names the source position that goes to place k. For "201", dest takes source[2],
// source[0] and source[1], hence 12, 10, 11.
TEST(Permutation, Apply) {
  const Permutation P("201");
  const List<std::size_t> source = list_of<std::size_t>({10, 11, 12});
  List<std::size_t> dest(3);
  P.apply(dest, source);
  EXPECT_EQ(values_of(dest), (std::vector<std::size_t>{12, 10, 11}));
  List<std::size_t> copy;
  Permutation().apply(copy, source);
  EXPECT_EQ(values_of(copy), values_of(source));
  // Input and output may be the same list here because an empty permutation moves nothing. A
  // non-empty one refuses this, since it would overwrite values it has yet to read.
  Permutation().apply(copy, copy);
  EXPECT_EQ(values_of(copy), values_of(source));
  List<std::size_t> empty, shorter(2);
  expect_refusals({
      {"empty source", [&] { P.apply(dest, empty); }, "Undefined", "Permutation::apply"},
      {"length", [&] { P.apply(shorter, source); }, "Mismatch", "Permutation::apply"},
      {"in place", [&] { P.apply(dest, dest); }, "Input used as output", "Permutation::apply"},
  });
}

// The order is the number of applications that lead back to the identity: "1032" is two separate
// swaps and gives 2, while "1230" is one cycle of four and gives 4.
TEST(Permutation, Order) {
  struct Case {
    const char* text;
    std::size_t order;
  };
  for (const Case& c :
       {Case{"120", 3}, Case{"01", 1}, Case{"10", 2}, Case{"1032", 2}, Case{"1230", 4}}) {
    EXPECT_EQ(Permutation(c.text).order(), c.order) << c.text;
  }
  // A 2-cycle and a 3-cycle: order 6 exceeds the length 5.
  expect_refusals({
      {"order 6", [] { Permutation("10342").order(); }, "Failed", "Permutation::order()"},
      {"empty", [] { Permutation().order(); }, "Failed", "Permutation::order()"},
  });
}

TEST(Permutation, Printing) {
  EXPECT_EQ(printed(Permutation()), "(none)");
  EXPECT_EQ(printed(Permutation("1032")), "1032");
  // With ten entries the output changes to separated numbers, with a space after the last one too.
  EXPECT_EQ(printed(Permutation("1023456789")), "1 0 2 3 4 5 6 7 8 9 ");
}

}  // namespace Permutation_test
}  // namespace korvex
