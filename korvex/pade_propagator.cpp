// The Pade exponential: coefficients, scaling, the Horner scheme in A^2, the solve, the
// squarings, and the propagator on top of it.
#include "korvex/pade_propagator"

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/LU"
#include "korvex/List"
#include "korvex/multiply"
#include "korvex/propagator_checks"
#include "korvex/detail/storage_checks.h"

namespace korvex {

std::size_t pade_order = 6;

void pade_coefficients(List<double>& c, std::size_t q) {
  c.create(static_cast<long>(q + 1));
  c[0] = 1.0;
  for (std::size_t k = 1; k <= q; k++)
    c[k] = c[k - 1] * double(q - k + 1) / double(k * (2 * q - k + 1));
}

namespace {

// The table of one form, rebuilt when the order changes.
const List<double>& coefficients(List<double>& table, std::size_t q) {
  if (table.size() != q + 1) pade_coefficients(table, q);
  return table;
}

double magnitude(double x) { return std::fabs(x); }
double magnitude(const complex& z) { return abs(z); }

template <class T>
double infinity_norm(const Matrix<T>& A) {
  double most = 0.0;
  for (std::size_t i = 0; i < A.rows(); i++) {
    const T* row = A.row_start(i);
    double sum = 0.0;
    for (std::size_t j = 0; j < A.cols(); j++) sum += magnitude(row[j]);
    if (sum > most) most = sum;
  }
  return most;
}

// Checks A and q, then scales A; returns the number of squarings s.
template <class T>
int prepare(Matrix<T>& A, std::size_t q) {
  if (!A.issquare()) throw NotSquare("exppade_ip");
  if (q < 3) throw InvalidParameter("exppade_ip: order must be >2");
  const double norm = infinity_norm(A);
  if (norm == 0.0) throw Failed("exppade_ip: null input matrix");
  if (!(norm > 0.5)) return 0;
  const int s = static_cast<int>(std::log2(norm) + 2.0);
  A *= std::ldexp(1.0, -s);
  return s;
}

template <class T>
void add_to_diagonal(Matrix<T>& m, double x) {
  for (std::size_t i = m.rows(); i--;) m(i, i) += x;
}

// The matrix operations of the Horner scheme, for dense and for partitioned operands.
template <class T>
Matrix<T>& horner_matrix(Matrix<T>& m) {
  return m;
}
Matrix<complex>& horner_matrix(PartitionedMatrix<complex>& m) { return m.matrix; }

template <class T>
void horner_product(Matrix<T>& d, const Matrix<T>& a, const Matrix<T>& b) {
  multiply(d, a, b);
}
void horner_product(PartitionedMatrix<complex>& d, const PartitionedMatrix<complex>& a,
                    const PartitionedMatrix<complex>& b) {
  multiply(d, a, b, false);
}

template <class T>
void swap_terms(Matrix<T>& a, Matrix<T>& b) {
  a.swap(b);
}
void swap_terms(PartitionedMatrix<complex>& a, PartitionedMatrix<complex>& b) { a.swap(b); }

template <class T>
void add_diagonal(Matrix<T>& m, double x) {
  add_to_diagonal(m, x);
}
void add_diagonal(PartitionedMatrix<complex>& m, double x) {
  add_to_diagonal(m.matrix, x);
  m.partition.mark_diagonal();
}

template <class T>
void subtract(Matrix<T>& q, const Matrix<T>& p) {
  q -= p;
}
void subtract(PartitionedMatrix<complex>& q, const PartitionedMatrix<complex>& p) {
  q.matrix -= p.matrix;
  q.partition.merge(p.partition);
}

// From B = A^2 to Q - P: Q and P accumulate, alternately from the top coefficients down, the
// even part and the odd part divided by A; the one that does not receive c_0 is multiplied
// by A. Returns whether P received c_0 (q odd).
template <class M>
bool horner(M& P, M& Q, const M& A, const BaseList<double>& c, std::size_t q) {
  M B, work;
  horner_product(B, A, A);
  bool last_p = false;
  for (std::size_t i = q - 1; i-- > 0;) {
    const bool to_q = (q - 2 - i) % 2 == 0;
    M& acc = to_q ? Q : P;
    if (horner_matrix(acc).empty()) {
      acc = B;
      horner_matrix(acc) *= c[to_q ? q : q - 1];
    } else {
      horner_product(work, acc, B);
      swap_terms(acc, work);
    }
    add_diagonal(acc, c[i]);
    last_p = !to_q;
  }
  M& odd = last_p ? Q : P;
  horner_product(work, odd, A);
  swap_terms(odd, work);
  subtract(Q, P);
  return last_p;
}

// X := (Q^-1 P) 2 + I, negated when P held the even part, then squared s times.
template <class T>
void finish(Matrix<T>& X, const Matrix<T>& P, Matrix<T>& Q, bool last_p, int s) {
  X = P;
  multiply_inv_ip(Q, X);
  X *= 2.0;
  add_to_diagonal(X, 1.0);
  if (last_p) X *= -1.0;
  Matrix<T> work;
  for (int i = 0; i < s; i++) {
    multiply(work, X, X);
    X.swap(work);
  }
}

template <class T>
void dense_exponential(Matrix<T>& A, std::size_t q, List<double>& table) {
  const int s = prepare(A, q);
  const List<double>& c = coefficients(table, q);
  Matrix<T> P, Q;
  const bool last_p = horner(P, Q, A, c, q);
  finish(A, P, Q, last_p, s);
}

}  // namespace

void exppade_ip(Matrix<double>& A, std::size_t q) {
  static List<double> table;
  dense_exponential(A, q, table);
}

void exppade_ip(Matrix<complex>& A, std::size_t q) {
  static List<double> table;
  dense_exponential(A, q, table);
}

void exppade_ip(Matrix<complex>& U, PartitionedMatrix<complex>& A, std::size_t q) {
  static List<double> table;
  detail::refuse_overlap("exppade_ip", U, A.matrix);
  const int s = prepare(A.matrix, q);
  const List<double>& c = coefficients(table, q);
  PartitionedMatrix<complex> P, Q;
  const bool last_p = horner(P, Q, A, c, q);
  finish(U, P.matrix, Q.matrix, last_p, s);
}

void pade_propagator(Matrix<complex>& U, const Matrix<complex>& A, const matrix_partition* P,
                     double dt) {
  if (dt <= 0.0) throw InvalidParameter("pade_propagator: dt");
  if (A.empty()) throw Undefined("pade_propagator");
  if (!P) {
    U = A;
    U *= dt;
    exppade_ip(U, pade_order);
  } else {
    check_partitioning(A, *P);
    PartitionedMatrix<complex> X(A, *P);
    X.matrix *= dt;
    exppade_ip(U, X, pade_order);
  }
  check_unitarity(U, "U");
}

}  // namespace korvex
