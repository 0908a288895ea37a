// Classic second-order quadrupolar corrections.
#include "korvex/NMR/add_Hquadrupolar2"

#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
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

}  // namespace

void add_Hquadrupolar2(BlockedMatrix<double>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_second_order(dest, gen, A, i);
}
void add_Hquadrupolar2(BlockedMatrix<complex>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
  add_second_order(dest, gen, A, i);
}
void add_Hquadrupolar2(ListList<double>& dest, const SpinOpGenerator& gen,
                       const Tensor<complex>& A, std::size_t i) {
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
