/*
 * Groups the spin states of a periodic crystal, held as bit patterns, into orbits under
 * translation by one cell, and projects matrix elements between orbits onto the translation
 * eigenvalues k. Construction checks the sizes, fills the scale, phase and pattern tables, then
 * finds the orbits and lastly the reverse lookup from a state to its orbit and position. Those
 * tables serve two routes to the same projection: one adds a single element to all k at once, the
 * other reduces a whole orbit-by-orbit matrix for one nonzero k. The free functions at the end sum
 * an array over repeated permutations and invert an index list.
 */
#include "korvex/NMR/CrystalSymmetrise"

#include <cmath>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/basespin_system"
#include "korvex/ScratchList"
#include "korvex/detail/angles.h"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace korvex {

namespace {

using detail::two_pi;

// These overloads let one template body serve real and complex matrices.
complex as_complex(double x) { return complex(x); }
complex as_complex(const complex& z) { return z; }

}  // namespace

// Both factors are tested as well as their product, since the unsigned product is formed first and
// could have wrapped to a small number.
CrystalSymmetriseBase::CrystalSymmetriseBase(std::size_t ncells, std::size_t nspins_cell,
                                             std::size_t neigs, int flags)
    : neigs_(neigs),
      ncells_(ncells),
      nspins_(ncells * nspins_cell),
      eigsymmetry_((flags & eigsymmetry_flag) != 0),
      nkblocks_(0),
      dimension_(0) {
  // a state of 64 spins or more would not fit its bits
  if (ncells == 0 || nspins_cell == 0 || nspins_cell >= 64 || ncells >= 64 || nspins_ >= 64)
    throw InvalidParameter("CrystalSymmetriseBase");
  if (neigs % ncells != 0) throw InvalidParameter("CrystalSymmetriseBase");
  dimension_ = std::size_t(1) << nspins_;
  const std::size_t c2 = neigs * neigs;
  // Indexed by the product of two orbit sizes. Each size divides neigs, so the product divides
  // neigs squared; other entries keep the 1e30 filler. With 4 cells and neigs 4, sizes 4 and 4
  // give 4 / sqrt(16) = 1, and sizes 1 and 1 give 4.
  scalefactors_.create(static_cast<long>(c2 + 1), 1e30);
  const double N = static_cast<double>(ncells);
  for (std::size_t i = 1; i <= c2; i++)
    if (c2 % i == 0) scalefactors_[i] = N / std::sqrt(static_cast<double>(i));
}

std::ostream& CrystalSymmetriseBase::print(std::ostream& ostr) const {
  ostr << "Linked states: " << linkedstates_ << '\n';
  return ostr << "Eigenvalue pattern:\n" << pattern_;
}

// Builds the inverse of linkedstates_, which must be filled first: for a state, the row of its
// orbit and its position there. A state in no orbit would keep the value std::size_t(-1).
void CrystalSymmetriseBase::makeindices() {
  if (linkedstates_.empty())
    throw Failed("CrystalSymmetriseBase::makeindices called before linked states created");
  stateset_.create(static_cast<long>(dimension_), std::size_t(-1));
  stateoffset_.create(static_cast<long>(dimension_), std::size_t(-1));
  for (std::size_t r = linkedstates_.rows(); r--;) {
    const BaseList<std::size_t> members = linkedstates_(r);
    for (std::size_t j = members.size(); j--;) {
      stateset_[members[j]] = r;
      stateoffset_[members[j]] = j;
    }
  }
}

// Negative counts are turned into 0 so that the base constructor rejects them, instead of being
// converted to huge unsigned values.
SimpleSymmetrise::SimpleSymmetrise(int ncells, int nspins_cell, int flags)
    : CrystalSymmetriseBase(static_cast<std::size_t>(ncells < 0 ? 0 : ncells),
                            static_cast<std::size_t>(nspins_cell < 0 ? 0 : nspins_cell),
                            static_cast<std::size_t>(ncells < 0 ? 0 : ncells), flags) {
  const std::size_t N = ncells_;
  phases_.create(static_cast<long>(N));
  // With eigenvalue symmetry only k = 0 to N / 2 are kept, as k and N - k have conjugate phases. N
  // = 4 and N = 5 both keep 3.
  nkblocks_ = eigsymmetry_ ? N / 2 + 1 : N;
  selfconjugate_.create(static_cast<long>(nkblocks_), false);
  selfconjugate_[0] = true;
  // For even N the phases of k = N / 2 are +1 and -1, hence real like those of k = 0.
  if (N % 2 == 0 && N / 2 < nkblocks_) selfconjugate_[N / 2] = true;
  for (std::size_t j = 0; j < N; j++) {
    const double angle = two_pi * static_cast<double>(j) / static_cast<double>(N);
    phases_[j] = complex(std::cos(angle), std::sin(angle));
  }
  pattern_.create(static_cast<long>(N + 1), static_cast<long>(nkblocks_), false);
  for (std::size_t m = 1; m <= N; m++) {
    if (N % m) continue;
    // An orbit of m states supports only multiples of N / m. For N = 4, a two-state orbit has k =
    // 0 and 2, and a one-state orbit only k = 0.
    for (std::size_t k = 0; k < nkblocks_; k += N / m) pattern_(m, k) = true;
  }
  const std::size_t n = nspins_ / N;
  // The arguments describe a rotation right by the n bits of one cell. This has to come last, as
  // it needs the checked sizes and ends by building the reverse lookup.
  findlinked(n, n * (N - 1), (std::size_t(1) << n) - 1);
}

// Follows each unvisited state round its rotation until it returns to the start, so a position in
// an orbit equals the number of translations from its first state. With 3 cells of one spin, state
// 001 gives 001, 100, 010.
void SimpleSymmetrise::findlinked(std::size_t shift, std::size_t lshift, std::size_t mask) {
  // the library's lists refuse a basis they cannot hold
  List<char> visited(static_cast<long>(dimension_), char(0));
  List<std::size_t> states;
  List<std::size_t> lengths;
  auto orbit = [&](std::size_t s) {
    std::size_t count = 0;
    std::size_t current = s;
    do {
      visited[current] = 1;
      states.push_back(current);
      count++;
      current = (current >> shift) | ((current & mask) << lshift);
    } while (current != s);
    setsizes_.push_back(static_cast<int>(count));
    lengths.push_back(count);
  };
  for (std::size_t s = 0; s < dimension_; s++) {
    if (visited[s]) continue;
    orbit(s);
    // The complement flips every spin. Starting its orbit from the flipped state keeps equal
    // positions complementary in both orbits; if the complement lies in the same orbit it is
    // already visited and adds nothing.
    const std::size_t flipped = dimension_ - 1 - s;
    if (!visited[flipped]) orbit(flipped);
  }
  linkedstates_ = ListList<std::size_t>(lengths, states);
  makeindices();
}

// Adds one unit matrix element between position a of orbit r and position b of orbit c to each k
// that both orbits support. The caller must supply acc with nkblocks_ entries, and k = 0 has phase
// 1, so only its real part grows.
void SimpleSymmetrise::addelement(List<complex>& acc, std::size_t r, std::size_t c, int a,
                                  int b) const {
  const std::size_t m1 = static_cast<std::size_t>(setsizes_[r]);
  const std::size_t m2 = static_cast<std::size_t>(setsizes_[c]);
  const double x = scalefactors_[m1 * m2];
  acc[0].re += x;
  const long N = static_cast<long>(ncells_);
  // Adding N keeps the difference positive before the remainder is taken. For N = 4, k = 1, a = 3,
  // b = 1 it is 2, which selects the phase -1.
  const long diff = static_cast<long>(b) - static_cast<long>(a) + N;
  for (std::size_t k = 1; k < nkblocks_; k++) {
    if (!pattern_(m1, k) || !pattern_(m2, k)) continue;
    const std::size_t p = static_cast<std::size_t>((static_cast<long>(k) * diff) % N);
    acc[k] += x * phases_[p];
  }
}

// Sums M(e, j) times the phase of k(j - e), with rows and columns in orbit order, and scales by
// the orbit sizes. The k = 0 case is refused; it needs no phases, just a plain sum.
template <class T>
complex SimpleSymmetrise::symmetrise_(const Matrix<T>& M, int k) const {
  if (k == 0) throw Failed("symmetrise: don't use for k=0!");
  const std::size_t r = M.rows(), c = M.cols();
  const std::size_t kk = static_cast<std::size_t>(k);
  if (r >= pattern_.rows() || c >= pattern_.rows() || kk >= pattern_.cols() || !pattern_(r, kk) ||
      !pattern_(c, kk))
    throw Failed("symmetrise: eigenvalue doesn't exist in given block");
  const std::size_t N = ncells_;
  complex d(0.0);
  const complex* const phases = phases_.vector();  // N of them
  for (std::size_t e = r; e--;) {
    // Starts the row at -e * k modulo N without going negative: N = 4, k = 1, e = 1 starts at 3
    // and wraps to 0 at j = 1.
    std::size_t p = ((N - e % N) * kk) % N;
    const T* const row = M.row_start(e);
    for (std::size_t j = 0; j < c; j++) {
      d += as_complex(row[j]) * phases[p];
      p += kk;  // (p + k) mod N, both below N
      if (p >= N) p -= N;
    }
  }
  return scalefactors_[r * c] * d;
}

complex SimpleSymmetrise::symmetrise(const Matrix<double>& M, int k) const {
  return symmetrise_(M, k);
}
complex SimpleSymmetrise::symmetrise(const Matrix<complex>& M, int k) const {
  return symmetrise_(M, k);
}

namespace {

void check_permutation(std::size_t n, const List<std::size_t>& permutation, const char* empty) {
  if (permutation.empty()) throw InvalidParameter(empty);
  if (permutation.size() != n) throw Mismatch("func_allownull<N,N>");
}

}  // namespace

// Sums src over count successive permutations by repeating dest = permuted dest + src. For count 3
// this gives src, its permutation and its double permutation. A count below 2 just copies src.
// Since src is read again at each step, dest must be a different object.
void cyclic_sum(Matrix<double>& dest, const Matrix<double>& src,
                const List<std::size_t>& permutation, int count) {
  if (src.empty()) throw Undefined("Matrix<T>::vector");
  dest = src;
  if (count < 2) return;
  check_permutation(src.rows(), permutation, "IndirectMatrix cannot be null");
  if (src.rows() != src.cols()) throw Mismatch("func_allownull<N,N>");
  const std::size_t n = src.rows();
  // A separate buffer is needed because permuting in place would read entries already overwritten.
  Matrix<double> moved(static_cast<long>(n), static_cast<long>(n));
  for (int step = 1; step < count; step++) {
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++) moved(i, j) = dest(permutation[i], permutation[j]);
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++) dest(i, j) = moved(i, j) + src(i, j);
  }
}

// The same recurrence for a vector, with one index permuted instead of two.
void cyclic_sum(List<double>& dest, const List<double>& src, const List<std::size_t>& permutation,
                int count) {
  dest = src;
  if (count < 2) return;
  check_permutation(src.size(), permutation, "IndirectList cannot be null");
  const std::size_t n = src.size();
  List<double> moved(static_cast<long>(n));
  for (int step = 1; step < count; step++) {
    for (std::size_t i = 0; i < n; i++) moved[i] = dest[permutation[i]];
    for (std::size_t i = 0; i < n; i++) dest[i] = moved[i] + src[i];
  }
}

// Maps each value in p back to its position. With p = {2, 0} and four states, entries 2 and 0
// become 0 and 1 and the others stay std::size_t(-1). Values must lie below the Hilbert size; of
// duplicates the last position wins.
List<std::size_t> inverse_index(const basespin_system& sys, const BaseList<std::size_t>& p) {
  List<std::size_t> result(static_cast<long>(sys.hilbert_size()), std::size_t(-1));
  for (std::size_t i = 0; i < p.size(); i++) result(p[i]) = i;
  return result;
}

}  // namespace korvex
