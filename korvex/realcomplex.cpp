// The real-complex views, the real matrix with complex scalar operations and the matrix real_mla.
#include "korvex/realcomplex"

#include <climits>
#include <cstdint>

#include "korvex/Exceptions"
#include "korvex/diagonal_ops"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

using detail::as_count;

// A view length, refused above INT_MAX.
long view_length(std::size_t n) {
  if (n > std::size_t(INT_MAX)) detail::throw_invalid_parameter("BaseList<T>::create");
  return static_cast<long>(n);
}

BaseList<complex> complex_view(const BaseList<double>& x) {
  // Each complex element takes two adjacent doubles, so 5 doubles would leave a real part without
  // its imaginary one.
  if (x.size() % 2) detail::throw_invalid_parameter("ascomplex: input not of even length");
  const long n = view_length(x.size() / 2);
  // One helper serves both overloads of ascomplex; the const one returns a const list, which puts
  // back the constness removed here.
  double* data = const_cast<double*>(x.vector());
  // An empty list is returned before the alignment test, so its pointer may have any value.
  if (n == 0) return BaseList<complex>(0, reinterpret_cast<complex*>(data));
  // A double may sit at an address that complex does not allow if complex has the stricter
  // alignment; such a pointer must not be reinterpreted.
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(complex))
    detail::throw_invalid_parameter("ascomplex: input not aligned for complex");
  return BaseList<complex>(n, reinterpret_cast<complex*>(data));
}

BaseList<double> double_view(const BaseList<complex>& z) {
  // The limit applies to the doubled length: 2^30 complex elements would need 2^31 doubles, one
  // more than INT_MAX, and are refused.
  const long n = view_length(2 * z.size());
  return BaseList<double>(n, reinterpret_cast<double*>(const_cast<complex*>(z.vector())));
}

// dest = f(M(i, j)) element by element over rows x cols of M.
template <class T, class F>
void elementwise(Matrix<complex>& dest, const Matrix<T>& M, F f) {
  const std::size_t n = M.rows() * M.cols();
  dest.create(as_count(M.rows()), as_count(M.cols()));
  // An M without elements still sets the shape of dest, but no element is read.
  if (M.empty()) return;
  const T* source = M.begin();
  complex* out = dest.begin();
  // Element i is written from element i alone, so the loop also works when dest and M are the same
  // matrix.
  for (std::size_t i = 0; i < n; ++i) out[i] = f(source[i]);
}

template <class D>
void check_real_multiply(const BaseList<D>& dest, const BaseList<complex>& a) {
  if (dest.size() != a.size()) detail::throw_mismatch("real_multiply", dest.size(), a.size());
}

// The rows x cols elements of m, as a list (its storage may hold more after a resize).
template <class T>
BaseList<T> element_list(Matrix<T>& m) {
  return BaseList<T>(as_count(m.rows() * m.cols()), m.begin());
}
const BaseList<complex> element_list(const Matrix<complex>& m) {
  return BaseList<complex>(as_count(m.rows() * m.cols()), const_cast<complex*>(m.begin()));
}

// Accumulates the real part of s times source into dest. An empty dest counts as zero: it takes
// the shape of source and receives the products directly. Otherwise the shapes must agree.
template <class D>
void matrix_real_mla(Matrix<D>& dest, const Matrix<complex>& source, const complex& s) {
  detail::require_defined("real_mla", source);
  if (dest.empty()) {
    dest.create(as_count(source.rows()), as_count(source.cols()));
    real_multiply(element_list(dest), element_list(source), s);
    return;
  }
  if (!dest.ismatching(source))
    detail::throw_shape_mismatch("real_mla", dest.rows(), dest.cols(), source.rows(),
                                 source.cols());
  // The two may be exactly the same elements or wholly separate; with a partial overlap, elements
  // already written would be read again as source.
  if (detail::clashes_unless_same(element_list(dest), element_list(source)))
    detail::throw_argument_clash("real_mla");
  real_mla(element_list(dest), element_list(source), s);
}

}  // namespace

BaseList<complex> ascomplex(BaseList<double>& x) { return complex_view(x); }

const BaseList<complex> ascomplex(const BaseList<double>& x) { return complex_view(x); }

BaseList<double> asdouble(BaseList<complex>& z) { return double_view(z); }

const BaseList<double> asdouble(const BaseList<complex>& z) { return double_view(z); }

namespace {

// Every other double of the 2n behind n complex elements, from the real (0) or imaginary (1)
// part.
slice part_slice(size_t n, int part) {
  // An empty list has no parts to select and is refused, so real and imag throw for it instead of
  // returning an empty selection.
  if (n == 0) detail::throw_indirect_null();
  // For n = 3 the imaginary parts are the doubles 1, 3 and 5, the real parts 0, 2 and 4.
  return slice(part, static_cast<int>(n), 2);
}

slice diagonal_real_slice(const Matrix<complex>& m) {
  if (!m.issquare()) throw NotSquare("real_diag");
  const size_t n = m.rows();
  // Element (i, i) is complex number i (n + 1) in row order and its real part double number i (2 n
  // + 2): 0, 8 and 16 for n = 3.
  return slice(0, static_cast<int>(n), static_cast<int>(2 * n + 2));
}

BaseList<complex> stored_elements(const Matrix<complex>& m) {
  const BaseList<complex> all = m.row();  // Undefined "Matrix<T>::row" without storage
  // The length is taken from the shape, since the storage may be longer than rows x cols.
  return BaseList<complex>(static_cast<long>(m.rows() * m.cols()),
                           const_cast<complex*>(all.vector()));
}

}  // namespace

// The result selects from z's own storage, so assigning to it changes the real parts of z and
// leaves the imaginary ones alone.
IndirectList<double, slice> real(BaseList<complex>& z) {
  return asdouble(z)(part_slice(z.size(), 0));
}
const IndirectList<double, slice> real(const BaseList<complex>& z) {
  return asdouble(z)(part_slice(z.size(), 0));
}
IndirectList<double, slice> imag(BaseList<complex>& z) {
  return asdouble(z)(part_slice(z.size(), 1));
}
const IndirectList<double, slice> imag(const BaseList<complex>& z) {
  return asdouble(z)(part_slice(z.size(), 1));
}

IndirectList<double, slice> real(Matrix<complex>& m) {
  // The local z is only a view of m's storage; the returned selection refers to the elements of m
  // and is usable only as long as m keeps that storage.
  BaseList<complex> z = stored_elements(m);
  return real(z);
}
const IndirectList<double, slice> real(const Matrix<complex>& m) {
  const BaseList<complex> z = stored_elements(m);
  return real(z);
}
IndirectList<double, slice> imag(Matrix<complex>& m) {
  BaseList<complex> z = stored_elements(m);
  return imag(z);
}
const IndirectList<double, slice> imag(const Matrix<complex>& m) {
  const BaseList<complex> z = stored_elements(m);
  return imag(z);
}

IndirectList<double, slice> real_diag(Matrix<complex>& m) {
  // Squareness is tested before the storage is touched, so a rectangular matrix reports NotSquare.
  const slice s = diagonal_real_slice(m);
  BaseList<complex> z = m.row();
  return asdouble(z)(s);
}
const IndirectList<double, slice> real_diag(const Matrix<complex>& m) {
  const slice s = diagonal_real_slice(m);
  const BaseList<complex> z = m.row();
  return asdouble(z)(s);
}

void multiply(Matrix<complex>& dest, const Matrix<complex>& M, double x) {
  // Scaling in place is allowed, with dest being M itself; other sharing of storage is refused.
  if (detail::clashes_unless_same(dest, M)) detail::throw_argument_clash("multiply");
  elementwise(dest, M, [x](const complex& z) { return z * x; });
}

void multiply(Matrix<complex>& dest, const Matrix<double>& M, const complex& a) {
  elementwise(dest, M, [a](double m) { return complex(m * a.re, m * a.im); });
}

Matrix<complex> operator*(const Matrix<complex>& M, double x) {
  Matrix<complex> result;
  multiply(result, M, x);
  return result;
}

Matrix<complex> operator*(const Matrix<double>& M, const complex& a) {
  Matrix<complex> result;
  multiply(result, M, a);
  return result;
}

// The scalar is combined with every element, not just the diagonal, and M adds nothing to the
// imaginary part: a = 1 + 2i and m = 3 give -2 + 2i.
Matrix<complex> operator-(const complex& a, const Matrix<double>& M) {
  Matrix<complex> result;
  elementwise(result, M, [a](double m) { return complex(a.re - m, a.im); });
  return result;
}

Matrix<complex> operator+(const complex& a, const Matrix<double>& M) {
  Matrix<complex> result;
  elementwise(result, M, [a](double m) { return complex(a.re + m, a.im); });
  return result;
}

// Stores the real part of scale times a: scale = 1 + 2i and a = 3 + 4i give 3 - 8 = -5. The list
// is passed by value but writes through to the caller's elements; unequal lengths are refused
// before the first write.
void real_multiply(BaseList<double> dest, const BaseList<complex>& a, const complex& scale) {
  check_real_multiply(dest, a);
  for (std::size_t i = a.size(); i-- > 0;) dest[i] = scale.re * a[i].re - scale.im * a[i].im;
}

void real_multiply(BaseList<complex> dest, const BaseList<complex>& a, const complex& scale) {
  check_real_multiply(dest, a);
  for (std::size_t i = a.size(); i-- > 0;)
    dest[i] = complex(scale.re * a[i].re - scale.im * a[i].im, 0.0);
}

void real_mla(Matrix<double>& dest, const Matrix<complex>& source, const complex& s) {
  matrix_real_mla(dest, source, s);
}

void real_mla(Matrix<complex>& dest, const Matrix<complex>& source, const complex& s) {
  matrix_real_mla(dest, source, s);
}

}  // namespace korvex
