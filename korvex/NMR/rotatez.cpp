// z rotations of propagators as diagonal similarity transforms; pulse propagators.
#include "korvex/NMR/rotatez"

#include <cmath>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/matrix_functions"

namespace korvex {

// Rotates operators about z by multiplying their elements with phase factors exp(-i angle Fz[k]),
// and builds pulse propagators on top of that. A pulse is first formed from H alone and then
// turned to its phase by rotatez_ip, which gets its factors from rotatezfacs. The overloads that
// take a spin system fetch their operators from it, and rf_operator combines the x and y operators
// directly instead of rotating.
void rotatezfacs(BaseList<complex> dest, const BaseList<double>& Fz, double angle) {
  if (dest.size() != Fz.size()) throw Mismatch("rotatezfacs");
  if (angle == 0.0) {
    for (std::size_t k = 0; k < dest.size(); k++) dest[k] = complex(1.0);
    return;
  }
  for (std::size_t k = 0; k < dest.size(); k++) dest[k] = expi(-angle * Fz[k]);
}

List<complex> rotatezfacs(const BaseList<double>& Fz, double angle) {
  List<complex> dest(static_cast<long>(Fz.size()));
  rotatezfacs(static_cast<BaseList<complex>&>(dest), Fz, angle);
  return dest;
}

void rotatezfacs(Matrix<complex>& dest, const BaseList<double>& Fz,
                 const BaseList<double>& angles) {
  dest.create(static_cast<long>(angles.size()), static_cast<long>(Fz.size()));
  for (std::size_t k = 0; k < angles.size(); k++) rotatezfacs(dest.row(k), Fz, angles[k]);
}

void rotatez_ip(Matrix<complex>& U, const BaseList<double>& Fz, double angle) {
  if (U.empty() || U.rows() != U.cols()) throw NotSquare("rotatez_ip");
  const std::size_t n = U.rows();
  if (n != Fz.size()) throw Mismatch("rotatez_ip");
  ScratchList<complex, 96> f(static_cast<long>(n));
  rotatezfacs(f, Fz, angle);
  for (std::size_t r = 0; r < n; r++) {
    complex* row = U.row_start(r);
    // Element (r, c) gains exp(-i angle (Fz[r] - Fz[c])), so the diagonal and elements between
    // states of equal Fz keep their values.
    for (std::size_t c = 0; c < n; c++) row[c] = f[r] * row[c] * conj(f[c]);
  }
}

Matrix<complex> rotatez(const Matrix<complex>& U, const BaseList<double>& Fz, double angle) {
  Matrix<complex> result(U);
  if (angle != 0.0) rotatez_ip(result, Fz, angle);
  return result;
}

void pulse_propagator(Matrix<complex>& U, const Matrix<double>& H, const BaseList<double>& Fz,
                      double angle, double phase) {
  hermitian_expi(U, H, -angle);
  // The rotation must follow the exponential, since it acts on the finished U; a zero phase would
  // multiply by ones and is skipped.
  if (phase != 0.0) rotatez_ip(U, Fz, phase);
}

Matrix<complex> pulse_propagator(const Matrix<double>& H, const BaseList<double>& Fz, double angle,
                                 double phase) {
  Matrix<complex> U;
  pulse_propagator(U, H, Fz, angle, phase);
  return U;
}

Matrix<complex> pulse_propagator(const basespin_system& sys, std::size_t nucleus, double angle,
                                 double phase) {
  Matrix<double> Fx;
  Fx = sys.F(nucleus, 'x');
  List<double> Fz;
  sys.mla_Fz(Fz, nucleus, 1.0);
  return pulse_propagator(Fx, Fz, angle, phase);
}

Matrix<complex> rf_operator(const basespin_system& sys, std::size_t nucleus, double phase,
                            double scale) {
  const double c = std::cos(phase);
  const double s = std::sin(phase);
  Matrix<complex> dest;
  // Rounding leaves cos(pi/2) near 6e-17 rather than zero, and the threshold drops such a term.
  // Cosine and sine are never both small, so at least one term is added to dest.
  if (std::fabs(c) > 1e-8) sys.mla_F(dest, nucleus, 'x', scale * c);
  if (std::fabs(s) > 1e-8) sys.mla_F(dest, nucleus, 'y', scale * s);
  return dest;
}

}  // namespace korvex
