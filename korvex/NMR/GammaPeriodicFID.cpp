// The gamma-periodic FID: eigenbasis propagators per side, the R matrix, the S tables and the
// choice of kernel.
#include "korvex/NMR/GammaPeriodicFID"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/periodic_steps.h"
#include "korvex/NMR/evolution_matrix"
#include "korvex/eigensystem"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/multimatrix_print"
#include "korvex/multiply"

namespace korvex {

namespace {

using detail::step_count;

// Turns the N cumulative propagators into one transformation per step. The last one, for the whole
// cycle, is diagonalised into eigenvalues and eigenvectors V; slice 0 is V and slice m is Us[m-1]
// V. For N = 4 the slices are V, U0 V, U1 V and U2 V, while U3 enters only through its
// eigenvalues.
void write_stash(GammaStash& stash, const BaseList<Matrix<complex>>& Us) {
  const std::size_t N = Us.size();
  const Matrix<complex>& UT = Us[N - 1];
  if (Us[0].empty()) throw Undefined(detail::periodic_create_message);
  const std::size_t d = UT.rows();
  // All slices share one N x d x d block, so each propagator must have the size of the last one.
  for (std::size_t k = 0; k < N; k++)
    if (Us[k].rows() != d || Us[k].cols() != d)
      throw Mismatch(detail::periodic_create_message, Us[k].rows(), Us[k].cols(), d, d);
  stash.eigenvalues.create(static_cast<long>(d));
  MultiMatrix<complex, 3>& W = stash.transforms.set<4>();
  W.create(N, d, d);
  // V is a view of slice 0, so the eigenvectors are written straight into W and need no copy
  // afterwards.
  Matrix<complex> V = slice_view(W, 0);
  const bool diagonal = unitary_eigensystem(V, stash.eigenvalues, UT, nullptr, 1e-6);
  // When the solver reports a diagonal propagator, the eigenvectors count as the identity and the
  // products reduce to plain copies of the propagators.
  if (diagonal) {
    close_to_diagonal_warning().raise();
    for (std::size_t m = 1; m < N; m++) {
      Matrix<complex> Wm = slice_view(W, m);
      Wm = Us[m - 1];
    }
    return;
  }
  for (std::size_t m = 1; m < N; m++) {
    Matrix<complex> Wm = slice_view(W, m);
    multiply(Wm, Us[m - 1], V);
  }
}

// A 1 x 1 block needs no diagonalisation: its eigenvalue is the last factor itself and its
// eigenvector is 1. The step factors are shifted by one place as in the matrix form, so N = 3
// stores 1, Us[0] and Us[1].
void write_stash(GammaStash& stash, const BaseList<complex>& Us) {
  const std::size_t N = Us.size();
  stash.eigenvalues.create(1);
  stash.eigenvalues(0) = Us[N - 1];
  List<complex>& u = stash.transforms.set<2>();
  u.create(static_cast<long>(N));
  u(0) = complex(1.0);
  for (std::size_t m = 1; m < N; m++) u(m) = Us[m - 1];
}

}  // namespace

// Points both sides at first_, so one set of propagators serves rows and columns, and releases
// what second_ held from an earlier two-sided use.
GammaStash& GammaPeriodicFID::select_diagonal() {
  row_first_ = col_first_ = true;
  second_.release_matrices();
  altered_ = true;
  return first_;
}

// A new factor discards the matrices stored on both sides, so propagators have to be set again
// after a change. Passing the current value returns early and keeps them.
void GammaPeriodicFID::reduction_factor(int rho) {
  if (rho == reduction) return;
  if (rho <= 0) throw InvalidParameter("GammaPeriodicFID::reduction_factor must be >0");
  reduction = rho;
  first_.release_matrices();
  second_.release_matrices();
  altered_ = true;
}

// step_count comes first, so if it throws, neither the stash selection nor the step count has been
// touched. The stash is written last, after the steps are set.
void GammaPeriodicFID::set_Us(const BaseList<Matrix<complex>>& Us) {
  const int n = step_count(Us.size());
  GammaStash& stash = select_diagonal();
  set_steps(n);
  write_stash(stash, Us);
}

// Only the side named by which is replaced, so a block with different rows and columns needs one
// call for each side.
void GammaPeriodicFID::set_Us(char which, const BaseList<Matrix<complex>>& Us) {
  const int n = step_count(Us.size());
  GammaStash& stash = select(which);
  set_steps(n);
  write_stash(stash, Us);
}

void GammaPeriodicFID::set_Us(const BaseList<complex>& Us) {
  const int n = step_count(Us.size());
  GammaStash& stash = select_diagonal();
  set_steps(n);
  write_stash(stash, Us);
}

void GammaPeriodicFID::set_Us(char which, const BaseList<complex>& Us) {
  const int n = step_count(Us.size());
  GammaStash& stash = select(which);
  set_steps(n);
  write_stash(stash, Us);
}

void GammaPeriodicFID::check_set() const {
  if (!row().isset() || !col().isset()) throw Failed("Propagators not set");
}

// A diagonal block has one eigenvalue list for both sides; otherwise the matrix is built from the
// row and column lists, in that order.
void GammaPeriodicFID::build_R() {
  if (isdiagonal())
    evolution_matrix(rmatrix, row().eigenvalues);
  else
    evolution_matrix(rmatrix, row().eigenvalues, col().eigenvalues);
}

// Brings both operators into the eigenbasis at each step, then builds the R matrix and from all
// three the S tables. make_S_mh has to come last, since it reads the tables and rmatrix.
void GammaPeriodicFID::prepare(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  check_set();
  // The sides are swapped for detect: it leads from columns back to rows, while sigma0 leads from
  // rows to columns.
  transform_GammaTD_(detect_table, col().transforms, row().transforms, detect);
  transform_GammaTD_(sigma_table, row().transforms, col().transforms, sigma0);
  build_R();
  make_S_mh(smatrices, detect_table, sigma_table, rmatrix, nobs);
}

// With one operator the single table is kept in detect_table. Clearing sigma_table removes what an
// earlier two-operator call may have left.
void GammaPeriodicFID::prepare(const Matrix<complex>& sigma0) {
  check_set();
  transform_GammaTD_(detect_table, row().transforms, col().transforms, sigma0);
  sigma_table.clear();
  build_R();
  make_S_mh(smatrices, detect_table, rmatrix, nobs);
}

// The kernel handles the S tables in forms 3 and 4 only, so another form stops here before any
// point of the FID is changed.
void GammaPeriodicFID::run_kernel(BaseList<complex> FID, complex scale) {
  const std::size_t form = smatrices.type();
  if (form != 3 && form != 4) throw InternalError("GammaPeriodicFID::add_FID");
  add_GammaPeriodicFID(*this, FID, scale);
}

void GammaPeriodicFID::add_FID(BaseList<complex> FID, complex scale, const Matrix<complex>& sigma0,
                               const Matrix<complex>& detect) {
  prepare(sigma0, detect);
  if (verbose > 1)
    std::cout << "Transformed sigma0\n"
              << sigma_table << '\n'
              << "Transformed detect\n"
              << detect_table << '\n';
  run_kernel(FID, scale);
}

void GammaPeriodicFID::add_FID(BaseList<complex> FID, complex scale,
                               const Matrix<complex>& sigma0) {
  prepare(sigma0);
  if (verbose > 1) std::cout << "Transformed Qs\n" << detect_table << '\n';
  run_kernel(FID, scale);
}

// Without operators both are taken as the identity. In a diagonal block nothing then evolves, and
// the signal is the trace of the identity at all times: a 3 x 3 block with scale 2 adds 6.
void GammaPeriodicFID::add_FID(BaseList<complex> FID, complex scale) {
  check_set();
  if (isdiagonal()) {
    const PeriodicHolder& W = row().transforms;
    // The transforms are stored as steps x d x d in form 4, so dimension 1 is the block size. The
    // other form stands for a single state.
    const double d = W.type() == 4 ? static_cast<double>(W.get<4>().dimension(1)) : 1.0;
    const complex c = scale * d;
    if (verbose)
      std::cout << "GammaPeriodicFID::add_FID: identity matrix optimisation - adding constant " << c
                << '\n';
    detail::add_constant(FID, c);
    return;
  }
  // When rows and columns differ, the overlap of their two transformation sets takes the place of
  // a transformed operator, and the rest follows the one-operator route.
  do_transform_mh(detect_table, row().transforms, col().transforms);
  sigma_table.clear();
  build_R();
  make_S_mh(smatrices, detect_table, rmatrix, nobs);
  run_kernel(FID, scale);
}

// The last argument of the hermitian kernel tells it whether rows and columns are different
// blocks. The preparation is the same as for add_FID.
void GammaPeriodicFID::add_FID_hermitian(BaseList<complex> FID, complex scale,
                                         const Matrix<complex>& sigma0,
                                         const Matrix<complex>& detect) {
  prepare(sigma0, detect);
  add_GammaPeriodicFID_hermitian(*this, FID, scale, !isdiagonal());
}

void GammaPeriodicFID::add_FID_hermitian(BaseList<double> FID, double scale,
                                         const Matrix<complex>& sigma0,
                                         const Matrix<complex>& detect) {
  prepare(sigma0, detect);
  add_GammaPeriodicFID_hermitian(*this, FID, scale, !isdiagonal());
}

void GammaPeriodicFID::add_FID_hermitian(BaseList<complex> FID, complex scale,
                                         const Matrix<complex>& sigma0) {
  prepare(sigma0);
  add_GammaPeriodicFID_hermitian(*this, FID, scale, !isdiagonal());
}

void GammaPeriodicFID::add_FID_hermitian(BaseList<double> FID, double scale,
                                         const Matrix<complex>& sigma0) {
  prepare(sigma0);
  add_GammaPeriodicFID_hermitian(*this, FID, scale, !isdiagonal());
}

void GammaPeriodicFID::refuse_diagonal_two() {
  if (!isdiagonal())
    throw Failed("GammaPeriodicFID: diagonal operators only valid for diagonal blocks");
  check_set();
}

void GammaPeriodicFID::refuse_diagonal_one(const BaseList<double>& op) {
  check_set();
  if (!isdiagonal()) throw Failed("add_FID: only valid for diagonal blocks");
  transform_mh(detect_table, row().transforms, op);
}

void GammaPeriodicFID::add_FID(BaseList<complex>, complex, const BaseList<double>&,
                               const BaseList<double>& detect) {
  refuse_diagonal_two();
  transform_mh(detect_table, row().transforms, detect);
}
void GammaPeriodicFID::add_FID(BaseList<double>, double, const BaseList<double>&,
                               const BaseList<double>& detect) {
  refuse_diagonal_two();
  transform_mh(detect_table, row().transforms, detect);
}
void GammaPeriodicFID::add_FID(BaseList<complex>, complex, const BaseList<double>& op) {
  refuse_diagonal_one(op);
}
void GammaPeriodicFID::add_FID(BaseList<double>, double, const BaseList<double>& op) {
  refuse_diagonal_one(op);
}

std::ostream& operator<<(std::ostream& ostr, const GammaStash& stash) {
  ostr << "Cycle evolution factors: ";
  if (stash.eigenvalues.istemporary()) ostr << "[T] ";
  ostr << static_cast<const BaseList<complex>&>(stash.eigenvalues) << '\n';
  return ostr << "Transformation matrix: " << stash.transform << '\n';
}

std::ostream& operator<<(std::ostream& ostr, const GammaPeriodicFID& obj) {
  if (obj.verbose) {
    if (obj.isdiagonal())
      ostr << "Diagonal:\n" << obj.row();
    else
      ostr << "Rows:\n" << obj.row() << "\nColumns:\n" << obj.col();
  }
  // A period of 0 counts as not set and leaves the base part out, so a quiet object without a
  // period prints nothing.
  if (obj.period != 0.0) ostr << static_cast<const PeriodicObj&>(obj);
  return ostr;
}

}  // namespace korvex
