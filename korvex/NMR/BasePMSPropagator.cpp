// Construction, caches and budget of the phase-modulated propagators.
#include "korvex/NMR/BasePMSPropagator"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/blocked_simtrans"
#include "korvex/NMR/blocked_eigensystem"
#include "korvex/printtime"

namespace korvex {

namespace {

// Storage in bytes, with the element size supplied by the caller: 16 for complex and 8 for real.
// An empty matrix counts as zero without asking for its elements.
template <class T>
std::int64_t bytes_of(const BlockedMatrix<T>& m, std::int64_t per_element) {
  return m.size() ? static_cast<std::int64_t>(m.elements()) * per_element : 0;
}

// S = H(t) + Hrf (Hrf empty: no RF).
template <class T>
void add_rf(BlockedMatrix<T>& S, const BlockedMatrix<T>& Hrf) {
  if (!Hrf.size()) return;
  // An empty S means the system contributes nothing at this time, so the RF is copied instead of
  // added to a matrix without blocks.
  if (!S.size()) {
    S = Hrf;
    return;
  }
  S += Hrf;
}

}  // namespace

// A non-zero nsys selects eigenbasis mode with that many steps per period; zero selects propagator
// mode, where create_caches works the number out. The modulation and the budget are kept as
// pointers and must outlive this object. No cache is filled here, because that needs the
// Hamiltonian held by the derived class.
BasePMSPropagator_::BasePMSPropagator_(const SpinOpGeneratorBase& gen,
                                       const BaseList<matrix_partition>* partitioning,
                                       const PhaseModulation& pm, simple_counter* budget,
                                       int verbose, double dt, double origin, double time_offset,
                                       double tolerance, double cached_step, int flags,
                                       std::size_t nsys)
    : BaseMetaPropagator(gen, pm.period(), verbose, flags),
      dt_(dt),
      eigenbasis_mode_(nsys != 0),
      origin_(origin),
      pm_(&pm),
      budget_(budget),
      cached_step_(cached_step),
      tolerance_(tolerance),
      nsys_(nsys) {
  // Written as a negated condition so that a NaN is refused too. The same holds for dt below.
  if (!(tolerance >= 0.0 && tolerance <= 0.5))
    throw InvalidParameter("PhaseModulatedPropagator: ridiculous tolerance value");
  if (!(dt > 0.0))
    throw InvalidParameter("PhaseModulatedPropagator: integration timestep invalid or unspecified");
  if (pm.multiple() == 0)
    throw Failed("PhaseModulatedPropagator: modulation timestep has not been set");
  // The offset the caches were made for and the current offset start out equal; set_time_offset
  // may later move them apart.
  cache_offset_ = time_offset_ = time_offset;
  if (partitioning && partitioning->size()) this->partitioning(*partitioning);
}

BasePMSPropagator_::BasePMSPropagator_(const BasePMSPropagator_& other)
    : BaseMetaPropagator(other),
      dt_(other.dt_),
      eigenbasis_mode_(other.eigenbasis_mode_),
      origin_(other.origin_),
      pm_(other.pm_),
      sys_tick_(other.sys_tick_),
      cache_offset_(other.cache_offset_),
      time_offset_(other.time_offset_),
      budget_(other.budget_),
      cached_step_(other.cached_step_),
      sys_period_(other.sys_period_),
      tolerance_(other.tolerance_),
      nsys_(other.nsys_),
      prop_cache_(other.prop_cache_),
      eigvec_cache_c_(other.eigvec_cache_c_),
      eigvec_cache_r_(other.eigvec_cache_r_),
      eigval_cache_(other.eigval_cache_),
      cached_partitioning_(other.cached_partitioning_),
      all_cached_(other.all_cached_) {
  // The budget is shared, and the copy has caches of its own, so their bytes are charged a second
  // time. Each object then gives back its own share when it is destroyed.
  claim(other.claimed_);
}

// Returns the claimed bytes to the budget, which must therefore still exist at this point.
BasePMSPropagator_::~BasePMSPropagator_() { clear_caches(); }

void BasePMSPropagator_::diagonal_propagators(Matrix<complex>&, std::size_t, std::size_t,
                                              std::size_t, double, double) const {
  throw Failed("Can't evaluate diagonal propagators for RF sequence");
}

// For CW irradiation the modulation sets no time scale of its own, so the cache step found by
// create_caches is used. That makes the result meaningful only after the caches exist.
double BasePMSPropagator_::tick() const { return pm_->isCW() ? sys_tick_ : pm_->tick(); }

// Number of steps held for state q. It can be below nsys_ when the budget ran short, and is zero
// for an unknown state, so callers must compare their step index with it before reading a cache.
std::size_t BasePMSPropagator_::cached(std::size_t q) const {
  if (eigenbasis_mode_) return q < eigval_cache_.size() ? eigval_cache_[q].size() : 0;
  return q < prop_cache_.size() ? prop_cache_[q].size() : 0;
}

void BasePMSPropagator_::set_time_offset(double x) {
  if (!prop_cache_.empty()) {
    const double diff = x - cache_offset_;
    const double n = std::floor(diff / sys_tick_ + 0.5);
    if (!(std::fabs(diff - n * sys_tick_) < 0.5 * tolerance_)) {
      if (verbose_ && phasemodulation_time_offset_warning.enabled()) {
        std::ostringstream extra;
        extra << " (";
        printtime(extra, 2, diff);
        extra << ") is not multiple of cached time interval (";
        printtime(extra, 2, sys_tick_);
        extra << ").  Cached propagators will be discarded.";
        phasemodulation_time_offset_warning.raise(extra.str().c_str());
      }
      clear_caches();
      cache_offset_ = x;
    }
  }
  // While the caches are kept, cache_offset_ stays at its old value, so the difference from
  // time_offset_ still tells by how many steps to shift. Without caches there is nothing to shift
  // against and both take x.
  if (prop_cache_.empty()) cache_offset_ = x;
  time_offset_ = x;
}

// Divides the system period into nsys_ equal steps and fills the caches for each RF state. In
// propagator mode the step count comes from the modulation: a 100 us period with a 5 us tick gives
// 20 steps. A count of zero means the two times do not fit together, which is an error.
void BasePMSPropagator_::create_caches(double sys_period) {
  sys_period_ = sys_period;
  // A NaN period is let through on purpose of the second test; zero and negative periods are
  // refused.
  if (!(sys_period > 0.0) && !std::isnan(sys_period))
    throw InvalidParameter("PhaseModulatedPropagator: period of system Hamiltonian");
  if (!eigenbasis_mode_) {
    nsys_ = pm_->isCW() ? pm_->multiple() : pm_->count_multiples(sys_period, pm_->tick());
    if (nsys_ == 0) {
      char text[160];
      std::snprintf(text, sizeof(text),
                    "PhaseModulatedPropagator: base time interval (%g us) does not divide into "
                    "Hamiltonian period (%g us)",
                    pm_->tick() * 1e6, sys_period * 1e6);
      throw Failed(text);
    }
  }
  sys_tick_ = sys_period / static_cast<double>(nsys_);
  const std::size_t nstates = pm_->rf_states().rows();
  // Sized in eigenbasis mode as well. Both versions of set_time_offset take an empty prop_cache_
  // to mean that no caches exist, whichever mode is in use.
  prop_cache_.assign(nstates, {});
  if (eigenbasis_mode_) {
    eigval_cache_.assign(nstates, {});
    eigvec_cache_c_.assign(nstates, {});
    eigvec_cache_r_.assign(nstates, {});
  }
  all_cached_ = true;
  cache_offset_ = time_offset_;
  if (verbose_) {
    std::cout << "PhaseModulation: creating " << (eigenbasis_mode_ ? "eigenbasis" : "propagator")
              << " caches using " << nsys_ << " steps over a period of ";
    printtime(std::cout, 2, sys_period_);
    std::cout << " with time offset of ";
    printtime(std::cout, 2, cache_offset_);
    std::cout << " and time origin at t=";
    printtime(std::cout, 2, origin_);
    std::cout << '\n';
  }
  // States are filled from the last to the first, so when the budget is tight the higher-numbered
  // states get their share first.
  for (std::size_t q = nstates; q-- > 0;) {
    const bool all = eigenbasis_mode_ ? fill_eigenbasis(q) : fill_propagators(q);
    // The fill has already run when the results are combined, so a state that fell short does not
    // stop the others from being tried.
    all_cached_ = all_cached_ && all;
  }
  cached_partitioning_ = partitions_.vector();
}

// Asks the budget for n items and reduces n to the number granted. With a limit of 1,000,000, a
// count of 400,000 and items of 160,000 bytes, three fit: a request for 10 returns false with n =
// 3 and claims 480,000 bytes. Without a budget everything is granted.
bool BasePMSPropagator_::reserve(std::size_t& n, std::size_t item_bytes) {
  std::size_t k = n;
  if (budget_) {
    const std::int64_t limit = budget_->limit(), count = budget_->count();
    if (count < limit) {
      if (item_bytes) {
        const std::size_t room = static_cast<std::size_t>((limit - count) / static_cast<std::int64_t>(item_bytes));
        if (room < k) k = room;
      }
    } else if (n > 0)
      k = 0;
  }
  if (k < n && verbose_) {
    char extra[200];
    std::snprintf(extra, sizeof(extra),
                  ".  Filling %lu of %lu items of %g K.  Would need to increase cache by %g M",
                  static_cast<unsigned long>(k), static_cast<unsigned long>(n),
                  static_cast<double>(item_bytes) / 1024.0,
                  static_cast<double>(n - k) * static_cast<double>(item_bytes) / 1048576.0);
    phasemodulation_cache_warning.raise(extra);
  }
  // Compared before n is overwritten, since the caller learns from this whether the full request
  // was met.
  const bool all = k == n;
  if (k > 0) claim(static_cast<std::int64_t>(k * item_bytes));
  n = k;
  return all;
}

// Charges the budget and records the same amount in claimed_, so that clear_caches can return
// exactly this object's share. The limit is not tested here; reserve does that.
void BasePMSPropagator_::claim(std::int64_t bytes) const {
  if (!budget_ || bytes == 0) return;
  *budget_ += bytes;
  claimed_ += bytes;
  if (verbose_ > 1) std::cout << "BasePMSPropagator: claiming " << bytes << " bytes\n";
}

void BasePMSPropagator_::release(std::int64_t bytes) const {
  if (!budget_ || bytes == 0) return;
  *budget_ += -bytes;
  claimed_ -= bytes;
  if (verbose_ > 1) std::cout << "BasePMSPropagator: releasing " << bytes << " bytes\n";
}

void BasePMSPropagator_::clear_caches() {
  // Propagators (16 bytes an element), eigenvectors (16 or 8) and the on-demand step
  // propagators of eigenbasis mode: the budget gets back exactly what they claimed.
  release(claimed_);
  prop_cache_.clear();
  eigvec_cache_c_.clear();
  eigvec_cache_r_.clear();
  eigval_cache_.clear();
}

// Frees the work matrices when keeping them would take the budget over its limit. Their size is
// not part of claimed_, so nothing is released for them; they can be built again when needed.
void BasePMSPropagator_::trim_workspace() const {
  if (!budget_) return;
  const std::int64_t size = bytes_of(work1_, 16);
  if (budget_->count() + size > budget_->limit()) {
    work1_.kill();
    work2_.kill();
  }
}

// Applies to U the pulse phases and z shifts of one tick, channel by channel. A negative block
// treats all of U; otherwise U holds just that block, in U.front(), and block only selects the
// matching row of the shift.
void BasePMSPropagator_::apply_row(BlockedMatrix<complex>& U, std::size_t row, int block) const {
  const auto& records = pm_->channel_info();
  const Matrix<complex>& states = pm_->rf_states();
  const Matrix<PhaseModulation::tick_entry>& ticks = pm_->ticks();
  // The state index is read from channel 0 and serves for the whole row, as one row of rf_states
  // describes all channels together. Phase and z shift still come from each channel's own entry.
  const std::size_t q = static_cast<std::size_t>(ticks(row, 0).state);
  for (std::size_t c = 0; c < records.size(); c++) {
    if (!records[c].generator) continue;
    const PhaseModulation::tick_entry& entry = ticks(row, c);
    records[c].generator->apply_flags(U, records[c].type, block, real(states(q, c)),
                                      imag(states(q, c)), entry.phase);
    if (!entry.zshift) continue;
    const ListList<complex>& D = *entry.zshift;
    if (block < 0) {
      unitary_simtrans(U, D);
    } else {
      Matrix<complex>& m = U.front();
      const BaseList<complex> d = D(static_cast<std::size_t>(block));
      // Forms D m D† with D diagonal. For d = (1, i), element (0, 1) is multiplied by -i and (1,
      // 0) by i, while the diagonal is unchanged.
      for (std::size_t i = 0; i < m.rows(); i++)
        for (std::size_t j = 0; j < m.cols(); j++) m(i, j) = d(i) * m(i, j) * conj(d(j));
    }
  }
}

template <class H>
BasePMSPropagator<H>::BasePMSPropagator(const H& hamiltonian,
                                        const BaseList<matrix_partition>* partitioning,
                                        const PhaseModulation& pm, simple_counter* budget,
                                        int verbose, double dt, double origin, double time_offset,
                                        double tolerance, double cached_step, int flags,
                                        std::size_t nsys)
    : BasePMSPropagator_(hamiltonian.generator(), partitioning, pm, budget, verbose, dt, origin,
                         time_offset, tolerance, cached_step, flags, nsys),
      hamiltonian_(&hamiltonian) {
  // The RF Hamiltonians are built first because filling the caches reads rf_. The caches are
  // created here and not in the base constructor, where the fill methods of this class could not
  // yet be reached.
  const std::size_t nstates = pm.rf_states().rows();
  rf_.resize(nstates);
  for (std::size_t q = 0; q < nstates; q++) make_H(rf_[q], q);
  create_caches(hamiltonian.period());
}

// The base version may discard the caches; they are then rebuilt at once for the new offset, so
// callers do not find them missing.
template <class H>
void BasePMSPropagator<H>::set_time_offset(double x) {
  BasePMSPropagator_::set_time_offset(x);
  if (prop_cache_.empty()) create_caches(hamiltonian_->period());
}

// Builds the RF Hamiltonian of one state as the sum over channels of a * Fx - o * Fz, with a and o
// the real and imaginary parts of the state's entry. Phase is left out, as apply_row brings it in
// later.
template <class H>
void BasePMSPropagator<H>::make_H(BlockedMatrix<element_type>& Hrf, std::size_t state) const {
  Hrf.kill();
  const auto& records = pm_->channel_info();
  const Matrix<complex>& states = pm_->rf_states();
  for (std::size_t c = states.cols(); c-- > 0;) {
    const double a = real(states(state, c));
    // A channel with zero amplitude is skipped entirely, its offset included. If that holds for
    // all channels Hrf stays empty, which the fill methods read as "no RF".
    if (a == 0.0) continue;
    const PulseGeneratorBase* gen = records[c].generator;
    if (!gen) throw InternalError("make_H: missing PulseGenerator");
    const auto& Fx = gen->Fx();
    BlockedMatrix<element_type> term;
    // A real Fx is scaled element by element, which also converts it when element_type is complex.
    // A complex Fx cannot be stored in a real Hamiltonian, so that case throws.
    if (Fx.type() == 1) {
      term.create_like(Fx.template get<1>());
      const BaseList<double> src = Fx.template get<1>().row();
      BaseList<element_type> dst = term.row();
      for (std::size_t i = 0; i < src.size(); i++) dst(i) = element_type(a * src(i));
    } else {
      if constexpr (std::is_same_v<element_type, double>) {
        throw Failed("mlaHrf: complex RF Hamiltonian can't be used with real system Hamiltonian");
      } else {
        term = Fx.template get<2>();
        term.scale(a);
      }
    }
    const double o = imag(states(state, c));
    if (o != 0.0) {
      const ListList<double>& Fz = gen->Fz();
      for (std::size_t b = 0; b < term.size(); b++) {
        Matrix<element_type>& m = term(b);
        const BaseList<double> d = Fz(b);
        // Fz is diagonal, so only diagonal elements change. With o = 0.5 and Fz = (0.5, -0.5) they
        // shift by -0.25 and +0.25.
        for (std::size_t i = 0; i < m.rows(); i++) m(i, i) = m(i, i) + element_type(-o * d(i));
      }
    }
    if (!Hrf.size())
      Hrf.swap(term);
    else
      Hrf += term;
  }
}

// Stores one propagator per step of the period. Step i runs from i * sys_tick_ + origin_ for one
// sys_tick_, so with a 5 us step and zero origin, step 2 covers 10 to 15 us. Returns false if the
// budget allowed only some of the steps.
template <class H>
bool BasePMSPropagator<H>::fill_propagators(std::size_t state) {
  const BlockedMatrix<element_type>& Hrf = rf_[state];
  std::size_t k = nsys_;
  bool all = true;
  for (std::size_t i = 0; i < k; i++) {
    const double t1 = static_cast<double>(i) * sys_tick_ + origin_, t2 = t1 + sys_tick_;
    BlockedMatrix<complex> U;
    if (!Hrf.size())
      propagator_(U, *hamiltonian_, -1, t1, t2, dt_);
    else
      RF_propagator_(U, *hamiltonian_, Hrf, -1, t1, t2, dt_);
    if (!U.size())
      throw Failed("PhaseModulation: null propagator detected.  Integration time step too small?");
    // The size of an item is known only once the first propagator exists, so the budget is asked
    // here. reserve may lower k, which also shortens the loop; with k = 0 this state keeps an
    // empty cache.
    if (i == 0) {
      all = reserve(k, U.elements() * 16);
      if (k == 0) return all;
      prop_cache_[state].resize(k);
    }
    prop_cache_[state][i].swap(U);
  }
  return all;
}

// Stores eigenvectors and eigenvalues of system plus RF at the middle of each step: with a 10 us
// step and zero origin, at 5, 15 and 25 us. Propagators of any duration can then be formed from
// them without another diagonalisation.
template <class H>
bool BasePMSPropagator<H>::fill_eigenbasis(std::size_t state) {
  constexpr std::size_t per_element = std::is_same_v<element_type, double> ? 8 : 16;
  const BlockedMatrix<element_type>& Hrf = rf_[state];
  std::size_t k = nsys_;
  bool all = true;
  BlockedMatrix<element_type> S;
  for (std::size_t i = 0; i < k; i++) {
    const double t = (static_cast<double>(i) + 0.5) * sys_tick_ + origin_;
    if (hamiltonian_->empty())
      S = Hrf;
    else {
      (*hamiltonian_)(S, t);
      add_rf(S, Hrf);
    }
    if (i == 0) {
      // The claim counts the eigenvectors only, at 8 or 16 bytes an element; the eigenvalues are
      // not charged.
      all = reserve(k, S.elements() * per_element);
      if (k == 0) return all;
      eigval_cache_[state].resize(k);
      if constexpr (std::is_same_v<element_type, double>)
        eigvec_cache_r_[state].resize(k);
      else
        eigvec_cache_c_[state].resize(k);
    }
    if constexpr (std::is_same_v<element_type, double>)
      hermitian_eigensystem(eigvec_cache_r_[state][i], eigval_cache_[state][i], S);
    else
      hermitian_eigensystem(eigvec_cache_c_[state][i], eigval_cache_[state][i], S);
  }
  return all;
}

// Only spinning Hamiltonians are provided for, one class for each element type, so the eigenvector
// cache in use is fixed at compile time.
template class BasePMSPropagator<BlockedSpinningHamiltonian<double>>;
template class BasePMSPropagator<BlockedSpinningHamiltonian<complex>>;

}  // namespace korvex
