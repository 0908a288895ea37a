// Views of a dense matrix: sub-matrices at selected rows and columns, single columns and
// diagonals, with the checks made when a view is made and the rules for copying to and from
// a view.
#include "contents_testing.h"
#include "korvex/IndirectMatrix"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/ScratchList"
#include "korvex/complex"
#include "list_testing.h"

namespace korvex {
namespace indirectmatrix_test {

using testing::elements;
using testing::expect_refusals;

// Element (r, c) holds 10 r + c.
Matrix<double> numbered(long rows, long cols) {
  Matrix<double> m(rows, cols);
  for (long r = 0; r < rows; r++)
    for (long c = 0; c < cols; c++) m(r, c) = 10.0 * r + c;
  return m;
}

List<std::size_t> indices(std::vector<std::size_t> values) {
  List<std::size_t> list;
  // Built by appending, so the indices keep the given order, including repeats and descending
  // values.
  for (std::size_t v : values) list.push_back(v);
  return list;
}

// The elements a view presents, in its row-major order.
template <class V>
std::vector<typename V::value_type> walked(const V& view) {
  // Uses only begin(), end() and the increment, so the same helper serves matrix views, columns
  // and diagonals.
  std::vector<typename V::value_type> out;
  for (auto it = view.begin(); it != view.end(); ++it) out.push_back(*it);
  return out;
}

TEST(IndirectMatrix, SelectionForms) {
  const Matrix<double> m = numbered(3, 4);
  // Rows are out of order and column 3 appears twice, so the expected values show that a view
  // keeps both the order and the repeats of its indices.
  const List<std::size_t> rows = indices({2, 0});
  const List<std::size_t> cols = indices({3, 1, 3});
  struct Case {
    const char* name;
    std::vector<double> got;
    std::size_t rows, cols;
    std::vector<double> want;
  };
  // Rows 1 and 2 crossed with columns 3, 1, 3 present 13, 11, 13 and then 23, 21, 23.
  const auto view_rr = m(range(1, 2), cols);
  // An empty range means every row or column here, unlike in a list, where it selects nothing.
  const auto view_lr = m(rows, range());
  const auto view_ll = m(rows, cols);
  const auto view_bb = m(static_cast<const BaseList<std::size_t>&>(rows),
                         static_cast<const BaseList<std::size_t>&>(cols));
  // The row list serves as the column selection in this view: columns 2 and 0 of all three rows.
  const auto view_rs = m(range(), static_cast<const BaseList<std::size_t>&>(rows));
  const Case cases[] = {
      {"range, list", walked(view_rr), view_rr.rows(), view_rr.cols(), {13, 11, 13, 23, 21, 23}},
      {"list, empty range",
       walked(view_lr),
       view_lr.rows(),
       view_lr.cols(),
       {20, 21, 22, 23, 0, 1, 2, 3}},
      {"list, list", walked(view_ll), view_ll.rows(), view_ll.cols(), {23, 21, 23, 3, 1, 3}},
      {"view, view", walked(view_bb), view_bb.rows(), view_bb.cols(), {23, 21, 23, 3, 1, 3}},
      {"range, view copied",
       walked(view_rs),
       view_rs.rows(),
       view_rs.cols(),
       {2, 0, 12, 10, 22, 20}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
    // The shape is checked through its product here, and single dimensions are checked after the
    // loop.
    EXPECT_EQ(c.rows * c.cols, c.want.size()) << c.name;
  }
  // range(3, 2) is the empty range: every row.
  EXPECT_EQ(walked(m(range(3, 2), cols)), walked(m(range(), cols)));
  EXPECT_EQ(view_rr.rows(), 2u);
  EXPECT_EQ(view_lr.cols(), 4u);
  EXPECT_EQ(view_rs.cols(), 2u);
}

TEST(IndirectMatrix, IndexCopiesAndReferences) {
  const Matrix<double> m = numbered(2, 3);
  List<std::size_t> rows = indices({1});
  List<std::size_t> cols = indices({0, 2});
  const auto copied = m(rows, cols);
  // Both indices are passed as BaseList, so this view refers to the caller's lists, which must
  // outlive it.
  const auto referred = m(static_cast<const BaseList<std::size_t>&>(rows),
                          static_cast<const BaseList<std::size_t>&>(cols));
  // Combined with a range, even a BaseList is copied into the view, so later changes to cols do
  // not reach it.
  const auto scratch = m(range(), static_cast<const BaseList<std::size_t>&>(cols));
  // After these two changes the referring view selects row 0 with columns 0 and 1, giving 0 and 1.
  // The other two keep the indices they were made with.
  rows(0) = 0;
  cols(1) = 1;
  EXPECT_EQ(walked(copied), (std::vector<double>{10, 12}));
  EXPECT_EQ(walked(referred), (std::vector<double>{0, 1}));
  EXPECT_EQ(walked(scratch), (std::vector<double>{0, 2, 10, 12}));
}

TEST(IndirectMatrix, Refusals) {
  Matrix<double> m = numbered(3, 2);
  const Matrix<double> undefined;
  const List<std::size_t> none;
  // Valid as rows of the 3 x 2 matrix but not as columns. Where it stands for the columns beside a
  // bad row range, the expected text names the rows, so rows are checked first.
  const List<std::size_t> two = indices({0, 2});
  const List<std::size_t> beyond_rows = indices({0, 3});
  const List<std::size_t> beyond_cols = indices({2});
  expect_refusals({
      {"undefined matrix", [&] { undefined(range(), two); }, "Undefined", "Matrix<T>::vector"},
      {"no rows", [&] { m(none, range()); }, "Invalid parameter", "IndirectMatrix cannot be null"},
      {"no columns", [&] { m(range(), none); }, "Invalid parameter",
       "IndirectMatrix cannot be null"},
      {"row index beyond", [&] { m(beyond_rows, range()); }, "Bad index",
       "IndirectMatrix rows (requested element 3 when object has only 3 elements)"},
      {"column index beyond", [&] { m(two, beyond_cols); }, "Bad index",
       "IndirectMatrix columns (requested element 2 when object has only 2 elements)"},
      {"row range beyond", [&] { m(range(1, 3), two); }, "Bad index",
       "IndirectMatrix rows (requested element 3 when object has only 3 elements)"},
      {"row range from a negative start", [&] { m(range(-1, 0), two); }, "Bad index",
       "IndirectMatrix rows (requested element -1 when object has only 3 elements)"},
      {"2x3 into a 3x2 view",
       [&] {
         // Both shapes hold six elements, so comparing counts alone would let this through. Rows
         // and columns have to match separately.
         m(range(), indices({0, 1})) = numbered(2, 3);
       },
       "Mismatch", "IndirectMatrix::create"},
      {"undefined into a view", [&] { m(two, range()) = Matrix<double>(); }, "Undefined",
       "Matrix<T>::vector"},
      {"view from its own matrix", [&] { m(two, range()) = m; }, "Input used as output", "assign"},
      {"matrix from a view of itself", [&] { m = m(two, range()); }, "Input used as output",
       "assign"},
      {"column beyond", [&] { m(range(), 2); }, "Bad index",
       "column (requested element 2 when object has only 2 elements)"},
      {"column rows beyond", [&] { m(range(2, 3), 0); }, "Bad index",
       "rows (requested element 3 when object has only 3 elements)"},
      {"column of an undefined matrix", [&] { undefined(range(), 0); }, "Undefined",
       "Matrix<T>::vector"},
  });
  // No refused call may change the matrix. This matters most for assigning it a view of itself,
  // where resizing first would destroy the source.
  EXPECT_EQ(elements(m), elements(numbered(3, 2)));
  EXPECT_EQ(m.rows(), 3u);
}

TEST(IndirectMatrix, CopyToAndFromAView) {
  Matrix<complex> m(3, 3, complex(0, 0));
  const List<std::size_t> corners = indices({0, 2});
  Matrix<complex> block(2, 2);
  // Filled through the contiguous row-major storage: (0, 0), (0, 1), (1, 0), (1, 1) get real parts
  // 1 to 4.
  for (int i = 0; i < 4; i++) block.begin()[i] = complex(i + 1, -(i + 1));
  // Block element (i, j) goes to row corners(i) and column corners(j), so the four values land in
  // the corners of the 3 x 3 matrix.
  m(corners, corners) = block;
  EXPECT_EQ(m(0, 0), complex(1, -1));
  EXPECT_EQ(m(0, 2), complex(2, -2));
  EXPECT_EQ(m(2, 0), complex(3, -3));
  EXPECT_EQ(m(2, 2), complex(4, -4));
  // The elements between the selected rows and columns must stay as they were.
  EXPECT_EQ(m(1, 1), complex(0, 0));
  EXPECT_EQ(m(0, 1), complex(0, 0));

  // An empty destination is never a clash and takes the view's shape.
  Matrix<complex> copy;
  copy = m(corners, range());
  ASSERT_EQ(copy.rows(), 2u);
  ASSERT_EQ(copy.cols(), 3u);
  EXPECT_EQ(copy(1, 2), complex(4, -4));
  // A destination of another shape is re-created.
  Matrix<complex> resized(1, 1, complex(9, 9));
  // Rows 1 and 2 with columns 0 and 2: row 1 is still zero at this point, and (1, 1) of the result
  // comes from m(2, 2).
  resized = m(range(1, 2), corners);
  ASSERT_EQ(resized.rows(), 2u);
  ASSERT_EQ(resized.cols(), 2u);
  EXPECT_EQ(resized(1, 1), complex(4, -4));
  EXPECT_EQ(resized(0, 0), complex(0, 0));

  // Filling, and view from view of another matrix.
  m(range(1, 1), corners) = complex(5, 5);
  EXPECT_EQ(m(1, 0), complex(5, 5));
  EXPECT_EQ(m(1, 2), complex(5, 5));
  Matrix<complex> other(2, 2, complex(0, 0));
  // The target columns are swapped, so the first source column is written to column 1: (1,-1)
  // arrives at (0, 1) and (2,-2) at (0, 0).
  other(range(), indices({1, 0})) = m(corners, corners);
  EXPECT_EQ(other(0, 0), complex(2, -2));
  EXPECT_EQ(other(0, 1), complex(1, -1));
}

TEST(IndirectMatrix, BooleanMaskWrittenFromAMatrix) {
  Matrix<bool> mask(3, 3, false);
  const List<std::size_t> states = indices({2, 0});
  // Bound as a BaseList reference, so the mask view refers to the indices in states instead of
  // copying them.
  const BaseList<std::size_t>& selection = states;
  mask(selection, selection) = Matrix<bool>(2, 2, true);
  // True exactly where both row and column are 0 or 2. Row 1 and column 1 are not selected and
  // stay false.
  const std::vector<bool> want = {true, false, true, false, false, false, true, false, true};
  EXPECT_EQ(elements(mask), want);
}

TEST(IndirectMatrix, IteratorWrapsOverRows) {
  Matrix<double> m = numbered(4, 5);
  // Position p of the view is entry p / 2 of the rows and p % 2 of the columns, so position 5 is
  // row 2, column 0. The view keeps copies of these List indices, so it stays usable after the
  // temporaries are gone.
  auto view = m(indices({3, 1, 2}), indices({4, 0}));
  auto it = view.begin();
  EXPECT_EQ(&*it, &m(3, 4));
  EXPECT_EQ(&it[1], &m(3, 0));
  EXPECT_EQ(&it[2], &m(1, 4));
  EXPECT_EQ(&it[5], &m(2, 0));
  // A jump that is not a multiple of the row length has to carry into the row: 3 = 1 * 2 + 1 leads
  // to the second selected row and second selected column.
  it += 3;
  EXPECT_EQ(&*it, &m(1, 0));
  ++it;
  EXPECT_EQ(&*it, &m(2, 4));
  EXPECT_EQ(it - view.begin(), 4);
  EXPECT_EQ(view.end() - view.begin(), 6);
  // Takes the row and column positions within the view, not those of the matrix: (0, 1) means the
  // first selected row, 3, and the second selected column, 0.
  it.set(0, 1);
  EXPECT_EQ(&*it, &m(3, 0));
}

TEST(MatrixViews, ColumnsAreStridedViewsOfTheStorage) {
  Matrix<double> m = numbered(3, 4);
  // A plain number for the column gives a one-dimensional view with the row length as its stride.
  // Column 2 from row 1 starts at 1 * 4 + 2 = 6 and continues at 10.
  const auto part = m(range(1, 2), 2);
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(&*part.begin(), m.begin() + 6);
  EXPECT_EQ(&part.begin()[1], m.begin() + 10);
  const auto whole = m(range(), 2);
  EXPECT_EQ(walked(whole), (std::vector<double>{2, 12, 22}));
  EXPECT_EQ(&whole.begin()[2], m.begin() + 10);
  const auto last = m(range(), 3);
  EXPECT_EQ(walked(last), (std::vector<double>{3, 13, 23}));

  // The kernels through a column.
  m(range(), 1) = 0.5;
  m(range(0, 1), 3) += List<double>(2, 100.0);
  // Taken after 100 was added to the first two rows of column 3, so it holds 103, 113 and 23.
  List<double> copy;
  copy = m(range(), 3);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy(0), 103);
  EXPECT_EQ(copy(1), 113);
  EXPECT_EQ(copy(2), 23);
  m(range(), 0) *= -1.0;
  // Adds twice the copy to column 2: 2 + 206, 12 + 226 and 22 + 46.
  Mla(m(range(), 2), 2.0, copy);
  // Column 0 was multiplied by -1, which makes its first element -0.0. That compares equal to 0.0,
  // so the sign is not really tested.
  const std::vector<double> want = {-0.0,       0.5, 2 + 206.0, 103, -10,       0.5,
                                    12 + 226.0, 113, -20,       0.5, 22 + 46.0, 23};
  EXPECT_EQ(elements(m), want);
  EXPECT_EQ(sum(m(range(), 1)), 1.5);

  // A column into another column of the same matrix: both views start at different
  // elements, so this is no clash.
  m(range(), 0) = m(range(), 1);
  EXPECT_EQ(m(2, 0), 0.5);
}

TEST(MatrixViews, Diagonals) {
  Matrix<double> m = numbered(3, 3);
  // Offset 0 is the main diagonal, positive offsets lie above it and negative ones below. Each
  // step away shortens the diagonal by one: in a 3 x 3 matrix offset -2 leaves only element (2,
  // 0).
  EXPECT_EQ(walked(diag(m, 0)), (std::vector<double>{0, 11, 22}));
  EXPECT_EQ(walked(diag(m, 1)), (std::vector<double>{1, 12}));
  EXPECT_EQ(walked(diag(m, -2)), (std::vector<double>{20}));
  const IndirectList<double, slice> corner = diag(m, 2);
  ASSERT_EQ(corner.size(), 1u);
  EXPECT_EQ(&*corner.begin(), &m(0, 2));
  // The diagonal is a view, so assigning to it writes to the matrix. The list must have the length
  // of that diagonal, here 2.
  diag(m, -1) = List<double>(2, -1.0);
  EXPECT_EQ(m(1, 0), -1);
  EXPECT_EQ(m(2, 1), -1);
  const Matrix<double>& constant = m;
  EXPECT_EQ(sum(diag(constant, 0)), 33);
  // The offsets of a 3 x 3 matrix run from -2 to 2, so 3 is the first one refused. An undefined
  // matrix is reported separately from one that is not square.
  expect_refusals({
      {"diag 3 of 3x3", [&] { diag(m, 3); }, "Bad index", "diag"},
      {"diag of 2x3", [] { diag(numbered(2, 3), 0); }, "Matrix is not square/undefined", "diag"},
      {"diag of undefined", [] { diag(Matrix<double>(), 0); }, "Undefined", "issquare"},
  });

  // The real parts of a complex diagonal, through the storage read as doubles.
  Matrix<complex> z(2, 2, complex(0, 7));
  z(0, 0) = complex(1, 2);
  z(1, 1) = complex(3, 4);
  // Four complex elements are eight doubles, with the real parts at even positions.
  BaseList<double> parts(8, reinterpret_cast<double*>(z.begin()));
  // The next diagonal element is one row and one column further, 2 + 1 = 3 complex values or 6
  // doubles away. The slice therefore reads doubles 0 and 6.
  EXPECT_EQ(walked(parts(slice(0, 2, 2 * 2 + 2))), (std::vector<double>{1, 3}));
}

}  // namespace indirectmatrix_test
}  // namespace korvex
