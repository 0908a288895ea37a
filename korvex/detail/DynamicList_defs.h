// korvex/detail/DynamicList_defs.h: out-of-line members of DynamicList<T, A>.
#ifndef KORVEX_DYNAMICLIST_H
#error "include korvex/DynamicList, not korvex/detail/DynamicList_defs.h"
#endif

namespace korvex {

// Vets a requested size before the sizing constructors allocate. View mode is refused because a
// size alone gives a view no memory to refer to, and an unacceptable count throws in check_claim.
template <class T, class A>
long DynamicList<T, A>::checked_count(long n, mxflag::mode mode) {
  if (mode == mxflag::nondynamic)
    detail::throw_failed("DynamicList<T>(): cannot create empty nondynamic object");
  return check_claim(n, n);
}

template <class T, class A>
DynamicList<T, A>::DynamicList(long n, mxflag::mode mode) : store_type(stored_mode(mode)) {
  n = checked_count(n, mode);
  this->data_ = allocate_vector<T, A>(n, n);
  this->count_ = static_cast<std::size_t>(n);
}

template <class T, class A>
DynamicList<T, A>::DynamicList(long n, const T& value, mxflag::mode mode)
    : store_type(stored_mode(mode)) {
  n = checked_count(n, mode);
  this->data_ = allocate_vector<T, A>(n, n, value);
  this->count_ = static_cast<std::size_t>(n);
}

// In view mode the list refers to the caller's array without copying it, so the array must outlive
// the list. Otherwise the elements are copied into a block of the list's own.
template <class T, class A>
DynamicList<T, A>::DynamicList(long n, const T* data, mxflag::mode mode)
    : store_type(stored_mode(mode)) {
  if (mode == mxflag::nondynamic) {
    BaseList<T>::create(n, const_cast<T*>(data));
    return;
  }
  this->data_ = allocate_vector<T, A>(n, n, data);
  this->count_ = static_cast<std::size_t>(n);
}

template <class T, class A>
DynamicList<T, A>::DynamicList(const BaseList<T>& source, mxflag::mode mode)
    : store_type(stored_mode(mode)) {
  if (!source.vector()) return;
  if (mode == mxflag::nondynamic) {
    this->count_ = source.size();
    this->data_ = const_cast<T*>(source.vector());
    return;
  }
  const long n = static_cast<long>(source.size());
  this->data_ = allocate_vector<T, A>(n, n, source.vector());
  this->count_ = source.size();
}

// A copy takes the mode of its source: copying a view yields a second view of the same memory,
// while copying an owner duplicates the elements.
template <class T, class A>
DynamicList<T, A>::DynamicList(const DynamicList& source)
    : BaseList<T>(), store_type(source.store_type) {
  if (!source.data_) return;
  if (store_type == mxflag::nondynamic) {
    this->count_ = source.count_;
    this->data_ = source.data_;
    return;
  }
  const long n = static_cast<long>(source.count_);
  this->data_ = allocate_vector<T, A>(n, n, source.data_);
  this->count_ = source.count_;
}

// Returns false and leaves the elements alone when the size already matches. Otherwise fresh
// storage replaces the old, whose values are not carried over, and the result is true.
template <class T, class A>
bool DynamicList<T, A>::create(long n) {
  if (n >= 0 && static_cast<std::size_t>(n) == this->count_) return false;
  n = check_claim(n, n);
  replacevector(n, allocate_vector<T, A>(n, n));
  return true;
}

// With an unchanged size the value is written in place, which a view allows too. Otherwise the new
// block is filled before replacevector releases the old one.
template <class T, class A>
void DynamicList<T, A>::create(long n, const T& value) {
  const bool same = n >= 0 && static_cast<std::size_t>(n) == this->count_;
  if (store_type == mxflag::nondynamic && !same) detail::throw_mismatch("DynamicList::create");
  if (same)
    raw_fill(this->data_, this->count_, value);
  else
    replacevector(n, allocate_vector<T, A>(n, n, value));
}

template <class T, class A>
void DynamicList<T, A>::create(long n, const T* source) {
  const bool same = n >= 0 && static_cast<std::size_t>(n) == this->count_;
  if (store_type == mxflag::nondynamic && !same) detail::throw_mismatch("DynamicList::create");
  if (same)
    detail::copy_elements(this->data_, source, this->count_);
  else
    replacevector(n, allocate_vector<T, A>(n, n, source));
}

// Takes ownership of block even when it refuses, so callers can hand over a fresh allocation
// without guarding it.
template <class T, class A>
void DynamicList<T, A>::replacevector(long n, T* block) {
  // A view never takes storage of its own, which it would never free.
  if (store_type == mxflag::nondynamic && (this->data_ || block)) {
    A::deallocate(block, n > 0 ? static_cast<std::size_t>(n) : 0);
    detail::throw_failed("DynamicList<T>: cannot resize nondynamic object");
  }
  if (n < 0) {
    A::deallocate(block, 0);
    detail::throw_invalid_parameter("BaseList<T>::create");
  }
  // The old block is released while data_ and count_ still describe it.
  if (this->data_) release();
  this->count_ = static_cast<std::size_t>(n);
  this->data_ = block;
}

// Grows the size itself, as there is no separate capacity: with 6 elements, reserve(10) copies 6,
// passes slots 6 to 9 to raw_construct and leaves count_ at 10. A smaller n does nothing on an
// owner, whereas a view throws for any n but its own count.
template <class T, class A>
void DynamicList<T, A>::reserve(long n) {
  if (store_type == mxflag::nondynamic) {
    if (n < 0 || static_cast<std::size_t>(n) != this->count_)
      detail::throw_failed("Cannot resize nondynamic object");
    return;
  }
  if (n <= static_cast<long>(this->count_)) return;
  const long count = static_cast<long>(this->count_);
  T* block = allocate_vector<T, A>(n, count, this->data_);
  try {
    raw_construct(block + count, static_cast<std::size_t>(n - count));
  } catch (...) {
    // Only the first count slots hold elements at this point, so count is passed and not n.
    A::deallocate(block, static_cast<std::size_t>(count));
    throw;
  }
  replacevector(n, block);
}

template <class T, class A>
void DynamicList<T, A>::kill() {
  if (!this->data_) return;
  if (store_type == mxflag::nondynamic)
    detail::throw_failed("Can't explicitly kill non-dynamic objects");
  release();
  this->count_ = 0;
  this->data_ = nullptr;
}

// Copies elements but not the mode. A view assigned from a list of equal size therefore changes
// the memory it refers to; an owner is reallocated when sizes differ and freed when the source is
// empty.
template <class T, class A>
DynamicList<T, A>& DynamicList<T, A>::operator=(const DynamicList& source) {
  if (this == &source) return *this;
  if (source.count_ == 0) {
    kill();
    return *this;
  }
  if (source.count_ == this->count_) {
    detail::copy_elements(this->data_, source.data_, this->count_);
    return *this;
  }
  if (store_type == mxflag::nondynamic) detail::throw_mismatch("DynamicList::create");
  const long n = static_cast<long>(source.count_);
  replacevector(n, allocate_vector<T, A>(n, n, source.data_));
  return *this;
}

// Blocks are exchanged only between two owners or two views. A view swapped with an owner receives
// copies of the owner's elements, which needs equal sizes, and the owner ends up empty. The
// reverse call throws.
template <class T, class A>
void DynamicList<T, A>::swap(DynamicList& other) {
  const bool view = store_type == mxflag::nondynamic;
  const bool other_view = other.store_type == mxflag::nondynamic;
  if (view == other_view) {
    BaseList<T>::swap(other);
  } else if (view) {
    *this = other;
    other.kill();
  } else {
    detail::throw_failed("swap: cannot swap non-dynamic object into dynamic object");
  }
}

}  // namespace korvex
