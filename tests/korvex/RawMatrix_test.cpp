// Construction, element layout, shape refusal and row-major walking of strided views.
#include "korvex/RawMatrix"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/Matrix"
#include "korvex/complex"
#include "korvex/range"

namespace korvex {
namespace rawmatrix_test {

// Views with a distance between rows are laid over arrays, vectors and matrices, and the tests
// compare addresses as well as values to show that element (i, j) is the one at i * step + j of
// storage the view does not own. Writes go through the view and are read back from the storage
// beneath. Most checks run from tables of cases; for refusals these give the exact message, and
// the test fails if nothing is thrown.
struct StepCase {
  const char* name;
  size_t rows, cols, step;
  const char* refused;  // InvalidParameter message, or nullptr when accepted
  size_t expected_step;
};

TEST(RawMatrix, ConstructionSetsStep) {
  // A step of 0 is replaced by the number of columns, and any other step must be at least that
  // number. With no columns, 0 is therefore a valid final step. The expected step of a refused
  // case is not read.
  const StepCase cases[] = {
      {"step 0 means cols", 2, 3, 0, nullptr, 3},
      {"step equal to cols", 2, 3, 3, nullptr, 3},
      {"wider step", 2, 3, 10, nullptr, 10},
      {"one column, step 0", 4, 1, 0, nullptr, 1},
      {"empty", 0, 0, 0, nullptr, 0},
      {"rows without columns", 3, 0, 0, nullptr, 0},
      {"step one below cols", 2, 3, 2, "RawMatrix: data step is less than number of columns!", 0},
      {"step 1 for 5 cols", 1, 5, 1, "RawMatrix: data step is less than number of columns!", 0},
  };
  double storage[64] = {};
  for (const StepCase& c : cases) {
    if (c.refused) {
      try {
        RawMatrix<double> view(c.rows, c.cols, storage, c.step);
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const InvalidParameter& exc) {
        EXPECT_STREQ(exc.message(), c.refused) << c.name;
      }
      continue;
    }
    const RawMatrix<double> view(c.rows, c.cols, storage, c.step);
    EXPECT_EQ(view.rows(), c.rows) << c.name;
    EXPECT_EQ(view.cols(), c.cols) << c.name;
    EXPECT_EQ(view.step(), c.expected_step) << c.name;
    EXPECT_EQ(view.vector(), storage) << c.name;
  }
}

TEST(RawMatrix, ElementsOfASubBlockLieAtRowTimesStepPlusColumn) {
  // The 3 x 2 block at (1, 2) of a 4 x 5 row-major matrix.
  std::vector<complex> whole(20);
  // Each element carries its own index in both parts, with opposite signs, so a wrong offset or a
  // mixed-up imaginary part shows in the value.
  for (size_t n = 0; n < whole.size(); ++n) whole[n] = complex(double(n), -double(n));
  // The view starts at index 1 * 5 + 2 = 7, and its step is the width of the whole matrix, not
  // that of the block. Element (2, 1) is then 7 + 2 * 5 + 1 = 18, the same as 3 * 5 + 3.
  RawMatrix<complex> block(3, 2, whole.data() + 1 * 5 + 2, 5);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 2; ++j) {
      EXPECT_EQ(&block(i, j), &whole[(1 + i) * 5 + 2 + j]) << i << "," << j;
      EXPECT_EQ(block(i, j), complex(double((1 + i) * 5 + 2 + j), -double((1 + i) * 5 + 2 + j)));
    }
  block(2, 1) = complex(-1, 1);
  EXPECT_EQ(whole[3 * 5 + 3], complex(-1, 1));
  const RawMatrix<complex>& constant = block;
  EXPECT_EQ(&constant(0, 1), &whole[8]);
}

TEST(RawMatrix, ViewsOfAMatrix) {
  // 4 x 5 matrix holding 0, 1, 2, ... in storage order.
  Matrix<double> m(4, 5);
  for (size_t n = 0; n < 20; ++n) m.begin()[n] = double(n);
  struct Case {
    const char* name;
    RawMatrix<double> view;
    size_t rows, cols, first;  // first: storage index of element (0, 0)
  };
  // Ranges include both ends, so range(2, 4) is three columns. The first index is row * 5 + column
  // of the top left element: 1 * 5 + 2 = 7 for the second case, 1 * 5 + 1 = 6 for the diagonal
  // block 1-3.
  const Case cases[] = {
      {"whole", RawMatrix<double>(m), 4, 5, 0},
      {"rows 1-2, cols 2-4", RawMatrix<double>(m, range(1, 2), range(2, 4)), 2, 3, 7},
      {"one element", RawMatrix<double>(m, range(3, 3), range(4, 4)), 1, 1, 19},
      {"diagonal block 1-3", RawMatrix<double>(m, range(1, 3)), 3, 3, 6},
      {"diagonal block 0-0", RawMatrix<double>(m, range(0, 0)), 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.view.rows(), c.rows) << c.name;
    EXPECT_EQ(c.view.cols(), c.cols) << c.name;
    // The step is the column count of the matrix for every view, even one of a single element.
    EXPECT_EQ(c.view.step(), 5u) << c.name;
    EXPECT_EQ(c.view.vector(), m.begin() + c.first) << c.name;
    for (size_t i = 0; i < c.rows; ++i)
      for (size_t j = 0; j < c.cols; ++j)
        EXPECT_EQ(c.view(i, j), double(c.first + 5 * i + j)) << c.name << " " << i << "," << j;
  }
  // Writing through a view changes the matrix.
  RawMatrix<double> block(m, range(2, 3), range(0, 1));
  // Element (1, 1) of the block at (2, 0) is element (3, 1) of the matrix.
  block(1, 1) = -1;
  EXPECT_EQ(m(3, 1), -1);
  // A view of a const matrix reads the same storage.
  const Matrix<double>& constant = m;
  EXPECT_EQ(RawMatrix<double>(constant).vector(), m.begin());
}

TEST(RawMatrix, ViewsOfAnUndefinedMatrixAreRefused) {
  Matrix<complex> undefined;
  Matrix<complex> rows_only(3, 0);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each construction is wrapped in a function so that it throws inside the try below and not
  // while the table is being built. The braces in the first two matter: with parentheses the
  // statement would declare a new variable named after the matrix instead of making a view of it.
  const Case cases[] = {
      {"whole", [&] { RawMatrix<complex>{undefined}; }},
      {"whole, 3 x 0", [&] { RawMatrix<complex>{rows_only}; }},
      {"sub-block", [&] { RawMatrix<complex>(undefined, range(0, 0), range(0, 0)); }},
      {"diagonal block", [&] { RawMatrix<complex>(undefined, range(0, 0)); }},
  };
  for (const Case& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Undefined& exc) {
      // The message names the matrix's own accessor: the refusal comes from asking the matrix for
      // its data, and a matrix with rows but no columns is refused in the same way.
      EXPECT_STREQ(exc.message(), "Matrix<T>::vector") << c.name;
    }
  }
  // The ranges are not compared with the matrix, but the step still bounds the width.
  Matrix<double> m(2, 3, 0.0);
  try {
    // Columns 0 to 3 make a width of 4 against a step of 3, so the constructor's step check
    // refuses the view.
    RawMatrix<double>(m, range(0, 0), range(0, 3));
    ADD_FAILURE() << "4 columns of a 3-column matrix accepted";
  } catch (const InvalidParameter& exc) {
    EXPECT_STREQ(exc.message(), "RawMatrix: data step is less than number of columns!");
  }
}

TEST(RawMatrix, RowIsTheWholeStorageAsOneList) {
  double storage[6] = {1, 2, 3, 4, 5, 6};
  // Without a step the rows lie directly behind one another, so the list of 2 * 3 elements has no
  // gaps and its index 5 is element (1, 2).
  RawMatrix<double> view(2, 3, storage);
  BaseList<double> all = view.row();
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(all.vector(), storage);
  all(5) = -6;
  EXPECT_EQ(view(1, 2), -6);
  EXPECT_EQ(RawMatrix<double>(3, 0, storage).row().size(), 0u);
}

TEST(RawMatrix, CreateAcceptsOnlyItsOwnShape) {
  std::vector<double> storage(6, 1.5);
  const RawMatrix<double> view(2, 3, storage.data());
  // A view cannot be resized, so create only compares shapes. It can be called on a const view,
  // and a matching call leaves the elements as they were.
  view.create(2, 3);
  EXPECT_EQ(view.rows(), 2u);
  EXPECT_EQ(view.cols(), 3u);
  EXPECT_EQ(storage, std::vector<double>(6, 1.5));

  struct Case {
    const char* name;
    size_t rows, cols;
    const char* message;
  };
  // The 1x6 case holds as many elements as the view, which shows that rows and columns are
  // compared and not their product.
  const Case cases[] = {
      {"transposed", 3, 2, "RawMatrix::create (3x2 matrix vs. 2x3)"},
      {"same count, other rows", 1, 6, "RawMatrix::create (1x6 matrix vs. 2x3)"},
      {"one more column", 2, 4, "RawMatrix::create (2x4 matrix vs. 2x3)"},
      {"empty", 0, 0, "RawMatrix::create (0x0 matrix vs. 2x3)"},
  };
  for (const Case& c : cases) {
    try {
      view.create(c.rows, c.cols);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Mismatch& exc) {
      EXPECT_STREQ(exc.message(), c.message) << c.name;
      EXPECT_STREQ(exc.kind(), "Mismatch") << c.name;
    }
  }
  EXPECT_EQ(storage, std::vector<double>(6, 1.5));
}

TEST(RawMatrix, IteratorWalksTheBlockRowByRow) {
  // 2 x 3 block with step 5: elements 0,1,2 then 5,6,7 of the storage.
  std::vector<double> storage(10);
  // Each element equals its index, so the values collected below are the offsets visited; 3 and 4
  // lie between the rows and must not appear.
  std::iota(storage.begin(), storage.end(), 0.0);
  RawMatrix<double> view(2, 3, storage.data(), 5);
  std::vector<double> seen;
  for (double x : view) seen.push_back(x);
  EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 5, 6, 7}));

  // Stepping back from the end must land on the last element, offset 7, and later go from offset 5
  // to 2 across the gap.
  auto it = view.end();
  std::vector<double> backwards;
  while (it != view.begin()) backwards.push_back(*--it);
  EXPECT_EQ(backwards, (std::vector<double>{7, 6, 5, 2, 1, 0}));

  auto pos = view.begin();
  pos++;
  pos++;
  // The postfix form returns the old position, still at column 2, while pos itself moves to the
  // start of the next row and not to a column 3.
  auto at_end_of_row = pos++;
  EXPECT_EQ(at_end_of_row.row(), 0u);
  EXPECT_EQ(at_end_of_row.col(), 2u);
  EXPECT_EQ(pos.row(), 1u);
  EXPECT_EQ(pos.col(), 0u);
  *pos = -1;
  EXPECT_EQ(storage[5], -1);

  const RawMatrix<double>& constant = view;
  EXPECT_EQ(*constant.begin(), 0.0);
}

TEST(RawMatrix, EmptyViewsHaveNothingToWalk) {
  double storage[4] = {};
  const RawMatrix<double> no_rows(0, 3, storage);
  // Three rows without columns still hold no element, so begin must equal end; otherwise a loop
  // over the view would read storage that is not part of it.
  const RawMatrix<double> no_cols(3, 0, storage);
  EXPECT_TRUE(no_rows.begin() == no_rows.end());
  EXPECT_TRUE(no_cols.begin() == no_cols.end());
}

}  // namespace rawmatrix_test
}  // namespace korvex
