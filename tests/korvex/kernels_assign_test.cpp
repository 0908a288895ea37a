// Element-wise assignment and filling: sizes taken or refused by each destination kind,
// conversions, slices as index sources, and the clash rules.
#include "korvex/kernels"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "contents_testing.h"
#include "korvex/DynamicList"
#include "korvex/ExplicitList"
#include "korvex/IndirectList"
#include "korvex/List"
#include "korvex/ScratchList"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace kernels_assign_test {

using testing::counting;
using testing::expect_refusals;
using testing::values_of;

// The destinations are declared outside the lambdas so that the checks after the call can show
// that no refused entry changed them. Each entry pairs its callable with the two texts expected of
// the refusal.
TEST(Assign, Refusals) {
  List<complex> list(4, complex(1, 2));
  List<double> five = counting(5);
  // four is a plain view over this array, so it cannot grow to the five elements of the source and
  // must refuse.
  complex four_storage[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
  BaseList<complex> four(4, four_storage);
  double six_storage[6] = {};
  // fixed and owner both hold six elements and differ in who owns the storage. The nondynamic flag
  // forbids the step from six to five, while owner may be resized unless its source lives inside
  // it.
  DynamicList<double> fixed(6, six_storage, mxflag::nondynamic);
  DynamicList<double> owner(6, 0.5);
  // For the growth entry, the index list of five zeros repeats one element of reals five times.
  // Taking that source means growing from three to five elements, which would release the block
  // being read.
  List<double> reals = counting(3);
  expect_refusals({
      {"list from a view of itself", [&] { list = list(slice(0, 4, 1)); }, "Input used as output",
       "assign"},
      {"list from itself", [&] { assign(list, list); }, "Input used as output", "assign"},
      {"structure from a view of itself", [&] { duplicate_structure(list, list(slice(0, 2, 2))); },
       "Input used as output", "duplicate_structure<1,1>"},
      {"five into a view of four", [&] { four = five; }, "Mismatch", "Cannot resize BaseList<T>"},
      {"five into an index view of two", [&] { list(slice(0, 2, 2)) = five; }, "Mismatch",
       "IndirectList::create"},
      {"empty view at the source's start is no clash",
       [&] { assign(BaseList<double>(0, five.vector()), five(slice(0, 1, 1))); }, "Mismatch",
       "Cannot resize BaseList<T>"},
      {"nondynamic list of another size", [&] { fixed = five; }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      // A source inside the destination's storage that would be released by the resize.
      {"resize from inside its own storage",
       [&] { owner = BaseList<double>(owner)(range(1, 5))(slice(0, 2, 2)); },
       "Input used as output", "assign"},
      {"growth from inside its own storage",
       [&] { reals = BaseList<double>(reals)(range(1, 2))(List<std::size_t>(5, std::size_t(0))); },
       "Input used as output", "assign"},
      {"structure from inside its own storage",
       [&] { duplicate_structure(owner, BaseList<double>(owner)(range(1, 2))); },
       "Input used as output", "duplicate_structure<1,1>"},
  });
  for (std::size_t i = 0; i < 4; i++) {
    EXPECT_EQ(list(i), complex(1, 2)) << i;
    EXPECT_EQ(four(i), complex(9, 9)) << i;
  }
  // Comparing whole vectors also checks the length, so a shrink to two elements ahead of the
  // refusal would be noticed.
  EXPECT_EQ(values_of(owner), std::vector<double>(6, 0.5));
  EXPECT_EQ(values_of(reals), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(values_of(fixed), std::vector<double>(6, 0.0));
}

TEST(Assign, RealIntoComplexWidens) {
  // Two elements of (7, 7) make both effects visible: the size must go from 2 to 3, and an
  // imaginary part left over would read 7 instead of 0.
  List<complex> dest(2, complex(7, 7));
  dest = counting(3);
  ASSERT_EQ(dest.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(dest(i).re, i + 1) << i;
    EXPECT_EQ(dest(i).im, 0.0) << i;
  }
}

TEST(Assign, OwningDestinationsTakeTheSourceSize) {
  const List<double> five = counting(5);
  {
    List<complex> list(4, complex(0, 0));
    list = five;
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list(4), complex(5, 0));
  }
  {
    DynamicList<complex> list(4, complex(0, 0));
    list = five;
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list(4), complex(5, 0));
    // With the same element type on both sides, sharing five's block would be possible. The
    // pointer comparison demands separate storage with equal values.
    DynamicList<double> same_type;
    same_type = BaseList<double>(five);
    EXPECT_EQ(values_of(same_type), values_of(five));
    EXPECT_NE(same_type.vector(), five.vector());
  }
  {
    // Five elements exceed the template argument 2. The second assignment then takes indices 0 and
    // 4, which shrinks the list again to the values 1 and 5.
    ScratchList<complex, 2> list;
    list = five;
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list(4), complex(5, 0));
    list = five(slice(0, 2, 4));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list(1), complex(5, 0));
  }
  {
    ExplicitList<2, double> pair(0.0, 0.0);
    // A slice is start, count, stride, so this one picks indices 1 and 3. Its count matches the
    // two elements of the destination.
    pair = five(slice(1, 2, 2));
    EXPECT_EQ(values_of(pair), (std::vector<double>{2, 4}));
  }
  {
    // A view of the right size keeps its storage.
    double storage[5] = {};
    BaseList<double> view(5, storage);
    // Starting at index 4 with stride -1, the slice ends at index 0, so the view receives the
    // source reversed.
    view = five(slice(4, 5, -1));
    EXPECT_EQ(values_of(view), (std::vector<double>{5, 4, 3, 2, 1}));
  }
}

TEST(Assign, ThroughIndexViews) {
  List<complex> source(4);
  for (int i = 0; i < 4; i++) source(i) = complex(i, -i);
  List<std::size_t> owned;
  // Index 3 occurs twice. The result has the size of the index list, not of the source, and a
  // repeated index is simply read again.
  owned.push_back(3);
  owned.push_back(0);
  owned.push_back(3);
  List<complex> dest;
  dest = source(owned);
  ASSERT_EQ(dest.size(), 3u);
  EXPECT_EQ(dest(0), complex(3, -3));
  EXPECT_EQ(dest(1), complex(0, 0));
  EXPECT_EQ(dest(2), complex(3, -3));
  // range includes both ends, so the indices 3 and 0 remain and dest shrinks from three elements
  // to two.
  dest = source(static_cast<const BaseList<std::size_t>&>(owned)(range(0, 1)));
  ASSERT_EQ(dest.size(), 2u);
  EXPECT_EQ(dest(0), complex(3, -3));

  // A real strided view from a real list, and the other way round.
  List<double> grid(6, 0.0);
  // Indices 1, 3 and 5 are written; the zeros between them must survive. Reading back through the
  // same slice gives an empty list its size of three.
  grid(slice(1, 3, 2)) = counting(3);
  EXPECT_EQ(values_of(grid), (std::vector<double>{0, 1, 0, 2, 0, 3}));
  List<double> odd;
  odd = grid(slice(1, 3, 2));
  EXPECT_EQ(values_of(odd), (std::vector<double>{1, 2, 3}));
}

// Element i of the result is start + i * stride. For 4, 3, -2 that is 4, 2, 0, and a count of 0
// leaves the list empty.
TEST(Assign, SliceGivesItsIndices) {
  struct Case {
    const char* name;
    int start, count, stride;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {"ascending", 2, 4, 3, {2, 5, 8, 11}},
      {"descending", 4, 3, -2, {4, 2, 0}},
      {"one", 7, 1, 5, {7}},
      {"empty", 7, 0, 3, {}},
  };
  for (const Case& c : cases) {
    // None of the cases wants two elements, so each has to change the size, and a leftover 99
    // would show up in the comparison.
    List<std::size_t> index(2, std::size_t(99));
    index = slice(c.start, c.count, c.stride);
    EXPECT_EQ(values_of(index), c.want) << c.name;
  }
  // Room enough: the block stays.
  List<std::size_t> index(8, std::size_t(0));
  const std::size_t* block = index.vector();
  index = slice(1, 5, 1);
  EXPECT_EQ(index.vector(), block);
  EXPECT_EQ(values_of(index), (std::vector<std::size_t>{1, 2, 3, 4, 5}));
}

TEST(Assign, DuplicateStructureSetsOnlyTheSize) {
  List<double> list = counting(3);
  const double* block = list.vector();
  // The source has another element type because only its size counts. After shrinking to two, the
  // old third element still lies in the block beyond the end.
  duplicate_structure(list, counting<complex>(2));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.vector(), block);
  EXPECT_EQ(values_of(list), (std::vector<double>{1, 2}));
  // Growing back to three fits the kept block, so the 3 that was beyond the end becomes visible
  // again. A slice serves as a source of size through its count.
  duplicate_structure(list, slice(0, 3, 1));
  EXPECT_EQ(values_of(list), (std::vector<double>{1, 2, 3}));
}

TEST(Fill, EveryElementAndTheEmptyRefusal) {
  List<int> ints(3);
  ints = 4;
  EXPECT_EQ(values_of(ints), (std::vector<int>{4, 4, 4}));
  List<std::size_t> sizes(2);
  // The literal 0 is an int that could also convert to a null pointer; here it has to fill with
  // std::size_t zeros.
  sizes = 0;
  EXPECT_EQ(values_of(sizes), (std::vector<std::size_t>{0, 0}));
  List<complex> values(5, complex(1, 1));
  values = 2.0;  // a real value fills with (2, 0)
  for (std::size_t i = 0; i < 5; i++) EXPECT_EQ(values(i), complex(2, 0)) << i;
  fill(values, complex(0, 3));
  EXPECT_EQ(values(4), complex(0, 3));

  // A view is never empty, so filling it never throws.
  List<double> grid = counting(5);
  // Indices 0, 2 and 4 are filled, leaving 2 and 4 in between.
  grid(slice(0, 3, 2)) = -1.0;
  EXPECT_EQ(values_of(grid), (std::vector<double>{-1, 2, -1, 4, -1}));
  // value may be an element of the list itself.
  fill(grid, grid(1));
  // The strided fill left grid(1) at 2. Writing it onto itself keeps that value, so the elements
  // after it receive 2 as well.
  EXPECT_EQ(values_of(grid), std::vector<double>(5, 2.0));

  List<double> none;
  ScratchList<double, 4> scratch;
  // The empty view points at a real element, so its refusal follows from the count of 0 and not
  // from a null pointer.
  double storage[1];
  expect_refusals({
      {"empty list", [&] { none = 1.0; }, "Undefined", "assign<N,0>"},
      {"empty scratch list", [&] { fill(scratch, 1); }, "Undefined", "assign<N,0>"},
      {"empty view", [&] { BaseList<double>(0, storage) = 1.0; }, "Undefined", "assign<N,0>"},
  });
}

}  // namespace kernels_assign_test
}  // namespace korvex
