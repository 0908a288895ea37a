// The Chebyshev propagator: coefficient table, stability estimate, series over dense and
// partitioned matrices, and its trace output.
#include "korvex/chebyshev_propagator"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/eigensystem_checks"
#include "korvex/eigensystem_control"
#include "korvex/extrema"
#include "korvex/matrix_print"
#include "korvex/multiply"
#include "korvex/ostream_controller"
#include "korvex/propagator_checks"
#include "korvex/detail/storage_checks.h"

namespace korvex {

Warning<Failed> convergence_warning(
    "chebyshev_propagator: convergence criterion not met.  Try decreasing integration timestep "
    "by a factor of ",
    &warning_root, 3);

namespace {

constexpr std::size_t table_size = 11;

// J_k(1/2) = sum over m of (-1)^m (1/4)^(2m + k) / (m! (m + k)!), summed until the terms
// no longer change it.
constexpr double bessel_j_half(int k) {
  double term = 1.0;
  for (int i = 1; i <= k; i++) term *= 0.25 / i;
  double sum = 0.0;
  for (int m = 0; m < 40 && sum + term != sum; m++) {
    sum += term;
    term *= -0.0625 / ((m + 1.0) * (m + 1.0 + k));
  }
  return sum;
}

List<complex> build_coefficients() {
  List<complex> table(static_cast<long>(table_size));
  for (std::size_t k = 1; k <= table_size; k++) {
    const double c = 2.0 * bessel_j_half(static_cast<int>(k));
    // 2 i^k J_k
    switch (k % 4) {
      case 0:
        table[k - 1] = complex(c, 0.0);
        break;
      case 1:
        table[k - 1] = complex(0.0, c);
        break;
      case 2:
        table[k - 1] = complex(-c, 0.0);
        break;
      default:
        table[k - 1] = complex(0.0, -c);
        break;
    }
  }
  return table;
}

constexpr double j0_half = bessel_j_half(0);

const List<complex>& table() {
  static const List<complex> coefficients = build_coefficients();
  return coefficients;
}
// Built at start-up, as the table was always meant to be.
[[maybe_unused]] const List<complex>& startup_table = table();

// to = from, into to's storage when the element count is unchanged.
template <class T>
void assign(Matrix<T>& to, const Matrix<T>& from) {
  to = from;
}
template <class T>
void assign(PartitionedMatrix<T>& to, const PartitionedMatrix<T>& from) {
  to.matrix = from.matrix;
  to.partition = from.partition;
}

// A kept term from an earlier call serves as the destination of a product only with the
// block structure of X; otherwise it is emptied and takes new storage.
template <class T>
void suit(Matrix<T>&, const Matrix<T>&) {}
template <class T>
void suit(PartitionedMatrix<T>& term, const PartitionedMatrix<T>& X) {
  if (term.empty()) return;
  auto same = [](const offset_list& a, const offset_list& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
      if (a[i] != b[i]) return false;
    return true;
  };
  const matrix_partition &P = term.partition, &Q = X.partition;
  if (!term.matrix.ismatching(X.matrix) || !same(P.row_offsets(), Q.row_offsets()) ||
      !same(P.column_offsets(), Q.column_offsets()) || !P.present().ismatching(Q.present()))
    term = PartitionedMatrix<T>();
}

// The three terms of the recurrence and the scaled Hamiltonian, kept from call to call of
// one kind of term: a propagator of the size of the last one finds their storage again and
// allocates nothing. They hold the storage of the last size used, four n x n matrices.
template <class Term>
struct SeriesWork {
  Term current, previous, next;
};
template <class Term>
SeriesWork<Term>& series_work() {
  static SeriesWork<Term> work;
  return work;
}
template <class T>
Matrix<T>& scaled_hamiltonian(const Matrix<T>*) {
  static Matrix<T> X;
  return X;
}
template <class T>
PartitionedMatrix<T>& scaled_hamiltonian(const PartitionedMatrix<T>*) {
  static PartitionedMatrix<T> X;
  return X;
}

// The elements of a term, and the operations that differ between dense and partitioned terms.
template <class T>
Matrix<T>& term_matrix(Matrix<T>& m) {
  return m;
}
template <class T>
Matrix<T>& term_matrix(PartitionedMatrix<T>& m) {
  return m.matrix;
}

template <class T>
void term_product(Matrix<T>& d, const Matrix<T>& a, const Matrix<T>& b) {
  multiply(d, a, b);
}
void term_product(PartitionedMatrix<complex>& d, const PartitionedMatrix<complex>& a,
                  const PartitionedMatrix<complex>& b) {
  multiply(d, a, b, true);
}
void term_product(PartitionedMatrix<double>& d, const PartitionedMatrix<double>& a,
                  const PartitionedMatrix<double>& b) {
  multiply(d, a, b);
}

template <class T>
void subtract_identity(Matrix<T>& m) {
  for (std::size_t i = std::min(m.rows(), m.cols()); i--;) m(i, i) -= 1.0;
}
template <class T>
void subtract_identity(PartitionedMatrix<T>& m) {
  subtract_identity(m.matrix);
  m.partition.mark_diagonal();
}

template <class T>
void subtract_previous(Matrix<T>& next, const Matrix<T>& previous) {
  next -= previous;
}
template <class T>
void subtract_previous(PartitionedMatrix<T>& next, const PartitionedMatrix<T>& previous) {
  next.matrix -= previous.matrix;
  next.partition.merge(previous.partition);
}

// U = c T (k = 1, then J_0 added to the diagonal) or U += c T.
template <class T>
void accumulate(Matrix<complex>& U, const complex& c, const Matrix<T>& term, bool first) {
  const std::size_t n = term.rows() * term.cols();
  const T* t = term.begin();
  if (first) {
    U.create(static_cast<long>(term.rows()), static_cast<long>(term.cols()));
    complex* u = U.begin();
    for (std::size_t i = 0; i < n; i++) u[i] = c * t[i];
    for (std::size_t i = std::min(U.rows(), U.cols()); i--;) U(i, i) += j0_half;
    return;
  }
  complex* u = U.begin();
  if (c.im == 0.0) {
    const double r = c.re;
    for (std::size_t i = 0; i < n; i++) u[i] += r * t[i];
  } else {
    for (std::size_t i = 0; i < n; i++) u[i] += c * t[i];
  }
}

// The elements of each present block, each in a field of the print precision followed by
// max(1, width - precision) spaces, a row per line and an empty line after each block.
template <class T>
void print_blocks(std::ostream& ostr, const PartitionedMatrix<T>& term) {
  if (term.empty()) {
    ostr << "<empty>\n\n";
    return;
  }
  const ostream_controller& record = get_ostream_controller(ostr);
  const int precision =
      record.matrixprecision < 0 ? static_cast<int>(ostr.precision()) : record.matrixprecision;
  const int width = static_cast<int>(ostr.width(0));
  const std::string gap(static_cast<std::size_t>(std::max(1, width - precision)), ' ');
  const matrix_partition& P = term.partition;
  print_nonzero_pattern(ostr, P.present());
  for (std::size_t r = 0; r < P.row_blocks(); r++)
    for (std::size_t c = 0; c < P.column_blocks(); c++) {
      if (!P.present(r, c)) continue;
      ostr << "Block " << r << "," << c << ":\n";
      const RawMatrix<T> block = term.block(r, c);
      for (std::size_t i = 0; i < block.rows(); i++) {
        for (std::size_t j = 0; j < block.cols(); j++) {
          if constexpr (std::is_same_v<T, complex>)
            record.print(ostr, block(i, j), precision);
          else
            ostr << std::setw(precision) << block(i, j);
          ostr << gap;
        }
        ostr << '\n';
      }
      ostr << '\n';
    }
  ostr << '\n';
}

template <class T>
void print_term(std::ostream& ostr, const Matrix<T>& term) {
  ostr << term << '\n';
}
template <class T>
void print_term(std::ostream& ostr, const PartitionedMatrix<T>& term) {
  print_blocks(ostr, term);
}

template <class Term>
void trace(std::size_t k, const complex& c, Term& term, int verbose) {
  auto& m = term_matrix(term);
  std::cout << "Iteration " << k << ": adding " << c << " of: max=";
  if (m.empty())
    std::cout << "<empty>";
  else
    std::cout << korvex::max(m.row());
  std::cout << '\n' << std::flush;
  if (verbose >= 2) print_term(std::cout, term);
}

template <class Term>
void series(Matrix<complex>& U, Term& X) {
  const eigensystem_controller& control = eigensystem_control;
  const std::size_t N = control.chebyshev_iterations;
  if (N == 0 || N > table_size) throw InvalidParameter("chebyshev_propagator: iterations");
  // U replaces its elements before X has served its last product.
  detail::refuse_overlap("chebyshev_series", U, term_matrix(X));
  SeriesWork<Term>& work = series_work<Term>();
  Term &current = work.current, &previous = work.previous, &next = work.next;
  assign(current, X);
  suit(previous, X);
  suit(next, X);
  bool first_step = true;
  term_matrix(X) *= 2.0;
  for (std::size_t k = 1;; k++) {
    const complex& c = table()[k - 1];
    if (control.verbose) trace(k, c, current, control.verbose);
    accumulate(U, c, term_matrix(current), k == 1);
    if (k == N) break;
    term_product(next, X, current);
    if (first_step)
      subtract_identity(next);
    else
      subtract_previous(next, previous);
    first_step = false;
    previous.swap(current);
    current.swap(next);
  }
}

template <class T>
void stability_estimate(const Matrix<T>& H, double b) {
  const eigensystem_controller& control = eigensystem_control;
  const auto [lo, hi] = max_eigenvalue(H);
  const double factor = std::max(std::fabs(lo), std::fabs(hi)) * b;
  if (control.verbose)
    std::cout << "Estimated maximum eigenvalue range: " << lo << " to " << hi << '\n'
              << "Stability factor: " << factor << '\n';
  if (!(factor > 1.0)) return;
  // At most 8 characters of "%.2g\n" are kept.
  char text[32];
  std::snprintf(text, sizeof text, "%.2g\n", factor);
  text[8] = '\0';
  if (control.throw_exceptions)
    convergence_warning.raise_as(5, text);
  else
    convergence_warning.raise(text);
}

template <class T>
void propagate(Matrix<complex>& U, const Matrix<T>& H, const matrix_partition* P, double dt) {
  const eigensystem_controller& control = eigensystem_control;
  const std::size_t N = control.chebyshev_iterations;
  if (N == 0 || N > table_size) throw InvalidParameter("chebyshev_propagator: iterations");
  const double b = 2.0 * std::numbers::pi * dt;
  if (b <= 0.0) throw InvalidParameter("chebyshev_propagator: dt");
  if (control.tolerance != 0.0) stability_estimate(H, b);
  if (H.empty()) throw Undefined("chebyshev_propagator");
  if (!H.issquare()) throw NotSquare("chebyshev_propagator");
  if (!P) {
    Matrix<T>& X = scaled_hamiltonian(static_cast<const Matrix<T>*>(nullptr));
    X = H;
    X *= -2.0 * b;
    chebyshev_series(U, X);
  } else {
    check_partitioning(H, *P);
    if (H.rows() != P->rows() || H.cols() != P->cols())
      throw Mismatch("PartitionedMatrix", H.rows(), H.cols(), P->rows(), P->cols());
    PartitionedMatrix<T>& X = scaled_hamiltonian(static_cast<const PartitionedMatrix<T>*>(nullptr));
    X.matrix = H;
    X.partition = *P;
    X.matrix *= -2.0 * b;
    chebyshev_series(U, X);
  }
  if (!check_unitarity(U, "U") && control.verbose > 1) std::cerr << "Input matrix\n" << H;
}

}  // namespace

double chebyshev_constant() { return j0_half; }

const BaseList<complex>& chebyshev_coefficients() { return table(); }

void chebyshev_series(Matrix<complex>& U, Matrix<complex>& X) { series(U, X); }
void chebyshev_series(Matrix<complex>& U, Matrix<double>& X) { series(U, X); }
void chebyshev_series(Matrix<complex>& U, PartitionedMatrix<complex>& X) { series(U, X); }
void chebyshev_series(Matrix<complex>& U, PartitionedMatrix<double>& X) { series(U, X); }

void chebyshev_propagator(Matrix<complex>& U, const Matrix<complex>& H, const matrix_partition* P,
                          double dt) {
  propagate(U, H, P, dt);
}

void chebyshev_propagator(Matrix<complex>& U, const Matrix<double>& H, const matrix_partition* P,
                          double dt) {
  propagate(U, H, P, dt);
}

}  // namespace korvex
