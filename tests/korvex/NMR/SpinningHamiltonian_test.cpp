#include "korvex/NMR/SpinningHamiltonian"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "korvex/MultiMatrix"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/rotor_harmonics"
#include "korvex/NMR/spin_A2_ns"
#include "korvex/NMR/spin_system"
#include "korvex/NMR/wigner"
#include "korvex/hermitian_eigensystem"
#include "korvex/kernels"
#include "../random_testing.h"
#include "../stream_testing.h"
#include "spinning_testing.h"

namespace spinninghamiltonian_test {

using namespace korvex;
using namespace korvex::spinning_testing;

// A real symmetric 2 x 2 operator and a diagonal one.
Matrix<double> real_operator() {
  Matrix<double> op(2, 2);
  op(0, 0) = 0.5;
  op(0, 1) = op(1, 0) = 0.25;
  op(1, 1) = -0.5;
  return op;
}
const double iz_values[2] = {0.5, -0.5};
const BaseList<double> iz(2, const_cast<double*>(iz_values));

Tensor<complex> rank2_tensor() {
  return rotor_frame_part(2, 0.0, 8000.0, 0.4, Euler(0.3, 0.9, -1.1));
}

TEST(SpinningHamiltonian, MagicAngleLeavesNoRankTwoInH0) {
  const RotorInfo magic(2, 0.9553166181245084);
  const RotorInfo off(2, 0.9553166181245084 + 2e-9);
  const Tensor<complex> A = rank2_tensor();
  const double d_values[3] = {0.5773502692, 0.4082482905};
  enum Form { complex_add, real_add, complex_tensor, real_tensor };
  const struct {
    const char* name;
    Form form;
  } cases[] = {{"complex add", complex_add},
               {"real add", real_add},
               {"complex tensor", complex_tensor},
               {"real tensor", real_tensor}};
  for (const auto& c : cases) {
    for (const RotorInfo* info : {&magic, &off}) {
      const bool ismagic = info == &magic;
      const std::string name = std::string(c.name) + (ismagic ? " at magic angle" : " off magic");
      SpinningHamiltonian H(*info, 5000.0);
      RealSpinningHamiltonian R(*info, 5000.0);
      const Matrix<double> op = real_operator();
      // coefficient of H_m per unit operator, and of H_0
      complex h0(0.0), hm[3];
      switch (c.form) {
        case complex_add:
          H.add(A, op, 2);
          h0 = H.component(0).empty() ? complex(0.0) : H.component(0)(0, 0) / 0.5;
          for (int m = 1; m <= 2; m++) hm[m] = H.component(m)(0, 0) / 0.5;
          for (int m = 1; m <= 2; m++)
            EXPECT_NEAR(abs(H.component(-m)(0, 1) / 0.25 - info->dfactor(2, -m) * A(2, -m)), 0.0,
                        1e-9)
                << name;
          break;
        case real_add:
          R.add(A, op, 2);
          h0 = R.H0().empty() ? complex(0.0) : complex(R.H0()(0, 0) / 0.5);
          for (int m = 1; m <= 2; m++) hm[m] = R.harmonic(m)(0, 0) / 0.5;
          break;
        case complex_tensor:
          H.tensor(A);
          h0 = H.component(0)(0, 0);
          for (int m = 1; m <= 2; m++) hm[m] = H.component(m)(0, 0);
          break;
        case real_tensor:
          R.tensor(A);
          h0 = complex(R.H0()(0, 0));
          for (int m = 1; m <= 2; m++) hm[m] = R.harmonic(m)(0, 0);
          break;
      }
      if (ismagic) {
        EXPECT_EQ(h0.re, 0.0) << name;
        EXPECT_EQ(h0.im, 0.0) << name;
      } else {
        EXPECT_NE(h0.re, 0.0) << name;
      }
      for (int m = 1; m <= 2; m++) {
        const double d = wigner_d(2, m, 0, info->angle());
        EXPECT_NEAR(std::fabs(d), d_values[m - 1], ismagic ? 1e-10 : 1e-8) << name;
        EXPECT_NEAR(abs(hm[m] - d * A(2, m)), 0.0, 1e-9) << name << " m=" << m;
      }
    }
  }
}

TEST(SpinningHamiltonian, ComplexAndRealFormsEvaluateAlike) {
  const RotorInfo info(2, 0.7);
  const Tensor<complex> A2 = rank2_tensor();
  const Tensor<complex> A0 = rotor_frame_part(0, 300.0, 0.0, 0.0, Euler());
  SpinningHamiltonian H(info, -3000.0, 0.4);
  RealSpinningHamiltonian R(info, -3000.0, 0.4);
  H.add(A2, real_operator(), 2);
  H.add(A0, iz, 2);
  R.add(A2, real_operator(), 2);
  R.add(A0, iz, 2);
  for (double t : {0.0, 1.3e-5, 7.7e-5, 2.1e-4}) {
    const Matrix<complex> h = H(t);
    const Matrix<double> r = R(t);
    Matrix<complex> rc;
    R(rc, t);
    EXPECT_LE(max_distance(h, r), 1e-9) << t;
    EXPECT_LE(max_distance(rc, r), 0.0) << t;
    // Hermitian
    EXPECT_LE(abs(h(0, 1) - conj(h(1, 0))), 1e-9) << t;
    // The rotor-frame formula: H(t) = sum over m of exp(-i m phi) d(2; m, 0) A_2m op + A0 term.
    const double phi = -2 * pi * 3000.0 * t + 0.4;
    complex c(0.0);
    for (int m = -2; m <= 2; m++)
      c += complex(std::cos(m * phi), -std::sin(m * phi)) * wigner_d(2, m, 0, 0.7) * A2(2, m);
    EXPECT_NEAR(r(0, 1), (c * 0.25).re, 1e-9) << t;
    EXPECT_NEAR(r(0, 0), (c * 0.5).re + 0.5 * real(A0(0, 0)), 1e-9) << t;
  }
}

TEST(SpinningHamiltonian, EvaluationEdgeCases) {
  const RotorInfo info(1, 0.5);
  SpinningHamiltonian H(info, 1000.0, 0.2);
  H.component(0) = Matrix<complex>(1, 1, complex(3.0));
  for (double t : {0.0, 1e-4, 3.3e-4}) EXPECT_EQ(H(t)(0, 0), complex(3.0)) << "H_0 only";
  const complex a(1.5, -0.5);
  H.component(0).kill();
  H.component(1) = Matrix<complex>(1, 1, a);
  H.component(-1) = Matrix<complex>(1, 1, conj(a));
  for (double t : {0.0, 1e-4, 3.3e-4}) {
    const double phi = 2 * pi * 1000.0 * t + 0.2;
    const complex value = H(t)(0, 0);
    EXPECT_NEAR(value.re, 2 * (a * complex(std::cos(phi), -std::sin(phi))).re, 1e-12);
    EXPECT_NEAR(value.im, 0.0, 1e-12);
  }
  complex storage[1] = {complex(9.0)};
  Matrix<complex> view(1, 1, storage, mxflag::nondynamic);
  H(view, 0.0);
  EXPECT_EQ(storage[0].re, 2 * (a * complex(std::cos(0.2), -std::sin(0.2))).re) << "view filled";
  const RotorInfo two(2, 0.5);
  const RealSpinningHamiltonian R(two, 1000.0);
  EXPECT_TRUE(R(0.3).empty()) << "empty real form";
  EXPECT_EQ(korvex::testing::printed(R), "<empty>\n");
}

// H(t) is H_0 + z_1 H_1 + conj(z_1) H_-1 + z_2 H_2 + ..., z_m = exp(-i m phi), each element
// taking the terms in that order (from zero in a view without H_0), to the bit; an absent
// pair of harmonics is skipped. With H_0, the terms and factors of sum_terms and sum_factors
// give the same bits through evaluate_sum.
TEST(SpinningHamiltonian, EvaluationAddsTheHarmonicsInOrder) {
  const RotorInfo info(2, 0.7);
  struct Case {
    const char* name;
    bool h0, second, view;
  };
  const Case cases[] = {
      {"all components", true, true, false},
      {"into a view", true, true, true},
      {"without H_0", false, true, false},
      {"without H_0, into a view", false, true, true},
      {"without the second harmonic", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinningHamiltonian H(info, 4000.0, 0.3);
    for (int m = -2; m <= 2; m++)
      if ((m != 0 || c.h0) && (std::abs(m) != 2 || c.second))
        H.component(m) = korvex::testing::seeded_matrix<complex>(3, 3, 40 + unsigned(m + 2));
    for (double t : {0.0, 3.1e-5, 1.7e-4}) {
      Matrix<complex> expected;
      if (c.h0)
        expected = H.component(0);
      else
        expected.create(3, 3, complex(0.0));
      const double phi = H.rotor_phase(t);
      for (int m = 1; m <= 2; m++) {
        if (H.component(m).empty()) continue;
        const complex z(std::cos(m * phi), -std::sin(m * phi));
        if (!c.h0 && !c.view && m == 1) {
          expected = H.component(1);
          for (complex& e : expected) e *= z;
        } else {
          Mla(expected, z, H.component(m));
        }
        Mla(expected, conj(z), H.component(-m));
      }
      complex storage[9];
      Matrix<complex> view(3, 3, storage, mxflag::nondynamic), owned;
      Matrix<complex>& dest = c.view ? view : owned;
      H(dest, t);
      ASSERT_EQ(dest.rows(), 3u);
      for (std::size_t i = 0; i < 9; i++) EXPECT_EQ(dest.vector()[i], expected.vector()[i]) << t;
      // The same sum from the terms and factors the propagators take (with H_0 only).
      const complex* terms[1 + 2 * rotor_harmonics_kept];
      const std::size_t count = H.sum_terms(terms);
      ASSERT_EQ(count, c.h0 ? (c.second ? 5u : 3u) : 0u);
      if (count == 0) continue;
      complex factors[2 * rotor_harmonics_kept];
      H.sum_factors(factors, t);
      Matrix<complex> summed;
      evaluate_sum(summed, 3, terms, count, factors);
      ASSERT_EQ(summed.rows(), 3u);
      for (std::size_t i = 0; i < 9; i++) EXPECT_EQ(summed.vector()[i], expected.vector()[i]) << t;
    }
  }
}

TEST(SpinningHamiltonian, RefusalsAndTheirMessages) {
  const RotorInfo one(1, 0.5), two(2, 0.5), two_again(2, 0.5), four(4, 0.5);
  const Tensor<complex> A2 = rank2_tensor();
  Tensor<complex> none(2, 2);
  Tensor<complex> odd(2, 1);
  for (int m = -2; m <= 2; m++) odd(2, m) = complex(1.0);
  odd.ensure_rank(1);
  for (int m = -1; m <= 1; m++) odd(1, m) = complex(0.5);
  const Matrix<double> op = real_operator();
  Matrix<double> list2[2] = {op, op};
  SpinningHamiltonian H1(one, 100.0), H2(two, 100.0), H2b(two_again, 100.0), H4(four, 100.0);
  RealSpinningHamiltonian R1(one, 100.0), R2(two, 100.0), R2b(two_again, 100.0);
  const struct {
    const char* name;
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {"rank 2 into rank 1", [&] { H1.add(A2, op, 2); }, "SpinningHamiltonian::add"},
      {"real rank 2 into rank 1", [&] { R1.add(A2, op, 2); }, "RealSpinningHamiltonian::add"},
      {"real odd rank", [&] { R2.add(odd, op, 2); },
       "RealSpinningHamiltonian: odd-rank components not allowed"},
      {"real tensor odd rank", [&] { R2.tensor(odd); },
       "RealSpinningHamiltonian: odd-rank components not allowed"},
      {"real add of no rank", [&] { R2.add(none, op, 2); }, "hasodd"},
      {"tensor above rank", [&] { H1.tensor(A2); }, "SpinningHamiltonian::tensor"},
      {"separate RotorInfo", [&] { H2 += H2b; }, "SpinningHamiltonian::add"},
      {"separate RotorInfo, difference", [&] { H2 -= H2b; }, "SpinningHamiltonian::add"},
      {"real separate RotorInfo", [&] { R2 += R2b; }, "RealSpinningHamiltonian::add"},
      {"simtrans rank 2 into rank 4",
       [&] { unitary_simtrans(H4, H2, Matrix<complex>(2, 2, complex(0.0))); }, "unitary_simtrans"},
      {"add_ns with two operators", [&] { H2.add_ns(A2, BaseList<Matrix<double>>(2, list2)); },
       "Hamiltonian doesn't appear to be rank 2"},
      {"add_ns on rank 1", [&] { H1.add_ns(A2, BaseList<Matrix<double>>(1, list2)); },
       "SpinningHamiltonian::add"},
      {"extraction tolerance",
       [&] {
         double h0;
         complex hm[2];
         diagonal_components(H2, h0, BaseList<complex>(2, hm), 0, -1.0);
       },
       "SpinningHamiltonian: tolerance must be >=0"},
  };
  for (const auto& c : cases) expect_refusal(c.action, c.message, c.name);
  SpinningHamiltonian H(two, 100.0);
  H.add(none, op, 2);
  EXPECT_EQ(H.rank(), 2) << "components exist";
  for (int m = -2; m <= 2; m++) EXPECT_TRUE(H.component(m).empty()) << "nothing added";
  H.add(rotor_frame_part(0, 100.0, 0.0, 0.0, Euler()), op, 2);
  for (int m = -2; m <= 2; m++) EXPECT_EQ(H.component(m).empty(), m != 0) << "rank 0 only";
}

TEST(SpinningHamiltonian, SumsSubBlocksAndPrinting) {
  const RotorInfo info(2, 0.6);
  SpinningHamiltonian a(info, 2000.0), b(info, 2000.0);
  a.add(rank2_tensor(), real_operator(), 2);
  b.add(rotor_frame_part(0, 50.0, 0.0, 0.0, Euler()), iz, 2);
  SpinningHamiltonian sum(a);
  sum += b;
  EXPECT_LE(max_distance(sum(1e-5), plain_sum(a(1e-5), b(1e-5))), 1e-9);
  sum -= b;
  EXPECT_LE(max_distance(sum(1e-5), a(1e-5)), 1e-9);

  const std::size_t pick[1] = {1};
  const SpinningHamiltonian sub(a, BaseList<std::size_t>(1, const_cast<std::size_t*>(pick)));
  EXPECT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub(2e-5)(0, 0), a(2e-5)(1, 1));
  expect_refusal(
      [&] {
        const std::size_t bad[1] = {2};
        SpinningHamiltonian(a, BaseList<std::size_t>(1, const_cast<std::size_t*>(bad)));
      },
      "SpinningHamiltonian()", "index beyond the block");

  SpinningHamiltonian scalar(info, 2000.0);
  Tensor<complex> A(2, 0);
  for (int m = -2; m <= 2; m++) A(2, m) = complex(m, 1.0);
  scalar.tensor(A);
  std::string expected;
  for (int m = -2; m <= 2; m++)
    expected += "H_" + std::to_string(m) + ": " +
                korvex::testing::printed(complex(wigner_d(2, m, 0, 0.6)) * complex(m, 1.0)) + "\n";
  EXPECT_EQ(korvex::testing::printed(scalar), expected);
  RealSpinningHamiltonian real(info, 2000.0);
  real.tensor(A);
  const std::string text = korvex::testing::printed(real);
  EXPECT_EQ(text.substr(0, 5), "H_0: ") << text;
  EXPECT_NE(text.find("\nH_2: "), std::string::npos) << text;
  EXPECT_EQ(text.find("H_-"), std::string::npos) << "only m >= 0: " << text;
}

TEST(SpinningHamiltonian, TensorsOfMatricesAndRealSubBlocks) {
  // A tensor whose components are A_lm op gives what add(A, op) gives.
  const RotorInfo info(2, 0.8);
  const Tensor<complex> A = rank2_tensor();
  Matrix<complex> op(2, 2);
  const Matrix<double> rop = real_operator();
  for (std::size_t k = 0; k < 4; k++) op.vector()[k] = complex(rop.vector()[k]);
  Tensor<Matrix<complex>> T(2, 0);
  for (int m = -2; m <= 2; m++) {
    T(2, m) = op;
    T(2, m) *= A(2, m);
  }
  SpinningHamiltonian byadd(info, 3000.0), bytensor(info, 3000.0);
  RealSpinningHamiltonian realtensor(info, 3000.0), realadd(info, 3000.0);
  byadd.add(A, op, 2);
  bytensor.tensor(T);
  realtensor.tensor(T);
  realadd.add(A, rop, 2);
  for (double t : {0.0, 4.4e-5}) {
    EXPECT_LE(max_distance(bytensor(t), byadd(t)), 1e-9) << t;
    EXPECT_LE(max_distance(realtensor(t), realadd(t)), 1e-9) << t;
  }
  const std::size_t pick[1] = {1};
  const RealSpinningHamiltonian sub(realadd,
                                    BaseList<std::size_t>(1, const_cast<std::size_t*>(pick)));
  EXPECT_NEAR(sub(2e-5)(0, 0), realadd(2e-5)(1, 1), 1e-12);
  const std::size_t bad[1] = {2};
  expect_refusal(
      [&] {
        RealSpinningHamiltonian(realadd, BaseList<std::size_t>(1, const_cast<std::size_t*>(bad)));
      },
      "RealSpinningHamiltonian", "real index beyond the block");
}

TEST(SpinningHamiltonian, UnitaryTransformsOfBothForms) {
  const RotorInfo info(2, 0.8);
  SpinningHamiltonian H(info, 4000.0, 0.1), dest(info, 4000.0, 0.1);
  RealSpinningHamiltonian R(info, 4000.0, 0.1);
  H.add(rank2_tensor(), real_operator(), 2);
  R.add(rank2_tensor(), real_operator(), 2);
  Matrix<complex> U(2, 2);
  const double c = std::cos(0.3), s = std::sin(0.3);
  U(0, 0) = complex(c, 0.0);
  U(0, 1) = complex(0.0, s);
  U(1, 0) = complex(0.0, s);
  U(1, 1) = complex(c, 0.0);
  for (int form = 0; form < 2; form++) {
    if (form == 0)
      unitary_simtrans(dest, H, U);
    else
      unitary_simtrans(dest, R, U);
    for (double t : {0.0, 3e-5}) {
      Matrix<complex> Ud(2, 2);
      for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) Ud(i, j) = conj(U(j, i));
      const Matrix<complex> expected = plain_times(plain_times(U, H(t)), Ud);
      EXPECT_LE(max_distance(dest(t), expected), 1e-9) << form << " " << t;
    }
  }
}

TEST(SpinningHamiltonian, NonSecularTermsFollowTheRotatedTensor) {
  // H(t) = sum over q of [A rotated by (phi(t), beta, 0)]_2q T_q (the rotor's third angle is
  // 0, as the simulation sets it).
  const spin_system sys(1, spin("2H"));
  MultiMatrix<double, 3> T;
  spin_A2_ns(T, sys, 0, 0, 2);
  const double beta = 1.0, gamma = 0.0;
  const RotorInfo info(2, beta, gamma);
  SpinningHamiltonian H(info, 6000.0, 0.5);
  const Tensor<complex> A = rank2_tensor();
  H.add_ns(A, T);
  for (double t : {0.0, 2.2e-5, 9.1e-5}) {
    const double phi = 2 * pi * 6000.0 * t + 0.5;
    const Tensor<complex> rotated = rotate(A, Euler(phi, beta, gamma));
    Matrix<complex> expected(3, 3, complex(0.0));
    for (int q = -2; q <= 2; q++)
      for (std::size_t k = 0; k < 9; k++)
        expected.vector()[k] += rotated(2, q) * T.vector()[std::size_t(q + 2) * 9 + k];
    EXPECT_LE(max_distance(H(t), expected), 1e-8) << t;
  }
}

TEST(SpinningHamiltonian, DiagonalComponentExtraction) {
  const RotorInfo info(1, 0.5);
  const complex a(0.7, 0.2);
  struct Case {
    const char* name;
    complex minus;
    bool valid;
  };
  const Case cases[] = {{"conjugate pair", conj(a), true},
                        {"negated conjugate", -conj(a), false},
                        {"empty H_-1", complex(0.0), false}};
  for (const Case& c : cases) {
    SpinningHamiltonian H(info, 100.0);
    H.component(0) = Matrix<complex>(2, 2, complex(0.0));
    H.component(0)(1, 1) = complex(4.0);
    H.component(1) = Matrix<complex>(2, 2, complex(0.0));
    H.component(1)(1, 1) = a;
    if (c.minus.re != 0.0) {
      H.component(-1) = Matrix<complex>(2, 2, complex(0.0));
      H.component(-1)(1, 1) = c.minus;
    }
    double h0 = 0.0;
    complex hm[1];
    if (c.valid) {
      diagonal_components(H, h0, BaseList<complex>(1, hm), 1, 1e-6);
      EXPECT_EQ(h0, 4.0) << c.name;
      EXPECT_EQ(hm[0], a) << c.name;
    } else {
      expect_refusal([&] { diagonal_components(H, h0, BaseList<complex>(1, hm), 1, 1e-6); },
                     "SpinningHamiltonian is not valid", c.name);
    }
  }
  SpinningHamiltonian zero(info, 100.0);
  zero.component(0) = Matrix<complex>(1, 1, complex(2.0));
  double h0 = 0.0;
  complex hm[1] = {complex(5.0)};
  diagonal_components(zero, h0, BaseList<complex>(1, hm), 0, 0.0);
  EXPECT_EQ(h0, 2.0);
  EXPECT_EQ(hm[0], complex(0.0)) << "empty components read as zero";
  expect_refusal([&] { diagonal_components(zero, h0, BaseList<complex>(1, hm), 1, 0.0); },
                 "SpinningHamiltonian", "state beyond the block");
}

}  // namespace spinninghamiltonian_test
