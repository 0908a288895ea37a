/*
 * Holds operators and boolean filters as blocks laid out by a block_pattern, and provides their
 * arithmetic, masking, norm, transposition, printing and expansion to a full matrix. The
 * constructors get both matrices and pattern from a generator, and operations on two operators
 * then work block by block after checking that the structures agree. The matrix for pattern block
 * k and eigenvalue index e sits at k * eigblocks + e. A hermitian pattern stores one block of each
 * transposed pair, so norms, transposes and expansions must account for the partner.
 * mz_inversion_sign_ travels with the matrices and is 0 when the sign is not known.
 */
#include "korvex/NMR/BlockedOperator"

#include <iostream>
#include <type_traits>
#include <utility>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/mz_inversion"
#include "korvex/detail/element_ops.h"
#include "korvex/matrix_print"

namespace korvex {

namespace {

using detail::conj_of;

// dest = n x n of value, in place for a non-owning matrix of n x n elements.
template <class T>
void square_of(Matrix<T>& dest, std::size_t n, const T& value) {
  dest.create(static_cast<long>(n), static_cast<long>(n), value);
}

// Calls f(matrix block index, r, c) for every pattern block and eigenvalue index, the
// eigenvalue index from the last to the first.
template <class F>
void for_blocks(const block_pattern& pattern, std::size_t eigblocks, F f) {
  block_pattern::iterator it(pattern);
  std::size_t r, c, k;
  // With eigblocks 2, pattern block 3 leads to matrix block 7 and then 6.
  while (it.next(r, c, k))
    for (std::size_t e = eigblocks; e--;) f(k * eigblocks + e, r, c, e);
}

// The sign of a sum of operators of signs a and b (0: not known).
int sum_sign(int a, int b) { return a == b ? a : 0; }

}  // namespace

BlockedOperator::BlockedOperator(const SpinOpGenerator& gen, const operator_spec& spec,
                                 double scale)
    : generator_(&gen) {
  gen.mla(matrix_, pattern_, spec, scale);
  set(pattern_.blocks, gen.eigblocks(), false);
  // The sign is read off the whole matrix, not the blocks. It is built with scale 1.0 because a
  // real factor does not change the sign.
  if (gen.mzsymmetry()) {
    Matrix<complex> whole;
    gen.mla(whole, spec, 1.0);
    mz_inversion_sign_ = korvex::mz_inversion_sign(whole);
  }
}

BlockedOperator::BlockedOperator(const SpinOpGenerator& gen, const productoperator_spec& spec)
    : generator_(&gen) {
  gen.mla(matrix_, pattern_, spec);
  set(pattern_.blocks, gen.eigblocks(), false);
  if (gen.mzsymmetry()) {
    Matrix<complex> whole;
    gen.full(whole, spec);
    mz_inversion_sign_ = korvex::mz_inversion_sign(whole);
  }
}

BlockedOperator::BlockedOperator(const CrystalOpGenerator& gen, const operator_spec& spec,
                                 double scale)
    : generator_(&gen) {
  // No inversion sign is worked out for a periodic system, so mz_inversion_sign_ keeps its initial
  // value.
  gen.rawmla(matrix_, pattern_, spec, scale);
  set(pattern_.blocks, gen.eigblocks(), false);
}

BlockedOperator::BlockedOperator(const CrystalOpGenerator& gen, const productoperator_spec& spec)
    : generator_(&gen) {
  gen.mla(matrix_, pattern_, spec);
  set(pattern_.blocks, gen.eigblocks(), false);
}

// Picks the constructor by the runtime type of the generator. The second cast is to a reference,
// so a generator of neither type ends in std::bad_cast instead of a null pointer.
BlockedOperator::BlockedOperator(const SpinOpGeneratorBase& gen, const productoperator_spec& spec) {
  if (const auto* crystal = dynamic_cast<const CrystalOpGenerator*>(&gen))
    *this = BlockedOperator(*crystal, spec);
  else
    *this = BlockedOperator(dynamic_cast<const SpinOpGenerator&>(gen), spec);
}

// Copies another operator as assignment does, except that identity_match_ is dropped. Callers can
// then scale the copy at once without leaving match values that no longer fit the elements.
void BlockedOperator::take(const BlockedOperator& a) {
  static_cast<BaseStructure&>(*this) = a;
  pattern_ = a.pattern_;
  matrix_ = a.matrix_;
  generator_ = a.generator_;
  identity_match_.kill();
  mz_inversion_sign_ = a.mz_inversion_sign_;
}

void BlockedOperator::swap(BlockedOperator& other) {
  if (!pattern_.sameas(other.pattern_))
    throw Mismatch("BlockedOperator::swap: operator structures don't match");
  matrix_.swap(other.matrix_);
  std::swap(mz_inversion_sign_, other.mz_inversion_sign_);
}

BlockedOperator& BlockedOperator::operator=(const BlockedOperator& source) {
  if (this == &source) return *this;
  static_cast<BaseStructure&>(*this) = source;
  pattern_ = source.pattern_;
  matrix_ = source.matrix_;
  generator_ = source.generator_;
  if (source.identity_match_.empty())
    identity_match_.resize(0);
  else
    identity_match_ = source.identity_match_;
  mz_inversion_sign_ = source.mz_inversion_sign_;
  return *this;
}

// Finds the blocks that are a multiple of the identity and records the factor for each; other
// blocks keep 0. The comparison is exact, so an off-diagonal element of 1e-16 is enough to prevent
// a match. A square block of zeros also records 0 and cannot be told from a block that failed.
void BlockedOperator::match_identity() {
  if (empty()) return;
  const std::size_t n = matrix_.size();
  identity_match_.create(static_cast<long>(n), complex(0.0));
  for (std::size_t b = n; b--;) {
    const Matrix<complex>& m = matrix_(b);
    if (m.empty() || m.rows() != m.cols() || m.rows() == 0) continue;
    // The first diagonal element is the candidate factor: diag(2, 2) records 2, while diag(2, 3)
    // fails at i = j = 1 and leaves 0.
    const complex c = m(0, 0);
    bool identity = true;
    for (std::size_t i = 0; i < m.rows() && identity; i++)
      for (std::size_t j = 0; j < m.cols(); j++) {
        const complex& z = m(i, j);
        const bool ok = (i == j) ? (z.re == c.re && z.im == c.im) : (z.re == 0.0 && z.im == 0.0);
        if (!ok) {
          identity = false;
          break;
        }
      }
    if (identity) identity_match_[b] = c;
  }
}

BlockedOperator& BlockedOperator::operator+=(const BlockedOperator& other) {
  // An empty left side counts as zero, so the sum is a plain copy and the other operator's pattern
  // is adopted instead of compared.
  if (empty()) {
    take(other);
    return *this;
  }
  if (!pattern_.sameas(other.pattern_)) throw Mismatch("BlockedOperator+=");
  matrix_ += other.matrix_;
  identity_match_.kill();
  mz_inversion_sign_ = sum_sign(mz_inversion_sign_, other.mz_inversion_sign_);
  return *this;
}

BlockedOperator& BlockedOperator::operator-=(const BlockedOperator& other) {
  if (empty()) {
    take(other);
    // The sign copied by take() still holds after this, since -1 is a real factor.
    if (!matrix_.empty()) matrix_ *= -1.0;
    return *this;
  }
  if (!pattern_.sameas(other.pattern_)) throw Mismatch("BlockedOperator-=");
  matrix_ -= other.matrix_;
  identity_match_.kill();
  mz_inversion_sign_ = sum_sign(mz_inversion_sign_, other.mz_inversion_sign_);
  return *this;
}

// The sign of s A from the sign e of A: a real s keeps it, an imaginary one negates it.
inline int scaled_sign(int e, double) { return e; }
// With P A^dagger P = e A, the factor i gives P (iA)^dagger P = -i e A = -e (iA), hence the change
// of sign.
inline int scaled_sign(int e, const complex& s) {
  if (s.im == 0.0) return e;
  // When both parts are nonzero, as in 1 + i, one part keeps the sign and the other reverses it,
  // so no single sign is left.
  return s.re == 0.0 ? -e : 0;
}

// Adds s times a to this operator, or becomes s times a if this one is empty. Both public mla()
// overloads end here, the real one without the check on the imaginary part.
template <class S>
void BlockedOperator::mla_(const BlockedOperator& a, const S& s) {
  // A hermitian pattern stores one block of each transposed pair and stands for a Hermitian
  // operator: a factor with an imaginary part would make the sum non-Hermitian.
  if constexpr (std::is_same_v<S, complex>) {
    // An empty target will take over the pattern of a, so in that case it is a's hermitian flag
    // that decides.
    if (s.im != 0.0 && (empty() ? a.pattern_.hermitian : pattern_.hermitian))
      throw Mismatch("BlockedOperator:mla");
  }
  if (empty()) {
    if (a.empty()) throw Undefined("Mla<N,0,N>");
    take(a);
    matrix_ *= s;
    mz_inversion_sign_ = scaled_sign(mz_inversion_sign_, s);
    return;
  }
  if (!pattern_.sameas(a.pattern_)) throw Mismatch("BlockedOperator:mla");
  if (a.empty()) throw Undefined("Mla<N,0,N>");
  if (matrix_.size() != a.matrix_.size() || !matrix_.ismatching(a.matrix_))
    throw Mismatch("Mla<N,0,N>");
  // The match and the sign are changed only after the structural checks, so a throw from those
  // leaves this operator as it was.
  identity_match_.kill();
  mz_inversion_sign_ = sum_sign(mz_inversion_sign_, scaled_sign(a.mz_inversion_sign_, s));
  for (std::size_t b = matrix_.size(); b--;) {
    Matrix<complex>& d = matrix_(b);
    const Matrix<complex>& x = a.matrix_(b);
    if (!d.ismatching(x)) throw Mismatch("func_allownull<N,N>");
    if (d.empty()) continue;
    complex* to = d.begin();
    const complex* from = x.begin();
    for (std::size_t i = 0, n = d.rows() * d.cols(); i < n; i++) to[i] += s * from[i];
  }
}

void BlockedOperator::mla(const BlockedOperator& a, double s) { mla_(a, s); }
void BlockedOperator::mla(const BlockedOperator& a, const complex& s) { mla_(a, s); }

// Sets to zero the elements whose filter entry is false and leaves the others as they are. The
// filter must have the same block structure and the same shape in each block.
void BlockedOperator::apply(const BlockedFilter& filter) {
  if (matrix_.size() != filter.matrix().size() || !samestructure(filter))
    throw Mismatch("BlockedOperator::apply");
  identity_match_.kill();
  // Masking can break the symmetry between a state and its inverted partner, so the sign is no
  // longer known.
  mz_inversion_sign_ = 0;
  for (std::size_t b = matrix_.size(); b--;) {
    Matrix<complex>& d = matrix_(b);
    const Matrix<bool>& m = filter.matrix()(b);
    if (!d.ismatching(m)) throw Mismatch("Apply_ip2");
    if (d.empty()) continue;
    complex* to = d.begin();
    const bool* keep = m.begin();
    for (std::size_t i = 0, n = d.rows() * d.cols(); i < n; i++)
      if (!keep[i]) to[i] = complex(0.0);
  }
}

// Multiplies only the elements that the filter selects and leaves the rest unchanged, whereas
// apply() zeroes the rest. With s = 3 and a filter of true, false, the elements 2, 5 become 6, 5.
template <class S>
void BlockedOperator::scale_(const BlockedFilter& filter, const S& s) {
  if (matrix_.size() != filter.matrix().size() || !samestructure(filter))
    throw Mismatch("BlockedOperator::scale");
  identity_match_.kill();
  mz_inversion_sign_ = 0;
  for (std::size_t b = matrix_.size(); b--;) {
    Matrix<complex>& d = matrix_(b);
    const Matrix<bool>& m = filter.matrix()(b);
    if (!d.ismatching(m))
      throw Mismatch("BlockedOperator::scale", d.rows(), d.cols(), m.rows(), m.cols());
    // An empty block is an error here, while apply() passes over it.
    if (d.empty() || m.empty()) throw Undefined("Matrix<T>::row");
    complex* to = d.begin();
    const bool* keep = m.begin();
    for (std::size_t i = 0, n = d.rows() * d.cols(); i < n; i++)
      if (keep[i]) to[i] *= s;
  }
}

void BlockedOperator::scale(const BlockedFilter& filter, double s) { scale_(filter, s); }
void BlockedOperator::scale(const BlockedFilter& filter, const complex& s) { scale_(filter, s); }

// Returns the weighted sum of squared magnitudes, with no square root taken. The factor f counts
// the transposed partner that a hermitian pattern leaves out, and w is the weight the folding
// iterator gives the block. A block of 3 and 4i has the sum 25 and adds 50 if the pattern is
// hermitian and both other weights are 1.
double BlockedOperator::norm() const {
  const double f = pattern_.hermitian ? 2.0 : 1.0;
  const std::size_t E = eigblocks();
  double total = 0.0;
  block_pattern::folding_iterator it(pattern_);
  std::size_t r, c, k;
  double w;
  while (it.next(r, c, k, w))
    for (std::size_t e = E; e--;) {
      const Matrix<complex>& m = matrix_(k * E + e);
      // a block between states of which one side has none (a periodic system's k block
      // absent from an mz block) holds nothing
      if (m.empty() && m.rows() * m.cols() == 0 && m.rows() + m.cols() > 0) continue;
      // A 0 x n block was passed over above; one without any dimensions was never filled and is
      // treated as an error.
      if (m.empty()) throw Failed("sum: container is empty!");
      double sum = 0.0;
      for (const complex& z : m) sum += z.re * z.re + z.im * z.im;
      // Without a generator there are no block weights to ask for, so each eigenvalue index counts
      // once.
      const double weight = generator_ ? static_cast<double>(generator_->blockweight(e)) : 1.0;
      total += f * w * weight * sum;
    }
  return total;
}

// Expands the blocks into one matrix over the product states, using the generator's index lists to
// place each element.
void BlockedOperator::full(Matrix<complex>& dest) const {
  if (!generator_) throw Undefined("BlockedOperator: full");
  // The states of a periodic system's blocks are sums over the cells, not product states.
  if (dynamic_cast<const CrystalOpGenerator*>(generator_))
    throw Failed("BlockedOperator: full matrix not available for periodic systems");
  const SpinOpGeneratorBase& gen = *generator_;
  // Zeros must be in place first, because elements outside the pattern and in empty blocks are not
  // written below.
  square_of(dest, gen.nstates(), complex(0.0));
  if (gen.nstates() == 0) throw Undefined("Matrix<T>::vector");
  const bool hermitian = pattern_.hermitian;
  for_blocks(pattern_, eigblocks(),
             [&](std::size_t b, std::size_t r, std::size_t c, std::size_t e) {
               const Matrix<complex>& m = matrix_(b);
               if (m.empty()) return;
               // R and C list the full-matrix positions of the block's rows and columns. With R =
               // {1, 2} and C = {3}, the element m(1, 0) goes to (2, 3).
               const BaseList<std::size_t> R = gen.indices(gen.blockindex(r, e));
               const BaseList<std::size_t> C = gen.indices(gen.blockindex(c, e));
               for (std::size_t i = 0; i < R.size(); i++)
                 for (std::size_t j = 0; j < C.size(); j++) {
                   dest(R[i], C[j]) = m(i, j);
                   // Restores the partner block that a hermitian pattern does not store. If r and
                   // c name the same block, both writes fall inside it and agree as long as that
                   // block is Hermitian.
                   if (hermitian) dest(C[j], R[i]) = conj_of(m(i, j));
                 }
             });
}

std::ostream& BlockedOperator::print(std::ostream& ostr, bool verbose) const {
  if (empty()) return ostr << "<empty>\n";
  if (verbose) {
    ostr << pattern_;
    ostr << "Is matched to identity matrix: " << (identity_match_.empty() ? "No\n" : "Yes\n");
  }
  const std::size_t E = eigblocks();
  block_pattern::iterator it(pattern_);
  std::size_t r, c, k;
  // The eigenvalue index goes upwards here, unlike in for_blocks, so the blocks of one pattern
  // entry are printed in storage order.
  while (it.next(r, c, k))
    for (std::size_t e = 0; e < E; e++) {
      if (verbose) {
        ostr << "mz eigenvalue: " << k;
        if (E > 1) ostr << "  index eigenvalue: " << e;
        ostr << '\n';
      }
      ostr << matrix_(k * E + e);
    }
  return ostr;
}

void BlockedOperator::print() const { print(std::cout, false); }

namespace {

// Writes the transposed blocks, conjugated if asked, into separate storage. It must not write into
// dest directly, because dest and source may be the same operator and elements would be
// overwritten before they are read.
template <bool Conjugate>
void transposed(BlockedOperator& dest, const BlockedOperator& source,
                BlockedMatrix<complex>& into) {
  const BlockedMatrix<complex>& from = source.matrix();
  into.create_like(from, true);
  for (std::size_t b = from.size(); b--;) {
    const Matrix<complex>& a = from(b);
    if (a.empty()) continue;
    Matrix<complex>& d = into(b);
    for (std::size_t i = 0; i < a.rows(); i++)
      for (std::size_t j = 0; j < a.cols(); j++) d(j, i) = Conjugate ? conj_of(a(i, j)) : a(i, j);
  }
  (void)dest;
}

}  // namespace

// Finishes a transpose by taking the structure from source and the matrices from blocks, which is
// left holding the old matrices of this operator. It also works when source is this operator,
// since the matrices were already built elsewhere.
void BlockedOperator::take_transposed(const BlockedOperator& source,
                                      BlockedMatrix<complex>& blocks) {
  static_cast<BaseStructure&>(*this) = source;
  pattern_ = source.pattern_;
  // Transposing exchanges the row and column states, so a coherence of 1 becomes -1.
  pattern_.coherence = -source.pattern_.coherence;
  generator_ = source.generator_;
  matrix_.swap(blocks);
  identity_match_.kill();
  // P A^dagger P = e A and P A^T P = e conj(A): the sign carries over.
  mz_inversion_sign_ = source.mz_inversion_sign_;
}

void conj_transpose(BlockedOperator& dest, const BlockedOperator& source) {
  // A hermitian pattern stands for an operator equal to its own conjugate transpose, so a copy is
  // the full answer.
  if (source.pattern_.hermitian) {
    if (&dest != &source) dest = source;
    return;
  }
  BlockedMatrix<complex> blocks;
  transposed<true>(dest, source, blocks);
  dest.take_transposed(source, blocks);
}

void transpose(BlockedOperator& dest, const BlockedOperator& source) {
  // The transpose of a Hermitian operator is its complex conjugate. The pattern can therefore
  // stay, and only the stored elements change, 1 + 2i becoming 1 - 2i.
  if (source.pattern_.hermitian) {
    if (&dest != &source) dest = source;
    dest.identity_match_.kill();
    if (!dest.matrix_.empty()) {
      BaseList<complex> all = dest.matrix_.row();
      for (std::size_t i = 0; i < all.size(); i++) all[i] = conj_of(all[i]);
    }
    return;
  }
  BlockedMatrix<complex> blocks;
  transposed<false>(dest, source, blocks);
  dest.take_transposed(source, blocks);
}

// Builds the mask in one of two ways. Without coherence orders, each element is decided by asking
// the spec about its pair of states. With them, the mask starts as all true and each entry of the
// spec narrows it in turn.
BlockedFilter::BlockedFilter(const SpinOpGenerator& gen, const block_pattern& pattern,
                             const spinorder_spec& spec)
    : pattern_(pattern), generator_(&gen) {
  gen.create(matrix_, pattern_);
  set(pattern_.blocks, gen.eigblocks(), false);
  if (!spec.coherence()) {
    if (!gen.spinsystem().isspinhalf())
      throw Failed("spin order filter only implemented for spin-1/2 nuclei");
    if (gen.eigblocks() != 1)
      throw Failed("spin order filter not implemented for periodic spin systems");
    block_pattern::iterator it(pattern_);
    std::size_t r, c, k;
    while (it.next(r, c, k)) {
      // The pattern indices k, r and c can be used directly because the check above guarantees a
      // single eigenvalue block.
      Matrix<bool>& m = matrix_(k);
      if (m.empty()) continue;
      const BaseList<std::size_t> R = gen.indices(r);
      const BaseList<std::size_t> C = gen.indices(c);
      if (m.rows() != R.size() || m.cols() != C.size())
        throw Mismatch("BlockedFilter from spinorder_spec", R.size(), C.size(), m.rows(), m.cols());
      for (std::size_t i = 0; i < R.size(); i++)
        for (std::size_t j = 0; j < C.size(); j++) m(i, j) = spec.isallowed(R[i], C[j]);
    }
    return;
  }
  // The starting value must be true, since coherence_filter_ip() can clear elements but not set
  // them.
  matrix_ = true;
  ListList<double> mz(gen.blocksizes());
  const std::size_t N = spec.nspins();
  const BaseList<spinorder_spec::entry> entries = spec.entries();
  for (std::size_t n = entries.size(); n--;) {
    // mla_Iz adds to mz, so the sums of the previous entry have to be wiped first.
    mz = 0.0;
    // The lowest bit stands for the last spin: with N = 3, a spins value of binary 101 adds Iz of
    // spins 2 and 0.
    for (std::size_t bit = 0; bit < N; bit++)
      if (entries[n].spins & (std::size_t(1) << bit)) gen.mla_Iz(mz, N - 1 - bit, 1.0);
    coherence_filter_ip(*this, mz, spec, entries[n].orders);
  }
}

// Narrows an existing filter to the elements whose coherence order the entry at mask allows. The
// order is the difference between the mz sums of the row state and the column state. Repeated
// calls intersect their conditions.
void coherence_filter_ip(BlockedFilter& filter, const ListList<double>& mzsums,
                         const spinorder_spec& spec, std::size_t mask) {
  const block_pattern& pattern = filter.pattern();
  const bool hermitian = pattern.hermitian;
  const SpinOpGenerator& gen = filter.generator();
  for_blocks(
      pattern, filter.eigblocks(), [&](std::size_t b, std::size_t r, std::size_t c, std::size_t e) {
        Matrix<bool>& m = filter.matrix()(b);
        if (m.empty()) return;
        const BaseList<double> rowmz = mzsums(gen.blockindex(r, e));
        const BaseList<double> colmz = mzsums(gen.blockindex(c, e));
        if (rowmz.size() != m.rows())
          throw Mismatch("coherence_filter_ip (rows)", rowmz.size(), m.rows());
        if (colmz.size() != m.cols())
          throw Mismatch("coherence_filter_ip (cols)", colmz.size(), m.cols());
        for (std::size_t i = m.rows(); i--;)
          for (std::size_t j = m.cols(); j--;) {
            // Both sums run over the same spins, so their difference is a whole number and the
            // cast loses nothing: 0.5 - (-0.5) gives 1.
            const int d = static_cast<int>(rowmz[i] - colmz[j]);
            const bool t = spec.iscoherence(mask, d);
            // A stored block also stands for its transposed partner, whose order is -d. An entry
            // that allows 1 but not -1 therefore cannot be expressed and throws.
            if (hermitian && t != spec.iscoherence(mask, -d))
              throw Failed(
                  "BlockedFilter: hermitian block structure is incompatible with non-hermitian "
                  "filter matrix");
            m(i, j) = m(i, j) && t;
          }
      });
}

// Expands a blocked filter as BlockedOperator::full does for an operator. Elements outside the
// pattern or in empty blocks keep the value of fill.
void full(Matrix<bool>& dest, const BlockedMatrix<bool>& blocks, const SpinOpGeneratorBase& gen,
          const block_pattern& pattern, bool fill) {
  square_of(dest, gen.nstates(), fill);
  const bool hermitian = pattern.hermitian;
  for_blocks(pattern, gen.eigblocks(),
             [&](std::size_t b, std::size_t r, std::size_t c, std::size_t e) {
               const Matrix<bool>& m = blocks(b);
               const BaseList<std::size_t> R = gen.indices(gen.blockindex(r, e));
               const BaseList<std::size_t> C = gen.indices(gen.blockindex(c, e));
               if (R.empty() || C.empty()) throw InvalidParameter("IndirectMatrix cannot be null");
               if (m.empty()) return;
               for (std::size_t i = 0; i < R.size(); i++)
                 for (std::size_t j = 0; j < C.size(); j++) {
                   dest(R[i], C[j]) = m(i, j);
                   // The partner element is the same boolean, with nothing to conjugate.
                   if (hermitian) dest(C[j], R[i]) = m(i, j);
                 }
             });
}

void BlockedFilter::full(Matrix<bool>& dest) const {
  // The namespace must be spelled out, because inside the class the name full finds this member
  // and hides the free function.
  korvex::full(dest, matrix_, *generator_, pattern_, false);
}

bool BlockedFilter::any() const {
  const BaseList<bool> all = matrix_.row();
  for (std::size_t i = 0; i < all.size(); i++)
    if (all[i]) return true;
  return false;
}

std::ostream& operator<<(std::ostream& ostr, const BlockedFilter& filter) {
  ostr << filter.pattern();
  const BlockedMatrix<bool>& m = filter.matrix();
  if (m.empty()) return ostr << "<empty>\n";
  for (std::size_t b = 0; b < m.size(); b++) ostr << m(b) << '\n';
  return ostr;
}

}  // namespace korvex
