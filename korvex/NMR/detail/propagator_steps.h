// korvex/NMR/detail/propagator_steps.h: the propagators of the successive steps of an
// interval.
#ifndef KORVEX_NMR_PROPAGATOR_H
#error "include korvex/NMR/propagator, not korvex/NMR/detail/propagator_steps.h"
#endif

#include "korvex/Exceptions"
#include "korvex/multiply"

namespace korvex {

// G(U, a, b) must write the propagator from a to b into U. Us[k] then covers t1 to the end of step
// k, not step k alone.
template <class Vector, class Generator>
void propagators(Vector& Us, Generator&& G, double t1, double t2) {
  const std::size_t n = Us.size();
  if (n == 0) throw Failed("propagators: empty destination vector");
  const double step = (t2 - t1) / static_cast<double>(n);
  // The last step ends at t2 itself, free of rounding. With t1 = 0, t2 = 1 and n = 4 the ends are
  // 0.25, 0.5, 0.75 and 1.
  auto end_of = [=](std::size_t k) {
    return k + 1 == n ? t2 : t1 + static_cast<double>(k + 1) * step;
  };
  G(Us[0], t1, end_of(0));
  Matrix<complex> T;
  for (std::size_t k = 1; k < n; k++) {
    G(T, end_of(k - 1), end_of(k));
    // The later step multiplies from the left, which keeps time order, so Us[k - 1] must be
    // complete first.
    multiply(Us[k], T, Us[k - 1]);
  }
}

template <class Generator>
void propagators(Matrix<complex>& dest, std::size_t n, Generator&& G, double t1, double t2) {
  if (n == 0) throw Failed("propagators: no propagators to calculate");
  const double step = (t2 - t1) / static_cast<double>(n);
  List<complex> u;
  for (std::size_t k = 0; k < n; k++) {
    // Each row is calculated afresh from t1, so no products are formed.
    G(u, t1, k + 1 == n ? t2 : t1 + static_cast<double>(k + 1) * step);
    // The number of columns is known only once G has filled u.
    if (dest.empty())
      dest.create(static_cast<long>(n), static_cast<long>(u.size()));
    else if (dest.rows() != n || dest.cols() != u.size())
      throw Mismatch("propagators");
    dest.row(k) = u;
  }
}

}  // namespace korvex
