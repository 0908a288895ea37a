// Reading version 4 and version 5 arrays into lists, matrices, lists of matrices and texts.
#include "korvex/matlab_readers"

#include <cstdint>
#include <string>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/byteorder"
#include "korvex/detail/matlab_read_data.h"
#include "korvex/detail/matlab_warnings.h"
#include "korvex/matlab_primitives"
#include "korvex/matlab_tags"

namespace korvex {

namespace detail {

// Each branch throws, so control does not come back to the caller. The separate cases exist to
// give a more telling message than the bare type number.
void matlab_refuse_data_type(int type) {
  switch (type) {
    case matlab5::miINT64:
    case matlab5::miUINT64:
      throw Failed("Matlab read: found 64 bit integers in numeric array (non-standard!)");
    case matlab5::miCOMPRESSED:
      throw Failed("Matlab read: compressed data not supported");
    case matlab5::miUTF8:
    case matlab5::miUTF16:
    case matlab5::miUTF32:
      throw Failed("Matlab read: found UTF data in numeric array (non-standard!)");
    default: {
      const std::string message = "Matlab read: unsupported data type: " + std::to_string(type);
      throw Failed(message.c_str());
    }
  }
}

// True when multi-byte values from this file have to be reversed for this machine.
bool swapping(const matlab_controller& controller) {
  return controller.bigendian_file() != is_big_endian;
}

// Reads just the head and leaves the data in the file, so that values can go straight into their
// destination instead of through the tag's buffer. The count is held to what is left of the
// current array, so the item end must be set first, as ReadMATLAB5Header does. The result is the
// controller's own tag, overwritten by the next element read through it.
Matlab5Tag& read_data_tag(matlab_controller& controller) {
  Matlab5Tag& tag = controller.current_tag();
  std::FILE* file = controller.file();
  tag.read_head(file, controller.bigendian_file());
  const long at = std::ftell(file);
  const long room = controller.current_item_end() - at;
  if (tag.count < 0 || tag.count > room) throw FileCorrupt("Matlab5Tag::read_all");
  return tag;
}

}  // namespace detail

namespace {

using detail::ReadMATLAB5Data;

using detail::read_data_tag;
using detail::swapping;

// The values of the next data element, in file order, into a list or a matrix.
template <class T>
void read_part(matlab_controller& controller, List<T>& dest) {
  // dest must already have its final size, since that size, not the tag, sets how many values are
  // asked for.
  const Matlab5Tag& tag = read_data_tag(controller);
  T* start = dest.empty() ? nullptr : dest.vector();
  ReadMATLAB5Data(dest.size(), start, controller.file(), swapping(controller), tag.type, tag.small);
}

template <class T>
void read_part(matlab_controller& controller, Matrix<T>& dest) {
  // The file stores matrices column by column, hence the column iterator: values 1, 2, 3, 4 for a
  // 2 x 2 matrix put 1 and 2 in the first column.
  const Matlab5Tag& tag = read_data_tag(controller);
  std::FILE* file = controller.file();
  if (dest.empty())
    ReadMATLAB5Data(0, static_cast<T*>(nullptr), file, swapping(controller), tag.type, tag.small);
  else
    ReadMATLAB5Data(dest.size(), typename Matrix<T>::column_iterator(dest), file,
                    swapping(controller), tag.type, tag.small);
}

using detail::read_numeric_header;

long as_long(std::size_t n) { return static_cast<long>(n); }

// Shared by the double and bool readers. dest takes its new size before the complex test, so a
// caller that catches NoComplexRead finds it already resized.
template <class T>
void read_real_matrix(matlab_controller& controller, Matrix<T>& dest) {
  ScratchList<std::size_t, 4> dims(2);
  bool iscomplex;
  read_numeric_header(controller, dims, iscomplex);
  dest.create(as_long(dims[0]), as_long(dims[1]));
  if (iscomplex) throw NoComplexRead();
  read_part(controller, dest);
  // Moves past whatever follows the values, so the next read starts at the next array.
  controller.flush();
}

// Joins separately stored parts; a null im gives zero imaginary parts. All matrices must have the
// same shape, because a single flat index runs through them together.
void combine(Matrix<complex>& dest, const Matrix<double>& re, const Matrix<double>* im) {
  if (dest.empty()) return;
  complex* out = dest.vector();
  const double* r = re.vector();
  const double* i = im ? im->vector() : nullptr;
  for (std::size_t k = 0; k < dest.size(); k++) out[k] = complex(r[k], i ? i[k] : 0.0);
}

void combine(List<complex>& dest, const List<double>& re, const List<double>* im) {
  for (std::size_t k = 0; k < dest.size(); k++) dest[k] = complex(re[k], im ? (*im)[k] : 0.0);
}

// Reads a cell array as one matrix per item, or a numeric array as a list of one. Items may differ
// in shape, as each has its own header.
template <class T>
void read_matrix_list(matlab_controller& controller, List<Matrix<T>>& dest) {
  // Kept for the numeric case, which has to go back and read the header again.
  const long start = controller.tell();
  ScratchList<std::size_t, 4> dims(1);
  int kind;
  bool iscomplex;
  ReadMATLAB5Header(controller, dims, kind, iscomplex);
  // Saved here because every item read below sets the controller's item end to its own.
  const long end = controller.current_item_end();
  if (kind == matlab_controller::CELL) {
    // Each item is an array of at least 8 bytes.
    if (dims[0] > controller.bytes_available() / 8)
      throw FileCorrupt("ReadMATLAB5: array dimensions exceed its data");
    dest.create(as_long(dims[0]));
    detail::matlab_limit_scope scope(controller, end);
    for (std::size_t i = 0; i < dest.size(); i++) ReadMATLAB5(controller, dest[i]);
  } else if (kind == matlab_controller::NUMERIC) {
    dest.create(1);
    // ReadMATLAB5 expects to start at the array's tag, which the header read above has already
    // consumed.
    controller.seek(start);
    ReadMATLAB5(controller, dest[0]);
  } else {
    throw Failed("ReadMATLAB5: can't read (char) array into List< Matrix<T> >");
  }
  // Restores the end of the outer array, so that flush checks and seeks against the whole array,
  // not its last item.
  controller.set_item_end(end);
  controller.flush();
}

}  // namespace

// Expects dest to be sized and the file to be at the real part's tag. The real and imaginary parts
// are two elements, one after the other, while dest interleaves them, so each is read into a
// temporary first. A real array is accepted and gets zero imaginary parts.
void read_complex_parts(matlab_controller& controller, Matrix<complex>& dest, bool iscomplex) {
  Matrix<double> re(as_long(dest.rows()), as_long(dest.cols()));
  read_part(controller, re);
  if (iscomplex) {
    Matrix<double> im(as_long(dest.rows()), as_long(dest.cols()));
    read_part(controller, im);
    combine(dest, re, &im);
  } else {
    combine(dest, re, nullptr);
  }
  controller.flush();
}

// The list form of the same steps; here too dest.size() decides how many values are taken from
// each part.
void read_complex_parts(matlab_controller& controller, List<complex>& dest, bool iscomplex) {
  List<double> re(as_long(dest.size()));
  read_part(controller, re);
  if (iscomplex) {
    List<double> im(as_long(dest.size()));
    read_part(controller, im);
    combine(dest, re, &im);
  } else {
    combine(dest, re, nullptr);
  }
  controller.flush();
}

void ReadMATLAB5(matlab_controller& controller, Matrix<double>& dest) {
  read_real_matrix(controller, dest);
}

void ReadMATLAB5(matlab_controller& controller, Matrix<bool>& dest) {
  read_real_matrix(controller, dest);
}

// Unlike the real readers, this one passes iscomplex on instead of refusing it, so both real and
// complex arrays can be read.
void ReadMATLAB5(matlab_controller& controller, Matrix<complex>& dest) {
  ScratchList<std::size_t, 4> dims(2);
  bool iscomplex;
  read_numeric_header(controller, dims, iscomplex);
  dest.create(as_long(dims[0]), as_long(dims[1]));
  read_complex_parts(controller, dest, iscomplex);
}

// Works in the order of read_real_matrix: header, size, complex test, values, flush.
void ReadMATLAB5(matlab_controller& controller, List<double>& dest) {
  ScratchList<std::size_t, 4> dims(1);
  bool iscomplex;
  read_numeric_header(controller, dims, iscomplex);
  dest.create(as_long(dims[0]));
  if (iscomplex) throw NoComplexRead();
  read_part(controller, dest);
  controller.flush();
}

void ReadMATLAB5(matlab_controller& controller, List<complex>& dest) {
  ScratchList<std::size_t, 4> dims(1);
  bool iscomplex;
  read_numeric_header(controller, dims, iscomplex);
  dest.create(as_long(dims[0]));
  read_complex_parts(controller, dest, iscomplex);
}

void ReadMATLAB5(matlab_controller& controller, List<Matrix<double>>& dest) {
  read_matrix_list(controller, dest);
}
void ReadMATLAB5(matlab_controller& controller, List<Matrix<complex>>& dest) {
  read_matrix_list(controller, dest);
}
void ReadMATLAB5(matlab_controller& controller, List<Matrix<bool>>& dest) {
  read_matrix_list(controller, dest);
}

// Characters are stored as 16-bit codes and narrowed to one byte each. With one dimension asked
// for, a text of several rows is refused by ReadMATLAB5Header.
void ReadMATLAB5(matlab_controller& controller, List<char>& dest) {
  ScratchList<std::size_t, 4> dims(1);
  int kind;
  bool iscomplex;
  ReadMATLAB5Header(controller, dims, kind, iscomplex);
  if (kind != matlab_controller::CHAR) throw Failed("ReadMatlab5: expecting character string");
  const std::size_t n = dims[0];
  // The list is made one longer to hold a terminating zero, then cut back to n, so size() does not
  // count it. The zero stays behind the text as long as resize keeps the storage.
  dest.create(as_long(n + 1));
  dest[n] = '\0';
  dest.resize(as_long(n));
  const Matlab5Tag& tag = read_data_tag(controller);
  // UTF types get an error of their own, apart from the general complaint about an unexpected
  // type.
  if (tag.type == matlab5::miUTF8 || tag.type == matlab5::miUTF16 || tag.type == matlab5::miUTF32)
    throw Failed("ReadMATLAB5: UTF character strings are not supported");
  if (tag.type != matlab5::miUINT16)
    throw FileCorrupt("ReadMATLAB5: expected UINT16 for char array");
  std::FILE* file = controller.file();
  const bool swap = swapping(controller);
  bool wide = false;
  for (std::size_t i = 0; i < n; i++) {
    std::uint16_t code;
    if (std::fread(&code, sizeof(code), 1, file) != 1) throw FileCorrupt();
    if (swap) byteswap(code);
    // A code that does not fit in one byte becomes a zero character. The flag delays the warning
    // until the loop is over, so it is raised once per text.
    if (code >= 256) {
      wide = true;
      code = 0;
    }
    // Going through unsigned char keeps the bit pattern of codes 128 to 255 where char is signed.
    dest[i] = static_cast<char>(static_cast<unsigned char>(code));
  }
  // A small tag puts 4 bytes of head in the same 8-byte unit as the data. One character there uses
  // 2 + 4 = 6 bytes and skips 2; three characters after a long tag use 6 and also skip 2.
  const std::size_t used = 2 * n + (tag.small ? 4 : 0);
  if (used % 8 && std::fseek(file, static_cast<long>(8 - used % 8), SEEK_CUR) != 0)
    throw FileCorrupt();
  if (wide) detail::matlab_wide_characters_warning().raise();
  controller.flush();
}

namespace {

// The values of a version 4 matrix: the real part, then the imaginary part when present.
template <class T, class Out>
void read_v4_part(std::FILE* file, const matlab4_header& h, std::size_t n, Out dest) {
  detail::read_matlab_values(n, dest, file, h.swap, h.datatype);
}

template <class T>
void read_v4_matrix(std::FILE* file, Matrix<T>& dest) {
  const matlab4_header h = read_matlab4_header(file);
  // An empty matrix loses its shape: 0 x 5 becomes 0 x 0. There are no values to read, so the file
  // is already past it.
  if (h.rows == 0 || h.cols == 0) {
    dest.create(0, 0);
    return;
  }
  dest.create(as_long(h.rows), as_long(h.cols));
  // This product cannot wrap, as read_matlab4_header has checked it against the bytes left in the
  // file.
  const std::size_t n = h.rows * h.cols;
  // Decided at compile time, because combine exists for complex destinations and not for double or
  // bool.
  if constexpr (std::is_same_v<T, complex>) {
    Matrix<double> re(as_long(h.rows), as_long(h.cols));
    read_v4_part<double>(file, h, n, Matrix<double>::column_iterator(re));
    if (h.iscomplex) {
      Matrix<double> im(as_long(h.rows), as_long(h.cols));
      read_v4_part<double>(file, h, n, Matrix<double>::column_iterator(im));
      combine(dest, re, &im);
    } else {
      combine(dest, re, nullptr);
    }
  } else {
    if (h.iscomplex) throw NoComplexRead();
    read_v4_part<T>(file, h, n, typename Matrix<T>::column_iterator(dest));
  }
}

template <class T>
void read_v4_list(std::FILE* file, List<T>& dest) {
  const matlab4_header h = read_matlab4_header(file);
  // Tested before the shape, so that 0 x 3 gives an empty list and not an error.
  if (h.rows == 0 || h.cols == 0) {
    dest.create(0);
    return;
  }
  // Both 1 x 5 and 5 x 1 give a list of 5, since one row or one column is stored in the same
  // order.
  if (h.rows != 1 && h.cols != 1) throw Failed("Data is not one-dimensional");
  const std::size_t n = h.rows * h.cols;
  dest.create(as_long(n));
  if constexpr (std::is_same_v<T, complex>) {
    List<double> re(as_long(n));
    read_v4_part<double>(file, h, n, re.vector());
    if (h.iscomplex) {
      List<double> im(as_long(n));
      read_v4_part<double>(file, h, n, im.vector());
      combine(dest, re, &im);
    } else {
      combine(dest, re, nullptr);
    }
  } else {
    if (h.iscomplex) throw NoComplexRead();
    read_v4_part<T>(file, h, n, dest.vector());
  }
}

// One version 4 matrix becomes a list of one, so callers can ask for a matrix list whatever the
// file's version.
template <class T>
void read_v4_matrix_list(std::FILE* file, List<Matrix<T>>& dest) {
  dest.create(1);
  read_v4_matrix(file, dest[0]);
}

}  // namespace

void ReadMATLAB4(std::FILE* file, Matrix<double>& dest) { read_v4_matrix(file, dest); }
void ReadMATLAB4(std::FILE* file, Matrix<complex>& dest) { read_v4_matrix(file, dest); }
void ReadMATLAB4(std::FILE* file, Matrix<bool>& dest) { read_v4_matrix(file, dest); }
void ReadMATLAB4(std::FILE* file, List<double>& dest) { read_v4_list(file, dest); }
void ReadMATLAB4(std::FILE* file, List<complex>& dest) { read_v4_list(file, dest); }
void ReadMATLAB4(std::FILE* file, List<Matrix<double>>& dest) { read_v4_matrix_list(file, dest); }
void ReadMATLAB4(std::FILE* file, List<Matrix<complex>>& dest) { read_v4_matrix_list(file, dest); }
void ReadMATLAB4(std::FILE* file, List<Matrix<bool>>& dest) { read_v4_matrix_list(file, dest); }
// Exists so that read_object compiles for List<char>, which version 5 files support; for version 4
// it fails when called.
void ReadMATLAB4(std::FILE*, List<char>&) { throw Failed("Read char array from V4 not supported"); }

namespace {

// Reads with the reader of the file's version; a failure returns to the array's start.
template <class T>
void read_object(matlab_controller& controller, T& dest) {
  controller.check_readable();
  std::FILE* file = controller.file();
  const long start = std::ftell(file);
  try {
    if (controller.version() == 4)
      ReadMATLAB4(file, dest);
    else
      ReadMATLAB5(controller, dest);
  } catch (...) {
    // matlab_controller::next closes the file when it finds no further tag, and seeking on a
    // closed FILE is undefined.
    if (controller.isopen()) std::fseek(file, start, SEEK_SET);
    throw;
  }
}

}  // namespace

// After a successful read the file stands behind the array, so repeated calls take consecutive
// arrays. The overloads differ in nothing but the destination type.
void matlab_controller::read(Matrix<double>& a) { read_object(*this, a); }
void matlab_controller::read(Matrix<complex>& a) { read_object(*this, a); }
void matlab_controller::read(Matrix<bool>& a) { read_object(*this, a); }
void matlab_controller::read(List<double>& a) { read_object(*this, a); }
void matlab_controller::read(List<complex>& a) { read_object(*this, a); }
void matlab_controller::read(List<Matrix<double>>& a) { read_object(*this, a); }
void matlab_controller::read(List<Matrix<complex>>& a) { read_object(*this, a); }
void matlab_controller::read(List<Matrix<bool>>& a) { read_object(*this, a); }
void matlab_controller::read(List<char>& a) { read_object(*this, a); }

}  // namespace korvex
