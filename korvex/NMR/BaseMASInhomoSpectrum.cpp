// The common part of the inhomogeneous MAS spectra: steps and transform, the start of a
// listing, and the sideband amplitudes of a state pair.
#include "korvex/NMR/BaseMASInhomoSpectrum"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/fft"

namespace korvex {

// The iteration starts out exhausted; reset() is what opens it.
BaseMASInhomoSpectrum::BaseMASInhomoSpectrum(int gamma_observations, int verbose_)
    : MASInhomoObj(static_cast<std::size_t>(gamma_observations), false, verbose_),
      scale(0.0),
      use_fft(false),
      exhausted(true),
      centre_frequency(0.0),
      partner_frequency(0.0),
      sideband_position(0),
      partner_pending(false) {}

void BaseMASInhomoSpectrum::set_steps(int n) {
  if (PeriodicObj::set_steps(n)) {
    // A power of two such as 8 uses the FFT; other counts such as 12 need a transform table and a
    // separate input buffer of that length.
    use_fft = ispowerof2(n);
    if (!use_fft) {
      dft_table.create(n);
      ft_create_table(dft_table, -1);
      dft_work.create(n);
    }
  }
  update_sideband_index();
}

// Brings the phases up to date before the state counts are read, then restarts at the first
// sideband and clears the altered mark.
void BaseMASInhomoSpectrum::reset() {
  updatephases();
  position.reset(row().nstates(), col().nstates(), isdiagonal());
  partner_pending = false;
  sideband_position = 0;
  exhausted = false;
  clear_altered();
}

// Column 0 of the propagators holds a frequency in its real part; the result is column state minus
// row state.
double BaseMASInhomoSpectrum::frequency_difference(std::size_t r, std::size_t c) {
  updatephases();
  return col().propagators(c, 0).re - row().propagators(r, 0).re;
}

void BaseMASInhomoSpectrum::sideband_amplitudes(std::size_t r, std::size_t c) {
  centre_frequency = frequency_difference(r, c);
  const Matrix<complex>& Pr = row().propagators;
  const Matrix<complex>& Pc = col().propagators;
  const std::size_t N = Pr.cols();
  if (Pc.cols() != N) throw Mismatch("sideband_amplitudes", N, Pc.cols());
  // The FFT runs in place while the DFT reads dft_work, so the amplitudes end up in work either
  // way.
  List<complex>& target = use_fft ? work : dft_work;
  target.create(static_cast<long>(N));
  // Element 0 of the rows holds the frequency, not a phase factor, so the first time step is set
  // to 1 and the loop stops at j = 1.
  if (N) target(0) = complex(1.0);
  for (std::size_t j = N; j-- > 1;) target(j) = Pr(r, j) * conj(Pc(c, j));
  if (use_fft)
    fft_ip(work, -1, 1.0);
  else
    ft(work, dft_work, dft_table);
}

std::ostream& operator<<(std::ostream& ostr, const BaseMASInhomoSpectrum& obj) {
  ostr << static_cast<const MASInhomoObj&>(obj) << obj.position;
  if (!obj.exhausted) ostr << "Sideband position: " << obj.sideband_position << '\n';
  return ostr;
}

}  // namespace korvex
