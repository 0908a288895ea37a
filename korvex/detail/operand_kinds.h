// korvex/detail/operand_kinds.h: the kinds of operand that the element-wise kernels tell apart.
#ifndef KORVEX_BASELIST_H
#error "include korvex/BaseList, not korvex/detail/operand_kinds.h"
#endif

#include <concepts>
#include <cstddef>
#include <type_traits>

namespace korvex {

template <class T>
class BaseList;
template <class T>
class List;
template <class T, class Index>
class IndirectList;
class slice;
class range;

namespace detail {

// Declared only: names the element type E of a class derived from BaseList<E>.
template <class E>
std::type_identity<E> contiguous_element(const BaseList<E>&);

// Rows and columns: a dense matrix or a sub-matrix view.
template <class L>
concept matrix_operand = requires(const L& m) {
  m.rows();
  m.cols();
};

// Every list class: elements in one run from vector() to end().
template <class L>
concept contiguous_operand = !matrix_operand<L> && requires(const L& list) {
  detail::contiguous_element(list);
};

template <class L>
inline constexpr bool is_index_view = false;
template <class T, class Index>
inline constexpr bool is_index_view<IndirectList<T, Index>> = true;

template <class L>
concept index_view_operand = is_index_view<std::remove_cv_t<L>>;

// One-dimensional operands with storage: lists and index views.
template <class L>
concept list_operand = contiguous_operand<L> || index_view_operand<L>;

// What a one-dimensional destination can be assigned from: a list, a view, or the indices
// of a slice.
template <class L>
concept list_source = list_operand<L> || std::same_as<std::remove_cv_t<L>, slice>;

// Any container operand; everything else is a scalar to the kernels.
template <class L>
concept kernel_operand = list_source<L> || matrix_operand<L>;

// A scalar that fills a container of T: convertible to T, and never a pointer (so that the
// unchecked copy from a T* keeps its meaning).
template <class V, class T>
concept element_value =
    !kernel_operand<V> && !std::is_pointer_v<std::decay_t<V>> &&
    !std::is_null_pointer_v<std::decay_t<V>> && std::convertible_to<const V&, T>;

}  // namespace detail
}  // namespace korvex
