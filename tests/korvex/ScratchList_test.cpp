// The scratch list's storage rule, copies and re-creation, and the explicit list.
#include "korvex/ScratchList"
#include "korvex/ExplicitList"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "list_testing.h"

namespace korvex {
namespace scratchlist_test {

using testing::aligned16;
using testing::Counted;
using testing::expect_refusals;
using testing::Pair;
using testing::values_of;

// Whether the list's elements lie inside the list object itself.
template <class L>
bool is_inline(const L& list) {
  // The object's address range is half open, so data starting exactly at its end counts as
  // outside. A list whose vector() is null is expected to count as not inline; the empty case of
  // CopiesUseTheirOwnStorage depends on that.
  const auto* object = reinterpret_cast<const unsigned char*>(&list);
  const auto* data = reinterpret_cast<const unsigned char*>(list.vector());
  return data >= object && data < object + sizeof(L);
}

// The counts sit on both sides of the limit of 96: a list of 96 doubles still fits in the object,
// while 97 moves all of its elements outside.
TEST(ScratchList, StorageRule) {
  struct Case {
    const char* name;
    long count;
    bool inline_storage;
  };
  const Case cases[] = {
      {"0", 0, true},   {"1", 1, true},    {"95", 95, true},
      {"96", 96, true}, {"97", 97, false}, {"500", 500, false},
  };
  for (const Case& c : cases) {
    ScratchList<double, 96> list(c.count, 1.5);
    EXPECT_EQ(list.size(), std::size_t(c.count)) << c.name;
    EXPECT_EQ(is_inline(list), c.inline_storage) << c.name;
    EXPECT_TRUE(aligned16(list.vector())) << c.name;
    // Nothing is asked of isconstant() for a count of 0, where there are no elements to compare.
    if (c.count) {
      EXPECT_TRUE(list.isconstant()) << c.name;
    }
  }
  // A default-constructed list and one built with a count of 0 both have size 0 but differ in
  // their pointer: the first gives null, the second points into its own buffer. Code must
  // therefore test size(), not vector(), to find out whether a list is empty.
  const ScratchList<double, 96> none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.vector(), nullptr);
  const ScratchList<double, 96> zero(0);
  EXPECT_NE(zero.vector(), nullptr);
  EXPECT_TRUE(is_inline(zero));
}

TEST(ScratchList, InlineStorageIsAlignedWhereverTheObjectIs) {
  // Consecutive objects of an odd size: their buffers start at different offsets.
  std::vector<ScratchList<char, 5>> chars(4, ScratchList<char, 5>(5, 'c'));
  for (std::size_t i = 0; i < chars.size(); i++) {
    EXPECT_TRUE(aligned16(chars[i].vector())) << i;
    EXPECT_TRUE(is_inline(chars[i])) << i;
  }
  std::vector<ScratchList<Pair, 3>> pairs(3, ScratchList<Pair, 3>(3, Pair{1, 2}));
  // Four elements exceed the inline limit of 3, so this entry uses the heap among inline
  // neighbours. If the vector reallocates here, the earlier lists are copied to new addresses and
  // must be aligned again there, which the loop below checks.
  pairs.push_back(ScratchList<Pair, 3>(4, Pair{3, 4}));
  for (const auto& list : pairs) EXPECT_TRUE(aligned16(list.vector()));
  EXPECT_EQ(pairs[2](2).im, 2);
  EXPECT_EQ(pairs[3](3).re, 3);
}

TEST(ScratchList, CreateKeepsValuesOnlyForTheSameCount) {
  ScratchList<int, 4> list(3, 7);
  // The address is kept to show that create() with the current count leaves the storage in place,
  // not merely that equal values reappear.
  const int* data = list.vector();
  list.create(3);
  EXPECT_EQ(list.vector(), data);
  EXPECT_EQ(values_of(list), (std::vector<int>{7, 7, 7}));

  list.create(6);  // to the heap
  // After a change of count only the size and the place of the storage are checked; the old values
  // 7 are not promised to survive.
  EXPECT_EQ(list.size(), 6u);
  EXPECT_FALSE(is_inline(list));
  list.create(2);  // back inline, the heap block released
  EXPECT_TRUE(is_inline(list));
  EXPECT_EQ(list.size(), 2u);
}

TEST(ScratchList, NegativeCountsLeaveTheListEmpty) {
  // Each entry holds a label, the call, and the expected kind and message of the exception.
  expect_refusals({
      {"constructor", [] { ScratchList<double, 4>(-1); }, "Invalid parameter",
       "BaseList<T>::create"},
      {"constructor with value", [] { ScratchList<double, 4>(-3, 1.0); }, "Invalid parameter",
       "BaseList<T>::create"},
  });
  // With an inline limit of 4, a list of 2 starts inside the object and a list of 9 on the heap,
  // so the refusal is tried from both kinds of storage.
  for (long from : {2L, 9L}) {
    ScratchList<double, 4> list(from, 2.0);
    try {
      list.create(-1);
      ADD_FAILURE() << from << ": accepted";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), "BaseList<T>::create") << from;
    }
    // A refused create() does not restore the former contents: the 2 or 9 elements are gone and
    // the list is empty, but it can be created again.
    EXPECT_EQ(list.size(), 0u) << from;
    EXPECT_TRUE(list.empty()) << from;
    list.create(1);  // still usable
    EXPECT_TRUE(is_inline(list)) << from;
  }
}

TEST(ScratchList, CopiesUseTheirOwnStorage) {
  struct Case {
    const char* name;
    long count;
  };
  const Case cases[] = {{"empty", 0}, {"inline", 3}, {"full", 4}, {"heap", 10}};
  for (const Case& c : cases) {
    // The source is allocated separately so that it can be deleted before the copy is read. A copy
    // still pointing into the source's buffer or heap block would then be reading released memory.
    auto* source = new ScratchList<int, 4>(c.count);
    for (long i = 0; i < c.count; i++) (*source)(i) = int(i * i);
    const ScratchList<int, 4> copy(*source);
    // The expected values are taken while the source still exists, for use after its deletion.
    const std::vector<int> expected = values_of(*source);
    EXPECT_NE(copy.vector(), source->vector()) << c.name;
    // The inline cases are counts 3 and 4. Count 0 is excluded because its copy has a null
    // pointer, although the source, built with an explicit 0, points into its own buffer.
    EXPECT_EQ(is_inline(copy), c.count > 0 && c.count <= 4) << c.name;
    if (c.count == 0) {
      EXPECT_EQ(copy.vector(), nullptr) << c.name;  // even from a pointer into the buffer
    }
    delete source;
    EXPECT_EQ(values_of(copy), expected) << c.name;
  }
  const ScratchList<int, 4> empty;
  const ScratchList<int, 4> empty_copy(empty);
  EXPECT_EQ(empty_copy.vector(), nullptr);
  EXPECT_EQ((ScratchList<int, 4>(BaseList<int>()).vector()), nullptr);
}

TEST(ScratchList, FromOtherLists) {
  List<char> text;
  for (char c : std::string("path:list")) text.push_back(c);
  const ScratchList<char, 96> copy(text);
  // The length is passed along with the pointer, so the characters need no terminating zero. The
  // nine characters fit the limit of 96 here but not the limit of 4 below.
  EXPECT_EQ(std::string(copy.vector(), copy.size()), "path:list");
  EXPECT_TRUE(is_inline(copy));
  const ScratchList<char, 4> heap(text);
  EXPECT_FALSE(is_inline(heap));
  EXPECT_EQ(std::string(heap.vector(), heap.size()), "path:list");
}

TEST(ScratchList, AssignmentRecreates) {
  ScratchList<int, 4> dest(2, 1);
  // The sizes 2, 7 and 3 take the destination from inline storage to the heap and back, so
  // assignment has to choose the storage anew from the source's count.
  dest = ScratchList<int, 4>(7, 5);
  EXPECT_EQ(dest.size(), 7u);
  EXPECT_FALSE(is_inline(dest));
  EXPECT_EQ(values_of(dest), std::vector<int>(7, 5));
  dest = ScratchList<int, 4>(3, 6);
  EXPECT_TRUE(is_inline(dest));
  EXPECT_EQ(values_of(dest), std::vector<int>(3, 6));
  // Self-assignment must not release or overwrite the elements before they are read.
  dest = dest;
  EXPECT_EQ(values_of(dest), std::vector<int>(3, 6));
  const List<int> list(9, 8);
  dest = list;
  EXPECT_EQ(values_of(dest), std::vector<int>(9, 8));
  dest = ScratchList<int, 4>();
  EXPECT_EQ(dest.size(), 0u);
}

TEST(ScratchList, AssignmentFromItsOwnElements) {
  ScratchList<int, 4> list(10);
  for (int i = 0; i < 10; i++) list(i) = i;
  // The source describes elements of the destination itself, so its values must be saved before
  // the old block is released. From 0 to 9, six elements starting at offset 2 give 2 to 7; three
  // of those starting at offset 1 then give 3, 4, 5.
  list = BaseList<int>(6, list.vector() + 2);  // heap to heap of another size
  EXPECT_EQ(values_of(list), (std::vector<int>{2, 3, 4, 5, 6, 7}));
  list = BaseList<int>(3, list.vector() + 1);  // heap to inline
  EXPECT_EQ(values_of(list), (std::vector<int>{3, 4, 5}));
  // Same count and same address: source and destination coincide completely, and the values must
  // stay as they are.
  list = BaseList<int>(3, list.vector());
  EXPECT_EQ(values_of(list), (std::vector<int>{3, 4, 5}));
}

TEST(ScratchList, ClassElementLifetimes) {
  Counted::reset();
  {
    ScratchList<Counted, 4> list(3);
    EXPECT_EQ(Counted::live(), 3);
    // The three old elements must be destroyed as well as the six new ones built; a live count of
    // 9 would mean that the old ones leaked.
    list.create(6);
    EXPECT_EQ(Counted::live(), 6);
    list.create(2);
    EXPECT_EQ(Counted::live(), 2);
    ScratchList<Counted, 4> copy(list);
    copy = ScratchList<Counted, 4>(5, Counted(1));
    // Five elements in copy and two in list make 7. The temporary list and the temporary Counted
    // have ended with the statement above.
    EXPECT_EQ(Counted::live(), 7);
    Counted::fail_after = 2;
    EXPECT_THROW((ScratchList<Counted, 4>(6)), std::runtime_error);
    // The failure is armed again because the next call is a separate one: create() on a list that
    // already holds two elements.
    Counted::fail_after = 2;
    EXPECT_THROW(list.create(3), std::runtime_error);
    Counted::fail_after = 0;
    EXPECT_EQ(list.size(), 0u);
    // Only the five elements of copy remain. The two former elements of list are gone, and so is
    // whatever the two failed constructions had built before throwing.
    EXPECT_EQ(Counted::live(), 5);
  }
  EXPECT_EQ(Counted::live(), 0);
}

TEST(ScratchList, CopiedThroughContainers) {
  std::vector<ScratchList<std::size_t, 3>> lists;
  // List n holds n copies of the value n, so sizes 0 to 5 cover empty, inline and heap storage. As
  // the vector grows, the earlier lists may be copied to new places.
  for (std::size_t n = 0; n < 6; n++) lists.push_back(ScratchList<std::size_t, 3>(long(n), n));
  for (std::size_t n = 0; n < 6; n++) {
    EXPECT_EQ(lists[n].size(), n);
    // The empty list has no last element to read and is left out.
    if (n) {
      EXPECT_EQ(is_inline(lists[n]), n <= 3) << n;
      EXPECT_EQ(lists[n].back(), n) << n;
    }
  }
  // One list is inline and the other on the heap, so exchanging pointers would not be enough: the
  // single element must end up in the buffer of lists[5] itself.
  std::swap(lists[1], lists[5]);
  EXPECT_EQ(lists[1].size(), 5u);
  EXPECT_EQ(lists[5].size(), 1u);
  EXPECT_TRUE(is_inline(lists[5]));
  EXPECT_EQ(lists[5](0), 1u);
}

TEST(ExplicitList, HoldsTheGivenValues) {
  const ExplicitList<3, std::size_t> list(4, 1, 7);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(values_of(list), (std::vector<std::size_t>{4, 1, 7}));
  // The elements follow the header directly.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(list.vector()),
            reinterpret_cast<const unsigned char*>(&list) + sizeof(BaseList<std::size_t>));
  // The size is exactly the header plus three elements, so nothing else is stored, not even
  // padding.
  EXPECT_EQ(sizeof(list), sizeof(BaseList<std::size_t>) + 3 * sizeof(std::size_t));

  const ExplicitList<1, double> one(2.5);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one(0), 2.5);
  EXPECT_EQ(one.dimension(0), 1u);
}

TEST(ExplicitList, CopiesAndAssignment) {
  auto* source = new ExplicitList<3, int>(1, 2, 3);
  ExplicitList<3, int> copy(*source);
  EXPECT_TRUE(is_inline(copy));
  delete source;
  EXPECT_EQ(values_of(copy), (std::vector<int>{1, 2, 3}));

  copy = ExplicitList<3, int>(9, 8, 7);
  EXPECT_EQ(values_of(copy), (std::vector<int>{9, 8, 7}));
  EXPECT_TRUE(is_inline(copy));
  int other[3] = {5, 5, 5};
  // Assignment from a plain BaseList is accepted because its size is the fixed 3; the same array
  // with size 2 is refused below, the message giving the source's size first.
  copy = BaseList<int>(3, other);
  EXPECT_EQ(values_of(copy), (std::vector<int>{5, 5, 5}));
  // Asking for the size the list already has is allowed; only a different one is refused.
  copy.create(3);
  expect_refusals({
      {"assign another size", [&] { copy = BaseList<int>(2, other); }, "Mismatch",
       "BaseList::= (2 vs. 3)"},
      {"resize", [&] { copy.create(4); }, "Mismatch", "Cannot resize BaseList<T>"},
  });
}

TEST(ExplicitList, ClassElementsAreDestroyed) {
  Counted::reset();
  {
    const ExplicitList<2, Counted> pair(Counted(1), Counted(2));
    const ExplicitList<2, Counted> copy(pair);
    EXPECT_EQ(copy(1).value, 2);
    // Two lists of two elements each make 4; the temporaries passed to the constructor are already
    // destroyed.
    EXPECT_EQ(Counted::live(), 4);
  }
  EXPECT_EQ(Counted::live(), 0);
  // A string of 30 characters usually needs its own heap block, so the elements' destructors have
  // memory to release.
  const ExplicitList<2, std::string> words(std::string(30, 'a'), "b");
  EXPECT_EQ(words(1), "b");
}

}  // namespace scratchlist_test
}  // namespace korvex
