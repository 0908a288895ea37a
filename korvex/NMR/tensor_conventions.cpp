// Conversions between the written forms of interaction tensors, and the rank checks of
// interactions.
#include "korvex/NMR/tensor_conventions"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <numbers>

#include "korvex/Exceptions"
#include "korvex/hermitian_eigensystem"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace korvex {

namespace {

// Converts interaction tensors between Cartesian principal values, the triple of isotropic value,
// anisotropy and asymmetry, and spherical components. Building goes through
// anisotropy_to_cartesian into principal_tensor; the way back diagonalises a 3 by 3 matrix, orders
// its eigenvalues, derives Euler angles and ends in cartesian_to_anisotropy. The integer
// convention has to match in both directions, since it decides which eigenvalue is called xx, yy
// or zz. The constants rt2_3 and rt3_2 are reciprocals, so the scaling applied on building is
// undone on the way back.
constexpr double rt2_3 = 0.81649658092772603273;  // sqrt(2/3)
constexpr double rt3_2 = 1.22474487139158904910;  // sqrt(3/2)

// The pointer from ensure_rank(2) is indexed from -2 to 2, so it addresses the m = 0 component.
Tensor<complex> principal_tensor(const double (&p)[3], bool with_rank0) {
  Tensor<complex> T(2, 2);
  if (with_rank0) *T.ensure_rank(0) = complex(A2(0, 0, p[0], p[1], p[2]));
  complex* A = T.ensure_rank(2);
  for (int m = -2; m <= 2; m++) A[m] = complex(A2(2, m, p[0], p[1], p[2]));
  return T;
}

}  // namespace

Warning<InvalidParameter>& asymmetry_warning() {
  static StaticWarning<Warning<InvalidParameter>> warning(
      "anisotropy_to_cartesian: asymmetry out of range", &error_warning_root, 3);
  return *warning;
}

Warning<InvalidParameter>& ordering_warning() {
  static StaticWarning<Warning<InvalidParameter>> warning(
      "cartesian_to_anisotropy: ordering of x, y, z inconsistent with convention used",
      &error_warning_root, 3);
  return *warning;
}

Warning<Failed>& empty_hamiltonian_warning() {
  static StaticWarning<Warning<Failed>> warning("propagator object: Hamiltonian was empty!",
                                                &warning_root, 3);
  return *warning;
}

bool anisotropy_to_cartesian(double& xx, double& yy, double& zz, int convention, double iso,
                             double aniso, double asym) {
  // The small margin admits an asymmetry of 1 that rounding has pushed slightly over. A NaN fails
  // the comparisons and counts as out of range.
  const bool in_range = asym > -1.00000001 && asym < 1.00000001;
  if (!in_range && asymmetry_warning().enabled()) {
    char extra[64];
    std::snprintf(extra, sizeof extra, " (%g)", asym);
    asymmetry_warning().raise(extra);
  }
  // The three values sum to 3 iso. With iso 0, aniso 2 and asym 0.5 they are -1.5, -0.5 and 2;
  // convention 1 then swaps the first two.
  xx = iso - aniso * (1.0 + asym) / 2.0;
  yy = iso - aniso * (1.0 - asym) / 2.0;
  zz = iso + aniso;
  switch (convention) {
    case 0: break;
    case 1: std::swap(xx, yy); break;
    default:
      throw InvalidParameter(
          "anisotropy_to_cartesian: only 'Haerberlen' and 'NQR' conventions supported");
  }
  return in_range;
}

bool cartesian_to_anisotropy(double& iso, double& aniso, double& asym, int convention,
                             double xx, double yy, double zz) {
  iso = (xx + yy + zz) / 3.0;
  const double dx = std::fabs(xx - iso), dy = std::fabs(yy - iso), dz = std::fabs(zz - iso);
  // Equal deviations (an asymmetry of 1) come out of the sums a few units of the last place
  // apart, in either order: within that they count as equal.
  const double tie =
      8.0 * std::numeric_limits<double>::epsilon() *
      std::fmax(std::fabs(xx), std::fmax(std::fabs(yy), std::fabs(zz)));
  bool consistent = false;
  if (dz + tie >= dx) {
    // For 0, xx must deviate from the mean at least as much as yy, for 1 at most as much, matching
    // the swap in anisotropy_to_cartesian.
    switch (convention) {
      case 0: consistent = dx + tie >= dy; break;
      case 1: consistent = dx <= dy + tie; break;
      default:
        throw InvalidParameter(
            "cartesian_to_anisotropy: only 'Haerberlen' and 'NQR' conventions supported");
    }
  }
  if (!consistent) ordering_warning().raise();
  aniso = zz - iso;
  const double split = xx - yy;
  // An isotropic tensor (no anisotropy, no split) has no asymmetry.
  asym = (split == 0.0 && aniso == 0.0) ? 0.0 : std::fabs(split / aniso);
  return consistent;
}

Tensor<complex> spatial_tensor(int convention, double iso, double aniso, double asym) {
  double p[3];
  // Under these conventions the arguments iso, aniso and asym carry the three principal values
  // themselves and go in unscaled.
  if (principal_values_convention(convention)) {
    p[0] = iso;
    p[1] = aniso;
    p[2] = asym;
  } else {
    // An aniso of 3 enters as about 2.449; cartesian_to_principal with spherical set turns that
    // back into 3.
    anisotropy_to_cartesian(p[0], p[1], p[2], convention, -iso / std::numbers::sqrt3, aniso * rt2_3,
                            asym);
  }
  return principal_tensor(p, true);
}

Tensor<complex> spatial_tensor(int convention, double aniso, double asym) {
  if (principal_values_convention(convention))
    throw Failed("IUPAC ordering not appropriate for traceless tensors");
  double p[3];
  anisotropy_to_cartesian(p[0], p[1], p[2], convention, 0.0, aniso * rt2_3, asym);
  return principal_tensor(p, false);
}

void cartesian_to_eigensystem_symmetric(double& xx, double& yy, double& zz, Matrix<double>& R,
                                        const Matrix<double>& A, int convention,
                                        const Euler_controller& controller) {
  Matrix<double> V;
  List<double> lambda;
  hermitian_eigensystem(V, lambda, A);
  if (V.rows() != 3) throw Mismatch("cartesian_to_eigensystem_symmetric", V.rows(), 3);
  // Bit c of flags reverses eigenvector c in the solver's order, before sorting. An eigenvector's
  // sign is arbitrary, so the tensor stays the same while the Euler angles can change.
  for (int c = 0; c < 3; c++)
    if (controller.flags & (1 << c))
      for (int r = 0; r < 3; r++) V(r, c) = -V(r, c);
  if (controller.verbose > 1)
    std::cout << "Unsorted eigenvalues: " << lambda << '\n'
              << "Unsorted eigenvectors\n"
              << V << '\n';
  const double iso = (lambda[0] + lambda[1] + lambda[2]) / 3.0;
  double key[3];
  switch (convention) {
    case 0:
    case 1:
      for (int i = 0; i < 3; i++) key[i] = std::fabs(lambda[i] - iso);
      break;
    case 2:
    case 3:
      for (int i = 0; i < 3; i++) key[i] = lambda[i];
      break;
    default:
      throw InvalidParameter(
          "cartesian_to_eigensystem_symmetric: unrecognised ordering convention");
  }
  size_t o[3] = {0, 1, 2};
  // Keys ascend, so for 0 and 1 the value farthest from the mean becomes zz. Eigenvalues -1.5,
  // -0.5 and 2 have keys 1.5, 0.5 and 2, giving o = (1, 0, 2); the swap for 0 makes that (0, 1,
  // 2). Convention 2 keeps the eigenvalues ascending and 3 makes them descending.
  std::sort(o, o + 3, [&](size_t a, size_t b) { return key[a] < key[b]; });
  if (convention == 0) std::swap(o[0], o[1]);
  if (convention == 3) std::swap(o[0], o[2]);
  if (controller.verbose > 1)
    std::cout << "Ordering of principal components: (" << o[0] << ',' << o[1] << ',' << o[2]
              << ")\n";
  R.create(3, 3);
  for (int j = 0; j < 3; j++)
    for (int r = 0; r < 3; r++) R(r, j) = V(r, o[j]);
  if (controller.verbose > 1)
    std::cout << "Sorted eigenvectors (rotation matrix) before RHS forcing\n" << R;
  // Sorting and sign flips can leave left-handed axes, which no rotation describes. The cross
  // product of the first two columns forces a determinant of +1 and at most reverses the third
  // eigenvector.
  const Vec3 third = cross(Vec3(R(0, 0), R(1, 0), R(2, 0)), Vec3(R(0, 1), R(1, 1), R(2, 1)));
  R(0, 2) = third.x;
  R(1, 2) = third.y;
  R(2, 2) = third.z;
  xx = lambda[o[0]];
  yy = lambda[o[1]];
  zz = lambda[o[2]];
}

void cartesian_to_principal(double& p1, double& p2, double& p3, Euler& euler,
                            const Matrix<double>& A, int convention,
                            const Euler_controller& controller, bool spherical) {
  double lx, ly, lz;
  Matrix<double> R;
  cartesian_to_eigensystem_symmetric(lx, ly, lz, R, A, convention, controller);
  if (controller.verbose > 1)
    std::cout << "Sorted eigenvalues: " << lx << ", " << ly << ", " << lz << '\n';
  if (controller.verbose > 0) std::cout << "Sorted eigenvectors (rotation matrix)\n" << R;
  euler = DCM_to_Euler(R, controller);
  // With xx and yy equal, the choice of x and y axes is arbitrary, so alpha is pinned to 0. A zero
  // lz makes the quotient infinite or NaN, the test fails and both values stay as they are.
  if (std::fabs((lx - ly) / lz) < controller.equal_tolerance) {
    lx = ly = (lx + ly) / 2.0;
    euler.alpha = 0.0;
    if (controller.verbose > 1) std::cout << "Forcing XX=YY, alpha =0\n";
  }
  if (principal_values_convention(convention)) {
    p1 = lx;
    p2 = ly;
    p3 = lz;
    return;
  }
  cartesian_to_anisotropy(p1, p2, p3, convention, lx, ly, lz);
  if (spherical) {
    p1 *= -std::numbers::sqrt3;
    p2 *= rt3_2;
  }
}

double dipolar_coupling(double gamma1, double gamma2, double r) {
  return -1.678404516885687e-42 * gamma1 * gamma2 / (r * r * r);
}

int rank_from_dimension(int n) {
  switch (n) {
    case 1: return 0;
    case 3: return 1;
    case 5: return 2;
    default: throw InvalidParameter("Hamiltonian doesn't appear to be rank 2");
  }
}

// Rank 0 is accepted beside the rank that n implies, but no other rank is. For n = 5, ranks 0 and
// 2 together return 2, while an added rank 1 throws. A tensor whose highest rank is 0 returns 0
// for each valid n.
int check_rank(const Tensor<complex>& T, int n) {
  const int r = rank_from_dimension(n);
  const int highest = T.max_rank();
  if (highest == 0) return 0;
  for (int l = highest; l >= 1; l--)
    if (T.have_rank(l) != (l == r)) throw InvalidParameter("add: interaction has wrong rank");
  return r;
}

}  // namespace korvex
