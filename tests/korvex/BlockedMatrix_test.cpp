// Blocked matrices: the block layout over one store, structure changes that keep or replace
// it, copies and swaps in both storage modes, the block arithmetic against dense products of
// the assembled block-diagonal matrices, and the refusals.
#include "korvex/BlockedMatrix"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/multiply"
#include "korvex/matrix_power"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace blockedmatrix_test {

using testing::expect_refusals;
using testing::identical;
using testing::max_difference;
using testing::product_seed;
using testing::random_value;

using Sizes = List<std::size_t>;

// Appends the values in order, zeros included, so each entry stands for the row or column count of
// one block.
Sizes sizes(std::initializer_list<std::size_t> values) {
  Sizes list;
  for (const std::size_t v : values) list.push_back(v);
  return list;
}

// Elements 1, 2, 3 ... in store order.
template <class T>
void number(BlockedMatrix<T>& a) {
  // row() returns a view of the whole store, so writing to it changes a. The numbering runs
  // through the blocks in order and row by row inside each: with blocks 2 x 2 and 3 x 3, a[1](2,
  // 2) becomes 4 + 9 = 13. A matrix without blocks is refused by row().
  BaseList<T> store = a.row();
  for (std::size_t i = 0; i < store.size(); i++) store[i] = T(double(i + 1));
}

// Draws one value per element in store order. The generator is taken by reference, so a second
// matrix continues the sequence and differs from the first, while a fixed seed repeats the whole
// run.
template <class T>
void randomise(BlockedMatrix<T>& a, std::mt19937_64& rng) {
  BaseList<T> store = a.row();
  for (std::size_t i = 0; i < store.size(); i++) store[i] = random_value<T>(rng);
}

// The dense block-diagonal matrix with a's blocks on its diagonal, zero elsewhere.
template <class T>
Matrix<T> assembled(const BlockedMatrix<T>& a) {
  // Rows and columns are summed separately because blocks may be rectangular or empty. A 0 x 4
  // block adds four columns and no rows.
  std::size_t rows = 0, cols = 0;
  for (std::size_t i = 0; i < a.size(); i++) {
    rows += a.rows(i);
    cols += a.cols(i);
  }
  // The zero fill matters, since the loops below write the diagonal blocks and nothing else.
  Matrix<T> full(long(rows), long(cols), T(0.0));
  // r0 and c0 are the upper left corner of the current block. For square blocks of 3, 1 and 4 the
  // corners are 0, 3 and 4 in an 8 x 8 matrix.
  std::size_t r0 = 0, c0 = 0;
  for (std::size_t i = 0; i < a.size(); i++) {
    for (std::size_t r = 0; r < a.rows(i); r++)
      for (std::size_t c = 0; c < a.cols(i); c++) full(r0 + r, c0 + c) = a[i](r, c);
    r0 += a.rows(i);
    c0 += a.cols(i);
  }
  return full;
}

// Every block i of a against the diagonal block of full at the same place, and every
// element of full outside the blocks zero, within tol.
template <class T>
::testing::AssertionResult blocks_match(const BlockedMatrix<T>& a, const Matrix<T>& full,
                                        double tol) {
  // A working copy of full. Each element that belongs to a block is blanked once it has been
  // compared, so whatever remains lies outside the blocks and must be zero.
  Matrix<T> zero = full;
  std::size_t r0 = 0, c0 = 0;
  for (std::size_t i = 0; i < a.size(); i++) {
    for (std::size_t r = 0; r < a.rows(i); r++)
      for (std::size_t c = 0; c < a.cols(i); c++) {
        const double error = abs(testing::as_complex(a[i](r, c) - full(r0 + r, c0 + c)));
        // Written as a negated <= so that a NaN error fails the comparison; error > tol would let
        // it through.
        if (!(error <= tol))
          return ::testing::AssertionFailure()
                 << "block " << i << " element (" << r << "," << c << ") off by " << error;
        zero(r0 + r, c0 + c) = T(0.0);
      }
    // The corner advances for empty blocks too, which keeps later blocks in step with the layout
    // that assembled() produced.
    r0 += a.rows(i);
    c0 += a.cols(i);
  }
  for (std::size_t n = 0; n < zero.rows() * zero.cols(); n++)
    if (!(abs(testing::as_complex(zero.begin()[n])) <= tol))
      return ::testing::AssertionFailure() << "element " << n << " outside the blocks";
  return ::testing::AssertionSuccess();
}

TEST(BlockedMatrix, Layout) {
  struct Case {
    const char* name;
    Sizes rsizes, csizes;
    // total is the sum of rows times columns over the blocks, 4 + 1 + 9 = 14 in the first case.
    // active counts the blocks that have elements.
    std::size_t total, active;
    bool defective;
  };
  const Case cases[] = {
      {"square", sizes({2, 1, 3}), sizes({2, 1, 3}), 14, 3, false},
      {"a 0 x 4 block", sizes({2, 0, 3}), sizes({2, 4, 3}), 13, 2, true},
      {"rectangular", sizes({1, 3}), sizes({4, 2}), 10, 2, false},
      {"one block", sizes({5}), sizes({5}), 25, 1, false},
      {"only empty blocks", sizes({0, 0}), sizes({3, 0}), 0, 0, true},
  };
  for (const Case& c : cases) {
    BlockedMatrix<complex> a;
    a.create(c.rsizes, c.csizes);
    ASSERT_EQ(a.size(), c.rsizes.size()) << c.name;
    // A structure made of blocks without elements is still not empty: empty() asks whether there
    // are blocks, not whether there are elements.
    EXPECT_FALSE(a.empty()) << c.name;
    EXPECT_EQ(a.activeblocks(), c.active) << c.name;
    EXPECT_EQ(a.row().size(), c.total) << c.name;
    EXPECT_EQ(a.elements(), c.total) << c.name;
    // cursor follows the place where the next block with elements must begin. Blocks of 2 x 2, 1 x
    // 1 and 3 x 3 start at offsets 0, 4 and 5, with no gaps.
    const complex* cursor = a.row().vector();
    bool defective = false;
    for (std::size_t i = 0; i < a.size(); i++) {
      EXPECT_EQ(a.rows(i), c.rsizes[i]) << c.name << " block " << i;
      EXPECT_EQ(a.cols(i), c.csizes[i]) << c.name << " block " << i;
      // Blocks are views into the shared store. A block with its own storage would no longer be
      // reached through row().
      EXPECT_FALSE(a[i].isdynamic()) << c.name << " block " << i << " owns storage";
      if (c.rsizes[i] * c.csizes[i] == 0) {
        // A block without elements takes no room in the store, so cursor stays where it is and no
        // address is compared.
        EXPECT_TRUE(a[i].empty()) << c.name << " block " << i;
        defective = true;
      } else {
        EXPECT_EQ(a[i].vector(), cursor) << c.name << " block " << i << " out of place";
        cursor += c.rsizes[i] * c.csizes[i];
      }
    }
    EXPECT_EQ(defective, c.defective) << c.name;
    EXPECT_TRUE(a.ismatching(c.rsizes, c.csizes)) << c.name;
  }
}

TEST(BlockedMatrix, Constructors) {
  const BlockedMatrix<double> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.activeblocks(), 0u);

  // A single size list makes square blocks, here 2 x 2 and 1 x 1, and the value fills all five
  // elements.
  const BlockedMatrix<double> square(sizes({2, 1}), 1.5);
  ASSERT_EQ(square.size(), 2u);
  EXPECT_EQ(square.rows(0), 2u);
  EXPECT_EQ(square.cols(1), 1u);
  for (std::size_t i = 0; i < square.elements(); i++) EXPECT_EQ(square.row()[i], 1.5);

  const BlockedMatrix<complex> rectangular(sizes({1, 2}), sizes({3, 1}), complex(0, 2));
  EXPECT_EQ(rectangular.elements(), 5u);
  // With 3 elements in the first block and 2 in the second, this is the last element of the store,
  // so the fill reached its end.
  EXPECT_EQ(rectangular[1](1, 0), complex(0, 2));

  const BlockedMatrix<bool> mask(sizes({2}), true);
  EXPECT_EQ(mask.elements(), 4u);
  EXPECT_TRUE(mask[0](1, 1));
}

TEST(BlockedMatrix, FromADenseMatrix) {
  const double values[6] = {1, 2, 3, 4, 5, 6};
  Matrix<double> m(2, 3, values);

  const BlockedMatrix<double> copied(m);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied.rows(0), 2u);
  EXPECT_EQ(copied.cols(0), 3u);
  EXPECT_NE(copied.row().vector(), m.vector());
  EXPECT_TRUE(identical(copied[0], m));

  // In nondynamic mode the store is m's own memory. No elements are copied, and m has to outlive
  // the blocked matrix.
  BlockedMatrix<double> referring(m, mxflag::nondynamic);
  EXPECT_EQ(referring.row().vector(), m.vector());
  referring[0](1, 2) = 60;
  EXPECT_EQ(m(1, 2), 60);
}

TEST(BlockedMatrix, EnsureStructureKeepsTheElements) {
  BlockedMatrix<double> a(sizes({2, 3}));
  number(a);
  const double* store = a.row().vector();
  // Both forms find the structure already in place and must leave it alone. A reallocation would
  // lose the numbering checked below.
  a.ensure_structure(sizes({2, 3}));
  a.ensure_structure(sizes({2, 3}), sizes({2, 3}));
  EXPECT_EQ(a.row().vector(), store);
  EXPECT_EQ(a[1](2, 2), 13.0);

  // Another shape of the same total keeps the store and its contents under the new blocks.
  a.create(sizes({1, 1}), sizes({4, 9}));
  // 1 x 4 and 1 x 9 again make 13 elements, so the numbers stay put and are divided anew: 1 to 4
  // in the first block, 5 to 13 in the second.
  EXPECT_EQ(a.row().vector(), store);
  EXPECT_EQ(a[0](0, 3), 4.0);
  EXPECT_EQ(a[1](0, 0), 5.0);
  EXPECT_EQ(a[1](0, 8), 13.0);

  // A new total gives new storage, and the value form fills it.
  a.ensure_structure(sizes({1}), 7.0);
  EXPECT_EQ(a.elements(), 1u);
  EXPECT_EQ(a[0](0, 0), 7.0);
}

TEST(BlockedMatrix, CreateLike) {
  BlockedMatrix<complex> src(sizes({2, 0, 1}), sizes({3, 2, 4}));
  BlockedMatrix<double> like;
  // The structure is taken over and the elements are not, which is why a double matrix can be
  // shaped like a complex one. The blocks are 2 x 3, 0 x 2 and 1 x 4, 10 elements in all.
  like.create_like(src);
  EXPECT_EQ(like.size(), 3u);
  EXPECT_EQ(like.activeblocks(), 2u);
  EXPECT_EQ(like.elements(), 10u);
  EXPECT_EQ(like.rows(2), 1u);
  EXPECT_EQ(like.cols(2), 4u);

  // The flag transposes each block's shape and keeps the block order: 3 x 2, 2 x 0 and 4 x 1. The
  // last block therefore starts after 6 elements.
  like.create_like(src, true);
  EXPECT_EQ(like.rows(0), 3u);
  EXPECT_EQ(like.cols(0), 2u);
  EXPECT_EQ(like.rows(1), 2u);
  EXPECT_EQ(like.cols(1), 0u);
  EXPECT_EQ(like.rows(2), 4u);
  EXPECT_EQ(like[2].vector(), like.row().vector() + 6);

  // The same shapes again keep the store and its elements; another order of the same
  // shapes lays the blocks out anew.
  like.create_like(src);
  like[2](0, 3) = 5.0;
  const double* const store = like.row().vector();
  like.create_like(src);
  EXPECT_EQ(like.row().vector(), store);
  EXPECT_EQ(like[2](0, 3), 5.0);
  EXPECT_EQ(like.activeblocks(), 2u);
  // This order has the same total of 10 and the same two active blocks as before, so comparing
  // counts would not notice the change. The last block must move from offset 6 to offset 4.
  const BlockedMatrix<complex> reordered(sizes({1, 0, 2}), sizes({4, 2, 3}));
  like.create_like(reordered);
  EXPECT_EQ(like.rows(0), 1u);
  EXPECT_EQ(like.cols(0), 4u);
  EXPECT_EQ(like[2].vector(), like.row().vector() + 4);
}

TEST(BlockedMatrix, CopiesAndAssignment) {
  BlockedMatrix<complex> a(sizes({1, 2}));
  number(a);

  BlockedMatrix<complex> copy(a);
  EXPECT_NE(copy.row().vector(), a.row().vector());
  EXPECT_TRUE(copy.ismatching(sizes({1, 2})));
  EXPECT_EQ(copy[1](1, 1), complex(5));
  // The copied blocks have to point into the copy's own store. Block pointers taken over from a
  // would still show the right values but write into a.
  EXPECT_EQ(copy[1].vector(), copy.row().vector() + 1);

  BlockedMatrix<complex> assigned(sizes({3}));
  // The destination held 9 elements in one block and owns its store, so both its storage and its
  // structure may be replaced.
  assigned = a;
  EXPECT_TRUE(assigned.ismatching(sizes({1, 2})));
  EXPECT_EQ(assigned[1](0, 1), complex(3));
  assigned = assigned;
  EXPECT_EQ(assigned[1](0, 1), complex(3));

  // A store in mode -2: copies work on the same elements, assignment writes into them.
  Matrix<complex> owner(1, 5, complex(0));
  BlockedMatrix<complex> view(owner, mxflag::nondynamic);
  // The view starts as one 1 x 5 block. a also has 5 elements, so they fit into owner's memory,
  // and the view takes on a's division into 1 x 1 and 2 x 2.
  view = a;
  EXPECT_EQ(view.row().vector(), owner.vector());
  EXPECT_TRUE(view.ismatching(sizes({1, 2})));
  EXPECT_EQ(owner(0, 4), complex(5));
  BlockedMatrix<complex> shared(view);
  EXPECT_EQ(shared.row().vector(), owner.vector());
  shared[0](0, 0) = complex(9);
  EXPECT_EQ(owner(0, 0), complex(9));
}

TEST(BlockedMatrix, FillIdentityScaleKill) {
  BlockedMatrix<complex> a(sizes({2, 0, 3}), sizes({3, 1, 3}));
  a = complex(1, 1);
  for (std::size_t i = 0; i < a.elements(); i++) EXPECT_EQ(a.row()[i], complex(1, 1));
  // Ones go on the diagonal of each block, rectangular ones included: the 2 x 3 block gets them at
  // (0, 0) and (1, 1). The 0 x 1 block has no element to set.
  a.identity();
  EXPECT_EQ(a[0](0, 0), complex(1));
  EXPECT_EQ(a[0](1, 1), complex(1));
  EXPECT_EQ(a[0](1, 2), complex(0));
  EXPECT_EQ(a[2](2, 2), complex(1));
  // Real, complex and integer factors are applied in turn, turning a diagonal 1 into 3, then 3i,
  // then 6i, while the zeros stay zero.
  a *= 3.0;
  a *= complex(0, 1);
  a *= 2;
  EXPECT_EQ(a[2](1, 1), complex(0, 6));
  EXPECT_EQ(a[2](0, 1), complex(0));

  a.kill();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.activeblocks(), 0u);
}

TEST(BlockedMatrix, SwapWithABlockedMatrix) {
  BlockedMatrix<double> a(sizes({1, 2}), 1.0);
  BlockedMatrix<double> b(sizes({3}), 2.0);
  const double* a_store = a.row().vector();
  // The stores change hands without copying elements, and each block view has to follow its store
  // to the new owner.
  a.swap(b);
  EXPECT_TRUE(a.ismatching(sizes({3})));
  EXPECT_TRUE(b.ismatching(sizes({1, 2})));
  EXPECT_EQ(b.row().vector(), a_store);
  EXPECT_EQ(b[1].vector(), a_store + 1);
  EXPECT_EQ(a.activeblocks(), 1u);
  EXPECT_EQ(b.activeblocks(), 2u);

  // A store in mode -2 receives the owned partner's elements in place and its structure;
  // the partner is released.
  Matrix<double> owner(1, 5, 0.0);
  BlockedMatrix<double> view(owner, mxflag::nondynamic);
  // b holds five elements after the first swap, as many as owner. The counts must agree because
  // the view cannot leave owner's memory.
  view.swap(b);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(view.ismatching(sizes({1, 2})));
  EXPECT_EQ(view[1].vector(), owner.vector() + 1);
  EXPECT_EQ(owner(0, 4), 1.0);
}

TEST(BlockedMatrix, SwapWithADenseMatrix) {
  // Without blocks: one active block of m's shape; m is left undefined and 0 x 0.
  BlockedMatrix<complex> a;
  Matrix<complex> m(3, 3, complex(2));
  const complex* elements = m.vector();
  a.swap(m);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a.activeblocks(), 1u);
  EXPECT_EQ(a.rows(0), 3u);
  EXPECT_EQ(a.row().vector(), elements);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.rows(), 0u);
  EXPECT_EQ(m.cols(), 0u);

  // With one block the two exchange elements and shapes.
  Matrix<complex> n(1, 2, complex(5));
  const complex* n_elements = n.vector();
  // Both sides own their storage, so 3 x 3 and 1 x 2 can be exchanged by pointer although their
  // counts differ.
  a.swap(n);
  EXPECT_EQ(a.rows(0), 1u);
  EXPECT_EQ(a.cols(0), 2u);
  EXPECT_EQ(a[0].vector(), n_elements);
  EXPECT_EQ(n.rows(), 3u);
  EXPECT_EQ(n.vector(), elements);
  EXPECT_EQ(n(2, 2), complex(2));
}

template <class T>
void check_sums(const char* type) {
  SCOPED_TRACE(type);
  BlockedMatrix<T> b(sizes({2, 0, 1}), sizes({2, 3, 3}));
  number(b);

  // Into an undefined blocked matrix: an independent copy, or the negated source.
  BlockedMatrix<T> sum;
  sum += b;
  EXPECT_NE(sum.row().vector(), b.row().vector());
  EXPECT_TRUE(sum.ismatching(sizes({2, 0, 1}), sizes({2, 3, 3})));
  // Changing b after the sum shows that sum does not share its elements. The new value also enters
  // the results below: -100 in difference, and 1 + 100 = 101 in sum.
  b[0](0, 0) = T(100.0);
  EXPECT_EQ(sum[0](0, 0), T(1.0));
  BlockedMatrix<T> difference;
  difference -= b;
  EXPECT_EQ(difference[2](0, 2), T(-7.0));
  EXPECT_EQ(difference[0](0, 0), T(-100.0));

  sum += b;
  EXPECT_EQ(sum[0](0, 0), T(101.0));
  EXPECT_EQ(sum[2](0, 1), T(12.0));
  // sum[2](0, 1) stands at 6 + 6 = 12, and three subtractions of 6 take it to -6, past zero.
  sum -= b;
  sum -= b;
  sum -= b;
  EXPECT_EQ(sum[2](0, 1), T(-6.0));
  // The operand is also the destination, so each element must be read before it is overwritten: -6
  // + -6 = -12.
  sum += sum;
  EXPECT_EQ(sum[2](0, 1), T(-12.0));
}

TEST(BlockedMatrix, SumsAndDifferences) {
  check_sums<double>("double");
  check_sums<complex>("complex");
}

// Block structures for the product tests, each with a block of no elements somewhere.
const std::vector<Sizes> product_structures = {sizes({3, 1, 4}), sizes({2, 0, 5}), sizes({1}),
                                               sizes({0, 20, 2})};

template <class T>
void check_products(const char* type) {
  std::mt19937_64 rng(product_seed);
  for (const Sizes& structure : product_structures) {
    SCOPED_TRACE(::testing::Message()
                 << type << ", " << structure.size() << " blocks, seed " << product_seed);
    BlockedMatrix<T> a(structure), b(structure);
    randomise(a, rng);
    randomise(b, rng);
    // The product of two block-diagonal matrices with matching blocks is the block-diagonal matrix
    // of the block products. The dense product is thus an independent reference for the block
    // arithmetic.
    const Matrix<T> full_a = assembled(a), full_b = assembled(b);

    // d starts with a single 7 x 7 block, so Multiply has to give it the factors' structure before
    // writing.
    BlockedMatrix<T> d(sizes({7}));
    Multiply(d, a, b);
    EXPECT_TRUE(d.ismatching(structure));
    EXPECT_TRUE(blocks_match(d, multiply(full_a, full_b), 1e-13));

    // Left multiplication: a becomes b a.
    BlockedMatrix<T> left(a);
    left &= b;
    EXPECT_TRUE(blocks_match(left, multiply(full_b, full_a), 1e-13));
    BlockedMatrix<T> copy;
    // Onto a matrix without blocks, &= acts as a plain copy. The tolerance of 0 asks for exact
    // equality, since no arithmetic is involved.
    copy &= b;
    EXPECT_TRUE(blocks_match(copy, full_b, 0.0));
    EXPECT_NE(copy.row().vector(), b.row().vector());
    // copy is both factors and the destination, so its old elements must stay readable until the
    // product of a block is complete.
    copy &= copy;
    EXPECT_TRUE(blocks_match(copy, multiply(full_b, full_b), 1e-13));
  }
}

TEST(BlockedMatrix, ProductsAgainstTheAssembledMatrix) {
  check_products<double>("double");
  check_products<complex>("complex");
}

template <class T>
void check_powers(const char* type) {
  std::mt19937_64 rng(product_seed);
  for (const Sizes& structure : product_structures) {
    BlockedMatrix<T> a(structure);
    randomise(a, rng);
    // Scaled so that high powers stay of order one.
    for (std::size_t i = 0; i < a.size(); i++)
      if (!a[i].empty()) a[i] *= 1.0 / double(a.rows(i));
    // Assembled after the scaling, so the reference powers are built from the same elements that
    // pow receives.
    const Matrix<T> full = assembled(a);
    // Exponent 0 must give an identity in each block and 1 the matrix itself. The others mix odd
    // and even values, among them 8 (binary 1000) and 13 (binary 1101).
    for (const int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}) {
      SCOPED_TRACE(::testing::Message() << type << ", " << structure.size() << " blocks, n = " << n
                                        << ", seed " << product_seed);
      // full^n by repeated products.
      Matrix<T> power = identity<T>(long(full.rows()));
      for (int k = 0; k < n; k++) power = multiply(power, full);
      BlockedMatrix<T> dest(sizes({2}));
      pow(dest, a, n);
      EXPECT_TRUE(dest.ismatching(structure));
      EXPECT_TRUE(blocks_match(dest, power, 1e-12));
      BlockedMatrix<T> in_place(a);
      // pow accepts its source as destination, whereas Multiply refuses a factor as output.
      pow(in_place, in_place, n);
      EXPECT_TRUE(blocks_match(in_place, power, 1e-12));
    }
  }
}

TEST(BlockedMatrix, PowersAgainstRepeatedDenseProducts) {
  check_powers<double>("double");
  check_powers<complex>("complex");
}

TEST(BlockedMatrix, Trace) {
  BlockedMatrix<complex> a(sizes({2, 1}));
  // The fill leaves 7 in the off-diagonal elements, so a trace that picked one up would give a
  // wrong sum.
  a = complex(7, 7);
  a[0](0, 0) = complex(1.5, 9);
  a[0](1, 1) = complex(-4, 1);
  a[1](0, 0) = complex(0.25, -3);
  // The real parts of the diagonals are added over both blocks and the imaginary parts dropped:
  // 1.5 - 4 + 0.25 = -2.25. These values are exact in binary, so plain equality holds.
  EXPECT_EQ(trace(a), -2.25);
}

TEST(BlockedMatrix, Refusals) {
  const char* const failed = "Failed";
  const char* const mismatch = "Mismatch";
  const char* const undefined = "Undefined";
  const Sizes two = sizes({2}), one_two = sizes({1, 2});
  BlockedMatrix<complex> none;
  const BlockedMatrix<complex> a(one_two, complex(1));
  BlockedMatrix<complex> with_empty_block(sizes({2, 0}), sizes({2, 3}), complex(1));
  Matrix<complex> owner(2, 2, complex(0));
  // view and owned are both one 2 x 2 block, so when their swap is refused the reason is the
  // storage mode and not a difference in size.
  BlockedMatrix<complex> view(owner, mxflag::nondynamic);
  BlockedMatrix<complex> owned(two, complex(3));
  expect_refusals({
      {"create with lists of different lengths", [&] { owned.create(one_two, two); }, mismatch,
       "BlockedMatrix<T>::create"},
      // The sized constructors go through ensure_structure, which asks ismatching first.
      {"construct from lists of different lengths", [&] { BlockedMatrix<complex>(one_two, two); },
       mismatch, "BlockedMatrix<T>::ismatching"},
      {"ismatching with lists of different lengths", [&] { a.ismatching(one_two, two); }, mismatch,
       "BlockedMatrix<T>::ismatching"},
      {"a dimension beyond INT_MAX",
       [&] { BlockedMatrix<complex>(sizes({0}), sizes({std::size_t(1) << 31})); },
       "Invalid parameter", "Bad vector initialise: claim too small or <0"},
      {"a total beyond INT_MAX",
       [&] {
         // The blocks need 2^32 + 2^30 elements. Reduced to 32 bits that sum would be 2^30 and
         // look acceptable, so the total has to be formed in a wider type before it is checked.
         BlockedMatrix<bool>(sizes({1 << 16, 1 << 15}));
       },
       "Invalid parameter", "Bad vector initialise: claim too small or <0"},
      {"row without blocks", [&] { none.row(); }, undefined, "BlockedMatrix<T>::row"},
      {"element count without blocks", [&] { none.elements(); }, undefined,
       "BlockedMatrix<T>::row"},
      {"ismatching a matrix without blocks", [&] { a.ismatching(none); }, undefined,
       "BlockedMatrix<T>::row"},
      {"scaling without blocks", [&] { none *= 2.0; }, undefined, "BlockedMatrix<T>::row"},
      {"fill without elements", [&] { none = complex(1); }, undefined, "assign<N,0>"},
      {"ensure_structure with a value and no elements",
       [&] { BlockedMatrix<complex>().ensure_structure(sizes({0}), complex(1)); }, undefined,
       "assign<N,0>"},
      {"from an undefined matrix", [&] { BlockedMatrix<complex>{Matrix<complex>()}; }, undefined,
       "Matrix<T>::vector"},
      {"+= another structure", [&] { owned += a; }, mismatch, "BlockedMatrix+="},
      {"-= another structure", [&] { owned -= a; }, mismatch, "BlockedMatrix-="},
      {"+= a matrix without blocks", [&] { owned += none; }, undefined, "BlockedMatrix<T>::row"},
      {"&= another block count", [&] { owned &= a; }, mismatch, "BlockedMatrix&="},
      {"&= a defined block onto an undefined one",
       [&] {
         // The first blocks agree at 2 x 2, and the conflict lies in the second, 1 x 1 against 0 x
         // 3. All blocks must be checked before the first is multiplied.
         with_empty_block &= BlockedMatrix<complex>(sizes({2, 1}), sizes({2, 1}));
       },
       mismatch, "BlockedMatrix&="},
      {"&= a block of another shape",
       [&] { owned &= BlockedMatrix<complex>(sizes({2}), sizes({3})); }, mismatch,
       "BlockedMatrix&="},
      {"swap a dense matrix into two blocks",
       [&] {
         Matrix<complex> m(3, 3);
         BlockedMatrix<complex>(one_two).swap(m);
       },
       failed, "BlockedMatrix::Matrix swap invalid"},
      {"swap an owned store with a store in mode -2", [&] { owned.swap(view); }, failed,
       "swap: cannot swap non-dynamic object into dynamic object"},
      {"swap a store in mode -2 with an owned store of another count",
       [&] {
         BlockedMatrix<complex> other(sizes({3}));
         view.swap(other);
       },
       mismatch, "DynamicList::create"},
      {"swap a dense view into an owned store",
       [&] {
         // m has the same shape as owned's block but borrows owner's memory. Accepting it would
         // leave owned managing storage that it does not own.
         Matrix<complex> m(2, 2, owner.vector(), mxflag::nondynamic);
         owned.swap(m);
       },
       failed, "swap: cannot swap non-dynamic object into dynamic object"},
      {"kill a store in mode -2", [&] { view.kill(); }, failed,
       "Can't explicitly kill non-dynamic objects"},
      {"assign another count into a store in mode -2", [&] { view = a; }, mismatch,
       "DynamicList::create"},
      {"create another total over a store in mode -2", [&] { view.create(one_two, one_two); },
       failed, "DynamicList<T>: cannot resize nondynamic object"},
      {"create_like another total over a store in mode -2", [&] { view.create_like(a); }, failed,
       "DynamicList<T>: cannot resize nondynamic object"},
  });
  // Nothing changed by the refusals.
  EXPECT_TRUE(owned.ismatching(two));
  // owned was the target of several refused sums, products and swaps, so each of them must check
  // its operands before it writes.
  EXPECT_EQ(owned[0](1, 1), complex(3));
  EXPECT_TRUE(view.ismatching(two));
  EXPECT_EQ(view.row().vector(), owner.vector());
  EXPECT_TRUE(with_empty_block.ismatching(sizes({2, 0}), sizes({2, 3})));
  EXPECT_EQ(with_empty_block[0](0, 0), complex(1));
  EXPECT_TRUE(none.empty());
}

TEST(BlockedMatrix, ProductRefusals) {
  const char* const mismatch = "Mismatch";
  BlockedMatrix<complex> none;
  BlockedMatrix<complex> a(sizes({2, 1}), complex(1));
  // Same total and same number of active blocks as a, but in the other order, so the shape of each
  // block has to be compared.
  const BlockedMatrix<complex> other(sizes({1, 2}), complex(1));
  // The 2 x 3 block cannot multiply itself, since 3 columns meet 2 rows, and it has no power or
  // trace because it is not square.
  const BlockedMatrix<complex> rectangular(sizes({2, 1}), sizes({3, 1}), complex(1));
  BlockedMatrix<complex> d(sizes({3}), complex(4));
  // For the real form of pow. Even exponent 0 is refused without blocks, as there is no shape to
  // build an identity from.
  BlockedMatrix<double> real(sizes({2, 1}), 1.0);
  expect_refusals({
      {"Multiply a matrix without blocks", [&] { Multiply(d, none, a); }, "Undefined",
       "BlockedMatrix<T>::row"},
      {"Multiply other active counts",
       [&] { Multiply(d, a, BlockedMatrix<complex>(sizes({5}), complex(1))); }, mismatch,
       "Multiply<1,1,1>"},
      {"Multiply other block shapes", [&] { Multiply(d, a, other); }, mismatch, "Multiply<1,1,1>"},
      {"Multiply a rectangular second factor", [&] { Multiply(d, rectangular, rectangular); },
       mismatch, "Multiply<1,1,1>"},
      {"Multiply into a factor", [&] { Multiply(a, a, a); }, "Input used as output", "multiply"},
      {"pow without blocks", [&] { pow(d, none, 2); }, "Undefined", "pow"},
      {"pow with a negative exponent", [&] { pow(d, a, -1); }, "Invalid parameter",
       "pow: exponent cannot be <0"},
      {"pow of a block that is not square", [&] { pow(d, rectangular, 2); },
       "Matrix is not square/undefined", "pow"},
      {"real pow without blocks", [&] { pow(real, BlockedMatrix<double>(), 0); }, "Undefined",
       "pow"},
      {"trace without blocks", [&] { trace(none); }, "Undefined", "trace"},
      {"trace of a block that is not square", [&] { trace(rectangular); },
       "Matrix is not square/undefined", "trace"},
      {"trace of a block without elements",
       [&] {
         // A 1 x 0 block is reported as undefined and not as a block that is not square, so the
         // check for elements comes before the comparison of dimensions.
         trace(BlockedMatrix<complex>(sizes({1, 0})));
       },
       "Undefined", "issquare"},
  });
  // d keeps its 3 x 3 structure and its fill, so the operands are checked before the destination
  // is reshaped.
  EXPECT_TRUE(d.ismatching(sizes({3})));
  EXPECT_EQ(d[0](2, 2), complex(4));
  EXPECT_EQ(a[0](1, 1), complex(1));
}

}  // namespace blockedmatrix_test
}  // namespace korvex
