// Element functions over lists: apply and its in-place forms, the two-source kernels
// apply_sd and Multiply, and sums.
#include "korvex/kernels"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/IndirectList"
#include "korvex/List"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace kernels_apply_test {

using testing::counting;
using testing::expect_refusals;
using testing::values_of;

// The norm of one complex: korvex/diagonal_ops overloads norm for lists.
constexpr double (*const complex_norm)(const complex&) = norm;

// Element i is (i + 1, -10(i + 1)), so three elements are (1, -10), (2, -20), (3, -30). The parts
// differ in sign and size, which makes a mix-up of real and imaginary visible.
List<complex> complex_counting(int n) {
  List<complex> list(n);
  for (int i = 0; i < n; i++) list(i) = complex(i + 1, -10 * (i + 1));
  return list;
}

// A stand-in for a matrix block: its product is the free multiply(d, a, b), which counts its
// calls and refuses the call numbered refuse_at.
struct Block {
  double value;
};
// Shared by every test that multiplies blocks and never reset by multiply itself, so a test must
// set it to 0 before relying on the count or on refuse_at.
int products = 0;
// Compared with the number of products already done, so it counts from 0. The value -1 matches no
// count and lets every product through.
int refuse_at = -1;
// Being in the namespace of Block, it can be found by argument-dependent lookup from a template
// elsewhere. It throws before changing the counter or d, so a refused product leaves its
// destination element as it was.
void multiply(Block& d, const Block& a, const Block& b) {
  if (products == refuse_at) throw Failed("multiply");
  products++;
  d.value = a.value * b.value;
}

List<Block> blocks(std::vector<double> values) {
  List<Block> list;
  for (double v : values) list.push_back(Block{v});
  return list;
}

// Block has no equality operator, so results are compared through their plain doubles.
std::vector<double> block_values(const List<Block>& list) {
  std::vector<double> out;
  for (std::size_t i = 0; i < list.size(); i++) out.push_back(list(i).value);
  return out;
}

// The operands are shared by all rows and captured by reference, so a row that changed one before
// throwing would disturb later rows and the checks at the end.
TEST(Apply, Refusals) {
  List<double> three = counting(3);
  const List<double> two = counting(2);
  List<double> none;
  List<complex> values = complex_counting(3);
  auto product = [](double& d, double s) { d *= s; };
  auto difference = [](double a, double b) { return a - b; };
  const List<Block> two_blocks = blocks({1, 2});
  const List<Block> three_blocks = blocks({1, 2, 3});
  List<Block> result;
  expect_refusals({
      {"apply onto its own source",
       [&] {
         apply(
             three, [](double x) { return x; }, three);
       },
       "Input used as output", "duplicate_structure<1,1>"},
      {"apply into a view of another size",
       [&] { apply(three(slice(0, 2, 1)), real_part_of(), values); }, "Mismatch",
       "IndirectList::create"},
      {"element-wise product of 2 onto 3", [&] { apply_ip2(three, product, two); }, "Mismatch",
       "Apply_ip2"},
      {"plain product onto an empty list", [&] { apply_ip2(none, product, two); }, "Mismatch",
       "Apply_ip2"},
      {"allow-null product of 2 onto 3", [&] { apply_ip2_allownull(three, product, two); },
       "Mismatch", "Apply_ip2"},
      {"apply_sd of 3 and 2", [&] { apply_sd(none, difference, three, two); }, "Mismatch",
       "apply_sd<N,N,N>"},
      {"apply_sd into its first source", [&] { apply_sd(three, difference, three, three); },
       "Input used as output", "duplicate_structure<1,1>"},
      {"Multiply of 2 and 3 blocks", [&] { Multiply(result, two_blocks, three_blocks); },
       "Mismatch", "Multiply<1,1,1>"},
      {"sum of an empty list", [&] { sum(none); }, "Failed", "sum: container is empty!"},
      {"sum of squares of an empty list", [&] { sum(complex_norm, List<complex>()); }, "Failed",
       "sum: container is empty!"},
  });
  // These three were destinations in the rows above. Unchanged contents show that each refusal
  // came before any element was written or any list resized.
  EXPECT_EQ(values_of(three), (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(result.empty());
}

TEST(Apply, PartsAndNegation) {
  const List<complex> values = complex_counting(3);
  // Seven elements on purpose: apply has to shrink the destination to the three of its source. The
  // view in the refusals above cannot be resized and throws instead.
  List<double> parts(7, 0.0);
  apply(parts, real_part_of(), values);
  EXPECT_EQ(values_of(parts), (std::vector<double>{1, 2, 3}));
  apply(parts, imag_part_of(), values);
  EXPECT_EQ(values_of(parts), (std::vector<double>{-10, -20, -30}));
  // The view starts at element 2 and takes 2 elements in steps of -2, so it reads (3, -30) and
  // then (1, -10). The result is dense and in the order of the view.
  List<complex> negated;
  apply(
      negated, [](const complex& z) { return -z; }, values(slice(2, 2, -2)));
  // Fatal, because the next lines read elements 0 and 1, which must exist.
  ASSERT_EQ(negated.size(), 2u);
  EXPECT_EQ(negated(0), complex(-3, 30));
  EXPECT_EQ(negated(1), complex(-1, 10));
  // A size_t list from another and a scalar.
  List<std::size_t> index;
  // Assigning a slice stores its indices 0, 2, 4; adding 5 gives 5, 7, 9.
  index = slice(0, 3, 2);
  List<std::size_t> shifted;
  apply(
      shifted, [](std::size_t i) { return i + 5; }, index);
  EXPECT_EQ(values_of(shifted), (std::vector<std::size_t>{5, 7, 9}));
}

TEST(Apply, InPlace) {
  List<complex> values = complex_counting(2);
  apply_ip(conj_in_place(), values);
  EXPECT_EQ(values(0), complex(1, 10));
  EXPECT_EQ(values(1), complex(2, 20));
  // With a single list there is no size to disagree, so an empty one is accepted. The two-list
  // form apply_ip2 refuses an empty destination when the source has elements.
  List<complex> none;
  apply_ip(conj_in_place(), none);
  EXPECT_TRUE(none.empty());

  List<double> product = counting(3);
  apply_ip2(
      product, [](double& d, double s) { d *= s; }, counting(3));
  EXPECT_EQ(values_of(product), (std::vector<double>{1, 4, 9}));
  // The allow-null form copies into an empty destination.
  List<double> first;
  // The function is not applied here: the result equals the source 1, 2, where multiplying into
  // zero-filled elements would have given 0, 0.
  apply_ip2_allownull(
      first, [](double& d, double s) { d *= s; }, counting(2));
  EXPECT_EQ(values_of(first), (std::vector<double>{1, 2}));

  // The functions below take bool&, so the list must hand out references to real bool elements,
  // which the packed std::vector<bool> could not do.
  List<bool> mask(3, false);
  mask(1) = true;
  List<bool> other(3, false);
  other(2) = true;
  apply_ip2_allownull(
      mask, [](bool& d, bool s) { d = d || s; }, other);
  EXPECT_EQ(values_of(mask), (std::vector<bool>{false, true, true}));
  List<bool> empty_mask;
  apply_ip2_allownull(
      empty_mask, [](bool& d, bool s) { d = d || s; }, other);
  EXPECT_EQ(values_of(empty_mask), (std::vector<bool>{false, false, true}));
}

TEST(Apply, TwoSources) {
  List<complex> dest;
  // Both sources are temporaries that live until the end of the full call, and the empty
  // destination takes their size.
  apply_sd(
      dest, [](const complex& a, const complex& b) { return a * b; }, complex_counting(2),
      complex_counting(2));
  ASSERT_EQ(dest.size(), 2u);
  EXPECT_EQ(dest(0), complex(1, -10) * complex(1, -10));
  EXPECT_EQ(dest(1), complex(2, -20) * complex(2, -20));

  List<double> reals(1, 0.0);
  // The destination grows from 1 to 3 elements. The view reads elements 4, 2, 0 of 1 .. 5, that is
  // 5, 3, 1, so the differences are 1 - 5 = -4, 2 - 3 = -1 and 3 - 1 = 2. Subtraction also shows
  // that the order of the sources is kept.
  apply_sd(
      reals, [](double a, double b) { return a - b; }, counting(3), counting(5)(slice(4, 3, -2)));
  EXPECT_EQ(values_of(reals), (std::vector<double>{-4, -1, 2}));

  // Lists of blocks: every product by the block's own multiply.
  products = 0;
  refuse_at = -1;
  List<Block> result;
  Multiply(result, blocks({1, 2, 3}), blocks({4, 5, 6}));
  EXPECT_EQ(block_values(result), (std::vector<double>{4, 10, 18}));
  // One call per element: none is skipped or computed twice.
  EXPECT_EQ(products, 3);
  // Scalars multiply as elements.
  List<double> scalars;
  Multiply(scalars, counting(3), counting(3));
  EXPECT_EQ(values_of(scalars), (std::vector<double>{1, 4, 9}));
}

// Two products succeed and raise the counter to 2; the third call then matches refuse_at and
// throws. Elements 0 and 1 keep their new values 1 and 2, so a failed Multiply is not rolled back.
TEST(Apply, FailedBlockProductKeepsTheBlocksBefore) {
  products = 0;
  refuse_at = 2;
  // Already of the right size and filled with zeros, so elements that were never written can be
  // told from the products, none of which is zero.
  List<Block> result = blocks({0, 0, 0, 0});
  EXPECT_THROW(Multiply(result, blocks({1, 2, 3, 4}), blocks({1, 1, 1, 1})), Failed);
  EXPECT_EQ(block_values(result), (std::vector<double>{1, 2, 0, 0}));
  // Put back so that a later test that resets only the counter does not fail at its third product.
  refuse_at = -1;
}

TEST(Sum, InOrderFromTheFirstElement) {
  EXPECT_EQ(sum(counting(1)), 1.0);
  EXPECT_EQ(sum(counting(7)), 28.0);
  EXPECT_EQ(sum(complex_counting(3)), complex(6, -60));
  // norm is the squared magnitude: 1 + 100 for (1, -10) and 4 + 400 for (2, -20), 505 in all.
  EXPECT_EQ(sum(complex_norm, complex_counting(2)), 1.0 + 100 + 4 + 400);
  EXPECT_EQ(sum(counting(6)(slice(1, 3, 2))), 2.0 + 4 + 6);
  // Addition in order: a large first element absorbs the small ones one at a time.
  List<double> rounding(5, 1.0);
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 is a tie that rounds back to 1e16, four times over.
  // Adding the ones together first would give 1e16 + 4, so the exact comparison pins the order of
  // addition.
  rounding(0) = 1e16;
  EXPECT_EQ(sum(rounding), 1e16);
}

}  // namespace kernels_apply_test
}  // namespace korvex
