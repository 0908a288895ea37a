// The MAS inhomogeneous object: steps, sideband restriction, phases, stored frequencies and
// explicit propagators, and the lazy update of the stashes.
#include "korvex/NMR/MASInhomoObj"

#include <cmath>
#include <numbers>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/DynamicPhase"
#include "korvex/detail/angles.h"
#include "korvex/matrix_print"

namespace korvex {

namespace {

using detail::two_pi;

[[noreturn]] void throw_zero_phases() {
  throw InvalidParameter("MASInhomoObj: phases vector has zero size!");
}

int unchecked_step_count(std::size_t n) { return static_cast<int>(n); }

}  // namespace

// The static object is built on the first call, so later callers raise the same warning.
Warning<Failed>& time_domain_period_warning() {
  static StaticWarning<Warning<Failed>> warning(
      "set_Us: period specified for time domain propagation is ignored", &warning_root, 3);
  return *warning;
}

// An index of -1 marks that no sideband position has been worked out yet.
MASInhomoObj::MASInhomoObj(std::size_t gamma_observations, bool time_domain_, int verbose_)
    : PeriodicObj(gamma_observations, verbose_),
      time_domain(time_domain_),
      sideband_restricted(false),
      sideband(0),
      sideband_index(-1) {}

// The count in force is gamma_steps when isgamma is set and nobs otherwise. Repeating it
// invalidates nothing, so it passes even while explicit propagators are held. A non-positive n
// skips the explicit check and is refused by the base setter.
void MASInhomoObj::set_steps(int n) {
  // A refused invalidation leaves the count as it was.
  if (n > 0 && static_cast<std::size_t>(n) != (isgamma ? gamma_steps : nobs)) check_explicit();
  if (PeriodicObj::set_steps(n)) invalidate();
  if (sideband_restricted) throw InternalError("set_steps");
}

// Maps a signed sideband to its place in a list of n, with negative orders wrapped to the upper
// end. For n = 8, sideband 2 gives 2 and -1 gives 7; 4 and -4 both give 4.
std::ptrdiff_t MASInhomoObj::sideband_position_of(int s, std::size_t n) {
  const long h = static_cast<long>(n / 2);
  if (s < -h || s > h) throw InvalidParameter("BaseMASInhomoSpectrum: sideband out of range");
  return s >= 0 ? s : static_cast<std::ptrdiff_t>(n) + s;
}

// Fills in the position that set_sideband left at -1 because nobs was still zero, and needs nobs
// to be set.
void MASInhomoObj::update_sideband_index() {
  if (sideband_restricted) sideband_index = sideband_position_of(sideband, nobs);
}

void MASInhomoObj::set_sideband(int s) {
  if (time_domain) throw Failed("Cannot restrict sideband for time-domain propagation");
  // The index is computed before the members change, so an out-of-range sideband leaves the
  // earlier restriction intact.
  const std::ptrdiff_t index = nobs ? sideband_position_of(s, nobs) : -1;
  sideband_restricted = true;
  sideband = s;
  sideband_index = index;
}

// Time-domain mode keeps the accumulated phases as given. Otherwise each row is split into a mean
// frequency in column 0 and the periodic remainder in the other columns.
void MASInhomoObj::store_phases(const Matrix<double>& acc, std::size_t rows, std::size_t cols,
                                double period_) {
  if (!time_domain && !(period_ > 0.0))
    throw InvalidParameter("PeriodicObj: period cannot be <0");
  invalidate();
  if (time_domain) {
    phases = acc;
  } else {
    set_period(period_);
    phases.create(static_cast<long>(rows), static_cast<long>(cols));
    const double n = double(cols);
    for (std::size_t k = 0; k < rows; k++) {
      // The last column holds the phase g of a whole period. Removing the linear share j*g/n
      // leaves the deviation from steady evolution: accumulated phases 1, 3, 5, 4 give g = 4 and
      // remainders 0, 1, 2 in columns 1 to 3.
      const double g = acc(k, cols - 1);
      phases(k, 0) = g / (-two_pi * period_);
      for (std::size_t j = 1; j < cols; j++) phases(k, j) = acc(k, j - 1) - double(j) * g / n;
    }
  }
  set_steps(unchecked_step_count(cols));
}

void MASInhomoObj::set_phases(const Matrix<double>& acc, double period_) {
  if (!time_domain && (acc.empty() || acc.cols() == 0)) throw_zero_phases();
  store_phases(acc, acc.rows(), acc.cols(), period_);
}

void MASInhomoObj::set_phases(const BaseList<double>& acc, double period_) {
  if (acc.empty()) throw_zero_phases();
  const Matrix<double> row(1, static_cast<long>(acc.size()), acc.vector(), mxflag::nondynamic);
  store_phases(row, 1, acc.size(), period_);
}

// Builds one row per DynamicPhase in the layout that store_phases leaves. Each entry must have the
// same number of observations and the same absolute speed, because the object has one step count
// and one period.
void MASInhomoObj::set_phases(const BaseList<DynamicPhase>& dps) {
  if (dps.empty()) throw_zero_phases();
  const std::size_t c = dps[0].observations();
  if (!c) throw Failed("MASInhomoObj: number of sampling steps unset");
  invalidate();
  phases.create(static_cast<long>(dps.size()), static_cast<long>(c));
  const double speed = std::abs(dps[0].speed());
  for (std::size_t i = 0; i < dps.size(); i++) {
    const DynamicPhase& dp = dps[i];
    if (dp.observations() != c)
      throw Mismatch("MASInhomObj: number of phase steps is not consistent");
    const double a = dp.step(), nu = dp.B0();
    const List<double>& p = dp.phases();
    const std::size_t L = p.size();
    // A shorter offset list repeats around the cycle: with two offsets, step 3 uses offset 1. An
    // empty list counts as zero offset.
    auto offset = [&](std::size_t j) { return L ? p(j % L) : 0.0; };
    double* const out = phases.vector(i);
    if (time_domain) {
      // Column 0 holds the isotropic phase of the full cycle here, whereas frequency mode stores
      // the frequency itself and leaves the linear term out of the later columns.
      out[0] = double(c) * a * nu;
      for (std::size_t j = 1; j < c; j++) out[j] = double(j) * a * nu + offset(j);
    } else {
      out[0] = nu;
      for (std::size_t j = 1; j < c; j++) out[j] = offset(j);
    }
    // Speeds are compared by magnitude, so opposite signs of rotation may be mixed, but the
    // magnitudes must agree exactly.
    if (i && std::abs(dp.speed()) != speed) throw Mismatch("phases: rotor speeds must be equal!");
    set_period(1.0 / speed);
  }
  set_steps(unchecked_step_count(c));
}

// Replaces one side's frequencies, yet invalidate marks both sides for recalculation. The
// transform is cleared because the frequencies now arrive without one.
void MASInhomoObj::set_H(char which, const Matrix<double>& F) {
  invalidate();
  InhomoStash& stash = select(which);
  stash.transform.clear();
  stash.frequencies = F;
  stash.propagators_valid = false;
  stash.explicit_propagators = false;
}

void MASInhomoObj::set_H(const Matrix<double>& F) {
  invalidate();
  InhomoStash& stash = select();
  stash.transform.clear();
  stash.frequencies = F;
  stash.propagators_valid = false;
  stash.explicit_propagators = false;
}

// Us carries one row per step. If the other side already holds explicit propagators, the row count
// must match the current one, since a change makes set_steps throw.
void MASInhomoObj::set_Us(char which, const Matrix<complex>& Us, double period_) {
  if (Us.empty()) throw Undefined("set_Us");
  set_steps(unchecked_step_count(Us.rows()));
  select(which).set_Us(Us, period_);
}

void MASInhomoObj::set_Us(const Matrix<complex>& Us, double period_) {
  if (Us.empty()) throw Undefined("set_Us");
  // Frequency mode cannot go on without a period, and set_period also refuses a negative one. In
  // time-domain mode a non-zero period raises the warning and is replaced by zero before the stash
  // sees it.
  if (!time_domain) {
    if (period_ == 0.0) throw Failed("set_Us: must specify period for frequency domain propagation");
    set_period(period_);
  } else if (period_ != 0.0) {
    time_domain_period_warning().raise();
    period_ = 0.0;
  }
  set_steps(unchecked_step_count(Us.rows()));
  select().set_Us(Us, period_);
}

void MASInhomoObj::check_explicit() const {
  if (row().holds_explicit() || col().holds_explicit())
    throw Failed("Can't set H/phases if propagators are being set explicitly");
}

// The check comes first, so a refusal leaves both validity flags untouched.
void MASInhomoObj::invalidate() {
  check_explicit();
  row().propagators_valid = false;
  col().propagators_valid = false;
}

// Recalculates just the stashes whose propagators are marked invalid; this is where the work
// deferred by invalidate gets done. Both sides must be set first.
void MASInhomoObj::updatephases() {
  InhomoStash& R = row();
  InhomoStash& C = col();
  if (!R.isset() || !C.isset()) throw Failed("MASInhomoObj: Hamiltonian(s)/phases not set");
  if (!R.propagators_valid) R.updatephases(phases, time_domain);
  if (!C.propagators_valid) C.updatephases(phases, time_domain);
}

// A diagonal store is printed once, through its row stash.
std::ostream& print_stashes(std::ostream& ostr, const SwapStore<InhomoStash>& store) {
  if (store.isdiagonal()) return ostr << "Diagonal:\n" << store.row();
  return ostr << "Rows:\n" << store.row() << "\nColumns:\n" << store.col();
}

std::ostream& operator<<(std::ostream& ostr, const MASInhomoObj& obj) {
  print_stashes(ostr, obj);
  if ((obj.isgamma ? obj.gamma_steps : obj.nobs) == 0) return ostr << "<unset>\n";
  return ostr << "Dynamic phases: " << obj.phases << '\n';
}

}  // namespace korvex
