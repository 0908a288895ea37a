/*
 * Checks propagators and eigensystems of small Hermitian matrices when a diagonal list Z of Zeeman
 * terms is given beside the matrix. Fixed matrices pass through complex, real and mixed arguments,
 * and the propagators are compared with reference propagators of the matrix or matrix sum without
 * Z. The later tests check the eigenvalues that remain once Z is taken off, how eigenvalues are
 * matched to entries of Z, and the refusal of lengths that do not fit.
 */
#include "korvex/NMR/nonsecular_propagation"

#include <gtest/gtest.h>

#include <iostream>

#include "korvex/NMR/propagator"
#include "korvex/hermitian_eigensystem"
#include "../propagator_testing.h"
#include "../stream_testing.h"
#include "spinning_testing.h"

namespace nonsecular_propagation_test {

using namespace korvex;
using namespace korvex::spinning_testing;
namespace kt = korvex::testing;

// A Hermitian 3 x 3 matrix whose states 0 and 1 couple, state 2 alone.
Matrix<complex> coupled_pair() {
  Matrix<complex> H(3, 3, complex(0.0));
  H(0, 0) = complex(120.0);
  H(1, 1) = complex(-40.0);
  H(2, 2) = complex(75.0);
  H(0, 1) = complex(30.0, 25.0);
  H(1, 0) = conj(H(0, 1));
  return H;
}

Matrix<double> real_part(const Matrix<complex>& H) {
  Matrix<double> R(long(H.rows()), long(H.cols()));
  for (std::size_t k = 0; k < H.rows() * H.cols(); k++) R.vector()[k] = H.vector()[k].re;
  return R;
}

TEST(NonsecularPropagation, ReducesToTheOrdinaryPropagatorWhereZeemanTermsCommute) {
  // The entries for states 0 and 1 are equal, so within the coupled block diag(Z) is a multiple of
  // the identity; state 2 may differ because nothing couples to it.
  const double zero[3] = {0.0, 0.0, 0.0}, commuting[3] = {1e6, 1e6, -3e5};
  const Matrix<complex> H = coupled_pair();
  const Matrix<double> R = real_part(H);
  const struct {
    const char* name;
    const double* Z;
  } cases[] = {{"Z = 0", zero}, {"H commutes with diag(Z)", commuting}};
  const double dt = 3.7e-4;
  for (const auto& c : cases) {
    // BaseList is built from a non-const pointer, hence the cast; the arrays are const, so nothing
    // may be written through Z.
    const BaseList<double> Z(3, const_cast<double*>(c.Z));
    Matrix<complex> U, Ur;
    propagator_ns(U, H, Z, dt);
    propagator_ns(Ur, R, Z, dt);
    EXPECT_LE(max_distance(U, kt::reference_propagator(H, dt)), 1e-12) << c.name;
    EXPECT_LE(max_distance(Ur, kt::reference_propagator(R, dt)), 1e-12) << c.name << " real";
    EXPECT_LE(unitarity_distance(U), 1e-12) << c.name;
    Matrix<complex> Urf;
    propagator_Hrf_ns(Urf, H, Matrix<complex>(), Z, dt);
    EXPECT_LE(max_distance(Urf, U), 1e-11) << c.name << " without RF";
  }
}

TEST(NonsecularPropagation, RFIsAddedInTheEigenbasis) {
  // With Z = 0 the RF and system Hamiltonians simply add.
  const double zero[3] = {0.0, 0.0, 0.0};
  const BaseList<double> Z(3, const_cast<double*>(zero));
  const Matrix<complex> H = coupled_pair();
  Matrix<complex> Hrf(3, 3, complex(0.0));
  // The RF couples state 2 to the pair, so H and Hrf do not commute and a product of their
  // separate propagators would miss the reference.
  Hrf(1, 2) = complex(0.0, 55.0);
  Hrf(2, 1) = complex(0.0, -55.0);
  Hrf(0, 2) = Hrf(2, 0) = complex(20.0);
  const double dt = 2e-3;
  Matrix<complex> U;
  propagator_Hrf_ns(U, H, Hrf, Z, dt);
  EXPECT_LE(max_distance(U, kt::reference_propagator(plain_sum(H, Hrf), dt)), 1e-12);
  Matrix<double> realrf = real_part(Hrf);
  // The real part of 55i is 0, so this coupling is set by hand; elements 0-2 keep their 20.
  realrf(1, 2) = realrf(2, 1) = 10.0;
  Matrix<complex> Ur, Urc;
  propagator_Hrf_ns(Ur, real_part(H), realrf, Z, dt);
  Matrix<complex> sum(H);
  for (std::size_t k = 0; k < 9; k++) sum.vector()[k] = complex(real_part(H).vector()[k] + realrf.vector()[k]);
  EXPECT_LE(max_distance(Ur, kt::reference_propagator(sum, dt)), 1e-12) << "both real";
  propagator_Hrf_ns(Urc, real_part(H), Hrf, Z, dt);
  Matrix<complex> mixed(Hrf);
  for (std::size_t k = 0; k < 9; k++) mixed.vector()[k] += complex(real_part(H).vector()[k]);
  EXPECT_LE(max_distance(Urc, kt::reference_propagator(mixed, dt)), 1e-12) << "mixed";
}

TEST(NonsecularPropagation, SecondOrderShiftAcrossALargeZeemanGap) {
  Matrix<double> H(2, 2, 0.0);
  H(0, 1) = H(1, 0) = 1000.0;
  const double z[2] = {1e8, 0.0};
  const BaseList<double> Z(2, const_cast<double*>(z));
  Matrix<double> V;
  List<double> E;
  // With a zero diagonal, E holds only the shift 1000^2 / 1e8 = 0.01. The order of E is left open,
  // so the larger and smaller values are picked below.
  hermitian_eigensystem_ns(V, E, H, Z);
  // the upper state moves up by 0.01 Hz, the lower down
  const double upper = std::max(E(0), E(1)), lower = std::min(E(0), E(1));
  EXPECT_NEAR(upper, 0.01, 1e-6);
  EXPECT_NEAR(lower, -0.01, 1e-6);
}

TEST(NonsecularPropagation, SubtractZeemanAssignsGreedily) {
  double e[2] = {10.2, 9.9};
  const double z[2] = {10.0, 0.0};
  // Eigenvalues are served in list order: 10.2 takes 10.0 and leaves 0.2, though 9.9 lies nearer
  // to 10.0, and 9.9 gets the remaining 0.0.
  subtract_zeeman(BaseList<double>(2, e), BaseList<double>(2, const_cast<double*>(z)));
  EXPECT_EQ(e[0], 10.2 - 10.0);
  EXPECT_DOUBLE_EQ(e[1], 9.9);
  double one[1] = {5.0};
  const double zone[1] = {3.0};
  subtract_zeeman(BaseList<double>(1, one), BaseList<double>(1, const_cast<double*>(zone)));
  EXPECT_EQ(one[0], 2.0);
  {
    kt::Capture err(std::cerr);
    // Both values lie nearer to 4.0 than to 6.5 (1.0 against 1.5, 1.1 against 1.4), so they
    // compete for one entry and the warning is due.
    double close[2] = {5.0, 5.1};
    const double zclose[2] = {4.0, 6.5};
    subtract_zeeman(BaseList<double>(2, close), BaseList<double>(2, const_cast<double*>(zclose)));
    EXPECT_EQ(err.text(), "Warning propagator_ns: assignment of eigenvalues may be ambiguous\n");
  }
  expect_refusal([] { subtract_zeeman(BaseList<double>(), BaseList<double>()); },
                 "BaseList<T>::front", "empty");
  expect_refusal([&] { subtract_zeeman(BaseList<double>(2, e), BaseList<double>(1, one)); },
                 "subtract_zeeman", "lengths");
  expect_refusal(
      [&] {
        Matrix<double> V;
        List<double> E;
        hermitian_eigensystem_ns(V, E, Matrix<double>(2, 2, 0.0), BaseList<double>(1, one));
      },
      "hermitian_eigensystem_ns", "Z length");
}

}  // namespace nonsecular_propagation_test
