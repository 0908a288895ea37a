// The observe forms of the inhomogeneous FIDs.
#include "korvex/NMR/BaseInhomoFID"

#include <ostream>

#include "korvex/matrix_print"

namespace korvex {

// The observe overloads take the same two steps: fill amplitudes in the current basis, with work_
// as scratch space, then bring the phases up to date through updatephases(). A new overload has to
// keep both.
void BaseInhomoFID::observe() {
  transition_amplitudes(amplitudes, basis(), work_);
  updatephases();
}

void BaseInhomoFID::observe(const Matrix<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void BaseInhomoFID::observe(const Matrix<complex>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

void BaseInhomoFID::observe(const BaseList<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  updatephases();
}

// With two operators, sigma0 is passed before detect; both have the same type here, so the
// compiler would not notice a swap.
void BaseInhomoFID::observe(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

void BaseInhomoFID::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

void BaseInhomoFID::observe(const BaseList<double>& sigma0, const BaseList<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  updatephases();
}

// The cast selects the base class printer; without it this operator would call itself endlessly.
std::ostream& operator<<(std::ostream& ostr, const BaseInhomoFID& obj) {
  return ostr << static_cast<const MASInhomoObj&>(obj) << "Transition matrix\n"
              << obj.amplitudes;
}

}  // namespace korvex
