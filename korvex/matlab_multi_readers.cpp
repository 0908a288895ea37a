// Reading version 5 arrays into three- and four-dimensional arrays and into holders of
// dimension 1 to 4.
#include "korvex/matlab_multi_readers"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/Indexer"
#include "korvex/ScratchList"
#include "korvex/detail/matlab_read_data.h"
#include "korvex/file_position"
#include "korvex/matlab_controller"

namespace korvex {

namespace {

// Walks the storage of an array in file order, first index fastest.
template <class T, std::size_t N>
class file_order_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = T*;
  using reference = T&;

  // Holds a pointer to the array's storage, so the array must stay alive and must not be reshaped
  // during the walk. The empty list means that the axes are not permuted.
  explicit file_order_iterator(MultiMatrix<T, N>& a)
      : data_(a.vector()), at_(a.index(), BaseList<std::size_t>()) {}

  T& operator*() const noexcept { return data_[at_.offset()]; }
  // The result of next is not looked at, so the iterator does not know its end. The reader has to
  // stop after size() elements.
  file_order_iterator& operator++() noexcept {
    at_.next();
    return *this;
  }

 private:
  T* data_;
  typename Indexer<N>::permuted_iterator at_;
};

using detail::read_numeric_header;

// The fitted dimensions; an array without elements in its first N-1 dimensions, which the
// index cannot hold, becomes the empty array.
template <class T, std::size_t N>
void shape(MultiMatrix<T, N>& dest, const BaseList<std::size_t>& dims) {
  // The last dimension is left out of the test: 3 by 0 by 2 is cleared, whereas 3 by 2 by 0 goes
  // on to create.
  for (std::size_t k = 0; k + 1 < N; k++)
    if (dims[k] == 0) {
      dest.clear();
      return;
    }
  if constexpr (N == 3)
    dest.create(dims[0], dims[1], dims[2]);
  else
    dest.create(dims[0], dims[1], dims[2], dims[3]);
}

// The values of the next data element into the array, in file order.
template <class T, std::size_t N>
void read_part(matlab_controller& controller, MultiMatrix<T, N>& dest) {
  // Reads the tag of the next data element, so the calls must follow the order in the file: the
  // real part, then the imaginary part.
  const Matlab5Tag& tag = detail::read_data_tag(controller);
  std::FILE* file = controller.file();
  const bool swap = detail::swapping(controller);
  // An empty array has no elements to point an iterator at, but ReadMATLAB5Data is still called
  // with the tag and a count of 0.
  if (dest.empty())
    detail::ReadMATLAB5Data(0, static_cast<T*>(nullptr), file, swap, tag.type, tag.small);
  else
    detail::ReadMATLAB5Data(dest.size(), file_order_iterator<T, N>(dest), file, swap, tag.type,
                            tag.small);
}

// Reads one version 5 array: header, shape, then the values. If it throws, the file position is
// left to the caller; read_object restores it.
template <class T, std::size_t N>
void read_array(matlab_controller& controller, MultiMatrix<T, N>& dest) {
  // The list has its length N before the header is read, which fits the dimensions in the file to
  // that number.
  ScratchList<std::size_t, 4> dims(static_cast<long>(N));
  bool iscomplex;
  read_numeric_header(controller, dims, iscomplex);
  if constexpr (std::is_same_v<T, complex>) {
    // Real and imaginary parts through arrays of their own of the same shape.
    MultiMatrix<double, N> re;
    // The file keeps all real values in one element and all imaginary values in another, so they
    // cannot go straight into interleaved complex storage.
    shape(re, dims);
    read_part(controller, re);
    MultiMatrix<double, N> im;
    if (iscomplex) {
      shape(im, dims);
      read_part(controller, im);
    }
    // dest is changed only now, after both parts have been read, so a failure in either leaves its
    // old contents.
    shape(dest, dims);
    complex* out = dest.vector();
    const double* r = re.vector();
    const double* i = iscomplex ? im.vector() : nullptr;
    // One flat index fits all three arrays, since they were shaped from the same dims. Without an
    // imaginary part i is null and zeros are filled in.
    for (std::size_t k = 0; k < dest.size(); k++) out[k] = complex(r[k], i ? i[k] : 0.0);
  } else {
    shape(dest, dims);
    if (iscomplex) throw NoComplexRead();
    read_part(controller, dest);
  }
  controller.flush();
}

// Looks at the header to learn the number of dimensions, then lets the matching reader start over
// on a holder member of that dimension.
template <class T>
void read_holder(matlab_controller& controller, MultiHolder<T>& dest) {
  matlab_controller::header h;
  {
    // Only the flags and dimensions are looked at; the read starts again at the array.
    file_position guard(controller.file());
    // Zero from item_end means that there is no further item.
    if (!controller.item_end(true)) throw Failed("ReadMATLAB5Header: end of file");
    controller.read_item_header(h);
  }
  if (h.kind != matlab_controller::NUMERIC) throw Failed("ReadMatlab5: expecting matrix");
  // The argument of set is one more than the number of dimensions, so three dimensions select
  // set<4>. More than four are refused and leave dest alone.
  switch (h.dimensions.size()) {
    case 1:
      ReadMATLAB5(controller, dest.template set<2>());
      return;
    case 2:
      ReadMATLAB5(controller, dest.template set<3>());
      return;
    case 3:
      ReadMATLAB5(controller, dest.template set<4>());
      return;
    case 4:
      ReadMATLAB5(controller, dest.template set<5>());
      return;
    default:
      throw Failed("ReadMATLAB: Invalid dimensionality for MultiHolder<T>");
  }
}

// Reads with the reader of the file's version; a failure returns to the array's start.
template <class T, class V4>
void read_object(matlab_controller& controller, T& dest, V4 read_v4) {
  // Checked outside the try block: in a closed or write-mode controller there is no read position
  // to restore.
  controller.check_readable();
  std::FILE* file = controller.file();
  const long start = std::ftell(file);
  try {
    if (controller.version() == 4)
      read_v4(file, dest);
    else
      ReadMATLAB5(controller, dest);
  } catch (...) {
    // The file pointer was taken before the read and is only valid while the controller is still
    // open.
    if (controller.isopen()) std::fseek(file, start, SEEK_SET);
    throw;
  }
}

// The version 4 branch always throws here, as that format stores only two-dimensional matrices.
// read_object then returns to the start, so the item can still be read as something else.
template <class T, std::size_t N>
void read_array_object(matlab_controller& controller, MultiMatrix<T, N>& dest) {
  read_object(controller, dest, [](std::FILE*, MultiMatrix<T, N>&) {
    throw Failed("Can't read MultiMatrix from V4 format");
  });
}

template <class T>
void read_holder_object(matlab_controller& controller, MultiHolder<T>& dest) {
  // A version 4 item is a matrix, so the holder is set to two dimensions, which is set<3>.
  read_object(controller, dest, [](std::FILE* file, MultiHolder<T>& holder) {
    ReadMATLAB4(file, holder.template set<3>());
  });
}

}  // namespace

// These overloads read at the current position and do not go back after a failure. The holder
// reader above and read_object choose among them by the type of dest.
void ReadMATLAB5(matlab_controller& controller, MultiMatrix<double, 3>& dest) {
  read_array(controller, dest);
}
void ReadMATLAB5(matlab_controller& controller, MultiMatrix<double, 4>& dest) {
  read_array(controller, dest);
}
void ReadMATLAB5(matlab_controller& controller, MultiMatrix<complex, 3>& dest) {
  read_array(controller, dest);
}
void ReadMATLAB5(matlab_controller& controller, MultiMatrix<complex, 4>& dest) {
  read_array(controller, dest);
}
void ReadMATLAB5(matlab_controller& controller, MultiHolder<double>& dest) {
  read_holder(controller, dest);
}
void ReadMATLAB5(matlab_controller& controller, MultiHolder<complex>& dest) {
  read_holder(controller, dest);
}

// The public reads go through read_object, so they work out the version themselves and leave the
// file at the item if anything throws.
void matlab_controller::read(MultiMatrix<double, 3>& a) { read_array_object(*this, a); }
void matlab_controller::read(MultiMatrix<double, 4>& a) { read_array_object(*this, a); }
void matlab_controller::read(MultiMatrix<complex, 3>& a) { read_array_object(*this, a); }
void matlab_controller::read(MultiMatrix<complex, 4>& a) { read_array_object(*this, a); }
void matlab_controller::read(MultiHolder<double>& a) { read_holder_object(*this, a); }
void matlab_controller::read(MultiHolder<complex>& a) { read_holder_object(*this, a); }

}  // namespace korvex
