// korvex/detail/kernel_operands.h: what the kernels take from each operand (element type,
// cursor, emptiness, storage, shape), and the element operations they are instantiated with.
#ifndef KORVEX_KERNELS_H
#error "include korvex/kernels, not korvex/detail/kernel_operands.h"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "korvex/Exceptions"

namespace korvex::detail {

// Operands over storage of their own kind (lists, matrices), and views into another's.
template <class L>
concept stored_operand = contiguous_operand<L> || dense_matrix_operand<L>;
template <class L>
concept view_operand = index_view_operand<L> || submatrix_operand<L>;

template <class L>
struct element_type;
template <class L>
requires stored_operand<L>
struct element_type<L> {
  using type = typename decltype(detail::contiguous_element(std::declval<const L&>()))::type;
};
template <class L>
requires view_operand<L>
struct element_type<L> {
  using type = typename L::value_type;
};
template <class L>
requires row_list_operand<L>
struct element_type<L> {
  using type = typename decltype(detail::row_list_element(std::declval<const L&>()))::type;
};
template <>
struct element_type<slice> {
  using type = std::size_t;
};

template <class L>
using element_t = typename element_type<std::remove_cvref_t<L>>::type;

template <class L>
inline constexpr int rank_of = matrix_operand<std::remove_cvref_t<L>> ? 2 : 1;

// Cursors: a pointer into contiguous storage, a view's iterator, or a slice's index iterator.
// Each offers [k] for the element k places on and += k. A matrix is walked over its rows x
// cols elements in storage order, a sub-matrix view in row-major order.
template <class E>
E* cursor(BaseList<E>& list) noexcept {
  return list.vector();
}
template <class E>
const E* cursor(const BaseList<E>& list) noexcept {
  return list.vector();
}
template <class E>
E* cursor_end(BaseList<E>& list) noexcept {
  return list.end();
}
template <class E>
const E* cursor_end(const BaseList<E>& list) noexcept {
  return list.end();
}
template <class T, class Index>
auto cursor(IndirectList<T, Index>& view) noexcept {
  return view.begin();
}
template <class T, class Index>
auto cursor(const IndirectList<T, Index>& view) noexcept {
  return view.begin();
}
template <class T, class Index>
auto cursor_end(IndirectList<T, Index>& view) noexcept {
  return view.end();
}
template <class T, class Index>
auto cursor_end(const IndirectList<T, Index>& view) noexcept {
  return view.end();
}
inline auto cursor(const slice& s) noexcept { return s.begin(); }
template <class T>
T* cursor(Matrix<T>& m) noexcept {
  return m.begin();
}
template <class T>
const T* cursor(const Matrix<T>& m) noexcept {
  return m.begin();
}
template <class T>
T* cursor_end(Matrix<T>& m) noexcept {
  return m.begin() + m.rows() * m.cols();
}
template <class T>
const T* cursor_end(const Matrix<T>& m) noexcept {
  return m.begin() + m.rows() * m.cols();
}
template <class T, class R, class C>
auto cursor(IndirectMatrix<T, R, C>& view) noexcept {
  return view.begin();
}
template <class T, class R, class C>
auto cursor(const IndirectMatrix<T, R, C>& view) noexcept {
  return view.begin();
}
template <class T, class R, class C>
auto cursor_end(IndirectMatrix<T, R, C>& view) noexcept {
  return view.end();
}
template <class T, class R, class C>
auto cursor_end(const IndirectMatrix<T, R, C>& view) noexcept {
  return view.end();
}

// A view is never empty.
template <class E>
bool is_empty(const BaseList<E>& list) noexcept {
  return list.empty();
}
template <class T, class Index>
constexpr bool is_empty(const IndirectList<T, Index>&) noexcept {
  return false;
}
inline bool is_empty(const slice& s) noexcept { return s.size() == 0; }
// A matrix is empty when it has no storage.
template <class T>
bool is_empty(const Matrix<T>& m) noexcept {
  return m.empty();
}
template <class T, class R, class C>
constexpr bool is_empty(const IndirectMatrix<T, R, C>&) noexcept {
  return false;
}

// The bytes an operand reads or writes lie within [start, start + bytes); for a view, the
// whole list or matrix storage it selects from. A slice has no storage.
struct storage {
  const void* start;
  std::size_t bytes;
};
template <class E>
storage storage_of(const BaseList<E>& list) noexcept {
  return {list.vector(), list.size() * sizeof(E)};
}
template <class T, class Index>
storage storage_of(const IndirectList<T, Index>& view) noexcept {
  return storage_of(view.base());
}
inline storage storage_of(const slice&) noexcept { return {nullptr, 0}; }
template <class T>
storage storage_of(const Matrix<T>& m) noexcept {
  return {m.begin(), m.size() * sizeof(T)};
}
template <class T, class R, class C>
storage storage_of(const IndirectMatrix<T, R, C>& view) noexcept {
  return {view.data(), view.storage_size() * sizeof(T)};
}

inline bool intersect(storage a, storage b) noexcept {
  if (!a.bytes || !b.bytes) return false;
  const std::uintptr_t a0 = reinterpret_cast<std::uintptr_t>(a.start);
  const std::uintptr_t b0 = reinterpret_cast<std::uintptr_t>(b.start);
  return a0 < b0 + b.bytes && b0 < a0 + a.bytes;
}

// The overlap test of the kernels: a non-empty destination and a source of the same element
// type that start at the same address.
template <class D, class S>
bool same_start(const D& dest, const S& source) noexcept {
  if constexpr (!std::is_same_v<element_t<D>, element_t<S>>) {
    return false;
  } else {
    if (is_empty(dest)) return false;
    const void* from = storage_of(source).start;
    return from && from == storage_of(dest).start;
  }
}

// Lists and index views by count, matrices and sub-matrix views by rows and columns.
template <class A, class B>
bool same_shape(const A& a, const B& b) noexcept {
  if constexpr (rank_of<A> == 1)
    return a.size() == b.size();
  else
    return a.rows() == b.rows() && a.cols() == b.cols();
}

// Gives dest the shape of source through its own create: a list takes the count, a matrix the
// rows and columns; a view accepts only its present shape. When dest's element count changes,
// readers (the operands read afterwards) inside its storage would read storage that create
// may release: that is refused as a clash.
template <class D, class S, class... R>
void give_shape(D& dest, const S& source, const char* tag, const R&... readers) {
  if constexpr (rank_of<D> == 1) {
    const std::size_t n = source.size();
    if (n != dest.size() && (intersect(storage_of(dest), storage_of(readers)) || ...))
      throw_argument_clash(tag);
    dest.create(static_cast<long>(n));
  } else {
    if constexpr (dense_matrix_operand<D>) {
      const std::size_t n = source.rows() * source.cols();
      if (n != dest.size() && (intersect(storage_of(dest), storage_of(readers)) || ...))
        throw_argument_clash(tag);
    }
    dest.create(static_cast<long>(source.rows()), static_cast<long>(source.cols()));
  }
}

// Element operations: destination element first.
struct copy_element {
  template <class D, class S>
  void operator()(D& d, const S& s) const {
    d = s;
  }
};
struct add_element {
  template <class D, class S>
  void operator()(D& d, const S& s) const {
    d += s;
  }
};
struct subtract_element {
  template <class D, class S>
  void operator()(D& d, const S& s) const {
    d -= s;
  }
};
struct negate_element {
  template <class D, class S>
  void operator()(D& d, const S& s) const {
    d = -s;
  }
};
struct negated {
  template <class S>
  auto operator()(const S& s) const {
    return -s;
  }
};

// Scalar operations of scale_ip: the element, then the scalar.
struct scale_by {
  template <class D, class V>
  void operator()(D& d, const V& v) const {
    d *= v;
  }
};
struct add_scalar {
  template <class D, class V>
  void operator()(D& d, const V& v) const {
    d += v;
  }
};
struct subtract_scalar {
  template <class D, class V>
  void operator()(D& d, const V& v) const {
    d -= v;
  }
};
struct divide_by {
  template <class D, class V>
  void operator()(D& d, const V& v) const {
    d /= v;
  }
};

// d = a b: the dense product multiply(d, a, b) where one exists for the element type
// (matrix blocks), else the element product.
struct block_product {
  template <class D, class A, class B>
  void operator()(D& d, const A& a, const B& b) const {
    if constexpr (requires { multiply(d, a, b); })
      multiply(d, a, b);
    else
      d = a * b;
  }
};

}  // namespace korvex::detail
