// The periodic stash: dimensions, its set-up from the propagators of one period and its print.
#include "korvex/NMR/HomoStash"

#include <cmath>
#include <numbers>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/periodic_kernels"
#include "korvex/ScratchList"
#include "korvex/eigensystem"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/multimatrix_print"
#include "korvex/multiply"

namespace korvex {

namespace {

const char* const vary_message = "Homogeneous propagation: propagators vary in dimension!";

// Inverts lambda = exp(-2 pi i f), giving f in cycles per period between -0.5 and 0.5. Only the
// angle counts: lambda = -i has angle -pi/2 and gives 0.25.
double eigenfrequency(const complex& lambda) {
  return -std::atan2(lambda.imag(), lambda.real()) / (2.0 * std::numbers::pi);
}

}  // namespace

// Type 4 holds a stack of steps by d by d matrices; the list of type 2, and an unset transform,
// report a dimension of 1.
std::size_t HomoStash::dimension() const {
  return transform.type() == 4 ? transform.get<4>().dimension(1) : 1;
}

std::size_t HomoStash::steps() const {
  switch (transform.type()) {
    case 2:
      return transform.get<2>().size();
    case 4:
      return transform.get<4>().dimension(0);
    default:
      return 0;
  }
}

// Entry j is the propagator from the start to the end of step j + 1, the last covering the whole
// period. That one is diagonalised, its eigenvectors V fill slice 0, and slice j becomes Us[j - 1]
// V.
void HomoStash::set_Us(const BaseList<Matrix<complex>>& Us) {
  if (Us.empty()) throw Failed("BaseList<T>::back");
  const std::size_t n = Us.size();
  const Matrix<complex>& UT = Us[n - 1];
  const std::size_t d = UT.rows();
  if (d == 0) throw Undefined("Homogeneous propagation: propagators undefined");
  if (UT.cols() != d) throw NotSquare("Homogeneous propagation: invalid propagator");
  // Sizes are checked before transform is touched, so a mismatch leaves the stash as it was.
  for (std::size_t j = 0; j + 1 < n; j++)
    if (Us[j].rows() != d || Us[j].cols() != d) throw Mismatch(vary_message);
  if (d == 1) {
    List<complex>& u = transform.set<2>();
    u.create(static_cast<long>(n));
    // The eigenvector of a 1 by 1 matrix is 1, so the propagators are stored shifted by one place.
    // Three of them give 1, U0, U1, and U2 survives only as the frequency.
    u(0) = complex(1.0);
    for (std::size_t j = 1; j < n; j++) u(j) = Us[j - 1](0, 0);
    frequencies.create(1);
    frequencies(0) = eigenfrequency(UT(0, 0));
    return;
  }
  MultiMatrix<complex, 3>& W = transform.set<4>();
  W.create(n, d, d);
  ScratchList<complex, 96> eigenvalues(static_cast<long>(d));
  // V is a view, so the eigenvectors are written straight into slice 0 and W must have its size by
  // now.
  Matrix<complex> V = slice_view(W, 0);
  const bool diagonal = unitary_eigensystem(V, eigenvalues, UT, nullptr, 1e-6);
  if (diagonal) close_to_diagonal_warning().raise();
  for (std::size_t j = 1; j < n; j++) {
    Matrix<complex> Wj = slice_view(W, j);
    // If the period propagator counts as diagonal, the product with V is skipped.
    if (diagonal)
      Wj = Us[j - 1];
    else
      multiply(Wj, Us[j - 1], V);
  }
  frequencies.create(static_cast<long>(d));
  for (std::size_t k = 0; k < d; k++) frequencies(k) = eigenfrequency(eigenvalues(k));
}

// The one-state case given as plain numbers, with the same layout as above.
void HomoStash::set_Us(const BaseList<complex>& Us) {
  if (Us.empty()) throw Failed("BaseList<T>::back");
  const std::size_t n = Us.size();
  List<complex>& u = transform.set<2>();
  u.create(static_cast<long>(n));
  u(0) = complex(1.0);
  for (std::size_t j = 1; j < n; j++) u(j) = Us[j - 1];
  frequencies.create(1);
  frequencies(0) = eigenfrequency(Us[n - 1]);
}

std::ostream& operator<<(std::ostream& ostr, const HomoStash& stash) {
  ostr << "Frequencies (/cycle frequency): ";
  if (stash.frequencies.istemporary()) ostr << "[T] ";
  ostr << stash.frequencies << '\n';
  return ostr << "Transformation matrices: " << stash.transform;
}

}  // namespace korvex
