// Integer matrix powers by repeated squaring.
#include "korvex/matrix_power"

#include "korvex/Exceptions"
#include "korvex/RawMatrix"
#include "korvex/multiply"

namespace korvex {

namespace {

// d = a b; d is never a or b.
template <class T>
void product(Matrix<T>& d, const Matrix<T>& a, const Matrix<T>& b) {
  const std::size_t n = a.rows();
  d.create(static_cast<long>(n), static_cast<long>(n));
  const RawMatrix<T> av(n, n, const_cast<T*>(a.vector()));
  const RawMatrix<T> bv(n, n, const_cast<T*>(b.vector()));
  multiply(RawMatrix<T>(n, n, d.vector()), av, bv, false);
}

template <class T>
void power(Matrix<T>& dest, const Matrix<T>& A, int n) {
  if (!A.issquare()) throw NotSquare("pow");
  if (n < 0) throw InvalidParameter("pow: exponent cannot be <0");
  const bool in_place = &dest == &A;
  switch (n) {
    case 0:
      dest.identity(static_cast<long>(A.rows()));
      return;
    case 1:
      if (!in_place) dest = A;
      return;
    case 2: {
      Matrix<T> square;
      product(square, A, A);
      dest.swap(square);
      return;
    }
    default:
      break;
  }
  Matrix<T> work, current_store, square;
  const Matrix<T>* current = &A;
  bool have_result = false;
  for (unsigned bits = static_cast<unsigned>(n);;) {
    if (bits & 1u) {
      if (!have_result) {
        if (!(in_place && current == &A)) dest = *current;
        have_result = true;
      } else {
        product(work, dest, *current);
        dest.swap(work);
      }
    }
    bits >>= 1;
    if (!bits) break;
    product(square, *current, *current);
    current_store.swap(square);
    current = &current_store;
  }
}

}  // namespace

void pow(Matrix<double>& dest, const Matrix<double>& A, int n) { power(dest, A, n); }

void pow(Matrix<complex>& dest, const Matrix<complex>& A, int n) { power(dest, A, n); }

}  // namespace korvex
