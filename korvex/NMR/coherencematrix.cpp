// Coherence-order masks over the density matrix.
#include "korvex/NMR/coherencematrix"

#include "korvex/Exceptions"
#include "korvex/List"

namespace korvex {

// Works as a filter on dest. An empty dest starts with every element true, while a filled one can
// only lose elements, so repeated calls with different Fz lists combine as a logical AND.
void coherencematrix(Matrix<bool>& dest, const BaseList<double>& Fz,
                     const BaseList<int>& coherences, int maxcoh) {
  const std::size_t n = Fz.size();
  if (n == 0) throw Failed("max: container is empty!");
  if (!dest.empty() && (dest.rows() != n || dest.cols() != n)) throw Mismatch("coherencematrix");
  // A maxcoh of 0 means that the limit is taken from the spread of Fz. Adding 0.5 before the cast
  // rounds to nearest, so values from -0.5 to 0.5 give 1.
  if (maxcoh == 0) {
    double lo = Fz[0], hi = Fz[0];
    for (std::size_t k = 1; k < n; k++) {
      if (Fz[k] < lo) lo = Fz[k];
      if (Fz[k] > hi) hi = Fz[k];
    }
    maxcoh = static_cast<int>(hi - lo + 0.5);
  }
  if (maxcoh < 0) throw InvalidParameter("coherencematrix: invalid coherence");
  // Orders from -maxcoh to maxcoh are shifted to start at index 0: with maxcoh 2, order -2 sits at
  // 0 and order 2 at 4.
  List<char> allowed(static_cast<long>(2 * maxcoh + 1), char(0));
  for (std::size_t k = 0; k < coherences.size(); k++) {
    const int c = coherences[k];
    if (c < -maxcoh || c > maxcoh) throw InvalidParameter("coherencematrix: invalid coherence");
    allowed[static_cast<std::size_t>(c + maxcoh)] = 1;
  }
  if (dest.empty()) dest.create(static_cast<long>(n), static_cast<long>(n), true);
  const int most = 2 * maxcoh;
  for (std::size_t r = 0; r < n; r++) {
    // maxcoh + Fz_r - Fz_c for integer and half-integer Fz.
    const int shifted = static_cast<int>(maxcoh + Fz[r] + 0.5);
    for (std::size_t c = 0; c < n; c++) {
      // With maxcoh 1, Fz_r = 0.5 and Fz_c = -0.5, shifted is 2 and 2.5 truncates to index 2,
      // which is order +1.
      const int index = static_cast<int>(shifted - Fz[c]);
      const bool ok = index >= 0 && index <= most && allowed[static_cast<std::size_t>(index)];
      dest(r, c) = dest(r, c) && ok;
    }
  }
}

Matrix<bool> coherencematrix(const basespin_system& sys, const BaseList<int>& coherences) {
  return coherencematrix(sys, std::size_t(0), coherences);
}

Matrix<bool> coherencematrix(const basespin_system& sys, std::size_t nucleus,
                             const BaseList<int>& coherences) {
  List<double> Fz;
  sys.mla_Fz(Fz, nucleus, 1.0);
  Matrix<bool> dest;
  coherencematrix(dest, Fz, coherences);
  return dest;
}

// Each nucleus has its own list of allowed orders and narrows the same mask, so an element
// survives only if all nuclei allow it. Without nuclei the result stays empty.
Matrix<bool> coherencematrix(const basespin_system& sys, const BaseList<std::size_t>& nuclei,
                             const ListList<int>& coherences) {
  if (nuclei.size() != coherences.rows()) throw Mismatch("coherencematrix");
  Matrix<bool> dest;
  for (std::size_t k = nuclei.size(); k--;) {
    List<double> Fz;
    sys.mla_Fz(Fz, nuclei[k], 1.0);
    coherencematrix(dest, Fz, coherences(k));
  }
  return dest;
}

Matrix<bool> coherencematrix(const basespin_system& sys, const BaseList<std::size_t>& nuclei,
                             const BaseList<int>& coherences) {
  if (nuclei.size() != coherences.size()) throw Mismatch("coherencematrix");
  Matrix<bool> dest;
  for (std::size_t k = nuclei.size(); k--;) {
    List<double> Fz;
    sys.mla_Fz(Fz, nuclei[k], 1.0);
    // Wraps the single order for this nucleus as a one-element list without copying it. The cast
    // is needed for the list's pointer argument, and the callee only reads through it.
    coherencematrix(dest, Fz, BaseList<int>(1, const_cast<int*>(&coherences[k])));
  }
  return dest;
}

}  // namespace korvex
