// The data set: empty, row-list and matrix forms, their states, arithmetic between them and
// the printed structure.
#include "sim/processing/DataStore.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "korvex/Exceptions"

namespace datastore_test {

using korvex::complex;

// Element i is (start + i, -i), so ramp(4) holds (1,0), (2,-1), (3,-2), (4,-3). The expected sums
// further down are worked out from these values.
korvex::List<complex> ramp(size_t n, double start = 1.0) {
  korvex::List<complex> row(n);
  for (size_t i = 0; i < n; ++i)
    row(i) = complex(start + static_cast<double>(i), -static_cast<double>(i));
  return row;
}

// Lengths are compared first, so b is not indexed past its end. Exact comparison is fine here
// because the values are small whole numbers, which doubles hold and add without rounding.
bool same_values(const korvex::BaseList<complex>& a, const korvex::BaseList<complex>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a(i) != b(i)) return false;
  return true;
}

std::string structure_of(const DataStore& data) {
  std::ostringstream ostr;
  data.print_structure(ostr);
  return ostr.str();
}

// Takes any type with a stream operator; the tests use it for data sets and for processing states.
std::string printed(const auto& object) {
  std::ostringstream ostr;
  ostr << object;
  return ostr.str();
}

// Separates two conditions: a new data set is undefined and refuses to give its rows, while
// clear() makes it a defined set with zero rows, so empty() turns false.
TEST(DataStore, EmptyAndCleared) {
  DataStore data;
  EXPECT_TRUE(data.empty());
  EXPECT_THROW(data.rows(), korvex::Undefined);
  EXPECT_THROW(data.row(), korvex::Undefined);
  EXPECT_THROW(data.rowlist(), korvex::Failed);
  EXPECT_EQ(printed(data), "<empty>\n");
  EXPECT_THROW(structure_of(data), korvex::Failed);
  data.clear();
  EXPECT_FALSE(data.empty());
  EXPECT_EQ(data.rows(), 0u);
  EXPECT_EQ(structure_of(data), "\n");
  EXPECT_EQ(printed(data), "[Empty]\n");
}

// Widths and references are given in Hz and printed in kHz: 10000 becomes 10 and 500 becomes 0.5.
// A width of 0 prints as undefined, and the third value, 4e8, does not appear in the text.
TEST(DataStore, StatesPrint) {
  const struct {
    processing_state state;
    const char* text;
  } cases[] = {
      {processing_state(true, 10000.0), "Spectral width: 10 kHz (time domain)"},
      {processing_state(false, 0.0), "Spectral width: <undefined> (frequency domain)"},
      {processing_state(false, 2000.0, 4e8, 500.0),
       "Spectral width: 2 kHz  Reference: 0.5 kHz (frequency domain)"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(c.state), c.text);
  // The two states differ in the last value only, so the comparison has to include it.
  EXPECT_NE(processing_state(true, 1.0, 2.0, 3.0), processing_state(true, 1.0, 2.0, 4.0));
  EXPECT_EQ(processing_state(true, 1.0, 2.0, 3.0), processing_state(true, 1.0, 2.0, 3.0));
}

TEST(DataStore, RowListKeepsAStatePerRow) {
  DataStore data;
  data.push_back(ramp(4), processing_state(true, 1000.0));
  // A second row of another length keeps the set a row list; row() without an index then gives all
  // 4 + 2 = 6 values as one flat list.
  data.push_back(ramp(2, 10.0), processing_state(false, 2000.0));
  EXPECT_FALSE(data.is2D());
  EXPECT_EQ(data.rows(), 2u);
  EXPECT_EQ(data.row(1)(0), complex(10.0, 0.0));
  EXPECT_EQ(data.row().size(), 6u);
  EXPECT_FALSE(data.state(1).istime);
  EXPECT_THROW(data.state(2), korvex::BadIndex);
  EXPECT_THROW(data.row(2), korvex::BadIndex);
  // The printed text counts rows from 1, while state() and row() count from 0, so index 2 is
  // already out of range above.
  EXPECT_EQ(structure_of(data),
            "4,2\nData row/dimension 1: Spectral width: 1 kHz (time domain)\n"
            "Data row/dimension 2: Spectral width: 2 kHz (frequency domain)\n");
  korvex::List<size_t> lengths;
  data.row_lengths(lengths);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_EQ(lengths(0), 4u);
  EXPECT_EQ(lengths(1), 2u);
  // Appends a row of three zeros.
  data.push_back(3, complex(0.0), processing_state());
  EXPECT_EQ(data.rows(), 3u);
  // Assigning one number overwrites the values but keeps the rows and their states, as the width
  // of row 1 checks below.
  data = complex(2.0, 1.0);
  for (size_t i = 0; i < data.row().size(); ++i) EXPECT_EQ(data.row()(i), complex(2.0, 1.0));
  EXPECT_EQ(data.state(1).sw, 2000.0);
}

TEST(DataStore, MatrixAndStructures) {
  korvex::Matrix<complex> m(3, 128, complex(1.0));
  // Two states for three rows: a matrix does not carry one state per row as a row list does.
  korvex::List<processing_state> states;
  states.push_back(processing_state(true, 500.0));
  states.push_back(processing_state(true, 10000.0));
  DataStore data;
  data.assign(m, states);
  EXPECT_TRUE(data.is2D());
  EXPECT_EQ(data.rows(), 3u);
  EXPECT_THROW(data.push_back(4, complex(0.0), processing_state()), korvex::Failed);
  // The first nine characters cover the size, the line break and the start of the first state
  // line; the rest is not checked.
  EXPECT_EQ(structure_of(data).substr(0, 9), "3 x 128\nD");
  DataStore copy;
  copy.push_back(ramp(5), processing_state(false, 1.0));
  // Only the shape is taken over: copy becomes 3 x 128 but keeps its own single state with width
  // 1, not the two states of data.
  copy.duplicate_structure(data);
  EXPECT_TRUE(copy.is2D());
  EXPECT_EQ(copy.matrix().rows(), 3u);
  EXPECT_EQ(copy.matrix().cols(), 128u);
  ASSERT_EQ(copy.states().size(), 1u);
  EXPECT_EQ(copy.state(0).sw, 1.0);
  copy.duplicate_structure(DataStore());
  EXPECT_TRUE(copy.empty());
  // Row lists 128,64 and 64,128 differ.
  DataStore a, b;
  a.push_back(ramp(128), processing_state());
  a.push_back(ramp(64), processing_state());
  b.push_back(ramp(64), processing_state());
  b.push_back(ramp(128), processing_state());
  // Both sets have two rows and 192 values in total, so only comparing the lengths row by row
  // tells them apart.
  EXPECT_FALSE(a.same_structure(b));
  EXPECT_TRUE(a.same_structure(a));
  EXPECT_THROW(a.same_structure(DataStore()), korvex::Undefined);
}

TEST(DataStore, AdditionAndSubtraction) {
  DataStore source;
  source.push_back(ramp(4), processing_state(true, 100.0));
  DataStore sum;
  // Adding to an undefined set takes over the source's values and state; subtracting from one
  // throws, as checked next.
  sum += source;
  EXPECT_TRUE(same_values(sum.row(0), source.row(0)));
  EXPECT_EQ(sum.state(0).sw, 100.0);
  DataStore none;
  EXPECT_THROW(none -= source, korvex::Undefined);
  // A one-row matrix and a one-row row list add through their flat data.
  korvex::Matrix<complex> one_row(1, 4, complex(1.0, 1.0));
  DataStore matrix;
  matrix.assign(one_row, korvex::List<processing_state>(1, processing_state()));
  sum += matrix;
  // The last ramp value (4,-3) plus (1,1) gives (5,-2). Subtracting the same matrix afterwards
  // must restore the source exactly.
  EXPECT_EQ(sum.row(0)(3), complex(5.0, -2.0));
  sum -= matrix;
  EXPECT_TRUE(same_values(sum.row(0), source.row(0)));
  // Two rows each: the kinds must agree.
  DataStore rows2;
  rows2.push_back(ramp(4), processing_state());
  rows2.push_back(ramp(4), processing_state());
  DataStore matrix2;
  matrix2.assign(korvex::Matrix<complex>(2, 4, complex(0.0)),
                 korvex::List<processing_state>(1, processing_state()));
  // The sizes agree, 2 x 4 on both sides, so the mismatch comes from adding a matrix to a row list
  // of more than one row.
  EXPECT_THROW(rows2 += matrix2, korvex::Mismatch);
  // A copy given a third row, so this mismatch comes from the row counts; rows2 itself keeps its
  // two rows for the checks below.
  DataStore rows3 = rows2;
  rows3.push_back(ramp(4), processing_state());
  EXPECT_THROW(rows2 += rows3, korvex::Mismatch);
  DataStore twice = rows2;
  twice += rows2;
  // Value 2 of the ramp is (3,-2), doubled to (6,-4).
  EXPECT_EQ(twice.row(1)(2), complex(6.0, -4.0));
  twice -= rows2;
  EXPECT_TRUE(same_values(twice.row(1), rows2.row(1)));
}

}  // namespace datastore_test
