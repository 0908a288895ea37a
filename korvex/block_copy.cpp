// Block copies between matrices and views, with the exact test for shared elements.
#include "korvex/block_copy"

#include <cstdint>

#include "korvex/Exceptions"
#include "korvex/detail/element_ops.h"

namespace korvex {

namespace {

using address = std::intptr_t;

// Floor and ceiling of a / b for b > 0.
address floor_div(address a, address b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
address ceil_div(address a, address b) { return -floor_div(-a, b); }

template <class T>
address start_of(const RawMatrix<T>& v) {
  return reinterpret_cast<address>(v.vector());
}

// One past the last element, in bytes from the start.
template <class T>
address extent_of(const RawMatrix<T>& v) {
  return address(((v.rows() - 1) * v.step() + v.cols()) * sizeof(T));
}

template <class T>
void copy_rows(RawMatrix<T> dest, const RawMatrix<T>& src) {
  for (std::size_t i = 0; i < src.rows(); i++)
    for (std::size_t j = 0; j < src.cols(); j++) dest(i, j) = src(i, j);
}

template <class T>
void copy_into_view(RawMatrix<T> dest, const Matrix<T>& src) {
  const RawMatrix<T> from(src);
  if (shares_storage(dest, from)) throw ArgumentClash("assign");
  dest.create(src.rows(), src.cols());
  copy_rows(dest, from);
}

template <class T>
void copy_from_view(Matrix<T>& dest, const RawMatrix<T>& src) {
  if (!dest.empty() && shares_storage(RawMatrix<T>(dest.size(), 1, dest.vector()), src))
    throw ArgumentClash("assign");
  dest.create(static_cast<long>(src.rows()), static_cast<long>(src.cols()));
  if (!dest.empty()) copy_rows(RawMatrix<T>(dest), src);
}

using detail::conj_of;

template <class T>
void transposed_copy(RawMatrix<T> dest, const RawMatrix<T>& src, const char* context) {
  if (shares_storage(dest, src)) throw ArgumentClash(context);
  dest.create(src.cols(), src.rows());
  for (std::size_t i = 0; i < src.rows(); i++)
    for (std::size_t j = 0; j < src.cols(); j++) dest(j, i) = conj_of(src(i, j));
}

}  // namespace

template <class T>
bool shares_storage(const RawMatrix<T>& a, const RawMatrix<T>& b) noexcept {
  if (!a.rows() || !a.cols() || !b.rows() || !b.cols()) return false;
  const address pa = start_of(a), pb = start_of(b);
  if (pb >= pa + extent_of(a) || pa >= pb + extent_of(b)) return false;
  const address delta = pb - pa;
  if (a.step() != b.step() || delta % address(sizeof(T))) return true;
  // Same step s: element (i, x) of a meets (k, y) of b when (i - k) s = delta + y - x, so
  // some row difference d = i - k with d s - delta in [-(cols a - 1), cols b - 1].
  const address s = address(a.step()), d0 = delta / address(sizeof(T));
  const address ca = address(a.cols()), cb = address(b.cols());
  address low = ceil_div(d0 - ca + 1, s), high = floor_div(d0 + cb - 1, s);
  if (low < 1 - address(b.rows())) low = 1 - address(b.rows());
  if (high > address(a.rows()) - 1) high = address(a.rows()) - 1;
  return low <= high;
}

template bool shares_storage(const RawMatrix<double>&, const RawMatrix<double>&) noexcept;
template bool shares_storage(const RawMatrix<complex>&, const RawMatrix<complex>&) noexcept;

void copy_block(RawMatrix<double> dest, const Matrix<double>& src) { copy_into_view(dest, src); }
void copy_block(RawMatrix<complex> dest, const Matrix<complex>& src) { copy_into_view(dest, src); }
void copy_block(Matrix<double>& dest, const RawMatrix<double>& src) { copy_from_view(dest, src); }
void copy_block(Matrix<complex>& dest, const RawMatrix<complex>& src) { copy_from_view(dest, src); }

void transpose_block(RawMatrix<double> dest, const RawMatrix<double>& src) {
  transposed_copy(dest, src, "transpose");
}

void conj_transpose_block(RawMatrix<complex> dest, const RawMatrix<complex>& src) {
  transposed_copy(dest, src, "conj_transpose");
}

}  // namespace korvex
