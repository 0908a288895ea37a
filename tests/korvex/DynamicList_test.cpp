// The exact-size list: storage modes, size changes, assignment, swap and element lifetimes.
#include "korvex/DynamicList"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace dynamiclist_test {

using testing::aligned16;
using testing::Counted;
using testing::expect_refusals;
using testing::Pair;
using testing::Refusal;
using testing::values_of;

// Checks a list that allocates exactly as many elements as it reports, and its nondynamic mode, in
// which it is a view of storage it does not own. Comparing the data pointer before and after a
// call tells work in place from a new block. Tables of refusals pair a call with the expected kind
// and message. Counted elements track lifetimes and can be made to throw, and a recording policy
// tracks the blocks themselves. The recurring rule is that a view may be overwritten but not
// resized or freed.
constexpr auto view = mxflag::nondynamic;

TEST(DynamicList, ConstructorRefusals) {
  // Static, because the member functions of a local class and lambdas without captures cannot use
  // automatic variables.
  static double three[3] = {1, 2, 3};
  struct Source {  // a list-like source other than a BaseList
    std::size_t size() const { return 3; }
    const double* vector() const { return three; }
  };
  // The mode is checked before the count: -1 with mode -2 and no storage fails as an empty
  // nondynamic object, not as a bad count. Counts are checked before they are narrowed to int,
  // since (1L << 32) + 3 would otherwise pass as 3.
  expect_refusals({
      {"count, mode -2", [] { DynamicList<double>(3, view); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"value, mode -2", [] { DynamicList<double>(3, 1.0, view); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"negative count, mode -2", [] { DynamicList<double>(-1, view); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"other source, mode -2", [] { DynamicList<double>(Source(), view); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"negative count", [] { DynamicList<double>(-1); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"negative count with value", [] { DynamicList<double>(-1, 2.0); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"negative count with pointer", [] { DynamicList<double>(-1, three); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"negative count of a view", [] { DynamicList<double>(-1, three, view); },
       "Invalid parameter", "BaseList<T>::create"},
      {"count above int", [] { DynamicList<double>(long(INT_MAX) + 1); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"count that wraps to 3", [] { DynamicList<double>((1L << 32) + 3, 0.0); },
       "Invalid parameter", "Bad vector initialise: claim too small or <0"},
  });
}

TEST(DynamicList, ConstructedStates) {
  double three[3] = {1, 2, 3};
  struct Case {
    const char* name;
    std::function<DynamicList<double>()> make;
    std::size_t count;
    bool owns;    // isdynamic
    bool refers;  // the data pointer is three
    // The mode as kept by the list, which can differ from the one passed in: -1 is stored as 0.
    int store_type;
  };
  // store_type is protected; a derived class reads it.
  struct Reader : DynamicList<double> {
    // Access to a protected member has to be named through the derived class. The resulting member
    // pointer belongs to the base, so it can be applied to a plain DynamicList.
    static int mode(const DynamicList<double>& list) { return list.*(&Reader::store_type); }
  };
  // A source pointer is only referred to when the view mode is given; without it the elements are
  // copied. Count 0 leaves the list without storage, even if the source had a non-null pointer.
  const Case cases[] = {
      {"default", [] { return DynamicList<double>(); }, 0, false, false, 0},
      {"empty view", [] { return DynamicList<double>(view); }, 0, false, false, -2},
      {"count 0", [] { return DynamicList<double>(0); }, 0, false, false, 0},
      {"count 2", [] { return DynamicList<double>(2); }, 2, true, false, 0},
      {"mode -1 stored as 0", [] { return DynamicList<double>(2, mxflag::temporary); }, 2, true,
       false, 0},
      {"other mode kept", [] { return DynamicList<double>(2, mxflag::mode(5)); }, 2, true, false,
       5},
      {"view of caller's", [&] { return DynamicList<double>(3, three, view); }, 3, false, true, -2},
      {"copy of caller's", [&] { return DynamicList<double>(3, three); }, 3, true, false, 0},
      {"view of a view", [&] { return DynamicList<double>(BaseList<double>(3, three), view); }, 3,
       false, true, -2},
      {"copy of a view", [&] { return DynamicList<double>(BaseList<double>(3, three)); }, 3, true,
       false, 0},
      {"copy of a null view", [] { return DynamicList<double>(BaseList<double>()); }, 0, false,
       false, 0},
      {"copy of count 0 view", [&] { return DynamicList<double>(BaseList<double>(0, three)); }, 0,
       false, false, 0},
  };
  for (const Case& c : cases) {
    const DynamicList<double> list = c.make();
    EXPECT_EQ(list.size(), c.count) << c.name;
    EXPECT_EQ(list.isdynamic(), c.owns) << c.name;
    EXPECT_FALSE(list.istemporary()) << c.name;
    EXPECT_EQ(list.vector() == three, c.refers) << c.name;
    EXPECT_EQ(Reader::mode(list), c.store_type) << c.name;
    if (c.count == 0 && !c.refers) {
      EXPECT_EQ(list.vector(), nullptr) << c.name;
    }
    // Each case with three elements draws on the same array, so views and copies must read alike.
    if (c.count == 3) {
      EXPECT_EQ(values_of(list), (std::vector<double>{1, 2, 3})) << c.name;
    }
  }
}

TEST(DynamicList, ViewsNeverFreeForeignStorage) {
  // The storage is on the stack: freeing it would be caught by the address sanitizer.
  double numbers[3] = {1, 2, 3};
  {
    DynamicList<double> a(3, numbers, view);
    DynamicList<double> b(a);  // a copy of a view is another view
    EXPECT_EQ(b.vector(), numbers);
    EXPECT_FALSE(b.isdynamic());
    // The same count is accepted by a view and written through to the array, which now holds 7, 7,
    // 7 until a overwrites it below.
    b.create(3, 7.0);
    const double other[3] = {4, 5, 6};
    a.create(3, other);
    EXPECT_EQ(numbers[0], 4);
  }
  // Read after both views are destroyed: the array is still there with the last values written.
  EXPECT_EQ(numbers[2], 6);
}

TEST(DynamicList, FillValuesAndCopies) {
  const DynamicList<int> filled(4, 9);
  EXPECT_EQ(filled.size(), 4u);
  EXPECT_TRUE(filled.isconstant());
  EXPECT_EQ(filled(0), 9);

  const DynamicList<double> original(3, 1.25);
  DynamicList<double> copy(original);
  EXPECT_NE(copy.vector(), original.vector());
  // An owner's copy has its own block, so this write must not show in the original, unlike a write
  // through the copy of a view.
  copy(0) = 2;
  EXPECT_EQ(original(0), 1.25);
}

TEST(DynamicList, CreateKeepsTheBlockOnlyForTheSameCount) {
  const double source[5] = {1, 2, 3, 4, 5};
  DynamicList<double> list(5, source);
  const double* block = list.vector();
  // The return value tells whether storage was replaced. For an equal count it is false and the
  // elements stay as they were.
  EXPECT_FALSE(list.create(5));
  EXPECT_EQ(list.vector(), block);
  EXPECT_EQ(values_of(list), (std::vector<double>{1, 2, 3, 4, 5}));
  // Any other count takes a new block, even one element more, because there is no spare capacity.
  EXPECT_TRUE(list.create(6));
  EXPECT_EQ(list.size(), 6u);
  EXPECT_TRUE(list.create(0));
  EXPECT_EQ(list.vector(), nullptr);
  // A refused count is detected before anything changes, so the list stays empty as the previous
  // call left it.
  EXPECT_THROW(list.create(-1), InvalidParameter);
  EXPECT_THROW(list.create(long(INT_MAX) + 1), InvalidParameter);
  EXPECT_EQ(list.size(), 0u);
}

TEST(DynamicList, CreateWithValueMayReadTheListItself) {
  DynamicList<double> list(3, 0.0);
  list(2) = 4.5;
  // The argument refers to an element of the block about to be replaced, so the new storage has to
  // be filled before the old one is released.
  list.create(5, list(2));  // another count: the old value fills the new storage
  EXPECT_EQ(values_of(list), (std::vector<double>(5, 4.5)));
  list(1) = -1;
  // Filling in place passes over element 1 itself, which must still supply -1 for the elements
  // after it.
  list.create(5, list(1));  // the same count: filled in place
  EXPECT_EQ(values_of(list), (std::vector<double>(5, -1)));

  // Strings with heap text make a value read after its release far more likely to show than a
  // double would.
  DynamicList<std::string> words(2, std::string("long enough to live on the heap"));
  words(1) = "second, also long enough for the heap";
  words.create(4, words(1));
  EXPECT_EQ(words(3), "second, also long enough for the heap");
  words.create(4, words(0));
  EXPECT_EQ(words(3), "second, also long enough for the heap");
}

TEST(DynamicList, CreateFromSource) {
  const double source[4] = {9, 8, 7, 6};
  DynamicList<double> list(2, 0.0);
  list.create(4, source);
  EXPECT_EQ(values_of(list), (std::vector<double>{9, 8, 7, 6}));
  list.create(4, source + 0);
  // The source starts at the second element of the current block, so {9, 8, 7, 6} yields {8, 7,
  // 6}.
  list.create(3, list.vector() + 1);  // copied before the old storage goes
  EXPECT_EQ(values_of(list), (std::vector<double>{8, 7, 6}));
}

TEST(DynamicList, ViewRefusals) {
  static double storage[4] = {1, 2, 3, 4};
  static double five[5] = {1, 2, 3, 4, 5};
  // Each case gets a new view, all on the same storage, whose first and last elements are checked
  // after the refusals.
  auto fresh_view = [] { return DynamicList<double>(4, storage, view); };
  // With a value or source to copy, another count is a Mismatch; a bare resize is Failed. A view
  // refuses even a smaller reserve, which an owner ignores.
  expect_refusals({
      {"create other count with value", [&] { fresh_view().create(5, 1.0); }, "Mismatch",
       "DynamicList::create"},
      {"create other count from source", [&] { fresh_view().create(3, five); }, "Mismatch",
       "DynamicList::create"},
      {"create other count", [&] { fresh_view().create(5); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      {"replacevector",
       [&] { fresh_view().replacevector(2, DefaultAllocator<0>::allocate<double>(2)); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      {"create on an empty view", [] { DynamicList<double>(view).create(3); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      {"reserve other count", [&] { fresh_view().reserve(8); }, "Failed",
       "Cannot resize nondynamic object"},
      {"reserve smaller", [&] { fresh_view().reserve(2); }, "Failed",
       "Cannot resize nondynamic object"},
      {"kill", [&] { fresh_view().kill(); }, "Failed", "Can't explicitly kill non-dynamic objects"},
      {"assign 5",
       [&] {
         DynamicList<double> v = fresh_view();
         v = DynamicList<double>(5, five);
       },
       "Mismatch", "DynamicList::create"},
      {"assign empty",
       [&] {
         DynamicList<double> v = fresh_view();
         // An empty source makes assignment release the destination, which a view refuses with the
         // message of kill.
         v = DynamicList<double>();
       },
       "Failed", "Can't explicitly kill non-dynamic objects"},
      {"swap a view into an owner",
       [&] {
         // Both sides have four elements, so the refusal comes from the mode and not from the
         // count.
         DynamicList<double> owner(4, 0.0);
         DynamicList<double> v = fresh_view();
         owner.swap(v);
       },
       "Failed", "swap: cannot swap non-dynamic object into dynamic object"},
      {"swap an owner of another count into a view",
       [&] {
         DynamicList<double> owner(5, 0.0);
         DynamicList<double> v = fresh_view();
         // In this direction swap copies into the view's storage, so 5 elements against 4 meet the
         // same check as create.
         v.swap(owner);
       },
       "Mismatch", "DynamicList::create"},
  });
  EXPECT_EQ(storage[0], 1);
  EXPECT_EQ(storage[3], 4);
}

TEST(DynamicList, ViewsAcceptTheirOwnCount) {
  double storage[4] = {1, 2, 3, 4};
  DynamicList<double> v(4, storage, view);
  EXPECT_FALSE(v.create(4));
  v.reserve(4);
  // Assignment to a view writes the elements into the storage it refers to and leaves its pointer
  // alone.
  v = DynamicList<double>(4, 6.0);
  EXPECT_EQ(storage[3], 6);
  EXPECT_EQ(v.vector(), storage);
  DynamicList<double>(view).kill();  // an empty view has nothing to kill
}

TEST(DynamicList, Swap) {
  double storage[3] = {0, 0, 0};
  const double values[3] = {1, 2, 3};
  {
    DynamicList<double> v(3, storage, view);
    DynamicList<double> owner(3, values);
    // A view cannot take over the owner's block, so the values are copied into its storage and the
    // owner ends up empty.
    v.swap(owner);
    EXPECT_EQ(v.vector(), storage);
    EXPECT_EQ(values_of(v), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(owner.vector(), nullptr);
    EXPECT_EQ(owner.size(), 0u);
  }
  DynamicList<double> a(2, 1.0);
  DynamicList<double> b(3, 2.0);
  const double* block_a = a.vector();
  // Two owners exchange their blocks and counts without touching the elements, so their sizes may
  // differ.
  a.swap(b);
  EXPECT_EQ(b.vector(), block_a);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(b.size(), 2u);

  double other[2] = {5, 6};
  DynamicList<double> v1(3, storage, view);
  DynamicList<double> v2(2, other, view);
  // Two views exchange what they refer to, so here counts of 3 and 2 are no obstacle.
  v1.swap(v2);
  EXPECT_EQ(v1.vector(), other);
  EXPECT_FALSE(v1.isdynamic());
  EXPECT_FALSE(v2.isdynamic());
}

TEST(DynamicList, Reserve) {
  const double source[5] = {1, 2, 3, 4, 5};
  DynamicList<double> list(5, source);
  const double* block = list.vector();
  // Requests that are not above the current count, a negative one included, change nothing.
  list.reserve(2);
  list.reserve(5);
  list.reserve(-1);
  EXPECT_EQ(list.vector(), block);
  list.reserve(8);
  // reserve raises the size itself, as the list has no capacity apart from its count.
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ((std::vector<double>(list.vector(), list.vector() + 5)),
            (std::vector<double>{1, 2, 3, 4, 5}));
  // Unlike a negative request, one beyond int is refused, and the eight elements stay.
  EXPECT_THROW(list.reserve(long(INT_MAX) + 1), InvalidParameter);
  EXPECT_EQ(list.size(), 8u);
}

TEST(DynamicList, Assignment) {
  DynamicList<double> dest(3, 1.0);
  const double* block = dest.vector();
  dest = DynamicList<double>(3, 2.0);
  EXPECT_EQ(dest.vector(), block);  // the same count copies in place
  EXPECT_EQ(dest(2), 2.0);
  dest = DynamicList<double>(4, 3.0);
  EXPECT_EQ(dest.size(), 4u);
  EXPECT_EQ(dest(3), 3.0);
  dest = dest;
  EXPECT_EQ(dest.size(), 4u);
  dest = DynamicList<double>();
  EXPECT_EQ(dest.vector(), nullptr);
  EXPECT_EQ(dest.size(), 0u);

  const double raw[2] = {7, 8};
  DynamicList<double> two(2);
  // A bare pointer carries no length: the list's own count decides how many elements are read, so
  // it must be sized first.
  two = raw;
  EXPECT_EQ(values_of(two), (std::vector<double>{7, 8}));
}

TEST(DynamicList, KillReleasesAndKeepsTheMode) {
  DynamicList<double> list(3, 1.0, mxflag::mode(5));
  list.kill();
  EXPECT_EQ(list.vector(), nullptr);
  EXPECT_EQ(list.size(), 0u);
  // A second kill finds no storage and does nothing.
  list.kill();
  // An owner that was killed can allocate again, where an empty view would refuse.
  list.create(2);
  EXPECT_TRUE(list.isdynamic());
}

TEST(DynamicList, NegativeCountInstalledByReplacevector) {
  DynamicList<double> list(2, 1.0);
  const double* block = list.vector();
  try {
    list.replacevector(-1, DefaultAllocator<0>::allocate<double>(1));
    ADD_FAILURE() << "accepted";
  } catch (const InvalidParameter& exc) {
    EXPECT_STREQ(exc.message(), "BaseList<T>::create");
  }
  EXPECT_EQ(list.vector(), block);  // the list keeps its storage
  // The count has to match the block handed over, which is allocated for three doubles here.
  list.replacevector(3, DefaultAllocator<0>::allocate<double>(3));
  EXPECT_EQ(list.size(), 3u);
}

TEST(DynamicList, SixteenByteElementsAreAligned) {
  // Several small counts are tried, since a single block could be aligned by chance.
  for (long n = 1; n <= 5; n++) {
    const DynamicList<Pair> list(n, Pair{1, 2});
    EXPECT_TRUE(aligned16(list.vector())) << n;
    DynamicList<Pair> grown(list);
    // Forces a new block, which must be aligned as well and carry the old elements over.
    grown.reserve(n + 3);
    EXPECT_TRUE(aligned16(grown.vector())) << n;
    EXPECT_EQ(grown(0).im, 2);
  }
}

TEST(DynamicList, ClassElementLifetimes) {
  Counted::reset();
  {
    DynamicList<Counted> list(3);
    EXPECT_EQ(Counted::live(), 3);
    // The three old elements are replaced by two; the temporary is gone by the end of the
    // statement and does not count.
    list.create(2, Counted(4));
    EXPECT_EQ(Counted::live(), 2);
    list.reserve(5);  // the slots beyond the old count are constructed too
    EXPECT_EQ(Counted::live(), 5);
    EXPECT_EQ(list(1).value, 4);
    DynamicList<Counted> copy(list);
    EXPECT_EQ(Counted::live(), 10);
    // The five elements of copy give way to one, which with the five of list makes 6.
    copy = DynamicList<Counted>(1, Counted(6));
    EXPECT_EQ(Counted::live(), 6);
    copy.kill();
    EXPECT_EQ(Counted::live(), 5);
    // Cleared here so that only the destruction of list at the end of the block is recorded.
    Counted::destroyed_values.clear();
  }
  EXPECT_EQ(Counted::live(), 0);
  // The two elements filled with 4 come first, then the three that reserve constructed with the
  // default value.
  EXPECT_EQ(Counted::destroyed_values, (std::vector<int>{4, 4, 0, 0, 0}));  // ascending
}

TEST(DynamicList, ThrowingConstructionKeepsTheOldStorage) {
  Counted::reset();
  DynamicList<Counted> list(2, Counted(3));
  const Counted* block = list.vector();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // The sources are built before fail_after is set, so their constructions cannot fail.
  const Counted source[4] = {1, 2, 3, 4};
  const DynamicList<Counted> four(4, source);
  // Each call asks for four elements where the list has two, so each one has to build a new block
  // before it can drop the old.
  const Case cases[] = {
      {"create", [&] { list.create(4); }},
      {"create value", [&] { list.create(4, list(0)); }},
      {"create source", [&] { list.create(4, source); }},
      {"reserve", [&] { list.reserve(4); }},
      {"assign", [&] { list = four; }},
  };
  for (const Case& c : cases) {
    const int live = Counted::live();
    // Makes a construction throw partway through the new block. The elements already built there
    // must be destroyed again, or the live count below would rise.
    Counted::fail_after = 2;
    EXPECT_THROW(c.run(), std::runtime_error) << c.name;
    // Switches the failures off before the next case.
    Counted::fail_after = 0;
    EXPECT_EQ(Counted::live(), live) << c.name;
    EXPECT_EQ(list.vector(), block) << c.name;
    EXPECT_EQ(list.size(), 2u) << c.name;
    EXPECT_EQ(list(1).value, 3) << c.name;
  }
}

// A policy that records every block, so that the test sees that each one goes back with the
// count it was taken with, as a sized allocator needs.
struct RecordingAllocator {
  // Shared by all lists with this policy, since its functions are static and there is no allocator
  // object to hold a record.
  static inline std::map<const void*, std::size_t> blocks;
  static inline int allocations = 0;
  template <class T>
  static T* allocate(std::size_t n) {
    T* block = DefaultAllocator<0>::allocate<T>(n);
    // Null results are not recorded, so a list of count 0 adds nothing to the number of
    // allocations.
    if (block) {
      blocks[block] = n;
      allocations++;
    }
    return block;
  }
  template <class T>
  static void deallocate(T* block, std::size_t n) noexcept {
    if (!block) return;
    // The block must be known and come back with its own count. The entry is then erased, so a
    // second return of the same block would fail here.
    EXPECT_EQ(blocks.count(block), 1u);
    EXPECT_EQ(blocks[block], n);
    blocks.erase(block);
    DefaultAllocator<0>::deallocate(block, n);
  }
};

TEST(DynamicList, StorageGoesThroughThePolicy) {
  using List = DynamicList<double, RecordingAllocator>;
  {
    // The six allocations are a, its copy b, the three size changes of b to 5, 2 and 6, and a = b,
    // where 3 elements become 6. The swap, kill and the lists of count 0 need none.
    List a(3, 1.0);
    List b(a);
    b.create(5);
    b.create(2, 4.0);
    b.reserve(6);
    a = b;
    a.swap(b);
    b.kill();
    List c(0);
    c.create(0, 1.0);
  }
  EXPECT_EQ(RecordingAllocator::allocations, 6);
  // a, b and c are destroyed by now, so an entry left over would be a block that was not returned.
  EXPECT_TRUE(RecordingAllocator::blocks.empty());
}

}  // namespace dynamiclist_test
}  // namespace korvex
