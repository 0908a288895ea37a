// Sums over worker processes and double-double accumulation.
#include "sim/driver/WorkerSums.h"

#include <cstring>

#include "korvex/Exceptions"
#include "korvex/realcomplex"
#include "sim/processing/DataStore.h"

namespace {

// Two doubles handled as one value; the arithmetic below works on either.
using double_pair = double __attribute__((vector_size(16)));

// hi + lo exactly as s + e, without a condition on the magnitudes.
template <class T>
inline void two_sum(T a, T b, T& s, T& e) {
  s = a + b;
  const T bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// Adds the double-double (bhi, blo) to (hi, lo).
inline void add_dd(double& hi, double& lo, double bhi, double blo) {
  double s, e;
  two_sum(hi, bhi, s, e);
  e += lo + blo;
  hi = s + e;
  lo = e - (hi - s);
}

// Adds b to (hi, lo).
template <class T>
inline void add_d(T& hi, T& lo, T b) {
  T s, e;
  two_sum(hi, b, s, e);
  e += lo;
  hi = s + e;
  lo = e - (hi - s);
}

}  // namespace

void dd_sum::reset(size_t n) {
  if (n != n_ || values_.size() != 4 * n) {
    values_.create(static_cast<long>(4 * n));
    n_ = n;
  }
  double* const flat = values_.vector();
  for (size_t i = 0; i < 4 * n; i++) flat[i] = 0.0;
}

void dd_sum::add(const korvex::BaseList<korvex::complex>& values) {
  if (values.size() != n_) throw korvex::Mismatch("dd_sum::add", values.size(), n_);
  // The real and imaginary parts of a value together, in one pair.
  const double* const in = korvex::asdouble(values).vector();
  double* const hi = values_.vector();
  double* const lo = hi + 2 * n_;
  for (size_t i = 0; i < 2 * n_; i += 2) {
    double_pair h, l, b;
    std::memcpy(&h, hi + i, sizeof h);
    std::memcpy(&l, lo + i, sizeof l);
    std::memcpy(&b, in + i, sizeof b);
    add_d(h, l, b);
    std::memcpy(hi + i, &h, sizeof h);
    std::memcpy(lo + i, &l, sizeof l);
  }
}

void dd_sum::merge(const double* flat) {
  double* const hi = values_.vector();
  double* const lo = hi + 2 * n_;
  const double* const ohi = flat;
  const double* const olo = flat + 2 * n_;
  for (size_t i = 0; i < 2 * n_; i++) add_dd(hi[i], lo[i], ohi[i], olo[i]);
}

void dd_sum::round(korvex::BaseList<korvex::complex> dest) const {
  if (dest.size() != n_) throw korvex::Mismatch("dd_sum::round", dest.size(), n_);
  const double* const hi = values_.vector();
  const double* const lo = hi + 2 * n_;
  for (size_t i = 0; i < n_; i++)
    dest(i) = korvex::complex(hi[2 * i] + lo[2 * i], hi[2 * i + 1] + lo[2 * i + 1]);
}

size_t powder_chunk_steps(size_t nsteps) {
  constexpr size_t chunks = 256;
  return nsteps / chunks ? nsteps / chunks : 1;
}

void sum(korvex::Fork_controller& controller, DataStore& result, const DataStore& source) {
  result.duplicate_structure(source);
  controller.sum(result.row(), source.row());
}

void sum(korvex::Fork_controller& controller, DataStore& result, const DataStore& shape,
         const dd_sum& partial) {
  const korvex::BaseList<double> own = partial.flat();
  if (own.empty()) {
    // Nothing to hand over: the workers only end.
    if (!controller.join())
      throw korvex::Failed(
          "sum_join: at least one process terminated abnormally - calculation invalid");
    result = shape;
    return;
  }
  result.duplicate_structure(shape);
  korvex::List<double> plain(static_cast<long>(own.size()));
  controller.sum(korvex::BaseList<double>(plain), own);
  // Back in the controlling process after the join: the workers' partial sums stay in the
  // data block, worker k + 1 in slot k, for a merge in double-double.
  dd_sum total = partial;
  const double* const slots = static_cast<const double*>(controller.data_block().aligned());
  for (size_t k = 0; k + 1 < controller.nprocs(); k++) total.merge(slots + k * own.size());
  total.round(result.row());
}

void broadcast(korvex::Fork_controller&, ...) {
  throw korvex::InternalError("broadcast not implemented for Fork_controller");
}

bool reserve(korvex::Fork_controller& controller, size_t values) {
  return controller.ensuredata((controller.nprocs() - 1) * 16 * values, 16) != nullptr;
}
