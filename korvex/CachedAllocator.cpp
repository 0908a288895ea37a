// Size-class caches of the process-wide matrix storage allocators.
#include "korvex/CachedAllocator"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/SingletonHolder"
#include "korvex/Warnings"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// While a block waits in a free list its bytes are poisoned, so AddressSanitizer reports a use
// after deallocate even though the memory has not gone back to the system.
#define KORVEX_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define KORVEX_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define KORVEX_POISON(block, bytes) ((void)(block), (void)(bytes))
#define KORVEX_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

namespace korvex {

namespace {

constexpr size_t word_bytes = 4;

// Never destroyed: deallocations may arrive from destructors of other statics at exit.
StaticWarning<Warning<Failed>> late_deallocation_warning(
    "deallocate called after CachedAllocator destruction", &warning_root, 0);

// Requests up to 4 KiB are cached, and each size class reserves room for 128 KiB of free blocks:
// 2048 blocks of 64 bytes, or 32 of 4096.
struct ComplexStorage {
  static CachedAllocator make() { return CachedAllocator(4, 128); }
};
struct DoubleStorage {
  static CachedAllocator make() { return CachedAllocator(4, 128); }
};
using ComplexHolder = SingletonHolder<CachedAllocator, ComplexStorage>;
using DoubleHolder = SingletonHolder<CachedAllocator, DoubleStorage>;

// posix_memalign reports failure by its return value, turned into bad_alloc here. The block has to
// be released with std::free, not operator delete.
void* aligned_block(size_t bytes) {
  void* block = nullptr;
  if (posix_memalign(&block, 16, bytes) != 0 || !block) throw std::bad_alloc();
  return block;
}

}  // namespace

// The reserved capacity doubles as the limit on free blocks that put tests. block_size is a
// divisor and must not be 0.
BlockCache::BlockCache(size_t block_size, size_t cache_bytes) : block_size_(block_size) {
  free_.reserve(cache_bytes / block_size);
}

BlockCache::~BlockCache() {
  while (!free_.empty()) {
    void* block = free_.back();
    free_.pop_back();
    KORVEX_UNPOISON(block, block_size_);
    std::free(block);
  }
}

// The block returned last is handed out first, with whatever contents its earlier use left; a miss
// takes a new block from the system.
void* BlockCache::get() {
  if (!free_.empty()) {
    void* block = free_.back();
    free_.pop_back();
    ++hits_;
    KORVEX_UNPOISON(block, block_size_);
    return block;
  }
  ++misses_;
  return aligned_block(block_size_);
}

void BlockCache::put(void* block) {
  // Stopping at the capacity keeps push_back from reallocating, so it cannot throw in the middle
  // of a deallocation.
  if (free_.size() == free_.capacity()) {
    std::free(block);
    return;
  }
  KORVEX_POISON(block, block_size_);
  free_.push_back(block);
}

void BlockCache::print(std::ostream& ostr) const {
  ostr << "Allocator for blocks of size " << block_size_ << " bytes: current no.=" << held()
       << "  success=" << hits_ << "  failed=" << misses_ << '\n';
}

CachedAllocator::CachedAllocator(int largest_kib, int cache_kib) {
  // With largest_kib no greater than cache_kib, a class of the largest cached size still has room
  // for one free block.
  if (cache_kib < 0 || largest_kib > cache_kib)
    throw InvalidParameter("CachedAllocator: bad cache limits");
  largest_ = size_t(largest_kib) * 1024;
  cache_size_ = size_t(cache_kib) * 1024;
}

CachedAllocator::~CachedAllocator() {
  destroyed_ = true;
  for (BlockCache* cache : classes_) delete cache;
  classes_.clear();
  allocation_hint_ = deallocation_hint_ = nullptr;
}

// classes_ stays sorted with one entry per block size, which the binary searches here and in
// deallocate rely on. Sizes match exactly: a request for 48 bytes is not served from the 64-byte
// class.
BlockCache& CachedAllocator::size_class(size_t n) {
  const auto at =
      std::lower_bound(classes_.begin(), classes_.end(), n,
                       [](const BlockCache* c, size_t size) { return c->block_size() < size; });
  if (at != classes_.end() && (*at)->block_size() == n) return **at;
  BlockCache* created = new BlockCache(n, cache_size_);
  // The vector does not hold the new class until insert succeeds, so a failed insertion has to
  // delete it here.
  try {
    classes_.insert(at, created);
  } catch (...) {
    delete created;
    throw;
  }
  deallocation_hint_ = classes_.front();
  return *created;
}

void* CachedAllocator::allocate(size_t n) {
  if (n > largest_) {
    oversize_claimed_ += n / word_bytes;
    return ::operator new(n);
  }
  // A run of requests of one size skips the search. Growing classes_ leaves the hints valid, since
  // it moves the pointers and not the caches.
  if (!allocation_hint_ || allocation_hint_->block_size() != n) allocation_hint_ = &size_class(n);
  return allocation_hint_->get();
}

// n must be the size given to allocate: it decides between operator delete and a cache, and which
// class takes the block back.
void CachedAllocator::deallocate(void* block, size_t n) {
  if (destroyed_) {
    late_deallocation_warning->raise();
    return;
  }
  if (n > largest_) {
    oversize_released_ += n / word_bytes;
    ::operator delete(block);
    return;
  }
  if (!deallocation_hint_ || deallocation_hint_->block_size() != n) {
    const auto at =
        std::lower_bound(classes_.begin(), classes_.end(), n,
                         [](const BlockCache* c, size_t size) { return c->block_size() < size; });
    // A block of n bytes came from the class of exactly n bytes, so that class exists.
    deallocation_hint_ = *at;
  }
  deallocation_hint_->put(block);
}

void CachedAllocator::print(std::ostream& ostr) const {
  for (const BlockCache* cache : classes_) cache->print(ostr);
  ostr << "Oversize words claimed: " << oversize_claimed_ << "  released: " << oversize_released_
       << "  diff: " << (oversize_claimed_ - oversize_released_) << '\n';
}

// Small blocks in use by callers are not counted: the sum covers outstanding oversize requests and
// the blocks that the classes hold.
size_t CachedAllocator::memory_words() const {
  size_t words = oversize_claimed_ - oversize_released_;
  for (const BlockCache* cache : classes_)
    words += (cache->block_size() / word_bytes) * cache->held();
  return words;
}

CachedAllocator& complex_allocator() { return ComplexHolder::get(); }
CachedAllocator& double_allocator() { return DoubleHolder::get(); }

namespace detail {

// Once a process-wide allocator is gone (exit-time destruction of statics), allocation
// falls back to plain aligned blocks and deallocation leaves blocks alone.
void* cached_allocate(bool complex_elements, size_t bytes) {
  if (complex_elements ? ComplexHolder::destroyed() : DoubleHolder::destroyed())
    return aligned_block(bytes);
  return (complex_elements ? ComplexHolder::get() : DoubleHolder::get()).allocate(bytes);
}

void cached_deallocate(bool complex_elements, void* block, size_t bytes) noexcept {
  if (complex_elements ? ComplexHolder::destroyed() : DoubleHolder::destroyed()) {
    late_deallocation_warning->raise();
    return;
  }
  (complex_elements ? ComplexHolder::get_existing() : DoubleHolder::get_existing())
      .deallocate(block, bytes);
}

}  // namespace detail

}  // namespace korvex
