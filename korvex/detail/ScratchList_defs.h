// korvex/detail/ScratchList_defs.h: out-of-line members of ScratchList<T,N>.
#ifndef KORVEX_SCRATCHLIST_H
#error "include korvex/ScratchList, not korvex/detail/ScratchList_defs.h"
#endif

#include <functional>

namespace korvex {

// Keeps up to N elements in the object's inline storage and longer lists in memory from
// DefaultAllocator<0>. The sizing constructors and create call take for storage and then construct
// to build the elements in it; release undoes both. The test count_ > N alone tells where the
// elements lie, so all the members must agree on that boundary: with N = 4, four elements are
// inline and five are allocated.
template <class T, std::size_t N>
void ScratchList<T, N>::take(long n) {
  if (n <= static_cast<long>(N)) {
    BaseList<T>::create(n, inline_storage());
    return;
  }
  BaseList<T>::create(n, DefaultAllocator<0>::allocate<T>(static_cast<std::size_t>(n)));
}

template <class T, std::size_t N>
void ScratchList<T, N>::release() noexcept {
  if (this->count_ > N)
    DefaultAllocator<0>::deallocate(this->data_, this->count_);
  else
    detail::destroy(this->data_, this->count_);
  // Emptied here so that, if the allocation in a following take throws, no pointer to released
  // storage remains.
  this->count_ = 0;
  this->data_ = nullptr;
}

template <class T, std::size_t N>
template <class Construct>
void ScratchList<T, N>::construct(Construct&& build) {
  if constexpr (detail::is_raw<T>) {
    build();
  } else {
    try {
      build();
    } catch (...) {
      if (this->count_ > N) DefaultAllocator<0>::deallocate(this->data_, 0);
      this->count_ = 0;
      this->data_ = nullptr;
      throw;
    }
  }
}

template <class T, std::size_t N>
ScratchList<T, N>::ScratchList(long n) {
  take(n);
  construct([this] { raw_construct(this->data_, this->count_); });
}

template <class T, std::size_t N>
ScratchList<T, N>::ScratchList(long n, const T& value) {
  take(n);
  construct([&] { detail::construct_copies(this->data_, this->count_, value); });
}

template <class T, std::size_t N>
ScratchList<T, N>::ScratchList(const BaseList<T>& source) {
  if (source.empty()) return;
  take(static_cast<long>(source.size()));
  construct([&] { detail::construct_from(this->data_, this->count_, source.vector()); });
}

template <class T, std::size_t N>
void ScratchList<T, N>::create(long n) {
  // An equal count keeps the present elements and their values; the sign test keeps a negative n
  // from being converted to a huge unsigned count.
  if (n >= 0 && static_cast<std::size_t>(n) == this->count_) return;
  release();
  take(n);
  construct([this] { raw_construct(this->data_, this->count_); });
}

template <class T, std::size_t N>
ScratchList<T, N>& ScratchList<T, N>::operator=(const BaseList<T>& source) {
  if (source.size() != this->count_) {
    // A source inside the storage about to be replaced is copied out first.
    const std::less<const T*> before;
    const T* from = source.vector();
    // The copy has storage of its own, so the nested assignment fails this test and reaches
    // create.
    if (from && !before(from, this->data_) && before(from, this->data_ + this->count_)) {
      const ScratchList copy(source);
      return *this = copy;
    }
    create(static_cast<long>(source.size()));
  }
  BaseList<T>::operator=(source);
  return *this;
}

}  // namespace korvex
