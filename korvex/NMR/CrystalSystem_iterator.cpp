/*
 * Walks pairs of state orbits through the blocks of a pattern and adds operator or coupling
 * elements between them to matrices split by translation eigenvalue. A reset selects the first
 * block, and each call to next() supplies one row and column orbit. For that pair a raising
 * operator fills an accumulator with one value per eigenvalue, while a coupling fills a scalar or
 * a work matrix that fold() then projects. The running block count chooses the destination blocks,
 * so results must be stored before next() is called again.
 */
#include "korvex/NMR/CrystalSystem_iterator"

#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/spinhalf_system"
#include "korvex/detail/element_ops.h"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace korvex {

namespace {

using detail::conj_of;

}  // namespace

// Pointers to the generator and its symmetriser are kept, so both must outlive the iterator. The
// upper-triangle mode is accepted only for coherence 0.
CrystalSystem_iterator::CrystalSystem_iterator(const CrystalOpGenerator& gen,
                                               const block_pattern& pattern, std::size_t nucleus,
                                               int coherence, bool isupper)
    : generator_(&gen),
      symmetriser_(&gen.symmetriser()),
      nkblocks_(symmetriser_->nkblocks()),
      scalefactors_(symmetriser_->scalefactors()),
      stateset_(symmetriser_->stateset()),
      stateoffset_(symmetriser_->stateoffset()),
      coherence_(coherence),
      filter_(nullptr),
      ncells_(symmetriser_->ncells()),
      neigs_(symmetriser_->neigs()),
      finished_(false),
      isupper_(isupper),
      rowmz_(0),
      colmz_(0),
      blockcount_(0),
      blockdone_(false),
      colsets_(nullptr),
      rowsets_(nullptr),
      ncolsets_(0),
      nrowsets_(0),
      rowstates_(0),
      colstates_(0),
      rowpos_(0),
      colpos_(0),
      realtotal_(0.0),
      complextotal_(0.0),
      rowfold_(0),
      colfold_(0),
      verbose_(0),
      pattern_(pattern),
      it_(pattern_),
      last_kind_(0),
      last_single_(false) {
  if (isupper && coherence != 0)
    throw InternalError("CrystalSystem_iterator: isupper incompatible with non-zero coherences");
  reset(nucleus);
}

CrystalSystem_iterator::CrystalSystem_iterator(const CrystalOpGenerator& gen)
    : CrystalSystem_iterator(gen, gen.diagpattern(), gen.singlenucleus(), 0, false) {}

// Restarts the walk from the first block. A nucleus of 0 switches the coherence filter off;
// otherwise the filter is that nucleus's row of mz indices, looked up by orbit.
void CrystalSystem_iterator::reset(std::size_t nucleus) {
  // One work matrix slot for each pair of orbit sizes from 0 to neigs_, which is what the index m1
  // * (neigs_ + 1) + m2 relies on.
  const std::size_t cells = (neigs_ + 1) * (neigs_ + 1);
  realwork_.create(static_cast<long>(cells));
  complexwork_.create(static_cast<long>(cells));
  accumulator_.create(static_cast<long>(nkblocks_), complex(0.0));
  verbose_ = generator_->verbose();
  filter_ = nullptr;
  if (nucleus) {
    const std::size_t row = static_cast<std::size_t>(generator_->nuctoindex(nucleus));
    filter_ = generator_->mzindices().row_start(row);
  }
  finished_ = false;
  blockdone_ = false;
  blockcount_ = 0;
  it_.reset();
  std::size_t k;
  if (!it_.next(rowmz_, colmz_, k))
    finished_ = true;
  else
    setblock();
}

void CrystalSystem_iterator::setblock() {
  const CrystalOpGenerator& gen = *generator_;
  const std::size_t V = gen.mzblocks();
  // An index of V or more borrows the other side's index for the size lookup, while the orbit
  // lists are still fetched by the original one. With V = 3, rowmz_ = 4 and colmz_ = 2, both
  // folded indices are 2.
  rowfold_ = rowmz_ >= V ? colmz_ : rowmz_;
  colfold_ = colmz_ >= V ? rowfold_ : colmz_;
  rowstates_ = gen.mzblocksizes()(rowfold_);
  colstates_ = gen.mzblocksizes()(colfold_);
  const BaseList<std::size_t> rows = gen.linkedsets(rowmz_);
  const BaseList<std::size_t> cols = gen.linkedsets(colmz_);
  rowsets_ = rows.vector();
  nrowsets_ = rows.size();
  colsets_ = cols.vector();
  ncolsets_ = cols.size();
  rowpos_ = colpos_ = 0;
  // A block with an empty side is finished at once, so next() never reads from an empty list.
  blockdone_ = nrowsets_ == 0 || ncolsets_ == 0;
}

bool CrystalSystem_iterator::advance() {
  // Counts every pattern entry passed, including those without pairs, so that the count stays in
  // step with the destination's block numbers.
  blockcount_++;
  std::size_t k;
  if (!it_.next(rowmz_, colmz_, k)) {
    finished_ = true;
    return false;
  }
  setblock();
  return true;
}

// Runs through columns within rows and skips pairs whose filter difference is not coherence_.
// After a false return the two outputs may hold a rejected pair and must not be used.
bool CrystalSystem_iterator::next(std::size_t& rowset, std::size_t& colset) {
  for (;;) {
    if (finished_) return false;
    // The move to the next block waits until the call after the last pair. Until then blockcount_
    // still belongs to the pair handed out, as add() and fold() require.
    if (blockdone_) {
      if (!advance()) return false;
      continue;
    }
    rowset = rowsets_[rowpos_];
    colset = colsets_[colpos_];
    if (++colpos_ == ncolsets_) {
      rowpos_++;
      // In upper mode each row starts on its diagonal: three orbits give (0,0), (0,1), (0,2),
      // (1,1), (1,2), (2,2).
      colpos_ = isupper_ ? rowpos_ : 0;
      if (rowpos_ == nrowsets_ || colpos_ >= ncolsets_) blockdone_ = true;
    }
    if (!filter_) return true;
    // The conversion to signed values comes before the subtraction so that negative coherences can
    // match.
    const long diff = static_cast<long>(filter_[colset]) - static_cast<long>(filter_[rowset]);
    if (diff == coherence_) return true;
  }
}

// Allocates and zeroes dest only when it is empty; a filled one is left alone, so that
// contributions from several calls add up.
void CrystalSystem_iterator::ensure(BlockedMatrix<complex>& dest) const {
  if (!dest.empty()) return;
  const List<std::size_t>& sizes = generator_->diagonal_structure();
  dest.create(sizes, sizes);
  if (dest.elements()) dest = complex(0.0);
}

// Applies the raising operator to every state of the column orbit and collects the results that
// land in the row orbit. Only first-cell spins are raised: the orbit's other members bring the
// remaining cells into that place, and the scale factor in addelement() accounts for the cell
// count. A spin of std::size_t(-1) means selection by nucleus, and a nucleus of 0 then takes all
// spins. Returns false if nothing connected the orbits, with acc all zero.
bool CrystalSystem_iterator::raise(List<complex>& acc, std::size_t rowset, std::size_t colset,
                                   std::size_t nucleus, std::size_t spin) {
  const CrystalSymmetriseBase& sym = *symmetriser_;
  const std::size_t total = sym.nspins();
  const std::size_t n = total / ncells_;
  if (verbose_ > 2) {
    std::cout << "Col states: ";
    print_states(std::cout, sym.linkedstates()(colset), total);
    std::cout << "\nRow states: ";
    print_states(std::cout, sym.linkedstates()(rowset), total);
    std::cout << '\n';
  }
  if (acc.size() != nkblocks_)
    acc.create(static_cast<long>(nkblocks_), complex(0.0));
  else
    acc = complex(0.0);
  const basespin_system& sys = generator_->spinsystem();
  const BaseList<std::size_t> members = sym.linkedstates()(colset);
  bool found = false;
  for (std::size_t i = members.size(); i--;) {
    const std::size_t d = members[i];
    for (std::size_t j = 0; j < n; j++) {
      if (spin != std::size_t(-1)) {
        if (j != spin) continue;
      } else if (nucleus && sys(j).nucleus() != nucleus) {
        continue;
      }
      // Spin 0 is the highest bit and a set bit means spin down. With 6 spins and j = 1 the mask
      // is 16, so state 17 is raised to state 1.
      const std::size_t mask = std::size_t(1) << (total - 1 - j);
      if (!(d & mask)) continue;  // I+ annihilates a spin already up
      const std::size_t u = d & ~mask;
      if (stateset_[u] != rowset) continue;
      sym.addelement(acc, rowset, colset, static_cast<int>(stateoffset_[u]), static_cast<int>(i));
      found = true;
    }
  }
  return found;
}

bool CrystalSystem_iterator::fplus(List<complex>& acc, std::size_t rowset, std::size_t colset,
                                   std::size_t nucleus) {
  return raise(acc, rowset, colset, nucleus, std::size_t(-1));
}

bool CrystalSystem_iterator::iplus(List<complex>& acc, std::size_t rowset, std::size_t colset,
                                   std::size_t spin) {
  // The spin is counted within one cell. This check also stops std::size_t(-1), which raise()
  // would take to mean no particular spin.
  if (spin >= symmetriser_->nspins() / ncells_) throw BadIndex("Bad spin index");
  return raise(acc, rowset, colset, 0, spin);
}

// Stores one value per eigenvalue in the current block's group of nkblocks_ matrices: block 2 with
// 3 eigenvalues and k = 1 goes to matrix 7. A negative pointer means the orbit has no state for
// that k, so the value is dropped.
void CrystalSystem_iterator::add(BlockedMatrix<complex>& dest, const BaseList<complex>& values,
                                 std::size_t rowset, std::size_t colset) const {
  const Matrix<int>& ep = generator_->eigpointers();
  for (std::size_t k = 0; k < nkblocks_; k++) {
    const int r = ep(rowset, k), c = ep(colset, k);
    if (r < 0 || c < 0) continue;
    dest(blockcount_ * nkblocks_ + k)(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) +=
        values[k];
  }
}

// Works like add() but also stores the conjugate at the mirrored position. If row and column
// coincide, both land on one element, which gains twice the real part.
void CrystalSystem_iterator::add_hermitian(BlockedMatrix<complex>& dest,
                                           const BaseList<complex>& values, std::size_t rowset,
                                           std::size_t colset) const {
  const Matrix<int>& ep = generator_->eigpointers();
  for (std::size_t k = 0; k < nkblocks_; k++) {
    const int r = ep(rowset, k), c = ep(colset, k);
    if (r < 0 || c < 0) continue;
    Matrix<complex>& block = dest(blockcount_ * nkblocks_ + k);
    const std::size_t ur = static_cast<std::size_t>(r), uc = static_cast<std::size_t>(c);
    block(ur, uc) += values[k];
    block(uc, ur) += conj_of(values[k]);
  }
}

// Adds scale times the operator to dest, using up the pairs that remain in the walk; a further
// pass needs reset() first. Every operator is built from the raising elements alone. A zero
// spec.nucleus selects the single spin spec.spin instead of a whole nucleus.
void CrystalSystem_iterator::mla(BlockedMatrix<complex>& dest, const operator_spec& spec,
                                 double scale) {
  const CrystalOpGenerator& gen = *generator_;
  const std::size_t nucleus = spec.nucleus ? spec.nucleus : gen.spinsystem()(spec.spin).nucleus();
  const bool blocked = gen.ismzblocked(nucleus);
  std::size_t rowset, colset;
  while (next(rowset, colset)) {
    const bool found = spec.nucleus ? fplus(accumulator_, rowset, colset, spec.nucleus)
                                    : iplus(accumulator_, rowset, colset, spec.spin);
    if (verbose_ > 1) {
      std::cout << "I/Fp" << rowset << ',' << colset << ": ";
      if (!found) {
        std::cout << "<all zero>\n";
      } else if (accumulator_.empty()) {
        std::cout << "<empty>\n";
      } else {
        std::cout << '(';
        for (std::size_t k = 0; k < accumulator_.size(); k++)
          std::cout << (k ? "," : "") << accumulator_[k];
        std::cout << ")\n";
      }
    }
    if (!found) continue;
    switch (spec.op) {
      case '+':
        if (scale != 1.0) accumulator_ *= complex(scale);
        add(dest, accumulator_, rowset, colset);
        continue;
      case '-':
        if (scale != 1.0) accumulator_ *= complex(scale);
        // The lowering operator is the adjoint of the raising one, hence the conjugated values and
        // the exchanged orbits in the call that follows.
        for (std::size_t k = 0; k < accumulator_.size(); k++)
          accumulator_[k] = conj_of(accumulator_[k]);
        add(dest, accumulator_, colset, rowset);
        continue;
      case 'x':
        // Ix is half the sum of the raising and lowering operators. Only the raising half is
        // formed here; its conjugate is added below unless the nucleus is mz-blocked.
        accumulator_ *= complex(0.5 * scale);
        break;
      case 'y':
        // Iy is (I+ - I-) / 2i, so the raising part carries -i/2 and its conjugate supplies the
        // lowering part.
        accumulator_ *= complex(0.0, -0.5 * scale);
        break;
      default:
        throw InvalidParameter("Operator must be x, y, + , or -");
    }
    // In an mz-blocked structure only the raising half is stored; otherwise both halves belong in
    // the same matrix.
    if (blocked)
      add(dest, accumulator_, rowset, colset);
    else
      add_hermitian(dest, accumulator_, rowset, colset);
  }
}

// Builds the coupling matrix between two orbits, with rows and columns in orbit order. Spin i
// stays in the first cell and spin p ranges over the crystal; coupling() supplies the strength E
// or returns false to skip the pair. The weight b scales the diagonal Iz Iz part and c the
// flip-flop part. Returns true when both orbits have one state, in which case the value is in
// total and no work matrix is touched.
template <class T, class Coupling>
bool CrystalSystem_iterator::pair_terms(List<Matrix<T>>& works, T& total, std::size_t rowset,
                                        std::size_t colset, double b, double c,
                                        Coupling coupling) {
  const CrystalSymmetriseBase& sym = *symmetriser_;
  const std::size_t m1 = setsize(rowset), m2 = setsize(colset);
  const bool single = m1 == 1 && m2 == 1;
  Matrix<T>* work = nullptr;
  if (single) {
    total = T(0.0);
  } else {
    work = &works(m1 * (neigs_ + 1) + m2);
    // The slot is reallocated only when its shape differs, but it is cleared every time because it
    // still holds the previous pair's values.
    if (work->rows() != m1 || work->cols() != m2)
      work->create(static_cast<long>(m1), static_cast<long>(m2));
    *work = T(0.0);
  }
  auto element = [&](std::size_t r, std::size_t l) -> T& { return single ? total : (*work)(r, l); };
  const basespin_system& sys = generator_->spinsystem();
  const std::size_t nspins = sym.nspins();
  const std::size_t n = nspins / ncells_;
  const BaseList<std::size_t> members = sym.linkedstates()(colset);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      for (std::size_t cell = 0; cell < ncells_; cell++) {
        // Within the first cell each pair is taken once and a spin is never paired with itself, so
        // the two masks below always differ.
        if (cell == 0 && j >= i) continue;
        const std::size_t p = cell * n + j;
        T E;
        // Passing the smaller index first keeps the row argument inside the first cell, as i is
        // always below n.
        if (!coupling(std::min(i, p), std::max(i, p), E)) continue;
        // Pairs between cells are met from both ends once translations are counted, so they get
        // half the weight of pairs inside a cell.
        E *= (cell == 0) ? 0.5 : 0.25;
        const std::size_t maski = std::size_t(1) << (nspins - 1 - i);
        const std::size_t maskp = std::size_t(1) << (nspins - 1 - p);
        const bool same = sys(i).nucleus() == sys(p).nucleus();
        for (std::size_t l = members.size(); l--;) {
          const std::size_t s = members[l];
          const bool parallel = ((s & maski) != 0) == ((s & maskp) != 0);
          // For b = 2, c = -1 and E = 1 inside a cell, E becomes 0.5, so the diagonal gains +0.5
          // or -0.5 and a flip-flop adds -0.5.
          if (rowset == colset) element(l, l) += (parallel ? 0.5 * b : -0.5 * b) * E;
          // Flip-flops need two antiparallel spins of the same nucleus. Inverting both bits then
          // exchanges them and leaves the total mz unchanged.
          if (!same || parallel) continue;
          const std::size_t flipped = s ^ (maski | maskp);
          if (stateset_[flipped] == rowset) element(stateoffset_[flipped], l) += c * E;
        }
      }
  // Remembered for fold(), which must know whether to read the scalar or the work matrix.
  last_single_ = single;
  return single;
}

// Takes real couplings indexed by spin numbers, with one column for each spin of the whole
// crystal; zero couplings are skipped. The result stays in realtotal_ or the real work matrix
// until the next call, which is where fold() finds it.
bool CrystalSystem_iterator::Hcoupling_matrix(const Matrix<double>& couplings, int b, int c,
                                              std::size_t rowset, std::size_t colset) {
  if (couplings.cols() != symmetriser_->nspins())
    throw Mismatch("Hcoupling_matrix: coupling matrix doesn't match CrystalOpGenerator");
  last_kind_ = 0;
  const bool single = pair_terms(
      realwork_, realtotal_, rowset, colset, b, c, [&](std::size_t r, std::size_t q, double& E) {
        E = couplings(r, q);
        return E != 0.0;
      });
  if (verbose_ > 1) {
    std::cout << 'H' << rowset << ',' << colset;
    if (single)
      std::cout << ": " << realtotal_;
    else
      std::cout << ":\n" << realwork(setsize(rowset), setsize(colset));
    std::cout << '\n';
  }
  return single;
}

// Takes component m of each rank 2 tensor as the strength and skips pairs without that rank. The
// weights 2 and -1 give the form 2 Iz Iz - (I+ I- + I- I+) / 2. One tensor row per first-cell spin
// is enough because pair_terms() passes the smaller index first.
bool CrystalSystem_iterator::Hcoupling_matrix(const TensorMatrix& couplings, std::size_t rowset,
                                              std::size_t colset, int m) {
  if (couplings.rows() != symmetriser_->nspins() / ncells_) throw Mismatch("Hcoupling_matrix");
  last_kind_ = 1;
  const bool single = pair_terms(complexwork_, complextotal_, rowset, colset, 2.0, -1.0,
                                 [&](std::size_t r, std::size_t q, complex& E) {
                                   const Tensor<complex>& A = couplings(r, q);
                                   if (!A.have_rank(2)) return false;
                                   E = A(2, m);
                                   return true;
                                 });
  if (verbose_ > 1) {
    std::cout << "H(" << m << ')' << rowset << ',' << colset;
    if (single)
      std::cout << ": " << complextotal_;
    else
      std::cout << ":\n" << complexwork(setsize(rowset), setsize(colset));
    std::cout << '\n';
  }
  return single;
}

// Projects the result of the latest real Hcoupling_matrix() call and adds it to the current block.
// It must be given the same two orbits, before another coupling call or next() replaces that
// state. The k = 0 pointers are used without a sign test, so both orbits must have a k = 0 state.
void CrystalSystem_iterator::fold(BlockedMatrix<complex>& dest, std::size_t rowset,
                                  std::size_t colset) const {
  const Matrix<int>& ep = generator_->eigpointers();
  const std::size_t base = blockcount_ * nkblocks_;
  const std::size_t r0 = static_cast<std::size_t>(ep(rowset, 0));
  const std::size_t c0 = static_cast<std::size_t>(ep(colset, 0));
  if (last_single_) {
    // Orbits of one state support only k = 0, and the scale N / sqrt(1 * 1) is just the number of
    // cells.
    dest(base)(r0, c0).re += static_cast<double>(ncells_) * realtotal_;
    return;
  }
  const std::size_t m1 = setsize(rowset), m2 = setsize(colset);
  const Matrix<double>& work = realwork(m1, m2);
  double sum = 0.0;
  for (std::size_t r = 0; r < work.rows(); r++)
    for (std::size_t c = 0; c < work.cols(); c++) sum += work(r, c);
  // At k = 0 all phases are 1, so a plain scaled sum replaces symmetrise(), which refuses that
  // eigenvalue.
  dest(base)(r0, c0).re += scalefactors_[m1 * m2] * sum;
  for (std::size_t k = 1; k < nkblocks_; k++) {
    const int r = ep(rowset, k), c = ep(colset, k);
    // This skip has to come before symmetrise(), which throws when an orbit lacks the eigenvalue.
    if (r < 0 || c < 0) continue;
    dest(base + k)(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) +=
        symmetriser_->symmetrise(work, static_cast<int>(k));
  }
}

// Does the mirrored update for one matrix and one eigenvalue, with p giving each orbit's position
// in block. A negative position drops the element, and a diagonal one receives both v and its
// conjugate.
void add_hermitian_element(Matrix<complex>& block, const BaseList<int>& p, std::size_t row,
                           std::size_t col, const complex& v) {
  const int r = p[row], c = p[col];
  if (r < 0 || c < 0) return;
  const std::size_t ur = static_cast<std::size_t>(r), uc = static_cast<std::size_t>(c);
  block(ur, uc) += v;
  block(uc, ur) += conj_of(v);
}

}  // namespace korvex
