// Shared helpers of the sequence-propagator tests: RF operators of a nucleus, ideal
// rotations, and a reference propagator of a pulse sequence built by short steps of the
// system Hamiltonian plus the RF Hamiltonian of the pulses that are on.
#ifndef KORVEX_TESTS_NMR_SEQUENCE_TESTING_H
#define KORVEX_TESTS_NMR_SEQUENCE_TESTING_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "korvex/BlockedMatrix"
#include "korvex/Matrix"
#include "korvex/NMR/HamiltonianStore"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/Tensor"
#include "korvex/NMR/nuclei"
#include "korvex/NMR/operator_spec"
#include "korvex/complex"
#include "../loops_testing.h"
#include "../propagator_testing.h"
#include "hamiltonian_testing.h"

namespace korvex::sequence_testing {

constexpr double pi = 3.141592653589793;

// Two spins with shift anisotropies (kind 1) and a 15 kHz dipolar coupling (kind 2).
inline HamiltonianStore<Tensor<complex>> pair_store() {
  using hamiltonian_testing::axial;
  using hamiltonian_testing::shift_tensor;
  HamiltonianStore<Tensor<complex>> s(2);
  s.set(1, 0, rotate(shift_tensor(800.0, 4000.0, 0.3), Euler(0.1, 0.5, 0.9)));
  s.set(1, 1, rotate(shift_tensor(-1200.0, 6000.0, 0.7), Euler(1.0, 1.4, 0.2)));
  s.set_coupling(2, 0, 1, rotate(axial(15000.0), Euler(0.4, 0.9, 0.0)), 0.0);
  return s;
}

// F_letter of the nucleus in the generator's full state space.
inline Matrix<complex> nucleus_operator(const SpinOpGenerator& gen, const char* label,
                                        char letter) {
  Matrix<complex> m(static_cast<long>(gen.nstates()), static_cast<long>(gen.nstates()),
                    complex(0.0));
  gen.mla(m, operator_spec::nucleus_wide(labeltonuc(label), letter));
  return m;
}

// nu (cos phase Fx + sin phase Fy), nu in Hz.
inline Matrix<complex> rf_hamiltonian(const SpinOpGenerator& gen, const char* label, double nu,
                                      double phase) {
  const Matrix<complex> x = nucleus_operator(gen, label, 'x'), y = nucleus_operator(gen, label, 'y');
  Matrix<complex> h(x);
  for (std::size_t i = 0; i < h.rows(); i++)
    for (std::size_t j = 0; j < h.cols(); j++)
      h(i, j) = nu * (std::cos(phase) * x(i, j) + std::sin(phase) * y(i, j));
  return h;
}

// exp(-i tip (cos phase Fx + sin phase Fy)).
inline Matrix<complex> rotation(const SpinOpGenerator& gen, const char* label, double tip,
                                double phase) {
  return testing::reference_propagator(rf_hamiltonian(gen, label, tip / (2 * pi), phase), 1.0);
}

inline Matrix<complex> sum(const Matrix<complex>& a, const Matrix<complex>& b) {
  Matrix<complex> d(a);
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) d(i, j) += b(i, j);
  return d;
}

inline Matrix<complex> identity(std::size_t n) {
  Matrix<complex> m(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t i = 0; i < n; i++) m(i, i) = complex(1.0);
  return m;
}

// An owned copy of a matrix (a copy of a block would still view the block's store).
inline Matrix<complex> owned(const Matrix<complex>& a) {
  Matrix<complex> m(static_cast<long>(a.rows()), static_cast<long>(a.cols()));
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) m(i, j) = a(i, j);
  return m;
}

// The single block of a one-block propagator; the identity for an empty one.
inline Matrix<complex> only_block(const BlockedMatrix<complex>& U, std::size_t n) {
  if (U.size() == 0) return identity(n);
  return owned(U[0]);
}

// A pulse sequence for the reference: finite pulses (RF Hamiltonian on over [start, end))
// and ideal pulses (rotation at a time), of every channel together.
struct ReferenceSequence {
  struct Finite {
    double start, end;
    Matrix<complex> Hrf;
  };
  struct Ideal {
    double time;
    Matrix<complex> U;
  };
  std::vector<Finite> finite;
  std::vector<Ideal> ideal;

  // U(t1, t2): ideal pulses at times in [t1, t2) applied when reached; between boundaries
  // steps of at most dt from each boundary (a remainder up to dt + 1e-9 s being one step),
  // exp(-2 pi i (H(t_mid) + Hrf) h) each, later steps on the left.
  Matrix<complex> propagator(const std::function<Matrix<complex>(double)>& H, std::size_t n,
                             double t1, double t2, double dt) const {
    std::vector<double> cuts{t1, t2};
    for (const Finite& f : finite)
      for (double t : {f.start, f.end})
        if (t > t1 && t < t2) cuts.push_back(t);
    for (const Ideal& p : ideal)
      if (p.time > t1 && p.time < t2) cuts.push_back(p.time);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    Matrix<complex> U = identity(n);
    for (std::size_t c = 0; c + 1 < cuts.size(); c++) {
      const double a = cuts[c], b = cuts[c + 1];
      for (const Ideal& p : ideal)
        if (p.time == a) U = testing::plain_product(p.U, U);
      Matrix<complex> Hrf(static_cast<long>(n), static_cast<long>(n), complex(0.0));
      const double mid = 0.5 * (a + b);
      for (const Finite& f : finite)
        if (f.start < mid && mid < f.end) Hrf = sum(Hrf, f.Hrf);
      for (double t = a; b - t >= 1e-9;) {
        double s = b - t;
        if (s > dt + 1e-9) s = dt;
        const Matrix<complex> step = testing::reference_propagator(sum(H(t + 0.5 * s), Hrf), s);
        U = testing::plain_product(step, U);
        t += s;
      }
    }
    return U;
  }
};

}  // namespace korvex::sequence_testing

#endif
