// The static spectra: amplitudes of a block pair and their lazy listing.
#include "korvex/NMR/StaticSpectrum"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/matrix_print"

namespace korvex {

// Lists the spectral lines of a block pair one at a time. An observe call fills the amplitude
// matrix, then start() resets the position and attaches the row and column frequencies. Each next
// call resumes at the stored position, skips zero amplitudes and returns an amplitude with its row
// frequency minus its column frequency. An optional window set by larmor is shared state that
// filters and shifts those frequencies.
void StaticBase_::larmor(double centre, double lo, double hi) {
  // Equal limits are refused because next_line reads range_min == range_max as "no window set".
  if (lo == hi) throw InvalidParameter("larmor: width cannot be zero");
  const double low = lo < hi ? lo : hi;
  const double high = lo < hi ? hi : lo;
  // The centre may lie on a limit. The negated test also refuses NaN, for which both comparisons
  // are false.
  if (!(low <= centre && centre <= high))
    throw InvalidParameter("larmor: larmor frequency outside range");
  range_min = low;
  range_max = high;
  larmor_freq = centre;
}

void StaticBase_::start() {
  const InhomoStash& r = row();
  const InhomoStash& c = col();
  // With either side unset there is nothing to list, so next_line returns false from its first
  // test.
  if (!r.isset() || !c.isset()) {
    position.finished = true;
    return;
  }
  position.reset(r.nstates(), c.nstates(), false);
  if (r.frequencies.empty() || c.frequencies.empty()) throw Undefined("Matrix<T>::row");
  row_frequencies.create(long(r.frequencies.cols()), const_cast<double*>(r.frequencies.vector()));
  col_frequencies.create(long(c.frequencies.cols()), const_cast<double*>(c.frequencies.vector()));
  clear_altered();
}

template <class T>
bool StaticBase_::next_line(const Matrix<T>& amplitudes, T& amplitude, double& frequency) {
  if (position.finished) return false;
  check_unaltered();
  const bool window = range_min != range_max;
  do {
    const std::size_t r = position.row, c = position.col;
    amplitude = amplitudes(r, c);
    // In a do-while loop, continue jumps to the condition, so position.next() still steps past the
    // zero element.
    if (amplitude == T(0.0)) continue;
    frequency = row_frequencies(r) - col_frequencies(c);
    if (!window) {
      // The position moves on before returning, so the next call starts at the following element.
      // The result is ignored because the current line is valid even if it is the last.
      position.next();
      return true;
    }
    // Both limits are exclusive, and accepted lines are given relative to the centre. With limits
    // 90 and 110 and centre 100, a line at 95 comes out as -5 and one at 110 is skipped.
    if (range_min < frequency && frequency < range_max) {
      frequency -= larmor_freq;
      position.next();
      return true;
    }
  } while (position.next());
  return false;
}

void StaticBase_::print(std::ostream& ostr) const {
  if (isdiagonal())
    ostr << "Diagonal:\n" << row();
  else
    ostr << "Rows:\n" << row() << "\nColumns:\n" << col();
  ostr << position;
}

void StaticSpectrum::observe(const Matrix<double>& sigma0, const Matrix<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  start();
}

void StaticSpectrum::observe(const Matrix<complex>& sigma0, const Matrix<complex>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  start();
}

void StaticSpectrum::observe(const BaseList<double>& sigma0, const BaseList<double>& detect) {
  transition_amplitudes(amplitudes, basis(), sigma0, detect, work_);
  start();
}

bool StaticSpectrum::next(complex& amplitude, double& frequency) {
  return next_line(amplitudes, amplitude, frequency);
}

void StaticSpectrumED::observe() {
  transition_amplitudes(amplitudes, basis(), work_);
  start();
}

void StaticSpectrumED::observe(const Matrix<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  start();
}

void StaticSpectrumED::observe(const Matrix<complex>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  start();
}

void StaticSpectrumED::observe(const BaseList<double>& op) {
  transition_amplitudes(amplitudes, basis(), op, work_);
  start();
}

bool StaticSpectrumED::next(double& amplitude, double& frequency) {
  return next_line(amplitudes, amplitude, frequency);
}

std::ostream& operator<<(std::ostream& ostr, const StaticSpectrum& obj) {
  obj.print(ostr);
  ostr << "Transition amplitudes:\n" << obj.amplitudes << '\n';
  return ostr << std::flush;
}

std::ostream& operator<<(std::ostream& ostr, const StaticSpectrumED& obj) {
  obj.print(ostr);
  ostr << "Transition amplitudes:\n" << obj.amplitudes << '\n';
  return ostr << std::flush;
}

}  // namespace korvex
