// Lists of rows: row starts, appending and removing rows, selection, comparison, iteration,
// the in-place kernels row by row and the refusals.
#include "korvex/ListList"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace listlist_test {

using testing::Counted;
using testing::expect_refusals;
using testing::list_of;
using testing::Refusal;
using testing::size_list;
using testing::values_of;
using Sizes = std::vector<std::size_t>;

// Rows of the given lengths holding 1, 2, 3 ... in storage order.
ListList<double> counting_rows(const Sizes& sizes) {
  ListList<double> rows(size_list(sizes));
  for (std::size_t i = 0; i < rows.size(); i++) rows.row()[i] = double(i + 1);
  return rows;
}

std::vector<std::vector<double>> rows_of(const ListList<double>& list) {
  std::vector<std::vector<double>> result;
  for (std::size_t i = 0; i < list.rows(); i++) result.push_back(values_of(list(i)));
  return result;
}

TEST(ListList, NewListHasNoRows) {
  const ListList<double> list;
  EXPECT_EQ(list.rows(), 0u);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(values_of(list.starts()), Sizes{0});
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list.row().empty());
  EXPECT_EQ(list.begin(), list.end());

  const ListList<complex> temporary(mxflag::temporary);
  EXPECT_EQ(values_of(temporary.starts()), Sizes{0});
}

TEST(ListList, StartsAreRunningSumsOfTheLengths) {
  struct Case {
    const char* name;
    Sizes sizes;
    Sizes starts;
  };
  const Case cases[] = {
      {"no rows", {}, {0}},
      {"one empty row", {0}, {0, 0}},
      {"one row", {4}, {0, 4}},
      {"empty middle row", {2, 0, 3}, {0, 2, 2, 5}},
      {"empty ends", {0, 1, 0}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    ListList<double> made;
    made.make_starts(size_list(c.sizes));
    EXPECT_EQ(values_of(made.starts()), c.starts) << c.name;
    EXPECT_EQ(made.size(), 0u) << c.name << ": make_starts leaves the elements";

    const ListList<double> created(size_list(c.sizes), 7.0);
    EXPECT_EQ(values_of(created.starts()), c.starts) << c.name;
    EXPECT_EQ(created.rows(), c.sizes.size()) << c.name;
    EXPECT_EQ(created.empty(), c.sizes.empty()) << c.name;
    EXPECT_EQ(created.size(), c.starts.back()) << c.name;
    for (std::size_t i = 0; i < c.sizes.size(); i++) {
      EXPECT_EQ(created.size(i), c.sizes[i]) << c.name << " row " << i;
      EXPECT_EQ(created(i).size(), c.sizes[i]) << c.name << " row " << i;
      EXPECT_EQ(created(i).vector(), created.row().vector() + c.starts[i]) << c.name;
    }
    EXPECT_EQ(values_of(created.row()), std::vector<double>(c.starts.back(), 7.0)) << c.name;
  }
}

TEST(ListList, ElementsAndPositions) {
  ListList<double> list = counting_rows({2, 0, 3});
  EXPECT_EQ(rows_of(list), (std::vector<std::vector<double>>{{1, 2}, {}, {3, 4, 5}}));
  EXPECT_EQ(list(2, 1), 4.0);
  EXPECT_EQ(list.index(2, 1), 3u);
  EXPECT_EQ(values_of(list.front()), (std::vector<double>{1, 2}));
  EXPECT_EQ(values_of(list.back()), (std::vector<double>{3, 4, 5}));
  list(0, 1) = -2;
  EXPECT_EQ(list.row()[1], -2.0);
  // A row view writes into the list.
  list(2)[0] = 30;
  EXPECT_EQ(list(2, 0), 30.0);
}

TEST(ListList, ConstructedFromSizesAndItems) {
  const List<double> items = list_of<double>({1, 2, 3, 4, 5});
  const ListList<double> list(size_list({1, 0, 4}), items);
  EXPECT_EQ(rows_of(list), (std::vector<std::vector<double>>{{1}, {}, {2, 3, 4, 5}}));
  EXPECT_NE(list.row().vector(), items.vector());

  const ListList<double> none(size_list({0, 0}), List<double>());
  EXPECT_EQ(none.rows(), 2u);
  EXPECT_EQ(none.size(), 0u);
}

TEST(ListList, AppendingRows) {
  ListList<double> list;
  list.push_back();
  EXPECT_EQ(list.rows(), 1u);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list(0).empty());

  list.push_back(3, 2.5);
  EXPECT_EQ(list.rows(), 2u);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(values_of(list(1)), std::vector<double>(3, 2.5));

  const List<double> row = list_of<double>({7, 8});
  list.push_back(row);
  EXPECT_EQ(values_of(list.starts()), (Sizes{0, 0, 3, 5}));
  EXPECT_EQ(values_of(list(2)), (std::vector<double>{7, 8}));

  list.push_back(0, 1.0);
  list.push_back(List<double>());
  EXPECT_EQ(values_of(list.starts()), (Sizes{0, 0, 3, 5, 5, 5}));
}

TEST(ListList, AppendingARowOfTheListItself) {
  // Each append of the list's own rows or elements may move the element list.
  ListList<double> list = counting_rows({3});
  for (int i = 0; i < 40; i++) list.push_back(list(list.rows() - 1));
  ASSERT_EQ(list.rows(), 41u);
  for (std::size_t i = 0; i < list.rows(); i++)
    EXPECT_EQ(values_of(list(i)), (std::vector<double>{1, 2, 3})) << "row " << i;

  ListList<double> single = counting_rows({1});
  for (int i = 0; i < 40; i++) single.push_back(2, single(0, 0));
  EXPECT_EQ(values_of(single.row()), std::vector<double>(81, 1.0));
}

TEST(ListList, ElementStorageGrowsAsAList) {
  // One-element rows: the element list takes 32 slots, then 51.
  ListList<double> list;
  std::vector<const double*> blocks;
  for (int i = 0; i < 52; i++) {
    list.push_back(1, double(i));
    if (blocks.empty() || blocks.back() != list.row().vector())
      blocks.push_back(list.row().vector());
  }
  EXPECT_EQ(blocks.size(), 3u);
  for (int i = 0; i < 52; i++) EXPECT_EQ(list(i, 0), double(i));
}

TEST(ListList, ReservedStorageIsUsedWithoutMoving) {
  ListList<double> reserved(4, 10, 0.0);
  EXPECT_TRUE(reserved.empty());
  reserved.push_back(1, 0.0);
  const double* block = reserved.row().vector();
  for (int i = 0; i < 3; i++) reserved.push_back(3, double(i));
  EXPECT_EQ(reserved.row().vector(), block);
  EXPECT_EQ(reserved.size(), 10u);

  reserved.clear(4, 20);
  EXPECT_TRUE(reserved.empty());
  EXPECT_EQ(reserved.size(), 0u);
  reserved.push_back(20, 1.0);
  const double* kept = reserved.row().vector();
  reserved.clear(2, 5);
  reserved.push_back(5, 2.0);
  EXPECT_EQ(reserved.row().vector(), kept);

  reserved.clear();
  EXPECT_EQ(values_of(reserved.starts()), Sizes{0});
  EXPECT_EQ(reserved.row().vector(), nullptr);

  ListList<double> grown;
  grown.reserve(3, 6);
  grown.push_back(6, 1.0);
  const double* at = grown.row().vector();
  grown.pop_back();
  grown.push_back(2, 1.0);
  grown.push_back(4, 1.0);
  EXPECT_EQ(grown.row().vector(), at);
}

TEST(ListList, RemovingRows) {
  ListList<double> list = counting_rows({2, 0, 3});
  list.pop_back();
  EXPECT_EQ(values_of(list.starts()), (Sizes{0, 2, 2}));
  EXPECT_EQ(list.size(), 2u);
  list.pop_back();
  list.pop_back();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.size(), 0u);

  ListList<double> one = counting_rows({4});
  one.pop_back();
  EXPECT_EQ(one.rows(), 0u);
  EXPECT_EQ(one.size(), 0u);
}

TEST(ListList, SelectingRows) {
  const ListList<double> source = counting_rows({2, 1, 3});
  const ListList<double> picked(source, size_list({2, 0, 2}));
  EXPECT_EQ(rows_of(picked), (std::vector<std::vector<double>>{{4, 5, 6}, {1, 2}, {4, 5, 6}}));
  EXPECT_NE(picked(0).vector(), source(2).vector());

  const ListList<double> none(source, List<std::size_t>());
  EXPECT_TRUE(none.empty());
}

TEST(ListList, CreateFromACountOnlyChecksIt) {
  ListList<double> list = counting_rows({1, 2, 3});
  list.create(3);
  EXPECT_EQ(rows_of(list), (std::vector<std::vector<double>>{{1}, {2, 3}, {4, 5, 6}}));
}

TEST(ListList, CopiesOwnTheirStorage) {
  const ListList<double> source = counting_rows({2, 3});
  ListList<double> copy(source);
  EXPECT_EQ(copy, source);
  EXPECT_NE(copy.row().vector(), source.row().vector());
  copy(0, 0) = 100;
  EXPECT_EQ(source(0, 0), 1.0);

  ListList<double> assigned = counting_rows({1, 1, 1, 1, 1, 1});
  assigned = source;
  EXPECT_EQ(assigned, source);
  EXPECT_NE(assigned.row().vector(), source.row().vector());
  assigned = assigned;
  EXPECT_EQ(assigned, source);

  assigned = ListList<double>();
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(assigned.size(), 0u);

  ListList<double> a = counting_rows({1});
  ListList<double> b = counting_rows({2, 2});
  const double* a_block = a.row().vector();
  a.swap(b);
  EXPECT_EQ(a.rows(), 2u);
  EXPECT_EQ(b.rows(), 1u);
  EXPECT_EQ(b.row().vector(), a_block);
}

TEST(ListList, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ListList<double> base = counting_rows({2, 3});
  struct Case {
    const char* name;
    ListList<double> other;
    bool equal;
  };
  ListList<double> changed = base;
  changed(1, 2) = -1;
  ListList<double> with_nan = base;
  with_nan(0, 0) = nan;
  const Case cases[] = {
      {"same rows", counting_rows({2, 3}), true},
      {"other row boundaries", counting_rows({3, 2}), false},
      {"an added empty row", counting_rows({2, 3, 0}), false},
      {"one element differs", changed, false},
      {"fewer elements", counting_rows({2, 2}), false},
      {"a NaN element", with_nan, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base == c.other, c.equal) << c.name;
    EXPECT_EQ(base != c.other, !c.equal) << c.name;
  }
  EXPECT_FALSE(with_nan == with_nan);
  EXPECT_EQ(ListList<double>(), ListList<double>());
}

TEST(ListList, ScalarArithmeticOnEveryElement) {
  ListList<double> list = counting_rows({2, 0, 3});
  list *= 2.0;
  list += 1.0;
  list -= 0.5;
  list /= 2.0;
  std::vector<double> want;
  for (int i = 1; i <= 5; i++) want.push_back(((2.0 * i + 1.0) - 0.5) / 2.0);
  EXPECT_EQ(values_of(list.row()), want);
  EXPECT_EQ(values_of(list.starts()), (Sizes{0, 2, 2, 5}));

  ListList<std::size_t> indices(size_list({1, 2}), size_list({7, 9, 10}));
  indices /= 2;
  EXPECT_EQ(values_of(indices.row()), (Sizes{3, 4, 5}));

  ListList<complex> z(size_list({3}), complex(1, 2));
  z *= complex(0, 1);
  for (std::size_t i = 0; i < 3; i++) EXPECT_EQ(z(0, i), complex(-2, 1));
  z = complex(3, 4);
  EXPECT_EQ(z(0, 2), complex(3, 4));

  ListList<double> none;
  none *= 3.0;
  EXPECT_TRUE(none.empty());
}

TEST(ListList, AddingRowByRow) {
  ListList<double> sum = counting_rows({2, 0, 3});
  sum += counting_rows({2, 0, 3});
  EXPECT_EQ(values_of(sum.row()), (std::vector<double>{2, 4, 6, 8, 10}));
  sum -= counting_rows({2, 0, 3});
  EXPECT_EQ(values_of(sum.row()), (std::vector<double>{1, 2, 3, 4, 5}));

  // A list without rows takes the source, negated for -=.
  ListList<double> fresh;
  fresh += counting_rows({1, 2});
  EXPECT_EQ(fresh, counting_rows({1, 2}));
  ListList<double> negated;
  negated -= counting_rows({1, 2});
  EXPECT_EQ(values_of(negated.starts()), (Sizes{0, 1, 3}));
  EXPECT_EQ(values_of(negated.row()), (std::vector<double>{-1, -2, -3}));

  // Real rows add to the real parts of complex ones; a fresh complex list widens them.
  ListList<complex> z(size_list({1, 1}), complex(1, 1));
  z += counting_rows({1, 1});
  EXPECT_EQ(z(0, 0), complex(2, 1));
  EXPECT_EQ(z(1, 0), complex(3, 1));
  ListList<complex> widened;
  widened += counting_rows({2});
  EXPECT_EQ(widened(0, 1), complex(2, 0));

  ListList<double> doubled = counting_rows({2, 1});
  doubled += doubled;
  EXPECT_EQ(values_of(doubled.row()), (std::vector<double>{2, 4, 6}));

  ListList<complex> copied(size_list({4}), complex(9, 9));
  assign(copied, counting_rows({0, 2}));
  EXPECT_EQ(values_of(copied.starts()), (Sizes{0, 0, 2}));
  EXPECT_EQ(copied(1, 1), complex(2, 0));
}

TEST(ListList, DuplicatedStructure) {
  const ListList<complex> source(size_list({3, 0, 1}), complex(1, 1));
  ListList<double> dest = counting_rows({7});
  duplicate_structure(dest, source);
  EXPECT_EQ(values_of(dest.starts()), (Sizes{0, 3, 3, 4}));
  EXPECT_EQ(dest.size(), 4u);
  EXPECT_TRUE(dest.ismatching(source));
  EXPECT_FALSE(dest.ismatching(ListList<double>()));
}

TEST(ListList, Refusals) {
  const ListList<double> three = counting_rows({1, 2, 3});
  ListList<double> target = counting_rows({2, 2, 2});
  const ListList<double> target_before = target;
  ListList<double> no_rows;
  ListList<double> empty_rows(size_list({0, 0}));
  ListList<double> with_empty = counting_rows({2, 0, 2});
  ListList<complex> complex_with_empty(size_list({2, 0, 2}), complex(1, 0));
  const ListList<double> other_middle = counting_rows({2, 1, 2});
  expect_refusals({
      {"size(rows)", [&] { three.size(3); }, "Bad index",
       "ListList<T>::size (requested element 3 when object has only 3 elements)"},
      {"row beyond the last", [&] { three(5); }, "Bad index",
       "ListList<T>::size (requested element 5 when object has only 3 elements)"},
      {"front with no rows", [&] { no_rows.front(); }, "Bad index",
       "ListList<T>::size (requested element 0 when object is empty)"},
      {"back with no rows", [&] { no_rows.back(); }, "Bad index",
       "ListList<T>::size (requested element -1 when object is empty)"},
      {"selection beyond the rows",
       [&] {
         ListList<double>(three, size_list({4, 0, 3}));
       },
       "Bad index", "ListList<T>::size (requested element 3 when object has only 3 elements)"},
      {"create(blocks) with another count", [&] { target.create(4); }, "Mismatch",
       "ListList::create: blocks (4 vs. 3)"},
      {"pop_back with no rows", [&] { no_rows.pop_back(); }, "Failed", "ListList<T>::pop_back"},
      {"items of another total",
       [&] {
         ListList<double>(size_list({2, 3}), list_of<double>({1, 2, 3, 4}));
       },
       "Mismatch", "ListList<T>(): items (5 vs. 4)"},
      {"fill with no rows", [&] { no_rows = 1.0; }, "Undefined", "assign<N,0>"},
      {"fill of empty rows", [&] { empty_rows = 1.0; }, "Undefined", "assign<N,0>"},
      {"nondynamic mode", [] { ListList<double> view(mxflag::nondynamic); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"negative reserved rows", [] { ListList<double>(-2, 4); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"negative reserved elements", [] { ListList<double>(2, -4); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"negative kept elements", [&] { target.clear(1, -1); }, "Invalid parameter",
       "Bad vector initialise: claim too small or <0"},
      {"sizes beyond an int", [] { ListList<double>(size_list({std::size_t(1) << 31})); },
       "Invalid parameter", "Bad vector initialise: claim too small or <0"},
      {"+= with fewer rows",
       [&] {
         target += counting_rows({2, 2});
       },
       "Mismatch", "func_allownull<N,N>"},
      {"+= with a longer last row",
       [&] {
         target += counting_rows({2, 2, 3});
       },
       "Mismatch", "func_allownull<N,N>"},
      {"+= onto an empty row", [&] { with_empty += other_middle; }, "Mismatch",
       "BaseList::= (1 vs. 0)"},
      {"real += onto an empty complex row", [&] { complex_with_empty += other_middle; }, "Mismatch",
       "Cannot resize BaseList<T>"},
      {"+= from an empty row",
       [&] {
         target += counting_rows({2, 0, 2});
       },
       "Mismatch", "func_allownull<N,N>"},
      {"+= with no rows", [&] { target += empty_rows; }, "Mismatch", "func_allownull<N,N>"},
      {"-= with more rows",
       [&] {
         target -= counting_rows({2, 2, 2, 2});
       },
       "Mismatch", "subtract_ip<N,N>"},
      {"-= with a shorter last row",
       [&] {
         target -= counting_rows({2, 2, 1});
       },
       "Mismatch", "subtract_ip<N,N>"},
      {"-= onto an empty row", [&] { with_empty -= other_middle; }, "Mismatch",
       "Cannot resize BaseList<T>"},
  });
  EXPECT_EQ(target, target_before);
  EXPECT_EQ(with_empty, counting_rows({2, 0, 2}));
  EXPECT_TRUE(no_rows.empty());
}

TEST(ListList, RowIterators) {
  ListList<double> list = counting_rows({2, 0, 3});
  std::vector<std::vector<double>> seen;
  for (const BaseList<double>& row : list) seen.push_back(values_of(row));
  EXPECT_EQ(seen, rows_of(list));

  ListList<double>::iterator it = list.end();
  --it;
  EXPECT_EQ(it->size(), 3u);
  EXPECT_EQ((*it).vector(), list(2).vector());
  it--;
  EXPECT_TRUE(it->empty());
  (*list.begin())[1] = 20;
  EXPECT_EQ(list(0, 1), 20.0);
  EXPECT_EQ(std::distance(list.begin(), list.end()), 3);

  const ListList<double>& fixed = list;
  std::size_t total = 0;
  for (ListList<double>::const_iterator at = fixed.begin(); at != fixed.end(); ++at)
    total += at->size();
  EXPECT_EQ(total, 5u);
}

TEST(ListList, IndexIterators) {
  ListList<double> list = counting_rows({1, 2, 3, 4});
  ListList<double>::index_iterator first = list.index_begin();
  const ListList<double>::index_iterator last = list.index_end();
  EXPECT_EQ(last - first, 4);
  EXPECT_EQ(first[2].size(), 3u);
  EXPECT_EQ((*(first + 3)).size(), 4u);
  EXPECT_EQ((*(2 + first)).vector(), list(2).vector());
  EXPECT_TRUE(first < last);
  EXPECT_TRUE(first <= first);
  EXPECT_TRUE(last > first);
  EXPECT_TRUE(last >= last);
  EXPECT_FALSE(first == last);

  ListList<double>::index_iterator walker = first;
  walker += 3;
  EXPECT_EQ(walker.index(), 3);
  walker -= 2;
  EXPECT_EQ(walker++.index(), 1);
  EXPECT_EQ(walker--.index(), 2);
  EXPECT_EQ((++walker).index(), 2);
  EXPECT_EQ((--walker).index(), 1);
  EXPECT_EQ((*(last - 1)).size(), 4u);

  const std::ptrdiff_t long_rows =
      std::count_if(first, last, [](const BaseList<double>& row) { return row.size() > 1; });
  EXPECT_EQ(long_rows, 3);

  expect_refusals({{"past the end", [&] { *last; }, "Bad index",
                    "ListList<T>::size (requested element 4 when object has only 4 elements)"}});
}

TEST(ListList, ViewsOfEveryRow) {
  const ListList<double> list = counting_rows({2, 0, 1});
  const List<BaseList<double>> views(list);
  ASSERT_EQ(views.size(), 3u);
  List<BaseList<double>> filled;
  list.row_views(filled);
  ASSERT_EQ(filled.size(), 3u);
  for (std::size_t i = 0; i < 3; i++) {
    EXPECT_EQ(views[i].vector(), list(i).vector()) << i;
    EXPECT_EQ(views[i].size(), list.size(i)) << i;
    EXPECT_EQ(filled[i].vector(), list(i).vector()) << i;
    EXPECT_EQ(filled[i].size(), list.size(i)) << i;
  }
}

TEST(ListList, ClassElementsAreConstructedAndDestroyedOnce) {
  Counted::reset();
  {
    ListList<Counted> list(size_list({2, 1}), Counted(5));
    list.push_back(3, Counted(6));
    list.push_back(list(0));
    list.pop_back();
    list.pop_back();
    EXPECT_EQ(Counted::live(), 3);
    ListList<Counted> copy(list);
    copy.clear();
    EXPECT_EQ(copy.size(), 0u);
  }
  EXPECT_EQ(Counted::live(), 0);

  // An element copy that throws leaves the list as it was.
  Counted::reset();
  {
    ListList<Counted> list(size_list({3}), Counted(1));
    const List<Counted> row(3, Counted(2));
    Counted::fail_after = 2;
    EXPECT_THROW(list.push_back(row), std::runtime_error);
    EXPECT_EQ(list.rows(), 1u);
    EXPECT_EQ(list.size(), 3u);
  }
  EXPECT_EQ(Counted::live(), 0);
}

}  // namespace listlist_test
}  // namespace korvex
