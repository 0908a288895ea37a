// The single-crystallite inhomogeneous spectra: amplitudes of a block pair and the lazy
// listing of their sidebands.
#include "korvex/NMR/InhomogeneousSpectrum"

#include <ostream>

#include "korvex/NMR/detail/inhomogeneous_lines.h"
#include "korvex/matrix_print"

namespace korvex {

// Each observe overload fills the amplitudes from the current basis and then calls finish, in that
// order. The requires clauses split the overloads by type: two operators here, one or none where
// two_operators is false. amplitude_work_ is scratch space shared by them.
template <class T>
void BaseSingleInhomo<T>::observe(const Matrix<double>& sigma0, const Matrix<double>& detect)
  requires two_operators
{
  transition_amplitudes(amplitudes, basis(), sigma0, detect, amplitude_work_);
  finish();
}

template <class T>
void BaseSingleInhomo<T>::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect)
  requires two_operators
{
  transition_amplitudes(amplitudes, basis(), sigma0, detect, amplitude_work_);
  finish();
}

template <class T>
void BaseSingleInhomo<T>::observe(const BaseList<double>& sigma0, const BaseList<double>& detect)
  requires two_operators
{
  transition_amplitudes(amplitudes, basis(), sigma0, detect, amplitude_work_);
  finish();
}

// With no operator given, the amplitudes come from the basis alone.
template <class T>
void BaseSingleInhomo<T>::observe()
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), amplitude_work_);
  finish();
}

template <class T>
void BaseSingleInhomo<T>::observe(const Matrix<double>& op)
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), op, amplitude_work_);
  finish();
}

template <class T>
void BaseSingleInhomo<T>::observe(const Matrix<complex>& op)
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), op, amplitude_work_);
  finish();
}

template <class T>
void BaseSingleInhomo<T>::observe(const BaseList<double>& op)
  requires(!two_operators)
{
  transition_amplitudes(amplitudes, basis(), op, amplitude_work_);
  finish();
}

// The line is handed back through the two reference arguments, and the return value is passed on
// from the shared stepping routine.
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
  // With no observation made there are no amplitudes to show.
  if (obj.nobs == 0) return ostr << "<unset>\n";
  // The cast selects the printing of the base class; without it this operator would call itself
  // without end.
  ostr << static_cast<const BaseMASInhomoSpectrum&>(obj);
  return ostr << "Transition amplitudes:\n" << obj.amplitudes << '\n';
}

// The member definitions are visible only here, so these two types are the ones other sources can
// link against. Only the observe overloads whose requires clause holds are instantiated.
template class BaseSingleInhomo<complex>;
template class BaseSingleInhomo<double>;
template std::ostream& operator<<(std::ostream&, const BaseSingleInhomo<complex>&);
template std::ostream& operator<<(std::ostream&, const BaseSingleInhomo<double>&);

}  // namespace korvex
