/*
 * Builds the propagator between two times as a time-ordered product of short steps, with the
 * Hamiltonian held constant over each at one sampled time. A step evaluates the Hamiltonian,
 * diagonalises it, turns the eigenvalues into phases and multiplies the result onto the
 * accumulated matrix. The work matrices are members reused from step to step, so calls on one
 * object share them.
 */
#include "korvex/NMR/HomogeneousPropagator_second"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/HomogeneousPropagator"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/propagator"
#include "korvex/NMR/second_order_propagation"
#include "korvex/eigensystem_control"
#include "korvex/list_print"
#include "korvex/matrix_print"
#include "korvex/multiply"
#include "korvex/propagator_checks"
#include "korvex/real_simtrans"
#include "korvex/simtrans"

namespace korvex {

// The Hamiltonian and the groups are held by address, so both must outlive this object. rotor_ is
// null when the Hamiltonian is not a SpinningHamiltonianBase.
template <class M>
HomogeneousPropagator_second<M>::HomogeneousPropagator_second(
    const UnaryFunction<M, double>& hamiltonian, const ListList<std::size_t>& groups,
    const BaseList<double>& Z, int verbose, double dt)
    : hamiltonian_(&hamiltonian),
      rotor_(dynamic_cast<const SpinningHamiltonianBase<M>*>(&hamiltonian)),
      dt_(dt),
      groups_(&groups),
      Z_(Z),
      verbose_(verbose) {
  // Written as a negation so that a NaN timestep is refused too.
  if (!(dt > 0.0))
    throw InvalidParameter("HomogeneousPropagator_second: integration timestep must be >0");
}

template <class M>
Matrix<complex> HomogeneousPropagator_second<M>::operator()(double t1, double t2) {
  Matrix<complex> U;
  (*this)(U, t1, t2);
  return U;
}

template <class M>
void HomogeneousPropagator_second<M>::operator()(Matrix<complex>& U, double t1, double t2) {
  constexpr double tol = homogeneous_time_tolerance;
  if (t1 > t2) throw InvalidParameter("HomogeneousPropagator_second: disordered time values");
  if (t2 - t1 < tol) {
    make_identity(U);
    return;
  }
  IntervalSamplerBase& sampler = step_sampler(sampler_, rotor_);
  const bool chatty = eigensystem_control.verbose > 1;
  double t = t1;
  bool first = true;
  while (t2 > t) {
    // With dt 1 and 2.5 to cover, the steps are 1, 1 and 0.5. A remainder within tol above dt is
    // taken whole, which avoids a sliver step, and the last step lands exactly on t2.
    const double t_end = (t2 - t <= dt_ + tol) ? t2 : t + dt_;
    const double ts = sampler(t, t_end);
    (*hamiltonian_)(Hwork_, ts);
    hermitian_eigensystem_second(V_, E_, Hwork_, *groups_, Z_);
    propagator(phases_, E_, t_end - t);
    if (chatty)
      std::cout << "Propagator (in eigenbasis) at 'midpoint' of " << t * 1e6 << " and "
                << t_end * 1e6 << ", t=" << ts * 1e6 << " us: " << phases_ << '\n';
    // An empty V_ means the step is diagonal as it stands, so the phases alone are its propagator.
    if (!V_.empty()) {
      if (chatty) std::cout << "Eigenbasis\n" << V_;
      check_unitarity(V_, "V");
      unitary_simtrans(step_, static_cast<const BaseList<complex>&>(phases_), V_);
      if (first) {
        U = step_;
      } else {
        // The later step goes on the left; work_ keeps the product from overwriting its own
        // operand.
        multiply(work_, step_, U);
        U.swap(work_);
      }
    } else if (first) {
      const std::size_t n = phases_.size();
      U.create(long(n), long(n), complex(0.0));
      for (std::size_t i = 0; i < n; i++) U(i, i) = phases_(i);
    } else {
      if (phases_.size() != U.rows()) throw Mismatch("Multiply<2,1,2>", phases_.size(), U.rows());
      // A diagonal matrix on the left scales row r by phase r, so this can be done in place.
      for (std::size_t r = 0; r < U.rows(); r++) {
        complex* row = U.row_start(r);
        for (std::size_t c = 0; c < U.cols(); c++) row[c] = phases_(r) * row[c];
      }
    }
    first = false;
    if (chatty)
      std::cout << "Accumulated U from timestep at 'midpoint' of " << t * 1e6 << " and "
                << t_end * 1e6 << ", t=" << ts * 1e6 << " us\n" << U;
    t = t_end;
    check_unitarity(U, "U");
  }
}

template class HomogeneousPropagator_second<Matrix<double>>;
template class HomogeneousPropagator_second<Matrix<complex>>;

}  // namespace korvex
