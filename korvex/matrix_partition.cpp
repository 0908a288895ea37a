// Matrix partitions: offsets, masks, densities, validation against a matrix and printing.
#include "korvex/matrix_partition"

#include <cmath>
#include <ostream>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace korvex {

namespace detail {

// Splits a matrix into blocks and records which of them may hold nonzero elements. Offset lists
// carry one entry more than there are blocks, so block i runs from offsets[i] up to but excluding
// offsets[i + 1]; the sizes 2, 0, 3 give 0, 2, 2, 5, and an empty block shows as two equal
// offsets. The mask present_ has one flag per block, and density_ caches the share of elements in
// present blocks. A negative density_ means it must be counted again, so code that changes the
// mask has to reset or replace it.
void offsets_from_sizes(offset_list& offsets, const BaseList<std::size_t>& sizes) {
  const std::size_t k = sizes.size();
  offsets.create(static_cast<long>(k + 1));
  std::size_t at = 0;
  offsets[0] = 0;
  for (std::size_t i = 0; i < k; i++) {
    at += sizes[i];
    offsets[i + 1] = at;
  }
}

}  // namespace detail

namespace {

void fill_mask(Matrix<bool>& mask, std::size_t rows, std::size_t cols, bool value) {
  mask.create(static_cast<long>(rows), static_cast<long>(cols));
  for (bool& b : mask) b = value;
}

}  // namespace

// The partition starts with no block present; set_present, mark_diagonal, merge or a mask adds
// them.
matrix_partition::matrix_partition(const BaseList<std::size_t>& row_sizes,
                                   const BaseList<std::size_t>& column_sizes) {
  detail::offsets_from_sizes(row_offsets_, row_sizes);
  detail::offsets_from_sizes(column_offsets_, column_sizes);
  fill_mask(present_, row_blocks(), column_blocks(), false);
}

matrix_partition::matrix_partition(const Matrix<bool>& mask, const BaseList<std::size_t>& row_sizes,
                                   const BaseList<std::size_t>& column_sizes)
    : matrix_partition(row_sizes, column_sizes) {
  // The mask has one flag per block, not per element, and is checked against the block counts
  // before it replaces the blank one.
  if (mask.rows() != row_blocks() || mask.cols() != column_blocks())
    throw Mismatch("matrix_partition");
  present_ = mask;
  // Flags the caller set on blocks without elements are dropped, so a present block has at least
  // one row and one column.
  clear_empty();
}

// Rows and columns share one list of sizes here. The symmetric flag records that, not that the
// mask itself is symmetric.
matrix_partition::matrix_partition(const BaseList<std::size_t>& sizes) : symmetric_(true) {
  detail::offsets_from_sizes(row_offsets_, sizes);
  column_offsets_ = row_offsets_;
  fill_mask(present_, row_blocks(), row_blocks(), false);
}

matrix_partition::matrix_partition(const Matrix<bool>& mask, const BaseList<std::size_t>& sizes)
    : matrix_partition(sizes) {
  // Tested ahead of the size, so a 3 x 2 mask is reported as NotSquare and not as a Mismatch.
  if (!mask.issquare()) throw NotSquare("matrix_partition");
  if (mask.rows() != row_blocks()) throw Mismatch("matrix_partition");
  present_ = mask;
  clear_empty();
}

// Keeps the block layout and the symmetric flag but none of the flags set in the source's mask.
matrix_partition matrix_partition::with_empty_mask(const matrix_partition& source) {
  matrix_partition copy;
  copy.row_offsets_ = source.row_offsets_;
  copy.column_offsets_ = source.column_offsets_;
  copy.symmetric_ = source.symmetric_;
  fill_mask(copy.present_, source.row_blocks(), source.column_blocks(), false);
  copy.density_ = 0.0;
  return copy;
}

void matrix_partition::set_present(std::size_t i, std::size_t j) {
  // The indices count blocks, not matrix rows and columns, and the bounds are those of the mask.
  if (i >= present_.rows() || j >= present_.cols())
    throw BadIndex("matrix_partition::set_present", static_cast<long>(i), present_.rows(),
                   static_cast<long>(j), present_.cols());
  present_(i, j) = true;
  // Marks the cached density as stale, so the next density() call counts again.
  density_ = -1.0;
}

void matrix_partition::clear_present() {
  for (bool& b : present_) b = false;
  density_ = 0.0;
}

void matrix_partition::clear_empty() {
  // Taking the smaller of mask size and block count keeps both present_(i, j) and the offset at i
  // + 1 in range.
  const std::size_t R = present_.rows() < row_blocks() ? present_.rows() : row_blocks();
  const std::size_t C = present_.cols() < column_blocks() ? present_.cols() : column_blocks();
  // The condition tests i before decrementing it, so the loop runs from R - 1 down to 0 and not at
  // all when R is 0, without the unsigned index wrapping inside the body.
  for (std::size_t i = R; i--;)
    if (row_offsets_[i] == row_offsets_[i + 1])
      for (std::size_t j = 0; j < present_.cols(); j++) present_(i, j) = false;
  for (std::size_t j = C; j--;)
    if (column_offsets_[j] == column_offsets_[j + 1])
      for (std::size_t i = 0; i < present_.rows(); i++) present_(i, j) = false;
  density_ = -1.0;
}

void matrix_partition::mark_diagonal() {
  const std::size_t R = row_blocks();
  // There must be at least as many block columns as block rows: a 2 x 3 partition marks (0,0) and
  // (1,1), a 3 x 2 one throws.
  if (present_.cols() < R || present_.rows() < R) throw Mismatch("matrix_partition::mark_diagonal");
  // Empty diagonal blocks stay unmarked, which keeps the rule set by clear_empty.
  for (std::size_t i = R; i--;)
    if (row_offsets_[i] != row_offsets_[i + 1]) present_(i, i) = true;
  density_ = -1.0;
}

// Although const, this stores its result in density_, so threads sharing a partition need their
// own locking.
double matrix_partition::density() const {
  // The second test is true only for NaN, the 0/0 result for a partition without elements, which
  // is thus returned from the cache too and not computed anew.
  if (density_ >= 0.0 || density_ != density_) return density_;
  std::size_t inside = 0;
  for (std::size_t i = 0; i < present_.rows(); i++)
    for (std::size_t j = 0; j < present_.cols(); j++)
      if (present_(i, j))
        inside +=
            (row_offsets_[i + 1] - row_offsets_[i]) * (column_offsets_[j + 1] - column_offsets_[j]);
  // With row sizes 2, 3 and column sizes 4, 1, block (0,0) alone covers 8 of 25 elements, a
  // density of 0.32.
  density_ = double(inside) / (double(rows()) * double(cols()));
  return density_;
}

// Tests the elements outside the present blocks and stops at the first one that pass rejects.
// Elements inside present blocks are not looked at, so true means that skipping the absent blocks
// loses nothing beyond what pass tolerates.
template <class T, class Pass>
bool matrix_partition::validate_with(const Matrix<T>& H, Pass pass) const {
  if (H.rows() != rows() || H.cols() != cols()) throw Mismatch("matrix_partition::validate");
  for (std::size_t i = row_blocks(); i--;) {
    const std::size_t r0 = row_offsets_[i], r1 = row_offsets_[i + 1];
    if (r0 == r1) continue;
    for (std::size_t j = column_blocks(); j--;) {
      const std::size_t c0 = column_offsets_[j], c1 = column_offsets_[j + 1];
      if (c0 == c1 || present_(i, j)) continue;
      for (std::size_t r = r0; r < r1; r++)
        for (std::size_t c = c0; c < c1; c++)
          if (!pass(H(r, c))) return false;
    }
  }
  return true;
}

bool matrix_partition::validate(const Matrix<complex>& H, double t) const {
  return validate_with(H, [t](const complex& z) { return norm(z) <= t; });
}

bool matrix_partition::validate(const Matrix<complex>& H) const {
  return validate_with(H, [](const complex& z) { return z.re == 0.0 && z.im == 0.0; });
}

bool matrix_partition::validate(const Matrix<double>& H, double t) const {
  // The bound is inclusive, and a NaN element fails because its comparison is false.
  return validate_with(H, [t](double x) { return std::fabs(x) <= t; });
}

bool matrix_partition::validate(const Matrix<double>& H) const {
  return validate_with(H, [](double x) { return x == 0.0; });
}

void matrix_partition::merge(const matrix_partition& other) {
  // A partition that has no offsets yet takes over the other one whole, so merging can start from
  // a default-constructed object.
  if (row_offsets_.empty()) {
    *this = other;
    return;
  }
  // Block counts are compared, not offsets, so the caller must pass partitions with the same block
  // sizes for the union to make sense.
  if (present_.rows() != other.present_.rows() || present_.cols() != other.present_.cols())
    throw Mismatch("Apply_ip2");
  // Equal shapes let both masks be walked as flat arrays with one index.
  bool* mine = present_.begin();
  const bool* theirs = other.present_.begin();
  for (std::size_t n = present_.rows() * present_.cols(); n--;) mine[n] = mine[n] || theirs[n];
  density_ = -1.0;
}

// The density moves with its mask while the offsets stay behind, so both partitions need the same
// block sizes for the densities to remain right.
void matrix_partition::swappresent(matrix_partition& other) {
  if (row_offsets_.size() != other.row_offsets_.size()) throw Failed("swappresent");
  present_.swap(other.present_);
  const double d = density_;
  density_ = other.density_;
  other.density_ = d;
}

void matrix_partition::swap(matrix_partition& other) {
  // With different numbers of row blocks swappresent would throw, so the exchange goes through a
  // full copy.
  if (row_offsets_.size() != other.row_offsets_.size()) {
    const matrix_partition copy(*this);
    *this = other;
    other = copy;
    return;
  }
  // Masks and densities change places first and the offsets follow below, so each density ends up
  // beside the offsets it was computed from.
  swappresent(other);
  // Offset lists of up to 95 blocks are copied without allocating.
  const offset_list rows(row_offsets_), columns(column_offsets_);
  row_offsets_ = other.row_offsets_;
  column_offsets_ = other.column_offsets_;
  other.row_offsets_ = rows;
  other.column_offsets_ = columns;
  std::swap(symmetric_, other.symmetric_);
}

std::ostream& operator<<(std::ostream& ostr, const matrix_partition& partition) {
  if (partition.symmetric()) {
    ostr << "Offsets: " << partition.row_offsets() << '\n';
  } else {
    ostr << "Row offsets: " << partition.row_offsets() << '\n';
    ostr << "Column offsets: " << partition.column_offsets() << '\n';
  }
  print_nonzero_pattern(ostr, partition.present());
  // Calling density() here may fill the cache of the printed partition. A density of 0.32 prints
  // as 32%.
  return ostr << "Density (whole block): " << 100.0 * partition.density() << "%\n";
}

void mark_diagonal(BaseList<matrix_partition> partitions) {
  for (std::size_t p = partitions.size(); p--;) partitions[p].mark_diagonal();
}

double density(const BaseList<matrix_partition>& partitions) {
  std::size_t inside = 0, all = 0;
  for (std::size_t p = 0; p < partitions.size(); p++) {
    const matrix_partition& partition = partitions[p];
    const std::size_t area = partition.rows() * partition.cols();
    // Turns the density back into an element count; adding 0.5 rounds to nearest, so a product
    // that lands just under 8 still counts as 8.
    inside += static_cast<std::size_t>(partition.density() * double(area) + 0.5);
    all += area;
  }
  // Weighted by area, not averaged: 8 of 25 and 100 of 100 elements give 108/125 = 0.864, where
  // the mean of the densities would be 0.66.
  return double(inside) / double(all);
}

std::ostream& operator<<(std::ostream& ostr, const BaseList<matrix_partition>& partitions) {
  const bool several = partitions.size() > 1;
  for (std::size_t p = 0; p < partitions.size(); p++) {
    // The numbering starts at 0, and a lone partition prints without a label.
    if (several) ostr << "Block " << p << '\n';
    ostr << partitions[p];
  }
  return ostr;
}

std::ostream& operator<<(std::ostream& ostr, const List<matrix_partition>& partitions) {
  // The cast selects the BaseList overload; without it this function would call itself without
  // end.
  return ostr << static_cast<const BaseList<matrix_partition>&>(partitions);
}

}  // namespace korvex
