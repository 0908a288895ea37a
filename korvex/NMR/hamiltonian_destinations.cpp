// Terms of the Hamiltonian assembly added into the blocked Hamiltonians.
#include "korvex/NMR/detail/hamiltonian_destinations.h"

#include "korvex/Exceptions"
#include "korvex/NMR/add_Hamiltonian"
#include "korvex/NMR/tensor_conventions"
#include "korvex/NMR/detail/hamiltonian_terms.h"
#include "korvex/kernels"

namespace korvex {

namespace {

constexpr double minus_inv_sqrt2 = -0.7071067811865476;

// dest with block b remade n x n and zero, the other blocks kept.
template <class T>
void regrow(BlockedMatrix<T>& dest, std::size_t b, std::size_t n) {
  // The whole structure is rebuilt from its size lists. With square blocks of 2, 0 and 3 rows, b =
  // 1 and n = 4 give blocks of 2, 4 and 3.
  List<std::size_t> rs(static_cast<long>(dest.size())), cs(static_cast<long>(dest.size()));
  for (std::size_t k = 0; k < dest.size(); k++) {
    rs[k] = k == b ? n : dest.rows(k);
    cs[k] = k == b ? n : dest.cols(k);
  }
  BlockedMatrix<T> grown(rs, cs, T(0.0));
  // Block b keeps the zeros of the new structure, and empty blocks have nothing to copy.
  for (std::size_t k = 0; k < dest.size(); k++)
    if (k != b && !dest(k).empty()) grown(k) = dest(k);
  dest.swap(grown);
}

// Adds x times each row of the diagonal to the matching block. A destination without blocks takes
// its structure from the diagonal; otherwise the block counts must agree.
template <class T>
void mla_(BlockedMatrix<T>& dest, double x, const ListList<double>& diagonal) {
  if (dest.empty()) {
    List<std::size_t> sizes(static_cast<long>(diagonal.rows()));
    std::size_t total = 0;
    for (std::size_t b = 0; b < diagonal.rows(); b++) total += (sizes[b] = diagonal.size(b));
    dest.create(sizes, sizes);
    // The blocks must start from zero since the loop below accumulates; with no elements at all
    // there is nothing to fill.
    if (total) dest = T(0.0);
  } else if (dest.size() != diagonal.rows()) {
    throw Mismatch("mla", dest.size(), diagonal.rows());
  }
  for (std::size_t b = dest.size(); b--;) {
    const BaseList<double> row = diagonal(b);
    // An empty block facing a filled row is grown to the row's length first, while two empty ones
    // are left alone. An empty row against a filled block goes on to mla_diagonal_into, which
    // throws Mismatch.
    if (dest(b).empty()) {
      if (row.empty()) continue;
      regrow(dest, b, row.size());
    }
    detail::mla_diagonal_into(dest(b), x, row);
  }
}

// Unlike mla_, this never resizes a block of an existing destination: both sides must be empty in
// the same places.
template <class T>
void add_blocked(BlockedMatrix<T>& dest, double x, const BlockedMatrix<double>& term) {
  if (term.empty()) return;
  if (dest.empty()) {
    dest.create_like(term);
    if (dest.elements()) dest = T(0.0);
  } else if (dest.size() != term.size()) {
    throw Mismatch("Mla<N,0,N>", dest.size(), term.size());
  }
  // Blocks are checked as they are reached, so when one throws, those with a higher index have
  // already been added.
  for (std::size_t b = dest.size(); b--;) {
    if (term(b).empty()) {
      if (!dest(b).empty()) throw Mismatch("Mla<N,0,N>");
      continue;
    }
    if (dest(b).empty()) throw Mismatch("Mla<N,0,N>");
    Mla(dest(b), x, term(b));
  }
}

// The term sets the number of blocks visited, so dest must hold at least that many Hamiltonians. A
// part still without elements is created by mla_diagonal_into from the row length.
template <class H>
void add_diagonal_rows(List<H>& dest, double x, const ListList<double>& term) {
  for (std::size_t b = term.rows(); b--;)
    detail::mla_diagonal_into(detail::isotropic_part(dest(b)), x, term(b));
}

template <class H>
void add_blocks(List<H>& dest, double x, const BlockedMatrix<double>& term) {
  if (term.empty()) return;
  // Empty blocks are skipped before isotropic_part is called, so their Hamiltonians are not
  // touched.
  for (std::size_t b = term.size(); b--;)
    if (!term(b).empty()) Mla(detail::isotropic_part(dest(b)), x, term(b));
}

// The tensor form leaves the split into rotor components to each Hamiltonian's add, which also
// receives the block size.
template <class H>
void add_tensor_rows(List<H>& dest, const Tensor<complex>& A, const ListList<double>& term) {
  for (std::size_t b = term.rows(); b--;) {
    const BaseList<double> row = term(b);
    dest(b).add(A, row, static_cast<int>(row.size()));
  }
}

template <class H>
void add_tensor_blocks(List<H>& dest, const Tensor<complex>& A, const BlockedMatrix<double>& term) {
  if (term.empty()) return;
  for (std::size_t b = term.size(); b--;)
    if (!term(b).empty()) dest(b).add(A, term(b), static_cast<int>(term(b).rows()));
}

}  // namespace

void mla(BlockedMatrix<double>& dest, double x, const ListList<double>& diagonal) {
  mla_(dest, x, diagonal);
}
void mla(BlockedMatrix<complex>& dest, double x, const ListList<double>& diagonal) {
  mla_(dest, x, diagonal);
}

namespace detail {

// A term without rows is dropped here, because mla_ would throw Mismatch for it against a
// destination that has blocks.
void add_term(BlockedMatrix<double>& dest, double x, const ListList<double>& term) {
  if (term.rows()) mla_(dest, x, term);
}
void add_term(BlockedMatrix<complex>& dest, double x, const ListList<double>& term) {
  if (term.rows()) mla_(dest, x, term);
}

void add_term(ListList<double>& dest, double x, const ListList<double>& term) {
  if (!term.rows()) return;
  // An empty destination takes a copy of the term and scales it, which equals adding x times the
  // term to zeros.
  if (!dest.rows()) {
    dest = term;
    dest *= x;
    return;
  }
  if (dest.rows() != term.rows()) throw Mismatch("Mla<N,0,N>", dest.rows(), term.rows());
  for (std::size_t b = term.rows(); b--;) {
    // Only pairs of empty rows are skipped; a row empty on one side alone still reaches Mla.
    if (term(b).empty() && dest(b).empty()) continue;
    Mla(dest(b), x, term(b));
  }
}

void add_term(List<RealSpinningHamiltonian>& dest, double x, const ListList<double>& term) {
  add_diagonal_rows(dest, x, term);
}
void add_term(List<SpinningHamiltonian>& dest, double x, const ListList<double>& term) {
  add_diagonal_rows(dest, x, term);
}

// H0 is a plain list of diagonal elements here, so the row is added directly, without
// mla_diagonal_into.
void add_term(List<DiagonalSpinningHamiltonian>& dest, double x, const ListList<double>& term) {
  for (std::size_t b = term.rows(); b--;) Mla(dest(b).H0(), x, term(b));
}

void add_term(BlockedMatrix<double>& dest, double x, const BlockedMatrix<double>& term) {
  add_blocked(dest, x, term);
}
void add_term(BlockedMatrix<complex>& dest, double x, const BlockedMatrix<double>& term) {
  add_blocked(dest, x, term);
}
void add_term(List<RealSpinningHamiltonian>& dest, double x, const BlockedMatrix<double>& term) {
  add_blocks(dest, x, term);
}
void add_term(List<SpinningHamiltonian>& dest, double x, const BlockedMatrix<double>& term) {
  add_blocks(dest, x, term);
}

void add_term(List<RealSpinningHamiltonian>& dest, const Tensor<complex>& A,
              const ListList<double>& term) {
  add_tensor_rows(dest, A, term);
}
void add_term(List<SpinningHamiltonian>& dest, const Tensor<complex>& A,
              const ListList<double>& term) {
  add_tensor_rows(dest, A, term);
}
void add_term(List<DiagonalSpinningHamiltonian>& dest, const Tensor<complex>& A,
              const ListList<double>& term) {
  for (std::size_t b = term.rows(); b--;) dest(b).add(A, term(b));
}
void add_term(List<RealSpinningHamiltonian>& dest, const Tensor<complex>& A,
              const BlockedMatrix<double>& term) {
  add_tensor_blocks(dest, A, term);
}
void add_term(List<SpinningHamiltonian>& dest, const Tensor<complex>& A,
              const BlockedMatrix<double>& term) {
  add_tensor_blocks(dest, A, term);
}

void add_nonsecular(BlockedMatrix<complex>& dest, const SpinOpGenerator& gen,
                    const Tensor<complex>& A, const List<MultiMatrix<double, 3>>& set) {
  if (set.empty()) throw Undefined("BaseList<T>::front");
  if (dest.empty()) {
    // Wraps the generator's block sizes; the const_cast only satisfies the constructor's pointer
    // type, and the list itself is const.
    const BaseList<std::size_t> sizes(static_cast<long>(gen.mzblocks()),
                                      const_cast<std::size_t*>(gen.blocksizes().vector()));
    dest.create(sizes, sizes);
    if (dest.elements()) dest = complex(0.0);
  }
  for (std::size_t b = dest.size(); b--;) {
    const MultiMatrix<double, 3>& O = set(b);
    if (O.size() == 0) throw Undefined("Mla<N,0,N>");
    // The first dimension counts the operators, so 5 of them give r = 2 and m from -2 to 2.
    const int r = rank_from_dimension(static_cast<int>(O.dimension(0)));
    const std::size_t n = O.dimension(1), nn = n * n;
    // Operator m lies m + r matrices into the storage, viewed in place. For r = 2, n = 4 and m =
    // -1 it starts at element 16.
    auto op = [&](int m) {
      return Matrix<double>(static_cast<long>(n), static_cast<long>(n),
                            O.vector() + static_cast<std::size_t>(m + r) * nn, mxflag::nondynamic);
    };
    Matrix<complex>& block = dest(b);
    // A set with r below 2 uses only the middle components of the rank-2 part: with r = 0 just
    // A(2, 0) O(0) is added.
    if (A.have_rank(2))
      for (int m = -r; m <= r; m++) Mla(block, A(2, m), op(m));
    // The rank-0 part shares the m = 0 operator. With Re A(0, 0) = 2 it adds about -1.414 O(0).
    if (A.have_rank(0)) Mla(block, real(A(0, 0)) * minus_inv_sqrt2, op(0));
  }
}

// The generator is not needed because dest already has its blocks; set must hold an operator set
// for each of them.
void add_nonsecular(List<SpinningHamiltonian>& dest, const SpinOpGenerator&,
                    const Tensor<complex>& A, const List<MultiMatrix<double, 3>>& set) {
  if (set.empty()) throw Undefined("BaseList<T>::front");
  for (std::size_t b = dest.size(); b--;) dest(b).add_ns(A, set(b));
}

}  // namespace detail

}  // namespace korvex
