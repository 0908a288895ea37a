// Evaluation of the phase-modulated propagators: whole ticks from the caches, re-phased by
// z-rotations, and explicit propagators for fill-ins and what the budget left out.
#include "korvex/NMR/BasePMSPropagator"

#include <cmath>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_simtrans"
#include "korvex/detail/angles.h"
#include "korvex/matrix_power"
#include "korvex/printtime"
#include "korvex/real_simtrans"
#include "korvex/simtrans"

namespace korvex {

namespace {

using detail::two_pi;

void print_step_time(double t) { printtime(std::cout, 2, t); }

// n mod m for any sign of n.
std::size_t wrap(long n, std::size_t m) {
  // The % operator keeps the sign of n, so a negative remainder is lifted by m: n = -1 with m = 8
  // gives r = -1 and returns 7. m must not be zero.
  const long r = n % static_cast<long>(m);
  return static_cast<std::size_t>(r < 0 ? r + static_cast<long>(m) : r);
}

// The factor's block `index` (or all of it, index < 0) premultiplied onto U: U = F U, or
// U = F when first (then first is cleared). U holds one block when index >= 0.
void premultiply(BlockedMatrix<complex>& U, const BlockedMatrix<complex>& F, int index,
                 bool& first) {
  if (index < 0) {
    if (first)
      U = F;
    else
      U &= F;
  } else {
    // An empty block acts as an identity: it leaves a U already begun unchanged, and as the first
    // factor it leaves U empty.
    const Matrix<complex>& f = F(static_cast<std::size_t>(index));
    if (first) {
      if (f.empty())
        U.kill();
      else
        U = BlockedMatrix<complex>(f);
    } else if (!f.empty())
      U.front() &= f;
  }
  first = false;
}

// Runs of one cached factor, applied as its power.
class SpecialHelper {
 public:
  explicit SpecialHelper(bool print) : print_(print) {}

  // Lets propagate see whether the next factor continues the run, since add throws on a different
  // one.
  const BlockedMatrix<complex>* held() const noexcept { return factor_; }

  // Factors are compared by address, not by content, so a held matrix must stay in place and
  // unaltered until flush.
  void add(const BlockedMatrix<complex>* f) {
    if (!factor_) {
      if (count_) throw InternalError("SpecialHelper:2");
      factor_ = f;
    } else if (f != factor_)
      throw InternalError("SpecialHelper");
    count_++;
  }

  // U = factor^count U (block `index` of it), the power made in the helper's work matrix.
  void flush(BlockedMatrix<complex>& U, int index, bool& first) {
    // With nothing held this does nothing, so callers can flush without testing first.
    if (!factor_) {
      if (count_) throw InternalError("SpecialHelper:2");
      return;
    }
    if (count_ == 0) throw InternalError("SpecialHelper:3");
    // U is overwritten while the factor is still being read, so the two must be different
    // matrices.
    if (factor_ == &U) throw ArgumentClash("SpecialHelper");
    const int n = static_cast<int>(count_);
    if (n == 1)
      premultiply(U, *factor_, index, first);
    else if (index < 0) {
      pow(power_, *factor_, n);
      premultiply(U, power_, -1, first);
    } else {
      // Only the requested block is raised to the power. It is then wrapped as a one-block matrix,
      // which is why it is applied with index 0.
      const Matrix<complex>& block = (*factor_)(static_cast<std::size_t>(index));
      if (block.empty())
        premultiply(U, *factor_, index, first);
      else {
        pow(block_power_, block, n);
        power_ = BlockedMatrix<complex>(block_power_);
        premultiply(U, power_, 0, first);
      }
    }
    if (print_) std::cout << "[^" << count_ << ']';
    // Clearing both members together keeps the rule checked above: a count without a factor, or
    // the reverse, is an internal error.
    count_ = 0;
    factor_ = nullptr;
  }

 private:
  std::size_t count_ = 0;
  const BlockedMatrix<complex>* factor_ = nullptr;
  BlockedMatrix<complex> power_;
  Matrix<complex> block_power_;
  bool print_;
};

}  // namespace

// Block -1 asks for all blocks at once.
void BasePMSPropagator_::operator()(BlockedMatrix<complex>& U, double t1, double t2) const {
  propagate(U, -1, t1, t2);
}

// Works out a single block. The result is built in work3_ because propagate overwrites work1_ and
// work2_ on the way. These work matrices belong to the object although the method is const, so
// calls on one object must not overlap.
void BasePMSPropagator_::operator()(Matrix<complex>& U, std::size_t mz, std::size_t eig,
                                    double t1, double t2) const {
  const std::size_t b = generator().blockindex(mz, eig);
  propagate(work3_, static_cast<int>(b), t1, t2);
  if (work3_.size())
    U = work3_.front();
  else
    U.kill();
}

// Splits t into a whole number of RF ticks and a remainder. With a tick of 10 and t - origin_ =
// 25, n is 2 and the remainder 5. The tolerance is added before rounding down, so a time just
// short of a boundary counts as on it: 19.9995 with tolerance 0.001 gives n = 2 and remainder
// -0.0005. Callers therefore compare the remainder with the tolerance, not with zero.
void BasePMSPropagator_::rf_tick_position(std::size_t& row, double& remainder, double t) const {
  const double tk = tick();
  const double x = t - origin_;
  const long n = static_cast<long>(std::floor((x + tolerance_) / tk));
  remainder = x - static_cast<double>(n) * tk;
  row = wrap(n, pm_->ticks().rows());
}

// Finds the tick on two clocks: the RF row from t alone, and the system step from t shifted by the
// difference of the two offsets. Both must leave the same remainder, because a cached step can
// only stand for a tick that starts with it. With a tick of 10, a shift of 30 moves the step by 3
// and passes, while a shift of 5 throws.
void BasePMSPropagator_::calctimes(std::size_t& step, std::size_t& row, double& remainder,
                                   double t) const {
  if (eigenbasis_mode_) throw InternalError("calctimes");
  rf_tick_position(row, remainder, t);
  const double tk = tick();
  const double x = t + time_offset_ - cache_offset_ - origin_;
  const long n = static_cast<long>(std::floor((x + tolerance_) / tk));
  if (std::fabs(remainder - (x - static_cast<double>(n) * tk)) > tolerance_)
    throw Failed("calctimes: RF and rotation out of sync");
  step = wrap(n, nsys_);
}

std::size_t BasePMSPropagator_::system_step(double a, double o) const {
  const double x = a + 0.5 * o + time_offset_ - cache_offset_ - origin_;
  return wrap(static_cast<long>(std::floor(x / sys_tick_)), nsys_);
}

// Builds U in time order from an initial fill-in, whole ticks and a final fill-in, each later
// factor multiplied on the left. With a tick of 10, t1 = 4 and t2 = 37, the fill-in covers 4 to
// 10, two whole ticks cover 10 to 30, and the final fill-in covers 30 to 37.
void BasePMSPropagator_::propagate(BlockedMatrix<complex>& U, int block, double t1,
                                   double t2) const {
  if (t1 > t2) throw InvalidParameter("BasePMSPropagator: end before start!");
  // This only warns; the evaluation goes on with the cached propagators.
  if (partitions_.vector() != cached_partitioning_) phasemodulation_partitioning_warning.raise();
  if (eigenbasis_mode_) {
    propagate_eigenbasis(U, block, t1, t2);
    return;
  }
  const double tk = tick();
  const double tol = tolerance_;
  const std::size_t nrows = pm_->ticks().rows();
  const Matrix<PhaseModulation::tick_entry>& ticks = pm_->ticks();
  std::size_t i, j, i_end, j_end;
  double r1, r2;
  calctimes(i, j, r1, t1);
  calctimes(i_end, j_end, r2, t2);
  if (verbose_)
    std::cout << "Starting at system tick " << i << " RF tick " << j
              << "  Need initial fill-in: " << (r1 > tol ? "Yes" : "No") << '\n';
  // first means that U holds no factor yet and its old content must be replaced, not multiplied.
  // fill_in records that an end fell inside a tick.
  bool first = true, fill_in = false;
  double s = t1;
  if (r1 > tol) {
    double e = t1 + tk - r1;
    if (e > t2 - tol) {
      e = t2;
      r2 = 0.0;
    }
    explicit_propagator(U, j, block, t1, e);
    first = false;
    fill_in = true;
    j = (j + 1) % nrows;
    i = (i + 1) % nsys_;
    s = e;
  }
  // t2 - r2 is the tick boundary that t2 was measured from, so the span should be a whole number
  // of ticks. A zero count below means that it is not.
  const double span = t2 - r2 - s;
  if (std::fabs(span) > tol) {
    const std::size_t n = pm_->count_multiples(span, tk);
    if (n == 0) {
      if (verbose_)
        std::cerr << "Evolution time of " << span * 1e6 << " us does not divide into tick time of "
                  << tk * 1e6 << '\n';
      throw InternalError(
          "PhaseModulatedPropagator: evolution time is not a multiple of tick period");
    }
    const bool trace = verbose_ > 1;
    if (trace) std::cout << "Applying cached propagators:";
    // Raising a repeated factor to a power replaces a chain of single multiplications.
    const bool runs = flags_ & runs_flag;
    const bool several = pm_->rf_states().rows() > 1;
    SpecialHelper helper(trace);
    // The RF row j and the system step i advance together but wrap separately, at nrows and at
    // nsys_.
    for (std::size_t k = 0; k < n; k++) {
      // Channel 0 is enough here, because PhaseModulation::build writes the same state index for
      // every channel of a row.
      const std::size_t q = static_cast<std::size_t>(ticks(j, 0).state);
      // Steps from c onwards have no cached propagator for this state and are worked out
      // explicitly below.
      const std::size_t c = prop_cache_[q].size();
      if (trace) {
        std::cout << ' ' << i;
        if (several) std::cout << '(' << q + 1 << ')';
      }
      if (i < c) {
        const BlockedMatrix<complex>& cached = prop_cache_[q][i];
        const BlockedMatrix<complex>* factor = &cached;
        int index = block;
        bool rotated = false;
        for (std::size_t ch = 0; ch < ticks.cols(); ch++) {
          // A null zshift means that the channel needs no rotation. The cached propagator is
          // copied at the first real rotation only, so the cache itself is not altered and
          // unrotated ticks cost no copy.
          const ListList<complex>* D = ticks(j, ch).zshift;
          if (!D) continue;
          if (!rotated) {
            if (block < 0)
              work1_ = cached;
            else
              work1_ = BlockedMatrix<complex>(cached(static_cast<std::size_t>(block)));
            rotated = true;
          }
          if (block < 0)
            unitary_simtrans(work1_, *D);
          else {
            Matrix<complex>& m = work1_.front();
            const BaseList<complex> d = (*D)(static_cast<std::size_t>(block));
            // Since d is diagonal, the similarity transform comes down to scaling each element by
            // d(r) and the conjugate of d(cc).
            for (std::size_t r = 0; r < m.rows(); r++)
              for (std::size_t cc = 0; cc < m.cols(); cc++) m(r, cc) = d(r) * m(r, cc) * conj(d(cc));
          }
        }
        if (rotated) {
          // For a single block, work1_ holds just that block, so its index becomes 0 whatever the
          // block number was.
          factor = &work1_;
          index = block < 0 ? -1 : 0;
        }
        if (trace) {
          std::cout << '[';
          for (std::size_t ch = 0; ch < ticks.cols(); ch++)
            std::cout << (ch ? ":" : "") << ticks(j, ch).phase * detail::degrees_per_radian;
          std::cout << ']';
        }
        // Rotated factors stay out of the helper: work1_ is reused from tick to tick, so an equal
        // address would not mean equal content.
        if (runs && !rotated) {
          if (helper.held() && helper.held() != factor) helper.flush(U, block, first);
          helper.add(factor);
        } else {
          // The held run is earlier in time, so it must be applied before this factor.
          helper.flush(U, block, first);
          premultiply(U, *factor, index, first);
        }
      } else {
        if (trace) std::cout << 'X';
        helper.flush(U, block, first);
        // The start is computed from s and k rather than summed up, so rounding errors do not pile
        // up over many ticks.
        const double a = s + static_cast<double>(k) * tk, b = a + tk;
        if (first) {
          explicit_propagator(U, j, block, a, b);
          first = false;
        } else {
          explicit_propagator(work2_, j, block, a, b);
          U &= work2_;
        }
      }
      j = (j + 1) % nrows;
      i = (i + 1) % nsys_;
    }
    // A run that lasts until the last tick is still waiting here and must go in before the final
    // fill-in.
    helper.flush(U, block, first);
    if (trace) std::cout << '\n';
  }
  const bool final_fill = r2 > tol;
  // The stepped counters must arrive where calctimes placed t2; otherwise the factors would not
  // belong to the requested interval.
  if (i != i_end || j != j_end) {
    std::cerr << "Finishing at system tick " << i << " RF tick " << j << "  Expecting system tick "
              << i_end << " RF tick " << j_end << "  Need final fill-in: "
              << (final_fill ? "Yes" : "No") << '\n';
    throw InternalError("Final tick state does not match expected");
  }
  if (verbose_)
    std::cout << "Finishing at system tick " << i << " RF tick " << j
              << "  Need final fill-in: " << (final_fill ? "Yes" : "No") << '\n';
  if (final_fill) {
    if (first) {
      explicit_propagator(U, j_end, block, t2 - r2, t2);
      first = false;
    } else {
      explicit_propagator(work2_, j_end, block, t2 - r2, t2);
      U &= work2_;
    }
    fill_in = true;
  }
  // With t1 and t2 equal within the tolerance no factor was applied, and U is returned empty.
  if (first) U.kill();
  if (fill_in) phasemodulation_unsynchronised_warning.raise();
  if (verbose_ > 1) {
    std::cout << "Propagator from ";
    print_step_time(t1);
    std::cout << " to ";
    print_step_time(t2);
    std::cout << '\n' << U;
  }
  trim_workspace();
}

// Steps through RF ticks and leaves the system step to assemble_propagator, so the rotation need
// not be in step with the RF ticks. With a tick of 10, t1 = 4 and t2 = 27, the pieces are 4 to 10,
// 10 to 20 and 20 to 27.
void BasePMSPropagator_::propagate_eigenbasis(BlockedMatrix<complex>& U, int block, double t1,
                                              double t2) const {
  const double tk = tick();
  const double tol = tolerance_;
  const std::size_t nrows = pm_->ticks().rows();
  std::size_t j;
  double r;
  rf_tick_position(j, r, t1);
  // assemble_propagator takes an empty U as the sign that no factor has been applied, so old
  // content must go first.
  U.kill();
  if (verbose_)
    std::cout << "Starting at RF tick " << j << "  Need initial fill-in: " << (r > tol ? "Yes" : "No")
              << '\n';
  double s = t1;
  if (r > tol) {
    double e = t1 + tk - r;
    if (e > t2 - tol) e = t2;
    assemble_propagator(U, j, block, t1, e);
    j = (j + 1) % nrows;
    s = e;
  }
  while (t2 - s >= tol) {
    // The last piece ends exactly at t2 when clearly less than a tick remains. A remainder within
    // the tolerance of a full tick counts as a full tick, which avoids a sliver at the end.
    const double e = (t2 - s <= tk - tol) ? t2 : s + tk;
    assemble_propagator(U, j, block, s, e);
    j = (j + 1) % nrows;
    s = e;
  }
  if (verbose_) {
    std::cout << "Calculated overall propagator from ";
    print_step_time(t1);
    std::cout << " to ";
    print_step_time(t2);
    std::cout << '\n';
    if (verbose_ > 1) std::cout << U;
  }
  trim_workspace();
}

// Multiplies the part from a to b of one RF row onto U, in steps of at most dt_. The interval must
// lie within a single row, because one state and one set of phases serve it all.
void BasePMSPropagator_::assemble_propagator(BlockedMatrix<complex>& U, std::size_t row, int block,
                                             double a, double b) const {
  const std::size_t q = static_cast<std::size_t>(pm_->ticks()(row, 0).state);
  const double tol = tolerance_;
  if (verbose_) {
    std::cout << "Assembling propagator from ";
    print_step_time(a);
    std::cout << " to ";
    print_step_time(b);
    if (verbose_ > 1) std::cout << " (" << block << ')';
    std::cout << '\n';
  }
  bool first = U.size() == 0;
  while (b - a >= tol) {
    // With dt_ = 3, an interval of 10 is cut into 3, 3, 3 and 1.
    const double o = (b - a <= dt_ - tol) ? b - a : dt_;
    const std::size_t t = system_step(a, o);
    if (verbose_ > 1) {
      std::cout << "Time mid point: ";
      print_step_time(a + 0.5 * o);
      std::cout << "  Propagator: " << t;
    }
    if (t < eigval_cache_[q].size()) {
      // A stored propagator is valid for the duration cached_step_ only, so shorter pieces neither
      // read nor fill the store.
      const bool cacheable = std::fabs(cached_step_ - o) < tol;
      std::vector<BlockedMatrix<complex>>& store = prop_cache_[q];
      if (cacheable && t < store.size() && store[t].size()) {
        if (verbose_ > 1) std::cout << " [from cache]";
        if (block < 0)
          work1_ = store[t];
        else
          work1_ = BlockedMatrix<complex>(store[t](static_cast<std::size_t>(block)));
      } else {
        eigen_step(work1_, q, t, block, o);
        // A single block is not stored, because a later request for all blocks would find the
        // entry incomplete. A null budget sets no limit; once the limit is reached, steps are
        // still worked out but not kept.
        if (cacheable && block < 0 && (!budget_ || budget_->count() < budget_->limit())) {
          // Growing to nsys_ leaves the other slots empty, which is why the lookup above tests the
          // size of the entry as well as the index.
          if (store.size() < nsys_) store.resize(nsys_);
          store[t] = work1_;
          if (verbose_ > 1) std::cout << " [cached]";
          claim(static_cast<std::int64_t>(work1_.elements()) * 16);
        }
      }
      if (verbose_ > 1) std::cout << '\n';
      // The phases go on after storing, so the stored entry stays free of them and can serve other
      // rows with the same state.
      apply_row(work1_, row, block);
      premultiply(U, work1_, block < 0 ? -1 : 0, first);
    } else {
      // Beyond the cached steps: this step alone, explicitly.
      if (verbose_ > 1) std::cout << " [explicit]\n";
      explicit_propagator(work2_, row, block, a, a + o);
      if (first)
        U = work2_;
      else
        U &= work2_;
      first = false;
    }
    a += o;
  }
  if (verbose_ > 1) std::cout << U;
}

template <class H>
void BasePMSPropagator<H>::explicit_propagator(BlockedMatrix<complex>& U, std::size_t row,
                                               int block, double t1, double t2) const {
  if (verbose_) {
    std::cout << "Explicitly calculating propagator from ";
    print_step_time(t1);
    std::cout << " to ";
    print_step_time(t2);
    if (verbose_ > 1) std::cout << " (" << block << ')';
    std::cout << '\n';
  }
  // Works out the propagator for one state over t1 to t2. An empty RF entry means that the state
  // has no RF term, and the phases of the row are then skipped as well.
  const std::size_t q = static_cast<std::size_t>(pm_->ticks()(row, 0).state);
  const BlockedMatrix<element_type>& Hrf = rf_[q];
  if (Hrf.size()) {
    RF_propagator_(U, *hamiltonian_, Hrf, block, t1, t2, dt_);
    apply_row(U, row, block);
  } else
    propagator_(U, *hamiltonian_, block, t1, t2, dt_);
  if (verbose_ > 1) std::cout << U;
}

// Rebuilds the propagator block by block from stored eigenvalues and eigenvectors: each eigenvalue
// gives a phase factor, and the diagonal is transformed back with the eigenvectors. An eigenvalue
// of 1000 with o = 0.00025 gives an angle of -pi/2, a factor of -i.
template <class H>
void BasePMSPropagator<H>::eigen_step(BlockedMatrix<complex>& P, std::size_t q, std::size_t step,
                                      int block, double o) const {
  const ListList<double>& values = eigval_cache_[q][step];
  // The element type decides which eigenvector cache is in use; returning a reference avoids
  // copying it.
  auto vectors = [&]() -> const auto& {
    if constexpr (std::is_same_v<element_type, double>)
      return eigvec_cache_r_[q][step];
    else
      return eigvec_cache_c_[q][step];
  };
  const auto& V = vectors();
  auto one = [&](Matrix<complex>& dest, std::size_t b) {
    const BaseList<double> lambda = values(b);
    work_diag_.create(static_cast<long>(lambda.size()));
    for (std::size_t i = 0; i < lambda.size(); i++) {
      const double angle = -two_pi * lambda(i) * o;
      work_diag_(i) = complex(std::cos(angle), std::sin(angle));
    }
    unitary_simtrans(dest, work_diag_, V(b));
  };
  if (block < 0) {
    P.create_like(V);
    for (std::size_t b = V.size(); b-- > 0;)
      if (!V(b).empty()) one(P(b), b);
  } else {
    // For a single block, P holds that block alone, so callers address it as block 0. An empty
    // eigenvector block gives an empty P.
    const std::size_t b = static_cast<std::size_t>(block);
    Matrix<complex> m;
    if (!V(b).empty()) one(m, b);
    P = m.empty() ? BlockedMatrix<complex>() : BlockedMatrix<complex>(m);
  }
}

// The template bodies live in this source file, so each Hamiltonian type in use needs its own
// instantiations here.
template void BasePMSPropagator<BlockedSpinningHamiltonian<double>>::explicit_propagator(
    BlockedMatrix<complex>&, std::size_t, int, double, double) const;
template void BasePMSPropagator<BlockedSpinningHamiltonian<complex>>::explicit_propagator(
    BlockedMatrix<complex>&, std::size_t, int, double, double) const;
template void BasePMSPropagator<BlockedSpinningHamiltonian<double>>::eigen_step(
    BlockedMatrix<complex>&, std::size_t, std::size_t, int, double) const;
template void BasePMSPropagator<BlockedSpinningHamiltonian<complex>>::eigen_step(
    BlockedMatrix<complex>&, std::size_t, std::size_t, int, double) const;

}  // namespace korvex
