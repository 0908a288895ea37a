// Writing three- and four-dimensional arrays and holders of dimension 1 to 4 into version 5
// MAT files.
#include "korvex/matlab_multi_writers"

#include <cstddef>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/Indexer"
#include "korvex/ScratchList"
#include "korvex/detail/matlab_write_values.h"
#include "korvex/matlab_controller"

namespace korvex {

namespace {

// Collects the N extents in axis order, the order in which the writer receives them for the
// header.
template <class T, std::size_t N>
ScratchList<std::size_t, 4> array_dimensions(const MultiMatrix<T, N>& a) {
  ScratchList<std::size_t, 4> dims(static_cast<long>(N));
  for (std::size_t k = 0; k < N; k++) dims[k] = a.dimension(k);
  return dims;
}

// Visits the elements first index fastest: the index walk without a permutation takes axis 0
// innermost.
template <class T, std::size_t N>
auto array_visitor(const MultiMatrix<T, N>& a) {
  // Captures the array by reference, so the visitor must be used while the array exists. The walk
  // is set up inside, and each call therefore starts again at the first element.
  return [&a](auto&& put) {
    // The loop below calls put once before it first advances, so an array without elements has to
    // leave here.
    if (a.empty()) return;
    const T* data = a.vector();
    // For 2 by 3 by 2 the visit begins with (0,0,0), (1,0,0), (0,1,0). at.offset() turns each
    // position into an index of the storage, so data need not be laid out in that order.
    typename Indexer<N>::permuted_iterator at(a.index(), BaseList<std::size_t>());
    do put(data[at.offset()]);
    while (at.next());
  };
}

// Hands the writers a visitor instead of a buffer, so the elements are reordered on the way out
// without a second copy of the array. Bools have a writer of their own, to which single does not
// apply.
template <class T, std::size_t N>
void write_array(std::FILE* file, const MultiMatrix<T, N>& a, const char* name, bool single) {
  if constexpr (std::is_same_v<T, bool>)
    detail::write_matlab5_bools(file, array_dimensions(a), name, a.size(), array_visitor(a));
  else
    detail::write_matlab5_numeric(file, single, std::is_same_v<T, complex>, array_dimensions(a),
                                  name, a.size(), array_visitor(a));
}

// Picks the writer by the dimension held at run time. As when reading, the argument of get is one
// more than that dimension.
template <class T>
void write_holder(std::FILE* file, const MultiHolder<T>& a, const char* name) {
  switch (a.dimension()) {
    case 1:
      // The cast selects the overload for lists.
      WriteMATLAB5(file, static_cast<const BaseList<T>&>(a.template get<2>()), name);
      return;
    case 2:
      WriteMATLAB5(file, a.template get<3>(), name);
      return;
    case 3:
      // Three and four dimensions go straight to write_array with single set to false, so a holder
      // is written in double precision.
      write_array(file, a.template get<4>(), name, false);
      return;
    case 4:
      write_array(file, a.template get<5>(), name, false);
      return;
    // Any other dimension throws before a byte is written.
    default:
      throw Failed("WriteMATLAB: MultiHolder dimension not supported");
  }
}

// Passed to write_v5_only by the write methods at the end, for files of version 4.
constexpr const char* array_refusal = "Can't write MultiMatrix to V4 format";

}  // namespace

// The plain overloads keep double precision. They write at the file's current position and check
// neither the mode nor the version of a controller.
void WriteMATLAB5(std::FILE* file, const MultiMatrix<double, 3>& a, const char* name) {
  write_array(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const MultiMatrix<double, 4>& a, const char* name) {
  write_array(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const MultiMatrix<complex, 3>& a, const char* name) {
  write_array(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const MultiMatrix<complex, 4>& a, const char* name) {
  write_array(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const MultiMatrix<bool, 3>& a, const char* name) {
  write_array(file, a, name, false);
}
void WriteMATLAB5(std::FILE* file, const MultiMatrix<bool, 4>& a, const char* name) {
  write_array(file, a, name, false);
}

// Same dimensions, name and order of elements as the plain overloads, with only the single flag
// changed. There is none for bool.
void WriteMATLAB5_single(std::FILE* file, const MultiMatrix<double, 3>& a, const char* name) {
  write_array(file, a, name, true);
}
void WriteMATLAB5_single(std::FILE* file, const MultiMatrix<double, 4>& a, const char* name) {
  write_array(file, a, name, true);
}
void WriteMATLAB5_single(std::FILE* file, const MultiMatrix<complex, 3>& a, const char* name) {
  write_array(file, a, name, true);
}
void WriteMATLAB5_single(std::FILE* file, const MultiMatrix<complex, 4>& a, const char* name) {
  write_array(file, a, name, true);
}

// A holder has no single-precision form here; its dimension decides which array writer is used.
void WriteMATLAB5(std::FILE* file, const MultiHolder<double>& a, const char* name) {
  write_holder(file, a, name);
}
void WriteMATLAB5(std::FILE* file, const MultiHolder<complex>& a, const char* name) {
  write_holder(file, a, name);
}
void WriteMATLAB5(std::FILE* file, const MultiHolder<bool>& a, const char* name) {
  write_holder(file, a, name);
}

// The public writes leave the version check to write_v5_only. The final true is given for double
// and complex, the element types that also have a WriteMATLAB5_single overload.
void matlab_controller::write(const MultiMatrix<double, 3>& a, const char* name) {
  detail::write_v5_only(*this, a, name, array_refusal, true);
}
void matlab_controller::write(const MultiMatrix<double, 4>& a, const char* name) {
  detail::write_v5_only(*this, a, name, array_refusal, true);
}
void matlab_controller::write(const MultiMatrix<complex, 3>& a, const char* name) {
  detail::write_v5_only(*this, a, name, array_refusal, true);
}
void matlab_controller::write(const MultiMatrix<complex, 4>& a, const char* name) {
  detail::write_v5_only(*this, a, name, array_refusal, true);
}
// Bools leave the last argument at its default, as they have no single-precision writer.
void matlab_controller::write(const MultiMatrix<bool, 3>& a, const char* name) {
  detail::write_v5_only(*this, a, name, array_refusal);
}
void matlab_controller::write(const MultiMatrix<bool, 4>& a, const char* name) {
  detail::write_v5_only(*this, a, name, array_refusal);
}

}  // namespace korvex
