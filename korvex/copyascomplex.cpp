// Copying pairs of doubles into complex elements.
#include "korvex/copyascomplex"

#include "korvex/Exceptions"

namespace korvex {

// Packs a flat list of re, im pairs into half as many complex elements, so 1 2 3 4 becomes 1+2i,
// 3+4i; an odd count throws Failed before d is changed.
void copyascomplex(List<complex>& d, const BaseList<double>& s) {
  const std::size_t n = s.size();
  if (n % 2) throw Failed("copyascomplex: odd number of data items");
  d.create(static_cast<long>(n / 2));
  const double* const from = s.vector();
  complex* const to = d.vector();
  for (std::size_t k = 0; k < n / 2; k++) to[k] = complex(from[2 * k], from[2 * k + 1]);
}

}  // namespace korvex
