/*
 * Diagonalises a block-diagonal Hermitian matrix, real or complex, one block at a time through a
 * shared template.
 */
#include "korvex/NMR/blocked_eigensystem"

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/hermitian_eigensystem"

namespace korvex {

namespace {

template <class T>
void blocked_eigensystem(BlockedMatrix<T>& V, ListList<double>& eigenvalues,
                         const BlockedMatrix<T>& H) {
  if (H.empty()) throw Undefined("hermitian_eigensystem");
  const std::size_t n = H.size();
  ScratchList<std::size_t, 96> sizes(static_cast<long>(n));
  for (std::size_t k = 0; k < n; k++) sizes[k] = H.rows(k);
  // V and eigenvalues must have H's block sizes before the loop, because each solve writes
  // directly to its own block of both.
  V.ensure_structure(sizes);
  eigenvalues.create(sizes);
  for (std::size_t k = n; k--;) {
    // An empty block keeps its place in the structure, but there is nothing to solve.
    if (sizes[k] == 0) continue;
    hermitian_eigensystem(V(k), eigenvalues(k), H(k));
  }
}

}  // namespace

void hermitian_eigensystem(BlockedMatrix<complex>& V, ListList<double>& eigenvalues,
                           const BlockedMatrix<complex>& H) {
  blocked_eigensystem(V, eigenvalues, H);
}

void hermitian_eigensystem(BlockedMatrix<double>& V, ListList<double>& eigenvalues,
                           const BlockedMatrix<double>& H) {
  blocked_eigensystem(V, eigenvalues, H);
}

}  // namespace korvex
