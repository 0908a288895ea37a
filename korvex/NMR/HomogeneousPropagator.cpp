/*
 * Builds the propagator of a time-dependent Hamiltonian between two times by cutting the interval
 * into short steps and multiplying their propagators, later steps on the left. The call operator
 * first shortens long intervals of a periodic Hamiltonian by raising the propagator of one period
 * to a power. Below it, accumulate chooses between closed forms for one or two states, batches of
 * Taylor steps and a general loop that handles one step at a time. Scratch matrices are shared by
 * thread and size, and the call operator must fetch them before any other method runs. An empty
 * matrix stands for the identity of unknown size.
 */
#include "korvex/NMR/HomogeneousPropagator"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <type_traits>
#include <typeinfo>

#include "korvex/Exceptions"
#include "korvex/NMR/RealSpinningHamiltonian"
#include "korvex/NMR/SpinningHamiltonian"
#include "korvex/NMR/nonsecular_propagation"
#include "korvex/NMR/propagator"
#include "korvex/NMR/rotor_harmonics"
#include "korvex/NMR/small_spinning_steps"
#include "korvex/NMR/spinning_steps"
#include "korvex/NMR/tensor_conventions"
#include "korvex/chebyshev_propagator"
#include "korvex/detail/angles.h"
#include "korvex/detail/element_ops.h"
#include "korvex/detail/size_slots.h"
#include "korvex/hermitian_eigensystem"
#include "korvex/kernels"
#include "korvex/liouville_propagator"
#include "korvex/matrix_power"
#include "korvex/matrix_print"
#include "korvex/multiply"
#include "korvex/printtime"
#include "korvex/real_simtrans"
#include "korvex/series_propagator"
#include "korvex/simtrans"
#include "korvex/small_products"
#include "korvex/taylor_propagator"

namespace korvex {

namespace {
// Times closer than this count as equal. It ends the step loops and absorbs the rounding of summed
// step lengths.
constexpr double tol = homogeneous_time_tolerance;
// From this many states a real block's series steps chain on the real and imaginary planes
// of the propagator (three real products a step instead of one complex one).
constexpr std::size_t series_planes_from = 80;
static_assert(taylor_sum_terms_limit >= 1 + 2 * rotor_harmonics_kept,
              "every sum of a spinning Hamiltonian fits the batched steps");
using detail::real_part;
using detail::two_pi;

// Gives null for a Hamiltonian that is not a spinning one; period_ then becomes 0, which turns off
// the shortcut by whole periods.
template <class M>
const RotorSpec* rotor_of(const UnaryFunction<M, double>& H) {
  return dynamic_cast<const SpinningHamiltonianBase<M>*>(&H);
}

// A real Hamiltonian offers no component sums, so the overload lets the constructors serve both
// matrix types and leaves spinning_ null.
const SpinningHamiltonian* spinning_of(const UnaryFunction<Matrix<double>, double>&) {
  return nullptr;
}
// Only a SpinningHamiltonian itself: a class derived from it may evaluate H its own way. (A
// type compared whole costs less than the casts below, which walk the class hierarchy.)
const SpinningHamiltonian* spinning_of(const UnaryFunction<Matrix<complex>, double>& H) {
  return typeid(H) == typeid(SpinningHamiltonian) ? static_cast<const SpinningHamiltonian*>(&H)
                                                  : nullptr;
}

// Every block and interval of a run without terms would repeat it: printed once where its
// parent prints every time.
void warn_empty_hamiltonian() {
  Warning<Failed>& warning = empty_hamiltonian_warning();
  const int type = warning.effective_type();
  warning.raise_with_type(type == 2 ? 4 : type);
}

}  // namespace

// A size of 0 means unknown: it fails the size tests in accumulate, and the general loop takes the
// shape from H as evaluated.
std::size_t spinning_block_size(const UnaryFunction<Matrix<double>, double>& H) {
  const auto* real = dynamic_cast<const RealSpinningHamiltonian*>(&H);
  return real ? real->size() : 0;
}

// Unlike spinning_of, this accepts derived classes as well. Their size is known, so they can still
// use the batches, but with H evaluated through the object instead of summed from components.
std::size_t spinning_block_size(const UnaryFunction<Matrix<complex>, double>& H) {
  const auto* full = dynamic_cast<const SpinningHamiltonian*>(&H);
  return full ? full->size() : 0;
}

// Only a matrix that already has a shape, and does not report itself dynamic, can be filled with
// the identity. Otherwise U is emptied, and callers read empty as "no change".
void make_identity(Matrix<complex>& U) {
  if (!U.empty() && !U.isdynamic())
    U.identity();
  else
    U.kill();
}

template <class M>
struct HomogeneousPropagator<M>::Work {
  M H;
  // product receives Ustep times U and is then swapped with U, which saves a copy at each step.
  Matrix<complex> Ustep, product;
  M V;
  List<double> E;
  List<complex> phases;
  Matrix<complex> eigwork, simwork;
  SeriesPropagator series;
  // The propagator so far as its real and imaginary planes, while series steps chain on it.
  Matrix<double> Ur, Ui;
  // The Hamiltonians and propagators of a batch of complex steps.
  Matrix<complex> batch_H[taylor_batch], batch_U[taylor_batch];
};

namespace {
// Propagators of the same size on one thread share these arrays, so nothing in them may be relied
// on from one call to the next. The fresh flag is not used, since each path writes its arrays
// before reading them.
template <class Work>
Work& step_work(std::size_t n) {
  thread_local detail::SizeSlots<Work> slots;
  bool fresh = false;
  return slots.get(n, fresh);
}
}  // namespace

// rotor_, size_ and period_ are worked out from members set before them, so the class must go on
// declaring them in this order. Only the address of the Hamiltonian is kept: it has to outlive
// this object.
template <class M>
HomogeneousPropagator<M>::HomogeneousPropagator(const UnaryFunction<M, double>& hamiltonian,
                                                int method, const matrix_partition* partitioning,
                                                int verbose, double dt)
    : hamiltonian_(&hamiltonian),
      spinning_(spinning_of(hamiltonian)),
      rotor_(spinning_ ? spinning_ : rotor_of(hamiltonian)),
      size_(spinning_ ? spinning_->size() : spinning_block_size(hamiltonian)),
      period_(rotor_ ? rotor_->period() : 0.0),
      dt_(dt),
      method_(method),
      partitioning_(partitioning),
      verbose_(verbose) {
  // Written as a negation so that a NaN timestep is refused too.
  if (!(dt > 0.0)) throw InvalidParameter("HomogeneousPropagator: integration timestep must be >0");
}

// The form for non-secular Hamiltonians, fixed to method 0. A non-empty zeeman_ sends each step to
// propagator_ns and turns off the batches, the closed forms, the planes and the summing of phases.
template <class M>
HomogeneousPropagator<M>::HomogeneousPropagator(const UnaryFunction<M, double>& hamiltonian,
                                                const BaseList<double>& zeeman, int verbose,
                                                double dt)
    : hamiltonian_(&hamiltonian),
      spinning_(spinning_of(hamiltonian)),
      rotor_(spinning_ ? spinning_ : rotor_of(hamiltonian)),
      size_(spinning_ ? spinning_->size() : spinning_block_size(hamiltonian)),
      period_(rotor_ ? rotor_->period() : 0.0),
      dt_(dt),
      zeeman_(zeeman),
      method_(0),
      verbose_(verbose) {
  if (!(dt > 0.0)) throw InvalidParameter("HomogeneousPropagator: integration timestep must be >0");
}

// U starts empty, so an interval shorter than the tolerance comes back as an empty matrix.
template <class M>
Matrix<complex> HomogeneousPropagator<M>::operator()(double t1, double t2) {
  Matrix<complex> U;
  (*this)(U, t1, t2);
  return U;
}

template <class M>
void HomogeneousPropagator<M>::operator()(Matrix<complex>& U, double t1, double t2) {
  if (!hamiltonian_) throw InternalError("HomogeneousPropagator()");
  // Fetched anew at each call because the arrays belong to the calling thread.
  work_ = &step_work<Work>(size_);
  // Taken from two whole periods up, to within the tolerance. With a period of 100 us and a span
  // of 350 us, one period is accumulated and cubed, and the last 50 us are propagated from t1 +
  // 300 us.
  if (period_ != 0.0 && t2 - t1 + tol > 2.0 * period_) {
    Matrix<complex> Up;
    accumulate(Up, t1, t1 + period_);
    // Whole periods to within the time tolerance; a period not above twice the tolerance
    // (spinning at hundreds of MHz) is counted to within half a period, never one too many.
    const double slack = std::min(tol, 0.5 * period_);
    const int n = static_cast<int>((t2 - t1 + slack) / period_);
    if (verbose_) std::cout << "HomogeneousPropagator: accumulating propagator " << n << " times\n";
    // An empty Up means that the period brought no terms, and there is nothing to raise to a
    // power.
    if (Up.empty())
      make_identity(U);
    else
      pow(U, Up, n);
    if (verbose_ > 1) std::cout << U;
    t1 += n * period_;
    if (std::fabs(t2 - t1) >= tol) {
      Matrix<complex> R;
      accumulate(R, t1, t2);
      if (!R.empty()) {
        if (U.empty()) {
          U = R;
        } else {
          // The remainder comes later in time, so it multiplies from the left.
          multiply(work_->product, R, U);
          U.swap(work_->product);
        }
      }
    }
    return;
  }
  accumulate(U, t1, t2);
}

// Diagonalises H, turns the eigenvalues into phases for a step of length h and transforms back
// with the eigenvectors. This is what remains when no series takes the step.
template <class M>
void HomogeneousPropagator<M>::diagonalised_step(double h) {
  if constexpr (std::is_same_v<M, Matrix<complex>>)
    hermitian_eigensystem(work_->V, work_->E, work_->H, &work_->eigwork);
  else
    hermitian_eigensystem(work_->V, work_->E, work_->H);
  propagator(work_->phases, work_->E, h);
  unitary_simtrans(work_->Ustep, static_cast<const BaseList<complex>&>(work_->phases), work_->V,
                   &work_->simwork);
}

// A false result means Ustep must not be used and the caller has to diagonalise. The size limits
// run in opposite directions: the real series serves blocks from series_propagator_from states up
// (0 switches it off), the complex Taylor series those up to its limit.
template <class M>
bool HomogeneousPropagator<M>::series_step(double h) {
  if constexpr (std::is_same_v<M, Matrix<double>>) {
    if (series_propagator_from == 0 || work_->H.rows() < series_propagator_from) return false;
    return work_->series(work_->Ustep, work_->H, h);
  } else {
    return work_->H.rows() <= taylor_propagator_limit &&
           taylor_propagator(work_->Ustep, work_->H, h);
  }
}

// Reads work_->H and leaves the result in work_->Ustep. H may be overwritten on the way, as the
// scaling in method 2 does, so it must be formed again for each step.
template <class M>
void HomogeneousPropagator<M>::step_propagator(double h) {
  M& H = work_->H;
  Matrix<complex>& Ustep = work_->Ustep;
  switch (method_) {
    case 0:
      // The Zeeman test comes first because non-secular steps need their own treatment even for
      // the smallest matrices.
      if (!zeeman_.empty())
        propagator_ns(Ustep, H, zeeman_, h);
      else if (H.rows() <= 2)
        propagator(Ustep, H, h);  // in closed form
      else if (!series_step(h))
        diagonalised_step(h);
      return;
    case 1:
      chebyshev_propagator(Ustep, H, partitioning_, h);
      return;
    case 2:
      if constexpr (std::is_same_v<M, Matrix<complex>>) {
        // The generator of the Liouville-space step is -2 pi i times the superoperator.
        scale_ip(H, complex(0.0, -6.283185307179586));
        liouville_propagator(Ustep, H, h, partitioning_);
        return;
      } else {
        // Both matrix types compile this function, so a real Hamiltonian with method 2 is refused
        // here, at run time.
        throw InternalError("propagatorL: Liouvillian must be complex");
      }
    default:
      throw InternalError("HomogeneousPropagator");
  }
}

template <class M>
void HomogeneousPropagator<M>::accumulate(Matrix<complex>& U, double t1, double t2) {
  // Tested before the order of the times, so an interval reversed by less than the tolerance gives
  // the identity instead of an error.
  if (std::fabs(t2 - t1) < tol) {
    make_identity(U);
    return;
  }
  if (t1 > t2) throw InvalidParameter("HomogeneousPropagator: start time is after end time!");
  if (verbose_) {
    std::cout << "HomogeneousPropagator: accumulating propagator from ";
    printtime(std::cout, 2, t1);
    std::cout << " to ";
    printtime(std::cout, 2, t2);
    std::cout << '\n';
  }
  if (method_ == 2 && !zeeman_.empty())
    throw Failed(
        "Can't (currently) combine Liouville space propagation and non-secular Hamiltonians");
  if constexpr (std::is_same_v<M, Matrix<complex>>) {
    // The fast paths print nothing about their steps, so any verbosity selects the general loop.
    if (method_ == 0 && zeeman_.empty() && verbose_ == 0) {
      if (size_ >= 3 && size_ <= taylor_propagator_limit) {
        accumulate_in_batches(U, t1, t2);
        return;
      }
      // A false result leaves U untouched and falls through to the general loop.
      if (size_ >= 1 && size_ <= 2 && accumulate_small(U, t1, t2)) return;
    }
  }
  IntervalSamplerBase& sampler = step_sampler(sampler_, rotor_);
  M& H = work_->H;
  // The steps of a block of one state commute: their phases are summed and exponentiated
  // once (the same propagator to rounding).
  const bool phases_only = method_ == 0 && zeeman_.empty() && verbose_ <= 1;
  double phase = 0.0;
  bool phased = false;
  // A spinning Hamiltonian's steps are summed from its components, with the steps and
  // their factors kept for every block that cuts the same interval.
  const complex* terms[taylor_sum_terms_limit];
  const std::size_t nterms = spinning_ ? spinning_->sum_terms(terms) : 0;
  // The first term takes no factor, so n terms need n - 1 factors a step. With 5 terms, the
  // factors of step k start at 4k in the kept list.
  const std::size_t per_step = nterms > 0 ? nterms - 1 : 0;
  const SpinningSteps* const kept =
      nterms > 0 && verbose_ == 0 ? spinning_steps(*spinning_, per_step, sampler, t1, t2, dt_, tol)
                                  : nullptr;
  complex factors[taylor_sum_terms_limit - 1];
  double t = t1, r = t2 - t1;
  bool first = true, skipped = false;
  // A real block of planes_from states or more chains its series steps on the planes of U
  // (SeriesPropagator::apply), U itself formed when a step of another kind comes or at the end.
  bool planes = false;
  // The planes suit only plain real steps of method 0 with a known, large enough size. Printing U
  // at each step would need the complex matrix, hence the limit on verbosity.
  const bool by_planes = std::is_same_v<M, Matrix<double>> && method_ == 0 && zeeman_.empty() &&
                         verbose_ <= 1 && series_propagator_from != 0 &&
                         size_ >= series_planes_from && size_ >= series_propagator_from;
  // Copies U into its two planes. From the next apply on, U itself is out of date until merge
  // rebuilds it.
  const auto split = [&] {
    const long n = static_cast<long>(U.rows());
    work_->Ur.create(n, n);
    work_->Ui.create(n, n);
    const complex* const u = U.vector();
    double* const ur = work_->Ur.vector();
    double* const ui = work_->Ui.vector();
    for (std::size_t e = 0; e < U.size(); e++) {
      ur[e] = u[e].re;
      ui[e] = u[e].im;
    }
  };
  const auto merge = [&] {
    const long n = static_cast<long>(work_->Ur.rows());
    U.create(n, n);
    complex* const u = U.vector();
    const double* const ur = work_->Ur.vector();
    const double* const ui = work_->Ui.vector();
    for (std::size_t e = 0; e < U.size(); e++) u[e] = complex(ur[e], ui[e]);
    planes = false;
  };
  std::size_t k = 0;
  // Kept steps are counted; otherwise the loop runs until the time left is within the tolerance.
  while (kept ? k < kept->size() : std::fabs(r) >= tol) {
    double h, t_end, ts;
    const complex* step_factors = factors;
    if (kept) {
      h = kept->lengths(k);
      ts = kept->times(k);
      step_factors = kept->factors.vector() + k * per_step;
      t_end = t + h;
      k++;
    } else {
      // The last step takes whatever is left, up to dt_ plus the tolerance, so rounding cannot
      // leave a sliver behind. A span of 25 us with dt_ of 10 us gives steps of 10, 10 and 5 us.
      h = r > dt_ + tol ? dt_ : r;
      t_end = t + h;
      ts = sampler(t, t_end);
      if (nterms > 0) spinning_->sum_factors(factors, ts);
    }
    if constexpr (std::is_same_v<M, Matrix<complex>>) {
      if (nterms > 0)
        evaluate_sum(H, spinning_->size(), terms, nterms, step_factors);
      else
        (*hamiltonian_)(H, ts);
    } else {
      (*hamiltonian_)(H, ts);
    }
    if (verbose_) {
      std::cout << "Sampling H at 'midpoint' of " << t * 1e6 << " and " << t_end * 1e6
                << ", t=" << ts * 1e6 << " us\n";
      if (verbose_ > 1) std::cout << H;
    }
    // One state adds -2 pi h H to the phase, with H in Hz: 100 Hz over 2.5 ms gives a quarter
    // turn, -pi/2.
    if (phases_only && H.rows() == 1 && H.cols() == 1) {
      phase += -two_pi * h * real_part(H(0, 0));
      phased = true;
    } else if constexpr (std::is_same_v<M, Matrix<double>>) {
      // The shape is checked against size_ because the planes are sized from it. If the series
      // declines the step, it goes through chain_step instead.
      if (by_planes && H.rows() == size_ && H.cols() == size_ && work_->series.step(H, h)) {
        SeriesPropagator& series = work_->series;
        if (first) {
          const long n = static_cast<long>(size_);
          work_->Ur.create(n, n);
          work_->Ui.create(n, n);
          const double* const c = series.cosine().vector();
          const double* const sine = series.sine().vector();
          double* const ur = work_->Ur.vector();
          double* const ui = work_->Ui.vector();
          for (std::size_t e = 0; e < size_ * size_; e++) {
            // The step is cos - i sin, so the sine enters the imaginary plane with its sign
            // changed. The first step is copied directly, with nothing yet to multiply.
            ur[e] = c[e];
            ui[e] = -sine[e];
          }
          planes = true;
          first = false;
        } else {
          // Earlier steps of another kind have left their product in U, which has to be split
          // before the planes can carry on from it.
          if (!planes) {
            split();
            planes = true;
          }
          series.apply(work_->Ur, work_->Ui);
        }
      } else {
        // chain_step multiplies into U, so U must be brought up to date first.
        if (planes) merge();
        chain_step(U, first, skipped, h, ts);
      }
    } else {
      chain_step(U, first, skipped, h, ts);
    }
    t = t_end;
    // Taken from t2 afresh instead of reduced by h, so the last step still ends at t2 when
    // rounding has crept into t.
    r = t2 - t_end;
  }
  if (planes) merge();
  if (phased) {
    // U may come in with any shape, so it is resized before its only element is written.
    if (U.rows() != 1 || U.cols() != 1) U.create(1, 1);
    U(0, 0) = expi(phase);
    first = false;
  }
  // Raised once after the loop, however many steps were empty.
  if (skipped) warn_empty_hamiltonian();
  // No step contributed, so U is still as the caller passed it and has to be reset.
  if (first) make_identity(U);
  if (verbose_ > 1) std::cout << "Result\n" << U;
}

// An empty H counts as a step that changes nothing: U stays as it is and skipped records it for
// the warning. Otherwise the new step multiplies U from the left, which keeps the order of time.
template <class M>
void HomogeneousPropagator<M>::chain_step(Matrix<complex>& U, bool& first, bool& skipped,
                                          double h, double ts) {
  if (work_->H.empty()) {
    skipped = true;
    return;
  }
  Matrix<complex>& Ustep = work_->Ustep;
  Matrix<complex>& product = work_->product;
  step_propagator(h);
  if (verbose_ > 1) std::cout << "U at time t=" << ts * 1e6 << " us\n" << U;
  // The first step replaces U, so old contents passed in by the caller do not enter the product.
  if (first) {
    U = Ustep;
    first = false;
  } else {
    if (Ustep.rows() <= small_product_limit)
      small_multiply(product, Ustep, U);
    else
      multiply(product, Ustep, U);
    U.swap(product);
  }
}

// Handles one or two states without a step loop of its own. It needs a SpinningHamiltonian with
// component terms and a kept list of steps; lacking any of these it returns false before touching
// U.
template <class M>
bool HomogeneousPropagator<M>::accumulate_small(Matrix<complex>& U, double t1, double t2) {
  if (!spinning_) return false;
  const complex* terms[taylor_sum_terms_limit];
  const std::size_t nterms = spinning_->sum_terms(terms);
  if (nterms == 0) return false;
  const SpinningSteps* const kept =
      spinning_steps(*spinning_, nterms - 1, step_sampler(sampler_, rotor_), t1, t2, dt_, tol);
  if (!kept) return false;
  if (size_ == 2) {
    two_state_propagator(U, terms, nterms, *kept);
    return true;
  }
  const double phase = one_state_phase(terms, nterms, *kept);
  if (U.rows() != 1 || U.cols() != 1) U.create(1, 1);
  U(0, 0) = expi(phase);
  return true;
}

// Forms the propagators of up to taylor_batch steps together, then multiplies them into U one at a
// time in order of time. Steps the series declines are done singly by step_propagator.
template <class M>
void HomogeneousPropagator<M>::accumulate_in_batches(Matrix<complex>& U, double t1, double t2) {
  if constexpr (std::is_same_v<M, Matrix<complex>>) {
    IntervalSamplerBase& sampler = step_sampler(sampler_, rotor_);
    Work& w = *work_;
    Matrix<complex>* const Hs = w.batch_H;
    const Matrix<complex>* lanes[taylor_batch];
    // The pointers stay valid when take swaps a matrix out of Hs, since a swap exchanges contents
    // and not the objects.
    for (std::size_t l = 0; l < taylor_batch; l++) lanes[l] = &Hs[l];
    // A spinning Hamiltonian's steps are formed from its components and the factors of each
    // sample time; H is evaluated only for a step the series cannot take.
    const complex* terms[taylor_sum_terms_limit];
    const std::size_t nterms = spinning_ ? spinning_->sum_terms(terms) : 0;
    // When this is false, each H is evaluated in full into its own slot of batch_H.
    const bool summed = nterms > 0 && spinning_->size() == size_;
    const std::size_t per_step = nterms > 0 ? nterms - 1 : 0;
    const SpinningSteps* const kept =
        summed ? spinning_steps(*spinning_, per_step, sampler, t1, t2, dt_, tol) : nullptr;
    complex factors[taylor_batch * (taylor_sum_terms_limit - 1)];
    bool first = true, skipped = false;
    // The summed steps leave out the phases of their means, which commute with every step:
    // their angles are summed and applied once.
    double angles[taylor_batch], phase = 0.0;
    bool phased = false;
    // Takes the propagators of count steps together and multiplies them into U in order.
    const auto take = [&](std::size_t count, const double* hs, const double* ts,
                          const complex* step_factors) {
      // Bit l of done says that step l was taken by the series. With three steps and done equal to
      // 5, steps 0 and 2 are ready and step 1 still has to be worked out.
      const unsigned done = summed ? taylor_propagators(w.batch_U, size_, terms, nterms,
                                                        step_factors, hs, count, angles)
                                   : taylor_propagators(w.batch_U, lanes, hs, count);
      for (std::size_t l = 0; l < count; l++) {
        const Matrix<complex>* step = &w.batch_U[l];
        // The angle is added only for steps the series took. A step done singly starts from the
        // whole H, so its mean is already in Ustep and adding the angle would count it twice.
        if (summed && (done & (1u << l))) {
          phase += angles[l];
          phased = true;
        }
        if (!(done & (1u << l))) {
          // Summed steps have no H in their slot, so it is evaluated now at the step's sample
          // time. Otherwise the matrix already evaluated is swapped in without a copy.
          if (summed)
            (*hamiltonian_)(w.H, ts[l]);
          else
            w.H.swap(Hs[l]);
          if (w.H.empty()) {
            skipped = true;
            continue;
          }
          step_propagator(hs[l]);
          step = &w.Ustep;
        }
        // Declined steps are put in their own place in the sequence, because steps at different
        // times do not commute in general.
        if (first) {
          U = *step;
          first = false;
        } else {
          if (step->rows() <= small_product_limit)
            small_multiply(w.product, *step, U);
          else
            multiply(w.product, *step, U);
          U.swap(w.product);
        }
      }
    };
    if (kept) {
      const std::size_t n = kept->size();
      for (std::size_t i = 0; i < n; i += taylor_batch) {
        // The last batch may be short: with four to a batch, ten steps go as 4, 4 and 2.
        const std::size_t count = n - i < taylor_batch ? n - i : taylor_batch;
        take(count, kept->lengths.vector() + i, kept->times.vector() + i,
             kept->factors.vector() + i * per_step);
      }
    } else {
      double t = t1, r = t2 - t1;
      while (std::fabs(r) >= tol) {
        // The next steps, sampled in order, then their propagators together.
        double hs[taylor_batch], ts[taylor_batch];
        std::size_t count = 0;
        // Stops at a full batch or at the end of the interval, so count is at least 1 when take is
        // called.
        while (count < taylor_batch && std::fabs(r) >= tol) {
          const double h = r > dt_ + tol ? dt_ : r;
          const double t_end = t + h;
          ts[count] = sampler(t, t_end);
          if (summed)
            spinning_->sum_factors(factors + count * per_step, ts[count]);
          else
            (*hamiltonian_)(Hs[count], ts[count]);
          hs[count++] = h;
          t = t_end;
          r = t2 - t_end;
        }
        take(count, hs, ts, factors);
      }
    }
    // phased implies that a step has been multiplied in, so U holds a propagator here.
    if (phased) {
      const complex z = expi(phase);
      for (complex& u : U) u *= z;
    }
    if (skipped) warn_empty_hamiltonian();
    if (first) make_identity(U);
  } else {
    // accumulate calls this for complex matrices only; the branch exists because the real class is
    // instantiated in full too.
    throw InternalError("HomogeneousPropagator: batches of real steps");
  }
}

// The member templates are defined in this source, so these two matrix types are the ones other
// sources can link against.
template class HomogeneousPropagator<Matrix<double>>;
template class HomogeneousPropagator<Matrix<complex>>;

}  // namespace korvex
