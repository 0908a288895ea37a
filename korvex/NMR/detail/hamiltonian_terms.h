// korvex/NMR/detail/hamiltonian_terms.h: what the Hamiltonian assembly and the spinning
// adders of the generator share: a diagonal accumulated into a matrix and the block parts
// of full-space terms.
#ifndef KORVEX_NMR_DETAIL_HAMILTONIAN_TERMS_H
#define KORVEX_NMR_DETAIL_HAMILTONIAN_TERMS_H

#include <cstddef>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"

namespace korvex::detail {

inline void add_real(double& d, double v) noexcept { d += v; }
inline void add_real(complex& d, double v) noexcept { d.re += v; }

// dest(i, i) += scale q[i] (real parts). A matrix without elements becomes the square zero
// matrix of |q| first (nothing for an empty q); NotSquare "mla" for a non-square matrix,
// Mismatch "Mla<2,0,1>" for another size.
template <class T>
void mla_diagonal_into(Matrix<T>& dest, double scale, const BaseList<double>& q) {
  if (dest.empty()) {
    if (q.empty()) return;
    dest.create(static_cast<long>(q.size()), static_cast<long>(q.size()), T(0.0));
  }
  if (!dest.issquare()) throw NotSquare("mla");
  if (dest.rows() != q.size()) throw Mismatch("Mla<2,0,1>", dest.rows(), q.size());
  for (std::size_t i = 0; i < q.size(); i++) add_real(dest(i, i), scale * q(i));
}

// q = d at the states.
inline void gather(List<double>& q, const BaseList<double>& d,
                   const BaseList<std::size_t>& states) {
  q.create(static_cast<long>(states.size()));
  for (std::size_t i = 0; i < states.size(); i++) q[i] = d(states[i]);
}

// sub = the rows and columns of m at the states.
inline void gather(Matrix<double>& sub, const Matrix<double>& m,
                   const BaseList<std::size_t>& states) {
  const std::size_t n = states.size();
  sub.create(static_cast<long>(n), static_cast<long>(n));
  for (std::size_t r = 0; r < n; r++)
    for (std::size_t c = 0; c < n; c++) sub(r, c) = m(states[r], states[c]);
}

}  // namespace korvex::detail

#endif
