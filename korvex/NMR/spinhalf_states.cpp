// Magnetisation subspaces of spin-1/2 product states.
#include "korvex/NMR/spinhalf_states"

#include <cmath>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// States of the low c bits with k bits still to set, those without bit c-1 first.
void place_bits(List<std::size_t>& states, std::size_t pattern, std::size_t k, std::size_t c) {
  if (k == 0) {
    states.push_back(pattern);
    return;
  }
  if (k == c) {
    states.push_back(pattern | ((std::size_t(1) << c) - 1));
    return;
  }
  place_bits(states, pattern, k, c - 1);
  place_bits(states, pattern | (std::size_t(1) << (c - 1)), k - 1, c - 1);
}

}  // namespace

int getmz2(double mz) {
  const double twice = 2.0 * mz;
  if (!(std::fabs(twice) < 1e9))
    throw InvalidParameter("getmz2: mz must be an integer or half-integer");
  const int t = static_cast<int>(twice);
  if (std::fabs(twice - t) > 1e-4)
    throw InvalidParameter("getmz2: mz must be an integer or half-integer");
  return t;
}

List<std::size_t> mzstates(std::size_t n, double mz) {
  const int mz2 = getmz2(mz);
  if (n > max_spinhalf_spins) throw InvalidParameter("mzstates: too many spins");
  const int excess = static_cast<int>(n) - mz2;
  if (excess < 0 || excess > 2 * static_cast<int>(n) || excess % 2)
    throw InvalidParameter("mzstates: mz out of range");
  List<std::size_t> states;
  place_bits(states, 0, static_cast<std::size_t>(excess / 2), n);
  return states;
}

}  // namespace korvex
