// The single-crystallite inhomogeneous spectra: amplitudes of a block pair and the lazy
// listing of their sidebands.
#include "korvex/NMR/InhomogeneousSpectrum"

#include <ostream>

#include "korvex/NMR/detail/inhomogeneous_lines.h"
#include "korvex/matrix_print"

namespace korvex {

template <class T>
bool BaseSingleInhomo<T>::next(complex& amplitude, double& frequency) {
  return detail::next_inhomogeneous_line(*this, amplitude, frequency);
}

template <class T>
void BaseSingleInhomo<T>::add(List<complex>& spectrum, std::size_t r, std::size_t c) {
  detail::add_inhomogeneous_pair(*this, spectrum, r, c);
}

template <class T>
std::ostream& operator<<(std::ostream& ostr, const BaseSingleInhomo<T>& obj) {
  if (obj.nobs == 0) return ostr << "<unset>\n";
  ostr << static_cast<const BaseMASInhomoSpectrum&>(obj);
  return ostr << "Transition amplitudes:\n" << obj.amplitudes << '\n';
}

template class BaseSingleInhomo<complex>;
template class BaseSingleInhomo<double>;
template std::ostream& operator<<(std::ostream&, const BaseSingleInhomo<complex>&);
template std::ostream& operator<<(std::ostream&, const BaseSingleInhomo<double>&);

}  // namespace korvex
