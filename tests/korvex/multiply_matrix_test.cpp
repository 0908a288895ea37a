// The matrix and list forms of the products: results against a triple loop on both sides of
// the engine thresholds, their orders of checks, aliasing refusals and left multiplication.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "contents_testing.h"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/RawMatrix"
#include "korvex/ScratchList"
#include "korvex/complex"
#include "korvex/multiply"
#include "korvex/range"
#include "list_testing.h"
#include "matrix_testing.h"

namespace korvex {
namespace multiply_matrix_test {

using testing::expect_refusals;
using testing::identical;
using testing::matches;
using testing::Op;
using testing::product_seed;
using testing::random_list;
using testing::random_matrix;
using testing::reference_product;
using testing::values_of;

// Operands are rows x inner and inner x cols, so the product is rows x cols; name goes into the
// trace of a failing case.
struct Shape {
  const char* name;
  size_t rows, inner, cols;
};

// Both element types run through the whole table, so a row labelled for one type is also an
// ordinary case for the other. The pairs 17/18 and 3/4 sit directly on either side of the complex
// and real thresholds, and the refusal tests below show the same split through the function name
// in the message.
const Shape shapes[] = {
    {"complex own side, 17 inner", 5, 17, 6},
    {"complex CBLAS side, 18 inner", 5, 18, 6},
    {"real own side, 3 inner", 6, 3, 5},
    {"real CBLAS side, 4 inner", 6, 4, 5},
    {"3 rows: small path", 3, 9, 4},
    {"4 rows: tiled path", 4, 9, 4},
    {"not multiples of 16", 17, 33, 5},
    {"1 x 1", 1, 1, 1},
    {"row times column", 1, 20, 1},
    {"column times row", 20, 1, 20},
    {"larger square", 40, 40, 40},
};

// Sends one pair of operands through four kinds of destination: undefined, same element count,
// another count, and the returned value. The first three are held against the triple loop within
// its tolerance, the last against the first result.
template <class T>
void check_matrix_products(const char* type) {
  // One generator feeds the whole loop, so the operands of a shape depend on the shapes before it.
  // Inserting or reordering table rows changes the values of the later cases, though each run
  // repeats them from the same seed.
  std::mt19937_64 rng(product_seed);
  for (const Shape& c : shapes) {
    SCOPED_TRACE(::testing::Message() << type << " " << c.name << ", seed " << product_seed);
    const Matrix<T> a = random_matrix<T>(rng, c.rows, c.inner);
    const Matrix<T> b = random_matrix<T>(rng, c.inner, c.cols);
    const testing::Reference ref = reference_product(a, Op::none, b, Op::none);

    Matrix<T> d;
    multiply(d, a, b);
    EXPECT_TRUE(matches(d, ref)) << "into an undefined destination";

    // A destination of the same count keeps its storage; one of another count is replaced.
    Matrix<T> same_count(long(c.cols), long(c.rows), T(std::nan("")));
    // The destination has rows and columns exchanged, for example 6 x 5 for a 5 x 6 product: both
    // hold 30 elements, so the storage can stay while the shape must change. It is filled with NaN
    // because a sum that starts from an old element stays NaN and cannot pass for a correct
    // result.
    const T* storage = same_count.begin();
    multiply(same_count, a, b);
    EXPECT_EQ(same_count.begin(), storage);
    EXPECT_TRUE(matches(same_count, ref)) << "into a destination of the same count";
    // 7 x 9 is 63 elements, a count that no product in the table has, so every shape takes the
    // replacing route here.
    Matrix<T> other(7, 9, T(1.0));
    multiply(other, a, b);
    EXPECT_TRUE(matches(other, ref)) << "into a destination of another count";

    // Compared exactly and not within a tolerance: the same operands must give the same elements
    // whichever form is called.
    EXPECT_TRUE(identical(multiply(a, b), d)) << "value-returning form";
  }
}

TEST(MultiplyMatrix, AgreesWithTripleLoopComplex) { check_matrix_products<complex>("complex"); }
TEST(MultiplyMatrix, AgreesWithTripleLoopReal) { check_matrix_products<double>("real"); }

// Sharing storage between the two inputs is allowed; the refusals concern overlap with the
// destination. The inner sizes, 20 for complex and 5 for real, put both products on the CBLAS
// side.
TEST(MultiplyMatrix, AMatrixTimesItselfIntoAnotherDestination) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  const Matrix<complex> a = random_matrix<complex>(rng, 20, 20);
  Matrix<complex> d;
  multiply(d, a, a);
  EXPECT_TRUE(matches(d, reference_product(a, Op::none, a, Op::none)));
  const Matrix<double> r = random_matrix<double>(rng, 5, 5);
  Matrix<double> rd;
  multiply(rd, r, r);
  EXPECT_TRUE(matches(rd, reference_product(r, Op::none, r, Op::none)));
}

// The complex form tests overlap before anything else; the real form tests each operand's
// storage before its overlap, so the two speak differently for the same call.
TEST(MultiplyMatrix, RefusalsAndTheirOrder) {
  // Each entry holds a label, the call, the expected message and the expected place of the
  // refusal. Entries with two faults in one call pin down which check comes first, so reordering
  // the checks in multiply fails here even if every bad call is still refused.
  const char* clash = "Input used as output";
  const char* undefined = "Undefined";
  auto c = [](long r, long k) { return Matrix<complex>(r, k, complex(1.0)); };
  auto r = [](long rows, long k) { return Matrix<double>(rows, k, 1.0); };
  expect_refusals({
      {"complex: d is a",
       [&] {
         auto a = c(2, 2);
         multiply(a, a, c(2, 2));
       },
       clash, "multiply"},
      {"complex: d is b",
       [&] {
         auto b = c(2, 2);
         multiply(b, c(2, 2), b);
       },
       clash, "multiply"},
      {"complex: d a row view of a",
       [&] {
         // The view covers the last two rows of a, so its first element is not a's first element.
         // Comparing the two start addresses would miss this overlap; the check has to consider
         // the whole extent of the storage.
         auto a = c(4, 4);
         Matrix<complex> rows(a, range(2, 3));
         multiply(rows, a, c(4, 4));
       },
       clash, "multiply"},
      {"complex: d is b, a undefined",
       [&] {
         // Two faults at once: a has no storage and d is b. The complex form reports the overlap,
         // while the real form reports the undefined operand for the same call further down.
         auto b = c(2, 2);
         multiply(b, Matrix<complex>(), b);
       },
       clash, "multiply"},
      {"complex: a undefined",
       [&] {
         Matrix<complex> d;
         multiply(d, Matrix<complex>(), c(2, 2));
       },
       undefined, "Matrix<T>::vector"},
      {"complex: b undefined",
       [&] {
         Matrix<complex> d;
         multiply(d, c(2, 2), Matrix<complex>());
       },
       undefined, "Matrix<T>::vector"},
      {"complex: empty product",
       [&] {
         // The inner sizes agree at 3, so this is no mismatch. The right operand has no elements,
         // and the call is refused as undefined instead of returning an empty product.
         Matrix<complex> d;
         multiply(d, c(2, 3), Matrix<complex>(3, 0));
       },
       undefined, "Matrix<T>::vector"},
      {"complex: inner 3 vs 4",
       [&] {
         Matrix<complex> d;
         multiply(d, c(2, 3), c(4, 2));
       },
       "Mismatch", "multiply (2x3 matrix vs. 4x2)"},
      {"complex: inner 18 vs 17",
       [&] {
         // 18 columns in a are enough to reach the CBLAS side although b has 17 rows, and the
         // message then names lapack_multiply. The case before it, with 3 columns, is refused by
         // the own loops under the name multiply.
         Matrix<complex> d;
         multiply(d, c(2, 18), c(17, 2));
       },
       "Mismatch", "lapack_multiply (2x18 matrix vs. 17x2)"},
      {"real: d is a",
       [&] {
         auto a = r(2, 2);
         multiply(a, a, r(2, 2));
       },
       clash, "multiply"},
      {"real: d is b",
       [&] {
         auto b = r(2, 2);
         multiply(b, r(2, 2), b);
       },
       clash, "multiply"},
      {"real: d is b, a undefined",
       [&] {
         // The real form looks at a completely before it turns to b, so the missing storage of a
         // is reported and the overlap with b is not reached.
         auto b = r(2, 2);
         multiply(b, Matrix<double>(), b);
       },
       undefined, "Matrix<T>::vector"},
      {"real: d is a, b undefined",
       [&] {
         // The counterpart of the case above: a is defined and overlaps d, which is found before
         // the missing storage of b.
         auto a = r(2, 2);
         multiply(a, a, Matrix<double>());
       },
       clash, "multiply"},
      {"real: d defined, b undefined",
       [&] {
         auto d = r(2, 2);
         multiply(d, r(2, 2), Matrix<double>());
       },
       undefined, "Matrix<T>::vector"},
      {"real: inner 3 vs 2",
       [&] {
         Matrix<double> d;
         multiply(d, r(2, 3), r(2, 2));
       },
       "Mismatch", "multiply (2x3 matrix vs. 2x2)"},
      {"real: inner 4 vs 5",
       [&] {
         Matrix<double> d;
         multiply(d, r(2, 4), r(5, 2));
       },
       "Mismatch", "lapack_multiply (2x4 matrix vs. 5x2)"},
  });
}

// The destination is also an operand here, so resizing or writing it before the overlap check
// would destroy the caller's input along with the result. One case overlaps through a, the other
// through b.
TEST(MultiplyMatrix, ARefusedDestinationIsUnchanged) {
  Matrix<complex> a(3, 3, complex(2.0, 1.0));
  const Matrix<complex> before = a;
  EXPECT_THROW(multiply(a, a, Matrix<complex>(3, 3, complex(1.0))), ArgumentClash);
  EXPECT_TRUE(identical(a, before));
  Matrix<double> ra(2, 2, 3.0);
  EXPECT_THROW(multiply(ra, Matrix<double>(2, 2, 1.0), ra), ArgumentClash);
  EXPECT_TRUE(identical(ra, Matrix<double>(2, 2, 3.0)));
}

// Covers the form that takes RawMatrix operands and a flag: false overwrites the destination, true
// adds to it. An undefined destination is created in either case.
TEST(MultiplyMatrix, ViewOperandsIntoAMatrixUseTheOwnLoops) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << "seed " << product_seed);
  // Operands: blocks of a 30 x 30 matrix, wider than CBLAS's threshold.
  const Matrix<complex> whole = random_matrix<complex>(rng, 30, 30);
  // Ranges include both ends, so 1 to 5 is five rows and 0 to 19 is twenty columns. The inner size
  // of 20 would send a complex product of two Matrix operands to CBLAS.
  const RawMatrix<complex> a(whole, range(1, 5), range(0, 19));   // 5 x 20
  const RawMatrix<complex> b(whole, range(10, 29), range(3, 6));  // 20 x 4
  // The blocks are copied element by element into matrices of their own, which then serve as
  // operands of the reference product.
  Matrix<complex> a_copy(5, 20), b_copy(20, 4);
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 20; ++j) a_copy(i, j) = a(i, j);
  for (size_t i = 0; i < 20; ++i)
    for (size_t j = 0; j < 4; ++j) b_copy(i, j) = b(i, j);
  const testing::Reference ref = reference_product(a_copy, Op::none, b_copy, Op::none);

  Matrix<complex> fresh;
  multiply(fresh, a, b, false);
  EXPECT_TRUE(matches(fresh, ref)) << "undefined, overwriting";
  Matrix<complex> zeroed;
  multiply(zeroed, a, b, true);
  EXPECT_TRUE(matches(zeroed, ref)) << "undefined, accumulating: created zero";

  // A defined destination keeps its contents and adds to them.
  Matrix<complex> twice;
  multiply(twice, a, b, false);
  // The first call leaves the product P and the second adds P again, so each element must come to
  // twice the reference.
  multiply(twice, a, b, true);
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 4; ++j)
      EXPECT_LT(abs(twice(i, j) - 2.0 * ref(i, j)), 1e-13) << i << "," << j;

  // No engine choice: an inner mismatch at 18 columns speaks as the own loops.
  Matrix<complex> d;
  const RawMatrix<complex> wide(whole, range(0, 1), range(0, 17));  // 2 x 18
  const RawMatrix<complex> tall(whole, range(0, 16), range(0, 1));  // 17 x 2
  // The message is part of the expectation, hence try and catch instead of EXPECT_THROW.
  // ADD_FAILURE reports a call that returns normally, which would otherwise pass unnoticed.
  try {
    multiply(d, wide, tall, false);
    ADD_FAILURE() << "accepted";
  } catch (const Mismatch& exc) {
    EXPECT_STREQ(exc.message(), "multiply (2x18 matrix vs. 17x2)");
  }
  // The inner sizes agree, 3 x 2 by 2 x 2, so the only fault is the destination: 3 x 3 where the
  // product is 3 x 2. Unlike the form with Matrix operands, this one does not reshape a defined
  // destination.
  Matrix<double> wrong(3, 3, 0.0);
  const Matrix<double> one(3, 2, 1.0);
  try {
    // The unnamed 2 x 2 matrix lives until the end of the full expression, so its elements are
    // there for the whole call. Moving the RawMatrix into a variable of its own would require
    // naming the matrix too.
    multiply(wrong, RawMatrix<double>(one), RawMatrix<double>(Matrix<double>(2, 2, 1.0)), false);
    ADD_FAILURE() << "accepted";
  } catch (const Mismatch& exc) {
    EXPECT_STREQ(exc.message(), "multiply: destination has wrong size");
  }
  EXPECT_TRUE(identical(wrong, Matrix<double>(3, 3, 0.0)));
}

// The matrix is 3 x 5, so the plain product takes 5 elements to 3 and the transposed one 3 to 5.
// Mixing up the two directions therefore shows as a wrong length as well as wrong values.
template <class T>
void check_matrix_vector(const char* type) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << type << ", seed " << product_seed);
  const Matrix<T> a = random_matrix<T>(rng, 3, 5);
  const List<T> x5 = random_list<T>(rng, 5), x3 = random_list<T>(rng, 3);
  // Both results get their final length beforehand, since lapack_multiply refuses a destination of
  // another length instead of resizing it.
  List<T> y(3), yt(5);
  lapack_multiply(y, a, x5);
  for (size_t i = 0; i < 3; ++i) {
    T expected(0.0);
    for (size_t j = 0; j < 5; ++j) expected += a(i, j) * x5[j];
    EXPECT_LT(testing::magnitude(y[i] - expected), 1e-14) << "a x, " << i;
  }
  // The plain transpose, for complex too.
  lapack_multiply(yt, a, x3, true);
  for (size_t j = 0; j < 5; ++j) {
    // No conjugation in the expected sum: a conjugate transpose would give other values for
    // complex operands.
    T expected(0.0);
    for (size_t i = 0; i < 3; ++i) expected += a(i, j) * x3[i];
    EXPECT_LT(testing::magnitude(yt[j] - expected), 1e-14) << "a^T x, " << j;
  }

  // These empty lists fit an undefined matrix of 0 x 0, so the size check passes and the missing
  // storage is reported. With y of 3 elements the same undefined matrix is refused as a mismatch,
  // which shows that sizes are compared first.
  List<T> x0, y0;
  List<T> square(3, T(1.0));
  const Matrix<T> a3(3, 3, T(1.0));
  expect_refusals({
      {"x too short", [&] { lapack_multiply(y, a, x3); }, "Mismatch", "lapack_multiply"},
      {"y too long, transposed", [&] { lapack_multiply(List<T>(6), a, x3, true); }, "Mismatch",
       "lapack_multiply"},
      {"undefined a, sizes wrong", [&] { lapack_multiply(y, Matrix<T>(), x3); }, "Mismatch",
       "lapack_multiply"},
      {"undefined a", [&] { lapack_multiply(y0, Matrix<T>(), x0); }, "Undefined",
       "Matrix<T>::vector"},
      {"y is x", [&] { lapack_multiply(square, a3, square); }, "Input used as output",
       "lapack_multiply"},
      {"y a row of a",
       [&] {
         Matrix<T> m(3, 3, T(1.0));
         lapack_multiply(m.row(0), m, square);
       },
       "Input used as output", "lapack_multiply"},
  });
}

TEST(MultiplyMatrix, MatrixTimesListThroughCblasComplex) {
  check_matrix_vector<complex>("complex");
}
TEST(MultiplyMatrix, MatrixTimesListThroughCblasReal) { check_matrix_vector<double>("real"); }

// The own matrix-times-list loop: each row summed from 0 in ascending j.
template <class T>
std::vector<T> row_sums(const Matrix<T>& a, const BaseList<T>& x) {
  std::vector<T> y(a.rows());
  for (size_t i = 0; i < a.rows(); ++i) {
    // Starting from zero and adding in ascending j fixes the rounding as well as the value. The
    // callers compare with ==, so another order of summation here could fail a correct library
    // result.
    T sum(0.0);
    for (size_t j = 0; j < a.cols(); ++j) sum += a(i, j) * x[j];
    y[i] = sum;
  }
  return y;
}

template <class T>
void check_matrix_times_list(const char* type) {
#ifdef __FMA__
  // GTEST_SKIP returns from this function only. That is enough because the tests that call it do
  // nothing afterwards.
  GTEST_SKIP() << "fused multiply-add may contract the two loops differently";
#endif
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << type << ", seed " << product_seed);
  const Matrix<T> a = random_matrix<T>(rng, 4, 6);
  const List<T> x = random_list<T>(rng, 6);
  const std::vector<T> expected = row_sums(a, x);

  // Starts with one element of 9.0 where four are needed, so the list has to grow and the old
  // value must not enter the sums.
  List<T> grown(1, T(9.0));
  multiply(grown, a, x);
  EXPECT_EQ(values_of(grown), expected) << "List, resized";
  ScratchList<T, 96> scratch;
  multiply(scratch, a, x);
  EXPECT_EQ(values_of(scratch), expected) << "ScratchList";
  std::vector<T> storage(4);
  // This list is a view of the vector's elements and cannot be resized. Reading the result from
  // storage shows that it was written in place.
  BaseList<T> fixed(4, storage.data());
  multiply(fixed, a, x);
  EXPECT_EQ(storage, expected) << "a view of the right size";
  List<T> member;
  member.multiply(a, x);
  EXPECT_EQ(values_of(member), expected) << "member form";

  // Two elements where the product has four: if a refused call resized y before its checks, the
  // comparison after the refusals would notice.
  List<T> y(2, T(5.0));
  std::vector<T> three(3);
  BaseList<T> short_view(3, three.data());
  // A separate list for the overlap cases, so that x stays available as the record of its values.
  List<T> six = x;
  expect_refusals({
      {"undefined matrix", [&] { multiply(y, Matrix<T>(), x); }, "Undefined", "multiply<1,2,1>"},
      {"undefined 0 x 0 with empty x", [&] { multiply(y, Matrix<T>(), List<T>()); }, "Undefined",
       "multiply<1,2,1>"},
      {"columns vs length", [&] { multiply(y, a, List<T>(5, T(1.0))); }, "Mismatch",
       "multiply<1,2,1>"},
      {"view of another size", [&] { multiply(short_view, a, x); }, "Mismatch",
       "Cannot resize BaseList<T>"},
      {"y is x", [&] { multiply(six, Matrix<T>(6, 6, T(1.0)), six); }, "Input used as output",
       "multiply<1,2,1>"},
      {"y inside x",
       [&] {
         // The view covers elements 2 to 5 of six, which is exactly the 4 elements that the 4 x 6
         // matrix needs for its result. All sizes agree, so the overlap is the one reason left to
         // refuse.
         BaseList<T> part(4, six.vector() + 2);
         multiply(part, a, six);
       },
       "Input used as output", "multiply<1,2,1>"},
  });
  EXPECT_EQ(values_of(y), std::vector<T>(2, T(5.0))) << "refusals leave y unchanged";
  EXPECT_EQ(values_of(six), values_of(x));
}

TEST(MultiplyMatrix, MatrixTimesListComplex) { check_matrix_times_list<complex>("complex"); }
TEST(MultiplyMatrix, MatrixTimesListReal) { check_matrix_times_list<double>("real"); }

// The operator multiplies from the left: m &= b leaves b times m in m. In the first case 4 x 3
// times 3 x 5 turns a matrix of 15 elements into one of 20.
template <class T>
void check_left_multiplication(const char* type) {
  std::mt19937_64 rng(product_seed);
  SCOPED_TRACE(::testing::Message() << type << ", seed " << product_seed);
  const Matrix<T> b = random_matrix<T>(rng, 4, 3);
  const Matrix<T> a = random_matrix<T>(rng, 3, 5);

  Matrix<T> m = a;
  m &= b;
  EXPECT_TRUE(matches(m, reference_product(b, Op::none, a, Op::none))) << "b a";

  Matrix<T> undefined;
  undefined &= b;
  EXPECT_TRUE(identical(undefined, b)) << "an undefined matrix becomes a copy";

  Matrix<T> square = random_matrix<T>(rng, 5, 5);
  // The original values have to be kept, because the operator overwrites both operands of this
  // product.
  const Matrix<T> before = square;
  square &= square;
  EXPECT_TRUE(matches(square, reference_product(before, Op::none, before, Op::none)))
      << "b is this";

  // A view keeps its storage and receives the product of the same count.
  std::vector<T> storage(15);
  // The vector owns the elements and the matrix refers to them, so filling storage afterwards also
  // fills the view. A 3 x 3 left factor keeps the count at 15, which a view requires since it
  // cannot take new storage.
  Matrix<T> view(3, 5, storage.data(), mxflag::nondynamic);
  for (size_t n = 0; n < 15; ++n) storage[n] = a.begin()[n];
  const Matrix<T> rotate = random_matrix<T>(rng, 3, 3);
  view &= rotate;
  EXPECT_EQ(view.begin(), storage.data());
  EXPECT_TRUE(matches(view, reference_product(rotate, Op::none, a, Op::none))) << "view";

  // Below and above the size that takes the product on the stack: the bits of the product
  // into a new matrix, the storage of a dynamic matrix kept on the stack route.
  const struct {
    // The counts are 1, 14, 256, 272 and 272, so 16 x 16 is the last size on the stack route and
    // the two after it lie just beyond.
    size_t rows, cols;
  } shapes[] = {{1, 1}, {2, 7}, {16, 16}, {16, 17}, {17, 16}};
  for (const auto& shape : shapes) {
    const Matrix<T> left = random_matrix<T>(rng, shape.rows, shape.rows);
    Matrix<T> x = random_matrix<T>(rng, shape.rows, shape.cols);
    // Computed before the operator runs, because x is the right operand here and is overwritten
    // below.
    const Matrix<T> product = multiply(left, x);
    const T* const storage_before = x.begin();
    x &= left;
    EXPECT_TRUE(identical(x, product)) << shape.rows << "x" << shape.cols;
    // Beyond 256 elements the test makes no demand on the address, so either keeping or replacing
    // the storage would pass.
    if (shape.rows * shape.cols <= 256) {
      EXPECT_EQ(x.begin(), storage_before);
    }
  }

  expect_refusals({
      {"view of another count", [&] { view &= b; }, "Mismatch", "DynamicList::create"},
      {"inner mismatch",
       [&] {
         // The left factor has 5 columns and the right one 3 rows. Five columns are below the
         // complex threshold of 18 but above the real one of 4, so the refusal carries a different
         // function name for each type.
         Matrix<T> x = a;
         x &= a;
       },
       "Mismatch",
       std::is_same_v<T, complex> ? "multiply (3x5 matrix vs. 3x5)"
                                  : "lapack_multiply (3x5 matrix vs. 3x5)"},
  });
}

TEST(MultiplyMatrix, LeftMultiplicationComplex) { check_left_multiplication<complex>("complex"); }
TEST(MultiplyMatrix, LeftMultiplicationReal) { check_left_multiplication<double>("real"); }

}  // namespace multiply_matrix_test
}  // namespace korvex
