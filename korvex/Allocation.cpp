// The claim check and the aligned system allocation behind the list storage.
#include "korvex/Allocation"

#include <climits>
#include <cstdlib>

#include "korvex/Exceptions"

namespace korvex {

long check_claim(long claim, long n) {
  if (claim < n || claim < 0 || claim > INT_MAX)
    throw InvalidParameter("Bad vector initialise: claim too small or <0");
  return claim;
}

namespace detail {

void* aligned_allocate(std::size_t bytes, std::size_t alignment) {
  void* block = nullptr;
  if (posix_memalign(&block, alignment, bytes) != 0 || !block) throw std::bad_alloc();
  return block;
}

void aligned_release(void* block) noexcept { std::free(block); }

void throw_bad_alloc() { throw std::bad_alloc(); }

}  // namespace detail
}  // namespace korvex
