// korvex/detail/matlab_composite_defs.h: the item writes and reads of composites.
#ifndef KORVEX_MATLAB_COMPOSITE_H
#error "include korvex/matlab_composite, not korvex/detail/matlab_composite_defs.h"
#endif

namespace korvex {

namespace detail {

// The value type that a deferred item holds for an object: texts become strings.
template <class T>
using matlab_stored_t =
    std::conditional_t<std::is_convertible_v<const T&, const char*>, std::string, T>;

// Refuses, before an item is stored, what its writer would refuse when the structure is
// written: an empty list of matrices, a blocked matrix without blocks, a list of lists
// without rows.
template <class T>
void check_matlab5_item(const T&) {}
template <class T>
void check_matlab5_item(const BaseList<Matrix<T>>& a) {
  if (a.empty()) throw_undefined("WriteMATLAB5: List<>");
}
template <class T>
void check_matlab5_item(const List<Matrix<T>>& a) {
  check_matlab5_item(static_cast<const BaseList<Matrix<T>>&>(a));
}
template <class T>
void check_matlab5_item(const BlockedMatrix<T>& a) {
  check_matlab5_item(static_cast<const BaseList<Matrix<T>>&>(a));
}
template <class T>
void check_matlab5_item(const ListList<T>& a) {
  if (a.empty()) throw_undefined("WriteMATLAB5: List<>");
}

// The real parts of a complex list, matrix or array.
List<double> real_parts(const BaseList<complex>& a);
Matrix<double> real_parts(const Matrix<complex>& a);
MultiMatrix<double, 3> real_parts(const MultiMatrix<complex, 3>& a);
MultiMatrix<double, 4> real_parts(const MultiMatrix<complex, 4>& a);

}  // namespace detail

template <class T>
void matlab_controller::composite::write(const T& object, const char* name) {
  begin_item(name);
  if (immediate()) {
    controller_.write(object, kind_ == 2 ? "" : (name ? name : ""));
    count_item();
  } else {
    using stored_t = detail::matlab_stored_t<T>;
    const stored_t& value = object;
    detail::check_matlab5_item(value);
    store(new Matlab5WriteStore<stored_t>(value, name));
  }
}

template <class T>
void matlab_controller::composite::read(T& dest) {
  begin_read();
  detail::matlab_limit_scope scope(controller_, end_);
  controller_.read(dest);
  items_++;
}

}  // namespace korvex
