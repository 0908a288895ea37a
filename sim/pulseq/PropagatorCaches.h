// sim/pulseq/PropagatorCaches.h: the per-row propagator caches of a cycled sequence list:
// the sequential-power cache of the row's base propagator U, which turns regularly
// increasing powers of U into one product each, and the same-duration cache of a stretch
// shorter than the period (the remainder of a propfor).
//
//   cache.set(master, U, t, period);
//   if (cache.isvalid(master, t2, period)) U5 = cache.power(master, 5, t2, period);
#ifndef QARVEL_PULSEQ_PROPAGATORCACHES_H
#define QARVEL_PULSEQ_PROPAGATORCACHES_H

#include <cstddef>

#include "korvex/BlockedMatrix"
#include "korvex/complex"

class MasterObj;

class Usequentialcache {
 public:
  // U (from t, lasting period seconds) as the base; no powers kept.
  void set(const MasterObj& master, const korvex::BlockedMatrix<korvex::complex>& U, double t, double period);
  // Set, the rotor phase at t within the phase tolerance of the stored one, the master's
  // rotor angle unchanged and the periods within the timing tolerance; the reason of a
  // rejection under detailed general traces.
  bool isvalid(const MasterObj& master, double t, double period) const;
  // U^n when kept (n 1, the last power or the last increment), else null. Failed
  // "Usequentialcache used before initialisation" when empty; n = 0: InvalidParameter
  // "Usequentialcache::find".
  const korvex::BlockedMatrix<korvex::complex>* find(size_t n) const;
  // U^n, one product from the last power when n steps on from it, and kept as the last
  // power. Unless -nochecks, an invalid cache: Failed "Usequentialcache used improperly".
  // Powers not asked for in increasing order, or not regularly incremented, warn once.
  const korvex::BlockedMatrix<korvex::complex>& power(const MasterObj& master, size_t n, double t, double period);
  bool empty() const { return !set_; }
  void clear() { *this = Usequentialcache(); }
  // Matrix products and direct powers computed so far.
  size_t products() const { return products_; }
  size_t direct_powers() const { return direct_powers_; }

 private:
  korvex::BlockedMatrix<korvex::complex> slots_[3];  // U, U^last, U^increment
  size_t last_ = 0;
  size_t increment_ = 0;
  double rotor_angle_ = 0.0;
  double phase_ = 0.0;  // degrees
  double period_ = 0.0;
  bool set_ = false;
  size_t products_ = 0;
  size_t direct_powers_ = 0;
};

class Udurationcache {
 public:
  void set(const korvex::BlockedMatrix<korvex::complex>& U, const MasterObj& master, double t, double T);
  // The duration within the timing tolerance, the rotor phase at t within the phase
  // tolerance and the rotor angle unchanged; never when empty. The reason of a rejection
  // under detailed general traces.
  bool isvalid(const MasterObj& master, double t, double T) const;
  const korvex::BlockedMatrix<korvex::complex>& propagator() const { return U_; }
  bool empty() const { return !set_; }
  void clear() { *this = Udurationcache(); }

 private:
  korvex::BlockedMatrix<korvex::complex> U_;
  double phase_ = 0.0;
  double duration_ = 0.0;
  double rotor_angle_ = 0.0;
  bool set_ = false;
};

#endif
