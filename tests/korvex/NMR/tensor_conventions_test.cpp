// Interaction tensor conventions: (iso, aniso, asym) against principal values both ways,
// the spatial tensors, the principal-axis analysis of Cartesian tensors (which rotates back
// onto the Cartesian tensor), the warnings, the dipolar constant and the rank checks.
#include "korvex/NMR/tensor_conventions"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/multiply"
#include "../list_testing.h"
#include "../stream_testing.h"

namespace korvex {
namespace tensor_conventions_test {

using testing::Capture;
using testing::expect_refusals;
using testing::printed;

constexpr double pi = std::numbers::pi;
// A fixed seed makes a failing trial repeatable. Each random test puts its seed in a SCOPED_TRACE,
// and the second one adds 1 so that it draws different frames.
constexpr unsigned seed = 6116;

// Sets a warning's type for a scope and re-arms it.
class WarningType {
 public:
  // The reset after the type change starts the count afresh, so a count read inside the scope
  // covers only the calls made there.
  WarningType(BaseWarning& warning, int type) : warning_(warning) {
    warning_.type(type);
    warning_.reset();
  }
  // Sets type 3 whatever the type was on entry, so a nested scope on the same warning would end
  // the outer one's setting too.
  ~WarningType() {
    warning_.type(3);
    warning_.reset();
  }

 private:
  // Held by reference: the warning has to outlive this object, because the destructor writes to
  // it.
  BaseWarning& warning_;
};

Matrix<double> diagonal(double a, double b, double c) {
  const double v[9] = {a, 0, 0, 0, b, 0, 0, 0, c};
  return Matrix<double>(3, 3, v);
}

// Largest modulus of the element differences over the ranks present. Tensors with different sets
// of ranks give INFINITY, so a missing rank fails any upper limit instead of being skipped or
// read; a rank absent from both counts as equal.
double tensor_difference(const Tensor<complex>& a, const Tensor<complex>& b) {
  if (a.max_rank() != b.max_rank()) return INFINITY;
  double d = 0;
  for (int l = 0; l <= a.max_rank(); l++) {
    if (a.have_rank(l) != b.have_rank(l)) return INFINITY;
    if (a.have_rank(l))
      for (int m = -l; m <= l; m++) d = std::fmax(d, abs(a(l, m) - b(l, m)));
  }
  return d;
}

// Worked values: with iso 10, aniso 100 and asym 0.5, zz = 10 + 100 = 110, and the other two are
// 10 - 50 (1 + 0.5) = -65 and 10 - 50 (1 - 0.5) = -15.
TEST(TensorConventions, AnisotropyAndPrincipalValues) {
  double xx, yy, zz;
  EXPECT_TRUE(anisotropy_to_cartesian(xx, yy, zz, 0, 10, 100, 0.5));
  EXPECT_DOUBLE_EQ(xx, -65);
  EXPECT_DOUBLE_EQ(yy, -15);
  EXPECT_DOUBLE_EQ(zz, 110);
  // Convention 1 exchanges xx and yy and leaves zz alone, so the component furthest from iso after
  // zz is now yy.
  anisotropy_to_cartesian(xx, yy, zz, 1, 10, 100, 0.5);
  EXPECT_DOUBLE_EQ(xx, -15);
  EXPECT_DOUBLE_EQ(yy, -65);
  double iso, aniso, asym;
  // The inverse takes aniso as zz - iso = 100, and asym as the spacing of the other two over
  // aniso: (-15 + 65) / 100 = 0.5.
  EXPECT_TRUE(cartesian_to_anisotropy(iso, aniso, asym, 0, -65, -15, 110));
  EXPECT_DOUBLE_EQ(iso, 10);
  EXPECT_DOUBLE_EQ(aniso, 100);
  EXPECT_DOUBLE_EQ(asym, 0.5);
  EXPECT_TRUE(cartesian_to_anisotropy(iso, aniso, asym, 1, -15, -65, 110));
  EXPECT_DOUBLE_EQ(asym, 0.5);
  // An isotropic tensor has asymmetry 0, not NaN.
  EXPECT_TRUE(cartesian_to_anisotropy(iso, aniso, asym, 0, 5, 5, 5));
  EXPECT_EQ(iso, 5.0);
  EXPECT_EQ(aniso, 0.0);
  EXPECT_EQ(asym, 0.0);
  // Equal deviations in either order (an asymmetry of 1): the sums put them an ulp apart,
  // which is no inconsistency.
  for (const auto& [x, y, z] : {std::array{0.2, 0.15, 0.1}, std::array{0.1, 0.15, 0.2}}) {
    // For 0.2, 0.15, 0.1 the deviations from 0.15 are 0.05, 0 and -0.05, so xx and zz tie in size.
    // A strict comparison would let rounding decide whether the ordering warning fires.
    EXPECT_TRUE(cartesian_to_anisotropy(iso, aniso, asym, 0, x, y, z)) << x << ' ' << z;
    EXPECT_NEAR(iso, 0.15, 1e-15);
    EXPECT_NEAR(asym, 1.0, 1e-14);
  }
  // Round trips over both conventions and signs of the anisotropy.
  for (int convention : {0, 1})
    for (double a : {-40.0, 25.0})
      for (double eta : {0.0, 0.3, 1.0}) {
        // The sign of the anisotropy has to survive the trip. For convention 0 with a = -40 and
        // eta = 0.3 the values are 23, 11 and -43; zz - iso gives -40 again, and (11 - 23) / -40
        // gives 0.3.
        anisotropy_to_cartesian(xx, yy, zz, convention, -3, a, eta);
        EXPECT_TRUE(cartesian_to_anisotropy(iso, aniso, asym, convention, xx, yy, zz));
        EXPECT_NEAR(iso, -3, 1e-13);
        EXPECT_NEAR(aniso, a, 1e-13);
        EXPECT_NEAR(asym, eta, 1e-14);
      }
}

// Covers the warnings as exceptions, as printed text and as a count. In the last two modes the
// functions return false instead of throwing.
TEST(TensorConventions, Warnings) {
  double xx, yy, zz, iso, aniso, asym;
  // By default both escalate to exceptions.
  expect_refusals({
      {"asymmetry", [&] { anisotropy_to_cartesian(xx, yy, zz, 0, 0, 1, 1.5); },
       "Invalid parameter", "anisotropy_to_cartesian: asymmetry out of range"},
      {"ordering", [&] { cartesian_to_anisotropy(iso, aniso, asym, 1, -65, -15, 110); },
       "Invalid parameter",
       "cartesian_to_anisotropy: ordering of x, y, z inconsistent with convention used"},
  });
  EXPECT_EQ(empty_hamiltonian_warning().effective_type(), 2);
  {
    // The inner scope ends before the ordering warning is changed, so the two settings do not
    // overlap.
    WarningType printing(asymmetry_warning(), 2);
    Capture err(std::cerr);
    // An excess of 5e-9 over 1 passes as rounding, while 2e-8 does not; the limit of the range
    // lies between them.
    EXPECT_TRUE(anisotropy_to_cartesian(xx, yy, zz, 0, 0, 1, 1.000000005));
    EXPECT_FALSE(anisotropy_to_cartesian(xx, yy, zz, 0, 0, 1, 1.00000002));
    EXPECT_FALSE(anisotropy_to_cartesian(xx, yy, zz, 0, 0, 1, -2.5));
    // The first message shows 1 because 1.00000002 is rounded to the stream's default six
    // significant digits. The accepted call before it must leave no text.
    EXPECT_EQ(err.text(),
              "Warning: anisotropy_to_cartesian: asymmetry out of range (1)\n"
              "Warning: anisotropy_to_cartesian: asymmetry out of range (-2.5)\n");
    // The principal values are still computed after a warning: with aniso 1 and asym -2.5, xx =
    // -0.5 (1 - 2.5) = 0.75.
    EXPECT_DOUBLE_EQ(xx, -0.5 * (1 - 2.5));
  }
  WarningType counting(ordering_warning(), 1);
  // The deviations from iso 10 are -75, -25 and 100. Convention 1 wants the larger of the first
  // two in yy, so this order suits convention 0 only.
  EXPECT_FALSE(cartesian_to_anisotropy(iso, aniso, asym, 1, -65, -15, 110));
  // zz not the largest deviation: inconsistent whatever the convention.
  EXPECT_FALSE(cartesian_to_anisotropy(iso, aniso, asym, 0, 100, 0, 1));
  // The size of zz is checked before the convention number, so 7 gets the warning here. In the
  // refusals below, 0, 1, 5 has zz furthest from its mean of 2, and so convention 3 itself is
  // rejected.
  EXPECT_FALSE(cartesian_to_anisotropy(iso, aniso, asym, 7, 100, 0, 1));
  EXPECT_EQ(ordering_warning().count(), 3u);
  expect_refusals({
      {"anisotropy_to_cartesian 2", [&] { anisotropy_to_cartesian(xx, yy, zz, 2, 0, 1, 0); },
       "Invalid parameter",
       "anisotropy_to_cartesian: only 'Haerberlen' and 'NQR' conventions supported"},
      {"cartesian_to_anisotropy 3", [&] { cartesian_to_anisotropy(iso, aniso, asym, 3, 0, 1, 5); },
       "Invalid parameter",
       "cartesian_to_anisotropy: only 'Haerberlen' and 'NQR' conventions supported"},
  });
}

// Checks the spherical components built from iso, aniso and asym. Here A00 and A20 hold the first
// two unscaled, and only the asymmetry feeds the m = 2 and m = -2 elements.
TEST(TensorConventions, SpatialTensors) {
  const Tensor<complex> T = spatial_tensor(0, 5, 10, 0);
  EXPECT_EQ(T.rank(), 2);
  EXPECT_FALSE(T.have_rank(1));
  EXPECT_NEAR(T(0, 0).re, 5, 1e-14);
  EXPECT_NEAR(T(2, 0).re, 10, 1e-14);
  for (int m : {-2, -1, 1, 2}) EXPECT_LT(abs(T(2, m)), 1e-14) << m;
  for (int convention : {0, 1}) {
    const Tensor<complex> A = spatial_tensor(convention, 5, 10, 0.4);
    // The sign follows xx - yy, which is -asym * aniso = -4 in convention 0 and +4 in convention
    // 1, as the two components change places. The size is 4 / sqrt(6), about 1.633.
    const double expected = (convention ? 1 : -1) * 0.4 * 10 / std::sqrt(6.0);
    EXPECT_NEAR(A(2, 2).re, expected, 1e-14);
    EXPECT_NEAR(A(2, -2).re, expected, 1e-14);
    EXPECT_LT(abs(A(2, 1)), 1e-15);
    // The overload without iso builds no rank 0 at all, rather than a zero one. The full tensor
    // therefore has to lose its rank 0 before the comparison, or tensor_difference would return
    // INFINITY.
    const Tensor<complex> traceless = spatial_tensor(convention, 10, 0.4);
    EXPECT_FALSE(traceless.have_rank(0));
    Tensor<complex> anisotropic(A);
    anisotropic.clear(0);
    EXPECT_LT(tensor_difference(traceless, anisotropic), 1e-14);
  }
  // In convention 2 the three numbers are the principal values themselves, not iso, aniso and
  // asym.
  EXPECT_EQ(tensor_difference(spatial_tensor(2, 1, 2, 4), Tensor<complex>(1.0, 2.0, 4.0)), 0.0);
  expect_refusals({
      {"traceless 2", [] { spatial_tensor(2, 1, 0); }, "Failed",
       "IUPAC ordering not appropriate for traceless tensors"},
      {"traceless 3", [] { spatial_tensor(3, 1, 0); }, "Failed",
       "IUPAC ordering not appropriate for traceless tensors"},
  });
}

// Conventions 2 and 3 sort by value, ascending and descending. Conventions 0 and 1 sort by
// distance from iso, with the furthest in zz and the nearest in yy or xx respectively.
TEST(TensorConventions, EigensystemOrderings) {
  const Euler_controller controller;
  double xx, yy, zz;
  Matrix<double> R;
  cartesian_to_eigensystem_symmetric(xx, yy, zz, R, diagonal(1, 2, 3), 2, controller);
  EXPECT_DOUBLE_EQ(xx, 1);
  EXPECT_DOUBLE_EQ(yy, 2);
  EXPECT_DOUBLE_EQ(zz, 3);
  // An eigenvector is fixed only up to its sign, hence the absolute values.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(std::fabs(R(i, j)), i == j ? 1 : 0, 1e-15);
  // The third column has a definite sign because it is made from the first two.
  EXPECT_NEAR(R(2, 2), 1.0, 1e-15);
  cartesian_to_eigensystem_symmetric(xx, yy, zz, R, diagonal(1, 2, 3), 3, controller);
  EXPECT_DOUBLE_EQ(xx, 3);
  EXPECT_DOUBLE_EQ(yy, 2);
  EXPECT_DOUBLE_EQ(zz, 1);
  // Descending order swaps two axes, which by itself would give a reflection. The third column
  // must equal the cross product of the first two, so that R is a proper rotation and can be
  // written as Euler angles.
  const Vec3 c0(R(0, 0), R(1, 0), R(2, 0)), c1(R(0, 1), R(1, 1), R(2, 1));
  EXPECT_LT((cross(c0, c1) - Vec3(R(0, 2), R(1, 2), R(2, 2))).length(), 1e-15);
  // Deviations from iso 7/3: 4/3, 1/3, 5/3.
  cartesian_to_eigensystem_symmetric(xx, yy, zz, R, diagonal(1, 2, 4), 0, controller);
  EXPECT_DOUBLE_EQ(xx, 1);
  EXPECT_DOUBLE_EQ(yy, 2);
  EXPECT_DOUBLE_EQ(zz, 4);
  // Value 1 is 4/3 from iso and value 2 only 1/3, so convention 1 puts 2 in xx and 1 in yy, the
  // reverse of convention 0.
  cartesian_to_eigensystem_symmetric(xx, yy, zz, R, diagonal(1, 2, 4), 1, controller);
  EXPECT_DOUBLE_EQ(xx, 2);
  EXPECT_DOUBLE_EQ(yy, 1);
  // Reversing all three eigenvectors reverses the first two columns; the third follows them.
  Matrix<double> plain, reversed;
  cartesian_to_eigensystem_symmetric(xx, yy, zz, plain, diagonal(1, 2, 4), 0, controller);
  Euler_controller flipping;
  flipping.flags = 7;
  cartesian_to_eigensystem_symmetric(xx, yy, zz, reversed, diagonal(1, 2, 4), 0, flipping);
  for (int i = 0; i < 3; i++) {
    // Exact equality holds because only signs change: the product of two negated columns is the
    // same to the last bit.
    EXPECT_EQ(reversed(i, 0), -plain(i, 0));
    EXPECT_EQ(reversed(i, 1), -plain(i, 1));
    EXPECT_EQ(reversed(i, 2), plain(i, 2));
  }
  expect_refusals({
      {"convention 4",
       [&] { cartesian_to_eigensystem_symmetric(xx, yy, zz, R, diagonal(1, 2, 3), 4, controller); },
       "Invalid parameter", "cartesian_to_eigensystem_symmetric: unrecognised ordering convention"},
      {"convention -1",
       [&] { cartesian_to_eigensystem_symmetric(xx, yy, zz, R, diagonal(1, 2, 3), -1, controller); },
       "Invalid parameter", "cartesian_to_eigensystem_symmetric: unrecognised ordering convention"},
      {"not square",
       [&] {
         cartesian_to_eigensystem_symmetric(xx, yy, zz, R, Matrix<double>(3, 2, 0.0), 0,
                                            controller);
       },
       "Matrix is not square/undefined", "hermitian_eigensystem"},
  });
}

// The principal-frame tensor rotated by the extracted angles is the Cartesian tensor again.
TEST(TensorConventions, PrincipalAxesRotateBackOntoTensor) {
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  // The tilt stays 0.1 away from 0 and pi, where only a combination of alpha and gamma is
  // determined.
  std::uniform_real_distribution<double> angle(-pi, pi), tilt(0.1, pi - 0.1), value(-50, 50);
  Euler_controller verified;
  verified.verify_tolerance = 1e-12;
  for (int trial = 0; trial < 20; trial++) {
    const Euler E(angle(rng), tilt(rng), angle(rng));
    const Matrix<double> C = to_matrix(Euler_to_DCM(E));
    Matrix<double> Ct;
    transpose(Ct, C);
    // C++ leaves the order of the three draws open, so nothing below relies on which value went to
    // which axis; the checks compare with A alone.
    const Matrix<double> A = multiply(multiply(C, diagonal(value(rng), value(rng), value(rng))), Ct);
    Tensor<complex> cartesian(A);
    // The tensor made from a matrix also carries rank 1, the antisymmetric part, which is zero
    // here up to rounding. The rebuilt tensor has no rank 1, and without this line
    // tensor_difference would return INFINITY.
    cartesian.clear(1);
    for (int convention : {0, 1}) {
      double a00, a20, asym;
      Euler frame;
      // The final true asks for the spherical components A00 and A20 in place of iso and aniso,
      // which is the scaling of the tensor built from the matrix.
      cartesian_to_principal(a00, a20, asym, frame, A, convention, verified, true);
      EXPECT_GE(asym, 0.0);
      EXPECT_LE(asym, 1.0 + 1e-12);
      const Tensor<complex> back = rotate(spatial_tensor(convention, a00, a20, asym), frame);
      EXPECT_LT(tensor_difference(back, cartesian), 1e-11) << printed(E) << convention;
      double iso, aniso, asym2;
      cartesian_to_principal(iso, aniso, asym2, frame, A, convention, verified);
      // Relates the two forms of output: A00 = -sqrt(3) iso and A20 = sqrt(3/2) aniso, so iso 10
      // and aniso 100 correspond to about -17.32 and 122.47.
      EXPECT_NEAR(iso, a00 / -std::sqrt(3.0), 1e-12);
      EXPECT_NEAR(aniso, a20 / std::sqrt(1.5), 1e-12);
    }
    double p[3];
    Euler frame;
    // In convention 2 the same three outputs receive the principal values in ascending order.
    cartesian_to_principal(p[0], p[1], p[2], frame, A, 2, verified);
    EXPECT_LE(p[0], p[1]);
    EXPECT_LE(p[1], p[2]);
    const Matrix<double> F = to_matrix(Euler_to_DCM(frame));
    Matrix<double> Ft;
    transpose(Ft, F);
    // Rebuilds A with the formula that made it, using the extracted frame and values. This catches
    // a frame whose axes are paired with the wrong values.
    const Matrix<double> again = multiply(multiply(F, diagonal(p[0], p[1], p[2])), Ft);
    for (std::size_t n = 0; n < 9; n++) EXPECT_NEAR(again.begin()[n], A.begin()[n], 1e-11);
  }
}

// Rotating a tensor leaves its isotropic part, anisotropy and asymmetry unchanged.
TEST(TensorConventions, RotationKeepsPrincipalParameters) {
  std::mt19937_64 rng(seed + 1);
  SCOPED_TRACE(seed + 1);
  // An asymmetry near 1 is avoided because xx and zz then lie almost equally far from iso on
  // opposite sides. Rounding could pick either as zz and flip the sign of the anisotropy.
  std::uniform_real_distribution<double> angle(-pi, pi), tilt(0.0, pi), eta(0.05, 0.95);
  for (int trial = 0; trial < 20; trial++) {
    const double iso = 12.5, aniso = trial % 2 ? -80.0 : 35.0, asym = eta(rng);
    const Euler E(angle(rng), tilt(rng), angle(rng));
    const Tensor<complex> R = rotate(spatial_tensor(0, iso, aniso, asym), E);
    // Rank 0 is a scalar, so the rotation may not touch it.
    EXPECT_NEAR(R(0, 0).re, iso, 1e-14);
    double p[3];
    Euler frame;
    // The Cartesian form of the spherical components A00 and A20 (see A2).
    cartesian_to_principal(p[0], p[1], p[2], frame, tensor_to_matrix(R), 0,
                           default_euler_controller, true);
    EXPECT_NEAR(p[0], iso, 1e-12) << printed(E);
    EXPECT_NEAR(p[1], aniso, 1e-12) << printed(E);
    EXPECT_NEAR(p[2], asym, 1e-12) << printed(E);
  }
}

TEST(TensorConventions, AxialTensorsAndVerboseListing) {
  // Axially symmetric about z': xx = yy forced, alpha 0, asymmetry 0.
  const Euler E(0.8, 1.0, -0.4);
  const Matrix<double> C = to_matrix(Euler_to_DCM(E));
  Matrix<double> Ct;
  transpose(Ct, C);
  // Principal values -10, -10, 20 give iso 0, aniso 20 and asymmetry 0. A turn about the unique
  // axis leaves A unchanged, so the 0.8 in E cannot be recovered from it.
  const Matrix<double> A = multiply(multiply(C, diagonal(-10, -10, 20)), Ct);
  Euler_controller verbose;
  verbose.verbose = 2;
  double iso, aniso, asym;
  Euler frame;
  // The capture has to be in place before the call, which writes its listing to std::cout.
  Capture out(std::cout);
  cartesian_to_principal(iso, aniso, asym, frame, A, 0, verbose);
  EXPECT_NEAR(iso, 0, 1e-12);
  EXPECT_NEAR(aniso, 20, 1e-12);
  // Exact zeros, here and for alpha, show that the values were forced and are not merely small.
  EXPECT_EQ(asym, 0.0);
  EXPECT_EQ(frame.alpha, 0.0);
  EXPECT_NEAR(frame.beta, 1.0, 1e-12);
  const std::string text = out.text();
  // Only the fixed parts of the listing are searched for, so the printed numbers and their format
  // stay free.
  for (const char* line :
       {"Unsorted eigenvalues: (", "Unsorted eigenvectors\n", "Ordering of principal components: (",
        "Sorted eigenvectors (rotation matrix) before RHS forcing\n", "Sorted eigenvalues: ",
        "Sorted eigenvectors (rotation matrix)\n", "Forcing XX=YY, alpha =0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(TensorConventions, DipolarConstantAndRanks) {
  // mu0/(4 pi) hbar/(2 pi) gamma1 gamma2 / r^3 with the SI constants (the library's constant
  // comes from an older hbar, within 1e-6).
  const double hbar = 1.054571817e-34, gH = 2.6752218744e8, gC = 6.728284e7;
  const double r = 1.09e-10;
  // The factor 1e-7 is mu0 / (4 pi), and the division by 2 pi turns rad/s into Hz. The coupling is
  // negative when both gammas have the same sign.
  const double expected = -1e-7 * hbar / (2 * pi) * gH * gC / (r * r * r);
  EXPECT_NEAR(dipolar_coupling(gH, gC, r) / expected, 1.0, 1e-6);
  // Two protons 1 angstrom apart, about -120.1 kHz.
  EXPECT_NEAR(dipolar_coupling(gH, gH, 1e-10), -120.1e3, 0.1e3);

  // A rank l has 2l + 1 components, so dimensions 1, 3 and 5 give 0, 1 and 2. An even dimension,
  // or 0, has no rank.
  EXPECT_EQ(rank_from_dimension(1), 0);
  EXPECT_EQ(rank_from_dimension(3), 1);
  EXPECT_EQ(rank_from_dimension(5), 2);
  const Tensor<complex> rank02 = spatial_tensor(0, 1, 2, 0.5);
  Tensor<complex> rank0(rank02);
  rank0.clear(2);
  EXPECT_EQ(check_rank(rank02, 5), 2);
  // A purely isotropic tensor is accepted for dimension 5 and reported as rank 0, although 5
  // stands for rank 2.
  EXPECT_EQ(check_rank(rank0, 5), 0);
  EXPECT_EQ(check_rank(Tensor<complex>(2, 2), 3), 1);
  EXPECT_EQ(check_rank(Tensor<complex>(Vec3(1, 0, 0)), 3), 1);
  // All elements are equal, so the antisymmetric part is zero, yet rank 1 is present in the tensor
  // and that is enough for the refusal.
  const Tensor<complex> full(Matrix<double>(3, 3, 1.0));
  expect_refusals({
      {"dimension 4", [] { rank_from_dimension(4); }, "Invalid parameter",
       "Hamiltonian doesn't appear to be rank 2"},
      {"dimension 0", [] { rank_from_dimension(0); }, "Invalid parameter",
       "Hamiltonian doesn't appear to be rank 2"},
      {"rank 2 for 3", [&] { check_rank(rank02, 3); }, "Invalid parameter",
       "add: interaction has wrong rank"},
      {"ranks 1 and 2", [&] { check_rank(full, 5); }, "Invalid parameter",
       "add: interaction has wrong rank"},
  });
}

}  // namespace tensor_conventions_test
}  // namespace korvex
