// korvex/detail/storage_checks.h: the overlap tests and refusals shared by the product sources.
//
// Included only by library sources. The refusals are defined in korvex/multiply.cpp.
#ifndef KORVEX_DETAIL_STORAGE_CHECKS_H
#define KORVEX_DETAIL_STORAGE_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/Matrix"

namespace korvex::detail {

// Mismatch "context (r1xc1 matrix vs. r2xc2)".
[[noreturn]] void throw_shape_mismatch(const char* context, std::size_t rows1, std::size_t cols1,
                                       std::size_t rows2, std::size_t cols2);
[[noreturn]] void throw_not_square(const char* context);

// Whether n elements at p and m elements at q share a byte; nothing overlaps an empty run.
// Compared as addresses, so that runs in unrelated blocks may be compared.
template <class A, class B>
bool overlaps(const A* p, std::size_t n, const B* q, std::size_t m) noexcept {
  if (!n || !m || !p || !q) return false;
  const std::uintptr_t p0 = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t q0 = reinterpret_cast<std::uintptr_t>(q);
  return p0 < q0 + m * sizeof(B) && q0 < p0 + n * sizeof(A);
}

// The stored elements of a matrix (all of them, also beyond rows x cols after a shrinking
// resize) or of a list; an undefined matrix has none.
template <class A, class B>
bool overlaps(const BaseList<A>& x, const BaseList<B>& y) noexcept {
  return overlaps(x.vector(), x.size(), y.vector(), y.size());
}

// Whether a destination may be written element by element from the operand: they share
// nothing, or they are the same run of elements.
template <class A, class B>
bool clashes_unless_same(const BaseList<A>& dest, const BaseList<B>& x) noexcept {
  if (static_cast<const void*>(dest.vector()) == static_cast<const void*>(x.vector()) &&
      dest.size() * sizeof(A) == x.size() * sizeof(B))
    return false;
  return overlaps(dest, x);
}

// ArgumentClash context when dest overlaps x.
template <class A, class B>
void refuse_overlap(const char* context, const BaseList<A>& dest, const BaseList<B>& x) {
  if (overlaps(dest, x)) throw_argument_clash(context);
}

// Undefined context when m has no storage.
template <class T>
void require_defined(const char* context, const Matrix<T>& m) {
  if (m.empty()) throw_undefined(context);
}

// rows x cols as the signed count that create takes; shapes come from existing matrices
// and lists, so they fit.
inline long as_count(std::size_t n) noexcept { return static_cast<long>(n); }

}  // namespace korvex::detail

#endif
