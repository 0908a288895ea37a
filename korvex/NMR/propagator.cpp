// Propagators of full Hamiltonians (in closed form for one and two states, else by
// diagonalisation) and of diagonal ones element by element.
#include "korvex/NMR/propagator"

#include <numbers>

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/detail/angles.h"
#include "korvex/detail/element_ops.h"
#include "korvex/eigensystem"
#include "korvex/hermitian_eigensystem"
#include "korvex/matrix_functions"
#include "korvex/real_simtrans"
#include "korvex/simtrans"
#include "korvex/detail/size_slots.h"

namespace korvex {

namespace {

using detail::two_pi;

template <class T>
bool single_element(const Matrix<T>& H) {
  return !H.empty() && H.rows() == 1 && H.cols() == 1;
}

using detail::real_part;

template <class T>
void one_by_one(Matrix<complex>& U, const Matrix<T>& H, double dt) {
  const complex u = expi(-two_pi * dt * real_part(H(0, 0)));
  U.create(1, 1);
  U(0, 0) = u;
}

// exp(-2 pi i dt H) of H = [[a, b], [conj b, d]] in closed form: with mean and +-r its
// eigenvalues about the mean and theta = 2 pi dt, U = exp(-i mean theta) (cos(r theta) -
// i sin(r theta) (H - mean) / r). Reads H(0, 1), not H(1, 0), as the eigensolvers do.
template <class T>
void two_by_two(Matrix<complex>& U, const Matrix<T>& H, double dt) {
  const double theta = two_pi * dt;
  const double a = real_part(H(0, 0)), d = real_part(H(1, 1));
  const complex b(H(0, 1));
  const double mean = 0.5 * (a + d), x = 0.5 * (a - d);
  const double r = std::sqrt(x * x + norm(b));
  const double c = std::cos(r * theta);
  // sin(r theta) / r, the factor of H - mean; that part is zero when r is
  const double s = r > 0.0 ? std::sin(r * theta) / r : 0.0;
  const complex e = expi(-mean * theta);
  U.create(2, 2);
  U(0, 0) = e * complex(c, -s * x);
  U(0, 1) = e * complex(s * b.im, -s * b.re);
  U(1, 0) = e * complex(-s * b.im, -s * b.re);
  U(1, 1) = e * complex(c, s * x);
}

// The matrices and lists of one diagonalisation, kept in a slot per recent size
// (detail::SizeSlots) so that repeated sizes allocate nothing.
struct Workspace {
  Matrix<complex> V, reduced, intermediate;
  Matrix<double> real_V;
  List<double> eigenvalues;
  List<complex> phases;
};

Workspace& workspace(std::size_t n) {
  static detail::SizeSlots<Workspace> slots;
  bool fresh = false;
  Workspace& w = slots.get(n, fresh);
  if (fresh) {
    w.eigenvalues.create(static_cast<long>(n));
    w.phases.create(static_cast<long>(n));
  }
  return w;
}

void diagonal_propagator(complex* U, const BaseList<double>& H, double dt) {
  const double factor = -two_pi * dt;
  for (std::size_t k = 0; k < H.size(); k++) U[k] = expi(factor * H[k]);
}

}  // namespace

// V diag(exp(-2 pi i dt lambda)) V^H from the eigensystem of H, all intermediates in the
// workspace of H's size; U is written last, so it may be H. The eigensolver makes the
// refusals.
void propagator(Matrix<complex>& U, const Matrix<complex>& H, double dt) {
  if (single_element(H)) {
    one_by_one(U, H, dt);
    return;
  }
  if (H.rows() == 2 && H.cols() == 2) {
    two_by_two(U, H, dt);
    return;
  }
  Workspace& w = workspace(H.rows());
  hermitian_eigensystem(w.V, static_cast<BaseList<double>&>(w.eigenvalues), H, &w.reduced);
  const double factor = -two_pi * dt;
  for (std::size_t i = 0; i < H.rows(); i++) w.phases[i] = expi(w.eigenvalues[i] * factor);
  unitary_simtrans(U, w.phases, w.V, &w.intermediate);
}

void propagator(Matrix<complex>& U, const Matrix<double>& H, double dt) {
  if (single_element(H)) {
    one_by_one(U, H, dt);
    return;
  }
  if (H.rows() == 2 && H.cols() == 2) {
    two_by_two(U, H, dt);
    return;
  }
  Workspace& w = workspace(H.rows());
  hermitian_eigensystem(w.real_V, static_cast<BaseList<double>&>(w.eigenvalues), H);
  const double factor = -two_pi * dt;
  for (std::size_t i = 0; i < H.rows(); i++) w.phases[i] = expi(factor * w.eigenvalues[i]);
  unitary_simtrans(U, w.phases, w.real_V, &w.intermediate);
}

Matrix<complex> propagator(const Matrix<complex>& H, double dt) {
  Matrix<complex> U;
  propagator(U, H, dt);
  return U;
}

Matrix<complex> propagator(const Matrix<double>& H, double dt) {
  Matrix<complex> U;
  propagator(U, H, dt);
  return U;
}

void propagator(List<complex>& U, const BaseList<double>& H, double dt) {
  U.create(static_cast<long>(H.size()));
  diagonal_propagator(U.vector(), H, dt);
}

void propagator(BaseList<complex> U, const BaseList<double>& H, double dt) {
  if (U.size() != H.size()) throw Mismatch("propagator");
  diagonal_propagator(U.vector(), H, dt);
}

List<complex> propagator(const BaseList<double>& H, double dt) {
  List<complex> U;
  propagator(U, H, dt);
  return U;
}

void propagator(ListList<complex>& U, const ListList<double>& H, double dt) {
  U.duplicate_structure(H);
  propagator(U.row(), H.row(), dt);
}

ListList<complex> propagator(const ListList<double>& H, double dt) {
  ListList<complex> U;
  propagator(U, H, dt);
  return U;
}

namespace {

void refuse_zero_interval(double dt) {
  if (dt == 0.0) throw Failed("diag_propagator: zero time interval");
}

}  // namespace

double diag_propagator(const complex& lambda, double dt) {
  refuse_zero_interval(dt);
  return std::atan2(lambda.im, lambda.re) / (-two_pi * dt);
}

void diag_propagator(BaseList<double> E, const BaseList<complex>& eigenvalues, double dt) {
  refuse_zero_interval(dt);
  if (E.size() != eigenvalues.size()) throw Mismatch("diag_propagator");
  const double factor = -1.0 / (two_pi * dt);
  for (std::size_t k = 0; k < E.size(); k++)
    E[k] = factor * std::atan2(eigenvalues[k].im, eigenvalues[k].re);
}

void diag_propagator(List<double>& E, const BaseList<complex>& eigenvalues, double dt) {
  refuse_zero_interval(dt);
  E.create(static_cast<long>(eigenvalues.size()));
  diag_propagator(static_cast<BaseList<double>&>(E), eigenvalues, dt);
}

void diag_propagator(Matrix<complex>& V, List<double>& E, const Matrix<complex>& U, double dt,
                     double tolerance) {
  List<complex> eigenvalues(static_cast<long>(U.rows()));
  unitary_eigensystem(V, eigenvalues, U, nullptr, tolerance);
  E.create(static_cast<long>(U.rows()));
  diag_propagator(static_cast<BaseList<double>&>(E), eigenvalues, dt);
}

}  // namespace korvex
