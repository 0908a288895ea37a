// korvex/detail/size_slots.h: workspaces kept between calls, one per recent problem size.
//
// Included only by library sources. A calculation repeats a few sizes over and over (the
// blocks of a block-diagonal Hamiltonian), so a handful of slots, each holding the storage
// of one size, lets every call after the first at a size run without allocation.
#ifndef KORVEX_DETAIL_SIZE_SLOTS_H
#define KORVEX_DETAIL_SIZE_SLOTS_H

#include <cstddef>

namespace korvex::detail {

// N workspaces of type Work; a size without a slot takes the least recently used one,
// whose storage then changes size as its users re-create their matrices. The process keeps
// at most N of them, each of the size it last served.
template <class Work, std::size_t N = 8>
class SizeSlots {
 public:
  // The workspace of size n; fresh is set when it served another size before.
  Work& get(std::size_t n, bool& fresh) {
    Slot* oldest = &slots_[0];
    Slot* found = nullptr;
    for (Slot& slot : slots_) {
      if (slot.used && slot.n == n) found = &slot;
      if (slot.last_use < oldest->last_use) oldest = &slot;
    }
    fresh = !found;
    if (!found) {
      found = oldest;
      found->n = n;
      found->used = true;
    }
    found->last_use = ++uses_;
    return found->work;
  }

 private:
  struct Slot {
    std::size_t n = 0;
    bool used = false;
    unsigned long last_use = 0;
    Work work;
  };
  Slot slots_[N];
  unsigned long uses_ = 0;
};

}  // namespace korvex::detail

#endif
