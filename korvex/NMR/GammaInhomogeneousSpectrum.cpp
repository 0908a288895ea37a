// The gamma-averaged inhomogeneous spectra: amplitudes of a block pair, the folded sideband
// intensities of a state pair and their lazy listing.
#include "korvex/NMR/GammaInhomogeneousSpectrum"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/inhomogeneous_lines.h"
#include "korvex/matrix_print"

namespace korvex {

template <class T>
BaseGammaInhomo<T>::BaseGammaInhomo(int observations, int verbose_)
    : BaseMASInhomoSpectrum(observations, verbose_),
      pair_amplitude(0.0),
      mirror_amplitude(0.0),
      partner_amplitude(0.0),
      intensities(observations) {
  if (observations <= 0) throw Failed("Attempt to initial Gamma object with observations <=0!");
}

// The overloads differ only in the operator types: each fills amplitudes from the basis, with
// amplitude_work_ as scratch, and calls finish() once the amplitudes are in place. The requires
// clause limits this form to classes that take separate sigma0 and detect operators.
template <class T>
void BaseGammaInhomo<T>::observe(const Matrix<double>& sigma0, const Matrix<double>& detect)
  requires two_operators
{
  transition_amplitudes(amplitudes, basis(), sigma0, detect, amplitude_work_);
  finish();
}

template <class T>
void BaseGammaInhomo<T>::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect)
  requires two_operators
{
  transition_amplitudes(amplitudes, basis(), sigma0, detect, amplitude_work_);
  finish();
}

template <class T>
void BaseGammaInhomo<T>::observe(const BaseList<double>& sigma0, const BaseList<double>& detect)
  requires two_operators
{
  transition_amplitudes(amplitudes, basis(), sigma0, detect, amplitude_work_);
  finish();
}

// With no operator given, the amplitudes come from the basis alone.
template <class T>
void BaseGammaInhomo<T>::observe()
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), amplitude_work_);
  finish();
}

template <class T>
void BaseGammaInhomo<T>::observe(const Matrix<double>& op)
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), op, amplitude_work_);
  finish();
}

template <class T>
void BaseGammaInhomo<T>::observe(const Matrix<complex>& op)
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), op, amplitude_work_);
  finish();
}

template <class T>
void BaseGammaInhomo<T>::observe(const BaseList<double>& op)
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), op, amplitude_work_);
  finish();
}

// Folds the gamma_steps sideband amplitudes of one pair into nobs intensities. With S = 4 and G =
// 12, intensity 1 is the sum of the squared moduli of work(1), work(5) and work(9). The amplitudes
// must be made first, as the loop reads them from work.
template <class T>
void BaseGammaInhomo<T>::sideband_intensities(std::size_t r, std::size_t c) {
  sideband_amplitudes(r, c);
  const std::size_t S = nobs;
  // Limiting G to the length of work keeps the fold from reading past its end.
  const std::size_t G = gamma_steps < work.size() ? gamma_steps : work.size();
  intensities.create(static_cast<long>(S));
  for (std::size_t i = S; i-- > 0;) {
    double sum = 0.0;
    // Squares are added rather than amplitudes, so orders that fold onto the same sideband do not
    // interfere. An index i at or above G has no terms and gets 0.
    for (std::size_t k = i; k < G; k += S) sum += norm(work(k));
    intensities(i) = sum;
  }
}

template <class T>
bool BaseGammaInhomo<T>::next(T& amplitude, double& frequency) {
  return detail::next_inhomogeneous_line(*this, amplitude, frequency);
}

template <class T>
void BaseGammaInhomo<T>::add(List<T>& spectrum, std::size_t r, std::size_t c) {
  detail::add_inhomogeneous_pair(*this, spectrum, r, c);
}

template <class T>
std::ostream& operator<<(std::ostream& ostr, const BaseGammaInhomo<T>& obj) {
  if (obj.gamma_steps == 0) return ostr << "<unset>\n";
  // The cast selects the printer of the base part; streaming obj itself would call this same
  // function without end.
  ostr << static_cast<const BaseMASInhomoSpectrum&>(obj);
  ostr << "Gamma integration steps: " << obj.gamma_steps << '\n';
  return ostr << "Transition amplitudes:\n" << obj.amplitudes << '\n';
}

// The member definitions sit in this source file, so other translation units can link only against
// the types instantiated here. The stream operator is a template of its own and needs its own two
// lines.
template class BaseGammaInhomo<complex>;
template class BaseGammaInhomo<double>;
template std::ostream& operator<<(std::ostream&, const BaseGammaInhomo<complex>&);
template std::ostream& operator<<(std::ostream&, const BaseGammaInhomo<double>&);

}  // namespace korvex
