// The form of the Hamiltonian implied by the stored interactions, and its consistency checks.
#include "korvex/NMR/HamiltonianStructure"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/interaction_presence.h"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/nuclei"
#include "korvex/matrix_print"

namespace korvex {

namespace {

using detail::present;

// A linear scan, so an empty list contains nothing: without weak kinds no coupling is passed over
// in build, and without blocking nuclei no conflict is found there.
bool contains(const BaseList<std::size_t>& list, std::size_t value) noexcept {
  for (std::size_t k = 0; k < list.size(); k++)
    if (list[k] == value) return true;
  return false;
}

}  // namespace

// The nucleus label becomes a blocking list of one entry. build runs after the members are set
// because it reads weak_ and flags_, and it may still clear a flag or drop the blocking list.
template <class T>
HamiltonianStructure::HamiltonianStructure(const basespin_system& sys,
                                           const HamiltonianStore<T>& store,
                                           const char* blocking_nucleus,
                                           const BaseList<std::size_t>& weak, int flags)
    : sys_(&sys, mxflag::nondynamic),
      blocking_(1, labeltonuc(blocking_nucleus)),
      weak_(weak),
      flags_(flags) {
  build(store);
}

template <class T>
HamiltonianStructure::HamiltonianStructure(const basespin_system& sys,
                                           const HamiltonianStore<T>& store,
                                           const BaseList<std::size_t>& blocking_nuclei,
                                           const BaseList<std::size_t>& weak, int flags)
    : sys_(&sys, mxflag::nondynamic), blocking_(blocking_nuclei), weak_(weak), flags_(flags) {
  build(store);
}

// With no blocking nuclei given, blocking_ starts empty and the check for blocked non-secular
// nuclei has nothing to reject.
template <class T>
HamiltonianStructure::HamiltonianStructure(const basespin_system& sys,
                                           const HamiltonianStore<T>& store,
                                           const BaseList<std::size_t>& weak, int flags)
    : sys_(&sys, mxflag::nondynamic), weak_(weak), flags_(flags) {
  build(store);
}

// Works in an order that matters: couplings first settle whether the Hamiltonian can be diagonal,
// quadrupoles then fix the order and mark non-secular spins, and the blocking list is judged last,
// when both results are known.
template <class T>
void HamiltonianStructure::build(const HamiltonianStore<T>& store) {
  nspins_ = store.nspins();
  const basespin_system& sys = *sys_;
  // The loops below index sys and the quadrupole list with spins counted from the store, so the
  // two counts must agree first.
  if (nspins_ != sys.nspins()) throw Mismatch("HamiltonianStructure");
  // One row for each of the nspins_ spins, one column for each of the store's total spins. A
  // column past the last row stands for a repeat of an earlier spin.
  coupling_.create(static_cast<long>(nspins_), static_cast<long>(store.total_spins()), false);
  quadrupole_order_ = 1;
  diagonal_ = true;

  // Single-spin terms rule out the mz symmetry. The request is dropped with a warning rather than
  // refused, so flags_ can differ from what the constructor was given.
  if (!store.singles_map().empty() && (flags_ & mzsymmetry_flag)) {
    mzsymmetry_shift_warning().raise();
    flags_ &= ~mzsymmetry_flag;
  }

  for (const auto& [kind, couplings] : store.couplings_map()) {
    // Weak kinds leave no mark in coupling_ and cannot clear diagonal_, whatever their size.
    if (isweak(kind)) continue;
    const bool have_aniso = !couplings.anisotropic.empty();
    const bool have_iso = !couplings.isotropic.empty();
    if (!have_aniso && !have_iso) continue;
    // When both parts are stored, the anisotropic shape governs the indexing of both, so the
    // isotropic matrix must cover the same range.
    const std::size_t rows = have_aniso ? couplings.anisotropic.rows() : couplings.isotropic.rows();
    const std::size_t cols = have_aniso ? couplings.anisotropic.cols() : couplings.isotropic.cols();
    // Visits pairs with j above i only, so coupling_ is filled above its diagonal and the rest
    // stays false. Code reading it must put the smaller index first.
    for (std::size_t i = rows; i--;)
      for (std::size_t j = i + 1; j < cols; j++) {
        const bool coupled = (have_iso && couplings.isotropic(i, j) != 0.0) ||
                             (have_aniso && present(couplings.anisotropic(i, j)));
        if (!coupled) continue;
        coupling_(i, j) = true;
        // A coupling between like nuclei has flip-flop terms off the diagonal, while unlike nuclei
        // keep only the diagonal part. The modulo folds a repeat onto its own spin: with 2 rows,
        // column 3 is spin 1, so a coupling of spin 1 to column 3 counts as one between like
        // nuclei.
        if (sys(i).nucleus() == sys(j % rows).nucleus()) diagonal_ = false;
      }
  }

  // Created even when there are no quadrupoles, because nonsecular_count indexes it in either
  // case.
  nonsecular_.create(static_cast<long>(nspins_), false);
  const bool classic = flags_ & classicQ_flag;
  const List<T>& quadrupoles = store.quadrupole_list();
  if (!quadrupoles.empty()) {
    List<std::size_t> nonsecular_nuclei;
    bool first = true;
    for (std::size_t spin = nspins_; spin--;) {
      if (!present(quadrupoles(spin))) continue;
      // A quadrupole coupling needs a spin of 1 or more, which has at least three levels; a
      // spin-1/2 has two.
      if (sys(spin).deg() < 3)
        throw Failed(
            "HamiltonianStructure: quadrupole coupling specified for non-quadrupolar nucleus");
      const int m = store.get_quadrupole_order(spin);
      // Orders other than 1 are treated as non-secular unless the classic method is asked for. The
      // nucleus is listed once, however many of its spins qualify.
      if (m != 1 && !classic) {
        nonsecular_[spin] = true;
        if (!contains(nonsecular_nuclei, sys(spin).nucleus()))
          nonsecular_nuclei.push_back(sys(spin).nucleus());
      }
      const std::size_t order = static_cast<std::size_t>(m);
      // The first quadrupole met sets the order; later ones of order 1 leave it alone, and any
      // other order replaces a 1 or must equal it. Orders met as 1, 2, 1 give 2, while 0 followed
      // by 2 throws.
      if (first) {
        quadrupole_order_ = order;
        first = false;
      } else if (m != 1) {
        if (quadrupole_order_ == 1)
          quadrupole_order_ = order;
        else if (order != quadrupole_order_)
          throw Failed("HamiltonianStructure: mixture of non-secular quadrupole types (0 & 2)");
      }
    }
    // Non-secular terms mix states of different mz, so blocks sorted by the mz of that nucleus
    // would not stay separate.
    if (!nonsecular_nuclei.empty())
      for (std::size_t k = blocking_.size(); k--;)
        if (contains(nonsecular_nuclei, blocking_[k]))
          throw Failed(
              "HamiltonianStructure: cannot block nucleus subject to non-secular interactions");
  }

  if (classic) {
    if (quadrupole_order_ != 1 && quadrupole_order_ != 2)
      throw InvalidParameter(
          "HamiltonianStructure: classic second order method is only compatible with "
          "quadrupole orders of 1 or 2");
  } else if (quadrupole_order_ != 1) {
    // Non-secular quadrupoles put elements off the diagonal even where the couplings left it
    // clear. The blocking list is kept, its nuclei having passed the check above.
    diagonal_ = false;
    return;
  }
  // A diagonal Hamiltonian gains nothing from blocking, so the list is emptied; set_blocking keeps
  // to the same rule.
  if (diagonal_) blocking_.kill();
}

bool HamiltonianStructure::isweak(std::size_t kind) const noexcept { return contains(weak_, kind); }

// Returns 0, 1 or 2 and, when just one spin is non-secular, makes sure it comes back as i. Only
// the lookup is folded, not j itself: with 2 spins, i = 0 secular and j = 3 non-secular, the
// result is 1 with i = 3 and j = 0, so i may then exceed the spin count.
std::size_t HamiltonianStructure::nonsecular_count(std::size_t& i, std::size_t& j) const {
  const bool first = nonsecular_(i);
  const bool second = nonsecular_(j % nspins_);
  if (second && !first) std::swap(i, j);
  return static_cast<std::size_t>(first) + static_cast<std::size_t>(second);
}

// Ignored for a diagonal structure, whose list stays empty. Otherwise an empty argument removes
// the blocking.
void HamiltonianStructure::set_blocking(const BaseList<std::size_t>& nuclei) {
  if (diagonal_) return;
  if (nuclei.empty())
    blocking_.kill();
  else
    blocking_ = nuclei;
}

std::ostream& operator<<(std::ostream& ostr, const HamiltonianStructure& structure) {
  ostr << "Diagonal: " << (structure.isdiagonal() ? "Yes\n" : "No\n");
  ostr << "Quadrupole order: ";
  switch (structure.quadrupole_order()) {
    case 0:
      ostr << "exact\n";
      break;
    case 2:
      ostr << "2nd ("
           << ((structure.flags() & HamiltonianStructure::classicQ_flag) ? "classic"
                                                                         : "generalised")
           << ")\n";
      break;
    default:
      ostr << "1st\n";
  }
  // A matrix of a single column has no pair of spins to show, so it is left out.
  if (structure.coupling_matrix().cols() > 1)
    ostr << "Coupling matrix\n" << structure.coupling_matrix();
  return ostr;
}

// The constructors are templates defined in this source, so other sources can link only against
// the store types listed here. A new interaction type needs an instantiation of each of the three
// constructors.
template HamiltonianStructure::HamiltonianStructure(const basespin_system&,
                                                    const HamiltonianStore<double>&, const char*,
                                                    const BaseList<std::size_t>&, int);
template HamiltonianStructure::HamiltonianStructure(const basespin_system&,
                                                    const HamiltonianStore<Tensor<complex>>&,
                                                    const char*, const BaseList<std::size_t>&, int);
template HamiltonianStructure::HamiltonianStructure(const basespin_system&,
                                                    const HamiltonianStore<double>&,
                                                    const BaseList<std::size_t>&,
                                                    const BaseList<std::size_t>&, int);
template HamiltonianStructure::HamiltonianStructure(const basespin_system&,
                                                    const HamiltonianStore<Tensor<complex>>&,
                                                    const BaseList<std::size_t>&,
                                                    const BaseList<std::size_t>&, int);
template HamiltonianStructure::HamiltonianStructure(const basespin_system&,
                                                    const HamiltonianStore<double>&,
                                                    const BaseList<std::size_t>&, int);
template HamiltonianStructure::HamiltonianStructure(const basespin_system&,
                                                    const HamiltonianStore<Tensor<complex>>&,
                                                    const BaseList<std::size_t>&, int);

}  // namespace korvex
