// Integer matrix powers by repeated squaring.
#include "korvex/matrix_power"

#include "korvex/Exceptions"
#include "korvex/multiply"

namespace korvex {

namespace {

// Raises a square matrix to a non-negative integer power, with one template behind the public
// overloads for double and complex. Exponents 0, 1 and 2 are settled directly; larger ones walk
// the bits of n from the lowest, squaring as they go and multiplying into dest for each set bit.
// dest may be the same object as A, so products are formed in local matrices and swapped in.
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
      multiply(square, A, A);
      dest.swap(square);
      return;
    }
    default:
      break;
  }
  Matrix<T> work, current_store, square;
  const Matrix<T>* current = &A;
  bool have_result = false;
  // For n = 6, binary 110, dest starts as the square of A at the second bit and is multiplied by
  // the fourth power at the third.
  for (unsigned bits = static_cast<unsigned>(n);;) {
    if (bits & 1u) {
      if (!have_result) {
        // In place with an odd n, dest already holds the first factor. It is not changed before A
        // has been squared into current_store.
        if (!(in_place && current == &A)) dest = *current;
        have_result = true;
      } else {
        multiply(work, dest, *current);
        dest.swap(work);
      }
    }
    bits >>= 1;
    // Leaving here avoids a last squaring that no bit would use.
    if (!bits) break;
    multiply(square, *current, *current);
    current_store.swap(square);
    current = &current_store;
  }
}

}  // namespace

void pow(Matrix<double>& dest, const Matrix<double>& A, int n) { power(dest, A, n); }

void pow(Matrix<complex>& dest, const Matrix<complex>& A, int n) { power(dest, A, n); }

}  // namespace korvex
