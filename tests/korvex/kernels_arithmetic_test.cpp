// In-place arithmetic on lists and views: +=, -= and multiply-accumulate with their
// empty-destination and size rules, scaling by a scalar, the cyclic multiply-accumulate
// and the negated copy.
#include "contents_testing.h"
#include "korvex/kernels"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "korvex/DynamicList"
#include "korvex/IndirectList"
#include "korvex/List"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace kernels_arithmetic_test {

using testing::counting;
using testing::expect_refusals;
using testing::values_of;

// (1, -1), (2, -2), ... n
List<complex> complex_counting(int n) {
  List<complex> list(n);
  for (int i = 0; i < n; i++) list(i) = complex(i + 1, -(i + 1));
  return list;
}

// Compares exactly, without a tolerance, so the inputs are chosen to have exact results. Taking a
// BaseList lets List and DynamicList share it. The fatal size check guards the element reads
// below, but it returns only from this helper; the calling test goes on.
void expect_values(const BaseList<complex>& list, const std::vector<complex>& want,
                   const char* name) {
  ASSERT_EQ(list.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); i++) EXPECT_EQ(list(i), want[i]) << name << " " << i;
}

// Covers the size and argument checks of each operation. An empty destination is special only when
// it can be resized: an empty List takes the size of its source, whereas an empty BaseList view
// throws, with a different message for a complex and a real source.
TEST(Arithmetic, Refusals) {
  List<complex> four = complex_counting(4);
  const List<double> three = counting(3);
  const List<complex> complex_three = complex_counting(3);
  const List<double> none;
  List<complex> empty;
  // Gives the zero-length views below a valid address to point at; with a length of 0 none of it
  // belongs to the view.
  complex storage[1];
  expect_refusals({
      {"+= 3 onto 4", [&] { four += complex_three; }, "Mismatch", "func_allownull<N,N>"},
      {"+= real 3 onto 4", [&] { four += three; }, "Mismatch", "func_allownull<N,N>"},
      {"+= a view of 2 onto 4", [&] { four += complex_three(slice(0, 2, 2)); }, "Mismatch",
       "func_allownull<N,N>"},
      {"+= 4 onto a view of 2", [&] { four(slice(0, 2, 2)) += four; }, "Mismatch",
       "func_allownull<N,N>"},
      {"+= onto an empty list view", [&] { BaseList<complex>(0, storage) += complex_three; },
       "Mismatch", "BaseList::= (3 vs. 0)"},
      {"+= real onto an empty list view", [&] { BaseList<complex>(0, storage) += three; },
       "Mismatch", "Cannot resize BaseList<T>"},
      {"-= 3 onto 4", [&] { four -= complex_three; }, "Mismatch", "subtract_ip<N,N>"},
      {"-= onto a view of 2", [&] { four(slice(1, 2, 1)) -= complex_three; }, "Mismatch",
       "subtract_ip<N,N>"},
      {"Mla from an empty source", [&] { Mla(four, complex(1, 0), none); }, "Undefined",
       "Mla<N,0,N>"},
      {"Mla from an empty source into an empty list", [&] { mla(empty, 2.0, none); }, "Undefined",
       "Mla<N,0,N>"},
      {"Mla of 3 onto 4", [&] { Mla(four, complex(1, 0), three); }, "Mismatch", "Mla<N,0,N>"},
      {"mlaroll with different counts", [&] { mlaroll(four, complex(1, 0), three, 1); }, "Mismatch",
       "mlaroll"},
      {"mlaroll by the count", [&] { mlaroll(four, complex(1, 0), counting(4), 4); },
       "Invalid parameter", "mlaroll: roll"},
      {"mlaroll backwards", [&] { mlaroll(four, complex(1, 0), counting(4), -1); },
       "Invalid parameter", "mlaroll: roll"},
  });
  // Nearly every row had this list or a view of it as destination, so the old values show that
  // sizes and roll are checked before the first element is written.
  expect_values(four, {{1, -1}, {2, -2}, {3, -3}, {4, -4}}, "four after the refusals");
  EXPECT_TRUE(empty.empty());
}

TEST(Arithmetic, AddOntoAnEmptyListCopies) {
  const List<complex> source = complex_counting(3);
  List<complex> sum;
  sum += source;
  expect_values(sum, {{1, -1}, {2, -2}, {3, -3}}, "copy");
  // The contents are equal, so a difference here means separate storage: later changes to the sum
  // cannot reach the source.
  EXPECT_NE(sum.vector(), source.vector());
  // A real source widens; a view source is copied element by element.
  List<complex> widened;
  // Each real value becomes a complex with imaginary part 0.
  widened += counting(2);
  expect_values(widened, {{1, 0}, {2, 0}}, "widened");
  List<complex> selected;
  // Reads elements 2 and 0 in that order, so the new list is (3, -3), (1, -1).
  selected += source(slice(2, 2, -2));
  expect_values(selected, {{3, -3}, {1, -1}}, "selected");
  // Empty onto empty stays empty.
  List<double> nothing;
  nothing += List<double>();
  EXPECT_TRUE(nothing.empty());
}

TEST(Arithmetic, AddElementByElement) {
  List<complex> sum = complex_counting(3);
  sum += complex_counting(3);
  expect_values(sum, {{2, -2}, {4, -4}, {6, -6}}, "complex");
  sum += counting(3);  // real parts only
  expect_values(sum, {{3, -2}, {6, -4}, {9, -6}}, "real into complex");

  List<double> grid(6, 0.5);
  // Adds 1, 2, 3 to elements 1, 3, 5 only. The elements between must still be 0.5, which would
  // reveal a step that was ignored.
  grid(slice(1, 3, 2)) += counting(3);
  EXPECT_EQ(values_of(grid), (std::vector<double>{0.5, 1.5, 0.5, 2.5, 0.5, 3.5}));
  List<double> plain = counting(3);
  // The source view picks the untouched elements 0, 2, 4, each 0.5, so 1, 2, 3 become 1.5, 2.5,
  // 3.5.
  plain += grid(slice(0, 3, 2));
  EXPECT_EQ(values_of(plain), (std::vector<double>{1.5, 2.5, 3.5}));
  // func_allownull with another in-place operation.
  func_allownull(plain, counting(3), [](double& d, double s) { d *= s; });
  // The function passed in replaces the addition: 1.5 x 1, 2.5 x 2, 3.5 x 3.
  EXPECT_EQ(values_of(plain), (std::vector<double>{1.5, 5, 10.5}));
}

// An empty destination counts as zeros, so the first subtraction stores the negated source instead
// of a copy as += does. The second finds matching sizes and subtracts element by element: -1 - 1 =
// -2.
TEST(Arithmetic, SubtractNegatesIntoAnEmptyList) {
  List<complex> difference;
  difference -= complex_counting(2);
  expect_values(difference, {{-1, 1}, {-2, 2}}, "negated");
  difference -= complex_counting(2);
  expect_values(difference, {{-2, 2}, {-4, 4}}, "subtracted");
  DynamicList<complex> dynamic;
  // The view holds (1, -1) and (3, -3). The dynamic list starts empty as well and follows the same
  // rule as List.
  subtract_ip(dynamic, complex_counting(3)(slice(0, 2, 2)));
  expect_values(dynamic, {{-1, 1}, {-3, 3}}, "negated view");
  List<double> reals = counting(4);
  // Touches elements 0 and 3: 1 - 1 = 0 and 4 - 2 = 2.
  reals(slice(0, 2, 3)) -= counting(2);
  EXPECT_EQ(values_of(reals), (std::vector<double>{0, 2, 3, 2}));
}

// The steps build on one another: each call on product or reals starts from what the one before
// left there. Only an empty destination is sized from the source; an empty source is refused, as
// the refusals above show.
TEST(Arithmetic, MultiplyAccumulate) {
  // An empty destination becomes factor x source.
  List<complex> product;
  Mla(product, complex(0, 2), counting(2));
  expect_values(product, {{0, 2}, {0, 4}}, "empty destination");
  // Complex factor, real source.
  Mla(product, complex(1, 1), counting(2));
  // (0, 2) + (1, 1) x 1 = (1, 3) and (0, 4) + (1, 1) x 2 = (2, 6).
  expect_values(product, {{1, 3}, {2, 6}}, "complex factor");
  // Real factor and real source: imaginary parts stay.
  List<complex> kept = complex_counting(3);
  // Real parts become 1 + 2 x 1 = 3, then 6 and 9, while -1, -2, -3 stay as imaginary parts.
  mla(kept, 2.0, counting(3));
  expect_values(kept, {{3, -1}, {6, -2}, {9, -3}}, "real factor");
  List<complex> real_into_empty;
  mla(real_into_empty, 3.0, counting(2));
  expect_values(real_into_empty, {{3, 0}, {6, 0}}, "real factor into empty");
  // Reals, and a view as source and as destination.
  List<double> reals = counting(3);
  // The view reads 1, 3, 5, so the results are 1 - 1 = 0, 2 - 3 = -1 and 3 - 5 = -2.
  Mla(reals, -1.0, counting(5)(slice(0, 3, 2)));
  EXPECT_EQ(values_of(reals), (std::vector<double>{0, -1, -2}));
  // The destination view runs backwards: element 2 receives 0.5 x 1 and becomes -1.5, then element
  // 1 receives 0.5 x 2 and becomes 0. Element 0 is outside the view.
  Mla(reals(slice(2, 2, -1)), 0.5, counting(2));
  EXPECT_EQ(values_of(reals), (std::vector<double>{0, 0, -1.5}));
}

TEST(Arithmetic, ScaleByAScalar) {
  List<complex> values = complex_counting(2);
  values *= 2.0;
  expect_values(values, {{2, -2}, {4, -4}}, "real factor");
  // Multiplying by (0, 1) turns (a, b) into (-b, a), so (2, -2) becomes (2, 2). A product taken
  // part by part would not give this.
  values *= complex(0, 1);
  expect_values(values, {{2, 2}, {4, 4}}, "complex factor");
  // A complex scalar is added whole to every element: (2, 2) + (1, -1) = (3, 1).
  values += complex(1, -1);
  expect_values(values, {{3, 1}, {5, 3}}, "added scalar");
  scale_ip(values, 0.5);
  expect_values(values, {{1.5, 0.5}, {2.5, 1.5}}, "scale_ip");

  List<std::size_t> index;
  index = slice(3, 3, 1);
  index += 2;
  EXPECT_EQ(values_of(index), (std::vector<std::size_t>{5, 6, 7}));
  // The elements are unsigned. The smallest is 5 and just reaches 0; a larger scalar would wrap
  // round to a huge index.
  index -= 5;
  EXPECT_EQ(values_of(index), (std::vector<std::size_t>{0, 1, 2}));

  List<double> grid = counting(4);
  // Elements 1 and 3 change sign; 1 and 3, the values between them, stay.
  grid(slice(1, 2, 2)) *= -1.0;
  EXPECT_EQ(values_of(grid), (std::vector<double>{1, -2, 3, -4}));
  // No checks: an empty destination is left alone.
  List<double> none;
  none *= 3.0;
  // A scalar brings no length, so there is nothing to size the list by, unlike adding a list to an
  // empty one.
  none += 1.0;
  EXPECT_TRUE(none.empty());
}

// Source element i goes to destination element (i + shift) mod n. With shift 1 of 3 the source 1,
// 2, 3 lands as 3, 1, 2: the last element wraps to the front. The shift must lie in 0 .. n - 1, as
// the refusals show for 4 of 4 and for -1.
TEST(Arithmetic, CyclicMultiplyAccumulate) {
  struct Case {
    const char* name;
    int n, shift;
    std::vector<complex> want;  // destination zero before, factor (0, 1), source 1 .. n
  };
  const Case cases[] = {
      {"shift 1 of 3", 3, 1, {{0, 3}, {0, 1}, {0, 2}}},
      {"shift 2 of 3", 3, 2, {{0, 2}, {0, 3}, {0, 1}}},
      {"shift 0 of 3", 3, 0, {{0, 1}, {0, 2}, {0, 3}}},
      {"shift 3 of 4", 4, 3, {{0, 2}, {0, 3}, {0, 4}, {0, 1}}},
      {"shift 0 of 1", 1, 0, {{0, 1}}},
  };
  for (const Case& c : cases) {
    // Starting from zeros, each result is exactly the factor times the one source element that
    // landed there.
    List<complex> dest(c.n, complex(0, 0));
    mlaroll(dest, complex(0, 1), counting(c.n), c.shift);
    expect_values(dest, c.want, c.name);
  }
  // Each destination element is updated once, added to what it held.
  List<complex> dest(3, complex(1, 1));
  // The shifted source is 3, 1, 2, so the real parts are 1 + 2 x 3 = 7, 1 + 2 x 1 = 3 and 1 + 2 x
  // 2 = 5. An element updated twice, or overwritten instead of added to, would differ.
  mlaroll(dest, complex(2, 0), counting(3), 1);
  expect_values(dest, {{7, 1}, {3, 1}, {5, 1}}, "accumulated");
}

TEST(Arithmetic, NegatedCopy) {
  const List<complex> source = complex_counting(3);
  // The operand is const, so the negated values have to come back in a list of their own.
  const List<complex> negated = -source;
  expect_values(negated, {{-1, 1}, {-2, 2}, {-3, 3}}, "negated");
  // An empty operand gives an empty result and does not throw.
  EXPECT_TRUE((-List<double>()).empty());
  const List<double> reals = -counting(2);
  EXPECT_EQ(values_of(reals), (std::vector<double>{-1, -2}));
}

}  // namespace kernels_arithmetic_test
}  // namespace korvex
