// The exceptions of ListList and its common instantiations, compiled once.
#include "korvex/ListList"

#include <climits>

#include "korvex/Exceptions"

namespace korvex {

namespace detail {

void throw_bad_row(std::size_t row, std::size_t rows) {
  throw BadIndex("ListList<T>::size", static_cast<long>(row), rows);
}

void throw_listlist_items(std::size_t total, std::size_t items) {
  throw Mismatch("ListList<T>(): items", total, items);
}

void throw_listlist_blocks(long blocks, std::size_t rows) {
  throw Mismatch("ListList::create: blocks", static_cast<std::size_t>(blocks), rows);
}

void throw_listlist_pop_back() { throw Failed("ListList<T>::pop_back"); }

// Adds up the row lengths and refuses a sum above INT_MAX; an empty list gives 0.
std::size_t total_length(const BaseList<std::size_t>& sizes) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); i++) {
    // Comparing with the room left keeps the test itself from wrapping: total never exceeds
    // INT_MAX, so the subtraction cannot go below zero. With total at INT_MAX - 2, a row of 2 is
    // accepted and a row of 3 throws.
    if (sizes[i] > static_cast<std::size_t>(INT_MAX) - total)
      throw InvalidParameter("Bad vector initialise: claim too small or <0");
    total += sizes[i];
  }
  return total;
}

}  // namespace detail

template class ListList<double>;
template class ListList<complex>;
template class ListList<std::size_t>;

}  // namespace korvex
