// The shared operations of spin systems: state indexing, expansion of one-spin operators,
// the nucleus-wide front ends and the permutation matrices.
#include "korvex/NMR/basespin_system"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/spinop"
#include "korvex/ScratchList"
#include "korvex/diagonal_ops"
#include "korvex/kronecker"

namespace korvex {

namespace {

// Repeats the whole list rather than each spin, so {a, b} with two replicas gives a, b, a, b. A
// spin k of the original therefore reappears at k + n, k + 2n and so on. A count of zero throws
// instead of giving an empty system.
List<korvex::spin> replicated(const BaseList<korvex::spin>& spins, std::size_t replicas) {
  if (replicas == 0) throw InvalidParameter("replicator: zero count");
  const std::size_t n = spins.size();
  List<korvex::spin> result;
  result.reserve(n * replicas);
  for (std::size_t r = 0; r < replicas; r++)
    for (std::size_t k = 0; k < n; k++) result.push_back(spins[k]);
  return result;
}

// Guard for the methods whose result is a plain list of diagonal elements or state indices.
void refuse_nondiagonal(const basespin_system& sys) {
  if (!sys.isdiagonal()) throw Failed("Only valid for diagonal blocks");
}

// Builds identity(before) x A x identity(after), where the two sizes are the products of the state
// counts on either side of spin k. The same layout is used by mla_expandop, get_states and
// from_states: spin 0 varies slowest and the last spin fastest. sys(k) also rejects an
// out-of-range k before dim_range is asked for k + 1.
template <class T>
void expand(const basespin_system& sys, Matrix<T>& dest, std::size_t k, const Matrix<T>& A) {
  if (!A.issquare()) throw NotSquare("basespin_system::expandop");
  if (A.rows() != sys(k).states()) throw Mismatch("basespin_system::expandop");
  const std::size_t n = sys.nspins();
  if (n == 1) {
    dest = A;
    return;
  }
  const int before = static_cast<int>(sys.dim_range(0, k));
  const int after = static_cast<int>(sys.dim_range(k + 1, n));
  // A product below 2 means there is no identity factor on that side, as for k = 0 here or the
  // last spin below, so one kronecker product is enough and the temporary is avoided.
  if (before < 2) {
    kronecker(dest, A, after);
    return;
  }
  if (after < 2) {
    kronecker(dest, before, A);
    return;
  }
  Matrix<T> tmp;
  kronecker(tmp, before, A);
  kronecker(dest, tmp, after);
}

}  // namespace

basespin_system::basespin_system(std::size_t n, const korvex::spin& s)
    : List<korvex::spin>(static_cast<long>(n), s) {}

// The base list has to be complete before the body runs, so the repetition is done by a free
// helper that needs no object under construction.
basespin_system::basespin_system(const basespin_system& other, std::size_t replicas)
    : List<korvex::spin>(replicated(other.spins(), replicas)) {}

// dest[t] is the index that state t moves to. permutation_matrixL and permutation_vectorL build on
// this table, so they inherit its demand for diagonal blocks.
void basespin_system::permutation_vectorH(BaseList<std::size_t> dest, const Permutation& P) const {
  refuse_nondiagonal(*this);
  const std::size_t d = size();
  if (dest.size() != d) throw Mismatch("permutation_vectorH");
  for (std::size_t t = 0; t < d; t++) dest[t] = rawpermute(t, P);
}

// The base version throws whatever the arguments. For spins with more than two states, the
// transition form of mla_F ends in a member mla_ST.
void basespin_system::mla_ST(Matrix<complex>&, std::size_t, std::size_t, std::size_t,
                             double) const {
  throw Failed("class does not implement single transition operators");
}

void basespin_system::mla_ST(BaseList<double>, std::size_t, std::size_t, double) const {
  throw Failed("class does not implement single transition operators");
}

// Replacing a spin by one with a different number of states changes hilbert_size and the meaning
// of state indices worked out earlier.
void basespin_system::nucleus(std::size_t i, const korvex::spin& s) {
  if (i >= nspins()) detail::throw_bad_list_index(i, nspins());
  (*this)[i] = s;
}

// Checked access: expand relies on the exception to refuse a bad spin index.
const korvex::spin& basespin_system::operator()(std::size_t i) const {
  if (i >= nspins()) throw BadIndex("Bad spin index");
  return (*this)[i];
}

// An empty system gives 1, the empty product; spins of 2, 2 and 3 states give 12.
std::size_t basespin_system::hilbert_size() const noexcept {
  std::size_t d = 1;
  for (std::size_t k = 0; k < nspins(); k++) d *= (*this)[k].states();
  return d;
}

std::size_t basespin_system::nspins_of(std::size_t nucleus) const noexcept {
  std::size_t count = 0;
  for (std::size_t k = 0; k < nspins(); k++)
    if (matches(k, nucleus)) count++;
  return count;
}

// Throws for an empty system, as there is no first spin to compare with; a single spin is
// homonuclear.
bool basespin_system::ishomonuclear() const {
  if (!nspins()) throw Undefined("isconstant");
  for (std::size_t k = 1; k < nspins(); k++)
    if ((*this)[k].nucleus() != (*this)[0].nucleus()) return false;
  return true;
}

std::size_t basespin_system::homonucleus() const {
  if (!nspins()) throw Undefined("BaseList<T>::front");
  const std::size_t first = (*this)[0].nucleus();
  if (!ishomonuclear()) throw Failed("homonucleus: spin system is not homonuclear");
  return first;
}

// Both ends are included. The range is checked as a whole before the first assignment, so a bad
// range leaves the system unchanged.
void basespin_system::isotope(std::size_t first, std::size_t last, const korvex::spin& s) {
  if (first > last || last >= nspins()) throw BadIndex("basespin_system::isotope");
  for (std::size_t k = first; k <= last; k++) nucleus(k, s);
}

// The range is half open, and first == last gives 1. That lets expand and mla_expandop ask for the
// spins before the first or after the last one without a special case. With 2, 3 and 2 states,
// dim_range(1, 3) is 6.
std::size_t basespin_system::dim_range(std::size_t first, std::size_t last) const {
  if (last < first || last > nspins()) throw BadIndex("basespin_system::dim_range");
  std::size_t d = 1;
  for (std::size_t k = first; k < last; k++) d *= (*this)[k].states();
  return d;
}

void basespin_system::expandop(Matrix<complex>& dest, std::size_t k,
                               const Matrix<complex>& A) const {
  expand(*this, dest, k, A);
}

void basespin_system::expandop(Matrix<double>& dest, std::size_t k, const Matrix<double>& A) const {
  expand(*this, dest, k, A);
}

// Diagonal counterpart of expandop that adds to dest without forming a matrix. dest must already
// have the full Hilbert-space size, as a BaseList argument is not resized here.
void basespin_system::mla_expandop(BaseList<double> dest, std::size_t k,
                                   const BaseList<double>& A) const {
  const std::size_t n = nspins();
  if (n == 1) {
    if (A.size() != dest.size()) throw Mismatch("basespin_system::mla_expandop");
    dest += A;
    return;
  }
  if (A.size() != (*this)(k).states() || dest.size() != hilbert_size())
    throw Mismatch("basespin_system::mla_expandop");
  const std::size_t before = dim_range(0, k);
  const std::size_t after = dim_range(k + 1, n);
  std::size_t t = 0;
  // Element j of A lands on every index (b * A.size() + j) * after + a. For spins of 2 and 3
  // states and k = 0, before is 1 and after is 3, so A[0] is added to elements 0 to 2 and A[1] to
  // elements 3 to 5.
  for (std::size_t b = 0; b < before; b++)
    for (std::size_t j = 0; j < A.size(); j++)
      for (std::size_t a = 0; a < after; a++) dest[t++] += A[j];
}

// Reads the index as a mixed-radix number, peeling digits from the last spin, which varies
// fastest. With 2, 3 and 2 states, index 7 gives 1 (leaving 3), then 0 (leaving 1), then 1, so the
// states are 1, 0, 1. An index at or past hilbert_size loses its excess: 19 gives the same states
// as 7.
void basespin_system::get_states(BaseList<std::size_t> dest, std::size_t index) const {
  const std::size_t n = nspins();
  if (dest.size() != n) throw Mismatch("get_states");
  for (std::size_t k = n; k--;) {
    const std::size_t states = (*this)[k].states();
    dest[k] = index % states;
    index /= states;
  }
}

// Inverse of get_states by Horner's rule: states 1, 0, 1 of spins with 2, 3 and 2 states give 1,
// then 3, then 7. Each state must be below its spin's count, or the index coincides with that of
// another combination.
std::size_t basespin_system::from_states(const BaseList<std::size_t>& states) const {
  const std::size_t n = nspins();
  if (states.size() != n) throw Mismatch("from_states");
  std::size_t index = 0;
  for (std::size_t k = 0; k < n; k++) index = states[k] + (*this)[k].states() * index;
  return index;
}

void basespin_system::mla_F(Matrix<complex>& dest, std::size_t nucleus, char letter,
                            double scale) const {
  bool found = false;
  for (std::size_t k = nspins(); k--;) {
    if (!matches(k, nucleus)) continue;
    mla_I(dest, k, letter, scale);
    found = true;
  }
  // The qualification is needed because the member functions of the same name hide the free one.
  if (!found) korvex::mla_F(nucleus);
}

void basespin_system::mla_F(Matrix<complex>& dest, std::size_t nucleus, std::size_t r,
                            std::size_t s, double scale) const {
  // Two-state spins go through the letter operators, so this case needs no mla_ST from the class.
  if (korvex::spin(nucleus).states() == 2) {
    mla_F(dest, nucleus, squeezeST(r, s), scale);
    return;
  }
  bool found = false;
  // A transition from a level to itself is diagonal, so the sum over spins is gathered in a list
  // and written to the matrix once. The scale is already applied by mla_ST, hence the factor 1.0
  // in the final mla.
  if (r == s) {
    List<double> diagonal(static_cast<long>(size()), 0.0);
    for (std::size_t k = nspins(); k--;) {
      if (!matches(k, nucleus)) continue;
      mla_ST(static_cast<BaseList<double>&>(diagonal), k, r, scale);
      found = true;
    }
    if (!found) korvex::mla_F(nucleus);
    if (dest.empty())
      full(dest, diagonal);
    else
      mla(dest, 1.0, diagonal);
    return;
  }
  for (std::size_t k = nspins(); k--;) {
    if (!matches(k, nucleus)) continue;
    mla_ST(dest, k, r, s, scale);
    found = true;
  }
  if (!found) korvex::mla_F(nucleus);
}

// An empty list is first sized to zeros; a filled one keeps its values and is added to. The cast
// selects the BaseList overload, as without it the call would resolve to this function again and
// recurse without end.
void basespin_system::mla_Iz(List<double>& dest, std::size_t k, double scale) const {
  if (dest.empty()) dest.create(static_cast<long>(size()), 0.0);
  mla_Iz(static_cast<BaseList<double>&>(dest), k, scale);
}

void basespin_system::mla_Iz(List<double>& dest, std::size_t i, std::size_t j, double scale) const {
  if (dest.empty()) dest.create(static_cast<long>(size()), 0.0);
  mla_Iz(static_cast<BaseList<double>&>(dest), i, j, scale);
}

// Sizing happens once, before the loop, so that the contributions of all matching spins accumulate
// in the same list.
void basespin_system::mla_Fz(List<double>& dest, std::size_t nucleus, double scale) const {
  if (dest.empty()) dest.create(static_cast<long>(size()), 0.0);
  bool found = false;
  for (std::size_t k = nspins(); k--;) {
    if (!matches(k, nucleus)) continue;
    mla_Iz(static_cast<BaseList<double>&>(dest), k, scale);
    found = true;
  }
  if (!found) korvex::mla_F(nucleus);
}

// This and the other matrix-returning forms pass an empty matrix to the accumulating method with
// scale 1, and leave its sizing to that method.
Matrix<complex> basespin_system::I(std::size_t k, char letter) const {
  Matrix<complex> dest;
  mla_I(dest, k, letter, 1.0);
  return dest;
}

Matrix<complex> basespin_system::I(const BaseList<char>& letters) const {
  Matrix<complex> dest;
  mla_I(dest, letters, 1.0);
  return dest;
}

Matrix<complex> basespin_system::I(std::size_t k, const BaseList<char>& letters) const {
  Matrix<complex> dest;
  mla_I(dest, k, letters, 1.0);
  return dest;
}

Matrix<complex> basespin_system::I(std::size_t i, char a, std::size_t j, char b) const {
  Matrix<complex> dest;
  mla_I(dest, i, a, j, b, 1.0);
  return dest;
}

Matrix<complex> basespin_system::ST(std::size_t k, std::size_t r, std::size_t s) const {
  Matrix<complex> dest;
  mla_ST(dest, k, r, s, 1.0);
  return dest;
}

Matrix<complex> basespin_system::F(std::size_t nucleus, char letter) const {
  Matrix<complex> dest;
  mla_F(dest, nucleus, letter, 1.0);
  return dest;
}

Matrix<complex> basespin_system::F(std::size_t nucleus, std::size_t r, std::size_t s) const {
  Matrix<complex> dest;
  bool found = false;
  for (std::size_t k = nspins(); k--;) {
    if (!matches(k, nucleus)) continue;
    mla_ST(dest, k, r, s, 1.0);
    found = true;
  }
  if (!found) korvex::mla_F(nucleus);
  return dest;
}

List<double> basespin_system::Iz(std::size_t k) const {
  List<double> dest;
  mla_Iz(dest, k, 1.0);
  return dest;
}

// The result is a bare diagonal, so a system with non-diagonal blocks is refused before anything
// is built.
List<double> basespin_system::Iz(std::size_t i, std::size_t j) const {
  refuse_nondiagonal(*this);
  List<double> dest;
  mla_Iz(dest, i, j, 1.0);
  return dest;
}

List<double> basespin_system::Fz(std::size_t nucleus) const {
  refuse_nondiagonal(*this);
  List<double> dest;
  mla_Fz(dest, nucleus, 1.0);
  return dest;
}

std::ostream& basespin_system::print_spins(std::ostream& ostr) const {
  for (std::size_t k = 0; k < nspins(); k++) ostr << (*this)[k] << ' ';
  return ostr;
}

void basespin_system::print() const { print_spins(std::cout); }

std::ostream& operator<<(std::ostream& ostr, const basespin_system& sys) {
  return sys.print_spins(ostr);
}

// Chooses per spin: two states use the letter operator named by squeezeST, more states the member
// mla_ST. sys(k) throws for a bad k before either is called.
void mla_ST(const basespin_system& sys, Matrix<complex>& dest, std::size_t k, std::size_t r,
            std::size_t s, double scale) {
  if (sys(k).states() == 2)
    sys.mla_I(dest, k, squeezeST(r, s), scale);
  else
    sys.mla_ST(dest, k, r, s, scale);
}

// Column i has its single 1 in row rawpermute(i, P), so multiplying a state vector by M moves the
// amplitude of state i to its permuted state.
Matrix<double> permutation_matrixH(const basespin_system& sys, const Permutation& P) {
  const std::size_t d = sys.size();
  Matrix<double> M(static_cast<long>(d), static_cast<long>(d), 0.0);
  for (std::size_t i = 0; i < d; i++) M(sys.rawpermute(i, P), i) = 1.0;
  return M;
}

// Applies the state permutation to both indices of an operator stored as a vector, with element
// (i, c) at d * c + i. Exchanging two two-state spins gives v = 0, 2, 1, 3, so element (1, 2) at 9
// moves to 2 + 4 * 1 = 6. The matrix has d to the fourth power elements, against d * d for
// permutation_vectorL.
Matrix<double> permutation_matrixL(const basespin_system& sys, const Permutation& P) {
  const std::size_t d = sys.size();
  List<std::size_t> v(static_cast<long>(d));
  sys.permutation_vectorH(v, P);
  const long dd = static_cast<long>(d * d);
  Matrix<double> M(dd, dd, 0.0);
  for (std::size_t c = 0; c < d; c++)
    for (std::size_t i = 0; i < d; i++) M(v[i] + d * v[c], d * c + i) = 1.0;
  return M;
}

// Holds the same map as permutation_matrixL: dest[column] is the row of that column's 1.
void permutation_vectorL(BaseList<std::size_t> dest, const basespin_system& sys,
                         const Permutation& P) {
  const std::size_t d = sys.size();
  if (dest.size() != d * d) throw Mismatch("permutation_vectorL");
  List<std::size_t> v(static_cast<long>(d));
  sys.permutation_vectorH(v, P);
  for (std::size_t c = 0; c < d; c++)
    for (std::size_t i = 0; i < d; i++) dest[d * c + i] = v[i] + d * v[c];
}

}  // namespace korvex
