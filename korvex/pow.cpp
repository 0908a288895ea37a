// Integer matrix powers over the dense product.
#include "korvex/pow"

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "korvex/detail/storage_checks.h"

namespace korvex {

namespace {

template <class T>
void matrix_power(Matrix<T>& dest, const Matrix<T>& a, int n) {
  if (!a.issquare()) detail::throw_not_square("pow");
  if (n < 0) throw InvalidParameter("pow: exponent cannot be <0");
  switch (n) {
    case 0:
      dest.identity(static_cast<long>(a.rows()));
      return;
    case 1:
      if (&dest != &a) dest = a;
      return;
    case 2:
      if (!detail::overlaps(dest, a)) {
        multiply(dest, a, a);
        return;
      }
      break;
    default:
      break;
  }
  // a^(2^k) in power (a itself for k = 0), the product of the powers of the set bits so far
  // in result; scratch receives each new product before it is swapped in.
  const Matrix<T>* base = &a;
  Matrix<T> power;
  Matrix<T> result;
  Matrix<T> scratch;
  bool started = false;
  for (unsigned bits = static_cast<unsigned>(n);;) {
    if (bits & 1u) {
      if (started) {
        multiply(scratch, result, *base);
        result.swap(scratch);
      } else {
        result = *base;
        started = true;
      }
    }
    bits >>= 1;
    if (!bits) break;
    multiply(scratch, *base, *base);
    power.swap(scratch);
    base = &power;
  }
  dest.swap(result);
}

}  // namespace

void pow(Matrix<complex>& dest, const Matrix<complex>& a, int n) { matrix_power(dest, a, n); }

void pow(Matrix<double>& dest, const Matrix<double>& a, int n) { matrix_power(dest, a, n); }

}  // namespace korvex
