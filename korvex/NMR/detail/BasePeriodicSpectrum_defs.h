// korvex/NMR/detail/BasePeriodicSpectrum_defs.h: the template members of the periodic
// spectrum base.
#ifndef KORVEX_NMR_DETAIL_BASEPERIODICSPECTRUM_DEFS_H
#define KORVEX_NMR_DETAIL_BASEPERIODICSPECTRUM_DEFS_H

#include <type_traits>

namespace korvex {

// Turns the frequencies and overlaps of row and column stashes into a stream of spectral lines, a
// set of sidebands for each transition. The number of steps fixes the transform and the sideband
// index, observe fills the detection table, and both end in reset, which restarts the stream. next
// then walks the transitions with the row running fastest, while mla_transition adds one
// transition's intensities to a caller's array without moving the walk.
template <class T>
void BasePeriodicSpectrum<T>::set_steps(int n) {
  if (PeriodicObj::set_steps(n)) {
    // The transform length follows the mode: all n steps with the gamma transform, otherwise nobs.
    // A length of 16 takes the FFT, while 12 needs the table and work space made here.
    const std::size_t L = gamma_transform ? std::size_t(n) : nobs;
    use_fft = ispowerof2(static_cast<int>(L));
    if (!use_fft && L > 0) {
      dft_work.create(static_cast<long>(L));
      dft_table.create(static_cast<long>(L));
      ft_create_table(dft_table, -1);
    }
    if (sideband_restricted) fix_sideband();
  }
  reset();
}

template <class T>
void BasePeriodicSpectrum<T>::fix_sideband() {
  const int h = static_cast<int>(nobs / 2);
  if (sideband > h || sideband < -h)
    throw InvalidParameter("BasePeriodicSpectrum: sideband out of range");
  // Negative sidebands wrap to the top of the range: with nobs 8, sideband 3 has index 3 and -3
  // has index 5, while 4 and -4 share index 4.
  sideband_index = sideband >= 0 ? std::size_t(sideband) : nobs - std::size_t(-sideband);
}

// Before the steps are known the value is only stored, and set_steps checks it later. A value out
// of range restores the former setting before the exception leaves.
template <class T>
void BasePeriodicSpectrum<T>::set_sideband(int s) {
  const bool was_restricted = sideband_restricted;
  const int was = sideband;
  sideband_restricted = true;
  sideband = s;
  if (nobs) {
    try {
      fix_sideband();
    } catch (...) {
      sideband_restricted = was_restricted;
      sideband = was;
      throw;
    }
  }
}

template <class T>
void BasePeriodicSpectrum<T>::check_stashes(const char* operation) const {
  if (empty()) throw Failed("observe: propagators not defined");
  const std::size_t nr = row_stash().steps();
  const std::size_t nc = col_stash().steps();
  if (nr != nc) throw Mismatch(operation, nr, nc);
}

template <class T>
void BasePeriodicSpectrum<T>::observe() {
  check_stashes("observe");
  detail::periodic_overlap(detect_table, row_stash(), col_stash());
  reset();
}

template <class T>
void BasePeriodicSpectrum<T>::reset() {
  altered_ = false;
  if (empty()) {
    exhausted = true;
    return;
  }
  rows = row_dimension();
  cols = col_dimension();
  row = col = position = 0;
  exhausted = false;
  unit_frequency = 1.0 / period;
}

template <class T>
bool BasePeriodicSpectrum<T>::step_transition() {
  position = 0;
  if (++row != rows) return true;
  row = 0;
  if (++col != cols) return true;
  exhausted = true;
  return false;
}

template <class T>
bool BasePeriodicSpectrum<T>::next(T& amplitude, double& freq) {
  if (exhausted) return false;
  check_unaltered();
  // Position 0 marks a new transition, whose factors are worked out once and serve its later
  // sidebands. Transitions without factors are passed over.
  if (position == 0) {
    while (!transition_factors(row, col))
      if (!step_transition()) return false;
  }
  const double c = cycle_frequency();
  if (sideband_restricted) {
    amplitude = intensities(sideband_index);
    freq = centre_frequency + double(nobs - sideband_index) * c;
    step_transition();
    return true;
  }
  const std::size_t k = position;
  amplitude = intensities(k);
  // Frequencies fall as k rises: with nobs 4 the lines lie 4, 3, 2 and 1 times c above
  // centre_frequency.
  freq = centre_frequency + double(nobs - k) * c;
  if (++position == nobs) step_transition();
  return true;
}

template <class T>
double BasePeriodicSpectrum<T>::frequency(std::size_t r, std::size_t c) const {
  return (col_stash().frequencies(c) - row_stash().frequencies(r)) * unit_frequency;
}

template <class T>
double BasePeriodicSpectrum<T>::frequency(std::size_t r, std::size_t c, std::size_t k) const {
  if (k >= nobs) throw BadIndex("frequency");
  return double(k) * cycle_frequency() + frequency(r, c);
}

// The result lands in data after the FFT but in dest after the table transform, so the caller must
// look at use_fft to find it.
template <class T>
void BasePeriodicSpectrum<T>::transform_into(BaseList<complex>& dest, BaseList<complex>& data) {
  if (use_fft)
    fft_ip(data, -1);
  else
    ft(dest, data, dft_table);
}

template <class T>
template <class Dest, class Scale>
void BasePeriodicSpectrum<T>::mla_transition(Dest& dest, Scale scale, std::size_t r,
                                             std::size_t c) {
  if (!transition_factors(r, c)) return;
  const std::size_t n = intensities.size();
  if (n == 0) throw Undefined("Mla<N,0,N>");
  if (dest.size() == 0) {
    if constexpr (requires { dest.create(long(n)); })
      dest.create(static_cast<long>(n));
    else
      throw Mismatch("Mla<N,0,N>");
    // A newly created destination is zeroed first because the loops below only add to it.
    for (std::size_t k = 0; k < n; k++) dest(k) = 0.0;
  } else if (dest.size() != n) {
    throw Mismatch("Mla<N,0,N>");
  }
  if constexpr (std::is_same_v<Scale, complex>) {
    if (scale.imag() == 0.0) {
      const double s = scale.real();
      for (std::size_t k = 0; k < n; k++) dest(k) += s * intensities(k);
      return;
    }
  }
  for (std::size_t k = 0; k < n; k++) dest(k) += scale * intensities(k);
}

}  // namespace korvex

#endif
