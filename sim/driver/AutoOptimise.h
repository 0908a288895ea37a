// sim/driver/AutoOptimise.h: the par directive autoopt, which before the main run refines
// calculation parameters by repeated whole runs until a run changes the result by less than a
// fraction of the first run's total intensity.
//
//   par {
//     maxdt 5
//     autoopt 0.01 maxdt              runs at 5, 2.5, 1.25 us ... and keeps the coarsest
//                                     value whose successor changed the result by < 1%
//     autoopt 0.05 gamma_angles -reset   restores gamma_angles after the search
//   }
//
// The values found are the list $autoopt_results, one per request in request order.
#ifndef QARVEL_DRIVER_AUTOOPTIMISE_H
#define QARVEL_DRIVER_AUTOOPTIMISE_H

#include "korvex/List"

class MasterObj;

// The parameters autoopt can refine (codes as stored in requests).
enum autoopt_kind : int {
  AUTOOPT_POWDERQUALITY = 1,
  AUTOOPT_GAMMA_ANGLES = 2,
  AUTOOPT_MAXDT = 4,
  AUTOOPT_CHEBYSHEV_ITERATIONS = 8,
  AUTOOPT_MAXJUMPDT = 16,
  AUTOOPT_STEPS_PER_ROTATION = 32,
};

// Request flags.
enum : int { AUTOOPT_RESET = 1 };

struct autoopt_request {
  int kind = 0;     // one autoopt_kind
  double stop = 0;  // 0 < stop < 1
  int flags = 0;    // AUTOOPT_RESET: the parameter goes back to its initial value
};

// A parameter cell that a search refines one step at a time; the cell is not owned.
template <class T>
class auto_opt_base {
 public:
  explicit auto_opt_base(T& target) : target_(&target) {}
  virtual ~auto_opt_base() = default;
  virtual void step() = 0;
  T get() const { return *target_; }
  void set(T value) { *target_ = value; }

 private:
  T* target_;
};

// Adds the increment; InvalidParameter "auto_opt_incr: increment can't be zero!" for 0.
template <class T>
class auto_opt_incr : public auto_opt_base<T> {
 public:
  auto_opt_incr(T& target, T increment);
  void step() override { this->set(this->get() + increment_); }

 private:
  T increment_;
};

// Multiplies by the factor; InvalidParameter "auto_opt_scale: scale factor can't be <0 or 1!"
// for a factor <= 0 or equal to 1.
template <class T>
class auto_opt_scale : public auto_opt_base<T> {
 public:
  auto_opt_scale(T& target, T factor);
  void step() override { this->set(this->get() * factor_); }

 private:
  T factor_;
};

extern template class auto_opt_incr<int>;
extern template class auto_opt_incr<unsigned long>;
extern template class auto_opt_scale<int>;
extern template class auto_opt_scale<double>;

// One search: runs the whole calculation from start on, stepping the parameter after each
// run, until a run differs from the one before by less than request.stop of the first run's
// norm, or the next step would exceed limit (0: none). Returns the value kept: the last one
// whose successor met the test, or the last one within the limit; the parameter is left at
// it, or at its value on entry under AUTOOPT_RESET. InvalidParameter "auto_opt: initial value
// exceeds maximum!" when the value on entry is beyond limit; input errors "Can't optimise
// empty spectrum!" (first run all zero) and "Calculation of chi2 failed - optimised parameter
// is probably out of range" (a difference that is not a number).
template <class T>
T auto_opt(MasterObj& master, auto_opt_base<T>& stepper, T start, const autoopt_request& request,
           const char* name, T limit);

extern template int auto_opt<int>(MasterObj&, auto_opt_base<int>&, int, const autoopt_request&,
                                  const char*, int);
extern template double auto_opt<double>(MasterObj&, auto_opt_base<double>&, double,
                                        const autoopt_request&, const char*, double);
extern template unsigned long auto_opt<unsigned long>(MasterObj&, auto_opt_base<unsigned long>&,
                                                      unsigned long, const autoopt_request&,
                                                      const char*, unsigned long);

// Enters autoopt (repeatable) into the par table.
void register_autoopt_directive();

// autoopt <stop fraction> powderquality|gamma_angles|maxdt|maxjumpdt|chebyshev_iterations|
//         steps_per_rotation [...] [-reset]
// The first use installs run_autoopt as the pre-run hook and creates $autoopt_results empty.
void parse_autoopt();

// The pre-run hook: the hook installed before, then every request in order; the values found
// become $autoopt_results.
void run_autoopt(MasterObj& master);

#endif
