// The periodic FID: storing the propagators of a period and choosing the kernel by the forms
// of the two sides.
#include "korvex/NMR/PeriodicFID"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/periodic_steps.h"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/multimatrix_print"
#include "korvex/multiply_conj_transpose"

namespace korvex {

namespace {

using detail::step_count;

// Packs equally sized matrices into one three-dimensional array indexed by step, row and column.
// The shapes are compared before set<4>() is called, so a mismatch leaves the stash as it was. Us
// must hold at least one matrix, because Us[0] fixes the shape.
void write_stash(PeriodicStash& stash, const BaseList<Matrix<complex>>& Us) {
  const Matrix<complex>& first = Us[0];
  if (first.empty()) throw Undefined(detail::periodic_create_message);
  const std::size_t rows = first.rows(), cols = first.cols();
  for (std::size_t k = 1; k < Us.size(); k++)
    if (Us[k].rows() != rows || Us[k].cols() != cols)
      throw Mismatch(detail::periodic_create_message, Us[k].rows(), Us[k].cols(), rows, cols);
  MultiMatrix<complex, 3>& a = stash.set<4>();
  a.create(Us.size(), rows, cols);
  complex* dest = a.vector();
  for (std::size_t k = 0; k < Us.size(); k++) {
    const complex* source = Us[k].vector();
    for (std::size_t i = 0; i < rows * cols; i++) *dest++ = source[i];
  }
}

// One-dimensional blocks need a single number per step, kept in form 2 in place of the matrix form
// 4.
void write_stash(PeriodicStash& stash, const BaseList<complex>& Us) {
  List<complex>& list = stash.set<2>();
  list.create(static_cast<long>(Us.size()));
  for (std::size_t k = 0; k < Us.size(); k++) list(k) = Us[k];
}

// Entry n-1 of a stash: the period propagator.
Matrix<complex> period_matrix(const PeriodicStash& stash) {
  const MultiMatrix<complex, 3>& a = stash.get<4>();
  return slice_view(a, a.dimension(0) - 1);
}
// The scalar counterpart of period_matrix; the list must not be empty, since the last entry is
// read.
complex period_number(const PeriodicStash& stash) {
  const List<complex>& list = stash.get<2>();
  return list(list.size() - 1);
}

}  // namespace

// The step count is stored after the matrices have been accepted, so a list with unequal shapes
// does not alter it.
void PeriodicFID::set_Us(const BaseList<Matrix<complex>>& Us) {
  const int n = step_count(Us.size());
  write_stash(select(), Us);
  set_steps(n);
}

void PeriodicFID::set_Us(char which, const BaseList<Matrix<complex>>& Us) {
  const int n = step_count(Us.size());
  write_stash(select(which), Us);
  set_steps(n);
}

void PeriodicFID::set_Us(const BaseList<complex>& Us) {
  const int n = step_count(Us.size());
  PeriodicStash& stash = select();
  set_steps(n);
  write_stash(stash, Us);
}

void PeriodicFID::set_Us(char which, const BaseList<complex>& Us) {
  const int n = step_count(Us.size());
  write_stash(select(which), Us);
  set_steps(n);
}

void PeriodicFID::reassign(const PeriodicFID& proto) {
  if (&proto == this) return;
  // The cast limits this assignment to the PeriodicObj part; the stashes and flags follow member
  // by member.
  static_cast<PeriodicObj&>(*this) = proto;
  row_first_ = proto.row_first_;
  col_first_ = proto.col_first_;
  altered_ = proto.altered_;
  if (proto.first_.type()) first_ = proto.first_;
  if (proto.second_.type()) second_ = proto.second_;
  if (proto.detect_table.type()) detect_table = proto.detect_table;
}

// A type() of zero marks an empty stash, and both sides must be filled before a kernel can be
// chosen.
void PeriodicFID::check_set() const {
  if (!row().type() || !col().type()) throw Failed("Propagators not set");
}

// Transforms the detection operator into a table over the steps, then picks the kernel from the
// forms of the two sides. Two matrix sides use table form 4, one matrix and one number use form 3,
// and two numbers use form 2. The table is built with the column side first, while the kernels
// take the row propagator first.
void PeriodicFID::add_FID(BaseList<complex> FID, complex scale, const Matrix<complex>& sigma0,
                          const Matrix<complex>& detect) {
  check_set();
  transform_TD(detect_table, col(), row(), detect);
  const bool row_matrix = row().type() == 4, col_matrix = col().type() == 4;
  if (row_matrix && col_matrix) {
    add_PeriodicFID(FID, detect_table.get<4>(), period_matrix(row()), sigma0, period_matrix(col()),
                    work, scale);
  } else if (row_matrix) {
    // With a one-dimensional side the density matrix is in effect a vector, so it is passed on as
    // a row.
    add_PeriodicFID(FID, detect_table.get<3>(), period_matrix(row()), sigma0.row(),
                    period_number(col()), scale);
  } else if (col_matrix) {
    add_PeriodicFID(FID, detect_table.get<3>(), period_number(row()), sigma0.row(),
                    period_matrix(col()), scale);
  } else {
    // Two scalar sides describe a single element, so sigma0 must be 1 by 1 before its only entry
    // is read.
    if (sigma0.rows() != 1 || sigma0.cols() != 1) throw Mismatch("PeriodicFID::add_FID");
    add_PeriodicFID(FID, detect_table.get<2>(), period_number(row()), period_number(col()), scale,
                    sigma0(0, 0));
  }
}

// The variant without operators, open just to matrix sides.
void PeriodicFID::add_FID(BaseList<complex> FID, complex scale) {
  check_set();
  if (row().type() != 4 || col().type() != 4) throw InternalError("add_FID: illegal combination");
  // With the same unitary propagators on both sides the evolution cancels and the trace stays at
  // the block dimension. A block of dimension 4 with scale 0.5 therefore contributes the constant
  // 2, and no table is needed.
  if (isdiagonal()) {
    const complex c = scale * static_cast<double>(row().get<4>().dimension(1));
    if (verbose)
      std::cout << "PeriodicFID::add_FID: identity matrix optimisation: adding constant " << c
                << '\n';
    detail::add_constant(FID, c);
    return;
  }
  const MultiMatrix<complex, 3>& Uc = col().get<4>();
  const MultiMatrix<complex, 3>& Ur = row().get<4>();
  MultiMatrix<complex, 3>& T = detect_table.set<4>();
  table_create(T, Uc, Ur);
  // Table entry k combines the propagators stored at k - 1, because entry 0 of a stash already
  // covers the first step. Entry 3, for example, uses the propagators that end the third step.
  for (std::size_t k = 1; k < T.dimension(0); k++) {
    Matrix<complex> Tk = slice_view(T, k);
    conj_transpose_product(Tk, slice_view(Uc, k - 1), slice_view(Ur, k - 1));
  }
  add_PeriodicFID(FID, T, period_matrix(row()), period_matrix(col()), work, scale);
}

// Shared by the complex and real FID overloads, which differ in just the list and scale types.
template <class FIDList, class Scale>
void PeriodicFID::add_hermitian(FIDList FID, Scale scale, const Matrix<complex>& sigma0,
                                const Matrix<complex>& detect) {
  check_set();
  // This route has only the matrix kernel, so the table and both sides are requested in form 4
  // before the transform.
  detect_table.set<4>();
  (void)row().get<4>();
  (void)col().get<4>();
  transform_TD(detect_table, col(), row(), detect);
  // The last argument tells the kernel whether the row and column sides differ; add_diagonal
  // passes false because it uses one propagator for both.
  add_PeriodicFID_hermitian(FID, detect_table.get<4>(), period_matrix(row()), sigma0,
                            period_matrix(col()), &work, scale, !isdiagonal());
}

void PeriodicFID::add_FID_hermitian(BaseList<complex> FID, complex scale,
                                    const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  add_hermitian(FID, scale, sigma0, detect);
}

void PeriodicFID::add_FID_hermitian(BaseList<double> FID, double scale,
                                    const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  add_hermitian(FID, scale, sigma0, detect);
}

// Handles operators given by their diagonals alone. Row and column share one set of propagators,
// so the row stash serves both sides of the transform and of the kernel.
template <class FIDList, class Scale>
void PeriodicFID::add_diagonal(FIDList FID, Scale scale, const BaseList<double>& sigma0,
                               const BaseList<double>& detect) {
  if (!isdiagonal()) throw Failed("PeriodicFID: diagonal operators only valid for diagonal blocks");
  check_set();
  const MultiMatrix<complex, 3>& Us = row().get<4>();
  MultiMatrix<complex, 3>& T = detect_table.set<4>();
  transform_TD(T, Us, detect);
  const std::size_t n = sigma0.size();
  // The kernel wants a full matrix, so the diagonal is expanded into a reused work matrix. It is
  // cleared first because create is given no fill value; a sigma0 of 1, -1 becomes a 2 by 2 matrix
  // with zeros off the diagonal.
  sigma_work_.create(static_cast<long>(n), static_cast<long>(n));
  for (complex& z : sigma_work_) z = complex(0.0);
  for (std::size_t i = 0; i < n; i++) sigma_work_(i, i) = complex(sigma0[i]);
  const Matrix<complex> U = period_matrix(row());
  add_PeriodicFID_hermitian(FID, T, U, sigma_work_, U, &work, scale, false);
}

void PeriodicFID::add_FID(BaseList<complex> FID, complex scale, const BaseList<double>& sigma0,
                          const BaseList<double>& detect) {
  add_diagonal(FID, scale, sigma0, detect);
}

void PeriodicFID::add_FID(BaseList<double> FID, double scale, const BaseList<double>& sigma0,
                          const BaseList<double>& detect) {
  add_diagonal(FID, scale, sigma0, detect);
}

std::ostream& operator<<(std::ostream& ostr, const PeriodicFID& obj) {
  if (obj.verbose) {
    if (obj.isdiagonal())
      ostr << "Diagonal:\n" << static_cast<const PeriodicHolder&>(obj.row());
    else
      ostr << "Rows:\n"
           << static_cast<const PeriodicHolder&>(obj.row()) << "\nColumns:\n"
           << static_cast<const PeriodicHolder&>(obj.col());
  }
  // The base print throws while the period is unset, so an object with period zero leaves that
  // part out.
  if (obj.period != 0.0) ostr << static_cast<const PeriodicObj&>(obj);
  return ostr;
}

}  // namespace korvex
