// Partitioned matrices and their block-sparse products.
#include "korvex/PartitionedMatrix"

#include "korvex/Exceptions"
#include "korvex/block_copy"
#include "korvex/multiply"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

// Multiplies matrices divided into blocks, using a mask of present blocks to skip products known
// to be zero. The public multiply overloads feed one template, which checks shapes, clears or
// creates the destination, accumulates the block products and records which result blocks were
// filled. When the result is declared Hermitian, only the blocks on and below the diagonal are
// computed, and the rest are mirrored from them.
constexpr const char* context = "multiply (PartitionedMatrix)";

bool has_shape(const Matrix<bool>& mask, std::size_t rows, std::size_t cols) {
  return mask.rows() == rows && mask.cols() == cols;
}

template <class T>
bool has_shape(const Matrix<T>& m, const matrix_partition& P) {
  return m.rows() == P.rows() && m.cols() == P.cols();
}

// The overloads let the template mirror either element type: complex blocks are conjugated as well
// as transposed, real ones only transposed.
void mirror(RawMatrix<complex> to, const RawMatrix<complex>& from) {
  conj_transpose_block(to, from);
}
void mirror(RawMatrix<double> to, const RawMatrix<double>& from) { transpose_block(to, from); }

// A diagonal block of a Hermitian product, made exactly Hermitian: the upper triangle
// becomes the conjugate of the lower and the diagonal real. A full product does not give
// this by itself on every processor (some BLAS kernels sum the two triangles' elements in
// different orders), and the eigensolvers and propagators downstream rely on it.
void make_hermitian(RawMatrix<complex> block) {
  // The block is a view, so these writes land in the product matrix itself. Row 1 sets element (0,
  // 1) from the conjugate of (1, 0).
  for (std::size_t i = 0; i < block.rows(); i++) {
    block(i, i).imag(0.0);
    for (std::size_t j = 0; j < i; j++) block(j, i) = conj(block(i, j));
  }
}
void make_hermitian(RawMatrix<double> block) {
  for (std::size_t i = 0; i < block.rows(); i++)
    for (std::size_t j = 0; j < i; j++) block(j, i) = block(i, j);
}

template <class T>
void partitioned_multiply(PartitionedMatrix<T>& D, const PartitionedMatrix<T>& A,
                          const PartitionedMatrix<T>& B, bool hermitian) {
  const matrix_partition& grid = B.partition;
  if (grid.row_offsets().size() != A.partition.row_offsets().size()) throw Mismatch(context);
  // D is zeroed before A and B are read, so sharing storage with either would destroy an operand.
  if (&D == &A || &D == &B || detail::overlaps(D.matrix, A.matrix) ||
      detail::overlaps(D.matrix, B.matrix))
    throw ArgumentClash(context);
  if (!D.empty()) {
    if (D.partition.row_offsets().size() != A.partition.row_offsets().size() ||
        !has_shape(D.matrix, grid))
      throw Mismatch(context);
    // Products are added into the target blocks, so old contents must go, and old mask entries
    // would claim blocks this product may not fill.
    D.matrix = T(0.0);
    D.partition.clear_present();
  } else {
    D.partition = matrix_partition::with_empty_mask(A.partition);
    D.matrix.create(static_cast<long>(A.partition.rows()), static_cast<long>(A.partition.cols()),
                    T(0.0));
  }
  if (A.matrix.cols() != B.matrix.rows()) throw Mismatch(context, A.matrix.cols(), B.matrix.rows());
  if (hermitian && !A.issquare()) throw NotSquare(context);
  // Every view below lies inside its matrix and mask.
  const std::size_t R = grid.row_blocks();
  if (grid.column_blocks() != R || !has_shape(A.matrix, grid) || !has_shape(B.matrix, grid) ||
      !has_shape(D.matrix, grid) || !has_shape(A.partition.present(), R, R) ||
      !has_shape(B.partition.present(), R, R) || !has_shape(D.partition.present(), R, R))
    throw Mismatch(context);

  const offset_list& rows = grid.row_offsets();
  const offset_list& cols = grid.column_offsets();
  for (std::size_t r = R; r--;) {
    if (rows[r] == rows[r + 1]) continue;
    // In the Hermitian case c runs from r down to 0: with three blocks a side, 6 of the 9 pairs
    // are computed and 3 are mirrored.
    for (std::size_t c = hermitian ? r + 1 : R; c--;) {
      if (cols[c] == cols[c + 1]) continue;
      RawMatrix<T> target = PartitionedMatrix<T>::block_of(D.matrix, grid, r, c);
      bool added = false;
      for (std::size_t k = R; k--;) {
        if (!A.partition.present(r, k) || !B.partition.present(k, c) || cols[k] == cols[k + 1])
          continue;
        multiply(target, PartitionedMatrix<T>::block_of(A.matrix, grid, r, k),
                 PartitionedMatrix<T>::block_of(B.matrix, grid, k, c), true);
        added = true;
      }
      // A block that received no product stays zero and is left out of the mask, so later products
      // can skip it.
      if (!added) continue;
      D.partition.set_present(r, c);
      if (!hermitian) continue;
      if (r == c) {
        make_hermitian(target);
      } else {
        mirror(PartitionedMatrix<T>::block_of(D.matrix, grid, c, r), target);
        D.partition.set_present(c, r);
      }
    }
  }
  // The mask has been rewritten, so a density remembered from before would no longer describe it.
  D.partition.forget_density();
}

}  // namespace

template <class T>
PartitionedMatrix<T>::PartitionedMatrix(const Matrix<T>& m, const matrix_partition& P)
    : matrix(m, mxflag::normal), partition(P) {
  if (!has_shape(m, P)) throw Mismatch("PartitionedMatrix", m.rows(), m.cols(), P.rows(), P.cols());
}

void multiply(PartitionedMatrix<complex>& D, const PartitionedMatrix<complex>& A,
              const PartitionedMatrix<complex>& B, bool hermitian) {
  partitioned_multiply(D, A, B, hermitian);
}

// The real overload always takes the Hermitian path, so A must be square and the product of A and
// B must be symmetric; the upper blocks are copied from the lower without a check.
void multiply(PartitionedMatrix<double>& D, const PartitionedMatrix<double>& A,
              const PartitionedMatrix<double>& B) {
  partitioned_multiply(D, A, B, true);
}

template class PartitionedMatrix<double>;
template class PartitionedMatrix<complex>;

}  // namespace korvex
