// Coupling and quadrupolar spin operators, full and diagonal.
#include "korvex/NMR/coupling_operators"

#include "korvex/Exceptions"

namespace korvex {

namespace {

bool homonuclear(const basespin_system& sys, std::size_t i, std::size_t j) {
  return sys(i).nucleus() == sys(j).nucleus();
}

// The flip-flop terms are added only when both spins are of the same nucleus. An unlike pair keeps
// just the zz term.
Matrix<complex> coupling(const basespin_system& sys, std::size_t i, std::size_t j, double zz,
                         double flipflop) {
  Matrix<complex> dest;
  sys.mla_I(dest, i, 'z', j, 'z', zz);
  if (homonuclear(sys, i, j)) {
    sys.mla_I(dest, i, '+', j, '-', flipflop);
    sys.mla_I(dest, i, '-', j, '+', flipflop);
  }
  return dest;
}

}  // namespace

// For like spins this is the full scalar product, since IxSx + IySy equals half of I+S- + I-S+.
Matrix<complex> spin_J(const basespin_system& sys, std::size_t i, std::size_t j) {
  return coupling(sys, i, j, 1.0, 0.5);
}

// For like spins the sum equals 2 IzSz - IxSx - IySy.
Matrix<complex> spin_dipolar(const basespin_system& sys, std::size_t i, std::size_t j) {
  return coupling(sys, i, j, 2.0, -0.5);
}

// Like spins are refused because their flip-flop terms lie off the diagonal, where a list cannot
// hold them.
List<double> diag_spin_dipolar(const basespin_system& sys, std::size_t i, std::size_t j) {
  if (homonuclear(sys, i, j)) throw Failed("diag_spin_dipolar: invalid for homonuclear spin pair");
  return diag_IzIz(sys, i, j, 2.0);
}

// Keeps only the zz term even for like spins, so nothing is refused here.
List<double> diag_spin_dipolar_weak(const basespin_system& sys, std::size_t i, std::size_t j) {
  return diag_IzIz(sys, i, j, 2.0);
}

List<double> diag_IzIz(const basespin_system& sys, std::size_t i, std::size_t j, double scale) {
  List<double> dest;
  sys.mla_Iz(dest, i, j, scale);
  return dest;
}

// Turns the Iz values of spin i into the diagonal for the given order, in place. For I = 1, c is
// 2, so order 0 gives 1, -2, 1 for z = 1, 0, -1. For I = 3/2 and z = 1/2, order 1 gives 6 and
// order 2 gives 3.
List<double> diag_spin_quadupolar(const basespin_system& sys, std::size_t i, int order) {
  const double I = sys(i).qn();
  // The limit sits just under 1, so a spin of 1 passes despite rounding while spin 1/2 is refused.
  if (I < 0.99999) throw Failed("diag_spin_quadrupolar: spin not quadrupolar");
  if (order < 0 || order > 2) throw InvalidParameter("diag_spin_quadupolar::order");
  const double c = I * (I + 1.0);
  List<double> m;
  sys.mla_Iz(m, i, 1.0);
  for (std::size_t t = 0; t < m.size(); t++) {
    const double z = m[t];
    switch (order) {
      case 0:
        m[t] = 3.0 * z * z - c;
        break;
      case 1:
        m[t] = z * (4.0 * c - 1.0 - 8.0 * z * z);
        break;
      default:
        m[t] = z * (2.0 * c - 1.0 - 2.0 * z * z);
        break;
    }
  }
  return m;
}

// Scales the order 0 diagonal by a third, so I = 1 gives 1/3, -2/3, 1/3.
Matrix<double> spin_quadrupolar(const basespin_system& sys, std::size_t i) {
  const List<double> d = diag_spin_quadupolar(sys, i, 0);
  const long n = static_cast<long>(d.size());
  Matrix<double> Q(n, n, 0.0);
  for (std::size_t k = 0; k < d.size(); k++) Q(k, k) = d[k] / 3.0;
  return Q;
}

}  // namespace korvex
