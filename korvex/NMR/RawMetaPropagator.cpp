// Per-block propagators of each blocked Hamiltonian type.
#include "korvex/NMR/RawMetaPropagator"

#include <cmath>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/DiagonalInhomogeneousPropagator"
#include "korvex/NMR/propagator"

namespace korvex {

namespace {

// Marks the Hamiltonians for which the constructor demands a positive integration step.
template <class H>
inline constexpr bool is_stepped = false;
template <class T>
inline constexpr bool is_stepped<BlockedSpinningHamiltonian<T>> = true;

// Picks the types whose blocks go through quadrupole_propagator: the stepped ones and the static
// Hamiltonian, real or complex.
template <class H>
inline constexpr bool is_quadrupolar = is_stepped<H>;
template <class T>
inline constexpr bool is_quadrupolar<BlockedStaticHamiltonian<T>> = true;

// Both spinning types supply their own period; static types yield 0.0.
template <class H>
double period_of(const H& hamiltonian) {
  if constexpr (is_stepped<H> || std::is_same_v<H, BlockedDiagonalSpinningHamiltonian>)
    return hamiltonian.period();
  else
    return 0.0;
}

}  // namespace

// Stores the address of the hamiltonian, not a copy, so that object has to outlive this one.
template <class H>
RawMetaPropagator<H>::RawMetaPropagator(const H& hamiltonian, int verbose, int flags, double dt)
    : BaseMetaPropagator(hamiltonian.generator(), period_of(hamiltonian), verbose, flags),
      hamiltonian_(&hamiltonian),
      dt_(dt) {
  if constexpr (is_stepped<H>) {
    // a negative step would never reach the end of an interval
    if (!(dt > 0.0))
      throw InvalidParameter(
          "MetaPropagator: integration timestep unspecified for homogeneous Hamiltonian");
  } else {
    // A zero dt is accepted for these types unless chebyshev_flag is set.
    if (dt == 0.0 && (flags & chebyshev_flag))
      throw InvalidParameter(
          "MetaPropagator: can't use Chebyshev propagation without integration time step");
  }
  if constexpr (std::is_same_v<H, BlockedSpinningHamiltonian<complex>>)
    if (generator_->quadrupole_order() == 2) make_diagonal_hamiltonians(hamiltonian);
}

template <class H>
void RawMetaPropagator<H>::operator()(Matrix<complex>& dest, std::size_t mz, std::size_t eig,
                                      double t1, double t2) const {
  // An empty block also clears dest, so a matrix left from an earlier block cannot be mistaken for
  // this one's propagator.
  if (generator_->size(mz, eig) == 0) {
    if (!dest.empty()) dest.kill();
    return;
  }
  if constexpr (is_quadrupolar<H>) {
    quadrupole_propagator(dest, *hamiltonian_, mz, eig, t1, t2, dt_);
  } else if constexpr (std::is_same_v<H, BlockedDiagonalStaticHamiltonian>) {
    // Only the elapsed time matters for a static Hamiltonian: t1 = 2, t2 = 5 gives the same result
    // as 0 to 3. Each call overwrites diag_work_.
    korvex::propagator(diag_work_, hamiltonian_->implementation()(block_index(mz, eig)), t2 - t1);
    set_diagonal(dest, diag_work_);
  } else {
    diagonal_block(dest, hamiltonian_->block(mz, eig), t1, t2);
  }
}

template <class H>
void RawMetaPropagator<H>::diagonal_propagators(Matrix<complex>& dest, std::size_t n,
                                                std::size_t mz, std::size_t eig, double t1,
                                                double t2) const {
  if constexpr (std::is_same_v<H, BlockedDiagonalSpinningHamiltonian>) {
    DiagonalInhomogeneousPropagator closed_form(hamiltonian_->block(mz, eig), verbose_);
    korvex::propagators(dest, n, closed_form, t1, t2);
  } else {
    (void)dest, (void)n, (void)mz, (void)eig, (void)t1, (void)t2;
    // This fails at run time, not at compile time, because the explicit instantiations below
    // compile this member for non-diagonal Hamiltonians too.
    throw Failed("MetaPropagators:: can't create diagonal propagators from non-diagonal Hamiltonian");
  }
}

// The member templates are defined in this source file, so a further Hamiltonian type needs its
// own line here or its users will not link.
template class RawMetaPropagator<BlockedStaticHamiltonian<double>>;
template class RawMetaPropagator<BlockedStaticHamiltonian<complex>>;
template class RawMetaPropagator<BlockedDiagonalStaticHamiltonian>;
template class RawMetaPropagator<BlockedSpinningHamiltonian<double>>;
template class RawMetaPropagator<BlockedSpinningHamiltonian<complex>>;
template class RawMetaPropagator<BlockedDiagonalSpinningHamiltonian>;

}  // namespace korvex
