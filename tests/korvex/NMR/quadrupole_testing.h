// A spin-3/2 under a quadrupole coupling and magic-angle spinning, built from Cartesian
// matrices without the library's tensor conventions: the full (non-secular) coupling I.Q.I
// at rotor phase theta, its rotor components by a discrete Fourier sum, and the Zeeman
// energies -nu0 m of the states m = 3/2, 1/2, -1/2, -3/2.
#ifndef KORVEX_TESTS_NMR_QUADRUPOLE_TESTING_H
#define KORVEX_TESTS_NMR_QUADRUPOLE_TESTING_H

#include <cmath>

#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/Euler"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/complex"

namespace korvex::quadrupole_testing {

constexpr double pi = 3.141592653589793;
constexpr double magic = 0.9553166181245084;

using Mat3 = double[3][3];

inline void product(Mat3 out, const Mat3 a, const Mat3 b) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      out[i][j] = 0.0;
      for (int k = 0; k < 3; k++) out[i][j] += a[i][k] * b[k][j];
    }
}

// out = R A R^T.
inline void rotated(Mat3 out, const Mat3 R, const Mat3 A) {
  Mat3 t;
  product(t, R, A);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      out[i][j] = 0.0;
      for (int k = 0; k < 3; k++) out[i][j] += t[i][k] * R[j][k];
    }
}

inline void rotation_z(Mat3 R, double a) {
  const Mat3 r = {{std::cos(a), -std::sin(a), 0.0}, {std::sin(a), std::cos(a), 0.0}, {0, 0, 1}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = r[i][j];
}
inline void rotation_y(Mat3 R, double b) {
  const Mat3 r = {{std::cos(b), 0.0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0.0, std::cos(b)}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = r[i][j];
}

// Spin-3/2 Ix, Iy, Iz in the basis m = 3/2 .. -3/2, and their products Ii Ij.
struct SpinOperators {
  Matrix<complex> I[3];
  Matrix<complex> II[3][3];
  SpinOperators() {
    const double m[4] = {1.5, 0.5, -0.5, -1.5};
    for (auto& op : I) op.create(4, 4, complex(0.0));
    for (int r = 0; r < 4; r++) I[2](r, r) = complex(m[r]);
    for (int c = 1; c < 4; c++) {
      // <m + 1| I+ |m>
      const double e = std::sqrt(3.75 - m[c] * (m[c] + 1.0));
      I[0](c - 1, c) += complex(0.5 * e);
      I[0](c, c - 1) += complex(0.5 * e);
      I[1](c - 1, c) += complex(0.0, -0.5 * e);
      I[1](c, c - 1) += complex(0.0, 0.5 * e);
    }
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        II[i][j].create(4, 4);
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 4; c++) {
            complex s(0.0);
            for (int k = 0; k < 4; k++) s += I[i](r, k) * I[j](k, c);
            II[i][j](r, c) = s;
          }
      }
  }
};

// The coupling of quadrupole constant cq (Hz) and asymmetry eta, its principal axes at
// the rotor-frame orientation E, under a rotor at angle beta_r.
class SpinningQuadrupole {
 public:
  SpinningQuadrupole(double cq, double eta, const Euler& E, double beta_r = magic) {
    const double chi = cq / 6.0;  // cq / (2I (2I - 1))
    const Mat3 pas = {{-0.5 * (1.0 - eta) * chi, 0, 0}, {0, -0.5 * (1.0 + eta) * chi, 0},
                      {0, 0, chi}};
    Mat3 a, b, g, ab, R;
    rotation_z(a, E.alpha);
    rotation_y(b, E.beta);
    rotation_z(g, E.gamma);
    product(ab, a, b);
    product(R, ab, g);
    rotated(rotor_, R, pas);
    rotation_y(tilt_, beta_r);
  }

  // I.Q(theta).I, Q(theta) = Ry(beta_r) Rz(theta) Q_rotor Rz(theta)^T Ry(beta_r)^T.
  Matrix<complex> at(double theta) const {
    Mat3 z, spun, lab;
    rotation_z(z, theta);
    rotated(spun, z, rotor_);
    rotated(lab, tilt_, spun);
    Matrix<complex> H(4, 4, complex(0.0));
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        if (lab[i][j] == 0.0) continue;
        const Matrix<complex>& product = ops_.II[i][j];
        for (std::size_t e = 0; e < 16; e++) H.vector()[e] += lab[i][j] * product.vector()[e];
      }
    return H;
  }

  // Fills a SpinningHamiltonian of rank 2 with the rotor components m of
  // H(theta) = sum over m of exp(-i m theta) H_m, by a discrete Fourier sum over K phases
  // (theta of degree 2).
  void fill(SpinningHamiltonian& H) const {
    constexpr int K = 8;
    Matrix<complex> samples[K];
    for (int k = 0; k < K; k++) samples[k] = at(2 * pi * k / K);
    for (int m = -2; m <= 2; m++) {
      Matrix<complex> C(4, 4, complex(0.0));
      for (int k = 0; k < K; k++) {
        const double theta = 2 * pi * k / K;
        const complex w(std::cos(m * theta) / K, std::sin(m * theta) / K);
        for (std::size_t e = 0; e < 16; e++) C.vector()[e] += w * samples[k].vector()[e];
      }
      H.component(m) = C;
    }
  }

 private:
  SpinOperators ops_;
  Mat3 rotor_;
  Mat3 tilt_;
};

// -nu0 m for m = 3/2 .. -3/2.
inline List<double> zeeman(double nu0) {
  List<double> Z(4);
  const double m[4] = {1.5, 0.5, -0.5, -1.5};
  for (int k = 0; k < 4; k++) Z(k) = -nu0 * m[k];
  return Z;
}

}  // namespace korvex::quadrupole_testing

#endif
