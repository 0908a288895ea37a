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
template <class T>
class Matrix;
template <class T, class RowIndex, class ColIndex>
class IndirectMatrix;
template <class T, std::size_t N>
class ScratchList;
template <class T>
class ListList;
class slice;
class range;

namespace detail {

// Declared only: names the element type E of a class derived from BaseList<E>.
template <class E>
std::type_identity<E> contiguous_element(const BaseList<E>&);

// Anything with rows and columns.
template <class L>
concept shaped = requires(const L& m) {
  m.rows();
  m.cols();
};

// Every list class: elements in one run from vector() to end().
template <class L>
concept contiguous_operand = !shaped<L> && requires(const L& list) {
  detail::contiguous_element(list);
};

// A dense matrix: rows and columns over contiguous storage.
template <class L>
concept dense_matrix_operand = shaped<L> && requires(const L& m) {
  detail::contiguous_element(m);
};

template <class L>
inline constexpr bool is_submatrix_view = false;
template <class T, class RowIndex, class ColIndex>
inline constexpr bool is_submatrix_view<IndirectMatrix<T, RowIndex, ColIndex>> = true;

template <class L>
concept submatrix_operand = is_submatrix_view<std::remove_cv_t<L>>;

// Two-dimensional operands: dense matrices and sub-matrix views.
template <class L>
concept matrix_operand = dense_matrix_operand<L> || submatrix_operand<L>;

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

// What the element kernels work on: one- or two-dimensional operands with elements.
template <class L>
concept element_operand = list_operand<L> || matrix_operand<L>;

// A source that a list class hands to korvex::assign: one that its own assignment from Base
// (and from everything derived from it) does not take.
template <class S, class Base>
concept foreign_list_source = list_source<S> && !std::derived_from<S, Base>;

// Declared only: names the element type E of a class derived from ListList<E>.
template <class E>
std::type_identity<E> row_list_element(const ListList<E>&);

// Lists of lists: rows of different lengths over one element list.
template <class L>
concept row_list_operand = requires(const L& list) {
  detail::row_list_element(list);
};

// Any container operand; everything else is a scalar to the kernels.
template <class L>
concept kernel_operand = list_source<L> || shaped<L> || row_list_operand<L>;

// A scalar that fills a container of T: convertible to T, and never a pointer (so that the
// unchecked copy from a T* keeps its meaning).
template <class V, class T>
concept element_value =
    !kernel_operand<V> && !std::is_pointer_v<std::decay_t<V>> &&
    !std::is_null_pointer_v<std::decay_t<V>> && std::convertible_to<const V&, T>;

}  // namespace detail
}  // namespace korvex
