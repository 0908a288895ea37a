// The Hamiltonian assembly: the coupling, single-spin and quadrupole passes over a store.
#include "korvex/NMR/add_Hamiltonian"

#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/add_Hquadrupolar2"
#include "korvex/NMR/coupling_operators"
#include "korvex/NMR/detail/hamiltonian_destinations.h"
#include "korvex/NMR/nonsecular_blocks"
#include "korvex/ostream_controller"

namespace korvex {

namespace {

// What each destination holds and refuses.
template <class Dest>
struct destination_traits;
// These constants choose the branches of assembly at compile time. spinning keeps whole tensors as
// coefficients, diagonal rules out strong couplings, and a non-null nonsecular_refusal is the
// message nonsecular() throws.
template <>
struct destination_traits<BlockedMatrix<double>> {
  static constexpr bool spinning = false, diagonal = false;
  static constexpr const char* nonsecular_refusal =
      "Can't add non-secular interaction to this Hamiltonian";
};
// A null refusal lets nonsecular() go on and add its terms, which this complex destination
// accepts.
template <>
struct destination_traits<BlockedMatrix<complex>> {
  static constexpr bool spinning = false, diagonal = false;
  static constexpr const char* nonsecular_refusal = nullptr;
};
// Only diagonals are stored here, so strong couplings are refused as well as non-secular ones.
template <>
struct destination_traits<ListList<double>> {
  static constexpr bool spinning = false, diagonal = true;
  static constexpr const char* nonsecular_refusal =
      "Diagonal Hamiltonian incompatible with non-secular interactions";
};
template <>
struct destination_traits<List<RealSpinningHamiltonian>> {
  static constexpr bool spinning = true, diagonal = false;
  static constexpr const char* nonsecular_refusal =
      "Can't add non-secular interaction to this Hamiltonian";
};
template <>
struct destination_traits<List<SpinningHamiltonian>> {
  static constexpr bool spinning = true, diagonal = false;
  static constexpr const char* nonsecular_refusal = nullptr;
};
template <>
struct destination_traits<List<DiagonalSpinningHamiltonian>> {
  static constexpr bool spinning = true, diagonal = true;
  static constexpr const char* nonsecular_refusal =
      "Diagonal Hamiltonian incompatible with non-secular interactions";
};

// A tensor counts as soon as it holds a rank, even if its components are zero, whereas a plain
// number must differ from zero. NaN also counts, so it reaches the result instead of vanishing.
bool counts(const Tensor<complex>& A) noexcept { return A.max_rank() >= 0; }
bool counts(double x) noexcept { return !(x == 0.0); }

// A static Hamiltonian needs just the m = 0 component of a rank, and an absent rank contributes 0.
double component(const Tensor<complex>& A, int l) { return A.have_rank(l) ? real(A(l, 0)) : 0.0; }

std::size_t index_base() {
  return static_cast<std::size_t>(get_ostream_controller(std::cout).indexbase);
}

// Adds one interaction store to one destination. run() checks the sizes and then passes over the
// couplings, the single-spin terms and the quadrupoles, adding to what dest already holds. The
// destination's traits and the store type settle at compile time what is kept, reduced or refused.
template <class Dest, class T>
class assembly {
  using traits = destination_traits<Dest>;
  static constexpr bool tensor_store = std::is_same_v<T, Tensor<complex>>;

 public:
  assembly(Dest& dest, const SpinOpGenerator& gen)
      : dest_(dest),
        gen_(gen),
        structure_(gen.structure()),
        N_(gen.nspins_cell()),
        M_(gen.ncells()),
        nocache_((gen.flags() & SpinOpGeneratorBase::nocache_flag) != 0),
        verbose_(gen.verbose()) {}

  void run(const HamiltonianStore<T>& store) {
    if (store.total_spins() != M_ * N_ || store.ncells() != M_)
      throw Mismatch("add_Hamiltonian: Operator generator and HamiltonianStore don't match");
    for (const auto& [kind, couplings] : store.couplings_map()) coupling_pass(kind, couplings);
    for (const auto& [kind, values] : store.singles_map()) single_pass(kind, values);
    // The separate quadrupole list is handled as kind 4, the value by which single_pass tells
    // quadrupoles from shifts.
    single_pass(4, store.quadrupole_list());
  }

 private:
  bool homonuclear(std::size_t p, std::size_t q) const {
    const basespin_system& sys = gen_.spinsystem();
    return sys(p).nucleus() == sys(q).nucleus();
  }

  // Rows are the spins of one cell and columns the spins of all cells. The shape is taken from the
  // anisotropic matrix if there is one, else from the isotropic one; with neither there is nothing
  // to add.
  void coupling_pass(std::size_t kind, const couplingstore<T>& cs) {
    std::size_t R, C;
    if (!cs.anisotropic.empty()) {
      R = cs.anisotropic.rows();
      C = cs.anisotropic.cols();
    } else if (!cs.isotropic.empty()) {
      R = cs.isotropic.rows();
      C = cs.isotropic.cols();
    } else {
      return;
    }
    if (C != M_ * R) throw Mismatch("add_Hamiltonian (binary)", C, M_ * R);
    const bool weak = structure_ && structure_->isweak(kind);
    for (std::size_t i = 0; i < R; i++)
      for (std::size_t j = 0; j < R; j++)
        for (std::size_t k = 0; k < M_; k++) {
          // Within the first cell only j > i is taken, so a pair counts once. In other cells all j
          // are kept, including j = i, a spin with its own image. With 2 spins and 2 cells, spin 0
          // pairs with columns 1, 2, 3 and spin 1 with 2, 3.
          if (k == 0 && j <= i) continue;
          const std::size_t c = k * N_ + j;
          // The isotropic part is added before the non-secular test, because a non-secular pair
          // leaves the loop body early and would otherwise lose it.
          if (!cs.isotropic.empty()) {
            const double x = cs.isotropic(i, c);
            if (counts(x)) add_A0(i, c, x, weak);
          }
          if (cs.anisotropic.empty()) continue;
          const T& a = cs.anisotropic(i, c);
          if (!counts(a)) continue;
          std::size_t p = i, q = c;
          if (structure_) {
            const std::size_t count = structure_->nonsecular_count(p, q);
            if (count) {
              if constexpr (!tensor_store)
                throw Failed("Can't specify non-secular interaction with simple coupling");
              else
                nonsecular(p, q, count, a);
              continue;
            }
          }
          add_A2(p, q, a, weak);
        }
  }

  // The full operator is used when both spins are the same nucleus and the coupling is not marked
  // weak. Otherwise the diagonal form is enough, and it is the only form a diagonal destination
  // can take.
  void add_A0(std::size_t i, std::size_t c, double x, bool weak) {
    const bool strong = !weak && homonuclear(i, c);
    if constexpr (traits::diagonal) {
      if (strong) throw Failed("add_A0: can't add strong coupling to diagonal Hamiltonian");
      add_pair(diag_spin_J_weak, 0, i, c, x);
    } else {
      if (strong)
        add_pair(spin_J, 0, i, c, x);
      else
        add_pair(diag_spin_J_weak, 0, i, c, x);
    }
  }

  void add_A2(std::size_t p, std::size_t q, const T& a, bool weak) {
    const bool strong = !weak && homonuclear(p, q);
    if (traits::diagonal && strong)
      throw Failed("add_A2: can't add homonuclear to diagonal Hamiltonian");
    if constexpr (traits::spinning) {
      // the isotropic part enters through add_A0 only
      if (a.have_rank(0)) {
        // The store's tensor is const, so rank 0 is removed from a copy.
        Tensor<complex> anisotropic(a);
        anisotropic.clear(0);
        add_A2_coefficient(p, q, anisotropic, strong);
      } else {
        add_A2_coefficient(p, q, a, strong);
      }
    } else {
      // A static destination takes one number: the A20 component of a tensor, or the scalar
      // coupling as it is.
      double x;
      if constexpr (tensor_store)
        x = component(a, 2);
      else
        x = a;
      add_A2_coefficient(p, q, x, strong);
    }
  }

  template <class Coefficient>
  void add_A2_coefficient(std::size_t p, std::size_t q, const Coefficient& a, bool strong) {
    if (verbose_ >= 2) {
      const std::size_t base = index_base();
      std::cout << "Adding base coupling between " << (p + base) << " and " << (q + base) << ": "
                << a;
      if constexpr (std::is_same_v<Coefficient, double>) std::cout << '\n';
    }
    if constexpr (traits::diagonal) {
      add_pair(diag_spin_dipolar_weak, 2, p, q, a);
    } else {
      if (strong)
        add_pair(spin_dipolar, 2, p, q, a);
      else
        add_pair(diag_spin_dipolar_weak, 2, p, q, a);
    }
  }

  // coefficient x the pair term of (p, q), cached or (periodic-pair flag) built anew.
  template <class Coefficient>
  void add_pair(SpinOpGenerator::diagonal_term term, int rank, std::size_t p, std::size_t q,
                const Coefficient& x) {
    // The cached route finds the term by rank and the uncached one by the term function, so
    // callers must pass a matching pair: 0 with the J terms, 2 with the dipolar terms.
    if (!nocache_) {
      detail::add_term(dest_, x, gen_.coupling_diagonal(rank, p, q));
    } else if constexpr (traits::spinning) {
      const List<double> sum = gen_.coupling_sum(term, p, q);
      // An empty sum means that there is nothing to add for this pair.
      if (sum.empty()) return;
      if constexpr (std::is_same_v<Coefficient, double>)
        gen_.mla_isotropic(dest_, x, sum);
      else
        gen_.add_anisotropic(dest_, x, sum);
    } else {
      gen_.add_coupling_diagonal(dest_, term, x, p, q);
    }
  }

  // The counterpart for full operators. Its body is empty for diagonal destinations, whose strong
  // couplings add_A0 and add_A2 have already refused.
  template <class Coefficient>
  void add_pair(SpinOpGenerator::full_term term, int rank, std::size_t p, std::size_t q,
                const Coefficient& x) {
    if constexpr (!traits::diagonal) {
      if (!nocache_) {
        detail::add_term(dest_, x, gen_.coupling_full(rank, p, q));
      } else if constexpr (traits::spinning) {
        const Matrix<double> sum = gen_.coupling_sum(term, p, q);
        if (sum.empty()) return;
        if constexpr (std::is_same_v<Coefficient, double>)
          gen_.mla_isotropic(dest_, x, sum);
        else
          gen_.add_anisotropic(dest_, x, sum);
      } else {
        gen_.add_coupling_full(dest_, term, x, p, q);
      }
    }
  }

  void nonsecular(std::size_t p, std::size_t q, std::size_t count, const Tensor<complex>& A) {
    if constexpr (traits::nonsecular_refusal != nullptr) {
      throw Failed(traits::nonsecular_refusal);
    } else {
      // Two-term pairs are put in ascending order, so (p, q) and (q, p) ask for the same cached
      // term.
      if (count == 2 && q < p) std::swap(p, q);
      if (p >= N_) {
        // the same pair translated into the first cell
        const std::size_t total = M_ * N_, shift = p - p % N_;
        // Both spins move back by whole cells, wrapping round the periodic system. With 2 spins in
        // each of 3 cells, the pair (4, 1) has shift 4 and becomes (0, (1 + 6 - 4) % 6) = (0, 3).
        // Adding total first keeps the unsigned difference from going below zero.
        p -= shift;
        q = (q + total - shift) % total;
      }
      if (nocache_) {
        List<MultiMatrix<double, 3>> set;
        makeraw_ns(gen_, set, p, q, static_cast<int>(count));
        detail::add_nonsecular(dest_, gen_, A, set);
      } else {
        detail::add_nonsecular(dest_, gen_, A, gen_.nonsecular_term(p, q, static_cast<int>(count)));
      }
    }
  }

  // Handles shifts and, for kind 4, quadrupoles. A quadrupole is tried as non-secular first, then
  // as second order, and falls to the first-order term if neither applies.
  void single_pass(std::size_t kind, const List<T>& values) {
    for (std::size_t i = values.size(); i--;) {
      const T& a = values(i);
      if (!counts(a)) continue;
      if (kind != 4) {
        add_single(a, gen_.shift_term(i), false);
        continue;
      }
      if (structure_ && structure_->nonsecular(i)) {
        if constexpr (!tensor_store)
          throw Failed("Non-secular Hamiltonian cannot be initialised from scalar interactions");
        else
          nonsecular(i, i, 2, a);
        continue;
      }
      // The second-order route needs the flag, a structure and an order other than 1. Without a
      // structure the first-order term below is used.
      if ((gen_.flags() & SpinOpGeneratorBase::classicQ_flag) && structure_ &&
          structure_->quadrupole_order() != 1) {
        if constexpr (!tensor_store)
          throw Failed("Can't add second order quadrupole to this Hamiltonian");
        else
          add_Hquadrupolar2(dest_, gen_, a, i);
        continue;
      }
      add_single(a, gen_.quadrupole_term(i), true);
    }
  }

  // A single-spin coefficient times its cached diagonal term.
  void add_single(const T& a, const ListList<double>& term, bool quadrupole) {
    if constexpr (traits::spinning) {
      detail::add_term(dest_, a, term);
    } else if constexpr (tensor_store) {
      // For a static destination a shift includes its isotropic part, but a quadrupole does not.
      // With A00 = 5 and A20 = 2, a shift contributes 7 and a quadrupole 2.
      const double x = quadrupole ? component(a, 2) : component(a, 0) + component(a, 2);
      detail::add_term(dest_, x, term);
    } else {
      detail::add_term(dest_, a, term);
    }
  }

  Dest& dest_;
  const SpinOpGenerator& gen_;
  // May be null, so each use tests it first; without a structure no coupling is treated as weak or
  // non-secular.
  const HamiltonianStructure* structure_;
  std::size_t N_, M_;
  bool nocache_;
  int verbose_;
};

template <class Dest, class T>
void assemble(Dest& dest, const SpinOpGenerator& gen, const HamiltonianStore<T>& store) {
  assembly<Dest, T>(dest, gen).run(store);
}

}  // namespace

void add_Hamiltonian(BlockedMatrix<double>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<double>& store) {
  assemble(dest, gen, store);
}
void add_Hamiltonian(BlockedMatrix<double>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  assemble(dest, gen, store);
}
void add_Hamiltonian(BlockedMatrix<complex>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<double>& store) {
  assemble(dest, gen, store);
}
void add_Hamiltonian(BlockedMatrix<complex>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  assemble(dest, gen, store);
}
// Fit for weak or heteronuclear couplings: a strong coupling makes this overload throw Failed.
void add_Hamiltonian(ListList<double>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<double>& store) {
  assemble(dest, gen, store);
}
void add_Hamiltonian(ListList<double>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  assemble(dest, gen, store);
}
// The spinning overloads take tensor stores only, since the tensor itself is the coefficient of
// each term.
void add_Hamiltonian(List<RealSpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  assemble(dest, gen, store);
}
void add_Hamiltonian(List<SpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  assemble(dest, gen, store);
}
void add_Hamiltonian(List<DiagonalSpinningHamiltonian>& dest, const SpinOpGenerator& gen,
                     const HamiltonianStore<Tensor<complex>>& store) {
  assemble(dest, gen, store);
}

}  // namespace korvex
