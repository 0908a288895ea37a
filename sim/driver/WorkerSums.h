// sim/driver/WorkerSums.h: sums of data sets over the worker processes of a parallel run, and
// the double-double accumulation that makes a powder sum independent of how the steps are
// split between processes.
#ifndef QARVEL_DRIVER_WORKERSUMS_H
#define QARVEL_DRIVER_WORKERSUMS_H

#include <cstddef>

#include "korvex/BaseList"
#include "korvex/Fork_controller"
#include "korvex/List"
#include "korvex/complex"

class DataStore;

// Per-value sums of about 106 bits (a high and a low double per real and imaginary part),
// rounded to doubles once at the end. Adding the same values in the same order gives the
// same sum whatever partial sums were merged on the way, except for ties below 2^-100.
class dd_sum {
 public:
  // n complex values, all 0; storage is kept when n does not change.
  void reset(size_t n);
  size_t size() const { return n_; }
  // values must have size() elements (Mismatch "dd_sum::add").
  void add(const korvex::BaseList<korvex::complex>& values);
  // Adds another sum given by its flat form.
  void merge(const double* flat);
  // The sums rounded to doubles; dest must have size() elements (Mismatch "dd_sum::round").
  void round(korvex::BaseList<korvex::complex> dest) const;
  // 4 size() doubles: the high parts, then the low parts, real and imaginary interleaved.
  const korvex::BaseList<double> flat() const { return values_; }

 private:
  size_t n_ = 0;
  korvex::List<double> values_;
};

// The number of steps in each chunk of a run of nsteps steps (at least 1): the chunks are
// summed plainly, step by step, and their sums in double-double, so they depend on the
// step count alone, never on the number of workers; some 256 chunks leave work to deal out
// to every worker and make the double-double additions rare.
size_t powder_chunk_steps(size_t nsteps);

// result takes the structure of source and, in the controlling process, the sum of the flat
// values of source over all processes; a worker ends in the controller's sum. The
// controller's errors pass through ("sum_join: ...").
void sum(korvex::Fork_controller& controller, DataStore& result, const DataStore& source);
// result takes the structure of shape and, in the controlling process, the partial sums of
// all processes merged in process order and rounded once; a worker ends there.
void sum(korvex::Fork_controller& controller, DataStore& result, const DataStore& shape,
         const dd_sum& partial);

// InternalError "broadcast not implemented for Fork_controller".
[[noreturn]] void broadcast(korvex::Fork_controller& controller, ...);

// Asks for the shared data block of one 16-byte slot per value and worker; true when it is
// there.
bool reserve(korvex::Fork_controller& controller, size_t values);

#endif
