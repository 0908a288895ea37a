// The growable list: growth capacities, block reuse, refusals and element lifetimes.
#include "korvex/List"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace list_test {

using testing::aligned16;
using testing::Counted;
using testing::expect_refusals;
using testing::Pair;
using testing::Refusal;
using testing::values_of;

// A list of count n in a block of the given capacity.
List<double> list_of(std::size_t count, std::size_t capacity) {
  List<double> list;
  list.reserve(capacity);
  for (std::size_t i = 0; i < count; i++) list.push_back(double(i));
  return list;
}

TEST(List, GrowthCapacitiesFromEmpty) {
  const std::size_t expected[] = {32, 51, 81, 129, 206, 329, 526, 841, 1345, 2152};
  List<double> list;
  std::vector<std::size_t> capacities;
  for (int i = 0; i < 2152; i++) {
    list.push_back(i);
    if (capacities.empty() || capacities.back() != list.capacity())
      capacities.push_back(list.capacity());
  }
  EXPECT_EQ(capacities, std::vector<std::size_t>(std::begin(expected), std::end(expected)));
  for (int i = 0; i < 2152; i++) ASSERT_EQ(list(i), i);
  list.push_back(0);
  EXPECT_EQ(list.capacity(), 3443u);
}

TEST(List, ThirtyThreeAppendsAllocateTwice) {
  List<int> list;
  std::vector<const int*> blocks;
  for (int i = 0; i < 33; i++) {
    list.push_back(i);
    if (blocks.empty() || blocks.back() != list.vector()) blocks.push_back(list.vector());
  }
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_EQ(list.capacity(), 51u);
  EXPECT_EQ(list(32), 32);
}

TEST(List, GrowthOfAFullList) {
  struct Case {
    const char* name;
    std::size_t count;  // a full list of this count
    std::size_t grown;  // its capacity after one more element
  };
  const Case cases[] = {
      {"empty", 0, 32}, {"one", 1, 32}, {"eight", 8, 32},  {"nine", 9, 14},
      {"32", 32, 51},   {"51", 51, 81}, {"100", 100, 160},
  };
  for (const Case& c : cases) {
    List<double> list(long(c.count), 1.0);
    ASSERT_EQ(list.capacity(), c.count) << c.name;
    list.push_back(2.0);
    EXPECT_EQ(list.capacity(), c.grown) << c.name;
    EXPECT_EQ(list.size(), c.count + 1) << c.name;
    EXPECT_EQ(list.back(), 2.0) << c.name;
    if (c.count) {
      EXPECT_EQ(list.front(), 1.0) << c.name;
    }
  }
}

TEST(List, PushBackOfSeveral) {
  struct Case {
    const char* name;
    std::size_t count, capacity, added, grown;
  };
  const Case cases[] = {
      {"40 into empty", 0, 0, 40, 40},
      {"5 into empty", 0, 0, 5, 32},
      {"5 onto 30 of 32", 30, 32, 5, 51},
      {"2 onto 30 of 32", 30, 32, 2, 32},
      {"100 onto 30 of 32", 30, 32, 100, 130},
      {"3 onto 8 of 8", 8, 8, 3, 32},
      {"none", 4, 4, 0, 4},
  };
  for (const Case& c : cases) {
    List<double> list = list_of(c.count, c.capacity);
    ASSERT_EQ(list.capacity(), c.capacity) << c.name;
    list.push_back(c.added, -1.0);
    EXPECT_EQ(list.capacity(), c.grown) << c.name;
    EXPECT_EQ(list.size(), c.count + c.added) << c.name;
    if (c.count) {
      EXPECT_EQ(list(c.count - 1), double(c.count - 1)) << c.name;
    }
    if (c.added) {
      EXPECT_EQ(list.back(), -1.0) << c.name;
    }
  }
}

TEST(List, AppendingAnElementOfTheSameFullList) {
  List<double> numbers(4, 2.5);
  numbers.push_back(numbers(1));
  EXPECT_EQ(numbers.back(), 2.5);
  List<double> more(3, 1.5);
  more.push_back(40, more(2));
  EXPECT_EQ(more.size(), 43u);
  EXPECT_TRUE(more.isconstant());

  // Long strings keep their text on the heap, where a read of the old block would show.
  List<std::string> words(1, std::string(40, 'x'));
  for (int i = 0; i < 40; i++) words.push_back(words(0));
  words.push_back(3, words(5));
  EXPECT_EQ(words.size(), 44u);
  EXPECT_EQ(words.back(), std::string(40, 'x'));
}

TEST(List, CreateAndResizeReuseTheBlock) {
  List<double> list = list_of(10, 10);
  const double* block = list.vector();
  list.create(5);
  EXPECT_EQ(list.capacity(), 10u);
  EXPECT_EQ(list.vector(), block);
  EXPECT_EQ(list.size(), 5u);
  list.create(12);
  EXPECT_EQ(list.capacity(), 12u);
  EXPECT_EQ(list.size(), 12u);

  List<double> kept = list_of(5, 8);
  kept.resize(20);
  EXPECT_EQ(kept.capacity(), 20u);
  EXPECT_EQ((std::vector<double>(kept.vector(), kept.vector() + 5)),
            (std::vector<double>{0, 1, 2, 3, 4}));
  kept.resize(2);
  EXPECT_EQ(kept.capacity(), 20u);
  kept.resize(7);  // within the block: no reallocation, the values are still there
  EXPECT_EQ(kept(1), 1);
  EXPECT_EQ(kept.capacity(), 20u);
}

TEST(List, CreateWithValue) {
  List<double> list = list_of(4, 10);
  const double* block = list.vector();
  list.create(6, list(3));  // within the capacity
  EXPECT_EQ(list.vector(), block);
  EXPECT_EQ(values_of(list), std::vector<double>(6, 3.0));
  list(0) = 8;
  list.create(11, list(0));  // beyond it: exactly 11 slots
  EXPECT_EQ(list.capacity(), 11u);
  EXPECT_EQ(values_of(list), std::vector<double>(11, 8.0));
  list(10) = 9;
  list.create(2, list(10));  // the value was one of the dropped elements
  EXPECT_EQ(values_of(list), std::vector<double>(2, 9.0));

  List<std::string> words(4, std::string(30, 'a'));
  words(3) = std::string(30, 'b');
  words.create(2, words(3));
  EXPECT_EQ(words(1), std::string(30, 'b'));
}

TEST(List, Refusals) {
  static const double three[3] = {1, 2, 3};
  expect_refusals({
      {"empty, mode -2", [] { List<double>{mxflag::nondynamic}; }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"count, mode -2", [] { List<double>(3, mxflag::nondynamic); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"value, mode -2", [] { List<double>(3, 1.0, mxflag::nondynamic); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"pointer, mode -2", [] { List<double>(3, three, mxflag::nondynamic); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"view, mode -2",
       [] { List<double>(BaseList<double>(3, const_cast<double*>(three)), mxflag::nondynamic); },
       "Failed", "DynamicList<T>(): cannot create empty nondynamic object"},
      {"copy, mode -2", [] { List<double>(List<double>(2, 1.0), mxflag::nondynamic); }, "Failed",
       "Can't create create dynamic object from non-dynamic or vice versa; use reference!"},
      {"negative count", [] { List<double>(-1); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"negative count with value", [] { List<double>(-1, 0.0); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"negative count with pointer", [] { List<double>(-1, three); }, "Invalid parameter",
       "BaseList<T>::create"},
      {"count above int", [] { List<double>(long(INT_MAX) + 1); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"create -1", [] { List<double>().create(-1); }, "Invalid parameter",
       "List size cannot be negative"},
      {"create -1 with capacity", [] { list_of(3, 10).create(-1); }, "Invalid parameter",
       "List size cannot be negative"},
      {"create -1 with value", [] { list_of(3, 10).create(-1, 0.0); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"resize -1", [] { list_of(3, 10).resize(-1); }, "Invalid parameter",
       "List size cannot be negative"},
      {"reserve above int", [] { List<double>().reserve(std::size_t(INT_MAX) + 1); },
       "Invalid parameter", "Bad vector initialise: claim too small or <0"},
      {"reserve above int, holding", [] { list_of(2, 2).reserve(std::size_t(1) << 32); },
       "Invalid parameter", "Bad vector initialise: claim too small or <0"},
      {"append too many", [] { list_of(2, 2).push_back(SIZE_MAX, 1.0); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"pop_back of empty", [] { List<double>().pop_back(); }, "Failed", "List<T>::pop_back"},
      {"erase at the end",
       [] {
         List<double> list = list_of(4, 4);
         list.erase(list.end());
       },
       "Bad index", "erase"},
      {"erase before the start",
       [] {
         List<double> list = list_of(4, 4);
         list.erase(list.vector() - 1);
       },
       "Bad index", "erase"},
      {"erase in an empty list",
       [] {
         List<double> list;
         list.erase(list.vector());
       },
       "Bad index", "erase"},
      {"truncate beyond the capacity", [] { list_of(3, 10).truncate(11); }, "Failed",
       "truncate: Can't truncate beyond allocated list size"},
  });
}

TEST(List, PopAndErase) {
  List<char> letters;
  for (char c : std::string("abcd")) letters.push_back(c);
  const std::size_t capacity = letters.capacity();
  char* at = letters.vector() + 1;
  EXPECT_EQ(letters.erase(at), at);
  EXPECT_EQ(std::string(letters.vector(), letters.size()), "adc");
  letters.erase(letters.vector() + 2);  // the last element
  EXPECT_EQ(std::string(letters.vector(), letters.size()), "ad");
  letters.pop_back();
  letters.pop_back();
  EXPECT_TRUE(letters.empty());
  EXPECT_EQ(letters.capacity(), capacity);
}

TEST(List, Truncate) {
  List<double> list = list_of(3, 10);
  const BaseList<double> all = list.truncate(10);
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(all.vector(), list.vector());
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.truncate(0).size(), 0u);
  EXPECT_EQ(List<double>().truncate(0).vector(), nullptr);
}

TEST(List, Assignment) {
  List<double> list = list_of(1, 10);
  const double* block = list.vector();
  list = list_of(3, 3);
  EXPECT_EQ(list.capacity(), 10u);
  EXPECT_EQ(list.vector(), block);
  EXPECT_EQ(values_of(list), (std::vector<double>{0, 1, 2}));
  list = list_of(11, 11);
  EXPECT_EQ(list.capacity(), 11u);
  EXPECT_EQ(list(10), 10.0);
  list = list;
  EXPECT_EQ(list.size(), 11u);
  list = BaseList<double>(4, list.vector() + 2);  // a view of its own elements
  EXPECT_EQ(values_of(list), (std::vector<double>{2, 3, 4, 5}));
  list = List<double>();
  EXPECT_EQ(list.capacity(), 0u);
  EXPECT_EQ(list.vector(), nullptr);
  EXPECT_EQ(list.size(), 0u);

  const double raw[2] = {6, 7};
  List<double> two(2);
  two = raw;
  EXPECT_EQ(values_of(two), (std::vector<double>{6, 7}));
}

TEST(List, CopiesAndConstructors) {
  const List<double> wide = list_of(5, 51);
  const List<double> copy(wide);
  EXPECT_EQ(copy.size(), 5u);
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_EQ(values_of(copy), values_of(wide));

  EXPECT_EQ(List<double>(List<double>()).vector(), nullptr);
  EXPECT_EQ(List<double>(0).vector(), nullptr);
  EXPECT_EQ(List<double>(0).capacity(), 0u);
  const double three[3] = {4, 5, 6};
  const List<double> from_pointer(3, three);
  EXPECT_NE(from_pointer.vector(), three);
  EXPECT_EQ(values_of(from_pointer), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(List<double>(BaseList<double>()).capacity(), 0u);

  List<double> temporary(2, 1.0, mxflag::temporary);
  EXPECT_FALSE(temporary.istemporary());
  EXPECT_TRUE(temporary.isdynamic());
  List<double> normal(3, 0.0);
  temporary.swap(normal);
  EXPECT_EQ(temporary.size(), 3u);
  EXPECT_EQ(normal.size(), 2u);
  EXPECT_EQ(normal.capacity(), 2u);
}

TEST(List, KillAndClear) {
  List<double> list = list_of(3, 40);
  list.clear();
  EXPECT_EQ(list.vector(), nullptr);
  EXPECT_EQ(list.capacity(), 0u);
  EXPECT_EQ(list.size(), 0u);
  list.kill();  // nothing to release
  list.clear();
  list.push_back(1);
  EXPECT_EQ(list.capacity(), 32u);
}

TEST(List, SixteenByteElementsAreAligned) {
  List<Pair> pairs;
  for (int i = 0; i < 60; i++) {
    pairs.push_back(Pair{double(i), 0});
    ASSERT_TRUE(aligned16(pairs.vector())) << i;
  }
  EXPECT_EQ(pairs(59).re, 59);
  EXPECT_TRUE(aligned16(List<Pair>(3).vector()));
  EXPECT_TRUE(aligned16(List<Pair>(pairs).vector()));
}

// Every step keeps exactly the live elements constructed.
TEST(List, ClassElementLifetimes) {
  Counted::reset();
  {
    List<Counted> list;
    for (int i = 0; i < 40; i++) {
      list.push_back(Counted(i));
      ASSERT_EQ(Counted::live(), int(list.size())) << i;
    }
    struct Step {
      const char* name;
      std::function<void()> run;
      std::size_t count;
    };
    const Step steps[] = {
        {"pop_back", [&] { list.pop_back(); }, 39},
        {"erase", [&] { list.erase(list.vector() + 3); }, 38},
        {"resize down", [&] { list.resize(20); }, 20},
        {"resize up within", [&] { list.resize(30); }, 30},
        {"resize beyond", [&] { list.resize(60); }, 60},
        {"create down", [&] { list.create(10); }, 10},
        {"create up within", [&] { list.create(15); }, 15},
        {"create with value", [&] { list.create(25, Counted(7)); }, 25},
        {"create with value beyond", [&] { list.create(70, list(0)); }, 70},
        {"append several", [&] { list.push_back(5, list(1)); }, 75},
        {"assign fewer", [&] { list = List<Counted>(12, Counted(3)); }, 12},
        {"assign more within", [&] { list = List<Counted>(50, Counted(4)); }, 50},
        {"assign more beyond", [&] { list = List<Counted>(200, Counted(5)); }, 200},
        {"reserve", [&] { list.reserve(300); }, 200},
        {"copy and destroy", [&] { List<Counted> copy(list); }, 200},
        {"kill", [&] { list.kill(); }, 0},
    };
    for (const Step& s : steps) {
      s.run();
      EXPECT_EQ(list.size(), s.count) << s.name;
      EXPECT_EQ(Counted::live(), int(list.size())) << s.name;
    }
    EXPECT_EQ(list.capacity(), 0u);
    list.push_back(1);
    list.push_back(2);
    Counted::destroyed_values.clear();
  }
  EXPECT_EQ(Counted::live(), 0);
  EXPECT_EQ(Counted::destroyed_values, (std::vector<int>{1, 2}));
}

TEST(List, ErasedSlotTakesACopyOfTheLast) {
  List<Counted> list;
  for (int i = 0; i < 4; i++) list.push_back(Counted(i));
  list.erase(list.vector() + 1);
  EXPECT_EQ(list(1).value, 3);
  EXPECT_EQ(list.size(), 3u);
}

TEST(List, ThrowingCopyDuringGrowthLeavesTheList) {
  Counted::reset();
  List<Counted> list;
  for (int i = 0; i < 32; i++) list.push_back(Counted(i));
  const Counted* block = list.vector();
  Counted::fail_after = 5;  // the argument, its copy and two element copies succeed
  EXPECT_THROW(list.push_back(Counted(99)), std::runtime_error);
  Counted::fail_after = 0;
  EXPECT_EQ(list.vector(), block);
  EXPECT_EQ(list.capacity(), 32u);
  EXPECT_EQ(list.size(), 32u);
  EXPECT_EQ(list(31).value, 31);
  EXPECT_EQ(Counted::live(), 32);
}

TEST(List, StringsAreLeakFree) {
  List<std::string> words;
  for (int i = 0; i < 100; i++) words.push_back(std::string(30, char('a' + i % 26)));
  words.resize(10);
  words.resize(50);
  EXPECT_EQ(words(49), "");
  words.create(5, std::string(25, 'z'));
  words = List<std::string>(80, std::string(20, 'y'));
  List<std::string> copy(words);
  copy.erase(copy.vector());
  copy.pop_back();
  EXPECT_EQ(copy.size(), 78u);
  EXPECT_EQ(copy(0), std::string(20, 'y'));
}

// A list set to the nondynamic mode, so that the refusals of that mode can be seen. It
// refers to the caller's storage and never frees it.
struct ForeignList : List<double> {
  using List<double>::operator=;
  ForeignList(double* data, std::size_t count) {
    count_ = count;
    data_ = data;
    capacity_ = count;
    store_type = mxflag::nondynamic;
  }
};

TEST(List, NondynamicModeRefusals) {
  static double storage[4] = {1, 2, 3, 4};
  auto foreign = [] { return ForeignList(storage, 4); };
  expect_refusals({
      {"create", [&] { foreign().create(3); }, "Failed", "Cannot resize nondynamic list"},
      {"create with value", [&] { foreign().create(5, 0.0); }, "Failed",
       "Can't resize dynamic object"},
      {"resize", [&] { foreign().resize(2); }, "Failed", "non-dynamic objects can't be resized"},
      {"reserve", [&] { foreign().reserve(8); }, "Failed", "Cannot resize nondynamic list"},
      {"assign more", [&] { foreign() = list_of(5, 5); }, "Failed",
       "Cannot resize nondynamic List"},
      {"assign empty", [&] { foreign() = List<double>(); }, "Failed",
       "Can't explicitly kill non-dynamic objects"},
      {"kill", [&] { foreign().kill(); }, "Failed", "Can't explicitly kill non-dynamic objects"},
      {"clear of empty", [] { ForeignList(nullptr, 0).clear(); }, "Failed",
       "Can't explicitly kill non-dynamic objects"},
      {"swap",
       [&] {
         ForeignList list = foreign();
         List<double> other;
         list.swap(other);
       },
       "Failed", "swap: cannot swap objects with different storage types"},
      {"copy", [&] { List<double> copy(foreign()); }, "Failed",
       "Can't create create dynamic object from non-dynamic or vice versa; use reference!"},
  });
  EXPECT_EQ(values_of(BaseList<double>(4, storage)), (std::vector<double>{1, 2, 3, 4}));

  // Operations that keep the size work on the foreign storage.
  ForeignList list = foreign();
  list.create(4);
  list.create(4, 9.0);
  list.reserve(4);
  EXPECT_EQ(storage[3], 9);
  list = list_of(3, 3);
  EXPECT_EQ(list.vector(), storage);
  EXPECT_EQ(values_of(BaseList<double>(3, storage)), (std::vector<double>{0, 1, 2}));
}

}  // namespace list_test
}  // namespace korvex
