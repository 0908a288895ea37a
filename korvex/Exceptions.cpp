// Printing of exceptions and the messages of the detail-building constructors.
#include "korvex/Exceptions"

#include <iostream>
#include <sstream>

#include "korvex/ostream_controller"

namespace korvex {

// With context "solve" and detail "3 vs. 4" the message becomes "solve (3 vs. 4)"; a null or empty
// context leaves the detail alone.
void MatrixException::set_detail(const char* context, const std::string& detail) {
  if (context && *context)
    message_ = std::string(context) + " (" + detail + ")";
  else
    message_ = detail;
}

std::ostream& operator<<(std::ostream& ostr, const MatrixException& exc) {
  ostr << exc.kind();
  // An empty message drops the colon too, leaving just the kind on the line.
  if (*exc.message()) ostr << ": " << exc.message();
  ostr << '\n';
  ostr.flush();
  return ostr;
}

void detail::throw_argument_clash(const char* context) { throw ArgumentClash(context); }

namespace {

// Indices are zero-based in the code but shown in the base set for standard error: with an
// indexbase of 1, element 0 is reported as 1.
long shown_index(long index) { return index + get_ostream_controller(std::cerr).indexbase; }

}  // namespace

// The standard base class is built before the detail text exists and so receives only the context;
// set_detail completes the message in the body. The other constructors here that build a detail
// work the same way.
BadRank::BadRank(const char* context, int rank, int highest)
    : MatrixException("Bad rank"), std::invalid_argument(detail::text_or_empty(context)) {
  std::ostringstream detail;
  // The order of the tests matters: rank 1 with highest 2 is a gap among the ranks, while rank 0
  // with highest -1 fails this test and is reported as an undefined tensor.
  if (rank < highest)
    detail << "requested rank " << rank << " is missing";
  else if (highest < 0)
    detail << "rank " << rank << " requested when tensor is undefined";
  else
    detail << "rank " << rank << " requested when maximum rank is " << highest;
  set_detail(context, detail.str());
}

// The shapes appear as rows by columns, for example "2x3 matrix vs. 4x5".
Mismatch::Mismatch(const char* context, size_t rows1, size_t cols1, size_t rows2, size_t cols2)
    : MatrixException("Mismatch"), std::domain_error(detail::text_or_empty(context)) {
  std::ostringstream detail;
  detail << rows1 << 'x' << cols1 << " matrix vs. " << rows2 << 'x' << cols2;
  set_detail(context, detail.str());
}

Mismatch::Mismatch(const char* context, size_t size1, size_t size2)
    : MatrixException("Mismatch"), std::domain_error(detail::text_or_empty(context)) {
  std::ostringstream detail;
  detail << size1 << " vs. " << size2;
  set_detail(context, detail.str());
}

// Only the index is shifted to the display base; count stays a plain number of elements. Index 3
// of 3 elements, with an indexbase of 1, reads "requested element 4 when object has only 3
// elements".
BadIndex::BadIndex(const char* context, long index, size_t count)
    : MatrixException("Bad index"), std::out_of_range(detail::text_or_empty(context)) {
  std::ostringstream detail;
  detail << "requested element " << shown_index(index) << " when object ";
  if (count == 0)
    detail << "is empty";
  else
    detail << "has only " << count << " element" << (count > 1 ? "s" : "");
  set_detail(context, detail.str());
}

BadIndex::BadIndex(const char* context, long row, size_t rows, long col, size_t cols)
    : MatrixException("Bad index"), std::out_of_range(detail::text_or_empty(context)) {
  std::ostringstream detail;
  detail << "requested element " << shown_index(row) << ',' << shown_index(col) << " when ";
  // One zero dimension is enough for the matrix to be called undefined, so a shape such as 0x5 is
  // not printed.
  if (rows && cols)
    detail << "matrix is " << rows << 'x' << cols;
  else
    detail << "matrix is undefined";
  set_detail(context, detail.str());
}

BadIndex::BadIndex(const char* context, long index1, size_t count1, long index2, size_t count2,
                   long index3, size_t count3)
    : MatrixException("Bad index"), std::out_of_range(detail::text_or_empty(context)) {
  std::ostringstream detail;
  detail << "requested element " << shown_index(index1) << ',' << shown_index(index2) << ','
         << shown_index(index3) << " when ";
  if (count1 && count2 && count3)
    detail << "matrix is " << count1 << 'x' << count2 << 'x' << count3;
  else
    detail << "matrix is undefined";
  set_detail(context, detail.str());
}

}  // namespace korvex
