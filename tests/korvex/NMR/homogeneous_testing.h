// Spinning Hamiltonians shared by the homogeneous-propagator tests: a CSA of one spin-1/2 and
// a dipolar-coupled 1H pair with different shifts, in complex and real form, with the
// rotor-frame formula of their values written out independently.
#ifndef KORVEX_TESTS_NMR_HOMOGENEOUS_TESTING_H
#define KORVEX_TESTS_NMR_HOMOGENEOUS_TESTING_H

#include <cmath>
#include <vector>

#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/spin_system"
#include "korvex/NMR/wigner"
#include "spinning_testing.h"

namespace korvex::homogeneous_testing {

using spinning_testing::rotor_frame_part;

// One rotor-frame interaction: rank-0 and rank-2 tensors and its real spin operator.
struct Interaction {
  Tensor<complex> A0, A2;
  Matrix<double> op;
};

inline Matrix<double> real_matrix(const Matrix<complex>& m) {
  Matrix<double> r(long(m.rows()), long(m.cols()));
  for (std::size_t k = 0; k < m.rows() * m.cols(); k++) r.vector()[k] = m.vector()[k].re;
  return r;
}

inline Matrix<double> scaled_diagonal(const List<double>& d, double s) {
  Matrix<double> m(long(d.size()), long(d.size()), 0.0);
  for (std::size_t i = 0; i < d.size(); i++) m(i, i) = s * d(i);
  return m;
}

// CSA spin operators carry -1/sqrt 3 (rank 0) and sqrt(2/3) (rank 2), so that H_0 = iso Iz.
inline std::vector<Interaction> csa_interactions(double iso, double aniso, double eta,
                                                 const Euler& to_rotor) {
  const spin_system sys(1, spin("1H"));
  Interaction csa;
  csa.A0 = rotor_frame_part(0, iso, 0.0, 0.0, to_rotor);
  csa.A2 = rotor_frame_part(2, 0.0, aniso, eta, to_rotor);
  csa.op = real_matrix(sys.I(0, 'z'));
  return {csa};
}

inline std::vector<Interaction> pair_interactions() {
  const spin_system sys(2, spin("1H"));
  std::vector<Interaction> list;
  const struct {
    double iso, aniso, eta;
    Euler E;
  } shifts[2] = {{1000.0, 5000.0, 0.3, Euler(0.2, 0.5, 0.1)},
                 {-800.0, 7000.0, 0.7, Euler(1.0, 1.3, -0.4)}};
  for (std::size_t k = 0; k < 2; k++) {
    Interaction csa;
    csa.A0 = rotor_frame_part(0, shifts[k].iso, 0.0, 0.0, shifts[k].E);
    csa.A2 = rotor_frame_part(2, 0.0, shifts[k].aniso, shifts[k].eta, shifts[k].E);
    csa.op = real_matrix(sys.I(k, 'z'));
    list.push_back(csa);
  }
  Interaction dip;
  dip.A2 = rotor_frame_part(2, 0.0, 15000.0, 0.0, Euler(0.0, 0.6, 0.0));
  // 2 IzSz - (IxSx + IySy)
  Matrix<complex> D = sys.I(0, 'z', 1, 'z');
  const Matrix<complex> pm = sys.I(0, '+', 1, '-'), mp = sys.I(0, '-', 1, '+');
  for (std::size_t k = 0; k < 16; k++)
    D.vector()[k] = 2.0 * D.vector()[k] - 0.5 * (pm.vector()[k] + mp.vector()[k]);
  dip.op = real_matrix(D);
  list.push_back(dip);
  return list;
}

inline double rank0_scale() { return -1.0 / std::sqrt(3.0); }
inline double rank2_scale() { return std::sqrt(2.0 / 3.0); }

template <class H>
void fill(H& ham, const std::vector<Interaction>& list) {
  const int n = static_cast<int>(list.front().op.rows());
  for (const Interaction& i : list) {
    if (i.A0.defined()) {
      Matrix<double> op(i.op);
      op *= rank0_scale();
      ham.add(i.A0, op, n);
    }
    Matrix<double> op(i.op);
    op *= rank2_scale();
    ham.add(i.A2, op, n);
  }
}

// H(t) from the rotor-frame formula: sum over m of exp(-i m phi) d(2; m, 0) A_2m op, phi =
// 2 pi speed t + phase, plus the rank-0 parts.
inline Matrix<complex> formula(const std::vector<Interaction>& list, double beta, double speed,
                               double phase, double t) {
  const std::size_t n = list.front().op.rows();
  Matrix<complex> H(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  const double phi = 2 * spinning_testing::pi * speed * t + phase;
  for (const Interaction& i : list) {
    complex c(0.0);
    for (int m = -2; m <= 2; m++)
      c += complex(std::cos(m * phi), -std::sin(m * phi)) * wigner_d(2, m, 0, beta) * i.A2(2, m);
    c *= rank2_scale();
    if (i.A0.defined()) c += complex(rank0_scale() * i.A0(0, 0).re);
    for (std::size_t k = 0; k < n * n; k++) H.vector()[k] += c * i.op.vector()[k];
  }
  return H;
}

}  // namespace korvex::homogeneous_testing

#endif
