// korvex/detail/matlab_write_values.h: the value streams from which the version 5 writers
// build numeric, bool and character arrays, and the controller's choice of writer.
#ifndef KORVEX_MATLAB_WRITERS_H
#error "include korvex/matlab_writers, not korvex/detail/matlab_write_values.h"
#endif

#ifndef KORVEX_DETAIL_MATLAB_WRITE_VALUES_H
#define KORVEX_DETAIL_MATLAB_WRITE_VALUES_H

#include <cstddef>
#include <cstdio>

#include "korvex/BaseList"
#include "korvex/complex"
#include "korvex/detail/element_ops.h"
#include "korvex/matlab_controller"
#include "korvex/matlab_primitives"

namespace korvex::detail {

// Throws Failed "WriteMATLAB: write failed".
[[noreturn]] void matlab_write_failed();

inline double imag_part(double) noexcept { return 0.0; }
inline double imag_part(const complex& z) noexcept { return z.im; }

// Collects values of type V and writes them in blocks, each write checked; allocates
// nothing.
template <class V>
class matlab_value_writer {
 public:
  explicit matlab_value_writer(std::FILE* file) noexcept : file_(file) {}
  void put(V value) {
    buffer_[used_++] = value;
    if (used_ == capacity) flush();
  }
  void flush() {
    if (used_ && std::fwrite(buffer_, sizeof(V), used_, file_) != used_) matlab_write_failed();
    written_ += used_;
    used_ = 0;
  }
  std::size_t written() const noexcept { return written_; }

 private:
  static constexpr std::size_t capacity = 512;
  std::FILE* file_;
  V buffer_[capacity];
  std::size_t used_ = 0;
  std::size_t written_ = 0;
};

// One data element of n values of type V (small form allowed): visit(put) calls put with
// each element in file order, and project turns an element into the value stored.
template <class V, class Visit, class Project>
void write_matlab5_values(std::FILE* file, int type, std::size_t n, Visit& visit, Project project) {
  const std::size_t bytes = n * sizeof(V);
  const std::size_t tag = write_matlab5_tag(file, type, bytes, true);
  matlab_value_writer<V> out(file);
  visit([&](const auto& element) { out.put(static_cast<V>(project(element))); });
  out.flush();
  if (out.written() != n) matlab_write_failed();
  write_matlab5_padding(file, bytes + tag);
}

// A numeric array of n elements: class 6 with doubles, or class 7 with floats; complex
// arrays write all real parts, then all imaginary parts.
template <class Visit>
void write_matlab5_numeric(std::FILE* file, bool single, bool iscomplex,
                           const BaseList<std::size_t>& dimensions, const char* name, std::size_t n,
                           Visit visit) {
  const long start = begin_matlab5_array(file, single ? matlab5::mxSINGLE : matlab5::mxDOUBLE,
                                         iscomplex, dimensions, name);
  const auto re = [](const auto& z) { return real_part(z); };
  const auto im = [](const auto& z) { return imag_part(z); };
  if (single) {
    write_matlab5_values<float>(file, matlab5::miSINGLE, n, visit, re);
    if (iscomplex) write_matlab5_values<float>(file, matlab5::miSINGLE, n, visit, im);
  } else {
    write_matlab5_values<double>(file, matlab5::miDOUBLE, n, visit, re);
    if (iscomplex) write_matlab5_values<double>(file, matlab5::miDOUBLE, n, visit, im);
  }
  end_matlab5_array(file, start);
}

// A bool array: class 9, one type 2 byte per value.
template <class Visit>
void write_matlab5_bools(std::FILE* file, const BaseList<std::size_t>& dimensions, const char* name,
                         std::size_t n, Visit visit) {
  const long start = begin_matlab5_array(file, matlab5::mxUINT8, false, dimensions, name);
  write_matlab5_values<unsigned char>(file, matlab5::miUINT8, n, visit,
                                      [](bool b) { return b ? 1 : 0; });
  end_matlab5_array(file, start);
}

// Visits a list in index order.
template <class T>
auto list_visitor(const BaseList<T>& a) {
  return [&a](auto&& put) {
    for (std::size_t i = 0; i < a.size(); i++) put(a[i]);
  };
}

inline const char* name_or_empty(const char* name) noexcept { return name ? name : ""; }

// Objects that version 4 cannot hold: Failed refusal before anything is written. Version 5
// writes in single precision when the object has that form (single_form) and the
// controller asks for it.
template <class T>
void write_v5_only(matlab_controller& controller, const T& a, const char* name, const char* refusal,
                   bool single_form = false) {
  controller.check_writable();
  if (controller.version() == 4) throw_failed(refusal);
  std::FILE* file = controller.file();
  name = name_or_empty(name);
  if constexpr (requires { WriteMATLAB5_single(file, a, name); }) {
    if (single_form && controller.single_precision) {
      WriteMATLAB5_single(file, a, name);
      return;
    }
  }
  WriteMATLAB5(file, a, name);
}

}  // namespace korvex::detail

#endif
