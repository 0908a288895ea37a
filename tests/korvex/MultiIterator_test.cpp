// Enumeration of the tuples of a box: order of delivery, lookup by position, the empty and
// the large dimension lists, and the refusals.
#include "korvex/MultiIterator"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "list_testing.h"

namespace korvex {
namespace multiiterator_test {

using testing::expect_refusals;
using testing::size_list;
using testing::values_of;
using Tuple = std::vector<std::size_t>;

// Collects what is left from the current position on, so a finished iterator gives an empty
// result. The list starts empty and takes its size from the first next(). The break bounds the
// loop: an iterator that failed to stop would show up as size() + 1 tuples instead of an endless
// run.
std::vector<Tuple> delivered(MultiIterator& it) {
  std::vector<Tuple> tuples;
  List<std::size_t> dest;
  while (it.next(dest)) {
    tuples.push_back(values_of(dest));
    if (tuples.size() > it.size()) break;
  }
  return tuples;
}

// True if p points into the iterator object itself, that is, if the elements are not on the heap.
// The addresses are compared as integers because the order of pointers into unrelated objects is
// not specified by the language.
bool inside(const MultiIterator& it, const std::size_t* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto start = reinterpret_cast<std::uintptr_t>(&it);
  return at >= start && at < start + sizeof(it);
}

TEST(MultiIterator, FirstIndexVariesFastest) {
  MultiIterator it(size_list({2, 3}));
  EXPECT_EQ(it.size(), 6u);
  EXPECT_EQ(delivered(it), (std::vector<Tuple>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}));
  EXPECT_TRUE(it.finished());

  // The values 7, 7 are markers: a next() that returns false must leave the destination as it was.
  List<std::size_t> dest = size_list({7, 7});
  EXPECT_FALSE(it.next(dest));
  EXPECT_EQ(values_of(dest), (Tuple{7, 7}));

  it.reset();
  EXPECT_FALSE(it.finished());
  EXPECT_EQ(delivered(it).size(), 6u);
}

TEST(MultiIterator, EveryTupleOnceAgainstNestedLoops) {
  MultiIterator it(size_list({2, 3, 4}));
  std::vector<Tuple> expected;
  // The last index runs in the outermost loop and the first in the innermost, which is the order
  // next() delivers.
  for (std::size_t k = 0; k < 4; k++)
    for (std::size_t j = 0; j < 3; j++)
      for (std::size_t i = 0; i < 2; i++) expected.push_back({i, j, k});
  EXPECT_EQ(delivered(it), expected);
}

TEST(MultiIterator, TupleAtPositionIsRowMajor) {
  MultiIterator it(size_list({2, 3}));
  List<std::size_t> dest;
  // Lookup lets the last index vary fastest, the opposite of next(). Position 4 in a 2 x 3 box is
  // 1 * 3 + 1, hence {1, 1}, while the tuple that next() delivers at step 4, counted from 0, is
  // {0, 2}.
  it.tuple_at(dest, 4);
  EXPECT_EQ(values_of(dest), (Tuple{1, 1}));

  MultiIterator box(size_list({3, 4, 5}));
  std::size_t p = 0;
  for (std::size_t i = 0; i < 3; i++)
    for (std::size_t j = 0; j < 4; j++)
      for (std::size_t k = 0; k < 5; k++) {
        // One element for three dimensions: tuple_at() has to resize the list it is given.
        List<std::size_t> at = size_list({9});
        box.tuple_at(at, p++);
        EXPECT_EQ(values_of(at), (Tuple{i, j, k})) << p - 1;
      }
}

TEST(MultiIterator, NoDimensionsGiveOneEmptyTuple) {
  MultiIterator it{List<std::size_t>()};
  // The product over no dimensions is 1, so a single empty tuple is delivered before the iterator
  // is finished.
  EXPECT_EQ(it.size(), 1u);
  List<std::size_t> dest;
  EXPECT_TRUE(it.next(dest));
  EXPECT_TRUE(dest.empty());
  EXPECT_FALSE(it.next(dest));

  // Starts with one element to show that the lookup empties it.
  List<std::size_t> at = size_list({3});
  it.tuple_at(at, 0);
  EXPECT_TRUE(at.empty());
}

TEST(MultiIterator, ElevenDimensionsMoveToTheHeap) {
  // Ten dimensions still fit in the storage inside the object; the eleventh moves both the
  // dimensions and the current tuple out of it.
  MultiIterator ten(size_list(Tuple(10, 2)));
  EXPECT_TRUE(inside(ten, ten.dimensions().vector()));
  EXPECT_TRUE(inside(ten, ten.current().vector()));

  MultiIterator eleven(size_list(Tuple(11, 2)));
  EXPECT_FALSE(inside(eleven, eleven.dimensions().vector()));
  EXPECT_FALSE(inside(eleven, eleven.current().vector()));
  EXPECT_EQ(eleven.size(), 2048u);

  const std::vector<Tuple> tuples = delivered(eleven);
  ASSERT_EQ(tuples.size(), 2048u);
  for (std::size_t n = 0; n < tuples.size(); n++) {
    // The first index is the lowest binary digit of the step number.
    std::size_t number = 0;
    // Reads the digits from index 10 down to index 0, so tuple[0] ends up lowest; step 1 is {1, 0,
    // ..., 0}. Testing k before decrementing it ends the loop at 0 without wrapping the unsigned
    // index.
    for (std::size_t k = 11; k-- > 0;) number = number * 2 + tuples[n][k];
    ASSERT_EQ(number, n);
    List<std::size_t> at;
    eleven.tuple_at(at, n);
    std::size_t position = 0;
    // Here the first index is read first and is the highest digit, since lookup is row-major:
    // position 1 has only at[10] set.
    for (std::size_t k = 0; k < 11; k++) position = position * 2 + at[k];
    ASSERT_EQ(position, n);
  }
}

TEST(MultiIterator, Refusals) {
  const MultiIterator it(size_list({2, 3}));
  MultiIterator stepping(size_list({2, 3}));
  List<std::size_t> dest = size_list({5, 5});
  // Three elements for two dimensions. next() fills an empty list or one of the right size, but
  // refuses this one, although tuple_at() resizes its destination.
  List<std::size_t> wrong = size_list({1, 2, 3});
  // 2^32 squared is 2^64, one more than a 64-bit count can hold; unchecked, the product would wrap
  // to 0.
  const std::size_t big = std::size_t(1) << 32;
  expect_refusals({
      {"zero dimension",
       [] {
         MultiIterator(size_list({3, 0}));
       },
       "Invalid parameter", "MultiIterator: dimensions must be non-zero"},
      {"zero first dimension",
       [] {
         MultiIterator(size_list({0, 4, 2}));
       },
       "Invalid parameter", "MultiIterator: dimensions must be non-zero"},
      {"steps beyond 64 bits",
       [&] {
         MultiIterator(size_list({big, big}));
       },
       "Invalid parameter", "MultiIterator: too many steps"},
      {"position of the total", [&] { it.tuple_at(dest, 6); }, "Mismatch",
       "MultiIterator: index exceeds total number of steps (6 vs. 6)"},
      {"destination of another size", [&] { stepping.next(wrong); }, "Mismatch",
       "Cannot resize BaseList<T>"},
  });
  // The refused lookup at position 6 wrote nothing.
  EXPECT_EQ(values_of(dest), (Tuple{5, 5}));
  List<std::size_t> fresh;
  // The refused next() did not advance either: the first tuple is still to come.
  EXPECT_TRUE(stepping.next(fresh));
  EXPECT_EQ(values_of(fresh), (Tuple{0, 0}));
}

}  // namespace multiiterator_test
}  // namespace korvex
