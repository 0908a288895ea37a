// The dense matrix: construction and storage modes, shape changes, assignment, swap, access,
// row views, the column iterator, transposes, diagonal slices and the allocator statistics.
#include "korvex/Matrix"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "list_testing.h"

namespace korvex {
namespace matrix_test {

using testing::aligned16;
using testing::expect_refusals;

// Checks the dense Matrix by building small matrices, changing them and comparing shape, storage
// pointer and elements with worked values. Most of them come from counting, where an element's
// value is its own storage index, so any misplaced element shows up as a wrong number. Passing
// view as the mode makes a matrix refer to storage the test supplies, and much of the testing
// contrasts such views with matrices that own their block. An unchanged begin() is the evidence
// that nothing was reallocated. Refused calls are tabulated first, then checked for leaving the
// matrix untouched; the later tests cover the calls that succeed.
constexpr auto view = mxflag::nondynamic;

// store_type is protected; a derived class reads it.
template <class T>
struct ModeReader : Matrix<T> {
  // The pointer to member has to be named through ModeReader, because protected access is granted
  // only through the derived class. The resulting pointer belongs to the class that declares the
  // member, so it applies to a plain Matrix and no ModeReader object is ever made.
  static int mode(const Matrix<T>& m) { return m.*(&ModeReader::store_type); }
};

// Copies the elements from begin() to end(), which is the stored count and not rows times cols.
// The two differ after a shrinking resize: a 3x3 matrix resized to 2x2 still yields nine values.
template <class T>
std::vector<T> stored(const Matrix<T>& m) {
  return std::vector<T>(m.begin(), m.end());
}

// 0, 1, 2, ... in storage order.
Matrix<double> counting(long rows, long cols) {
  // Element (r, c) ends up holding r * cols + c, so counting(2, 3) has 5 at (1, 2). The expected
  // values in later tests are derived from this formula.
  Matrix<double> m(rows, cols);
  for (std::size_t i = 0; i < m.size(); i++) m.begin()[i] = double(i);
  return m;
}

// Each row holds a label, a call that must throw, and the two strings expected from the exception.
// The calls build their own matrices, so rows do not depend on one another's results.
TEST(Matrix, Refusals) {
  // Static, so that lambdas with an empty capture list can name it and so that the views returned
  // by a_view refer to storage that outlives them.
  static double storage[6] = {1, 2, 3, 4, 5, 6};
  static double five[5] = {1, 2, 3, 4, 5};
  // One element short of what a 2x3 matrix needs, which gives the "5 vs. 6" in the mismatch
  // messages whether the list is to be copied or viewed.
  const BaseList<double> list5(5, five);
  auto owned = [] { return counting(2, 3); };
  auto a_view = [] { return Matrix<double>(2, 3, storage, view); };
  // Reported both for negative dimensions and for counts beyond INT_MAX. 65536 * 65536 is 2^32,
  // which would wrap to 0 in 32 bits, and 46341 * 46341 is 2147488281, just over the limit of
  // 2147483647. Signs are checked per dimension: -2 x -3 is refused although its product is 6, and
  // 0 x -3 although its product is 0.
  const char* bad_claim = "Bad vector initialise: claim too small or <0";
  // Some rows fix which check comes first. A nondynamic mode without data is refused before the
  // shape is looked at, so -1x3 with that mode gives "Failed" and not "Invalid parameter".
  // Likewise create(-2, -3, 1.0) on a view reports the mismatch of a view, not the negative shape.
  // The INT_MIN diagonal is listed because its magnitude does not fit in an int, so a check that
  // negates k would overflow.
  expect_refusals({
      {"rows, cols, mode -2", [] { Matrix<double>(2, 3, view); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"value, mode -2", [] { Matrix<double>(2, 3, 1.0, view); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"negative shape, mode -2", [] { Matrix<double>(-1, 3, view); }, "Failed",
       "DynamicList<T>(): cannot create empty nondynamic object"},
      {"negative rows", [] { Matrix<double>(-1, 3); }, "Invalid parameter", bad_claim},
      {"both negative", [] { Matrix<double>(-2, -3); }, "Invalid parameter", bad_claim},
      {"negative cols, zero rows", [] { Matrix<double>(0, -3); }, "Invalid parameter", bad_claim},
      {"count that wraps to 0", [] { Matrix<double>(65536, 65536); }, "Invalid parameter",
       bad_claim},
      {"count just above INT_MAX", [] { Matrix<double>(46341, 46341); }, "Invalid parameter",
       bad_claim},
      {"rows above INT_MAX", [] { Matrix<double>(long(INT_MAX) + 1, 0); }, "Invalid parameter",
       bad_claim},
      {"negative rows with value", [] { Matrix<double>(-1, 3, 1.0); }, "Invalid parameter",
       bad_claim},
      {"negative rows with data", [] { Matrix<double>(-1, 3, storage); }, "Invalid parameter",
       bad_claim},
      {"negative rows, view of data", [] { Matrix<double>(-1, 3, storage, view); },
       "Invalid parameter", "BaseList<T>::create"},
      {"wrapping count, view of data", [] { Matrix<double>(65536, 65536, storage, view); },
       "Invalid parameter", "BaseList<T>::create"},
      {"negative rows with list", [&] { Matrix<double>(-1, 3, list5); }, "Invalid parameter",
       bad_claim},
      {"list of 5 for 2x3", [&] { Matrix<double>(2, 3, list5); }, "Mismatch",
       "Matrix(): vector initialisation doesn't match matrix size (5 vs. 6)"},
      {"list of 5 for a 2x3 view", [&] { Matrix<double>(2, 3, list5, view); }, "Mismatch",
       "Matrix(): vector initialisation doesn't match matrix size (5 vs. 6)"},
      {"rows 2 to 3 of 3", [] { Matrix<double>(counting(3, 4), range(2, 3)); }, "Bad index",
       "rows (requested element 3 when object has only 3 elements)"},
      {"empty row range", [] { Matrix<double>(counting(3, 4), range()); }, "Bad index",
       "rows (requested element -1 when object has only 3 elements)"},
      {"row range from -1", [] { Matrix<double>(counting(3, 4), range(-1, 0)); }, "Bad index",
       "rows (requested element -1 when object has only 3 elements)"},
      {"row range of undefined", [] { Matrix<double>(Matrix<double>(), range(0, 0)); }, "Bad index",
       "rows (requested element 0 when object is empty)"},
      {"dimension 2", [&] { owned().dimension(2); }, "Bad index", "Matrix::dimension"},
      {"dimension -1", [&] { owned().dimension(-1); }, "Bad index", "Matrix::dimension"},
      {"issquare undefined", [] { Matrix<double>().issquare(); }, "Undefined", "issquare"},
      {"vector undefined", [] { Matrix<double>(0, 5).vector(); }, "Undefined", "Matrix<T>::vector"},
      {"const vector undefined",
       [] { static_cast<const Matrix<double>&>(Matrix<double>()).vector(); }, "Undefined",
       "Matrix<T>::vector"},
      {"vector(r) undefined", [] { Matrix<double>().vector(1); }, "Undefined", "Matrix<T>::vector"},
      {"row undefined", [] { Matrix<double>().row(); }, "Undefined", "Matrix<T>::row"},
      {"const row undefined", [] { static_cast<const Matrix<double>&>(Matrix<double>()).row(); },
       "Undefined", "Matrix<T>::row"},
      {"column iterator undefined",
       [] {
         Matrix<double> m;
         // Constructing the iterator is what throws, with the same message as vector() on an
         // undefined matrix. The cast after it only keeps the variable from counting as unused.
         Matrix<double>::column_iterator it(m);
         (void)it;
       },
       "Undefined", "Matrix<T>::vector"},
      {"create negative", [&] { owned().create(-1, 2); }, "Invalid parameter", bad_claim},
      {"create wrapping count", [&] { owned().create(65536, 65536); }, "Invalid parameter",
       bad_claim},
      {"create both negative of the same count", [&] { owned().create(-2, -3); },
       "Invalid parameter", bad_claim},
      {"create 3x3 on a 2x3 view", [&] { a_view().create(3, 3); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      {"create 0x5 on a view", [&] { a_view().create(0, 5); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      {"create on an empty view", [] { Matrix<double>(view).create(2, 2); }, "Failed",
       "DynamicList<T>: cannot resize nondynamic object"},
      {"create with value, negative", [&] { owned().create(-1, 2, 1.0); }, "Invalid parameter",
       bad_claim},
      {"create 3x3 with value on a view", [&] { a_view().create(3, 3, 1.0); }, "Mismatch",
       "DynamicList::create"},
      {"create negative with value on a view", [&] { a_view().create(-2, -3, 1.0); }, "Mismatch",
       "DynamicList::create"},
      {"create 3x3 from data on a view", [&] { a_view().create(3, 3, five); }, "Mismatch",
       "DynamicList::create"},
      {"create from data, negative", [&] { owned().create(-1, 2, five); }, "Invalid parameter",
       bad_claim},
      {"resize negative", [&] { owned().resize(-1, 2); }, "Invalid parameter",
       "Matrix size cannot be negative"},
      {"resize negative cols of zero rows", [&] { owned().resize(0, -2); }, "Invalid parameter",
       "Matrix size cannot be negative"},
      {"resize wrapping count", [&] { owned().resize(65536, 65536); }, "Invalid parameter",
       bad_claim},
      {"resize larger view", [&] { a_view().resize(3, 3); }, "Failed",
       "Cannot resize nondynamic object"},
      {"resize smaller view", [&] { a_view().resize(1, 1); }, "Failed",
       "Cannot resize nondynamic object"},
      {"push_back_row of 2 onto 3 columns",
       [&] { owned().push_back_row(BaseList<double>(2, five)); }, "Mismatch", "push_back_row"},
      {"push_back_row onto a view", [&] { a_view().push_back_row(BaseList<double>(3, five)); },
       "Failed", "Cannot resize nondynamic object"},
      {"kill a view", [&] { a_view().kill(); }, "Failed",
       "Can't explicitly kill non-dynamic objects"},
      {"assign undefined to a view", [&] { a_view() = Matrix<double>(); }, "Failed",
       "Can't explicitly kill non-dynamic objects"},
      {"assign 4 elements to a view of 6", [&] { a_view() = counting(2, 2); }, "Mismatch",
       "DynamicList::create"},
      {"assign real 2x2 to a complex view of 6",
       [] {
         // Six complex elements against four real ones. Assigning across element types reports the
         // error of a create without data, whereas the same-type assignment in the row above
         // reports "Mismatch".
         static complex z[6];
         Matrix<complex>(2, 3, z, view) = counting(2, 2);
       },
       "Failed", "DynamicList<T>: cannot resize nondynamic object"},
      {"swap a view into owned",
       [&] {
         // Both sides hold six elements, so the count is not the reason for the refusal. An owned
         // matrix does not accept a view through swap; only the opposite direction works, and it
         // copies.
         Matrix<double> m = owned();
         Matrix<double> v = a_view();
         m.swap(v);
       },
       "Failed", "swap: cannot swap non-dynamic object into dynamic object"},
      {"swap owned of another count into a view",
       [&] {
         // A view on the left accepts an owned matrix only when the counts agree, since the
         // elements are copied into its fixed storage. Here it is four against six.
         Matrix<double> v = a_view();
         Matrix<double> m = counting(2, 2);
         v.swap(m);
       },
       "Mismatch", "DynamicList::create"},
      {"transpose undefined", [] { Matrix<double>().transpose(); }, "Undefined", "issquare"},
      {"transpose undefined 2x0", [] { Matrix<double>(2, 0).transpose(); }, "Undefined",
       "issquare"},
      {"transpose onto itself",
       [&] {
         Matrix<double> m = owned();
         transpose(m, m);
       },
       "Input used as output", "transpose"},
      {"transpose onto a view of the source",
       [&] {
         // The view is a different object over the same block, so comparing object addresses would
         // not catch this. Writing the transpose there would overwrite elements that are still to
         // be read.
         Matrix<double> m = owned();
         Matrix<double> v(m, view);
         transpose(v, m);
       },
       "Input used as output", "transpose"},
      {"transpose undefined into defined",
       [&] {
         // The destination already has elements here. With an undefined destination the same
         // undefined source is accepted, as TransposeInto shows.
         Matrix<double> m = owned();
         transpose(m, Matrix<double>());
       },
       "Undefined", "Matrix<T>::vector"},
      {"transpose into a view of another count",
       [&] {
         Matrix<double> v = a_view();
         transpose(v, counting(2, 2));
       },
       "Failed", "DynamicList<T>: cannot resize nondynamic object"},
      {"diag of undefined", [] { diag_slice(Matrix<double>(), 0); }, "Undefined", "issquare"},
      {"diag of 2x3", [&] { diag_slice(owned(), 0); }, "Matrix is not square/undefined", "diag"},
      {"diag 3 of 3x3", [] { diag_slice(counting(3, 3), 3); }, "Bad index", "diag"},
      {"diag -3 of 3x3", [] { diag_slice(counting(3, 3), -3); }, "Bad index", "diag"},
      {"diag INT_MIN of 3x3", [] { diag_slice(counting(3, 3), INT_MIN); }, "Bad index", "diag"},
      {"identity negative", [] { Matrix<double>().identity(-1); }, "Invalid parameter", bad_claim},
  });
}

// Every refused change leaves storage, shape and elements as they were.
TEST(Matrix, RefusalsLeaveTheMatrixUnchanged) {
  double storage[6] = {1, 2, 3, 4, 5, 6};
  const double five[5] = {1, 2, 3, 4, 5};
  // on_view chooses whether the change is applied to a view or to an owned matrix. The change is a
  // std::function because some of the lambdas capture the local arrays.
  struct Case {
    const char* name;
    bool on_view;
    std::function<void(Matrix<double>&)> change;
  };
  // The const_casts are there because the lists are built from a non-const pointer; the rows are
  // only meant to be read. The five-element list fails on an owned matrix of three columns, while
  // the three-element one has the right length and fails only because the target is a view.
  const Case cases[] = {
      {"create negative", false, [](Matrix<double>& m) { m.create(-1, 2); }},
      {"create with value, wrapping", false,
       [](Matrix<double>& m) { m.create(65536, 65536, 0.0); }},
      {"resize negative", false, [](Matrix<double>& m) { m.resize(-2, 2); }},
      {"push_back_row wrong length", false,
       [&](Matrix<double>& m) { m.push_back_row(BaseList<double>(5, const_cast<double*>(five))); }},
      {"view create", true, [](Matrix<double>& m) { m.create(3, 3); }},
      {"view create with value", true, [](Matrix<double>& m) { m.create(1, 1, 9.0); }},
      {"view create from data", true, [&](Matrix<double>& m) { m.create(5, 1, five); }},
      {"view resize", true, [](Matrix<double>& m) { m.resize(3, 3); }},
      {"view kill", true, [](Matrix<double>& m) { m.kill(); }},
      {"view assign other count", true, [](Matrix<double>& m) { m = counting(1, 1); }},
      {"view swapped with other count", true,
       [](Matrix<double>& m) {
         // Nine elements against the six of the view, so the exchange must be refused before any
         // element is copied.
         Matrix<double> other = counting(3, 3);
         m.swap(other);
       }},
      {"view push_back_row", true,
       [&](Matrix<double>& m) { m.push_back_row(BaseList<double>(3, const_cast<double*>(five))); }},
      {"owned swapped with view", false,
       [&](Matrix<double>& m) {
         Matrix<double> other(2, 3, storage, view);
         m.swap(other);
       }},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each case starts from fresh values; a view that was wrongly
    // written to cannot spoil the case after it.
    double values[6] = {1, 2, 3, 4, 5, 6};
    Matrix<double> m =
        c.on_view ? Matrix<double>(2, 3, values, view) : Matrix<double>(2, 3, values);
    const double* data = m.vector();
    // Any exception will do here, since the kind and the message are fixed by the Refusals table.
    // What matters is the state afterwards: the same pointer shows that no block was released or
    // replaced before the throw.
    EXPECT_ANY_THROW(c.change(m)) << c.name;
    EXPECT_EQ(m.vector(), data) << c.name;
    EXPECT_EQ(m.size(), 6u) << c.name;
    EXPECT_EQ(m.rows(), 2u) << c.name;
    EXPECT_EQ(m.cols(), 3u) << c.name;
    EXPECT_EQ(stored(m), (std::vector<double>{1, 2, 3, 4, 5, 6})) << c.name;
  }
}

TEST(Matrix, ConstructedStates) {
  double six[6] = {1, 2, 3, 4, 5, 6};
  // defined means that the matrix has elements, and refers means that begin() is the caller's
  // array rather than a block of its own. mode is the value expected in store_type.
  struct Case {
    const char* name;
    std::function<Matrix<double>()> make;
    std::size_t rows, cols, size;
    bool defined;
    bool refers;  // the storage is six
    int mode;
  };
  // A shape with a zero in it is kept although there is no storage: 0x5 reports five columns and
  // 4x0 four rows. A view of no elements drops the pointer it was given but keeps mode -2.
  const Case cases[] = {
      {"default", [] { return Matrix<double>(); }, 0, 0, 0, false, false, 0},
      {"empty view", [] { return Matrix<double>(view); }, 0, 0, 0, false, false, -2},
      {"2x3", [] { return Matrix<double>(2, 3); }, 2, 3, 6, true, false, 0},
      {"mode -1 stored as 0", [] { return Matrix<double>(2, 3, mxflag::temporary); }, 2, 3, 6, true,
       false, 0},
      {"other mode kept", [] { return Matrix<double>(2, 3, 0.0, mxflag::mode(3)); }, 2, 3, 6, true,
       false, 3},
      {"0x5 is undefined", [] { return Matrix<double>(0, 5); }, 0, 5, 0, false, false, 0},
      {"4x0 with value is undefined", [] { return Matrix<double>(4, 0, 1.0); }, 4, 0, 0, false,
       false, 0},
      {"view of data", [&] { return Matrix<double>(2, 3, six, view); }, 2, 3, 6, true, true, -2},
      {"view of no elements", [&] { return Matrix<double>(0, 3, six, view); }, 0, 3, 0, false,
       false, -2},
      {"copy of data", [&] { return Matrix<double>(3, 2, six); }, 3, 2, 6, true, false, 0},
      {"view of a list", [&] { return Matrix<double>(3, 2, BaseList<double>(6, six), view); }, 3, 2,
       6, true, true, -2},
      {"copy of a list", [&] { return Matrix<double>(1, 6, BaseList<double>(6, six)); }, 1, 6, 6,
       true, false, 0},
      {"copy of a view", [&] { return Matrix<double>(Matrix<double>(2, 3, six, view)); }, 2, 3, 6,
       true, true, -2},
      {"owned copy of a view",
       [&] { return Matrix<double>(Matrix<double>(2, 3, six, view), mxflag::normal); }, 2, 3, 6,
       true, false, 0},
      {"view of a view", [&] { return Matrix<double>(Matrix<double>(2, 3, six, view), view); }, 2,
       3, 6, true, true, -2},
      {"row range 0..0 of a view",
       [&] { return Matrix<double>(Matrix<double>(2, 3, six, view), range(0, 0)); }, 1, 3, 3, true,
       true, -2},
  };
  for (const Case& c : cases) {
    const Matrix<double> m = c.make();
    EXPECT_EQ(m.rows(), c.rows) << c.name;
    EXPECT_EQ(m.cols(), c.cols) << c.name;
    EXPECT_EQ(m.size(), c.size) << c.name;
    EXPECT_EQ(m.empty(), !c.defined) << c.name;
    EXPECT_EQ(m.begin() == six, c.refers) << c.name;
    EXPECT_EQ(ModeReader<double>::mode(m), c.mode) << c.name;
    // A matrix without elements is not dynamic even when its mode is 0, so isdynamic() cannot be
    // used to tell whether an empty matrix is a view. The stored mode is checked separately for
    // that.
    EXPECT_EQ(m.isdynamic(), c.defined && c.mode != -2) << c.name;
    if (!c.defined) {
      EXPECT_EQ(m.begin(), nullptr) << c.name;
    }
  }
}

TEST(Matrix, ConstructorValues) {
  const double six[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(stored(Matrix<double>(2, 3, six)), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(stored(Matrix<double>(3, 2, BaseList<double>(6, const_cast<double*>(six)))),
            (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(stored(Matrix<double>(2, 2, 7.5)), (std::vector<double>(4, 7.5)));
  // The last element is the one compared, which shows that the fill reaches the end, and the two
  // parts differ so that an exchange of real and imaginary part would be noticed.
  const Matrix<complex> z(1, 3, complex(1, -2));
  EXPECT_TRUE(aligned16(z.begin()));
  EXPECT_EQ(z(0, 2).re, 1);
  EXPECT_EQ(z(0, 2).im, -2);
}

TEST(Matrix, ViewsShareAndCopiesDoNot) {
  double six[6] = {1, 2, 3, 4, 5, 6};
  Matrix<double> v(2, 3, six, view);
  v(1, 2) = 60;  // written through the view
  EXPECT_EQ(six[5], 60);

  Matrix<double> second(v);  // a copy of a view is another view
  second(0, 0) = 10;
  EXPECT_EQ(six[0], 10);

  // The normal mode forces a copy even though the source is a view. It sees the 10 written earlier
  // through the second view, while writing -1 to it leaves six[1] at 2.
  Matrix<double> independent(v, mxflag::normal);
  independent(0, 1) = -1;
  EXPECT_EQ(six[1], 2);
  EXPECT_EQ(independent(0, 0), 10);

  const Matrix<double> owned = counting(2, 2);
  Matrix<double> owned_copy(owned);
  EXPECT_NE(owned_copy.begin(), owned.begin());
  EXPECT_EQ(stored(owned_copy), stored(owned));
  // A view can be taken of a const matrix and shares its block. It holds no claim on that block,
  // so the owner has to outlive it.
  Matrix<double> owned_view(owned, view);
  EXPECT_EQ(owned_view.begin(), owned.begin());
}

TEST(Matrix, RowRangeView) {
  Matrix<double> m = counting(3, 4);
  // Both ends of the range are included. Rows 1 and 2 of a 3x4 matrix start at storage index 4 and
  // span eight elements, so (1, 3) of the view is (2, 3) of m, which holds 11. Writes go through
  // to m.
  Matrix<double> rows12(m, range(1, 2));
  EXPECT_EQ(rows12.rows(), 2u);
  EXPECT_EQ(rows12.cols(), 4u);
  EXPECT_EQ(rows12.size(), 8u);
  EXPECT_EQ(rows12.begin(), &m(1, 0));
  EXPECT_EQ(ModeReader<double>::mode(rows12), -2);
  EXPECT_EQ(rows12(1, 3), 11);
  rows12(0, 0) = -4;
  EXPECT_EQ(m(1, 0), -4);
  // An empty range that does not start at 0 selects no rows.
  const Matrix<double> none(m, range(2, 1));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.rows(), 0u);
}

TEST(Matrix, Access) {
  Matrix<double> m = counting(3, 4);
  const Matrix<double>& c = m;
  EXPECT_EQ(m.dimension(0), 3u);
  EXPECT_EQ(m.dimension(1), 4u);
  EXPECT_FALSE(m.issquare());
  EXPECT_TRUE(counting(2, 2).issquare());
  for (std::size_t r = 0; r < 3; r++)
    for (std::size_t col = 0; col < 4; col++) EXPECT_EQ(c(r, col), double(r * 4 + col));
  // Rows lie one after another, so row r starts at r * cols, which is 2 * 4 = 8 here. vector(r)
  // and row_start(r) give the same address.
  EXPECT_EQ(m.vector(2), m.begin() + 8);
  EXPECT_EQ(c.vector(1), m.begin() + 4);
  EXPECT_EQ(m.row_start(2), m.begin() + 8);
  EXPECT_EQ(m.end(), m.begin() + 12);

  // Without an index, row() gives the whole matrix as one list of twelve elements in storage
  // order.
  const BaseList<double> whole = c.row();
  EXPECT_EQ(whole.size(), 12u);
  EXPECT_EQ(whole.vector(), m.begin());
  BaseList<double> row1 = m.row(1);
  EXPECT_EQ(row1.size(), 4u);
  EXPECT_EQ(row1.vector(), m.begin() + 4);
  row1(3) = 70;
  EXPECT_EQ(m(1, 3), 70);
  // Starts at 2 * 4 + 1 = 9 and has two elements, because the range includes both ends.
  const BaseList<double> part = c.row(2, range(1, 2));
  EXPECT_EQ(part.size(), 2u);
  EXPECT_EQ(part.vector(), m.begin() + 9);
  // Within a row the default range selects all the columns, although the same range is refused
  // when it is used to select rows in the constructor.
  const BaseList<double> all = m.row(2, range());
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all.vector(), m.begin() + 8);

  EXPECT_TRUE(m.ismatching(Matrix<complex>(3, 4)));
  // Only the shape counts, not the element type or the number of elements: 4x3 also has twelve
  // elements but does not match 3x4.
  EXPECT_FALSE(m.ismatching(Matrix<bool>(4, 3)));
}

TEST(Matrix, RowViewsAsAList) {
  Matrix<double> m = counting(3, 2);
  // The entries refer to the storage of m, row r beginning at 2 * r, so they are valid only while
  // m keeps that block.
  const List<BaseList<double>> rows = row_list(m);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t r = 0; r < 3; r++) {
    EXPECT_EQ(rows(r).size(), 2u);
    EXPECT_EQ(rows(r).vector(), m.begin() + 2 * r);
  }
  const List<BaseList<double>> converted = static_cast<List<BaseList<double>>>(m);
  EXPECT_EQ(converted.size(), 3u);
  EXPECT_EQ(converted(2).vector(), m.begin() + 4);
  // An undefined matrix gives an empty list here, whereas row() on it throws.
  EXPECT_EQ(row_list(Matrix<double>()).size(), 0u);
}

TEST(Matrix, CreateReshapesWithoutReallocating) {
  Matrix<double> m = counting(2, 3);
  const double* data = m.begin();
  // Six elements before and after, so only the shape changes and the values keep their storage
  // order. An element may still move in terms of row and column: the 3 goes from (1, 0) to (1, 1).
  m.create(3, 2);
  EXPECT_EQ(m.begin(), data);
  EXPECT_EQ(m.rows(), 3u);
  EXPECT_EQ(m.cols(), 2u);
  EXPECT_EQ(stored(m), (std::vector<double>{0, 1, 2, 3, 4, 5}));

  m.create(1, 6, 2.5);
  EXPECT_EQ(m.begin(), data);
  EXPECT_EQ(stored(m), (std::vector<double>(6, 2.5)));
  const double source[6] = {6, 5, 4, 3, 2, 1};
  m.create(6, 1, source);
  EXPECT_EQ(m.begin(), data);
  EXPECT_EQ(stored(m), (std::vector<double>{6, 5, 4, 3, 2, 1}));
  // Assignment follows the same rule: with six elements on both sides the values are copied into
  // the existing block.
  m = counting(3, 2);
  EXPECT_EQ(m.begin(), data);

  // 2x6 and 3x4 both make twelve elements. The elements were never given values, so only the
  // pointer and the shape are compared.
  Matrix<double> six(2, 6);
  const double* block = six.begin();
  six.create(3, 4);
  EXPECT_EQ(six.begin(), block);
  EXPECT_EQ(six.rows(), 3u);
  EXPECT_EQ(six.cols(), 4u);
}

TEST(Matrix, CreateReshapesAView) {
  double storage[6] = {1, 2, 3, 4, 5, 6};
  Matrix<double> v(2, 3, storage, view);
  // A view may change its shape as long as the count stays the same. (2, 1) is then index 2 * 2 +
  // 1 = 5, the last element of the array.
  v.create(3, 2);
  EXPECT_EQ(v.begin(), storage);
  EXPECT_EQ(v(2, 1), 6);
  // The filling overloads write straight into the caller's array, and the view remains a view
  // afterwards.
  v.create(6, 1, 0.5);
  EXPECT_EQ(storage[5], 0.5);
  const double source[6] = {9, 8, 7, 6, 5, 4};
  v.create(1, 6, source);
  EXPECT_EQ(storage[0], 9);
  EXPECT_EQ(ModeReader<double>::mode(v), -2);
}

TEST(Matrix, CreateOtherCounts) {
  Matrix<double> m = counting(2, 3);
  // A count of zero releases the storage but records the requested shape, so cols() is 5 on an
  // empty matrix. The matrix stays usable, and the next create allocates again.
  m.create(0, 5);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.rows(), 0u);
  EXPECT_EQ(m.cols(), 5u);
  m.create(4, 4);
  EXPECT_EQ(m.size(), 16u);
  EXPECT_FALSE(m.empty());

  // The value may be an element of the matrix; the new storage gets its old value.
  m(3, 3) = 4.25;
  // Going from 16 to 10 elements replaces the block that the argument refers to, so the value has
  // to be read before the old storage is given up.
  m.create(2, 5, m(3, 3));
  EXPECT_EQ(stored(m), (std::vector<double>(10, 4.25)));
  m(0, 1) = -3;
  m.create(5, 2, m(0, 1));  // same count, filled in place
  EXPECT_EQ(stored(m), (std::vector<double>(10, -3)));
  // The source may be the matrix's own storage.
  Matrix<double> c = counting(2, 3);
  // The source points two elements into the block being replaced, so the four values 2 to 5 must
  // be copied before that block is released.
  c.create(1, 4, c.begin() + 2);
  EXPECT_EQ(stored(c), (std::vector<double>{2, 3, 4, 5}));
}

TEST(Matrix, Resize) {
  Matrix<double> m = counting(3, 3);
  const double* data = m.begin();
  // Shrinking changes only the shape and does not move elements. Afterwards size() is 9 while rows
  // times cols is 4, and (1, 0) is storage index 2, which used to be (0, 2).
  m.resize(2, 2);
  EXPECT_EQ(m.size(), 9u);  // the nine stored elements stay
  EXPECT_EQ(m.begin(), data);
  EXPECT_EQ(m.rows(), 2u);
  EXPECT_EQ(m.cols(), 2u);
  EXPECT_EQ(stored(m), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Growing past the nine stored elements keeps them in storage order at the front. The other
  // seven are not compared, as the test expects no particular value there.
  m.resize(4, 4);
  EXPECT_EQ(m.size(), 16u);
  EXPECT_EQ(std::vector<double>(m.begin(), m.begin() + 9),
            (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  double storage[4] = {1, 2, 3, 4};
  Matrix<double> v(2, 2, storage, view);
  v.resize(4, 1);  // same count: only the shape changes
  EXPECT_EQ(v.rows(), 4u);
  EXPECT_EQ(v.begin(), storage);
}

TEST(Matrix, PushBackRow) {
  // The matrix has no storage, but its column count is remembered, and it decides that a row of
  // three is acceptable.
  Matrix<double> m(0, 3);
  EXPECT_TRUE(m.empty());
  const double first[3] = {1, 2, 3};
  m.push_back_row(BaseList<double>(3, const_cast<double*>(first)));
  EXPECT_EQ(m.rows(), 1u);
  EXPECT_EQ(m.cols(), 3u);
  m.push_back_row(m.row(0));  // a row of the matrix itself, read before reallocation
  EXPECT_EQ(m.rows(), 2u);
  EXPECT_EQ(m.size(), 6u);
  EXPECT_EQ(stored(m), (std::vector<double>{1, 2, 3, 1, 2, 3}));

  // Storage kept by a shrinking resize takes the rows in place.
  Matrix<double> reserved(4, 3);
  // Resizing to zero rows keeps the block of twelve elements, where create(0, 3) would release it.
  // Two rows need only six of them, so the pointer must not change.
  reserved.resize(0, 3);
  const double* block = reserved.begin();
  reserved.push_back_row(BaseList<double>(3, const_cast<double*>(first)));
  reserved.push_back_row(BaseList<double>(3, const_cast<double*>(first)));
  EXPECT_EQ(reserved.begin(), block);
  EXPECT_EQ(reserved.rows(), 2u);
  EXPECT_EQ(reserved(1, 2), 3);
}

TEST(Matrix, Kill) {
  Matrix<double> m = counting(2, 3);
  // The shape is cleared along with the storage, unlike create(0, 5), which leaves five columns
  // recorded.
  m.kill();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.rows(), 0u);
  EXPECT_EQ(m.cols(), 0u);
  Matrix<double> undefined_view(view);
  undefined_view.kill();  // nothing to release: only the shape is zeroed
  EXPECT_EQ(undefined_view.rows(), 0u);
  // There is no storage to release here, yet the column count must still go back to zero.
  Matrix<double> wide(0, 5);
  wide.kill();
  EXPECT_EQ(wide.cols(), 0u);
}

TEST(Matrix, Assignment) {
  Matrix<double> m = counting(2, 3);
  // Assigning a matrix to itself must not release or overwrite the block before it has been read.
  m = m;
  EXPECT_EQ(stored(m), (std::vector<double>{0, 1, 2, 3, 4, 5}));

  // An undefined source releases the storage and gives its shape.
  m = Matrix<double>(0, 5);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.rows(), 0u);
  EXPECT_EQ(m.cols(), 5u);

  m = counting(3, 3);
  EXPECT_EQ(m.size(), 9u);
  EXPECT_EQ(m.rows(), 3u);
  EXPECT_EQ(ModeReader<double>::mode(m), 0);

  double storage[4] = {0, 0, 0, 0};
  Matrix<double> v(2, 2, storage, view);
  // Four elements on each side, so the view keeps its storage and takes over the 4x1 shape. A
  // different count would be refused.
  v = counting(4, 1);  // same count: copied into the foreign storage, shape taken
  EXPECT_EQ(v.begin(), storage);
  EXPECT_EQ(storage[3], 3);
  EXPECT_EQ(v.rows(), 4u);
  EXPECT_EQ(v.cols(), 1u);
  Matrix<double> undefined_view(view);
  undefined_view = Matrix<double>();  // a view without storage may be assigned nothing
  EXPECT_TRUE(undefined_view.empty());
}

TEST(Matrix, ComplexFromReal) {
  Matrix<complex> z;
  // Each real value becomes the real part and the imaginary part is set to zero. The destination
  // was undefined, so it takes its storage and shape from this assignment.
  z = counting(2, 3);
  EXPECT_EQ(z.rows(), 2u);
  EXPECT_EQ(z.cols(), 3u);
  for (std::size_t i = 0; i < 6; i++) {
    EXPECT_EQ(z.begin()[i].re, double(i));
    EXPECT_EQ(z.begin()[i].im, 0.0);
  }
  const complex* data = z.begin();
  // Six elements again, so the conversion writes into the block already held.
  z = counting(3, 2);
  EXPECT_EQ(z.begin(), data);
  z = Matrix<double>();
  EXPECT_TRUE(z.empty());
  EXPECT_EQ(z.rows(), 0u);
}

TEST(Matrix, SwapRules) {
  {  // owned with owned: storage and shapes exchanged
    Matrix<double> a = counting(2, 3);
    Matrix<double> b = counting(1, 1);
    const double* da = a.begin();
    const double* db = b.begin();
    // The shapes travel with the pointers, so the counts may differ: 2x3 and 1x1 change places
    // without any element being copied.
    a.swap(b);
    EXPECT_EQ(a.begin(), db);
    EXPECT_EQ(b.begin(), da);
    EXPECT_EQ(a.rows(), 1u);
    EXPECT_EQ(b.cols(), 3u);
    EXPECT_EQ(b.size(), 6u);
  }
  {  // view with view: pointers exchanged, both stay views
    double x[2] = {1, 2};
    double y[3] = {3, 4, 5};
    Matrix<double> a(1, 2, x, view);
    Matrix<double> b(3, 1, y, view);
    // Two elements against three is allowed between views, because only the pointers and shapes
    // change hands. The arrays x and y keep their contents.
    a.swap(b);
    EXPECT_EQ(a.begin(), y);
    EXPECT_EQ(b.begin(), x);
    EXPECT_EQ(a.rows(), 3u);
    EXPECT_EQ(b.cols(), 2u);
    EXPECT_EQ(ModeReader<double>::mode(a), -2);
  }
  {  // owned 2x2 into a 2x2 view: copied into the view, the owned one released
    double storage[4] = {0, 0, 0, 0};
    // The shapes differ but the counts are both four, which is all that the copy into the view
    // needs. The view ends up 2x2, and the owned matrix is left empty with its shape cleared.
    Matrix<double> v(1, 4, storage, view);
    Matrix<double> m = counting(2, 2);
    v.swap(m);
    EXPECT_EQ(v.begin(), storage);
    EXPECT_EQ(storage[3], 3);
    EXPECT_EQ(v.rows(), 2u);
    EXPECT_EQ(v.cols(), 2u);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.rows(), 0u);
    EXPECT_EQ(m.cols(), 0u);
  }
}

TEST(Matrix, Identity) {
  Matrix<double> m = counting(2, 3);
  // Without an argument the present shape is kept, even when it is not square. In a 2x3 matrix the
  // ones fall on (0, 0) and (1, 1), storage indices 0 and 4.
  m.identity();
  EXPECT_EQ(stored(m), (std::vector<double>{1, 0, 0, 0, 1, 0}));
  m.identity(3);
  EXPECT_EQ(stored(m), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const Matrix<complex> z = identity<complex>(2);
  EXPECT_EQ(z.rows(), 2u);
  for (std::size_t i = 0; i < 4; i++) {
    EXPECT_EQ(z.begin()[i].re, (i == 0 || i == 3) ? 1.0 : 0.0);
    EXPECT_EQ(z.begin()[i].im, 0.0);
  }
  Matrix<bool> b;
  b.identity(2);
  EXPECT_EQ(stored(b), (std::vector<bool>{true, false, false, true}));
  Matrix<double> none;
  // Size zero is accepted and gives an undefined matrix, while a negative size is refused.
  none.identity(0);
  EXPECT_TRUE(none.empty());
}

TEST(Matrix, TransposeInPlace) {
  struct Case {
    const char* name;
    long rows, cols;
  };
  // The shapes cover single rows and columns, squares and general rectangles, in both wide and
  // tall form.
  constexpr Case cases[] = {{"1x5", 1, 5}, {"5x1", 5, 1}, {"1x1", 1, 1}, {"3x3", 3, 3},
                            {"2x3", 2, 3}, {"3x5", 3, 5}, {"4x2", 4, 2}};
  for (const Case& c : cases) {
    Matrix<double> m = counting(c.rows, c.cols);
    const double* data = m.begin();
    m.transpose();
    EXPECT_EQ(m.rows(), std::size_t(c.cols)) << c.name;
    EXPECT_EQ(m.cols(), std::size_t(c.rows)) << c.name;
    // Element (i, j) of the transpose is element (j, i) of the original: j * cols + i.
    for (long i = 0; i < c.cols; i++)
      for (long j = 0; j < c.rows; j++)
        EXPECT_EQ(m(i, j), double(j * c.cols + i)) << c.name << " at " << i << "," << j;
    // For a single row or column the storage order is already that of the transpose, and a square
    // can exchange elements in pairs. The pointer is required to stay only for these; nothing is
    // required of it for the other shapes.
    if (c.rows == 1 || c.cols == 1 || c.rows == c.cols) {
      EXPECT_EQ(m.begin(), data) << c.name;
    }
  }
  // A single row keeps its storage order, so its elements do not move.
  Matrix<double> vector = counting(1, 4);
  vector.transpose();
  EXPECT_EQ(stored(vector), (std::vector<double>{0, 1, 2, 3}));
  // A view receives the transposed elements in its own storage.
  double storage[6] = {0, 1, 2, 3, 4, 5};
  Matrix<double> v(2, 3, storage, view);
  // The rows 0 1 2 and 3 4 5 become 0 3, 1 4 and 2 5. The view cannot take a new block, so the
  // reordered values have to end up in the caller's array.
  v.transpose();
  EXPECT_EQ(v.begin(), storage);
  EXPECT_EQ(std::vector<double>(storage, storage + 6), (std::vector<double>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(ModeReader<double>::mode(v), -2);
}

TEST(Matrix, TransposeInto) {
  const Matrix<double> src = counting(2, 3);
  Matrix<double> dest;
  transpose(dest, src);
  ASSERT_EQ(dest.rows(), 3u);
  ASSERT_EQ(dest.cols(), 2u);
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j < 3; j++) EXPECT_EQ(dest(j, i), double(i * 3 + j));
  // Only the count has to fit: a 6x1 destination keeps its block and becomes 3x2.
  Matrix<double> sized = counting(6, 1);
  const double* data = sized.begin();
  transpose(sized, src);
  EXPECT_EQ(sized.begin(), data);  // same count: no new storage
  EXPECT_EQ(stored(sized), stored(dest));

  Matrix<complex> zsrc(1, 2);
  zsrc(0, 0) = complex(1, 2);
  zsrc(0, 1) = complex(3, 4);
  Matrix<complex> zdest;
  transpose(zdest, zsrc);
  EXPECT_EQ(zdest.rows(), 2u);
  // The imaginary part is still 4 and not -4, so this is a plain transpose without conjugation.
  EXPECT_EQ(zdest(1, 0).im, 4);

  Matrix<double> nothing;
  // With nothing on either side the call is accepted, and the shape is still transposed: 0x4 gives
  // 4x0.
  transpose(nothing, Matrix<double>(0, 4));
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(nothing.rows(), 4u);
  EXPECT_EQ(nothing.cols(), 0u);
}

TEST(Matrix, DiagonalSlices) {
  struct Case {
    const char* name;
    long n;
    int k;
    // Positions in storage, not row and column pairs. A diagonal k >= 0 starts at index k and one
    // below the main starts at -k * n, so k = -2 of 3x3 starts at 6.
    std::vector<std::size_t> indices;
  };
  const Case cases[] = {
      {"3x3 main", 3, 0, {0, 4, 8}}, {"3x3 k=1", 3, 1, {1, 5}}, {"3x3 k=-2", 3, -2, {6}},
      {"3x3 k=-1", 3, -1, {3, 7}},   {"4x4 k=3", 4, 3, {3}},    {"1x1", 1, 0, {0}},
      {"4x4 k=-3", 4, -3, {12}},     {"4x4 k=2", 4, 2, {2, 7}},
  };
  for (const Case& c : cases) {
    const Matrix<double> m = counting(c.n, c.n);
    const slice s = diag_slice(m, c.k);
    ASSERT_EQ(s.size(), c.indices.size()) << c.name;
    // One row down and one column right is n + 1 elements further on in storage. For 4x4 with k =
    // 2 this leads from index 2 to 7, and the slice ends there because its length is n less the
    // magnitude of k.
    EXPECT_EQ(s.stride(), c.n + 1) << c.name;
    for (std::size_t i = 0; i < s.size(); i++) {
      EXPECT_EQ(s(i), c.indices[i]) << c.name;
      // Element i of the diagonal is (i, i + k) above and (i - k, i) below it.
      const std::size_t r = c.k >= 0 ? i : i - c.k;
      const std::size_t col = c.k >= 0 ? i + c.k : i;
      // Compares the slice with ordinary access as a second check on the table: for 4x4 with k =
      // -3, index 12 is element (3, 0).
      EXPECT_EQ(m.begin()[s(i)], m(r, col)) << c.name;
    }
  }
}

TEST(Matrix, ColumnIterator) {
  Matrix<double> m(3, 2);
  const double values[6] = {11, 12, 21, 22, 31, 32};  // element (r, c) is 10(r+1) + c + 1
  m.create(3, 2, values);
  // The iterator starts at (0, 0) and runs down each column before it moves to the next, so the
  // tens digit of the values changes faster than the units digit. The last increment steps past
  // the final element, which is not read.
  Matrix<double>::column_iterator it(m);
  std::vector<double> order;
  for (std::size_t i = 0; i < m.size(); i++) order.push_back(*it++);
  EXPECT_EQ(order, (std::vector<double>{11, 21, 31, 12, 22, 32}));

  // The arguments are row, then column, so this is the bottom of the first column. One increment
  // must wrap from (2, 0) to (0, 1), not run on to the next element in storage.
  Matrix<double>::column_iterator at(m, 2, 0);
  EXPECT_EQ(*at, 31);
  ++at;
  EXPECT_EQ(at.row(), 0);
  EXPECT_EQ(at.col(), 1u);
  EXPECT_EQ(*at, 12);
  EXPECT_TRUE(at == Matrix<double>::column_iterator(m, 0, 1));
  // The postfix form returns the position held before the step, so before still reads 12 while at
  // has gone back to 31.
  const Matrix<double>::column_iterator before = at--;
  EXPECT_EQ(*before, 12);
  EXPECT_EQ(*at, 31);  // back up to the bottom of the previous column
  --at;
  EXPECT_EQ(*at, 21);
  *at = -21;
  EXPECT_EQ(m(1, 0), -21);

  const Matrix<double>& c = m;
  // Starts at the top of the second column; two steps down lead from 12 past 22 to 32.
  Matrix<double>::const_column_iterator cit(c, 0, 1);
  EXPECT_EQ(*cit, 12);
  ++cit;
  ++cit;
  EXPECT_EQ(*cit, 32);
}

TEST(Matrix, OtherElementTypes) {
  Matrix<unsigned long> indices(2, 3, 7ul);
  indices(1, 2) = 9;
  // The 9 set at (1, 2) must be found at (2, 1) afterwards; the other elements are all 7, so one
  // moved element is enough to tell.
  indices.transpose();
  EXPECT_EQ(indices(2, 1), 9u);
  EXPECT_EQ(indices.rows(), 3u);
  Matrix<bool> pattern(2, 2, false);
  pattern(0, 1) = true;
  pattern.transpose();
  EXPECT_TRUE(pattern(1, 0));
  EXPECT_FALSE(pattern(0, 1));
  Matrix<int> counts(1, 2, 4);
  // The pushed row refers to the matrix's own storage, which has room for only two elements and
  // must grow, so the row has to be read before the old block goes.
  counts.push_back_row(counts.row(0));
  EXPECT_EQ(counts.rows(), 2u);
}

// The storage is on the stack: freeing it would be caught by the address sanitizer.
TEST(Matrix, ViewsNeverFreeForeignStorage) {
  double storage[6] = {1, 2, 3, 4, 5, 6};
  {
    Matrix<double> a(2, 3, storage, view);
    Matrix<double> b(a);
    Matrix<double> c(3, 2, BaseList<double>(6, storage), view);
    Matrix<double> d(a, view);
    // Row 1 of the 2x3 view, which starts at storage index 3. Reshaping a to 3x2 afterwards does
    // not affect it, so the write through e lands in storage[3].
    Matrix<double> e(a, range(1, 1));
    a.create(3, 2);
    b.swap(c);
    // The refused kill leaves d as a view, so it still goes through the destructor at the end of
    // the block together with the others.
    EXPECT_THROW(d.kill(), Failed);
    e(0, 0) = 40;
  }
  EXPECT_EQ(storage[3], 40);
  complex zs[4] = {complex(1), complex(2), complex(3), complex(4)};
  { const Matrix<complex> z(2, 2, zs, view); }
  EXPECT_EQ(zs[3].re, 4);
}

TEST(Matrix, AllocatedMemoryFollowsTheAllocators) {
  // A block above the cached size is counted while it is held.
  const std::size_t before = allocated_matrix_memory<double>();
  {
    // 10000 doubles of 8 bytes make 80000 bytes, and the statistics count in words of 4 bytes,
    // hence 20000. The whole amount must be gone once the matrix is destroyed, so a block of this
    // size is not kept for reuse.
    const Matrix<double> big(100, 100);  // 80000 bytes, 20000 words
    EXPECT_EQ(allocated_matrix_memory<double>(), before + 20000);
  }
  EXPECT_EQ(allocated_matrix_memory<double>(), before);

  // A small block is counted while it waits for reuse in its cache.
  // Measured while the block is held, since earlier tests may have left blocks of its size
  // in the cache.
  std::size_t complex_held;
  // Kept only to compare addresses later; the block it points to has been given back by then and
  // must not be read through it.
  const complex* block;
  {
    const Matrix<complex> small(1, 7);  // 112 bytes, 28 words
    block = small.begin();
    complex_held = allocated_matrix_memory<complex>();
  }
  // Seven complex elements of 16 bytes are 112 bytes or 28 words. The count rises when the matrix
  // is destroyed, the reverse of the large block, which is counted while in use.
  EXPECT_EQ(allocated_matrix_memory<complex>(), complex_held + 28);
  const Matrix<complex> again(7, 1);
  // 7x1 needs the same number of elements as 1x7, so the block just released is handed out again.
  // Taking it from the cache lowers the count by the same 28 words.
  EXPECT_EQ(again.begin(), block);
  EXPECT_EQ(allocated_matrix_memory<complex>(), complex_held);
}

}  // namespace matrix_test
}  // namespace korvex
