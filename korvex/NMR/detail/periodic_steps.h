// korvex/NMR/detail/periodic_steps.h: what the periodic FIDs share when they store the
// propagators of a period.
#ifndef KORVEX_NMR_DETAIL_PERIODIC_STEPS_H
#define KORVEX_NMR_DETAIL_PERIODIC_STEPS_H

#include <cstddef>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/complex"

namespace korvex::detail {

inline const char* const periodic_create_message = "MultiMatrix<T> create from list of Matrix<T>";

// The number of steps of a period of n propagators; n must not be 0.
inline int step_count(std::size_t n) {
  if (!n) throw InvalidParameter("PeriodicObj: number of steps must be non-zero");
  return static_cast<int>(n);
}

// FID += c at every point.
inline void add_constant(BaseList<complex> FID, complex c) {
  complex* const data = FID.vector();
  for (std::size_t j = 0; j < FID.size(); j++) data[j] += c;
}

}  // namespace korvex::detail

#endif
