// Propagator handles over blocked Hamiltonians and their single-block adaptor.
#include "korvex/NMR/MetaPropagator"

#include "korvex/NMR/RawMetaPropagator"

namespace korvex {

namespace {

// Whether H has a period() member is settled at compile time. Types without one report zero, which
// is then the period handed to MinimalPropagator.
template <class H>
double handle_period(const H& hamiltonian) {
  if constexpr (requires { hamiltonian.period(); })
    return hamiltonian.period();
  else
    return 0.0;
}

// Allocates the generator for a concrete Hamiltonian type and returns it as the base pointer that
// the handle's constructor stores in base_propagator_.
template <class H>
BaseMetaPropagator* raw(const H& hamiltonian, int verbose, int flags, double dt) {
  return new RawMetaPropagator<H>(hamiltonian, verbose, flags, dt);
}

// Computes the propagator of every block between t1 and t2 through a temporary handle. An empty
// Hamiltonian kills U instead, so no result from an earlier call remains in it.
template <class H>
void whole(BlockedMatrix<complex>& U, const H& hamiltonian, double t1, double t2, double dt,
           int verbose, int flags) {
  if (hamiltonian.empty()) {
    U.kill();
    return;
  }
  MetaPropagator handle(hamiltonian, verbose, flags, dt);
  handle(U, t1, t2);
}

}  // namespace

// Defines the handle constructor and the matching hamiltonian_propagator for one Hamiltonian type.
// The templates above are local to this namespace, so a new type needs its own line in the list
// below as well as its declarations.
#define KORVEX_META_HANDLE(H)                                                           \
  MetaPropagator::MetaPropagator(const H& hamiltonian, int verbose, int flags, double dt) \
      : MinimalPropagator(handle_period(hamiltonian)),                                    \
        base_propagator_(raw(hamiltonian, verbose, flags, dt)) {}                         \
  void hamiltonian_propagator(BlockedMatrix<complex>& U, const H& hamiltonian, double t1, \
                              double t2, double dt, int verbose, int flags) {            \
    whole(U, hamiltonian, t1, t2, dt, verbose, flags);                                    \
  }

KORVEX_META_HANDLE(BlockedSpinningHamiltonian<complex>)
KORVEX_META_HANDLE(BlockedSpinningHamiltonian<double>)
KORVEX_META_HANDLE(BlockedDiagonalSpinningHamiltonian)
KORVEX_META_HANDLE(BlockedStaticHamiltonian<complex>)
KORVEX_META_HANDLE(BlockedStaticHamiltonian<double>)
KORVEX_META_HANDLE(BlockedDiagonalStaticHamiltonian)

#undef KORVEX_META_HANDLE

MetaPropagator::MetaPropagator(BaseMetaPropagator* generator, double period)
    : MinimalPropagator(period), base_propagator_(generator) {}

// Fills U for the single block chosen by mz and eig; the overload below asks the generator for the
// whole blocked matrix.
void MetaPropagator::operator()(Matrix<complex>& U, std::size_t mz, std::size_t eig, double t1,
                                double t2) {
  (*base_propagator_)(U, mz, eig, t1, t2);
}

void MetaPropagator::operator()(BlockedMatrix<complex>& U, double t1, double t2) {
  (*base_propagator_)(U, t1, t2);
}

void MetaPropagator::propagators(BaseList<Matrix<complex>> Us, std::size_t mz, std::size_t eig,
                                 double t1, double t2) {
  base_propagator_->propagators(Us, mz, eig, t1, t2);
}

// With one matrix as destination the request goes to diagonal_propagators, and n has to be passed
// because Us is not a list whose length could give it.
void MetaPropagator::propagators(Matrix<complex>& Us, std::size_t n, std::size_t mz,
                                 std::size_t eig, double t1, double t2) {
  base_propagator_->diagonal_propagators(Us, n, mz, eig, t1, t2);
}

// Supplies the block indices stored in the adaptor, so callers give just the two times and get a
// new matrix from each call.
Matrix<complex> PropagatorAdaptor::operator()(double t1, double t2) {
  Matrix<complex> U;
  (*handle_)(U, mz_, eig_, t1, t2);
  return U;
}

}  // namespace korvex
