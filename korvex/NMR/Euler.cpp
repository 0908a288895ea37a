// Euler angles, direction cosines and the extraction of angles from a rotation matrix.
#include "korvex/NMR/Euler"

#include <cmath>
#include <iostream>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/detail/angles.h"
#include "korvex/matrix_print"

namespace korvex {

namespace {

using std::numbers::pi;

}  // namespace

Euler_controller default_euler_controller;

// With alpha = 0 and gamma = pi - phi, the third column of Euler_to_DCM() becomes (sin theta cos
// phi, sin theta sin phi, cos theta), the unit vector along s.
Euler::Euler(const spherical& s) : alpha(0.0), beta(s.theta), gamma(pi - s.phi) {}

// For beta = 0 both remaining turns share one axis, so the inverse is a single angle, shifted by
// at most one full turn. For alpha = gamma = 3 pi/2 the sum gives -3 pi, returned as -pi.
Euler inverse(const Euler& E) {
  if (E.beta != 0.0) return Euler(pi - E.gamma, E.beta, pi - E.alpha);
  double a = -(E.alpha + E.gamma);
  if (a >= 2 * pi)
    a -= 2 * pi;
  else if (a <= -2 * pi)
    a += 2 * pi;
  return Euler(a, 0.0, 0.0);
}

std::ostream& operator<<(std::ostream& ostr, const Euler& E) {
  return ostr << '(' << E.alpha / detail::radians_per_degree << ", "
              << E.beta / detail::radians_per_degree << ", " << E.gamma / detail::radians_per_degree
              << ')';
}

// The nine elements are in row order, which DCM_to_Euler() relies on when it compares them with
// its input.
rotation_matrix Euler_to_DCM(const Euler& E) {
  double sa, ca, sb, cb, sg, cg;
  ::sincos(E.alpha, &sa, &ca);
  ::sincos(E.beta, &sb, &cb);
  ::sincos(E.gamma, &sg, &cg);
  return rotation_matrix{{ca * cb * cg - sa * sg, sa * cb * cg + ca * sg, -sb * cg,
                          -ca * cb * sg - sa * cg, -sa * cb * sg + ca * cg, sb * sg,
                          ca * sb, sa * sb, cb}};
}

Matrix<double> to_matrix(const rotation_matrix& M) { return Matrix<double>(3, 3, M.m); }

void Euler_to_DCM(Matrix<double>& dest, const Euler& E) {
  const rotation_matrix M = Euler_to_DCM(E);
  dest.create(3, 3);
  for (int n = 0; n < 9; n++) dest.begin()[n] = M.m[n];
}

// Rounding can push a cosine just past 1, where acos gives NaN, so an excess below cos_allowance
// is cut back. NaN fails each comparison and throws.
double clampcos(const Euler_controller& controller, double x) {
  if (x >= -1.0 && x <= 1.0) return x;
  if (x > 1.0 && x - 1.0 < controller.cos_allowance) return 1.0;
  if (x < -1.0 && -1.0 - x < controller.cos_allowance) return -1.0;
  throw Failed("Euler_controller: invalid direction cosine (<-1.0 or >1.0)");
}

Euler DCM_to_Euler(const Matrix<double>& M, const Euler_controller& controller) {
  if (!M.issquare() || M.rows() != 3) throw InvalidParameter("DCM_to_Euler");
  if (controller.verify_tolerance < 0.0)
    throw InvalidParameter("DCM_to_Euler: verify_tolerance cannot be <0");
  const double cb = clampcos(controller, M(2, 2));
  const double beta = std::acos(cb);
  // Near the poles the atan2 arguments further down vanish, so gamma is set to 0 and alpha takes
  // the whole turn. At beta = 0, M(0, 0) is cos(alpha + gamma) and M(1, 0) is -sin(alpha + gamma).
  if (std::sin(beta) < controller.degeneracy_tolerance) {
    // Only alpha + gamma (beta = 0) or alpha - gamma (beta = pi) is defined.
    if (cb >= 0.0) return Euler(std::atan2(-M(1, 0), clampcos(controller, M(0, 0))), 0.0, 0.0);
    return Euler(std::atan2(-M(1, 0), clampcos(controller, -M(0, 0))), pi, 0.0);
  }
  // Both arguments of each atan2 carry the factor sin(beta), which is positive here and so leaves
  // the quadrant unchanged.
  const Euler E(std::atan2(M(2, 1), M(2, 0)), beta, std::atan2(M(1, 2), -M(0, 2)));
  // A matrix that is not a proper rotation can still yield angles, so they are converted back and
  // compared. The tolerance bounds the sum of nine squared differences, and 0 turns the check off.
  if (controller.verify_tolerance != 0.0) {
    const rotation_matrix R = Euler_to_DCM(E);
    double error = 0.0;
    for (int n = 0; n < 9; n++) {
      const double d = R.m[n] - M.begin()[n];
      error += d * d;
    }
    if (error > controller.verify_tolerance) {
      if (controller.verbose)
        std::cerr << "Initial direction cosine matrix:\n"
                  << M << "Euler angles: " << E << '\n'
                  << "Recreated direction cosine matrix:\n"
                  << to_matrix(R) << std::endl;
      throw Failed(
          "DCM_to_Euler: recreated direction cosine matrix differs from input by more than "
          "tolerance");
    }
  }
  return E;
}

void rotate(Vec3& dest, const Vec3& v, const Euler& E) { rotate(dest, v, Euler_to_DCM(E)); }
// Passes v as source and destination at once, so the matrix overload has to cope with aliasing.
void rotate(Vec3& v, const Euler& E) { rotate(v, v, Euler_to_DCM(E)); }
Vec3 rotate(const Vec3& v, const Euler& E) { return rotate(v, Euler_to_DCM(E)); }

}  // namespace korvex
