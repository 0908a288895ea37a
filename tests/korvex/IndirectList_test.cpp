// Index views over lists: selection through slices, ranges and index lists, the checks made
// when a view is made, writing through a view, and its iterator.
#include "korvex/IndirectList"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/ScratchList"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace indirectlist_test {

using testing::expect_refusals;
using testing::values_of;

// The elements a view presents, in order.
template <class T, class Index>
std::vector<T> values_of(const IndirectList<T, Index>& view) {
  // An overload for views beside the imported one for lists. It walks with the view's own
  // iterator, so every comparison made with it also exercises begin(), end() and the increment.
  std::vector<T> out;
  for (auto it = view.begin(); it != view.end(); ++it) out.push_back(*it);
  return out;
}

// 0, 10, 20, ... : element i holds 10 i.
List<double> tens(int n) {
  List<double> list(n);
  for (int i = 0; i < n; i++) list(i) = 10.0 * i;
  return list;
}

TEST(IndirectList, SelectsThroughEachIndexKind) {
  List<double> list = tens(6);
  List<std::size_t> owned;
  // Unsorted and repeated on purpose: a view keeps the order of its indices and may present one
  // element twice.
  owned.push_back(5);
  owned.push_back(0);
  owned.push_back(5);
  std::size_t referred_storage[] = {2, 4};
  const BaseList<std::size_t> referred(2, referred_storage);

  // A slice is given as start, count and stride: (1, 3, 2) selects elements 1, 3 and 5, and (4, 3,
  // -2) selects 4, 2 and 0.
  EXPECT_EQ(values_of(list(slice(1, 3, 2))), (std::vector<double>{10, 30, 50}));
  EXPECT_EQ(values_of(list(slice(4, 3, -2))), (std::vector<double>{40, 20, 0}));
  EXPECT_EQ(values_of(list(owned)), (std::vector<double>{50, 0, 50}));
  EXPECT_EQ(values_of(list(referred)), (std::vector<double>{20, 40}));
  EXPECT_EQ(list(slice(1, 3, 2)).size(), 3u);
  EXPECT_EQ(list(owned).size(), 3u);
  // The view works on the list's own storage, which is why writes through it reach the list.
  EXPECT_EQ(list(slice(1, 3, 2)).base().vector(), list.vector());

  const List<double>& constant = list;
  EXPECT_EQ(values_of(constant(slice(0, 2, 5))), (std::vector<double>{0, 50}));
  EXPECT_EQ(values_of(constant(owned)), (std::vector<double>{50, 0, 50}));
  EXPECT_EQ(values_of(constant(referred)), (std::vector<double>{20, 40}));
}

TEST(IndirectList, ListIndexIsCopiedAndListViewReferred) {
  List<double> list = tens(4);
  List<std::size_t> index(2, std::size_t(1));
  // Passing a List makes the view keep its own copy of the indices. Passing the same object as a
  // BaseList makes the view refer to it, so the indices must then live at least as long as the
  // view.
  const IndirectList<double, List<std::size_t>> copied = list(index);
  const IndirectList<double, BaseList<std::size_t>> referred =
      list(static_cast<const BaseList<std::size_t>&>(index));
  EXPECT_NE(copied.index().vector(), index.vector());
  EXPECT_EQ(referred.index().vector(), index.vector());
  // Changing the index after both views exist tells them apart: the copy still selects elements 1
  // and 1, while the referring view now selects 3 and 1.
  index(0) = 3;
  EXPECT_EQ(values_of(copied), (std::vector<double>{10, 10}));
  EXPECT_EQ(values_of(referred), (std::vector<double>{30, 10}));
}

TEST(IndirectList, NegatingAlternatePointsChangesOnlyThem) {
  List<double> list = tens(6);
  // Moves element 0 away from zero. Negating 0.0 gives -0.0, which compares equal, so a wrongly
  // negated first element would pass unnoticed.
  for (std::size_t i = 0; i < list.size(); i++) list(i) += 1;  // 1, 11, ... 51
  apply_ip([](double& x) { x = -x; }, list(slice(1, 3, 2)));
  EXPECT_EQ(values_of(list), (std::vector<double>{1, -11, 21, -31, 41, -51}));

  List<complex> row(5, complex(1, 2));
  apply_ip(negate_in_place(), row(slice(1, 2, 2)));
  const complex expected[] = {{1, 2}, {-1, -2}, {1, 2}, {-1, -2}, {1, 2}};
  for (std::size_t i = 0; i < 5; i++) EXPECT_EQ(row(i), expected[i]) << i;
}

TEST(IndirectList, ScaledSliceSelectsPartsOfWiderItems) {
  // The imaginary parts of a complex list, through its storage read as doubles.
  List<complex> values(3);
  for (int i = 0; i < 3; i++) values(i) = complex(i, 10 + i);
  // Each complex is stored as its real part followed by its imaginary part, so the imaginary part
  // of element i is double 2 i + 1. That is the slice from 1 with stride 2.
  BaseList<double> parts(6, reinterpret_cast<double*>(values.vector()));
  EXPECT_EQ(values_of(parts(slice(1, 3, 2))), (std::vector<double>{10, 11, 12}));

  // Column 2 of a 3 x 4 row-major block over rows 1..2: base from element 2, rows scaled by 4.
  List<double> block = tens(12);
  // The view starts at element 2, which leaves 10 of the 12 elements. Row r of the column is then
  // at 4 r within the view.
  const BaseList<double> from_column(10, block.vector() + 2);
  // The scale multiplies both start and stride: rows 1 and 2 become offsets 4 and 8 from the base,
  // which are block elements 6 and 10 with values 60 and 100.
  const IndirectList<double, slice> column(from_column, slice(range(1, 2)), 4);
  EXPECT_EQ(values_of(column), (std::vector<double>{60, 100}));
  // The stored index is the scaled one, so its stride is 4 and not the 1 of the range.
  EXPECT_EQ(column.index().stride(), 4);
  const IndirectList<double, slice> unscaled(from_column, slice(0, 3, 4), 1);
  EXPECT_EQ(values_of(unscaled), (std::vector<double>{20, 60, 100}));
}

TEST(IndirectList, Refusals) {
  List<double> six = tens(6);
  const List<double> none;
  // The first index is valid and only the second is too large, so checking the first entry alone
  // would not be enough.
  List<std::size_t> beyond;
  beyond.push_back(1);
  beyond.push_back(6);
  const List<std::size_t> no_indices;
  // An empty selection is refused with this text even when the scale is 0 as well, so emptiness is
  // checked before the scale.
  const char* null = "IndirectList cannot be null";
  expect_refusals({
      {"empty slice", [&] { six(slice(1, 0, 2)); }, "Invalid parameter", null},
      {"empty slice with scale 0", [&] { IndirectList<double, slice>(six, slice(1, 0, 2), 0); },
       "Invalid parameter", null},
      {"scale 0", [&] { IndirectList<double, slice>(six, slice(1, 2, 2), 0); }, "Invalid parameter",
       "IndirectList scaling cannot be 0 or negative\n"},
      {"scale -1", [&] { IndirectList<double, slice>(six, slice(1, 2, 2), -1); },
       "Invalid parameter", "IndirectList scaling cannot be 0 or negative\n"},
      {"empty index list", [&] { six(no_indices); }, "Invalid parameter", null},
      {"empty index view", [&] { six(BaseList<std::size_t>()); }, "Invalid parameter", null},
      {"slice one past the end", [&] { six(slice(0, 3, 3)); }, "Bad index",
       "IndirectList (requested element 6 when object has only 6 elements)"},
      {"descending slice from beyond", [&] { six(slice(7, 2, -3)); }, "Bad index",
       "IndirectList (requested element 7 when object has only 6 elements)"},
      {"scaled slice beyond", [&] { IndirectList<double, slice>(six, slice(1, 2, 1), 3); },
       "Bad index", "IndirectList (requested element 6 when object has only 6 elements)"},
      {"index list beyond", [&] { six(beyond); }, "Bad index",
       "IndirectList (requested element 6 when object has only 6 elements)"},
      {"index view beyond", [&] { six(static_cast<const BaseList<std::size_t>&>(beyond)); },
       "Bad index", "IndirectList (requested element 6 when object has only 6 elements)"},
      {"selection from an empty list", [&] { none(slice(0, 1, 1)); }, "Bad index",
       "IndirectList (requested element 0 when object is empty)"},
      {"size request", [&] { six(slice(0, 3, 2)).create(4); }, "Mismatch", "IndirectList::create"},
      {"negative size request", [&] { six(slice(0, 3, 2)).create(-3); }, "Mismatch",
       "IndirectList::create"},
      {"range beyond", [&] { six(range(4, 6)); }, "Bad index",
       "BaseList<T>(range) (requested element 6 when object has only 6 elements)"},
      {"range from a negative start", [&] { six(range(-1, 1)); }, "Bad index",
       "BaseList<T>(range) (requested element -1 when object has only 6 elements)"},
      {"range of an empty list", [&] { none(range(0, 0)); }, "Bad index",
       "BaseList<T>(range) (requested element 0 when object is empty)"},
  });
  // Refused views and size requests leave the elements as they were.
  EXPECT_EQ(values_of(six), values_of(tens(6)));
  six(slice(0, 3, 2)).create(3);  // its own size: nothing happens
}

TEST(IndirectList, RangeSelectsAPlainView) {
  List<double> list = tens(5);
  // A range gives a contiguous BaseList instead of an index view, with both ends included:
  // range(1, 3) covers elements 1, 2 and 3.
  const BaseList<double> middle = list(range(1, 3));
  EXPECT_EQ(middle.vector(), list.vector() + 1);
  EXPECT_EQ(values_of(middle), (std::vector<double>{10, 20, 30}));
  // Empty ranges select nothing, wherever they start.
  EXPECT_EQ(list(range()).size(), 0u);
  EXPECT_EQ(list(range(3, 2)).size(), 0u);
  // The start of an empty range is not checked against the size. Start 9 in a list of 5 is
  // accepted, and the view points at the end of the list.
  EXPECT_EQ(list(range(9, 8)).vector(), list.end());
  EXPECT_EQ(list(range(0, 4)).size(), 5u);
}

TEST(IndirectList, IteratorWalksByPosition) {
  List<double> list = tens(8);
  // Covers elements 1, 3, 5 and 7. The iterator moves in positions 0 to 3, and the stride is
  // applied only when an element is reached.
  IndirectList<double, slice> view = list(slice(1, 4, 2));
  auto it = view.begin();
  EXPECT_EQ(&*it, list.vector() + 1);
  EXPECT_EQ(&it[3], list.vector() + 7);
  ++it;
  EXPECT_EQ(*it, 30);
  // From position 1 to position 3, which is element 1 + 3 * 2 = 7.
  it += 2;
  EXPECT_EQ(*it, 70);
  EXPECT_EQ(it - view.begin(), 3);
  EXPECT_EQ(view.end() - view.begin(), 4);
  EXPECT_TRUE(view.begin() != view.end());
  ++it;
  EXPECT_TRUE(it == view.end());
  *view.begin() = -1;
  EXPECT_EQ(list(1), -1);
}

TEST(IndirectList, AssignmentWritesThroughTheView) {
  List<double> list = tens(6);
  list(slice(0, 3, 2)) = 7.0;
  EXPECT_EQ(values_of(list), (std::vector<double>{7, 10, 7, 30, 7, 50}));

  const double three[] = {1, 2, 3};
  // BaseList takes a non-const pointer, hence the cast. The array is only read as the source of
  // the assignment.
  list(slice(1, 3, 2)) = BaseList<double>(3, const_cast<double*>(three));
  EXPECT_EQ(values_of(list), (std::vector<double>{7, 1, 7, 2, 7, 3}));

  // One view from another over a different list, then a view to a list and back.
  List<double> other = tens(3);
  // The source runs backwards, so 20, 10 and 0 go to elements 0, 2 and 4. The two views cover
  // different lists, which is what allows the assignment.
  list(slice(0, 3, 2)) = other(slice(2, 3, -1));
  EXPECT_EQ(values_of(list), (std::vector<double>{20, 1, 10, 2, 0, 3}));
  List<double> copy;
  // Elements 5 and 1 are copied, in that order, and the empty list takes the size of the view.
  copy = list(slice(5, 2, -4));
  EXPECT_EQ(values_of(copy), (std::vector<double>{3, 1}));

  // Views over one list start at its first element, so they clash.
  expect_refusals({
      {"view from a view of the same list", [&] { list(slice(0, 3, 2)) = list(slice(1, 3, 2)); },
       "Input used as output", "assign"},
      {"view from a list of another size", [&] { list(slice(0, 3, 2)) = tens(2); }, "Mismatch",
       "IndirectList::create"},
  });
  // Both refusals come before the first element is written, so the list still holds the values of
  // the last successful assignment.
  EXPECT_EQ(values_of(list), (std::vector<double>{20, 1, 10, 2, 0, 3}));
}

TEST(IndirectList, ScratchListIndexIsReferred) {
  List<complex> list(4, complex(0, 0));
  ScratchList<std::size_t, 4> index(2);
  index(0) = 3;
  index(1) = 1;
  // One value is written to every selected element. The order 3, 1 of the indices makes no
  // difference to the result.
  list(index) = complex(1, -1);
  EXPECT_EQ(list(1), complex(1, -1));
  EXPECT_EQ(list(3), complex(1, -1));
  EXPECT_EQ(list(0), complex(0, 0));
}

}  // namespace indirectlist_test
}  // namespace korvex
