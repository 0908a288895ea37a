// The list view: sizes, element access, equal-size assignment and its refusals.
#include "korvex/BaseList"

#include <gtest/gtest.h>

#include <type_traits>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace baselist_test {

using testing::expect_refusals;
using testing::Refusal;

// The two words are the count and the pointer that swap exchanges. A further data member or a
// virtual function would enlarge the view and stop the build here.
static_assert(sizeof(BaseList<double>) == 2 * sizeof(void*), "a view is two words");
static_assert(std::is_same_v<BaseList<double>::argument_type, unsigned long>);
static_assert(std::is_same_v<BaseList<double>::result_type, double>);
// With no virtual destructor, deleting a derived object through a BaseList pointer would be
// undefined behaviour.
static_assert(!std::is_polymorphic_v<BaseList<double>>);

TEST(BaseList, RefusalsAndTheirMessages) {
  // The arrays are static so that lambdas with an empty capture list can still name them.
  static double three[3] = {1, 2, 3};
  static double four[4] = {1, 2, 3, 4};
  // The rows also fix the order of checks. create(-2) on a null view reports a bad parameter, but
  // create(-1) on a view of 3 reports a mismatch, so an existing view compares sizes before it
  // looks at the sign.
  expect_refusals({
      {"negative count", [] { BaseList<double>(-1, three); }, "Invalid parameter",
       "BaseList<T>::create"},
      {"create negative", [] { BaseList<double>().create(-2, three); }, "Invalid parameter",
       "BaseList<T>::create"},
      {"resize a view", [] { BaseList<double>(3, three).create(4); }, "Mismatch",
       "Cannot resize BaseList<T>"},
      {"resize a view to -1", [] { BaseList<double>(3, three).create(-1); }, "Mismatch",
       "Cannot resize BaseList<T>"},
      {"front of a null view", [] { BaseList<double>().front(); }, "Undefined",
       "BaseList<T>::front"},
      {"back of an empty view", [] { BaseList<double>(0, three).back(); }, "Failed",
       "BaseList<T>::back"},
      {"dimension 1", [] { BaseList<double>(3, three).dimension(1); }, "Bad index",
       "BaseList::dimension"},
      {"dimension -1", [] { BaseList<double>(3, three).dimension(-1); }, "Bad index",
       "BaseList::dimension"},
      {"assign 4 to 3",
       [] {
         // The message names the source count first, then the destination's. A view cannot grow,
         // so the counts must agree before any element is copied.
         BaseList<double> dest(3, three);
         dest = BaseList<double>(4, four);
       },
       "Mismatch", "BaseList::= (4 vs. 3)"},
      {"isconstant of empty", [] { BaseList<double>().isconstant(); }, "Undefined", "isconstant"},
  });
  EXPECT_EQ(three[0], 1);  // nothing was written by the refused assignment
}

TEST(BaseList, SizesAndEnds) {
  double values[3] = {4, 5, 6};
  const BaseList<double> none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.vector(), nullptr);

  BaseList<double> view(3, values);
  EXPECT_EQ(view.size(), 3u);
  EXPECT_FALSE(view.empty());
  EXPECT_EQ(view.vector(), values);
  EXPECT_EQ(view.end(), values + 3);
  EXPECT_EQ(view.dimension(0), 3u);
  EXPECT_EQ(&view.front(), values);
  EXPECT_EQ(&view.back(), values + 2);
  view.create(3);  // its own size is accepted

  // Count 0 with a pointer is not an error for front.
  BaseList<double> empty_at(0, values);
  // front depends on the pointer and ignores the count, so it gives an address here while back
  // refuses the same kind of view.
  EXPECT_EQ(&empty_at.front(), values);
}

TEST(BaseList, CopyIsAViewAssignmentCopiesElements) {
  double a[3] = {1, 2, 3};
  double b[3] = {7, 8, 9};
  BaseList<double> va(3, a);
  BaseList<double> copy(va);
  EXPECT_EQ(copy.vector(), a);
  copy(1) = 20;
  EXPECT_EQ(a[1], 20);

  BaseList<double> vb(3, b);
  // Assignment writes through va into a and leaves va's pointer alone, unlike the copy constructor
  // above, which shares the pointer.
  va = vb;
  EXPECT_EQ(va.vector(), a);
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[2], 9);
  va = va;  // self-assignment leaves the elements
  EXPECT_EQ(a[1], 8);

  const double source[3] = {-1, -2, -3};
  vb = source;
  EXPECT_EQ(b[0], -1);
  EXPECT_EQ(b[2], -3);
}

TEST(BaseList, AssignmentBetweenOverlappingViews) {
  double values[5] = {0, 1, 2, 3, 4};
  BaseList<double> low(4, values);
  BaseList<double> high(4, values + 1);
  // The destination starts one element before the source, so copying must run forwards. Running
  // backwards would write the last 4 first and then spread it over the whole array.
  low = high;
  EXPECT_EQ((std::vector<double>(values, values + 5)), (std::vector<double>{1, 2, 3, 4, 4}));
  double again[5] = {0, 1, 2, 3, 4};
  // Here the destination starts one element after the source, so a forward copy would spread the
  // leading 0 over everything. The copy direction has to follow the overlap, as memmove does.
  BaseList<double>(4, again + 1) = BaseList<double>(4, again);
  EXPECT_EQ((std::vector<double>(again, again + 5)), (std::vector<double>{0, 0, 1, 2, 3}));
}

TEST(BaseList, SwapExchangesCountAndPointer) {
  double a[2] = {1, 2};
  double b[3] = {3, 4, 5};
  BaseList<double> va(2, a);
  BaseList<double> vb(3, b);
  // Counts of 2 and 3 may be swapped although assignment between them is refused, because no
  // element moves.
  va.swap(vb);
  EXPECT_EQ(va.vector(), b);
  EXPECT_EQ(va.size(), 3u);
  EXPECT_EQ(vb.vector(), a);
  EXPECT_EQ(vb.size(), 2u);
  EXPECT_EQ(a[0], 1);
}

TEST(BaseList, IsConstant) {
  struct Case {
    const char* name;
    std::vector<int> values;
    bool constant;
  };
  const Case cases[] = {
      {"one element", {4}, true},
      {"2 2 2", {2, 2, 2}, true},
      {"2 3", {2, 3}, false},
      {"last differs", {1, 1, 1, 0}, false},
  };
  for (const Case& c : cases) {
    // The table is const, while a view of int can write its elements, so the view is built over a
    // mutable copy.
    std::vector<int> values = c.values;
    EXPECT_EQ(BaseList<int>(long(values.size()), values.data()).isconstant(), c.constant) << c.name;
  }
}

TEST(BaseList, IndexChecking) {
#ifdef KORVEX_CHECK_BOUNDS
  int values[3] = {1, 2, 3};
  BaseList<int> view(3, values);
  EXPECT_EQ(view(2), 3);
  // The const reference selects the const overload of the call operator, which carries its own
  // bounds check.
  const BaseList<int>& constant = view;
  EXPECT_EQ(constant(0), 1);
  expect_refusals({
      {"one past the end", [&] { view(3); }, "Bad index",
       "BaseList<T>() (requested element 3 when object has only 3 elements)"},
      {"const access", [&] { constant(7); }, "Bad index",
       "BaseList<T>() (requested element 7 when object has only 3 elements)"},
      {"empty view", [] { BaseList<int>()(0); }, "Bad index",
       "BaseList<T>() (requested element 0 when object is empty)"},
      {"one element", [&] { BaseList<int>(1, values)(1); }, "Bad index",
       "BaseList<T>() (requested element 1 when object has only 1 element)"},
  });
  // Bracket access is never checked.
  EXPECT_EQ(BaseList<int>(1, values)[2], 3);
#else
  GTEST_SKIP() << "built without KORVEX_CHECK_BOUNDS";
#endif
}

}  // namespace baselist_test
}  // namespace korvex
