// korvex/NMR/detail/inhomogeneous_lines.h: the line stream and the sideband addition that
// the inhomogeneous MAS spectra share; they differ only in the sideband data of a state
// pair (complex amplitudes, or real gamma-averaged intensities).
#ifndef KORVEX_NMR_DETAIL_INHOMOGENEOUS_LINES_H
#define KORVEX_NMR_DETAIL_INHOMOGENEOUS_LINES_H

#include <cstddef>

#include "korvex/BaseList"
#include "korvex/Exceptions"
#include "korvex/List"
#include "korvex/NMR/PairPosition"
#include "korvex/complex"
#include "korvex/detail/element_ops.h"

namespace korvex::detail {

template <class T>
bool is_zero_amplitude(const T& a) noexcept {
  return a == T(0.0);
}

// The next line of obj (a spectrum with amplitudes, pair_amplitude, mirror_amplitude,
// partner_amplitude and the BaseMASInhomoSpectrum state, whose sideband_data(r, c) computes
// and returns the S sideband values of a state pair and sideband_data() returns them
// again). Writes nothing when it returns false.
template <class Spectrum, class Line>
bool next_inhomogeneous_line(Spectrum& obj, Line& amplitude, double& frequency) {
  if (obj.exhausted) return false;
  obj.check_unaltered();
  if (obj.partner_pending) {
    obj.partner_pending = false;
    amplitude = obj.partner_amplitude;
    frequency = obj.partner_frequency;
    return true;
  }
  PairPosition& pos = obj.position;
  const std::size_t k = obj.sideband_position;
  if (k == 0) {
    if (pos.finished) {
      obj.exhausted = true;
      return false;
    }
    const bool diagonal = pos.diagonal;
    while (is_zero_amplitude(obj.amplitudes(pos.row, pos.col)) &&
           (!diagonal || is_zero_amplitude(obj.amplitudes(pos.col, pos.row))))
      if (!pos.next()) return false;
    obj.pair_amplitude = obj.amplitudes(pos.row, pos.col);
    obj.sideband_data(pos.row, pos.col);
    obj.pair_amplitude *= obj.scale;
    if (diagonal) obj.mirror_amplitude = obj.amplitudes(pos.col, pos.row) * obj.scale;
    pos.next();
  }
  const auto& X = obj.sideband_data();
  const std::size_t S = obj.nobs;
  std::size_t a;
  if (obj.sideband_restricted) {
    a = std::size_t(obj.sideband_index);
  } else {
    a = k;
    obj.sideband_position = k + 1 == S ? 0 : k + 1;
  }
  const double nu = obj.cycle_frequency();
  const Line line = obj.pair_amplitude * X(a);
  const double line_frequency = nu * double(S - a) - obj.centre_frequency;
  if (obj.isdiagonal()) {
    obj.partner_frequency = nu * double(a) + obj.centre_frequency;
    obj.partner_amplitude = obj.mirror_amplitude * conj_of(X(a));
    if (is_zero_amplitude(obj.pair_amplitude)) {
      amplitude = obj.partner_amplitude;
      frequency = obj.partner_frequency;
      return true;
    }
    obj.partner_pending = true;
  }
  amplitude = line;
  frequency = line_frequency;
  return true;
}

// spectrum(j) += scale amplitudes(row, col) X(j) over the S sidebands of the pair; ends any
// listing in progress.
template <class Spectrum, class U>
void add_inhomogeneous_pair(Spectrum& obj, List<U>& spectrum, std::size_t row, std::size_t col) {
  const std::size_t S = obj.nobs;
  if (spectrum.empty()) spectrum.create(static_cast<long>(S), U(0.0));
  if (row >= obj.position.rows || col >= obj.position.cols)
    throw BadIndex("InhomogeneousSpectrum::add");
  if (spectrum.size() != S) throw Mismatch("InhomogeneousSpectrum::add");
  obj.position.finished = true;
  obj.sideband_position = 0;
  obj.partner_pending = false;
  auto a = obj.amplitudes(row, col);
  if (is_zero_amplitude(a)) return;
  const auto& X = obj.sideband_data(row, col);
  a *= obj.scale;
  if (X.size() == 0) throw Undefined("Mla<N,0,N>");
  if (X.size() != spectrum.size()) throw Mismatch("Mla<N,0,N>");
  for (std::size_t j = 0; j < S; j++) spectrum(j) += a * X(j);
}

}  // namespace korvex::detail

#endif
