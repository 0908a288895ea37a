// The real similarity transforms and triple products as two products through an intermediate.
#include "korvex/real_simtrans"

#include "korvex/multiply"
#include "korvex/multiply_mixed"
#include "korvex/multiply_transpose"

namespace korvex {

namespace {

// The intermediate: *work when given, else a local matrix that lives for the call.
template <class T>
class RealIntermediate {
 public:
  // Both arms of the conditional are lvalues of one type, so the reference binds to the caller's
  // matrix or to local_ without a copy.
  explicit RealIntermediate(Matrix<T>* work) : matrix_(work ? *work : local_) {}
  Matrix<T>& operator*() { return matrix_; }

 private:
  // Declared ahead of matrix_, which may refer to it.
  Matrix<T> local_;
  Matrix<T>& matrix_;
};

}  // namespace

// Forms U A U^T, with A U^T as the intermediate. A is last read in the first product, so dest may
// be A itself; U and the intermediate are still read while dest is formed.
void unitary_simtrans(Matrix<double>& dest, const Matrix<double>& A, const Matrix<double>& U,
                      Matrix<double>* work) {
  RealIntermediate<double> t(work);
  multiply_transpose(*t, A, U);
  multiply(dest, U, *t);
}

// The inverse direction, U^T A U: U^T A goes to the intermediate and U is applied last.
void unitary_isimtrans(Matrix<double>& dest, const Matrix<double>& A, const Matrix<double>& U,
                       Matrix<double>* work) {
  RealIntermediate<double> t(work);
  transpose_multiply(*t, U, A);
  multiply(dest, *t, U);
}

// Here d stands for a diagonal matrix: with U swapping two states, d = (1, 2) becomes the full
// matrix with diagonal (2, 1).
void unitary_simtrans(Matrix<double>& dest, const BaseList<double>& d, const Matrix<double>& U,
                      Matrix<double>* work) {
  RealIntermediate<double> t(work);
  multiply_transpose(*t, d, U);
  multiply(dest, U, *t);
}

void unitary_isimtrans(Matrix<double>& dest, const BaseList<double>& d, const Matrix<double>& U,
                       Matrix<double>* work) {
  RealIntermediate<double> t(work);
  transpose_multiply(*t, U, d);
  multiply(dest, *t, U);
}

// U is real, so its plain transpose serves as the adjoint although d and the result are complex.
void unitary_simtrans(Matrix<complex>& dest, const BaseList<complex>& d, const Matrix<double>& U,
                      Matrix<complex>* work) {
  RealIntermediate<complex> t(work);
  multiply_transpose(*t, d, U);
  multiply(dest, U, *t);
}

void unitary_isimtrans(Matrix<complex>& dest, const BaseList<complex>& d, const Matrix<double>& U,
                       Matrix<complex>* work) {
  RealIntermediate<complex> t(work);
  transpose_multiply(*t, U, d);
  multiply(dest, *t, U);
}

// X^T A Y: for X of n x p, A of n x m and Y of m x q the intermediate is p x m and dest p x q.
void triple_transpose_multiply(Matrix<double>& dest, const Matrix<double>& X,
                               const Matrix<double>& A, const Matrix<double>& Y,
                               Matrix<double>* work) {
  RealIntermediate<double> t(work);
  transpose_multiply(*t, X, A);
  multiply(dest, *t, Y);
}

// X A Y^T, with the transposed factor taken first, so the intermediate has the rows of A and as
// many columns as Y has rows.
void triple_multiply_transpose(Matrix<double>& dest, const Matrix<double>& X,
                               const Matrix<double>& A, const Matrix<double>& Y,
                               Matrix<double>* work) {
  RealIntermediate<double> t(work);
  multiply_transpose(*t, A, Y);
  multiply(dest, X, *t);
}

}  // namespace korvex
