// The exceptions of the index arithmetic, and its instantiations in use.
#include "korvex/Indexer"

#include "korvex/Exceptions"

namespace korvex {

namespace detail {

void throw_indexer_bad_index(const char* context, std::size_t index, std::size_t count) {
  throw BadIndex(context, static_cast<long>(index), count);
}

void throw_indexer_overflow() { throw InvalidParameter("Indexer: dimensions too large"); }

void throw_permutation_length() { throw Mismatch("Indexer::permuted_iterator"); }

void throw_bad_permutation() {
  throw InvalidParameter("Indexer::permuted_iterator: bad permutation vector");
}

void throw_bad_level() { throw BadIndex("permuted_iterator::index"); }

}  // namespace detail

template class Indexer<2>;
template class Indexer<3>;
template class Indexer<4>;

}  // namespace korvex
