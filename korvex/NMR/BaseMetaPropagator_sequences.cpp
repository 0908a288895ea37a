// Propagation over intervals of constant RF for every blocked Hamiltonian type: the system
// alone, the RF alone, or both, stepped through time for the spinning types.
#include <cmath>
#include <iostream>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/BaseMetaPropagator"
#include "korvex/NMR/BlockedDiagonalSpinningHamiltonian"
#include "korvex/NMR/BlockedSpinningHamiltonian"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/HomogeneousPropagator"
#include "korvex/NMR/HomogeneousPropagator_second"
#include "korvex/NMR/blocked_propagator"
#include "korvex/NMR/nonsecular_propagation"
#include "korvex/NMR/propagator"
#include "korvex/NMR/second_order_propagation"
#include "korvex/detail/size_slots.h"
#include "korvex/matrix_print"
#include "korvex/printtime"
#include "korvex/series_propagator"
#include "korvex/taylor_propagator"

namespace korvex {

namespace {

// Compile-time description of a Hamiltonian type, read by the if constexpr branches of the
// propagator methods. The primary template sets each flag to false; a specialisation inherits that
// from kind_of<void> and hides only what differs. A type with no specialisation gets false
// throughout and falls into the final else branches, so a new Hamiltonian type needs its own entry
// here.
template <class H>
struct kind_of {
  static constexpr bool full_static = false, diagonal_static = false, spinning = false,
                        diagonal_spinning = false;
  using element = complex;
};
template <class T>
struct kind_of<BlockedStaticHamiltonian<T>> : kind_of<void> {
  static constexpr bool full_static = true;
  using element = T;
};
template <>
struct kind_of<BlockedDiagonalStaticHamiltonian> : kind_of<void> {
  static constexpr bool diagonal_static = true;
};
template <class T>
struct kind_of<BlockedSpinningHamiltonian<T>> : kind_of<void> {
  static constexpr bool spinning = true;
  using element = T;
};
// The element type stays complex although the energies are real, because Hadded_propagator_ adds
// them to the diagonal of a complex sum.
template <>
struct kind_of<BlockedDiagonalSpinningHamiltonian> : kind_of<void> {
  static constexpr bool diagonal_spinning = true;
};

// Shared by propagator_ and propagator_quad_, which both refuse a diagonal system Hamiltonian when
// the quadrupole order is not 1.
constexpr const char* diagonal_order_message =
    "Second order/exact quadrupolar Hamiltonian requested from diagonal Hamiltonian";
constexpr const char* diagonal_rf_message =
    "Non-secular Hamilonian requested from diagonal Hamiltonian";

// Compares the number of blocks and then the shape of each block, not the values. The element
// loops of sum_into and add_blocks index both operands with one set of bounds, so they depend on
// this check.
template <class A, class B>
bool same_blocks(const BlockedMatrix<A>& a, const BlockedMatrix<B>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = a.size(); i--;)
    if (a[i].rows() != b[i].rows() || a[i].cols() != b[i].cols()) return false;
  return true;
}

// S = A + B element by element (A real, B complex), S taking B's structure.
void sum_into(BlockedMatrix<complex>& S, const BlockedMatrix<double>& A,
              const BlockedMatrix<complex>& B, const char* what) {
  // Checked before S is touched, so a mismatch leaves the scratch matrix as it was.
  if (!same_blocks(A, B)) throw Mismatch(what);
  S.create_like(B);
  for (std::size_t b = B.size(); b--;) {
    const Matrix<double>& a = A[b];
    const Matrix<complex>& c = B[b];
    Matrix<complex>& s = S[b];
    // Indices count down with the test before the decrement, which ends correctly for an unsigned
    // index and does nothing when the block has no rows.
    for (std::size_t i = a.rows(); i--;)
      for (std::size_t j = a.cols(); j--;) s(i, j) = c(i, j) + complex(a(i, j));
  }
}

// S += A, A real or complex and of S's structure.
template <class T>
void add_blocks(BlockedMatrix<complex>& S, const BlockedMatrix<T>& A, const char* what) {
  // Unlike sum_into, this adds to what S already holds, so the caller must have filled S first,
  // normally with a copy of the RF.
  if (!same_blocks(S, A)) throw Mismatch(what);
  for (std::size_t b = S.size(); b--;) {
    const Matrix<T>& a = A[b];
    Matrix<complex>& s = S[b];
    for (std::size_t i = a.rows(); i--;)
      for (std::size_t j = a.cols(); j--;) s(i, j) += complex(a(i, j));
  }
}

// The diagonal of block b of S += row b of D.
void add_diagonals(BlockedMatrix<complex>& S, const ListList<double>& D, const char* what) {
  // D holds one row of energies per block. The row count is checked once here; whether a block is
  // square and as long as its row is checked just before that block is changed.
  if (D.rows() != S.size()) throw Mismatch(what, D.rows(), S.size());
  for (std::size_t b = S.size(); b--;) {
    Matrix<complex>& s = S[b];
    const BaseList<double> d = D(b);
    if (s.rows() != s.cols() || s.rows() != d.size())
      throw Failed("BlockedMatrix<T>+=: invalid on defective BlockedMatrix");
    for (std::size_t i = d.size(); i--;) s(i, i) += complex(d(i));
  }
}

void print_time(double t) { printtime(std::cout, 2, t); }

}  // namespace

// Order taken from the generator's structure, with 1 when there is none. Calls that treat all
// blocks at once choose their method by this value, whereas calls for a single block choose by the
// generator's own quadrupole_order().
std::size_t BaseMetaPropagator::structure_order() const noexcept {
  const HamiltonianStructure* structure = generator_->structure();
  return structure ? structure->quadrupole_order() : 1;
}

namespace {

// Zeeman energies of all blocks, for the calls that propagate the whole set in one go. An empty
// list is reported as Undefined here instead of being passed on to the propagation routines.
const ListList<double>& all_zeeman(const SpinOpGeneratorBase& gen) {
  if (gen.zeeman().empty()) throw Undefined("Hzeeman");
  return gen.zeeman();
}

const List<ListList<std::size_t>>& all_groups(const SpinOpGeneratorBase& gen) {
  if (gen.zeeman_groups().empty()) throw Undefined("Hzeeman");
  return gen.zeeman_groups();
}

}  // namespace

// Propagator for one interval over which S, the complete Hamiltonian, is constant. A negative k
// does all blocks; otherwise only block k is done and the result is left in U.front(). Order 1
// needs S alone, order 0 also needs the Zeeman energies, and order 2 needs the energies together
// with their grouping into levels.
template <class T>
void BaseMetaPropagator::steppropagator(BlockedMatrix<complex>& U, const BlockedMatrix<T>& S,
                                        int k, double duration) const {
  const std::size_t order = generator_->quadrupole_order();
  if (k < 0) {
    // Order 1 is settled by the generator before the structure is asked, so the default case below
    // is reached when the generator reports another order but the structure reports neither 0 nor
    // 2.
    if (order == 1) {
      blocked_propagator(U, S, duration);
      return;
    }
    switch (structure_order()) {
      case 0:
        propagator_ns(U, S, all_zeeman(*generator_), duration);
        return;
      case 2:
        propagator_second(U, S, all_groups(*generator_), all_zeeman(*generator_), duration);
        return;
      default:
        throw InternalError("steppropagator(2): unhandled quadrupole order");
    }
  }
  // Blocks are numbered with eig running fastest: k = mz * eigblocks() + eig. With 3 eigenvalue
  // blocks, k = 7 gives mz = 2 and eig = 1. The other methods here split and build block numbers
  // in the same way.
  const std::size_t b = static_cast<std::size_t>(k), mz = b / eigblocks(), eig = b % eigblocks();
  // U is given its single block before the reference to U.front() is taken; the reference would
  // have nothing to refer to otherwise.
  ensure_block(U, mz, eig);
  Matrix<complex>& U0 = U.front();
  switch (order) {
    case 1:
      korvex::propagator(U0, S[b], duration);
      return;
    case 0:
      propagator_ns(U0, S[b], generator_->Hzeeman(mz, eig), duration);
      return;
    case 2:
      propagator_second(U0, S[b], generator_->Hzeeman_sorted(mz, eig), generator_->Hzeeman(mz, eig),
                        duration);
      return;
    default:
      throw InternalError("steppropagator: unhandled quadrupole order");
  }
}

namespace {

// The step of one real block of a combined Hamiltonian, the series where they serve.
void real_step(Matrix<complex>& U, const Matrix<double>& H, double duration) {
  // Tries the cheaper expansions first and falls back on the general propagator. Both expansions
  // return false when they do not serve for this H and duration, so a false result means "try the
  // next method" and not an error. Sizes 3 and 4 go to the Taylor form; a series_propagator_from
  // of 0 switches the series off.
  const std::size_t n = H.rows();
  if (n >= 3 && n <= 4 && real_taylor_propagator(U, H, duration)) return;
  if (series_propagator_from != 0 && n >= series_propagator_from && n == H.cols()) {
    // One set of series propagators per thread, with a slot for each matrix size. Work storage is
    // thus reused from step to step without being shared between threads.
    thread_local detail::SizeSlots<SeriesPropagator> slots;
    bool fresh = false;
    if (slots.get(n, fresh)(U, H, duration)) return;
  }
  korvex::propagator(U, H, duration);
}

}  // namespace

// Variant of steppropagator for a real sum of system and RF, which lets real_step use the real
// expansions. It gives the same kind of result: all blocks of U for a negative k, or just
// U.front() for block k.
void BaseMetaPropagator::real_steppropagator(BlockedMatrix<complex>& U,
                                             const BlockedMatrix<double>& S, int k,
                                             double duration) const {
  // The real route covers order 1 only. With all blocks requested, the Chebyshev flag or an empty
  // S also sends the work to the general method; for a single block the flag is not consulted.
  if (generator_->quadrupole_order() != 1 || (k < 0 && ((flags_ & chebyshev_flag) || !S.size()))) {
    steppropagator(U, S, k, duration);
    return;
  }
  if (k >= 0) {
    const std::size_t b = static_cast<std::size_t>(k);
    ensure_block(U, b / eigblocks(), b % eigblocks());
    real_step(U.front(), S[b], duration);
    return;
  }
  // Each block of U takes its shape from S first. Blocks without states are then skipped, as there
  // is nothing to propagate in them.
  U.create_like(S);
  for (std::size_t b = S.size(); b--;)
    if (!S[b].empty()) real_step(U[b], S[b], duration);
}

// Counterpart of steppropagator for orders 0 and 2, where system and RF have to reach the
// propagation routine as separate matrices and must not be summed beforehand. Order 1 has no case
// here: Hadded_propagator_ sums the two itself and calls steppropagator, so order 1 arriving here
// is an internal error.
template <class T, class R>
void BaseMetaPropagator::steppropagator_added_ns(BlockedMatrix<complex>& U,
                                                 const BlockedMatrix<T>& Hs,
                                                 const BlockedMatrix<R>& Hrf, int k,
                                                 double duration) const {
  if (k < 0) {
    switch (structure_order()) {
      case 0:
        propagator_Hrf_ns(U, Hs, Hrf, all_zeeman(*generator_), duration);
        return;
      case 2:
        propagator_second_rf(U, Hs, Hrf, all_groups(*generator_), all_zeeman(*generator_),
                             duration);
        return;
      default:
        throw InternalError("steppropagator_added_ns(2): unhandled quadrupole order");
    }
  }
  const std::size_t b = static_cast<std::size_t>(k), mz = b / eigblocks(), eig = b % eigblocks();
  ensure_block(U, mz, eig);
  Matrix<complex>& U0 = U.front();
  switch (generator_->quadrupole_order()) {
    case 0:
      propagator_Hrf_ns(U0, Hs[b], Hrf[b], generator_->Hzeeman(mz, eig), duration);
      return;
    case 2:
      propagator_second_rf(U0, Hs[b], Hrf[b], generator_->Hzeeman_sorted(mz, eig),
                           generator_->Hzeeman(mz, eig), duration);
      return;
    default:
      throw InternalError("steppropagator_added_ns: unhandled quadrupole order");
  }
}

// System-only propagation of all blocks for quadrupole orders 0 and 2. A static Hamiltonian takes
// one step of length t2 - t1, while a spinning one is integrated block by block from t1 to t2 with
// time step dt. There is no argument for a single block; propagator_ sends those to
// quadrupole_propagator.
template <class H>
void BaseMetaPropagator::propagator_quad_(BlockedMatrix<complex>& U, const H& hamiltonian,
                                          double t1, double t2, double dt) const {
  using kind = kind_of<H>;
  const std::size_t order = structure_order();
  if (order != 0 && order != 2) throw InternalError("propagator_quad_");
  if constexpr (kind::full_static) {
    if (order == 0)
      propagator_ns(U, hamiltonian.implementation(), all_zeeman(*generator_), t2 - t1);
    else
      propagator_second(U, hamiltonian.implementation(), all_groups(*generator_),
                        all_zeeman(*generator_), t2 - t1);
  } else if constexpr (kind::spinning) {
    using M = Matrix<typename kind::element>;
    // The loop runs over U.size() and writes into U[i], so the destination has to be settled
    // before the block count is read.
    check_destination(U);
    const std::size_t E = eigblocks();
    for (std::size_t i = U.size(); i--;) {
      const std::size_t mz = i / E, eig = i % E;
      if (order == 0) {
        HomogeneousPropagator<M> stepper(hamiltonian.block(mz, eig), generator_->Hzeeman(mz, eig),
                                         verbose_, dt);
        stepper(U[i], t1, t2);
      } else {
        HomogeneousPropagator_second<M> stepper(hamiltonian.block(mz, eig),
                                                generator_->Hzeeman_sorted(mz, eig),
                                                generator_->Hzeeman(mz, eig), verbose_, dt);
        stepper(U[i], t1, t2);
      }
    }
  } else {
    (void)U, (void)hamiltonian, (void)t1, (void)t2, (void)dt;
    // Reached for the diagonal types only. Their energies alone do not carry the off-diagonal
    // terms that these orders work with.
    throw Failed(diagonal_order_message);
  }
}

// Propagator of the system without RF from t1 to t2. A non-negative k leaves that one block in
// U.front(); a negative k fills all blocks. Static types depend only on t2 - t1, spinning types on
// both times. Orders other than 1 are passed to propagator_quad_, or refused for the diagonal
// types.
template <class H>
void BaseMetaPropagator::propagator_(BlockedMatrix<complex>& U, const H& hamiltonian, int k,
                                     double t1, double t2, double dt) const {
  using kind = kind_of<H>;
  const std::size_t E = eigblocks();
  if (k >= 0) {
    const std::size_t b = static_cast<std::size_t>(k), mz = b / E, eig = b % E;
    ensure_block(U, mz, eig);
    if (U.front().empty()) return;  // a block without states
    Matrix<complex>& U0 = U.front();
    if constexpr (kind::full_static || kind::spinning) {
      quadrupole_propagator(U0, hamiltonian, mz, eig, t1, t2, dt);
    } else if constexpr (kind::diagonal_static) {
      // The diagonal goes through diag_work_, a member reused between calls although the method is
      // const. Calls on the same object must therefore not overlap in time.
      korvex::propagator(diag_work_, hamiltonian.implementation()(b), t2 - t1);
      set_diagonal(U0, diag_work_);
    } else {
      diagonal_block(U0, hamiltonian.block(mz, eig), t1, t2);
    }
    return;
  }
  // With no system Hamiltonian nothing evolves, so the result is an explicit identity with the
  // sizes of the active blocks. This differs from interval_propagator_, which answers the same
  // case with an emptied U.
  if (hamiltonian.empty()) {
    const BaseList<std::size_t> sizes = active_sizes();
    U.create(sizes, sizes);
    U.identity();
    return;
  }
  const std::size_t order = generator_->quadrupole_order();
  if constexpr (kind::diagonal_static) {
    if (order != 1) throw Failed(diagonal_order_message);
    korvex::propagator(work_lists_, hamiltonian.implementation(), t2 - t1);
    // Block sizes are read from the row lengths of the diagonal result. A row of length zero keeps
    // its place as an empty block, so the block numbering is unchanged, and it is skipped when the
    // diagonals are set.
    List<std::size_t> sizes(static_cast<long>(work_lists_.rows()));
    for (std::size_t i = sizes.size(); i--;) sizes(i) = work_lists_.size(i);
    U.create(sizes, sizes);
    for (std::size_t i = sizes.size(); i--;)
      if (sizes(i)) set_diagonal(U[i], work_lists_(i));
  } else if constexpr (kind::diagonal_spinning) {
    if (order != 1) throw Failed(diagonal_order_message);
    check_destination(U);
    for (std::size_t i = U.size(); i--;)
      if (!U[i].empty()) diagonal_block(U[i], hamiltonian.block(i / E, i % E), t1, t2);
  } else if (order != 1) {
    propagator_quad_(U, hamiltonian, t1, t2, dt);
  } else if constexpr (kind::full_static) {
    blocked_propagator(U, hamiltonian.implementation(), t2 - t1);
  } else {
    using M = Matrix<typename kind::element>;
    check_destination(U);
    for (std::size_t i = U.size(); i--;) {
      const auto& block = hamiltonian.block(i / E, i % E);
      // Blocks that can be integrated in closed form skip the time stepping, so dt has no
      // influence on them. The choice is made block by block, and one U may mix both kinds.
      if (integrates_exactly(block)) {
        exact_spinning_block(U[i], block, t1, t2);
        continue;
      }
      // The Chebyshev flag and the partition record of block i are handed over here, and only
      // here: the steppers built for orders 0 and 2 in propagator_quad_ take neither.
      HomogeneousPropagator<M> stepper(block, flags_ & chebyshev_flag, partition_record(i),
                                       verbose_, dt);
      stepper(U[i], t1, t2);
    }
  }
}

// Propagator of system plus RF, with Hrf constant from t1 to t2. Static types need a single step.
// Spinning types are cut into steps of at most about dt, the system Hamiltonian is sampled once in
// each, and the step propagators are multiplied together in time order. The work matrices are
// members, so calls on one object must not overlap.
template <class H, class R>
void BaseMetaPropagator::Hadded_propagator_(BlockedMatrix<complex>& U, const H& hamiltonian,
                                            const BlockedMatrix<R>& Hrf, int k, double t1,
                                            double t2, double dt) const {
  using kind = kind_of<H>;
  const std::size_t order = generator_->quadrupole_order();
  if constexpr (kind::full_static || kind::diagonal_static) {
    (void)dt;
    const double d = t2 - t1;
    // This covers all blocks whatever k is. RF_propagator_ deals with a single block and an empty
    // Hamiltonian itself, so that combination does not come through it to here.
    if (hamiltonian.empty()) {
      blocked_propagator(U, Hrf, d);
      return;
    }
    BlockedMatrix<complex>& S = hamiltonian_scratch_.complex_blocked;
    if constexpr (kind::diagonal_static) {
      if (order != 1) {
        if (k >= 0)
          ensure_block(U, static_cast<std::size_t>(k) / eigblocks(),
                       static_cast<std::size_t>(k) % eigblocks());
        throw InternalError(diagonal_rf_message);
      }
      // The sum starts as a copy of the RF because Hrf is const and is used again by the caller
      // for other intervals.
      S = Hrf;
      add_diagonals(S, hamiltonian.implementation(), "BlockedMatrix+=");
      steppropagator(U, S, k, d);
    } else if (order == 1) {
      S = Hrf;
      add_blocks(S, hamiltonian.implementation(), "BlockedMatrix+=");
      steppropagator(U, S, k, d);
    } else {
      steppropagator_added_ns(U, hamiltonian.implementation(), Hrf, k, d);
    }
  } else {
    // Steps after the first are written to step_scratch_.blocked and then multiplied into U. If U
    // were that same matrix, each step would overwrite the product gathered so far.
    if (&U == &step_scratch_.blocked) throw ArgumentClash("Hadded_propagator_");
    if (verbose_) {
      std::cout << "Evaluating overall propagator from ";
      print_time(t1);
      std::cout << " to ";
      print_time(t2);
      std::cout << '\n';
    }
    IntervalSamplerBase* sample = &default_interval_sampler();
    if constexpr (kind::spinning) {
      // A Hamiltonian with its own sampler is followed through a private clone, since sampling
      // needs a non-const object. The clone is made once and kept in sampler_, so later calls
      // carry on with the same copy.
      if (IntervalSamplerBase* own = hamiltonian.implementation().sampler()) {
        if (!sampler_.get()) sampler_.reset(own->clone());
        sample = sampler_.get();
      }
    }
    using T = typename kind::element;
    // The system Hamiltonian of a step, kept with the work storage where the branch taken
    // leaves it unused: the real store beside a complex sum, the complex one where the
    // Hamiltonian and the RF are not summed.
    BlockedMatrix<T>& Hw = [this]() -> BlockedMatrix<T>& {
      if constexpr (std::is_same_v<T, double>)
        return hamiltonian_scratch_.real_blocked;
      else
        return hamiltonian_scratch_.complex_blocked;
    }();
    ListList<double> energies;
    bool first = true;
    // Walks from t1 to t2. With t1 = 0, t2 = 25 us and dt = 10 us the steps are 10, 10 and 5 us.
    // Times are in seconds, so the 1e-9 margin is 1 ns: a remainder below it ends the loop, and a
    // last step may exceed dt by that much rather than leave a sliver behind. dt must be positive,
    // or t would not advance.
    for (double t = t1;;) {
      double s = t2 - t;
      if (std::fabs(s) < 1e-9) break;
      if (s < 0.0) throw InternalError("Negative delay!");
      if (s > dt + 1e-9) s = dt;
      // The system Hamiltonian is evaluated at this one time and treated as constant over the
      // whole step.
      const double ts = (*sample)(t, t + s);
      // The first step is written straight into U, which saves starting from an identity and
      // multiplying it. Later steps use the scratch matrix.
      BlockedMatrix<complex>& D = first ? U : step_scratch_.blocked;
      if (kind::diagonal_spinning || order == 1) {
        auto report = [&](const auto& S) {
          if (verbose_ > 2)
            std::cout << "H at 'midpoint' of " << t * 1e6 << " and " << (t + s) * 1e6
                      << ", t=" << ts * 1e6 << " us:\n"
                      << S << '\n';
        };
        if constexpr (kind::diagonal_spinning) {
          if (order != 1) throw InternalError(diagonal_rf_message);
          BlockedMatrix<complex>& S = hamiltonian_scratch_.complex_blocked;
          S = Hrf;
          hamiltonian(energies, ts);
          // No energies at all means the system adds nothing, and S stays the bare RF. Any other
          // number of rows has to match the RF's blocks.
          if (energies.rows()) {
            if (energies.rows() != S.size()) throw Mismatch("apply_sd<N,N,N>");
            add_diagonals(S, energies, "apply_sd<N,N,N>");
          }
          report(S);
          steppropagator(D, S, k, s);
        } else if constexpr (std::is_same_v<T, double> && std::is_same_v<R, double>) {
          // Here S is the same matrix as Hw. That is harmless because Hw is not used in this
          // branch; both terms are real and the sum can stay real for real_steppropagator.
          BlockedMatrix<double>& S = hamiltonian_scratch_.real_blocked;
          hamiltonian(S, ts);
          S += Hrf;
          report(S);
          real_steppropagator(D, S, k, s);
        } else if constexpr (std::is_same_v<T, double>) {
          // Real system with complex RF: the two need separate stores, Hw for the real sample and
          // S for the complex sum. An empty sample counts as zero, leaving the RF alone.
          BlockedMatrix<complex>& S = hamiltonian_scratch_.complex_blocked;
          hamiltonian(Hw, ts);
          if (!Hw.size())
            S = Hrf;
          else
            sum_into(S, Hw, Hrf, "apply_sd<N,N,N>");
          report(S);
          steppropagator(D, S, k, s);
        } else {
          BlockedMatrix<complex>& S = hamiltonian_scratch_.complex_blocked;
          hamiltonian(S, ts);
          S += Hrf;
          report(S);
          steppropagator(D, S, k, s);
        }
      } else if constexpr (!kind::diagonal_spinning) {
        // Orders 0 and 2: the sample stays in Hw, apart from the RF, and the two are passed on
        // unsummed.
        hamiltonian(Hw, ts);
        steppropagator_added_ns(D, Hw, Hrf, k, s);
      }
      if (verbose_ > 2) {
        std::cout << "U(";
        print_time(t);
        std::cout << ',';
        print_time(t + s);
        std::cout << ")\n" << D << '\n';
      }
      if (!first) U &= D;
      first = false;
      t += s;
    }
    // no step: the identity, never what U held before
    if (first) U.kill();
  }
}

// Adds the verbose printout around system-plus-RF propagation and picks the route. All blocks go
// straight to Hadded_propagator_. For a single block U is first reduced to that block, and without
// a system Hamiltonian the RF propagator is formed directly from Hrf[b].
template <class H, class R>
void BaseMetaPropagator::RF_propagator_(BlockedMatrix<complex>& U, const H& hamiltonian,
                                        const BlockedMatrix<R>& Hrf, int k, double t1, double t2,
                                        double dt) const {
  if (verbose_ > 1) {
    std::cout << "Current RF at ";
    print_time(t1);
    std::cout << ":\n";
    if (k < 0)
      std::cout << Hrf;
    else
      std::cout << Hrf[static_cast<std::size_t>(k)];
  }
  if (k < 0) {
    Hadded_propagator_(U, hamiltonian, Hrf, -1, t1, t2, dt);
  } else {
    const std::size_t b = static_cast<std::size_t>(k);
    ensure_block(U, b / eigblocks(), b % eigblocks());
    if (hamiltonian.empty())
      block_propagator(U.front(), Hrf[b], b, t2 - t1);
    else
      Hadded_propagator_(U, hamiltonian, Hrf, k, t1, t2, dt);
  }
  if (verbose_ > 1) {
    std::cout << "Propagator from ";
    print_time(t1);
    std::cout << " to ";
    print_time(t2);
    std::cout << '\n' << U;
  }
}

// Entry point for one interval of constant RF; it decides which Hamiltonians take part. An empty
// Hrf means no RF, leaving the system alone or, with neither present, an emptied U as the
// identity. With both present RF_propagator_ takes over. With RF alone the times matter only
// through t2 - t1.
template <class H>
void BaseMetaPropagator::interval_propagator_(BlockedMatrix<complex>& U, const H& hamiltonian,
                                              const BlockedMatrix<complex>& Hrf, int k, double t1,
                                              double t2, double dt) const {
  if (!Hrf.size()) {
    if (hamiltonian.empty())
      U.kill();
    else
      propagator_(U, hamiltonian, k, t1, t2, dt);
    return;
  }
  if (!hamiltonian.empty()) {
    RF_propagator_(U, hamiltonian, Hrf, k, t1, t2, dt);
    return;
  }
  if (k < 0) {
    korvex::propagator(U, Hrf, t2 - t1);
    return;
  }
  const std::size_t b = static_cast<std::size_t>(k);
  ensure_block(U, b / eigblocks(), b % eigblocks());
  block_propagator(U.front(), Hrf[b], b, t2 - t1);
}

// The member templates are defined in this source file, so code elsewhere can link only to the
// instantiations made here. A new Hamiltonian type needs a line in the list below as well as a
// kind_of entry.
#define KORVEX_SEQUENCE_EVALUATION(H)                                                              \
  template void BaseMetaPropagator::interval_propagator_(                                         \
      BlockedMatrix<complex>&, const H&, const BlockedMatrix<complex>&, int, double, double,      \
      double) const;                                                                              \
  template void BaseMetaPropagator::propagator_(BlockedMatrix<complex>&, const H&, int, double,   \
                                                double, double) const;                            \
  template void BaseMetaPropagator::RF_propagator_(BlockedMatrix<complex>&, const H&,             \
                                                   const BlockedMatrix<complex>&, int, double,    \
                                                   double, double) const;                         \
  template void BaseMetaPropagator::Hadded_propagator_(BlockedMatrix<complex>&, const H&,         \
                                                       const BlockedMatrix<complex>&, int, double, \
                                                       double, double) const;

KORVEX_SEQUENCE_EVALUATION(BlockedStaticHamiltonian<double>)
KORVEX_SEQUENCE_EVALUATION(BlockedStaticHamiltonian<complex>)
KORVEX_SEQUENCE_EVALUATION(BlockedDiagonalStaticHamiltonian)
KORVEX_SEQUENCE_EVALUATION(BlockedSpinningHamiltonian<double>)
KORVEX_SEQUENCE_EVALUATION(BlockedSpinningHamiltonian<complex>)
KORVEX_SEQUENCE_EVALUATION(BlockedDiagonalSpinningHamiltonian)

#undef KORVEX_SEQUENCE_EVALUATION

template void BaseMetaPropagator::RF_propagator_(BlockedMatrix<complex>&,
                                                 const BlockedSpinningHamiltonian<double>&,
                                                 const BlockedMatrix<double>&, int, double, double,
                                                 double) const;
// Real RF is instantiated only together with a real spinning Hamiltonian, the pairing that keeps
// the whole sum real and leads to real_steppropagator.
template void BaseMetaPropagator::Hadded_propagator_(BlockedMatrix<complex>&,
                                                     const BlockedSpinningHamiltonian<double>&,
                                                     const BlockedMatrix<double>&, int, double,
                                                     double, double) const;
template void BaseMetaPropagator::propagator_quad_(BlockedMatrix<complex>&,
                                                   const BlockedStaticHamiltonian<double>&, double,
                                                   double, double) const;
template void BaseMetaPropagator::propagator_quad_(BlockedMatrix<complex>&,
                                                   const BlockedStaticHamiltonian<complex>&,
                                                   double, double, double) const;
template void BaseMetaPropagator::propagator_quad_(BlockedMatrix<complex>&,
                                                   const BlockedSpinningHamiltonian<double>&,
                                                   double, double, double) const;
template void BaseMetaPropagator::propagator_quad_(BlockedMatrix<complex>&,
                                                   const BlockedSpinningHamiltonian<complex>&,
                                                   double, double, double) const;
template void BaseMetaPropagator::steppropagator(BlockedMatrix<complex>&,
                                                 const BlockedMatrix<complex>&, int, double) const;
template void BaseMetaPropagator::steppropagator(BlockedMatrix<complex>&,
                                                 const BlockedMatrix<double>&, int, double) const;
// Three pairings are provided: complex with complex, real system with complex RF, and both real. A
// complex system with real RF is not among them.
template void BaseMetaPropagator::steppropagator_added_ns(BlockedMatrix<complex>&,
                                                          const BlockedMatrix<complex>&,
                                                          const BlockedMatrix<complex>&, int,
                                                          double) const;
template void BaseMetaPropagator::steppropagator_added_ns(BlockedMatrix<complex>&,
                                                          const BlockedMatrix<double>&,
                                                          const BlockedMatrix<complex>&, int,
                                                          double) const;
template void BaseMetaPropagator::steppropagator_added_ns(BlockedMatrix<complex>&,
                                                          const BlockedMatrix<double>&,
                                                          const BlockedMatrix<double>&, int,
                                                          double) const;

}  // namespace korvex
