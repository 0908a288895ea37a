// Stepping through the tuples of a box and finding the tuple at a position.
#include "korvex/MultiIterator"

#include "korvex/Exceptions"
#include "korvex/kernels"

namespace korvex {

// Strides are built from the last dimension backwards: for {2, 3, 4} they become {12, 4, 1} and
// total_ ends at 24.
MultiIterator::MultiIterator(const BaseList<std::size_t>& dims)
    : dims_(dims),
      strides_(static_cast<long>(dims.size())),
      current_(static_cast<long>(dims.size())),
      finished_(false),
      total_(1) {
  for (std::size_t k = dims_.size(); k-- > 0;) {
    strides_[k] = total_;
    if (__builtin_mul_overflow(total_, dims_[k], &total_))
      throw InvalidParameter("MultiIterator: too many steps");
  }
  // A box without dimensions passes with total_ still 1: it holds one empty tuple.
  if (!dims_.empty() && total_ == 0)
    throw InvalidParameter("MultiIterator: dimensions must be non-zero");
  reset();
}

void MultiIterator::reset() {
  if (!current_.empty()) current_ = std::size_t(0);
  finished_ = false;
}

// Hands out the current tuple, then steps with the first index fastest: {2, 3} gives (0,0), (1,0),
// (0,1).
bool MultiIterator::next(List<std::size_t>& dest) {
  if (dest.empty()) dest.create(static_cast<long>(dims_.size()));
  if (finished_) return false;
  BaseList<std::size_t> to(dest);
  assign(to, current_);
  for (std::size_t k = 0; k < dims_.size(); k++) {
    if (++current_[k] != dims_[k]) return true;
    current_[k] = 0;
  }
  // Every index has wrapped to 0, but dest holds the last tuple, so only the following call
  // returns false.
  finished_ = true;
  return true;
}

void MultiIterator::tuple_at(List<std::size_t>& dest, std::size_t p) const {
  if (p >= total_) throw Mismatch("MultiIterator: index exceeds total number of steps", p, total_);
  const std::size_t n = dims_.size();
  dest.create(static_cast<long>(n));
  if (n == 0) return;
  // With {2, 3, 4}, p = 17 gives 17 / 12 = 1, then 5 / 4 = 1, and the remainder 1 is the last
  // index.
  for (std::size_t k = 0; k + 1 < n; k++) {
    dest[k] = p / strides_[k];
    p %= strides_[k];
  }
  dest[n - 1] = p;
}

}  // namespace korvex
