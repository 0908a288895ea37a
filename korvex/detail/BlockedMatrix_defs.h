// korvex/detail/BlockedMatrix_defs.h: out-of-line members of BlockedMatrix<T>.
#ifndef KORVEX_BLOCKEDMATRIX_H
#error "include korvex/BlockedMatrix, not korvex/detail/BlockedMatrix_defs.h"
#endif

#include <utility>

namespace korvex {

// Holds a list of matrices whose elements lie end to end in one store, each block being a
// non-dynamic view into it. create, create_like and assignment share one order: check_reused, then
// blocks_for to allocate a new block list if the count changes, then the change to the store, and
// last lay_out, which is noexcept and points the blocks at the store. Steps that may throw thus
// come before the blocks are touched. active_ counts the blocks that have elements, and sums and
// differences treat the store as one flat list.
template <class T>
BlockedMatrix<T>::BlockedMatrix(const Matrix<T>& m, mxflag::mode mode)
    : store_(static_cast<long>(m.rows() * m.cols()), m.vector(), mode), active_(0) {
  Blocks blocks = blocks_for(1);
  lay_out(blocks, 1, [&m](std::size_t) { return detail::block_shape{m.rows(), m.cols()}; });
}

// The block list starts empty instead of being copied, since source's blocks view source's own
// store. create_like then lays new blocks over the copied elements.
template <class T>
BlockedMatrix<T>::BlockedMatrix(const BlockedMatrix& source)
    : Blocks(), store_(source.store_), active_(0) {
  create_like(source);
}

template <class T>
typename BlockedMatrix<T>::Blocks BlockedMatrix<T>::blocks_for(std::size_t n) const {
  // An unchanged count needs no new list, as lay_out then reuses the blocks in place. Otherwise
  // the list is allocated here, while a failure can still be reported.
  if (n == this->size()) return Blocks();
  return Blocks(static_cast<long>(n), Matrix<T>(mxflag::nondynamic));
}

template <class T>
void BlockedMatrix<T>::check_reused(std::size_t nblocks) const {
  // Blocks are reused only when the count stays the same. lay_out swaps a non-dynamic view into
  // each of them and cannot throw, so a block that owns its elements must be refused here.
  if (nblocks != this->size()) return;
  for (std::size_t i = 0; i < nblocks; i++)
    if ((*this)[i].isdynamic())
      detail::throw_failed("swap: cannot swap non-dynamic object into dynamic object");
}

template <class T>
template <class U>
bool BlockedMatrix<T>::laid_out_like(const BlockedMatrix<U>& src, bool transpose) const noexcept {
  const std::size_t n = src.size();
  // An empty source gives false, so creating an empty layout takes the full path.
  if (n != this->size() || !n) return false;
  const T* cursor = store_.vector();
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; i++) {
    const std::size_t r = transpose ? src.cols(i) : src.rows(i);
    const std::size_t c = transpose ? src.rows(i) : src.cols(i);
    const Matrix<T>& block = (*this)[i];
    if (block.rows() != r || block.cols() != c || block.isdynamic()) return false;
    // Each block must start where the one before it ended: after a 2 x 3 block the next one
    // belongs at offset 6. A block without elements has no meaningful address and is not compared.
    if (r * c != 0 && block.vector() != cursor) return false;
    cursor += r * c;
    total += r * c;
  }
  // Rules out a store that holds elements beyond the last block.
  return total == store_.size();
}

template <class T>
template <class Shape>
void BlockedMatrix<T>::lay_out(Blocks& blocks, std::size_t nblocks, Shape shape) noexcept {
  // The same test as in blocks_for, so the list swapped in is the one allocated for this count.
  // The old blocks go to the caller's variable and are released there.
  if (nblocks != this->size()) Blocks::swap(blocks);
  T* cursor = store_.vector();
  active_ = 0;
  for (std::size_t i = 0; i < nblocks; i++) {
    const detail::block_shape s = shape(i);
    Matrix<T> view(static_cast<long>(s.rows), static_cast<long>(s.cols), cursor,
                   mxflag::nondynamic);
    (*this)[i].swap(view);
    // An empty block neither counts as active nor moves the cursor: shapes 2 x 3, 0 x 4 and 1 x 4
    // start at 0, 6 and 6, and active_ becomes 2.
    if (const std::size_t n = s.rows * s.cols) {
      active_++;
      cursor += n;
    }
  }
}

template <class T>
bool BlockedMatrix<T>::ismatching(const BaseList<std::size_t>& rsizes,
                                  const BaseList<std::size_t>& csizes) const {
  // Lists of different length cannot describe any layout, so this throws, while a layout that
  // merely differs returns false.
  if (rsizes.size() != csizes.size()) detail::throw_mismatch("BlockedMatrix<T>::ismatching");
  if (rsizes.size() != this->size()) return false;
  for (std::size_t i = 0; i < rsizes.size(); i++)
    if (rows(i) != rsizes[i] || cols(i) != csizes[i]) return false;
  return true;
}

template <class T>
bool BlockedMatrix<T>::ismatching(const BaseList<std::size_t>& sizes) const {
  // One size per block is enough here because the blocks are compared as square.
  if (sizes.size() != this->size()) return false;
  for (std::size_t i = 0; i < sizes.size(); i++)
    if (rows(i) != sizes[i] || cols(i) != sizes[i]) return false;
  return true;
}

template <class T>
void BlockedMatrix<T>::create(const BaseList<std::size_t>& rsizes,
                              const BaseList<std::size_t>& csizes) {
  const std::size_t total = detail::blocked_total(rsizes, csizes, "BlockedMatrix<T>::create");
  const std::size_t n = rsizes.size();
  // Comes before the store is changed, so a refusal leaves the object as it was.
  check_reused(n);
  Blocks blocks = blocks_for(n);
  // A store in mode -2 refuses another total here, before anything has changed.
  store_.create(static_cast<long>(total));
  lay_out(blocks, n, [&rsizes, &csizes](std::size_t i) {
    return detail::block_shape{rsizes[i], csizes[i]};
  });
}

template <class T>
template <class U>
void BlockedMatrix<T>::create_like(const BlockedMatrix<U>& src, bool transpose) {
  const std::size_t n = src.size();
  if (laid_out_like(src, transpose)) return;  // the blocks lay_out would make are in place
  // The sum of the shapes, which is src's element count.
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; i++) total += src.rows(i) * src.cols(i);
  check_reused(n);
  Blocks blocks = blocks_for(n);
  store_.create(static_cast<long>(total));
  lay_out(blocks, n, [&src, transpose](std::size_t i) {
    return transpose ? detail::block_shape{src.cols(i), src.rows(i)}
                     : detail::block_shape{src.rows(i), src.cols(i)};
  });
}

template <class T>
void BlockedMatrix<T>::identity() {
  for (std::size_t i = 0; i < this->size(); i++) (*this)[i].identity();
}

template <class T>
void BlockedMatrix<T>::kill() {
  store_.kill();
  active_ = 0;
  Blocks::kill();
}

template <class T>
void BlockedMatrix<T>::swap(BlockedMatrix& b) {
  if (this == &b) return;
  const bool view = store_.isview();
  if (view == b.store_.isview()) {
    // The blocks travel with the elements they view.
    Blocks::swap(b);
    store_.swap(b.store_);
    std::swap(active_, b.active_);
    return;
  }
  // Past this point this store is a view and b's store owns its elements; the opposite pairing is
  // refused.
  if (!view) detail::throw_failed("swap: cannot swap non-dynamic object into dynamic object");
  // b's blocks are laid over this store below.
  b.check_reused(b.size());
  // Refuses another count before anything changes.
  store_ = b.store_;
  Blocks::swap(b);
  Blocks kept;
  // The blocks just taken from b have the right shapes but still view b's store. Each shape is
  // read before lay_out replaces that block with a view of this store. The count equals size(), so
  // kept is never swapped in.
  lay_out(kept, this->size(), [this](std::size_t i) {
    return detail::block_shape{rows(i), cols(i)};
  });
  // b's own elements have been taken, and the blocks it now holds view this store.
  b.kill();
}

template <class T>
void BlockedMatrix<T>::swap(Matrix<T>& m) {
  // A single matrix can be exchanged with one block at most.
  if (this->size() > 1) detail::throw_failed("BlockedMatrix::Matrix swap invalid");
  check_reused(1);
  const bool had_block = this->size() == 1;
  // Saved now, because lay_out gives block 0 the shape of m.
  const std::size_t rows0 = had_block ? rows(0) : 0;
  const std::size_t cols0 = had_block ? cols(0) : 0;
  const std::size_t mrows = m.rows();
  const std::size_t mcols = m.cols();
  // A store in mode -2 takes a copy of owned elements, and m is released.
  const bool copied_in = store_.isview() && m.isdynamic();
  Blocks blocks = blocks_for(1);
  store_.swap(m);
  lay_out(blocks, 1, [mrows, mcols](std::size_t) { return detail::block_shape{mrows, mcols}; });
  // When m has received the former store, it is given the old block's shape. If there was no
  // block, or the elements were copied in, nothing is handed back.
  if (had_block && !copied_in)
    m.create(static_cast<long>(rows0), static_cast<long>(cols0));
  else
    m.kill();
}

template <class T>
BlockedMatrix<T>& BlockedMatrix<T>::operator=(const BlockedMatrix& b) {
  if (this == &b) return *this;
  check_reused(b.size());
  Blocks blocks = blocks_for(b.size());
  // Only the elements are assigned from b; copying its blocks as well would leave this object
  // viewing b's store.
  store_ = b.store_;
  lay_out(blocks, b.size(), [&b](std::size_t i) {
    return detail::block_shape{b.rows(i), b.cols(i)};
  });
  return *this;
}

template <class T>
BlockedMatrix<T>& BlockedMatrix<T>::operator+=(
    const BlockedMatrix& b) requires detail::blocked_arithmetic<T> {
  if (!this->size()) {
    // An object without blocks acts as zero, so a sum can start from an empty one and take its
    // layout from the first term.
    create_like(b);
    detail::copy_elements(store_.vector(), b.store_.vector(), store_.size());
    return *this;
  }
  if (!ismatching(b)) detail::throw_mismatch("BlockedMatrix+=");
  BaseList<T> elements(store_);
  elements += b.row();
  return *this;
}

template <class T>
BlockedMatrix<T>& BlockedMatrix<T>::operator-=(
    const BlockedMatrix& b) requires detail::blocked_arithmetic<T> {
  if (!this->size()) {
    // Starting from zero, the difference is -b, so elements 3 and -1 are stored as -3 and 1.
    create_like(b);
    T* const to = store_.vector();
    const T* const from = b.store_.vector();
    for (std::size_t i = 0; i < store_.size(); i++) to[i] = -from[i];
    return *this;
  }
  if (!ismatching(b)) detail::throw_mismatch("BlockedMatrix-=");
  BaseList<T> elements(store_);
  elements -= b.row();
  return *this;
}

template <class T>
BlockedMatrix<T>& BlockedMatrix<T>::operator&=(
    const BlockedMatrix& b) requires detail::blocked_arithmetic<T> {
  if (!this->size()) {
    // Here an object without blocks acts as the identity, so the first factor is taken over
    // unchanged.
    create_like(b);
    detail::copy_elements(store_.vector(), b.store_.vector(), store_.size());
    return *this;
  }
  const std::size_t n = this->size();
  if (n != b.size()) detail::throw_mismatch("BlockedMatrix&=");
  for (std::size_t i = 0; i < n; i++) {
    const Matrix<T>& a = (*this)[i];
    const Matrix<T>& f = b[i];
    // The factor must be square with as many rows as a, so a 2 x 3 block takes a 2 x 2 factor, and
    // an empty block pairs only with an empty one. All pairs are tested before the first product,
    // so a mismatch leaves every block unchanged.
    const bool fits =
        a.empty() ? f.empty() : !f.empty() && f.rows() == a.rows() && f.cols() == a.rows();
    if (!fits) detail::throw_mismatch("BlockedMatrix&=");
  }
  // Tested again: clang 14 compiles this body for bool too, where Matrix<bool> has no &=.
  if constexpr (detail::blocked_arithmetic<T>)
    for (std::size_t i = 0; i < n; i++)
      if (!(*this)[i].empty()) (*this)[i] &= b[i];
  return *this;
}

}  // namespace korvex
