// Spin-order and coherence specifications: masks, element tests, refusals and printing.
#include "korvex/NMR/spinorder_spec"

#include <gtest/gtest.h>

#include <sstream>

#include "korvex/Exceptions"
#include "korvex/ostream_controller"
#include "../contents_testing.h"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace spinorder_spec_test {

using testing::expect_refusals;
using testing::list_of;
using testing::printed;

// Checks how lists of spins and orders become a filter on matrix elements. A specification works
// either with spin orders or with coherences, chosen at construction; add() enters a set of spins
// with its permitted values, and isallowed() then judges a pair of state indices whose set bits
// mark beta spins. Spin orders count the selected spins that flip, while coherences take the
// signed change in the number of beta spins. The element type of the second list, unsigned or int,
// tells add() which kind it is given, so the two list helpers are not interchangeable.
List<std::size_t> spins(std::initializer_list<std::size_t> s) { return list_of(s); }
// The int element type is what marks a list as coherences, even when it is empty.
List<int> cohs(std::initializer_list<int> c) { return list_of(c); }

TEST(SpinorderSpec, CoherenceMaskBits) {
  const spinorder_spec spec(3, true);
  const int orders[] = {0, 1, 2, 3, -1, -2, -3};
  // Zero and positive orders use the bit of their own number; a negative order -m uses bit n + m.
  // With n = 3, order -1 is bit 4 and -3 is bit 6, so 2n + 1 bits are needed.
  const std::size_t bits[] = {0, 1, 2, 3, 4, 5, 6};
  for (int k = 0; k < 7; k++) EXPECT_EQ(spec.coherencemask(orders[k]), std::size_t(1) << bits[k]);
  expect_refusals({
      {"4", [&] { spec.coherencemask(4); }, "Invalid parameter",
       "coherencemask: coherence is out of range"},
      {"-4", [&] { spec.coherencemask(-4); }, "Invalid parameter",
       "coherencemask: coherence is out of range"},
  });
}

TEST(SpinorderSpec, CoherenceFilter) {
  // Giving the coherences without a spin list applies them to all the spins, which is why the
  // specification is full at once.
  const spinorder_spec spec(2, cohs({1}));
  EXPECT_TRUE(spec.isfull());
  EXPECT_TRUE(spec.coherence());
  EXPECT_TRUE(spec.isallowed(0, 1));   // alpha alpha -> alpha beta: coherence 1
  EXPECT_FALSE(spec.isallowed(1, 0));  // coherence -1
  EXPECT_FALSE(spec.isallowed(0, 3));  // coherence 2
  EXPECT_TRUE(spec.isallowed(1, 3));
  // Every element: allowed exactly when (beta spins of b) - (beta spins of a) is 1.
  for (std::size_t a = 0; a < 4; a++)
    for (std::size_t b = 0; b < 4; b++)
      EXPECT_EQ(spec.isallowed(a, b), countbits(b) == countbits(a) + 1) << a << "," << b;
}

TEST(SpinorderSpec, SpinOrderFilter) {
  spinorder_spec spec(3, false);
  spec.add(spins({0, 2}), spins({2}));
  EXPECT_FALSE(spec.isfull());
  // Spin 0 is the highest bit: with three spins, 5 = 101 flips spins 0 and 2, 4 = 100 flips spin
  // 0, and 2 = 010 flips spin 1.
  EXPECT_TRUE(spec.isallowed(0, 5));   // spins 0 and 2 flip
  EXPECT_FALSE(spec.isallowed(0, 4));  // only spin 0
  EXPECT_FALSE(spec.isallowed(0, 2));  // spin 1 is not selected
  EXPECT_TRUE(spec.isselected(0));
  EXPECT_FALSE(spec.isselected(1));
  EXPECT_TRUE(spec.isselected(2));
  // Without entries nothing is allowed, not even a diagonal element.
  EXPECT_FALSE(spinorder_spec(3, false).isallowed(0, 0));
}

TEST(SpinorderSpec, EntriesAndOverlap) {
  spinorder_spec spec(3, false);
  spec.add(spins({0, 1}), spins({1}));
  // The same set of spins in another order, with the same orders, adds no second entry.
  spec.add(spins({1, 0}), spins({1}));
  EXPECT_EQ(spec.size(), 1u);
  expect_refusals({{"inconsistent",
                    [&] {
                      spec.add(spins({0, 1}), spins({2}));
                    },
                    "Failed",
                    "Invalid specification of spin / coherence order - same range of spins "
                    "specified twice with inconsistent coherence / order set"}});
  // The refused add must leave the earlier entry as it was.
  EXPECT_EQ(spec.size(), 1u);
  EXPECT_FALSE(spec.isoverlapping());
  spec.add(spins({1, 2}), spins({0}));
  EXPECT_EQ(spec.size(), 2u);
  // Both entries contain spin 1, so they overlap, and together they cover all three spins.
  EXPECT_TRUE(spec.isoverlapping());
  EXPECT_TRUE(spec.isfull());
}

TEST(SpinorderSpec, Refusals) {
  // Both objects are shared by the cases below, and a refused add must leave no partial entry, as
  // the checks after the list confirm.
  spinorder_spec orders(2, false);
  spinorder_spec coherences(2, true);
  expect_refusals({
      {"repeated spin",
       [&] {
         orders.add(spins({1, 1}), spins({0}));
       },
       "Failed", "Invalid specification of spin order - repeated spin index (1)"},
      {"spin range", [&] { orders.add(spins({2}), spins({0})); }, "Failed",
       "Invalid specification of spin order - spin index (2) out of range (2)"},
      {"no spins", [&] { orders.add(spins({}), spins({0})); }, "Invalid parameter",
       "spinorder_spec: no spins involved!"},
      {"order too high",
       [&] {
         // Two spins can flip at most two at a time, so 3 is out of reach.
         orders.add(spins({0, 1}), spins({3}));
       },
       "Failed",
       "Invalid specification of spin order - order (3) exceeds number of spins selected (2)"},
      {"repeated order",
       [&] {
         orders.add(spins({0}), spins({1, 1}));
       },
       "Failed", "Invalid specification of spin order - repeated order (1)"},
      {"coherence too high", [&] { coherences.add(spins({0}), cohs({-2})); }, "Failed",
       "Invalid specification of coherence order - order (-2) exceeds number of spins "
       "selected (1)"},
      {"repeated coherence",
       [&] {
         coherences.add(spins({0, 1}), cohs({-1, -1}));
       },
       "Failed", "Invalid specification of coherence order - repeated order (-1)"},
      {"orders into coherences", [&] { coherences.add(spins({0}), spins({1})); }, "Failed",
       "spinorder_spec: trying to add spin orders to coherence order specification"},
      {"coherences into orders", [&] { orders.add(spins({0}), cohs({1})); }, "Failed",
       "spinorder_spec: trying to add coherences to spin order specification"},
      {"selected range", [&] { orders.isselected(2); }, "Invalid parameter",
       "spinorder_spec: spin index wildly out of range (2)"},
      {"not near integer", [&] { coherences.iscoherence(1, 0.3); }, "Invalid parameter",
       "iscoherence: argument is not close to integer"},
      {"32 spins", [] { spinorder_spec s(32, true); }, "Invalid parameter",
       "spinorder_spec: more than 31 spins"},
  });
  EXPECT_TRUE(orders.empty());
  EXPECT_TRUE(coherences.empty());
}

TEST(SpinorderSpec, IndexBaseInMessages) {
  // The index base belongs to the global std::cerr, so it must be restored or later messages would
  // count from 1 too. Here spin 0 is reported as 1.
  const testing::ControllerGuard restore(std::cerr);
  get_ostream_controller(std::cerr).indexbase = 1;
  spinorder_spec spec(2, false);
  expect_refusals({{"repeated",
                    [&] {
                      spec.add(spins({0, 0}), spins({0}));
                    },
                    "Failed", "Invalid specification of spin order - repeated spin index (1)"}});
}

TEST(SpinorderSpec, IsCoherence) {
  const spinorder_spec spec(2, true);
  // With two spins these are bits 3 and 2, a mask of 12.
  const std::size_t mask = spec.coherencemask(-1) | spec.coherencemask(2);
  // The argument is rounded to the nearest integer, so -0.9 counts as -1; a value such as 0.3 is
  // refused instead.
  EXPECT_TRUE(spec.iscoherence(mask, -0.9));
  EXPECT_TRUE(spec.iscoherence(mask, 2.1));
  EXPECT_FALSE(spec.iscoherence(mask, 1.0));
  EXPECT_FALSE(spec.iscoherence(mask, 0.0));
}

// The largest system: the all-spins mask and the highest bits are formed without overflow.
TEST(SpinorderSpec, ThirtyOneSpins) {
  spinorder_spec spec(31, true);
  // Bit 31 + 31 = 62 is the highest used. One more spin would need 65 bits, more than a 64-bit
  // mask holds.
  EXPECT_EQ(spec.coherencemask(-31), std::size_t(1) << 62);
  spec.add(spins({0}), cohs({1}));
  EXPECT_FALSE(spec.isfull());
  // Spin 0 of 31 is bit 30; setting it raises the coherence by 1, and the reverse element has -1.
  const std::size_t top = std::size_t(1) << 30;
  EXPECT_TRUE(spec.isallowed(0, top));
  EXPECT_FALSE(spec.isallowed(top, 0));
  List<std::size_t> all;
  for (std::size_t i = 0; i < 31; i++) all.push_back(i);
  spinorder_spec full(31, false);
  full.add(all, spins({31}));
  EXPECT_TRUE(full.isfull());
  EXPECT_TRUE(full.isallowed(0, (std::size_t(1) << 31) - 1));
}

TEST(SpinorderSpec, Printing) {
  EXPECT_EQ(printed(spinorder_spec(3, false)), "<empty>");
  spinorder_spec orders(3, false);
  orders.add(spins({2, 0}), spins({2, 0}));
  EXPECT_EQ(printed(orders), "Spins: 0,2  Orders: 0,2");
  spinorder_spec coherences(3, true);
  coherences.add(spins({1}), cohs({}));
  // Coherences print in ascending order, not in the order given or that of their mask bits.
  coherences.add(spins({0, 2}), cohs({2, -1, 0}));
  EXPECT_EQ(printed(coherences), "Spins: 1  Coherences: none  Spins: 0,2  Coherences: -1,0,2");
  std::ostringstream based;
  ostream_controller controller;
  // The base shifts the printed spin numbers only; the orders are counts and stay 0 and 2.
  controller.indexbase = 1;
  set_ostream_controller(based, controller);
  based << orders;
  EXPECT_EQ(based.str(), "Spins: 1,3  Orders: 0,2");
}

}  // namespace spinorder_spec_test
}  // namespace korvex
