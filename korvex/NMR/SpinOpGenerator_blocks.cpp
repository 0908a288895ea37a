// Blocked matrices shaped by block patterns, and full-space matrices cut into their blocks.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/interaction_kinds"
#include "korvex/ScratchList"
#include "korvex/list_print"

namespace korvex {

namespace {

using size_list = ScratchList<std::size_t, 96>;

// Lets the copying loops serve real and complex sources alike by widening a real element to the
// destination type. There is no route from a complex source to a real destination, which would
// lose the imaginary part.
template <class T>
T element_of(const double& x) {
  return T(x);
}
template <class T>
T element_of(const complex& z) {
  return z;
}

// The threshold is absolute, so the scale of the matrix affects what counts as nonzero. A complex
// value counts when either part exceeds it.
bool nonzero(double x) noexcept { return std::fabs(x) > 1e-8; }
bool nonzero(const complex& z) noexcept { return std::fabs(z.re) > 1e-8 || std::fabs(z.im) > 1e-8; }

template <class T>
std::size_t count_nonzero(const BaseList<T>& a) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < a.size(); k++)
    if (nonzero(a[k])) n++;
  return n;
}

}  // namespace

// Shapes dest without filling in values. Row counts come from the row block and column counts from
// the column block, so a pattern linking a block of 1 state to one of 2 states gives a 1 by 2
// matrix. An unblocked generator has one square matrix, which cannot represent a pattern with
// nonzero coherence.
template <class T>
void SpinOpGeneratorBase::create_(BlockedMatrix<T>& dest, const block_pattern& pattern) const {
  if (isunblocked()) {
    if (pattern.coherence != 0)
      throw Failed("SpinOpGenerator: off-diagonal block in unblocked matrix");
    const std::size_t n[1] = {size(0, 0)};
    dest.ensure_structure(BaseList<std::size_t>(1, const_cast<std::size_t*>(n)));
    return;
  }
  if (pattern.blocks == 0) throw Undefined("SpinOpGenerator::create: block specification is empty");
  size_list rows(static_cast<long>(pattern.blocks)), cols(static_cast<long>(pattern.blocks));
  block_pattern::iterator it(pattern);
  std::size_t r, c, k;
  while (it.next(r, c, k)) {
    // Sizes are stored under k, the number the iterator gives the block, because chop_mla_ later
    // finds the destination block by the same number.
    rows[k] = block_structure_(r).size();
    cols[k] = block_structure_(c).size();
  }
  dest.ensure_structure(rows, cols);
}

void SpinOpGeneratorBase::create(BlockedMatrix<complex>& dest, const block_pattern& p) const {
  create_(dest, p);
}
void SpinOpGeneratorBase::create(BlockedMatrix<double>& dest, const block_pattern& p) const {
  create_(dest, p);
}
void SpinOpGeneratorBase::create(BlockedMatrix<bool>& dest, const block_pattern& p) const {
  create_(dest, p);
}

// Cuts a full-space matrix into the blocks of the pattern. An empty dest is shaped and assigned
// scale times the source, while a filled one has that amount added, so repeated calls build up a
// sum. The source must be square with nstates_ rows.
template <class T, class S>
void SpinOpGeneratorBase::chop_mla_(BlockedMatrix<T>& dest, const Matrix<S>& source,
                                    const block_pattern& pattern, double scale) const {
  const bool was_empty = dest.empty();
  if (!source.empty() && (source.rows() != nstates_ || source.cols() != nstates_))
    throw Mismatch("chop_mla", source.rows(), source.cols(), nstates_, nstates_);
  if (was_empty) {
    if (source.empty()) throw Undefined("Matrix<T>::vector");
    create(dest, pattern);
  } else if (source.empty()) {
    throw Undefined("Mla<N,0,N>");
  }

  // With a single block the state order is the natural one, so elements are taken straight across
  // without index lists.
  if (isunblocked()) {
    Matrix<T>& block = dest.front();
    if (was_empty) {
      for (std::size_t i = 0; i < source.rows(); i++)
        for (std::size_t j = 0; j < source.cols(); j++)
          block(i, j) = element_of<T>(source(i, j)) * scale;
    } else {
      if (block.empty()) throw Undefined("BaseList<T>::front");
      Mla(block, scale, source);
    }
    return;
  }

  if (!was_empty && dest.size() < pattern.blocks) throw Mismatch("Mla<N,0,N>");
  block_pattern::iterator it(pattern);
  std::size_t r, c, k;
  while (it.next(r, c, k)) {
    const BaseList<std::size_t> R = indices(r);
    const BaseList<std::size_t> C = indices(c);
    if (verbose_ > 1)
      std::cout << "Creating block " << k << " (row mz eig: " << r << ", col mz eig: " << c
                << ") from indices R" << R << " C" << C << '\n';
    Matrix<T>& block = dest(k);
    // A filled dest may have been shaped with another pattern, so each block is compared with its
    // index lists before the loops write through raw row pointers.
    if (block.rows() != R.size() || block.cols() != C.size())
      throw Mismatch("Mla<N,0,N>", block.rows(), block.cols(), R.size(), C.size());
    if (block.empty()) continue;
    if (was_empty) {
      // Element (i, j) of the block comes from row R[i] and column C[j] of the source. With R =
      // {0} and C = {1, 2}, the block holds source elements (0, 1) and (0, 2).
      for (std::size_t i = 0; i < R.size(); i++) {
        const S* from = source.row_start(R[i]);
        T* to = block.row_start(i);
        for (std::size_t j = 0; j < C.size(); j++) to[j] = element_of<T>(from[C[j]]);
      }
      if (scale != 1.0) block *= scale;
    } else {
      for (std::size_t i = 0; i < R.size(); i++) {
        const S* from = source.row_start(R[i]);
        T* to = block.row_start(i);
        for (std::size_t j = 0; j < C.size(); j++) to[j] += element_of<T>(from[C[j]]) * scale;
      }
    }
  }

  // Elements outside the pattern are dropped by the cutting, and a difference in nonzero counts
  // reveals this. The test makes sense for a fresh dest, as a filled one also contains earlier
  // terms. It scans both matrices in full, so it is limited to higher verbosity.
  if (was_empty && verbose_ > 1) {
    const std::size_t final_count = count_nonzero(dest.row());
    const std::size_t initial_count = count_nonzero(source.row());
    if (final_count != initial_count && lost_elements_warning().enabled()) {
      char buffer[256];
      std::snprintf(buffer, sizeof(buffer),
                    " final: %zu vs initial: %zu [hook in chop_mla at line %i of %s]", final_count,
                    initial_count, 1831, "NMR/MetaPropagation");
      lost_elements_warning().raise(buffer);
    }
  }
}

void SpinOpGeneratorBase::chop_mla(BlockedMatrix<complex>& dest, const Matrix<double>& source,
                                   const block_pattern& pattern, double scale) const {
  chop_mla_(dest, source, pattern, scale);
}
void SpinOpGeneratorBase::chop_mla(BlockedMatrix<double>& dest, const Matrix<double>& source,
                                   const block_pattern& pattern, double scale) const {
  chop_mla_(dest, source, pattern, scale);
}
// Complex sources are accepted for complex destinations, whereas real sources can go into either
// kind.
void SpinOpGeneratorBase::chop_mla(BlockedMatrix<complex>& dest, const Matrix<complex>& source,
                                   const block_pattern& pattern, double scale) const {
  chop_mla_(dest, source, pattern, scale);
}

}  // namespace korvex
