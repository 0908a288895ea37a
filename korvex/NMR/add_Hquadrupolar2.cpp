// Classic second-order quadrupolar corrections.
#include "korvex/NMR/add_Hquadrupolar2"

#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/ScratchList"
#include "korvex/kernels"
#include "korvex/NMR/detail/hamiltonian_destinations.h"

namespace korvex {

namespace {

double norm2(const complex& z) noexcept { return z.re * z.re + z.im * z.im; }

// The static forms: the corrections from the laboratory-frame tensor.
template <class Dest>
void add_second_order(Dest& dest, const SpinOpGenerator& gen, const Tensor<complex>& A,
                      std::size_t i) {
  if (!A.have_rank(2)) return;
  const ListList<double>& n1 = gen.second_order(i, 1);
  const ListList<double>& n2 = gen.second_order(i, 2);
  if (n1.empty() || n2.empty()) throw InternalError("add_Hquadrupolar2");
  detail::add_term(dest, real(A(2, 0)), gen.quadrupole_term(i));
  const double f = 3.0 / gen.larmor(i);
  const double c1 = -f * norm2(A(2, 1));
  const double c2 = f * norm2(A(2, 2));
  if (gen.verbose() >= 2)
    std::cout << "Adding second order corrections: " << c1 << " Hz (n=1) and " << c2
              << " Hz (n=2)\n";
  detail::add_term(dest, c1, n1);
  detail::add_term(dest, c2, n2);
}

// C(i, i) += z d(i); an empty C becomes the n x n zero matrix first, an existing one must
// be square and of d's size.
template <class T, class Z>
void add_scaled_diagonal(Matrix<T>& C, const Z& z, const BaseList<double>& d) {
  const std::size_t n = d.size();
  if (C.empty()) {
    C.create(static_cast<long>(n), static_cast<long>(n), T(0.0));
  } else {
    if (!C.issquare()) throw NotSquare("mla");
    if (C.rows() != n) throw Mismatch("Mla<2,0,1>", C.rows(), n);
  }
  for (std::size_t k = 0; k < n; k++) C(k, k) += z * d(k);
}

// Rotor harmonic k of one block (k = 0: its rotor-independent part, z real there) gains z
// times the diagonal d; the negative harmonic of the full forms gains conj z.
void add_harmonic(DiagonalSpinningHamiltonian& H, int k, const complex& z,
                  const BaseList<double>& d) {
  if (k)
    Mla(H.Hn().row(static_cast<std::size_t>(k - 1)), z, d);
  else
    Mla(H.H0(), real(z), d);
}
void add_harmonic(SpinningHamiltonian& H, int k, const complex& z, const BaseList<double>& d) {
  if (d.empty()) return;
  H.ensure();
  if (!k) {
    add_scaled_diagonal(H.component(0), complex(real(z)), d);
    return;
  }
  add_scaled_diagonal(H.component(k), z, d);
  add_scaled_diagonal(H.component(-k), conj(z), d);
}
void add_harmonic(RealSpinningHamiltonian& H, int k, const complex& z,
                  const BaseList<double>& d) {
  if (d.empty()) return;
  if (!k) {
    add_scaled_diagonal(H.H0(), real(z), d);
    return;
  }
  H.ensure(static_cast<int>(d.size()));
  Matrix<complex> harmonic = H.harmonic(k);
  add_scaled_diagonal(harmonic, z, d);
}

// The n-th second-order term of spin i, T its shape, following the rotor: the laboratory
// component A'(2, n) = sum over m of A(2, m) D(m, n) exp(-i m phi) makes |A'(2, n)|^2 a sum
// of harmonics k = 0..4 of the rotor phase phi, of coefficients B(k).
template <class H>
void add_rotor_term(List<H>& dest, const SpinOpGenerator& gen, const Tensor<complex>& A, int n,
                    double factor, const ListList<double>& T) {
  ScratchList<complex, 5>& o = gen.second_order_scratch(0);
  ScratchList<complex, 5>& B = gen.second_order_scratch(1);
  o.create(5);
  B.create(5);
  const Matrix<complex>& D = dest.front().rotor_info().D2();
  for (int m = -2; m <= 2; m++) o(m + 2) = A(2, m) * D(m + 2, n + 2);
  for (int k = 0; k <= 4; k++) {
    complex sum(0.0);
    for (int m1 = -2; m1 + k <= 2; m1++) sum += conj(o(m1 + 2)) * o(m1 + k + 2);
    B(k) = factor * sum;
  }
  for (int k = 4; k >= 0; k--) {
    if (gen.verbose() >= 2)
      std::cout << "Second order correction from n=" << n << " to rank " << k << ": " << B(k)
                << " Hz\n";
    for (std::size_t b = T.rows(); b--;) add_harmonic(dest(b), k, B(k), T(b));
  }
}

// The spinning forms: the first-order term and the corrections, both rotor-modulated.
template <class H>
void add_spinning_second_order(List<H>& dest, const SpinOpGenerator& gen,
                               const Tensor<complex>& A, std::size_t i) {
  // The blocked forms, like the static ones, pass over a tensor without rank 2 first.
  if constexpr (!std::is_same_v<H, DiagonalSpinningHamiltonian>) {
    if (!A.have_rank(2)) return;
  }
  const ListList<double>& n1 = gen.second_order(i, 1);
  const ListList<double>& n2 = gen.second_order(i, 2);
  if (n1.empty() || n2.empty()) throw InternalError("add_Hquadrupolar2");
  if (!A.have_rank(2)) return;
  if (dest.front().rotor_info().rank() < 4)
    throw Failed("add_Hquadrupolar2: second order corrections need a rotor of rank 4");
  detail::add_term(dest, A, gen.quadrupole_term(i));
  const double f = 3.0 / gen.larmor(i);
  add_rotor_term(dest, gen, A, 1, -f, n1);
  add_rotor_term(dest, gen, A, 2, f, n2);
}

}  // namespace

void add_Hquadrupolar2(List<DiagonalSpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_spinning_second_order(dest, gen, A, i);
}

void add_Hquadrupolar2(BlockedMatrix<double>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_second_order(dest, gen, A, i);
}
void add_Hquadrupolar2(BlockedMatrix<complex>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_second_order(dest, gen, A, i);
}
void add_Hquadrupolar2(ListList<double>& dest, const SpinOpGenerator& gen, const Tensor<complex>& A,
                       std::size_t i) {
  add_second_order(dest, gen, A, i);
}
void add_Hquadrupolar2(List<RealSpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_spinning_second_order(dest, gen, A, i);
}
void add_Hquadrupolar2(List<SpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_spinning_second_order(dest, gen, A, i);
}

}  // namespace korvex
