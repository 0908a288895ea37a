// Block-by-block similarity transforms, traces and z-rotations.
#include "korvex/NMR/blocked_simtrans"

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/block_simtrans"
#include "korvex/NMR/rotatez"
#include "korvex/simtrans"
#include "korvex/trace"

namespace korvex {

namespace {

// The block counts are compared first, so ismatching is only asked about matrices with equally
// many blocks.
template <class A, class U>
void check_match(const BlockedMatrix<A>& a, const BlockedMatrix<U>& u, const char* name) {
  if (a.size() != u.size() || !a.ismatching(u)) throw Mismatch(name);
}

// Inverse selects U^† A U, otherwise U A U^† is formed. The choice is made at compile time, and
// one work matrix is passed along to all blocks.
template <bool Inverse>
void transform_ip(BlockedMatrix<complex>& A, const BlockedMatrix<complex>& U) {
  check_match(A, U, Inverse ? "unitary_isimtrans" : "unitary_simtrans");
  Matrix<complex> work;
  for (std::size_t b = A.size(); b--;) {
    if (A[b].empty()) continue;
    if constexpr (Inverse)
      unitary_isimtrans(A[b], A[b], U[b], &work);
    else
      unitary_simtrans(A[b], A[b], U[b], &work);
  }
}

// U holds just the diagonals, one list for each block, so every element is scaled on its own
// without a matrix product. For u = (1, i) the inverse multiplies element (0, 1) by i and element
// (1, 0) by -i, while the diagonal keeps its values because conj(i) * i = 1.
template <bool Inverse>
void transform_diagonal_ip(BlockedMatrix<complex>& A, const ListList<complex>& U) {
  if (U.rows() != A.size()) throw Mismatch(Inverse ? "unitary_isimtrans" : "unitary_simtrans");
  for (std::size_t b = A.size(); b--;) {
    Matrix<complex>& a = A[b];
    if (a.empty()) continue;
    const BaseList<complex> u = U(b);
    // The list length must equal both the rows and the columns, so only square blocks get past
    // these two checks.
    if (u.size() != a.rows()) throw Mismatch("Multiply<2,1,2>", u.size(), a.rows());
    if (u.size() != a.cols()) throw Mismatch("multiply_conj", u.size(), a.cols());
    for (std::size_t i = 0; i < a.rows(); i++) {
      BaseList<complex> row = a.row(i);
      for (std::size_t j = 0; j < a.cols(); j++)
        row[j] = Inverse ? conj(u[i]) * row[j] * u[j] : u[i] * row[j] * conj(u[j]);
    }
  }
}

// D must not be the same object as A, since create_like reshapes D before A's blocks are read. The
// public overloads send that case to transform_ip.
template <bool Inverse, class T>
void transform_into(BlockedMatrix<complex>& D, const BlockedMatrix<T>& A,
                    const BlockedMatrix<complex>& U) {
  check_match(A, U, Inverse ? "unitary_isimtrans" : "unitary_simtrans");
  D.create_like(A);
  Matrix<complex> work;
  for (std::size_t b = A.size(); b--;) {
    if (A[b].empty()) continue;
    if constexpr (Inverse)
      unitary_isimtrans(D[b], A[b], U[b], &work);
    else
      unitary_simtrans(D[b], A[b], U[b], &work);
  }
}

}  // namespace

void unitary_simtrans(BlockedMatrix<complex>& A, const BlockedMatrix<complex>& U) {
  transform_ip<false>(A, U);
}
void unitary_isimtrans(BlockedMatrix<complex>& A, const BlockedMatrix<complex>& U) {
  transform_ip<true>(A, U);
}
void unitary_simtrans(BlockedMatrix<complex>& A, const ListList<complex>& U) {
  transform_diagonal_ip<false>(A, U);
}
void unitary_isimtrans(BlockedMatrix<complex>& A, const ListList<complex>& U) {
  transform_diagonal_ip<true>(A, U);
}

void unitary_simtrans(BlockedMatrix<complex>& D, const BlockedMatrix<complex>& A,
                      const BlockedMatrix<complex>& U) {
  if (&D == &A)
    transform_ip<false>(D, U);
  else
    transform_into<false>(D, A, U);
}
void unitary_isimtrans(BlockedMatrix<complex>& D, const BlockedMatrix<complex>& A,
                       const BlockedMatrix<complex>& U) {
  if (&D == &A)
    transform_ip<true>(D, U);
  else
    transform_into<true>(D, A, U);
}
// A is real and D complex, so they cannot be the same object and no aliasing test is needed.
void unitary_simtrans(BlockedMatrix<complex>& D, const BlockedMatrix<double>& A,
                      const BlockedMatrix<complex>& U) {
  transform_into<false>(D, A, U);
}
void unitary_isimtrans(BlockedMatrix<complex>& D, const BlockedMatrix<double>& A,
                       const BlockedMatrix<complex>& U) {
  transform_into<true>(D, A, U);
}

// The trace of X Y^† is the sum of x[i] * conj(y[i]) over all elements, so the product matrix is
// never formed. For X = (1, 2) and Y = (i, 1) this gives -i + 2. Equal column counts and equal
// totals together ensure equal shapes.
complex trace_multiply_conj_transpose(const Matrix<complex>& X, const Matrix<complex>& Y) {
  if (X.cols() != Y.cols()) throw Mismatch("trace_multiply_conj_transpose", X.cols(), Y.cols());
  const BaseList<complex> x = X.row(), y = Y.row();
  if (x.size() != y.size()) throw Mismatch("dot", x.size(), y.size());
  complex sum(0.0);
  for (std::size_t i = 0; i < x.size(); i++) sum += x[i] * conj(y[i]);
  return sum;
}

complex trace_multiply_conj_transpose(const BlockedMatrix<complex>& X,
                                      const BlockedMatrix<complex>& Y) {
  check_match(X, Y, "trace_multiply_conj_transpose");
  complex sum(0.0);
  for (std::size_t b = X.size(); b--;)
    if (!Y[b].empty()) sum += trace_multiply_conj_transpose(X[b], Y[b]);
  return sum;
}

// Fz supplies one list for each block, and the count is checked before any block is rotated.
void rotatez_ip(BlockedMatrix<complex>& U, const ListList<double>& Fz, double angle) {
  if (Fz.rows() != U.size()) throw Mismatch("rotatez_ip");
  for (std::size_t b = U.size(); b--;)
    if (!U[b].empty()) rotatez_ip(U[b], Fz(b), angle);
}

// The rotation works on dest, constructed from U. A zero angle returns that directly, in which
// case Fz is not looked at and its block count is not checked.
BlockedMatrix<complex> rotatez(const BlockedMatrix<complex>& U, const ListList<double>& Fz,
                               double angle) {
  BlockedMatrix<complex> dest(U);
  if (angle != 0.0) rotatez_ip(dest, Fz, angle);
  return dest;
}

namespace {

// Callers keep walked at the last block index plus one, or 0 if the iterator yields nothing. A
// difference from the stored count means that the pattern and the matrix disagree.
void check_walk(std::size_t walked, std::size_t blocks) {
  if (walked != blocks) throw Mismatch("unitary_simtrans: sigma0/detect blocks", walked, blocks);
}

// How many eigenvalue blocks block e of op stands for (periodic systems).
double eigenvalue_weight(const BlockedOperator& op, std::size_t e) {
  return op.generator() ? static_cast<double>(op.generator()->blockweight(e)) : 1.0;
}

// The identity against B: the real traces of B's diagonal mz blocks.
complex identity_trace(const BlockedOperator& B) {
  if (B.empty()) return complex(0.0);
  const std::size_t E = B.eigblocks();
  const BlockedMatrix<complex>& bm = B.matrix();
  block_pattern::folding_iterator it(B.pattern());
  std::size_t r, c, k, walked = 0;
  block_pattern::fold folded;
  double sum = 0.0;
  while (it.next(r, c, k, folded)) {
    walked = k + 1;
    // A pair folded onto one block lies between two mz blocks: no diagonal.
    if (r != c || folded.row || folded.col) continue;
    // Under mz symmetry a block that is not its own mirror image counts for two. A trace of 3 then
    // adds 6, or just 3 when folded.self is set, before the eigenvalue weight is applied.
    const double w = (B.pattern().mzsymmetry && !folded.self) ? 2.0 : 1.0;
    for (std::size_t e = E; e--;) {
      // Blocks are stored with the eigenvalue index running fastest: with E = 3, mz block k = 2
      // and e = 1 are found at index 7.
      const Matrix<complex>& b = bm[k * E + e];
      if (!b.empty()) sum += w * eigenvalue_weight(B, e) * trace(b);
    }
  }
  check_walk(walked, B.mzblocks());
  return complex(sum);
}

}  // namespace

// Transforms the stored blocks in place as U x U^†. The generator is required even at zero
// coherence. The two members reset first are cleared on both paths, before matrix_ changes.
void BlockedOperator::unitary_simtrans(const BlockedMatrix<complex>& U) {
  if (!generator_) throw Undefined("BlockedOperator: unitary_simtrans");
  identity_match_.kill();
  mz_inversion_sign_ = 0;
  // At zero coherence the row and column sides of a block use the same propagator block, so the
  // plain blocked transform applies. Otherwise a block links two different mz blocks, r and c, and
  // needs a propagator for each side.
  if (pattern_.coherence == 0) {
    korvex::unitary_simtrans(matrix_, U);
    return;
  }
  const std::size_t E = eigblocks();
  // U must hold complete sets of E eigenvalue blocks, because blockindex picks a block by mz index
  // and eigenvalue index together.
  if (U.size() % E != 0) throw Failed("propagator blocks incompatible with eigenvalue structure");
  block_pattern::iterator it(pattern_);
  std::size_t r, c, k, walked = 0;
  Matrix<complex> work;
  while (it.next(r, c, k)) {
    walked = k + 1;
    for (std::size_t e = E; e--;) {
      Matrix<complex>& x = matrix_[k * E + e];
      if (x.empty()) continue;
      unitary_simtrans_gen_ip(x, U[generator_->blockindex(r, e)], U[generator_->blockindex(c, e)],
                              work);
    }
  }
  check_walk(walked, mzblocks());
}

// An empty A stands for the identity. Operators whose structures differ, or whose matrices have
// different block counts, give zero rather than an error.
complex trace_multiply(const BlockedOperator& A, const BlockedOperator& B) {
  if (A.empty()) return identity_trace(B);
  const block_pattern& pa = A.pattern();
  const block_pattern& pb = B.pattern();
  if (!pa.samestructure(pb)) return complex(0.0);
  // Operators that share no block (two raising operators, say) have a zero trace.
  block_pattern shared = pa;
  // The intersection is used only for this early exit. The loop below walks A's full pattern and
  // skips positions where either block is empty.
  shared &= pb;
  if (shared.blocks == 0) return complex(0.0);
  const std::size_t E = A.eigblocks();
  const BlockedMatrix<complex>& am = A.matrix();
  const BlockedMatrix<complex>& bm = B.matrix();
  if (am.size() != bm.size()) return complex(0.0);
  block_pattern::folding_iterator it(pa);
  std::size_t r, c, k, walked = 0;
  double fold;
  double re = 0.0;
  complex sum(0.0);
  while (it.next(r, c, k, fold)) {
    walked = k + 1;
    for (std::size_t e = E; e--;) {
      const Matrix<complex>& a = am[k * E + e];
      const Matrix<complex>& b = bm[k * E + e];
      if (a.empty() || b.empty()) continue;
      const double w = fold * eigenvalue_weight(A, e);
      // A Hermitian B equals B^†, so the element-wise sum of a * conj(b) can replace the matrix
      // product. If A is Hermitian too, an off-diagonal block and its unstored transpose add
      // complex conjugates: a contribution of 3 + 4i becomes 6, which is why only the real part is
      // collected.
      if (pb.hermitian) {
        if (pa.hermitian)
          // a stored pair stands for itself and its transpose; a diagonal block only for itself
          re += (r == c ? 1.0 : 2.0) * w * real(trace_multiply_conj_transpose(a, b));
        else
          sum += w * (pa.coherence < 0 ? trace_multiply(a, b) : trace_multiply_conj_transpose(a, b));
      } else if (pa.hermitian && pb.coherence >= 0) {
        sum += w * conj(trace_multiply_conj_transpose(b, a));
      } else {
        sum += w * trace_multiply(a, b);
      }
    }
  }
  check_walk(walked, A.mzblocks());
  return sum + complex(re);
}

}  // namespace korvex
