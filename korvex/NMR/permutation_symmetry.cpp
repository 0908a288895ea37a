// Spin permutations of per-spin lists, periodic coupling matrices and interaction stores,
// their tolerance comparison, and the consistency checks of periodic stores.
#include "korvex/NMR/permutation_symmetry"

#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalStructure"
#include "korvex/NMR/Permutation"
#include "korvex/NMR/interaction_kinds"

namespace korvex {

namespace {

// Overlap is tested on half-open address ranges, so two lists that merely touch end to end do not
// clash, and an empty list never overlaps another.
template <class T>
bool shares_storage(const BaseList<T>& a, const BaseList<T>& b) {
  return !a.empty() && !b.empty() && a.vector() < b.end() && b.vector() < a.end();
}

// Entry i of the result is taken from position p[i] of the source: with p = {2, 0, 1}, {a, b, c}
// becomes {c, a, b}. An empty p stands for the identity. The entries of p must all be below n, as
// they are used as indices unchecked.
template <class T>
void apply_list(const BaseList<std::size_t>& p, BaseList<T> dest, const BaseList<T>& source) {
  if (source.empty()) throw Undefined("Permutation::apply");
  const std::size_t n = p.size();
  if (n == 0) {
    // The identity applied to a list in its own storage is a no-op rather than a clash.
    if (dest.vector() != source.vector()) dest = source;
    return;
  }
  if (dest.size() != n || source.size() != n) throw Mismatch("Permutation::apply");
  // An overlapping destination would overwrite source entries that later steps still have to read.
  if (shares_storage(dest, source)) throw ArgumentClash("Permutation::apply");
  for (std::size_t i = n; i--;) dest[i] = source[p[i]];
}

// This overload sizes the destination itself, then hands it on as a BaseList, which selects the
// overload above to do the copying.
template <class T>
void apply_list(const BaseList<std::size_t>& p, List<T>& dest, const BaseList<T>& source) {
  if (source.empty()) throw Undefined("Permutation::apply");
  if (dest.vector() == source.vector() && p.empty()) return;
  // The overlap test has to come before create, which may replace the storage that source still
  // points into.
  if (shares_storage(static_cast<const BaseList<T>&>(dest), source))
    throw ArgumentClash("Permutation::apply");
  dest.create(static_cast<long>(source.size()));
  apply_list(p, static_cast<BaseList<T>>(dest), source);
}

const void* first_element(const Matrix<double>& m) { return m.empty() ? nullptr : m.vector(); }
const void* first_element(const TensorMatrix& m) { return m.empty() ? nullptr : m.vector(); }

// Storage whose shape already fits is kept along with its old values, so the caller must overwrite
// every element.
void resize(Matrix<double>& m, std::size_t rows, std::size_t cols) {
  if (m.size() != rows * cols || m.rows() != rows)
    m.create(static_cast<long>(rows), static_cast<long>(cols));
}
void resize(TensorMatrix& m, std::size_t rows, std::size_t cols) {
  if (m.size() != rows * cols || m.rows() != rows) m.create(rows, cols, empty_interaction());
}

// The matrix has one row per spin and one square block of columns per cell. Rows and the columns
// inside each block are permuted, while every block keeps its place.
template <class M>
void apply_matrix(const BaseList<std::size_t>& p, M& dest, const M& source) {
  if (!dest.empty()) {
    source.vector();  // Undefined "Matrix<T>::vector" without data
    // Unlike the list version, this rejects a matrix applied to itself even when p is empty.
    if (first_element(dest) == first_element(source)) throw ArgumentClash("Permutation::apply");
  }
  const std::size_t r = source.rows();
  const std::size_t c = source.cols();
  // The zero test must come first, because c % r would otherwise divide by zero. The column count
  // must be a whole number of blocks of r.
  if (r == 0 || c % r != 0) throw InvalidParameter("Permutation::apply");
  if (p.empty()) {
    dest = source;
    return;
  }
  if (p.size() != r) throw Mismatch("Permutation::apply");
  resize(dest, r, c);
  // k steps through column j of each block, so k - j is the offset of the block. With r = 3, c = 6
  // and p = {2, 0, 1}, source(0, 4) has j = 1 and offset 3, and lands in dest(2, 3).
  for (std::size_t i = r; i--;)
    for (std::size_t j = r; j--;)
      for (std::size_t k = j; k < c; k += r) dest(p[i], p[j] + (k - j)) = source(i, k);
}

// The two overloads give the list and matrix templates one name for comparing elements, whether
// tensors or plain numbers.
bool equal_within(const Tensor<complex>& a, const Tensor<complex>& b, double tol) {
  return areequal(a, b, tol);
}
bool equal_within(double a, double b, double tol) { return areequal(a, b, tol); }

void check_tolerance(double tol) {
  // Both bounds are exclusive. Writing the test as a negation also rejects NaN, for which each
  // comparison is false.
  if (!(tol > 0.0 && tol < 1.0)) throw InvalidParameter("areequal");
}

// The range of tol is not checked here, in contrast to matrices_equal. Two empty lists are equal.
template <class L>
bool lists_equal(const L& a, const L& b, double tol) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); k++)
    if (!equal_within(a[k], b[k], tol)) return false;
  return true;
}

template <class M>
bool matrices_equal(const M& a, const M& b, double tol) {
  // Checking first means that a bad tolerance throws even when the shapes differ or both matrices
  // are empty.
  check_tolerance(tol);
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  // Elements are read only if both sides hold data; an empty matrix equals only another empty one.
  if (a.empty() || b.empty()) return a.empty() == b.empty();
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++)
      if (!equal_within(a(i, j), b(i, j), tol)) return false;
  return true;
}

// Ascending walks of two maps in step: the same kinds, each pair of entries equal.
template <class Map, class Equal>
bool maps_equal(const Map& a, const Map& b, Equal&& equal) {
  // Equal sizes are what allow the loop to test only x against its end.
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || !equal(x->second, y->second)) return false;
  return true;
}

// The translation check of one coupling kind; false after reporting each inconsistent pair.
template <class T>
bool translation_consistent(std::ostream& ostr, const couplingstore<T>& C, const std::string& N,
                            const CrystalStructure& cs, std::size_t nspins, double tol) {
  bool consistent = true;
  // Each axis runs from half its length down to 0, since an offset and its inverse are compared
  // together. On an axis of 4 cells the offsets are 2, 1 and 0, and offset 3 is reached as the
  // inverse of 1.
  for (std::size_t a = cs.dimension(0) / 2 + 1; a-- > 0;)
    for (std::size_t b = cs.dimension(1) / 2 + 1; b-- > 0;)
      for (std::size_t c = cs.dimension(2) / 2 + 1; c-- > 0;) {
        const std::size_t F = cs.index(a, b, c);
        if (F == 0) break;
        const std::size_t G = cs.inverse_index(a, b, c);
        for (std::size_t i = 0; i < nspins; i++)
          for (std::size_t j = 0; j < nspins; j++) {
            // A cell that is its own inverse would meet each pair twice, once as (i, j) and once
            // as (j, i), and i == j would compare an element with itself. Only i > j is needed.
            if (F == G && i <= j) continue;
            // The coupling from spin i to spin j in cell F must match the one from j to i in the
            // inverse cell G. With 2 spins, F = 1, G = 3, i = 0 and j = 1, element (0, 3) is
            // compared with (1, 6).
            const std::size_t col1 = j + F * nspins;
            const std::size_t col2 = G * nspins + i;
            bool same = true;
            if (!C.isotropic.empty())
              same = areequal(C.isotropic(i, col1), C.isotropic(j, col2), tol);
            // The tensor part is compared only if the isotropic part agreed, so a pair is reported
            // once even when both differ.
            if (same && !C.anisotropic.empty())
              same = equal_within(C.anisotropic(i, col1), C.anisotropic(j, col2), tol);
            if (!same) {
              // Spins and columns are printed counting from 1. The loops carry on after a failure
              // so that later pairs are reported too.
              ostr << "Incompatible/missing coupling: " << N << ' ' << i + 1 << ' ' << col1 + 1
                   << " & " << N << ' ' << j + 1 << ' ' << col2 + 1 << '\n';
              consistent = false;
            }
          }
      }
  return consistent;
}

}  // namespace

// In the BaseList overloads the destination must already have the length of the source when the
// permutation is not empty, otherwise Mismatch is thrown.
void Permutation::apply(BaseList<double> dest, const BaseList<double>& source) const {
  apply_list(entries_, dest, source);
}
void Permutation::apply(BaseList<int> dest, const BaseList<int>& source) const {
  apply_list(entries_, dest, source);
}
void Permutation::apply(BaseList<Tensor<complex>> dest,
                        const BaseList<Tensor<complex>>& source) const {
  apply_list(entries_, dest, source);
}
// The List overloads resize the destination to the source, so it may start out empty.
void Permutation::apply(List<double>& dest, const BaseList<double>& source) const {
  apply_list(entries_, dest, source);
}
void Permutation::apply(List<int>& dest, const BaseList<int>& source) const {
  apply_list(entries_, dest, source);
}
void Permutation::apply(List<Tensor<complex>>& dest,
                        const BaseList<Tensor<complex>>& source) const {
  apply_list(entries_, dest, source);
}
void Permutation::apply(Matrix<double>& dest, const Matrix<double>& source) const {
  apply_matrix(entries_, dest, source);
}
void Permutation::apply(TensorMatrix& dest, const TensorMatrix& source) const {
  apply_matrix(entries_, dest, source);
}

// The destination must start with both matrices empty. A matrix absent from the source stays
// absent in the result, which lets areequal tell a missing part from a present one.
template <class T>
void couplingstore<T>::apply(couplingstore& dest, const couplingstore& source,
                             const Permutation& P) {
  if (!dest.isotropic.empty() || !dest.anisotropic.empty()) throw Failed("couplingstore::apply");
  if (!source.isotropic.empty()) P.apply(dest.isotropic, source.isotropic);
  if (!source.anisotropic.empty()) P.apply(dest.anisotropic, source.anisotropic);
}

// Builds an empty store of the same dimensions and fills it with permuted copies, leaving the
// source untouched. Empty lists are skipped because the list apply throws Undefined for them.
template <class T>
HamiltonianStore<T>::HamiltonianStore(const HamiltonianStore& source, const Permutation& P)
    : HamiltonianStore(static_cast<int>(source.nspins_), static_cast<int>(source.ncells_)) {
  if (!source.quadrupoles_.empty()) {
    P.apply(quadrupoles_, source.quadrupoles_);
    if (!source.orders_.empty()) P.apply(orders_, source.orders_);
  }
  for (const auto& [kind, list] : source.singles_) {
    // Indexing creates the entry before the emptiness test, so a kind with an empty list survives.
    // Without it the two maps would differ in size and areequal would fail.
    List<T>& dest = singles_[kind];
    if (!list.empty()) P.apply(dest, list);
  }
  // Each kind gets a newly created store here, which meets the empty-destination rule of
  // couplingstore::apply.
  for (const auto& [kind, store] : source.couplings_)
    couplingstore<T>::apply(couplings_[kind], store, P);
}

bool areequal(const BaseList<double>& a, const BaseList<double>& b, double tol) {
  return lists_equal(a, b, tol);
}
bool areequal(const BaseList<Tensor<complex>>& a, const BaseList<Tensor<complex>>& b, double tol) {
  return lists_equal(a, b, tol);
}
bool areequal(const Matrix<double>& a, const Matrix<double>& b, double tol) {
  return matrices_equal(a, b, tol);
}
bool areequal(const TensorMatrix& a, const TensorMatrix& b, double tol) {
  return matrices_equal(a, b, tol);
}

template <class T>
bool areequal(const couplingstore<T>& a, const couplingstore<T>& b, double tol) {
  return areequal(a.isotropic, b.isotropic, tol) && areequal(a.anisotropic, b.anisotropic, tol);
}

template <class T>
bool areequal(const HamiltonianStore<T>& a, const HamiltonianStore<T>& b, double tol) {
  // Needed here because the list comparisons do not check the tolerance and there may be no
  // matrices to do so.
  check_tolerance(tol);
  if (!lists_equal(a.quadrupole_list(), b.quadrupole_list(), tol)) return false;
  const List<int>& oa = a.order_list();
  const List<int>& ob = b.order_list();
  if (oa.size() != ob.size()) return false;
  // Orders are integers and must match exactly; the tolerance plays no part.
  for (std::size_t k = 0; k < oa.size(); k++)
    if (oa[k] != ob[k]) return false;
  const auto same_couplings = [tol](const couplingstore<T>& x, const couplingstore<T>& y) {
    return areequal(x, y, tol);
  };
  if (!maps_equal(a.couplings_map(), b.couplings_map(), same_couplings)) return false;
  const auto same_lists = [tol](const List<T>& x, const List<T>& y) {
    return lists_equal(x, y, tol);
  };
  return maps_equal(a.singles_map(), b.singles_map(), same_lists);
}

// Checks first that couplings agree under cell translation, then that the whole store is unchanged
// by the permutation of the crystal structure. Findings go to ostr, and false means that at least
// one check failed.
template <class T>
bool HamiltonianStore<T>::verify(std::ostream& ostr, const CrystalStructure& cs, double tol) const {
  // The product of the first axis length and its stride is the total number of cells, which must
  // match the store for the column indices to be valid.
  if (ncells_ != cs.dimension(0) * cs.stride(0)) throw Mismatch("HamiltonianStore::verify");
  if (ncells_ < 2) return true;
  bool result = true;
  // A failure is remembered rather than returned at once, so every coupling kind gets its own
  // report.
  for (const auto& [kind, store] : couplings_)
    if (!translation_consistent(ostr, store, interaction_name(kind), cs, nspins_, tol))
      result = false;
  if (cs.permutation().empty()) return result;
  // A permutation is a symmetry if the permuted copy equals the original within tol, so a full
  // copy is built and compared.
  const HamiltonianStore permuted(*this, cs.permutation());
  if (!areequal(*this, permuted, tol)) {
    ostr << "Permuted Hamiltonian (below) is not same as original\n" << permuted;
    return false;
  }
  return result;
}

template <class T>
bool HamiltonianStore<T>::verify(std::ostream& ostr, double tol) const {
  return verify(ostr, CrystalStructure(ncells_), tol);
}

// The template bodies are in this source file, so other translation units can link only to the
// element types instantiated here. Supporting another type means adding it to this list.
template void couplingstore<double>::apply(couplingstore&, const couplingstore&,
                                           const Permutation&);
template void couplingstore<Tensor<complex>>::apply(couplingstore&, const couplingstore&,
                                                    const Permutation&);
template HamiltonianStore<double>::HamiltonianStore(const HamiltonianStore&, const Permutation&);
template HamiltonianStore<Tensor<complex>>::HamiltonianStore(const HamiltonianStore&,
                                                             const Permutation&);
template bool HamiltonianStore<double>::verify(std::ostream&, const CrystalStructure&,
                                               double) const;
template bool HamiltonianStore<Tensor<complex>>::verify(std::ostream&, const CrystalStructure&,
                                                        double) const;
template bool HamiltonianStore<double>::verify(std::ostream&, double) const;
template bool HamiltonianStore<Tensor<complex>>::verify(std::ostream&, double) const;
template bool areequal(const couplingstore<double>&, const couplingstore<double>&, double);
template bool areequal(const couplingstore<Tensor<complex>>&, const couplingstore<Tensor<complex>>&,
                       double);
template bool areequal(const HamiltonianStore<double>&, const HamiltonianStore<double>&, double);
template bool areequal(const HamiltonianStore<Tensor<complex>>&,
                       const HamiltonianStore<Tensor<complex>>&, double);

}  // namespace korvex
