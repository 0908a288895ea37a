// korvex/detail/List_defs.h: out-of-line members of List<T>.
#ifndef KORVEX_LIST_H
#error "include korvex/List, not korvex/detail/List_defs.h"
#endif

#include <climits>
#include <cstdint>
#include <utility>

namespace korvex {

namespace detail {

// The capacity after a full list of `from` elements or slots grows.
inline std::size_t grown_capacity(std::size_t from) {
  // The fraction is cut off, so 32 grows to 51 and 51 to 81. From 9 upwards the factor adds at
  // least 5, so the result exceeds the input.
  return from <= 8 ? 32 : static_cast<std::size_t>(static_cast<double>(from) * 1.6);
}

// A count for check_claim: values beyond long become negative and are refused there.
inline long claim_of(std::size_t n) { return static_cast<long>(n); }

// A List is built on a block of its own, so its constructors use this to turn down view mode
// before they allocate.
inline void refuse_nondynamic_list(int store_type) {
  if (store_type == mxflag::nondynamic)
    throw_failed("DynamicList<T>(): cannot create empty nondynamic object");
}

}  // namespace detail

template <class T>
List<T>::List(mxflag::mode mode) : capacity_(0), store_type(stored_mode(mode)) {
  detail::refuse_nondynamic_list(mode);
}

template <class T>
List<T>::List(long n, mxflag::mode mode) : capacity_(0), store_type(stored_mode(mode)) {
  detail::refuse_nondynamic_list(mode);
  this->data_ = allocate_vector<T>(n, n);
  this->count_ = capacity_ = static_cast<std::size_t>(n);
}

template <class T>
List<T>::List(long n, const T& value, mxflag::mode mode)
    : capacity_(0), store_type(stored_mode(mode)) {
  detail::refuse_nondynamic_list(mode);
  this->data_ = allocate_vector<T>(n, n, value);
  this->count_ = capacity_ = static_cast<std::size_t>(n);
}

// Wraps the array in a temporary view and delegates, so the elements end up copied and the caller
// keeps its array.
template <class T>
List<T>::List(long n, const T* data, mxflag::mode mode)
    : List(BaseList<T>(n, const_cast<T*>(data)), mode) {}

template <class T>
List<T>::List(const BaseList<T>& source, mxflag::mode mode)
    : capacity_(0), store_type(stored_mode(mode)) {
  detail::refuse_nondynamic_list(mode);
  // An empty source allocates nothing, leaving data_ unset and the capacity at 0.
  if (source.empty()) return;
  const long n = detail::claim_of(source.size());
  this->data_ = allocate_vector<T>(n, n, source.vector());
  this->count_ = capacity_ = source.size();
}

// Neither side may be a view. Only the elements are copied, not the spare room: a source with 5
// elements in 32 slots gives a copy with capacity 5.
template <class T>
List<T>::List(const List& source, mxflag::mode mode)
    : BaseList<T>(), capacity_(0), store_type(stored_mode(mode)) {
  if (mode == mxflag::nondynamic || source.store_type == mxflag::nondynamic)
    detail::throw_failed(
        "Can't create create dynamic object from non-dynamic or vice versa; use reference!");
  if (!source.data_ || source.empty()) return;
  const long n = detail::claim_of(source.count_);
  this->data_ = allocate_vector<T>(n, n, source.data_);
  this->count_ = capacity_ = source.count_;
}

// Moves the end of the list within its block, so n must not exceed capacity_. Going from 5 to 3
// destroys elements 3 and 4; going up constructs the new slots. Types marked is_raw skip both, so
// their new slots keep whatever bytes were there.
template <class T>
void List<T>::set_count(std::size_t n) {
  if constexpr (!detail::is_raw<T>) {
    if (n > this->count_)
      raw_construct(this->data_ + this->count_, n - this->count_);
    else
      detail::destroy(this->data_ + n, this->count_ - n);
  }
  this->count_ = n;
}

// Sets the size without promising to keep the contents: elements survive while the capacity
// suffices, but a larger n brings a new block without them. Use resize to keep them.
template <class T>
void List<T>::create(long n) {
  const bool same = n >= 0 && static_cast<std::size_t>(n) == this->count_;
  if (store_type == mxflag::nondynamic && !same)
    detail::throw_failed("Cannot resize nondynamic list");
  if (n < 0) detail::throw_invalid_parameter("List size cannot be negative");
  const std::size_t count = static_cast<std::size_t>(n);
  if (capacity_ < count)
    replacevector(count, count, allocate_vector<T>(n, n));
  else
    set_count(count);
}

// Leaves n elements all equal to value. A view accepts this only for its present size.
template <class T>
void List<T>::create(long n, const T& value) {
  const bool same = n >= 0 && static_cast<std::size_t>(n) == this->count_;
  if (!same) {
    if (store_type == mxflag::nondynamic) detail::throw_failed("Can't resize dynamic object");
    // A negative n comes in here too, so that check_claim refuses it.
    if (n < 0 || capacity_ < static_cast<std::size_t>(n)) {
      const std::size_t count = static_cast<std::size_t>(check_claim(n, n));
      replacevector(count, count, allocate_vector<T>(n, n, value));
      return;
    }
  }
  const T v(value);  // value may go with the dropped elements or be overwritten
  const std::size_t count = static_cast<std::size_t>(n);
  // Counts the slots that already hold elements and must be assigned, not constructed. Growing
  // from 3 to 5 constructs slots 3 and 4 and assigns 0 to 2; shrinking to 2 destroys slot 2 and
  // assigns 0 and 1.
  std::size_t kept = this->count_;
  if (count > this->count_) {
    detail::construct_copies(this->data_ + this->count_, count - this->count_, v);
  } else {
    detail::destroy(this->data_ + count, this->count_ - count);
    kept = count;
  }
  // Set before the assignments, so that if one throws, count_ still matches the constructed
  // elements.
  this->count_ = count;
  for (std::size_t i = 0; i < kept; i++) this->data_[i] = v;
}

// Keeps the leading elements, unlike create. Growth beyond the capacity reserves exactly n slots,
// without the extra that push_back takes, and shrinking keeps the block.
template <class T>
void List<T>::resize(long n) {
  if (n >= 0 && static_cast<std::size_t>(n) == this->count_) return;
  if (n < 0) detail::throw_invalid_parameter("List size cannot be negative");
  if (store_type == mxflag::nondynamic)
    detail::throw_failed("non-dynamic objects can't be resized");
  const std::size_t count = static_cast<std::size_t>(n);
  if (count > this->count_ && count > capacity_) reserve(count);
  set_count(count);
}

// Changes only the capacity, where DynamicList::reserve changes the size. It does not shrink the
// block.
template <class T>
void List<T>::reserve(std::size_t n) {
  if (store_type == mxflag::nondynamic && n != this->count_)
    detail::throw_failed("Cannot resize nondynamic list");
  if (capacity_ >= n) return;
  const long claim = detail::claim_of(n);
  T* block = this->count_ ? allocate_vector<T>(claim, detail::claim_of(this->count_), this->data_)
                          : allocate_vector<T>(claim, 0);
  replacevector(this->count_, n, block);
}

template <class T>
void List<T>::push_back(const T& value) {
  if (this->count_ == capacity_) {
    T copy(value);  // value may live in the block about to be released
    // Growing by a factor keeps the cost of repeated appends low: the first push into an empty
    // list takes 32 slots, and the 33rd moves the list to 51.
    reserve(detail::grown_capacity(this->count_));
    ::new (static_cast<void*>(this->data_ + this->count_)) T(std::move(copy));
  } else {
    ::new (static_cast<void*>(this->data_ + this->count_)) T(value);
  }
  // Counted only after construction, so a throwing copy adds no element.
  this->count_++;
}

template <class T>
void List<T>::push_back(std::size_t n, const T& value) {
  if (n == 0) return;
  // Copied up front because value may be an element of this list, whose block reserve can release.
  const T v(value);
  if (n > capacity_ - this->count_) {
    // A total that does not fit an int is refused by the claim check.
    const std::size_t needed = n > static_cast<std::size_t>(INT_MAX) ? SIZE_MAX : this->count_ + n;
    // The larger of the two wins: with 32 full slots, adding 5 needs 37 and reserves 51, while
    // adding 100 reserves 132.
    const std::size_t grown = detail::grown_capacity(capacity_);
    reserve(needed > grown ? needed : grown);
  }
  detail::construct_copies(this->data_ + this->count_, n, v);
  this->count_ += n;
}

template <class T>
void List<T>::pop_back() {
  if (this->empty()) detail::throw_failed("List<T>::pop_back");
  this->count_--;
  detail::destroy(this->data_ + this->count_, 1);
}

// Fills the gap with the last element, so the order is not kept: erasing b from a, b, c, d leaves
// a, d, c. The returned position holds the element moved in, or is the new end if the last was
// erased, so a loop must look at it again.
template <class T>
T* List<T>::erase(T* position) {
  // Unsigned arithmetic makes a position before data_ wrap to a huge index, which the check below
  // refuses along with any position in an empty list.
  const std::size_t index =
      (reinterpret_cast<std::uintptr_t>(position) - reinterpret_cast<std::uintptr_t>(this->data_)) /
      sizeof(T);
  if (index >= this->count_) detail::throw_bad_index("erase");
  const std::size_t last = this->count_ - 1;
  if (index != last) this->data_[index] = this->data_[last];
  detail::destroy(this->data_ + last, 1);
  this->count_ = last;
  return position;
}

// Returns a view of the first n slots and leaves the list's own size as it is. The limit is the
// capacity, not the count, and the view holds only while the block does.
template <class T>
BaseList<T> List<T>::truncate(std::size_t n) {
  if (n > capacity_) detail::throw_failed("truncate: Can't truncate beyond allocated list size");
  return BaseList<T>(static_cast<long>(n), this->data_);
}

// Frees the block and the capacity with it. A view throws here even when it has no elements,
// unlike in DynamicList::kill.
template <class T>
void List<T>::kill() {
  if (store_type == mxflag::nondynamic)
    detail::throw_failed("Can't explicitly kill non-dynamic objects");
  if (!this->data_) return;
  // Takes the number of live elements; the spare slots hold none.
  DefaultAllocator<0>::deallocate(this->data_, this->count_);
  this->count_ = capacity_ = 0;
  this->data_ = nullptr;
}

template <class T>
void List<T>::swap(List& other) {
  if (store_type != other.store_type)
    detail::throw_failed("swap: cannot swap objects with different storage types");
  BaseList<T>::swap(other);
  // The capacity belongs to the block and has to travel with it.
  std::swap(capacity_, other.capacity_);
}

// Reuses the block when it is large enough. An empty source goes through kill, which gives up the
// capacity as well.
template <class T>
List<T>& List<T>::operator=(const BaseList<T>& source) {
  const std::size_t n = source.size();
  if (n == 0) {
    kill();
    return *this;
  }
  if (capacity_ < n) {
    if (store_type == mxflag::nondynamic) detail::throw_failed("Cannot resize nondynamic List");
    const long claim = detail::claim_of(n);
    // The copy is made before the old block goes, so source may be a view into this list.
    replacevector(n, n, allocate_vector<T>(claim, claim, source.vector()));
    return *this;
  }
  const T* from = source.vector();
  if constexpr (detail::is_raw<T>) {
    detail::copy_elements(this->data_, from, n);
  } else {
    // New slots first, so that a throwing copy leaves the list as it was.
    if (n > this->count_)
      detail::construct_from(this->data_ + this->count_, n - this->count_, from + this->count_);
    // Slots in use on both sides are assigned and the surplus is destroyed: 5 elements taking over
    // 2 assign slots 0 and 1 and drop 2 to 4.
    const std::size_t kept = n < this->count_ ? n : this->count_;
    detail::copy_elements(this->data_, from, kept);
    if (n < this->count_) detail::destroy(this->data_ + n, this->count_ - n);
  }
  this->count_ = n;
  return *this;
}

}  // namespace korvex
