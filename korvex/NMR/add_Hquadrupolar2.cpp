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

template <class Dest>
void add_second_order(Dest& dest, const SpinOpGenerator& gen, const Tensor<complex>& A,
                      std::size_t i) {
  if (!A.have_rank(2)) return;
  const ListList<double>& n1 = gen.second_order(i, 1);
  const ListList<double>& n2 = gen.second_order(i, 2);
  if (n1.empty() || n2.empty()) throw InternalError("add_Hquadrupolar2");
  if constexpr (std::is_same_v<Dest, List<SpinningHamiltonian>> ||
                std::is_same_v<Dest, List<RealSpinningHamiltonian>>)
    detail::add_term(dest, A, gen.quadrupole_term(i));
  else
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

// The n-th second-order term of spin i into the per-block diagonal spinning Hamiltonians.
void add_rotor_term(List<DiagonalSpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                    const Tensor<complex>& A, int n, double factor, const ListList<double>& T) {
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
    for (std::size_t b = T.rows(); b--;) {
      DiagonalSpinningHamiltonian& H = dest(b);
      if (k)
        Mla(H.Hn().row(static_cast<std::size_t>(k - 1)), B(k), T(b));
      else
        Mla(H.H0(), real(B(0)), T(b));
    }
  }
}

}  // namespace

void add_Hquadrupolar2(List<DiagonalSpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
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
  add_second_order(dest, gen, A, i);
}
void add_Hquadrupolar2(List<SpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_second_order(dest, gen, A, i);
}

}  // namespace korvex
