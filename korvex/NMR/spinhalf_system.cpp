// Spin operators of spin-1/2 systems built state by state on bit-coded basis states.
#include "korvex/NMR/spinhalf_system"

#include <iostream>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// Returns n so that it can sit in an initialiser list, where the limit is tested before the base
// class is built for n spins.
std::size_t checked_spins(std::size_t n) {
  if (n > max_spinhalf_spins) throw InvalidParameter("spinhalf_system: too many spins");
  return n;
}

// The label may name a nucleus of another multiplicity, while a state holds one bit per spin and
// so needs exactly two levels for each.
void refuse_other_spins(const basespin_system& sys) {
  for (std::size_t k = 0; k < sys.nspins(); k++)
    if (sys(k).deg() != 2)
      throw Failed("spinhalf_system: can only be constructed from pure spin-1/2 systems");
}

// The create methods compare this with 2^n. An empty list throws, so neither of them accepts a
// block without states.
std::size_t largest(const BaseList<std::size_t>& states) {
  if (states.empty()) throw Failed("max: container is empty!");
  std::size_t most = states[0];
  for (std::size_t k = 1; k < states.size(); k++)
    if (states[k] > most) most = states[k];
  return most;
}

}  // namespace

// The spin count is known only once the base class has made its replicas, so n_ starts at 0 and
// must be set before set_full, which sizes everything from it.
spinhalf_system::spinhalf_system(const basespin_system& sys, std::size_t replicas)
    : basespin_system(sys, replicas), full_(true), n_(0), rows_(0) {
  if (!sys.isspinhalf())
    throw Failed("spinhalf_system: can only be constructed from pure spin-1/2 systems");
  n_ = checked_spins(nspins());
  set_full();
}

// Square block of one total mz. For n = 3 and mz = 0.5 one bit is set, giving the states 001, 010,
// 100 in that order.
spinhalf_system::spinhalf_system(std::size_t n, const char* label, double mz)
    : basespin_system(checked_spins(n), korvex::spin(label)), full_(false), n_(n), rows_(0) {
  refuse_other_spins(*this);
  create(n, korvex::mzstates(n, mz));
}

// Block between two mz values, where operators that change mz have their elements. With n = 2,
// mz_rows = 1 and mz_cols = 0 the row is 00 and the columns are 01 and 10, so '+' on spin 0 fills
// only element (0, 1).
spinhalf_system::spinhalf_system(std::size_t n, const char* label, double mz_rows, double mz_cols)
    : basespin_system(checked_spins(n), korvex::spin(label)), full_(false), n_(n), rows_(0) {
  refuse_other_spins(*this);
  create(n, korvex::mzstates(n, mz_rows), korvex::mzstates(n, mz_cols));
}

// Each state is its own column number here. An empty row_states_ means that the rows use the
// column list, a rule that rebuild_index and liouville_states depend on.
void spinhalf_system::set_full() {
  const std::size_t d = std::size_t(1) << n_;
  columns_.create(static_cast<long>(d));
  for (std::size_t s = 0; s < d; s++) columns_[s] = s;
  row_states_.kill();
  rows_ = d;
  full_ = true;
  rebuild_index();
}

// All checks precede the first assignment, so a refused list leaves the block as it was. States
// must stay below 2^n because they serve as subscripts of index_. The block no longer counts as
// full, even if the list holds every state.
void spinhalf_system::create(std::size_t n, const BaseList<std::size_t>& states) {
  if (n != n_) throw Mismatch("spinhalf_system::create");
  if (largest(states) >= (std::size_t(1) << n_)) throw BadIndex("spinhalf_system");
  columns_ = states;
  row_states_.kill();
  rows_ = columns_.size();
  full_ = false;
  rebuild_index();
}

void spinhalf_system::create(std::size_t n, const BaseList<std::size_t>& row_states,
                             const BaseList<std::size_t>& column_states) {
  if (n != n_) throw Mismatch("spinhalf_system::create");
  const std::size_t d = std::size_t(1) << n_;
  if (largest(row_states) >= d || largest(column_states) >= d)
    throw BadIndex("spinhalf_system::create");
  row_states_ = row_states;
  columns_ = column_states;
  rows_ = row_states_.size();
  full_ = false;
  rebuild_index();
}

// Inverse of the row list: index_[state] is the row of that state, or -1 if the block has no such
// row. It must run after every change of the state lists. A state listed twice keeps its last
// position.
void spinhalf_system::rebuild_index() {
  index_.create(static_cast<long>(std::size_t(1) << n_), -1);
  const List<std::size_t>& rows = row_states_.empty() ? columns_ : row_states_;
  for (std::size_t k = 0; k < rows.size(); k++) index_[rows[k]] = static_cast<int>(k);
}

// An empty dest becomes a zero matrix of the block's shape; a filled one must already have that
// shape and is added to, so several terms can be summed into one matrix.
void spinhalf_system::prepare(Matrix<complex>& dest) const {
  if (dest.empty()) {
    dest.create(static_cast<long>(rows_), static_cast<long>(columns_.size()), complex(0.0));
    return;
  }
  if (dest.rows() != rows_ || dest.cols() != columns_.size())
    throw Mismatch("spinhalf_system::create");
}

// Spin 0 holds the most significant bit: with three spins, spin 0 has mask 4 and spin 2 has mask
// 1. A set bit means beta.
std::size_t spinhalf_system::mask(std::size_t i) const {
  if (i >= n_) throw BadIndex("mask");
  return std::size_t(1) << (n_ - i - 1);
}

// Writes for each column the position of its permuted state. The sub-space must be closed under P;
// otherwise this throws, with the elements before the failing one already written.
void spinhalf_system::permutation_vectorH(BaseList<std::size_t> dest, const Permutation& P) const {
  if (!isdiagonal()) throw Failed("Only valid for diagonal blocks");
  if (dest.size() != size()) throw Mismatch("permutation_vectorH");
  for (std::size_t j = 0; j < columns_.size(); j++) {
    const int r = index_[rawpermute(columns_[j], P)];
    if (r < 0) throw Failed("permutation_matrixH: permuted state outside sub-space");
    dest[j] = static_cast<std::size_t>(r);
  }
}

// Applies a one-spin operator to a basis state in place, scaling the amplitude, and returns false
// if the result vanishes. One state in gives at most one state out, so each matrix column gets at
// most one element per term. Apart from 'I', letters must be lower case.
bool advance(std::size_t& state, complex& amplitude, std::size_t mask, char letter) {
  const bool beta = state & mask;
  switch (letter) {
    case '+':
      if (!beta) return false;
      state &= ~mask;
      return true;
    case '-':
      if (beta) return false;
      state |= mask;
      return true;
    case 'a':
      return !beta;
    case 'b':
      return beta;
    case 'x':
      state ^= mask;
      amplitude *= 0.5;
      return true;
    case 'y':
      state ^= mask;
      // Iy takes alpha to +i/2 beta and beta to -i/2 alpha, so the sign depends on the bit before
      // the flip.
      amplitude *= complex(0.0, beta ? -0.5 : 0.5);
      return true;
    case 'z':
      amplitude *= beta ? -0.5 : 0.5;
      return true;
    case 'i':
    case 'I':
      return true;
  }
  throw InvalidParameter("advance");
}

// Adds a product with one letter per spin. Each column state is run through all the letters, and
// the final state selects the row.
void spinhalf_system::mla_I(Matrix<complex>& dest, const BaseList<char>& letters,
                            double coeff) const {
  if (letters.size() != n_) throw Mismatch("mla_I");
  prepare(dest);
  for (std::size_t j = 0; j < columns_.size(); j++) {
    std::size_t state = columns_[j];
    complex amplitude(coeff);
    bool alive = true;
    // The letters act on different spins, so their order does not change the result. The loop
    // stops at the first factor that gives zero, and letters after it are not looked at.
    for (std::size_t k = n_; k-- && alive;)
      alive = advance(state, amplitude, std::size_t(1) << (n_ - k - 1), letters[k]);
    if (!alive) continue;
    const int r = index_[state];
    // A result outside the row states has no place in this block and is dropped without an error.
    if (r >= 0) dest(static_cast<std::size_t>(r), j) += amplitude;
  }
}

// The letter is checked before prepare, so an invalid one throws without having created or changed
// dest.
void spinhalf_system::mla_I(Matrix<complex>& dest, std::size_t k, char letter, double coeff) const {
  const std::size_t m = mask(k);
  switch (letter) {
    case '+':
    case '-':
    case 'x':
    case 'y':
    case 'z':
    case 'a':
    case 'b':
    case 'i':
    case 'I':
      break;
    default:
      throw InvalidParameter("mla_I");
  }
  prepare(dest);
  const bool diagonal = isdiagonal();
  for (std::size_t j = 0; j < columns_.size(); j++) {
    std::size_t state = columns_[j];
    complex amplitude(coeff);
    if (!advance(state, amplitude, m, letter)) continue;
    // In a diagonal block an unchanged state belongs to row j itself, which saves the lookup in
    // index_.
    if (diagonal && state == columns_[j]) {
      dest(j, j) += amplitude;
      continue;
    }
    const int r = index_[state];
    if (r >= 0) dest(static_cast<std::size_t>(r), j) += amplitude;
  }
}

// The operator b on spin j acts first, then a on spin i, as in the product a b. The order matters
// if i equals j: '+' after '-' keeps alpha and removes beta, while '-' after '+' does the
// opposite.
void spinhalf_system::mla_I(Matrix<complex>& dest, std::size_t i, char a, std::size_t j, char b,
                            double coeff) const {
  if (i >= n_ || j >= n_) throw BadIndex("mla_I");
  const std::size_t mi = mask(i);
  const std::size_t mj = mask(j);
  prepare(dest);
  for (std::size_t c = 0; c < columns_.size(); c++) {
    std::size_t state = columns_[c];
    complex amplitude(coeff);
    if (!advance(state, amplitude, mj, b) || !advance(state, amplitude, mi, a)) continue;
    const int r = index_[state];
    if (r >= 0) dest(static_cast<std::size_t>(r), c) += amplitude;
  }
}

void spinhalf_system::mla_I(Matrix<complex>&, std::size_t, const BaseList<char>&, double) const {
  throw Failed("not for spin-1/2 only");
}

// The bit of spin i moves to the place of spin P[i]. With three spins and P = {1, 2, 0}, state 100
// becomes 010.
std::size_t spinhalf_system::rawpermute(std::size_t state, const Permutation& P) const {
  if (P.size() != n_) throw Mismatch("rawpermute");
  std::size_t result = 0;
  for (std::size_t i = 0; i < n_; i++)
    if (state & (std::size_t(1) << (n_ - i - 1))) result |= std::size_t(1) << (n_ - P[i] - 1);
  return result;
}

// Adds only the diagonal of Iz, one number per state: coeff/2 for alpha and -coeff/2 for beta.
void spinhalf_system::mla_Iz(BaseList<double> dest, std::size_t k, double coeff) const {
  const std::size_t m = mask(k);
  if (!isdiagonal()) throw Failed("mla_Iz: diagonal blocks only");
  if (dest.size() != columns_.size()) throw Mismatch("mla_Iz");
  const double half = coeff / 2;
  for (std::size_t j = 0; j < columns_.size(); j++) dest[j] += (columns_[j] & m) ? -half : half;
}

// Iz Iz is +1/4 when both spins are alike and -1/4 when they differ. For i equal to j the bits
// always agree, giving the 1/4 of Iz squared.
void spinhalf_system::mla_Iz(BaseList<double> dest, std::size_t i, std::size_t j,
                             double coeff) const {
  const std::size_t mi = mask(i);
  const std::size_t mj = mask(j);
  if (!isdiagonal()) throw Failed("mla_Iz: diagonal blocks only");
  if (dest.size() != columns_.size()) throw Mismatch("mla_Iz");
  const double quarter = coeff / 4;
  for (std::size_t c = 0; c < columns_.size(); c++) {
    const bool bi = columns_[c] & mi;
    const bool bj = columns_[c] & mj;
    dest[c] += bi == bj ? quarter : -quarter;
  }
}

void spinhalf_system::nucleus(std::size_t i, const korvex::spin& s) {
  if (s.deg() >= 3) throw Failed("spinhalf_system::nucleus: spin-1/2 only allowed");
  basespin_system::nucleus(i, s);
}

// Fixes mz for the spins of one type and lets the others take all their states. With spins 0 and 2
// of the type, spin 1 of another and mz = 0, the patterns 01 and 10 spread to 001 and 100, and
// spin 1 doubles them to 1, 3, 4, 6.
List<std::size_t> spinhalf_system::mzstates(const char* label, double mz) const {
  if (!full_) throw Failed("spinhalf_system::mzstates only valid for full Hilbert space");
  const std::size_t code = labeltonuc(label);
  List<std::size_t> ours, others;
  for (std::size_t k = 0; k < n_; k++) (matches(k, code) ? ours : others).push_back(k);
  if (ours.empty()) throw Failed("No nuclei of this type!");
  const List<std::size_t> patterns = korvex::mzstates(ours.size(), mz);
  const std::size_t nothers = others.size();
  List<std::size_t> states;
  states.reserve(patterns.size() << nothers);
  for (std::size_t p = 0; p < patterns.size(); p++) {
    std::size_t base = 0;
    for (std::size_t q = 0; q < ours.size(); q++)
      if (patterns[p] & (std::size_t(1) << (ours.size() - q - 1))) base |= mask(ours[q]);
    // With no other spins this still runs once, for o = 0, and adds the base state alone.
    for (std::size_t o = 0; o < (std::size_t(1) << nothers); o++) {
      std::size_t state = base;
      for (std::size_t q = 0; q < nothers; q++)
        if (o & (std::size_t(1) << (nothers - q - 1))) state |= mask(others[q]);
      states.push_back(state);
    }
  }
  return states;
}

// Packs a pair of states into one number, row state in the upper n bits, with the column running
// fastest. For n = 2, row 2 and column 1 give 2 * 4 + 1 = 9.
List<std::size_t> spinhalf_system::liouville_states() const {
  const List<std::size_t>& rows = row_states_.empty() ? columns_ : row_states_;
  List<std::size_t> states;
  states.reserve(rows.size() * columns_.size());
  for (std::size_t r = 0; r < rows.size(); r++)
    for (std::size_t c = 0; c < columns_.size(); c++)
      states.push_back((rows[r] << n_) | columns_[c]);
  return states;
}

std::ostream& print_states(std::ostream& ostr, const BaseList<std::size_t>& states, std::size_t n) {
  ostr << "[ ";
  for (std::size_t k = 0; k < states.size(); k++) {
    if (k) ostr << ", ";
    for (std::size_t i = 0; i < n; i++)
      ostr << ((states[k] & (std::size_t(1) << (n - i - 1))) ? '1' : '0');
  }
  return ostr << " ]";
}

std::ostream& spinhalf_system::print(std::ostream& ostr) const {
  // The hex flag acts as a switch here: when it is set on the stream, the list of spins is left
  // out.
  if (!(ostr.flags() & std::ios::hex)) print_spins(ostr) << '\n';
  if (isdiagonal()) {
    ostr << "Diagonal states: ";
    print_states(ostr, columns_, n_);
  } else {
    ostr << "Row states: ";
    print_states(ostr, row_states_, n_);
    ostr << "\nColumn states: ";
    print_states(ostr, columns_, n_);
  }
  return ostr << '\n';
}

void spinhalf_system::print() const { print(std::cout); }

std::ostream& operator<<(std::ostream& ostr, const spinhalf_system& sys) { return sys.print(ostr); }

namespace {

// Uses the same bit order as spinhalf_system::mask, for functions that have no system object.
std::size_t spin_mask(std::size_t n, std::size_t i) {
  if (i >= n) throw BadIndex("mask");
  return std::size_t(1) << (n - i - 1);
}

// The operators turn a column state into a single state, so the element is zero unless that state
// is the requested row.
complex element_of(std::size_t row, std::size_t state, bool alive, const complex& amplitude) {
  return alive && state == row ? amplitude : complex(0.0);
}

// Extends the 4x4 superoperator of spin k to all n spins, acting as the identity on the others.
// Indices are coded as in liouville_states, so spin k owns one bit in the row half and one in the
// column half.
template <class T>
void embed_superop(Matrix<T>& dest, const basespin_system& sys, std::size_t k,
                   const Matrix<T>& op) {
  if (op.rows() != 4 || op.cols() != 4) throw Mismatch("expandsuperop");
  const std::size_t n = sys.nspins();
  if (k >= n) throw BadIndex("Bad spin index");
  if (!sys.isspinhalf()) throw InvalidParameter("expandsuperop: spin-1/2 systems only");
  // 4^n rows beyond 4^15 could not be stored in any case.
  if (n > 15) throw InvalidParameter("expandsuperop: too many spins");
  const std::size_t total = std::size_t(1) << (2 * n);
  dest.create(static_cast<long>(total), static_cast<long>(total), T(0.0));
  const std::size_t row_bit = std::size_t(1) << (2 * n - k - 1);
  const std::size_t col_bit = std::size_t(1) << (n - k - 1);
  // Entry i gives the bits for index i of op, the row state being its upper bit. For n = 2 and k =
  // 0 these are 0, 2, 8 and 10.
  const std::size_t bits[4] = {0, col_bit, row_bit, row_bit | col_bit};
  for (std::size_t base = 0; base < total; base++) {
    // Visits each setting of the other spins once, with both bits of spin k clear; the 16 elements
    // of op are then placed by setting those bits.
    if (base & (row_bit | col_bit)) continue;
    for (std::size_t i = 0; i < 4; i++)
      for (std::size_t j = 0; j < 4; j++) dest(base | bits[i], base | bits[j]) = op(i, j);
  }
}

}  // namespace

// Computes one element without building a matrix, by running the column state through the letters
// as mla_I does.
complex Ielement(std::size_t n, std::size_t row, std::size_t col, const BaseList<char>& letters) {
  if (letters.size() != n) throw Mismatch("Ielement");
  std::size_t state = col;
  complex amplitude(1.0);
  bool alive = true;
  for (std::size_t k = n; k-- && alive;)
    alive = advance(state, amplitude, spin_mask(n, k), letters[k]);
  return element_of(row, state, alive, amplitude);
}

complex Ielement(std::size_t n, std::size_t row, std::size_t col, std::size_t k, char letter) {
  std::size_t state = col;
  complex amplitude(1.0);
  const bool alive = advance(state, amplitude, spin_mask(n, k), letter);
  return element_of(row, state, alive, amplitude);
}

complex Ielement(std::size_t n, std::size_t row, std::size_t col, std::size_t i, char a,
                 std::size_t j, char b) {
  const std::size_t mi = spin_mask(n, i);
  const std::size_t mj = spin_mask(n, j);
  std::size_t state = col;
  complex amplitude(1.0);
  const bool alive = advance(state, amplitude, mj, b) && advance(state, amplitude, mi, a);
  return element_of(row, state, alive, amplitude);
}

// True for exactly the letters that setval and notsetval accept. The identity 'i' gives false, and
// both of those throw for it.
bool isdiagonalop(char letter) noexcept {
  switch (letter) {
    case 'a':
    case 'A':
    case 'b':
    case 'B':
    case 'z':
    case 'Z':
      return true;
  }
  return false;
}

// Diagonal element for a spin whose bit is set (beta); notsetval gives the one for a clear bit
// (alpha). For 'z' these are -0.5 and 0.5.
double setval(char letter) {
  switch (letter) {
    case 'b':
    case 'B':
      return 1.0;
    case 'a':
    case 'A':
      return 0.0;
    case 'z':
    case 'Z':
      return -0.5;
  }
  throw InvalidParameter("setval");
}

double notsetval(char letter) {
  switch (letter) {
    case 'b':
    case 'B':
      return 0.0;
    case 'a':
    case 'A':
      return 1.0;
    case 'z':
    case 'Z':
      return 0.5;
  }
  throw InvalidParameter("notsetval");
}

void expandsuperop(Matrix<double>& dest, const basespin_system& sys, std::size_t k,
                   const Matrix<double>& op) {
  embed_superop(dest, sys, k, op);
}

void expandsuperop(Matrix<complex>& dest, const basespin_system& sys, std::size_t k,
                   const Matrix<complex>& op) {
  embed_superop(dest, sys, k, op);
}

}  // namespace korvex
