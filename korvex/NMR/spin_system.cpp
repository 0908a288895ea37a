// Spin operators of general spin systems by Kronecker expansion of one-spin matrices.
#include "korvex/NMR/spin_system"

#include <cctype>

#include "korvex/Exceptions"
#include "korvex/NMR/spinop"
#include "korvex/ScratchList"
#include "korvex/diagonal_ops"
#include "korvex/kronecker"
#include "korvex/multiply"

namespace korvex {

namespace {

// dest += source; an undefined dest takes source.
void add_into(Matrix<complex>& dest, Matrix<complex>& source) {
  // The swap leaves source empty, so callers pass a local result they no longer need.
  if (dest.empty())
    dest.swap(source);
  else
    dest += source;
}

Matrix<complex> identity(std::size_t n, double scale) {
  Matrix<complex> m(static_cast<long>(n), static_cast<long>(n), complex(0.0));
  for (std::size_t k = 0; k < n; k++) m(k, k) = scale;
  return m;
}

// P = P x 1(p).
void pad(Matrix<complex>& P, std::size_t p) {
  // An undefined P stands for the 1 x 1 unit matrix, so padding it gives 1(p), and p = 1 changes
  // nothing.
  if (p < 2) return;
  Matrix<complex> tmp;
  if (P.empty())
    tmp = identity(p, 1.0);
  else
    kronecker(tmp, P, static_cast<int>(p));
  P.swap(tmp);
}

}  // namespace

// A system without spins also gives true.
bool spin_system::isspinhalf() const {
  for (std::size_t k = 0; k < nspins(); k++)
    if ((*this)[k].deg() != 2) return false;
  return true;
}

// Builds the product from the first spin to the last, gathering runs of identity letters in p so
// that each run costs one expansion. For three spins 1/2 and letters i, z, i, P goes from 1(2) to
// the 4 x 4 matrix 1(2) x z, and the last pad makes it 8 x 8.
void spin_system::mla_I(Matrix<complex>& dest, const BaseList<char>& letters, double scale) const {
  const std::size_t n = nspins();
  if (letters.size() != n) throw Mismatch("mla_I");
  std::size_t p = 1;
  Matrix<complex> P, op, tmp;
  bool scaled = false;
  for (std::size_t k = 0; k < n; k++) {
    const korvex::spin& s = (*this)[k];
    const char letter = letters[k];
    if (letter == 'i' || letter == 'I') {
      p *= s.states();
      continue;
    }
    pad(P, p);
    p = 1;
    // Only the first operator takes scale, otherwise it would be applied once per operator. The
    // flag also records that an operator was found at all.
    spinop(op, static_cast<int>(s.deg()), letter, s.iscentral(), scaled ? 1.0 : scale);
    scaled = true;
    if (P.empty()) {
      P.swap(op);
    } else {
      kronecker(tmp, P, op);
      P.swap(tmp);
    }
  }
  if (!scaled) {
    // With identity letters alone nothing has been put in P, so the scaled unit matrix is made
    // directly.
    P = identity(hilbert_size(), scale);
  } else {
    pad(P, p);
  }
  add_into(dest, P);
}

void spin_system::mla_I(Matrix<complex>& dest, std::size_t k, char letter, double scale) const {
  const korvex::spin& s = (*this)(k);
  Matrix<complex> result;
  // z is diagonal, so it is expanded as a list and made a full matrix only at the end.
  if (letter == 'z') {
    List<double> diagonal(static_cast<long>(hilbert_size()), 0.0);
    mla_Iz(static_cast<BaseList<double>&>(diagonal), k, scale);
    full(result, diagonal);
  } else {
    Matrix<complex> op;
    spinop(op, static_cast<int>(s.deg()), letter, s.iscentral(), scale);
    expandop(result, k, op);
  }
  add_into(dest, result);
}

void spin_system::mla_ST(Matrix<complex>& dest, std::size_t k, std::size_t r, std::size_t s,
                         double scale) const {
  Matrix<complex> op, result;
  single_transition(op, (*this)(k).deg(), r, s, scale);
  expandop(result, k, op);
  add_into(dest, result);
}

// The diagonal form adds the expanded list straight to dest, without a full matrix.
void spin_system::mla_ST(BaseList<double> dest, std::size_t k, std::size_t r, double scale) const {
  List<double> op;
  single_transition(op, (*this)(k).states(), r, scale);
  mla_expandop(dest, k, op);
}

void spin_system::mla_I(Matrix<complex>& dest, std::size_t i, char a, std::size_t j, char b,
                        double scale) const {
  const std::size_t n = nspins();
  // Two operators on one spin are a matrix product in that spin's space, with a to the left of b;
  // a Kronecker product with one letter per spin cannot express this.
  if (i == j) {
    if (i >= n) throw BadIndex("mla_I");
    char letters[2] = {a, b};
    mla_I(dest, i, BaseList<char>(2, letters), scale);
    return;
  }
  if (i >= n || j >= n) throw BadIndex("mla_I: bad spin");
  // Each spin starts as identity, so only i and j contribute operators.
  ScratchList<char, 96> letters(static_cast<long>(n), 'i');
  letters[i] = a;
  letters[j] = b;
  mla_I(dest, letters, scale);
}

// Multiplies the one-spin matrices in the order of the letters and expands the product once, which
// keeps the multiplications at the size of a single spin. Identity letters are skipped, and an
// empty list or identities alone add scale times the unit matrix.
void spin_system::mla_I(Matrix<complex>& dest, std::size_t k, const BaseList<char>& letters,
                        double scale) const {
  const korvex::spin& s = (*this)(k);
  const int d = static_cast<int>(s.deg());
  Matrix<complex> product, op, tmp;
  for (std::size_t q = 0; q < letters.size(); q++) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letters[q])));
    if (letter == 'i') continue;
    spinop(op, d, letter, s.iscentral(), 1.0);
    if (product.empty()) {
      product.swap(op);
    } else {
      korvex::multiply(tmp, product, op);
      product.swap(tmp);
    }
  }
  Matrix<complex> result;
  if (product.empty())
    result = identity(hilbert_size(), scale);
  else {
    expandop(result, k, product);
    if (scale != 1.0) result *= scale;
  }
  add_into(dest, result);
}

// Splits the index into one state per spin, permutes those and packs them into an index again.
std::size_t spin_system::rawpermute(std::size_t index, const Permutation& P) const {
  const long n = static_cast<long>(nspins());
  ScratchList<std::size_t, 96> states(n), permuted(n);
  get_states(states, index);
  P.apply(static_cast<BaseList<std::size_t>&>(permuted), states);
  return from_states(permuted);
}

void spin_system::mla_Iz(BaseList<double> dest, std::size_t k, double scale) const {
  const korvex::spin& s = (*this)(k);
  List<double> z;
  zspinop(z, static_cast<int>(s.deg()), s.iscentral(), scale);
  mla_expandop(dest, k, z);
}

// Both operators are diagonal, so their product is taken element by element. For two spins 1/2, zi
// = (0.5, 0.5, -0.5, -0.5) and zj = (0.5, -0.5, 0.5, -0.5) add scale times (0.25, -0.25, -0.25,
// 0.25).
void spin_system::mla_Iz(BaseList<double> dest, std::size_t i, std::size_t j, double scale) const {
  const std::size_t d = hilbert_size();
  if (dest.size() != d) throw Mismatch("mla_Iz");
  List<double> zi(static_cast<long>(d), 0.0);
  // zi is built with scale 1, so that scale enters the product only once, in the final sum.
  mla_Iz(static_cast<BaseList<double>&>(zi), i, 1.0);
  if (i == j) {
    for (std::size_t t = 0; t < d; t++) dest[t] += scale * zi[t] * zi[t];
    return;
  }
  List<double> zj(static_cast<long>(d), 0.0);
  mla_Iz(static_cast<BaseList<double>&>(zj), j, 1.0);
  for (std::size_t t = 0; t < d; t++) dest[t] += scale * zi[t] * zj[t];
}

}  // namespace korvex
