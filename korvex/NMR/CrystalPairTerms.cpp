/*
 * Adds spin-pair couplings to the symmetrised blocks of a crystal Hamiltonian from a term list
 * that is worked out once and then reused for new coupling values. Construction lists the slots of
 * the coupling matrix, keeps the nonzero ones and walks the pairs of linked state sets, storing
 * terms, entries, rows and places as flat arrays joined by index ranges. Adding copies the current
 * couplings into kept-slot order, and combine sums them into a destination that hides the storage
 * type. Callers need covers first, because add does not look at slots that were dropped.
 */
#include "korvex/NMR/CrystalPairTerms"

#include <algorithm>
#include <type_traits>

#include "korvex/Exceptions"
#include "korvex/NMR/CrystalOpGenerator"
#include "korvex/NMR/CrystalSystem_iterator"
#include "korvex/NMR/MatrixTensor"
#include "korvex/NMR/TensorMatrix"
#include "korvex/ScratchList"

namespace korvex {

namespace {

// A term as the walk makes it: its place in the pair matrix (row-major), before sorting.
struct raw_term {
  // Row times the number of columns plus column: in a pair matrix with 4 columns, row 1 and column
  // 2 give 6. Build splits it again by division and remainder.
  std::size_t position;
  // Index into kept_slots_, not slots_, matching the order in which the coupling values are later
  // packed.
  std::size_t slot;
  double factor;
};

// An exact comparison, so even a tiny coupling is kept. For a tensor only the presence of rank 2
// counts, not the size of its components.
bool may_be_nonzero(double x) noexcept { return x != 0.0; }
bool may_be_nonzero(const Tensor<complex>& A) { return A.have_rank(2); }

}  // namespace

CrystalPairTerms::CrystalPairTerms(const CrystalOpGenerator& gen, const Matrix<double>& couplings,
                                   int b, int c)
    : b_(b), c_(c), nrows_(couplings.rows()), ncols_(couplings.cols()) {
  if (couplings.cols() != gen.symmetriser().nspins())
    throw Mismatch("Hcoupling_matrix: coupling matrix doesn't match CrystalOpGenerator");
  make_slots(gen);
  // Couplings that are zero now are left out of the terms for good; covers refuses a later matrix
  // that has a nonzero value in such a slot.
  for (std::size_t k = 0; k < slots_.size(); k++)
    slots_[k].kept = may_be_nonzero(couplings(slots_[k].row, slots_[k].col));
  build(gen);
}

// Fixes b = 2 and c = -1, which the tensor form of covers checks again. The matrix has one row per
// spin of a cell and one column per spin of the crystal.
CrystalPairTerms::CrystalPairTerms(const CrystalOpGenerator& gen, const TensorMatrix& couplings)
    : b_(2), c_(-1), nrows_(couplings.rows()), ncols_(couplings.cols()) {
  const CrystalSymmetriseBase& sym = gen.symmetriser();
  if (couplings.rows() != sym.nspins() / sym.ncells() || couplings.cols() != sym.nspins())
    throw Mismatch("Hcoupling_matrix");
  make_slots(gen);
  for (std::size_t k = 0; k < slots_.size(); k++)
    slots_[k].kept = may_be_nonzero(couplings(slots_[k].row, slots_[k].col));
  build(gen);
}

void CrystalPairTerms::make_slots(const CrystalOpGenerator& gen) {
  const CrystalSymmetriseBase& sym = gen.symmetriser();
  const std::size_t N = sym.ncells(), n = sym.nspins() / N;
  ncells_ = N;
  // the walk's order: spin i of cell 0, then spin j of cell `cell`
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      for (std::size_t cell = 0; cell < N; cell++) {
        // Inside cell 0 only j < i is taken, so each pair appears once and no spin is paired with
        // itself. With 2 spins and 2 cells this leaves 1 slot in cell 0 and 4 to cell 1.
        if (cell == 0 && j >= i) continue;
        const std::size_t p = cell * n + j;
        // The smaller index is the row, so the row always lies in cell 0. A pair between cells is
        // met from both ends in the sum over translations and gets half the weight: its parallel
        // term is 0.5 * b * 0.25 = 0.125 b, against 0.25 b within the cell.
        slots_.push_back(slot{std::min(i, p), std::max(i, p), i, p, cell == 0 ? 0.5 : 0.25, false});
      }
}

// Turns each pair of linked sets into the matrix elements between their member states. Terms are
// gathered unsorted in raw, sorted by position and then cut into entries and rows.
void CrystalPairTerms::build(const CrystalOpGenerator& gen) {
  const CrystalSymmetriseBase& sym = gen.symmetriser();
  const basespin_system& sys = gen.spinsystem();
  const std::size_t N = sym.ncells(), nspins = sym.nspins();
  const std::size_t K = sym.nkblocks();
  for (std::size_t s = 0; s < slots_.size(); s++)
    if (slots_[s].kept) kept_slots_.push_back(s);
  // the generator's symmetriser is the pure translation
  phases_ = static_cast<const SimpleSymmetrise&>(sym).phases();
  built_ = true;
  const List<std::size_t>& stateset = sym.stateset();
  const List<std::size_t>& stateoffset = sym.stateoffset();
  const Matrix<int>& ep = gen.eigpointers();
  const double b = b_, c = c_;
  List<raw_term> raw;
  CrystalSystem_iterator walk(gen);
  std::size_t rowset, colset;
  while (walk.next(rowset, colset)) {
    const std::size_t m1 = static_cast<std::size_t>(sym.setsizes()[rowset]);
    const std::size_t m2 = static_cast<std::size_t>(sym.setsizes()[colset]);
    const BaseList<std::size_t> members = sym.linkedstates()(colset);
    raw.create(0);
    for (std::size_t ks = 0; ks < kept_slots_.size(); ks++) {
      const slot& coupling = slots_[kept_slots_[ks]];
      const std::size_t i = coupling.i, p = coupling.p;
      const double w = coupling.weight;
      const std::size_t maski = std::size_t(1) << (nspins - 1 - i);
      const std::size_t maskp = std::size_t(1) << (nspins - 1 - p);
      // Unlike nuclei get only the diagonal part; the flip term below needs both spins to be of
      // the same nucleus.
      const bool same = sys(i).nucleus() == sys(p).nucleus();
      for (std::size_t l = members.size(); l--;) {
        const std::size_t s = members[l];
        const bool parallel = ((s & maski) != 0) == ((s & maskp) != 0);
        // The zz part leaves the state unchanged, so it exists only when a set meets itself, and
        // there only on the diagonal l, l.
        if (rowset == colset)
          raw.push_back(raw_term{l * m2 + l, ks, (parallel ? 0.5 * b : -0.5 * b) * w});
        if (!same || parallel) continue;
        // Swaps the two antiparallel spins by toggling both bits. With 4 spins and the pair 1 and
        // 3 the masks are 4 and 1, and state 0100 becomes 0001.
        const std::size_t flipped = s ^ (maski | maskp);
        // The flipped state may belong to another set; it is then no element of this pair matrix
        // and is not recorded here.
        if (stateset[flipped] == rowset)
          raw.push_back(raw_term{stateoffset[flipped] * m2 + l, ks, c * w});
      }
    }
    // A pair without terms gets no record. The closing steps below rely on at least one entry and
    // one row being present.
    if (raw.empty()) continue;
    // one entry per position, its terms in the order the walk adds them
    std::stable_sort(raw.vector(), raw.end(),
                     [](const raw_term& x, const raw_term& y) { return x.position < y.position; });
    pair record;
    // The block for k = 0 of this pair; the destinations add k to reach the others.
    record.base = walk.blockcount() * K;
    record.single = m1 == 1 && m2 == 1;
    record.scale = sym.scalefactors()[m1 * m2];
    record.first_row = rows_.size();
    record.first_entry = entries_.size();
    record.first_place = places_.size();
    // Marks that no row is open yet, as no real row can have this index.
    std::size_t current_row = std::size_t(-1);
    for (std::size_t t = 0; t < raw.size(); t++) {
      const std::size_t position = raw[t].position;
      // Equal positions are neighbours after the sort, so a change of position starts a new entry,
      // and repeated positions only add terms to the current one.
      if (t == 0 || position != raw[t - 1].position) {
        const std::size_t e = position / m2, j = position % m2;
        if (e != current_row) {
          if (current_row != std::size_t(-1)) rows_.back().end_entry = entries_.size();
          rows_.push_back(row{entries_.size(), 0});
          current_row = e;
        }
        // Closes the previous entry only if it belongs to this pair, since the last entry of an
        // earlier pair was already closed after its own loop.
        if (!entries_.empty() && entries_.size() > record.first_entry)
          entries_.back().end_term = terms_.size();
        // The step is column minus row modulo N, with N added first to keep the unsigned value
        // from wrapping. For N = 4, row 3 and column 1 it is (4 - 3 + 1) % 4 = 2.
        entries_.push_back(entry{terms_.size(), 0, (N - e % N + j) % N});
      }
      terms_.push_back(term{raw[t].slot, raw[t].factor});
    }
    // The loop closes an entry or a row only when the next one begins, so the last of each is
    // closed here.
    entries_.back().end_term = terms_.size();
    rows_.back().end_entry = entries_.size();
    record.end_row = rows_.size();
    // The largest number of entries in one pair sets the size of the work buffer in combine.
    widest_ = std::max(widest_, entries_.size() - record.first_entry);
    for (std::size_t k = 0; k < K; k++) {
      const int r = ep(rowset, k), cc = ep(colset, k);
      // A k at which either set lacks a symmetrised state has no matrix element and gets no place.
      if (r < 0 || cc < 0) continue;
      places_.push_back(place{k, static_cast<std::size_t>(r), static_cast<std::size_t>(cc)});
    }
    record.end_place = places_.size();
    pairs_.push_back(record);
  }
}

// Tells whether the stored terms give the full result for these couplings. A kept coupling that
// has become zero is fine, as it adds zero, but a dropped one that is now nonzero has no terms. b
// and c must match because they are multiplied into the stored factors.
bool CrystalPairTerms::covers(const Matrix<double>& couplings, int b, int c) const {
  if (empty() || b != b_ || c != c_ || couplings.rows() != nrows_ || couplings.cols() != ncols_)
    return false;
  for (std::size_t k = 0; k < slots_.size(); k++) {
    const slot& s = slots_[k];
    if (!s.kept && may_be_nonzero(couplings(s.row, s.col))) return false;
  }
  return true;
}

bool CrystalPairTerms::covers(const TensorMatrix& couplings) const {
  if (empty() || b_ != 2 || c_ != -1 || couplings.rows() != nrows_ || couplings.cols() != ncols_)
    return false;
  for (std::size_t k = 0; k < slots_.size(); k++) {
    const slot& s = slots_[k];
    if (!s.kept && may_be_nonzero(couplings(s.row, s.col))) return false;
  }
  return true;
}

// Checks only that the slot indices fit the matrix; whether dropped slots are still zero is left
// to covers.
void CrystalPairTerms::check_shape(const Matrix<double>& couplings) const {
  if (couplings.cols() != ncols_)
    throw Mismatch("Hcoupling_matrix: coupling matrix doesn't match CrystalOpGenerator");
  if (couplings.rows() != nrows_) throw Mismatch("CrystalPairTerms", couplings.rows(), nrows_);
}

void CrystalPairTerms::check_shape(const TensorMatrix& couplings) const {
  if (couplings.rows() != nrows_ || couplings.cols() != ncols_) throw Mismatch("Hcoupling_matrix");
}

// For each pair: the entries of the pair matrix for the M components (each a sum of its terms
// from zero, as the walk's work matrix), then per place either the plain sum of the entries
// in row order (k = 0) or the symmetrised sum, rows from the last and each row in column
// order, of the entries times exp(2 pi i k (column - row) / N) (as SimpleSymmetrise), both
// scaled. The destination adds the results; each component keeps the walk's order.
template <class Dest, class T, std::size_t M>
void CrystalPairTerms::combine(Dest& dest, const BaseList<T>& values) const {
  const double N = static_cast<double>(ncells_);
  const complex* const phases = phases_.vector();
  ScratchList<T, 5 * 64> work(static_cast<long>(widest_ * M));
  for (std::size_t q = 0; q < pairs_.size(); q++) {
    const pair& p = pairs_[q];
    // The entries of a pair are contiguous, so the end of its last row gives their number.
    const std::size_t entries = rows_[p.end_row - 1].end_entry - p.first_entry;
    for (std::size_t e = 0; e < entries; e++) {
      const entry& x = entries_[p.first_entry + e];
      T* const w = work.vector() + e * M;
      // The buffer is shared by the pairs, so each entry has to start again from zero.
      for (std::size_t m = 0; m < M; m++) w[m] = T(0.0);
      for (std::size_t t = x.first_term; t < x.end_term; t++) {
        const term& y = terms_[t];
        // The values hold M components side by side for each kept slot.
        const T* const v = values.vector() + y.slot * M;
        for (std::size_t m = 0; m < M; m++) w[m] += y.factor * v[m];
      }
    }
    if (p.single) {
      const place& at = places_[p.first_place];
      // The terms start from spin i in cell 0 only, and a state that is alone in its set gives the
      // same for each of the N cells. With one spin per cell, N = 2 and both up, 0.125 b times 2
      // gives the expected 0.25 b.
      for (std::size_t m = 0; m < M; m++) dest.put_single(p.base, at, m, N * work[m]);
      continue;
    }
    for (std::size_t a = p.first_place; a < p.end_place; a++) {
      const place& at = places_[a];
      // At k = 0 each phase is 1, so the sum stays in type T and real couplings need no complex
      // arithmetic.
      if (at.k == 0) {
        T sum[M];
        for (std::size_t m = 0; m < M; m++) sum[m] = T(0.0);
        for (std::size_t r = p.first_row; r < p.end_row; r++)
          for (std::size_t e = rows_[r].first_entry; e < rows_[r].end_entry; e++) {
            const T* const w = work.vector() + (e - p.first_entry) * M;
            for (std::size_t m = 0; m < M; m++) sum[m] += w[m];
          }
        for (std::size_t m = 0; m < M; m++) dest.put_sum(p.base, at, m, p.scale, sum[m]);
        continue;
      }
      complex d[M];
      for (std::size_t m = 0; m < M; m++) d[m] = complex(0.0);
      // Compares before it decrements, so the unsigned index runs from end_row - 1 down to
      // first_row without wrapping.
      for (std::size_t r = p.end_row; r-- > p.first_row;)
        for (std::size_t e = rows_[r].first_entry; e < rows_[r].end_entry; e++) {
          // The remainder brings the product back to one turn of phases: k = 3 and step 2 with N =
          // 4 give 6 % 4 = 2.
          const complex phase = phases[(at.k * entries_[e].step) % ncells_];
          const T* const w = work.vector() + (e - p.first_entry) * M;
          // a real entry only scales the phase: SimpleSymmetrise's complex product differs
          // from that in the sign of a zero part at most, which a sum begun at +0 (never -0)
          // does not see
          for (std::size_t m = 0; m < M; m++) d[m] += w[m] * phase;
        }
      for (std::size_t m = 0; m < M; m++) dest.put(p.base, at, m, p.scale * d[m]);
    }
  }
}

namespace {

// The fold of the walk into the (mz, k) blocks: k = 0 adds to the real part only.
struct blocked_destination {
  BlockedMatrix<complex>& dest;
  template <class Place>
  void put_single(std::size_t base, const Place& at, std::size_t, double total) {
    dest(base)(at.r, at.c).re += total;
  }
  template <class Place>
  void put_sum(std::size_t base, const Place& at, std::size_t, double scale, double sum) {
    dest(base)(at.r, at.c).re += scale * sum;
  }
  template <class Place>
  void put(std::size_t base, const Place& at, std::size_t, const complex& value) {
    dest(base + at.k)(at.r, at.c) += value;
  }
};

// Components (l, m) of a tensor list, m from -l.
struct tensor_destination {
  List<MatrixTensor>& dest;
  int l;
  template <class Place>
  void add(std::size_t base, const Place& at, std::size_t m, const complex& value) {
    MatrixTensor& entry = dest(base + at.k);
    // The component index m counts from 0, so for l = 2 the values 0 to 4 become -2 to 2.
    const int mm = static_cast<int>(m) - l;
    // A tensor of size 1 is addressed through its scalar element, and r and c are then not needed.
    if (entry.size() == 1)
      entry.element(l, mm) += value;
    else
      entry.matrix(l, mm)(at.r, at.c) += value;
  }
  template <class Place, class T>
  void put_single(std::size_t base, const Place& at, std::size_t m, const T& total) {
    add(base, at, m, complex(total));
  }
  template <class Place, class T>
  void put_sum(std::size_t base, const Place& at, std::size_t m, double scale, const T& sum) {
    add(base, at, m, scale * complex(sum));
  }
  template <class Place>
  void put(std::size_t base, const Place& at, std::size_t m, const complex& value) {
    add(base, at, m, value);
  }
};

}  // namespace

template <class Dest>
void CrystalPairTerms::combine_scalars(Dest& dest, const Matrix<double>& couplings) const {
  check_shape(couplings);
  // Packed in kept-slot order, because the slot stored in a term is an index into that list.
  ScratchList<double, 64> values(static_cast<long>(kept_slots_.size()));
  for (std::size_t ks = 0; ks < kept_slots_.size(); ks++) {
    const slot& s = slots_[kept_slots_[ks]];
    values[ks] = couplings(s.row, s.col);
  }
  combine<Dest, double, 1>(dest, values);
}

void CrystalPairTerms::add(BlockedMatrix<complex>& dest, const Matrix<double>& couplings) const {
  blocked_destination to{dest};
  combine_scalars(to, couplings);
}

void CrystalPairTerms::add(List<MatrixTensor>& dest, const Matrix<double>& couplings) const {
  // A scalar coupling goes in as the single component of rank 0, so l is 0 and M is 1.
  tensor_destination to{dest, 0};
  combine_scalars(to, couplings);
}

void CrystalPairTerms::add(List<MatrixTensor>& dest, const TensorMatrix& couplings) const {
  check_shape(couplings);
  ScratchList<complex, 5 * 32> values(static_cast<long>(5 * kept_slots_.size()));
  for (std::size_t ks = 0; ks < kept_slots_.size(); ks++) {
    const slot& s = slots_[kept_slots_[ks]];
    const Tensor<complex>& A = couplings(s.row, s.col);
    // a coupling kept but now without rank 2 adds only zeros, as the walk adds nothing
    const bool defined = A.have_rank(2);
    for (int m = -2; m <= 2; m++)
      values[5 * ks + static_cast<std::size_t>(m + 2)] = defined ? A(2, m) : complex(0.0);
  }
  // The rank given here has to agree with the 5 components passed to combine, as 2l + 1 = 5.
  tensor_destination to{dest, 2};
  combine<tensor_destination, complex, 5>(to, values);
}

}  // namespace korvex
