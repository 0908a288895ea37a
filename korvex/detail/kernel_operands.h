// korvex/detail/kernel_operands.h: what the kernels take from each operand (element type,
// cursor, emptiness, storage), and the element operations they are instantiated with.
#ifndef KORVEX_KERNELS_H
#error "include korvex/kernels, not korvex/detail/kernel_operands.h"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace korvex::detail {

[[noreturn]] void throw_argument_clash(const char* tag);

template <class L>
struct element_type;
template <class L>
requires contiguous_operand<L>
struct element_type<L> {
  using type = typename decltype(detail::contiguous_element(std::declval<const L&>()))::type;
};
template <class L>
requires index_view_operand<L>
struct element_type<L> {
  using type = typename L::value_type;
};
template <>
struct element_type<slice> {
  using type = std::size_t;
};

template <class L>
using element_t = typename element_type<std::remove_cvref_t<L>>::type;

// Cursors: a pointer into contiguous storage, a view's iterator, or a slice's index iterator.
// Each offers [k] for the element k places on and += k.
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

// The bytes an operand reads or writes lie within [start, start + bytes); for a view, the
// whole list it selects from. A slice has no storage.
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

// Gives dest n elements through its own create (a view accepts only its present size). When
// the size changes, a source that reads from dest's storage would read storage that create
// may release: that is refused as a clash.
template <class D, class... S>
void give_size(D& dest, std::size_t n, const char* tag, const S&... sources) {
  if (n != dest.size() && (intersect(storage_of(dest), storage_of(sources)) || ...))
    throw_argument_clash(tag);
  dest.create(static_cast<long>(n));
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
