// korvex/detail/ListList_defs.h: out-of-line members of ListList<T>.
#ifndef KORVEX_LISTLIST_H
#error "include korvex/ListList, not korvex/detail/ListList_defs.h"
#endif

#include <algorithm>

namespace korvex {

namespace detail {
// Whether the elements of a view lie in a list's storage, which an operation that reallocates
// or rewrites the list would pull from under it.
template <class A, class B>
bool shares_storage(const BaseList<A>& view, const BaseList<B>& list) noexcept {
  return intersect(storage_of(view), storage_of(list));
}
}  // namespace detail

// The rows lie end to end in items_, so the lengths must add up to the number of items: lengths 2,
// 0 and 3 need exactly 5.
template <class T>
ListList<T>::ListList(const BaseList<std::size_t>& sizes, const BaseList<T>& items) : ListList() {
  const std::size_t total = detail::total_length(sizes);
  if (total != items.size()) detail::throw_listlist_items(total, items.size());
  make_starts(sizes);
  items_ = items;
}

// Builds a list from the chosen rows of source, in the order given; an index that occurs twice
// copies its row twice. From rows of length 2, 0 and 3, choosing 2 and 0 gives lengths 3 and 2.
template <class T>
ListList<T>::ListList(const ListList& source, const BaseList<std::size_t>& which) : ListList() {
  List<std::size_t> lengths(static_cast<long>(which.size()));
  for (std::size_t i = which.size(); i-- > 0;) lengths[i] = source.size(which[i]);
  create(lengths);
  for (std::size_t i = 0; i < which.size(); i++) {
    // The view points into items_, so the assignment below fills the new row in place.
    BaseList<T> to = row_view(i);
    to = source.row_view(which[i]);
  }
}

// Turns row lengths into running offsets, one more than there are rows: 2, 0, 3 becomes 0, 2, 2,
// 5. Row i runs from starts_[i] up to, not including, starts_[i + 1].
template <class T>
void ListList<T>::make_starts(const BaseList<std::size_t>& sizes) {
  // The lengths may lie in starts_ itself, which is rewritten below. The copy has storage of its
  // own, so the nested call does not copy again.
  if (detail::shares_storage(sizes, starts_)) {
    const List<std::size_t> copy(sizes);
    make_starts(copy);
    return;
  }
  detail::total_length(sizes);
  const std::size_t n = sizes.size();
  starts_.create(static_cast<long>(n + 1));
  std::size_t running = 0;
  for (std::size_t i = 0; i < n; i++) {
    starts_[i] = running;
    running += sizes[i];
  }
  // The closing entry equals the item count; push_back and pop_back rely on it.
  starts_[n] = running;
}

template <class T>
void ListList<T>::create(const BaseList<std::size_t>& sizes) {
  if (detail::shares_storage(sizes, starts_) || detail::shares_storage(sizes, items_)) {
    const List<std::size_t> copy(sizes);
    create(copy);
    return;
  }
  const std::size_t total = detail::total_length(sizes);
  // Room for the offsets is secured before items_ changes, so make_starts needs no allocation
  // afterwards and cannot fail halfway for lack of memory.
  starts_.reserve(sizes.size() + 1);
  items_.create(static_cast<long>(total));
  make_starts(sizes);
}

template <class T>
void ListList<T>::create(const BaseList<std::size_t>& sizes, const T& value) {
  // Lengths can lie among the items when T is itself std::size_t; filling items_ with value would
  // then destroy them before make_starts reads them.
  if (detail::shares_storage(sizes, starts_) || detail::shares_storage(sizes, items_)) {
    const List<std::size_t> copy(sizes);
    create(copy, value);
    return;
  }
  const std::size_t total = detail::total_length(sizes);
  starts_.reserve(sizes.size() + 1);
  items_.create(static_cast<long>(total), value);
  make_starts(sizes);
}

template <class T>
void ListList<T>::reserve_rows(int nrows, int nelements) {
  const long starts = check_claim(static_cast<long>(nrows) + 1, 1);
  const long items = check_claim(nelements, 0);
  starts_.reserve(static_cast<std::size_t>(starts));
  items_.reserve(static_cast<std::size_t>(items));
}

// A list without rows still holds the single offset 0, which push_back() reads through
// starts_.back(). Killing items_ gives its memory back.
template <class T>
void ListList<T>::clear() {
  starts_.create(1, std::size_t(0));
  items_.kill();
}

// Unlike clear(), this keeps the item storage for reuse. Both counts are checked first, so a
// refused one throws while the old rows are still there.
template <class T>
void ListList<T>::clear(int nrows, int nelements) {
  check_claim(static_cast<long>(nrows) + 1, 1);
  check_claim(nelements, 0);
  starts_.create(1, std::size_t(0));
  items_.create(0);
  reserve_rows(nrows, nelements);
}

// Makes space for n more items, growing by the usual factor unless more is needed. With 30 of 32
// slots used, 5 more need 35, but 51 are reserved.
template <class T>
void ListList<T>::make_room(std::size_t n) {
  const std::size_t size = items_.size();
  if (n <= items_.capacity() - size) return;
  // A total that does not fit an int is refused by the claim check of reserve.
  const std::size_t needed = n > static_cast<std::size_t>(INT_MAX) ? SIZE_MAX : size + n;
  const std::size_t grown = detail::grown_capacity(items_.capacity());
  items_.reserve(needed > grown ? needed : grown);
}

// Ends a row whose items are already appended. If the offset cannot be stored, the items are cut
// back to old_size, so that the last offset still equals the item count.
template <class T>
void ListList<T>::close_row(std::size_t old_size) {
  try {
    starts_.push_back(items_.size());
  } catch (...) {
    items_.resize(static_cast<long>(old_size));
    throw;
  }
}

// Repeating the last offset adds a row of length zero.
template <class T>
void ListList<T>::push_back() {
  starts_.push_back(starts_.back());
}

template <class T>
void ListList<T>::push_back(std::size_t n, const T& value) {
  const std::size_t old_size = items_.size();
  items_.push_back(n, value);
  close_row(old_size);
}

// r may be a row of this same list. Its position is then kept as an offset, because make_room can
// move the items and leave r's pointer stale.
template <class T>
void ListList<T>::push_back(const BaseList<T>& r) {
  const std::size_t n = r.size();
  const std::size_t old_size = items_.size();
  if (n) {
    const bool inside = detail::shares_storage(r, items_);
    const std::size_t offset = inside ? static_cast<std::size_t>(r.vector() - items_.vector()) : 0;
    // With all the room made here, the pushes below do not reallocate and from stays valid.
    make_room(n);
    const T* from = inside ? items_.vector() + offset : r.vector();
    try {
      for (std::size_t k = 0; k < n; k++) items_.push_back(from[k]);
    } catch (...) {
      items_.resize(static_cast<long>(old_size));
      throw;
    }
  }
  close_row(old_size);
}

// Once the end offset is dropped, the new last offset is where the removed row began: 0, 2, 2, 5
// becomes 0, 2, 2 and two items remain.
template <class T>
void ListList<T>::pop_back() {
  if (empty()) detail::throw_listlist_pop_back();
  starts_.pop_back();
  items_.resize(static_cast<long>(starts_.back()));
}

template <class T>
ListList<T>& ListList<T>::operator=(const ListList& source) {
  if (this == &source) return *this;
  // Growing the offsets first means that a failed allocation, here or for the items, leaves the
  // old offsets and items together.
  starts_.reserve(source.starts_.size());
  items_ = source.items_;
  starts_ = source.starts_;
  return *this;
}

// Takes over the row lengths of a list whose item type may differ. Item values are not copied from
// it.
template <class T>
template <class U>
void ListList<T>::duplicate_structure(const ListList<U>& source) {
  starts_.reserve(source.starts().size());
  items_.create(static_cast<long>(source.size()));
  starts_ = source.starts();
}

// Equal items are not enough, since the same three items cut into rows of 2 and 1 differ from rows
// of 1 and 2.
template <class T>
bool ListList<T>::operator==(const ListList& b) const {
  if (items_.size() != b.items_.size()) return false;
  if (!std::equal(items_.vector(), items_.end(), b.items_.vector())) return false;
  return starts_.size() == b.starts_.size() &&
         std::equal(starts_.vector(), starts_.end(), b.starts_.vector());
}

template <class T>
void ListList<T>::row_views(List<BaseList<T>>& dest) const {
  dest.create(static_cast<long>(rows()));
  for (std::size_t i = 0; i < rows(); i++) {
    const BaseList<T> view = row_view(i);
    // Calling create points the entry at the row, whereas assigning to it would copy elements. The
    // views hold only until items_ is reallocated.
    dest[i].create(static_cast<long>(view.size()), const_cast<T*>(view.vector()));
  }
}

}  // namespace korvex
