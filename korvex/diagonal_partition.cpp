// Diagonal partitions: validation of a matrix against its blocks, densities and printing.
#include "korvex/diagonal_partition"

#include <cmath>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/list_print"

namespace korvex {

// Tests whether a matrix is block diagonal under a partition, and prints partitions and their
// density. The validate overloads differ only in the pass test they give to validate_with, which
// applies it to the elements outside the blocks and stops at the first that fails. Elements inside
// the blocks are never examined.
template <class T, class Pass>
bool diagonal_partition::validate_with(const Matrix<T>& H, Pass pass) const {
  if (!H.issquare()) throw NotSquare("diagonal_partition::validate");
  if (H.rows() != size()) throw Mismatch("diagonal_partition::validate");
  // Row r belongs to block b; its elements left of o_b and from o_(b+1) on are outside.
  for (std::size_t b = blocks(); b--;) {
    // Blocks are half-open ranges: with offsets 0, 2, 5, row 3 has columns 0 and 1 tested, and row
    // 0 has columns 2 to 4.
    const std::size_t start = offsets_[b], end = offsets_[b + 1];
    for (std::size_t r = start; r < end; r++) {
      const T* row = H.row_start(r);
      for (std::size_t c = 0; c < start; c++)
        if (!pass(row[c])) return false;
      for (std::size_t c = end; c < H.cols(); c++)
        if (!pass(row[c])) return false;
    }
  }
  return true;
}

// norm is the squared magnitude, so t = 1e-6 admits elements up to 1e-3 in magnitude; the real
// overload compares the magnitude itself.
bool diagonal_partition::validate(const Matrix<complex>& H, double t) const {
  return validate_with(H, [t](const complex& z) { return norm(z) <= t; });
}

bool diagonal_partition::validate(const Matrix<complex>& H) const {
  return validate_with(H, [](const complex& z) { return z.re == 0.0 && z.im == 0.0; });
}

bool diagonal_partition::validate(const Matrix<double>& H, double t) const {
  return validate_with(H, [t](double x) { return std::fabs(x) <= t; });
}

bool diagonal_partition::validate(const Matrix<double>& H) const {
  return validate_with(H, [](double x) { return x == 0.0; });
}

// density() is a fraction, shown as a percentage: 0.25 prints as 25%.
std::ostream& operator<<(std::ostream& ostr, const diagonal_partition& partition) {
  return ostr << "Offsets: " << partition.offsets()
              << "  Density (whole block): " << 100.0 * partition.density() << "%\n";
}

double density(const BaseList<diagonal_partition>& partitions) {
  std::size_t n = 0;
  for (std::size_t p = 0; p < partitions.size(); p++) n += partitions[p].size();
  return 1.0 / double(n);
}

}  // namespace korvex
