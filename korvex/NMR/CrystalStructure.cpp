// Cell grids of periodic spin systems and the walks over periodic images of spin pairs.
#include "korvex/NMR/CrystalStructure"

#include <ostream>

#include "korvex/Exceptions"

namespace korvex {

CrystalStructure::CrystalStructure(const BaseList<std::size_t>& cells,
                                   const Permutation& permutation)
    : permutation_(permutation), ndims_(cells.size()), multidimensional_(cells.size() > 1) {
  // The sizes are right-aligned in a three-axis grid and absent leading axes become 1, so cells
  // {4, 5} give 1x4x5 and an empty list gives a single cell.
  const std::size_t k = cells.size();
  const std::size_t R = k ? cells[k - 1] : 1;
  const std::size_t Q = k >= 2 ? cells[k - 2] : 1;
  const std::size_t P = k >= 3 ? cells[0] : 1;
  if (P == 0 || Q == 0 || R == 0) throw InvalidParameter("Indexer: dimensions must be >0");
  grid_.setdims(P, Q, R);
}

CrystalStructure::CrystalStructure(std::size_t n, const Permutation& permutation)
    : permutation_(permutation), ndims_(1), multidimensional_(false) {
  if (n == 0) throw InvalidParameter("Indexer: dimensions must be >0");
  grid_.setdims(1, 1, n);
}

// The coordinate count must equal ndims_. On a 4x5 grid {2, 3} gives 2 * 5 + 3 = 13, the last
// coordinate running fastest.
std::size_t CrystalStructure::index(const BaseList<std::size_t>& coordinates) const {
  if (coordinates.size() != ndims_) throw Mismatch("CrystalStructure()");
  switch (ndims_) {
    case 0:
      return 0;
    case 1:
      return coordinates[0];
    case 2:
      return coordinates[0] * grid_.dimension(2) + coordinates[1];
    default:
      return grid_(coordinates[0], coordinates[1], coordinates[2]);
  }
}

// With one dimension or none, p and q are ignored and r is already the cell number.
std::size_t CrystalStructure::index(std::size_t p, std::size_t q, std::size_t r) const noexcept {
  return multidimensional_ ? grid_(p, q, r) : r;
}

std::size_t CrystalStructure::inverse_index(std::size_t p, std::size_t q,
                                            std::size_t r) const noexcept {
  // Negation is taken modulo the axis length: on an axis of 5, coordinate 2 becomes 3. Zero needs
  // its own case, because 5 - 0 would lie outside the axis.
  const auto negated = [this](std::size_t c, std::size_t k) {
    return c ? grid_.dimension(k) - c : 0;
  };
  return index(negated(p, 0), negated(q, 1), negated(r, 2));
}

// The walker comes from new and nothing here keeps the pointer, so the caller must delete it. A
// crystal without dimensions is walked as one cell on one axis.
CrystalStructure_iterator* CrystalStructure::create_iterator(std::size_t M) const {
  switch (ndims_) {
    case 0:
    case 1:
      return new CrystalStructure_iterator_impl<1>(*this, M);
    case 2:
      return new CrystalStructure_iterator_impl<2>(*this, M);
    case 3:
      return new CrystalStructure_iterator_impl<3>(*this, M);
    default:
      throw InternalError("CrystalStructure::create_iterator");
  }
}

std::ostream& operator<<(std::ostream& ostr, const CrystalStructure& cs) {
  if (cs.ndims() > 2) ostr << cs.dimension(0) << 'x';
  if (cs.ismultidimensional()) ostr << cs.dimension(1) << 'x';
  ostr << cs.dimension(2);
  if (!cs.permutation().empty()) ostr << "  permutation: " << cs.permutation();
  return ostr;
}

template <std::size_t D>
CrystalStructure_iterator_impl<D>::CrystalStructure_iterator_impl(const CrystalStructure& cs,
                                                                  std::size_t M)
    : M_(M), finished_(true), i_(0), j_(0), spin_j_(0) {
  const bool matching = D == 1 ? cs.ndims() <= 1 : cs.ndims() == D;
  if (!matching) throw Mismatch("CrystalStructure_iterator_impl");
  std::size_t dims[D + 1];
  // Only the last D grid axes are used, matching the right-aligned layout. The spins of a cell
  // form one more axis, the fastest, so strides count spins rather than cells.
  for (std::size_t d = 0; d < D; d++) dims[d] = cs.dimension(3 - D + d);
  dims[D] = M;
  total_ = cells_.setdims(dims);
  for (std::size_t d = 0; d < D; d++) counters_[d] = current_[d] = start_[d] = 0;
}

// Must be called before next() yields anything, as the constructor leaves the walk finished. Spin
// i has to lie in the first cell, while j may lie in a later one.
template <std::size_t D>
void CrystalStructure_iterator_impl<D>::reset(std::size_t i, std::size_t j) {
  if (i >= M_) throw InvalidParameter("CrystalStructure_iterator: not in first cell");
  i_ = i;
  j_ = j;
  for (std::size_t d = 0; d < D; d++) counters_[d] = 0;
  if constexpr (D > 1) {
    // Splits j into cell coordinates and a spin within the cell. For 4x5 cells of 2 spins, j = 27
    // gives cell (2, 3) and spin 1.
    std::size_t rest = j;
    for (std::size_t d = 0; d < D; d++) {
      start_[d] = rest / cells_.stride(d);
      rest -= start_[d] * cells_.stride(d);
      current_[d] = start_[d];
    }
    spin_j_ = rest;
  }
  finished_ = false;
}

// Hands out the stored pair, then prepares its successor by moving both spins by the same cell
// step. The last pair therefore still returns true, and only the following call returns false.
template <std::size_t D>
bool CrystalStructure_iterator_impl<D>::next(std::size_t& i, std::size_t& j) {
  if (finished_) return false;
  i = i_;
  j = j_;
  i_ += M_;
  if (i_ >= total_) {
    finished_ = true;
    return true;
  }
  if constexpr (D == 1) {
    // With 3 cells of 2 spins, a start of (0, 3) yields (0, 3), (2, 5) and (4, 1).
    j_ += M_;
    if (j_ >= total_) j_ -= total_;
  } else {
    // The counters turn like an odometer with the last axis fastest, keeping pace with i_ moving
    // on by one cell.
    for (std::size_t d = D; d-- > 0;) {
      if (++counters_[d] < cells_.dimension(d)) break;
      counters_[d] = 0;
    }
    std::size_t next_j = spin_j_;
    for (std::size_t d = 0; d < D; d++) {
      std::size_t c = start_[d] + counters_[d];
      // Each axis wraps by itself, so an overrun never carries into the neighbouring row. Start
      // and counter are both below the length, so one subtraction is enough.
      if (c >= cells_.dimension(d)) c -= cells_.dimension(d);
      current_[d] = c;
      next_j += c * cells_.stride(d);
    }
    j_ = next_j;
  }
  return true;
}

template class CrystalStructure_iterator_impl<1>;
template class CrystalStructure_iterator_impl<2>;
template class CrystalStructure_iterator_impl<3>;

}  // namespace korvex
