// Spin-pair coupling terms and single-spin diagonals summed over the cells and added block by
// block into blocked matrices and blocked diagonals.
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/coupling_operators"
#include "korvex/diagonal_ops"
#include "korvex/kernels"
#include "korvex/ostream_controller"

namespace korvex {

namespace {

// q = d at the states, scaled when the scale is not 1.
void gather(List<double>& q, const BaseList<double>& d, const BaseList<std::size_t>& states,
            double scale) {
  // One q can be reused for blocks of different sizes, since its length is set here from the
  // number of states. With d = {5, 6, 7, 8}, states = {1, 3} and scale 2 the result is {12, 16}.
  q.create(static_cast<long>(states.size()));
  for (std::size_t i = 0; i < states.size(); i++) q[i] = d(states[i]);
  if (!(scale == 1.0)) q *= scale;
}

// add(i, j) for each coupled pair i < j from a to b, announced when verbose is 2 or more.
template <class Add>
void each_coupling(CrystalStructure_iterator& pairs, int verbose, std::size_t a, std::size_t b,
                   Add&& add) {
  // The iterator belongs to the caller and is restarted here, so add must not walk the same
  // iterator itself: that would move this loop's position too.
  pairs.reset(a, b);
  std::size_t i, j;
  // The index base shifts the printed spin numbers only; add receives the indices as the iterator
  // gives them.
  const std::size_t base = static_cast<std::size_t>(get_ostream_controller(std::cout).indexbase);
  while (pairs.next(i, j)) {
    // A pair delivered in both orders must count once, so (1, 3) is added while (3, 1) and (1, 1)
    // are passed over.
    if (i >= j) continue;
    add(i, j);
    if (verbose >= 2)
      std::cout << "Adding coupling between spin " << (i + base) << " and " << (j + base) << '\n';
  }
}

// The diagonal has to cover the full state space, because the block indices that later pick from
// it are full-space state numbers. Callers check before they create dest, so a wrong length leaves
// dest as it was.
void check_states(const BaseList<double>& d, std::size_t nstates) {
  if (d.size() != nstates) throw Mismatch("mla_diagonal", d.size(), nstates);
}

// The first count entries of sizes, in place.
BaseList<std::size_t> leading(const List<std::size_t>& sizes, std::size_t count) {
  // The view constructor wants a mutable pointer, hence the const_cast. Callers only read through
  // the result, and it must not outlive sizes.
  return BaseList<std::size_t>(static_cast<long>(count), const_cast<std::size_t*>(sizes.vector()));
}

// The diagonal loop writes n of the n x n elements, so the block is cleared first and does not
// depend on what a newly created block holds.
template <class T>
void set_diagonal(Matrix<T>& block, const BaseList<double>& q) {
  for (T& x : block) x = T(0.0);
  for (std::size_t i = 0; i < q.size(); i++) block(i, i) = T(q[i]);
}

}  // namespace

// Cuts the full-space diagonal d into the parts belonging to the blocks and puts each on the
// diagonal of its block. An empty dest is created and assigned, a filled one is handed to diagop.
// With d = {1, 2, 3, 4}, scale 2 and a block of states {0, 3}, that block receives 2 and 8.
template <class T>
void SpinOpGenerator::mla_diagonal_(BlockedMatrix<T>& dest, const BaseList<double>& d,
                                    double scale) const {
  check_states(d, nstates_);
  // Taken before create, because dest is no longer empty afterwards and the loop still has to know
  // whether to assign or to accumulate.
  const bool was_empty = dest.empty();
  if (was_empty) {
    const BaseList<std::size_t> sizes = leading(block_sizes_, mzblocks());
    dest.create(sizes, sizes);
  } else if (dest.size() < mzblocks()) {
    // Only too few blocks is an error; blocks of dest beyond mzblocks() are left untouched.
    throw Mismatch("mla_diagonal", dest.size(), mzblocks());
  }
  List<double> q;
  q.reserve(128);
  for (std::size_t k = mzblocks(); k--;) {
    // Without blocking the single block is the full space in its own order, so indices() is not
    // consulted and d is used whole.
    if (isunblocked()) {
      q = d;
      if (!(scale == 1.0)) q *= scale;
    } else {
      gather(q, d, indices(k), scale);
    }
    Matrix<T>& block = dest(k);
    if (was_empty) {
      // The block got its size from block_sizes_ while q got its length from indices(k), so this
      // test ties the two together before the diagonal is written.
      if (block.rows() != q.size()) throw Mismatch("diagop");
      set_diagonal(block, q);
    } else {
      diagop(block, q);
    }
  }
}

void SpinOpGenerator::mla_diagonal(BlockedMatrix<complex>& dest, const BaseList<double>& d,
                                   double scale) const {
  mla_diagonal_(dest, d, scale);
}
void SpinOpGenerator::mla_diagonal(BlockedMatrix<double>& dest, const BaseList<double>& d,
                                   double scale) const {
  mla_diagonal_(dest, d, scale);
}

// Here dest keeps diagonals alone, one row for each block, so no off-diagonal elements need
// clearing. As in the matrix form, an empty dest is created and assigned and a filled one is added
// to.
void SpinOpGenerator::mla_diagonal(ListList<double>& dest, const BaseList<double>& d,
                                   double scale) const {
  check_states(d, nstates_);
  const bool was_empty = dest.empty();
  if (was_empty) {
    const BaseList<std::size_t> sizes = leading(block_sizes_, mzblocks());
    dest.create(sizes);
  }
  if (isunblocked()) {
    // row is a view of dest's storage, so assigning to it or adding into it changes dest itself.
    BaseList<double> row = dest(0);
    if (was_empty) {
      row = d;
      row *= scale;
    } else {
      Mla(row, scale, d);
    }
    return;
  }
  List<double> q;
  q.reserve(128);
  for (std::size_t k = mzblocks(); k--;) {
    BaseList<double> row = dest(k);
    if (was_empty) {
      // A new row can take the picked values directly, without the detour through the buffer q.
      const BaseList<std::size_t> states = indices(k);
      for (std::size_t i = 0; i < states.size(); i++) row[i] = d(states[i]);
      if (!(scale == 1.0)) row *= scale;
    } else {
      // Gathered at scale 1 because Mla applies the scale afterwards. For a value 2 and scale 3
      // the row gains 6; scaling in both places would add 18.
      gather(q, d, indices(k), 1.0);
      Mla(row, scale, q);
    }
  }
}

// Adds the diagonals of the coupled pairs between a and b over the full state space. The sum
// starts empty and func_allownull lets the first term set its size, so an empty result tells the
// caller that there was no pair.
List<double> SpinOpGenerator::coupling_sum(diagonal_term term, std::size_t a, std::size_t b) const {
  const basespin_system& sys = *system_;
  List<double> sum;
  each_coupling(*iterator_, verbose_, a, b,
                [&](std::size_t i, std::size_t j) { func_allownull(sum, term(sys, i, j)); });
  return sum;
}

// The full-matrix counterpart keeps only the real part of each term, so the operators passed in
// must carry nothing needed in their imaginary part. It too returns an empty matrix when no pair
// is found.
Matrix<double> SpinOpGenerator::coupling_sum(full_term term, std::size_t a, std::size_t b) const {
  const basespin_system& sys = *system_;
  Matrix<double> sum;
  each_coupling(*iterator_, verbose_, a, b, [&](std::size_t i, std::size_t j) {
    const Matrix<complex> t = term(sys, i, j);
    // The first pair fixes the shape and is assigned; a later term of another shape throws instead
    // of being added.
    if (sum.empty()) {
      sum.create(static_cast<long>(t.rows()), static_cast<long>(t.cols()));
      for (std::size_t p = 0; p < t.rows(); p++)
        for (std::size_t q = 0; q < t.cols(); q++) sum(p, q) = t(p, q).re;
    } else {
      if (!sum.ismatching(t)) throw Mismatch("func_allownull<N,N>");
      for (std::size_t p = 0; p < t.rows(); p++)
        for (std::size_t q = 0; q < t.cols(); q++) sum(p, q) += t(p, q).re;
    }
  });
  return sum;
}

template <class Target>
void SpinOpGenerator::add_coupling_diagonal_(Target& dest, diagonal_term term, double scale,
                                             std::size_t a, std::size_t b) const {
  const List<double> sum = coupling_sum(term, a, b);
  // An empty sum must stop here: passed on, its length 0 would fail the check against nstates_ and
  // throw, although having no coupled pair is a normal case.
  if (!sum.empty()) mla_diagonal(dest, sum, scale);
}

void SpinOpGenerator::add_coupling_diagonal(BlockedMatrix<complex>& dest, diagonal_term term,
                                            double scale, std::size_t a, std::size_t b) const {
  add_coupling_diagonal_(dest, term, scale, a, b);
}
void SpinOpGenerator::add_coupling_diagonal(BlockedMatrix<double>& dest, diagonal_term term,
                                            double scale, std::size_t a, std::size_t b) const {
  add_coupling_diagonal_(dest, term, scale, a, b);
}
void SpinOpGenerator::add_coupling_diagonal(ListList<double>& dest, diagonal_term term,
                                            double scale, std::size_t a, std::size_t b) const {
  add_coupling_diagonal_(dest, term, scale, a, b);
}

namespace {

// The coefficients of the coupling operators zz IzSz + flipflop (I+S- + I-S+), the flip-flop
// for like spins only; false for another term.
bool pair_coefficients(SpinOpGenerator::full_term term, double& zz, double& flipflop) {
  // The operator is recognised by comparing function addresses. When neither matches, zz and
  // flipflop stay unset, so the caller has to test the result before it reads them.
  if (term == &spin_J) {
    // Since I+S- + I-S+ = 2 (IxSx + IySy), the factors 1 and 0.5 give IzSz + IxSx + IySy, the
    // scalar product of the two spins.
    zz = 1.0;
    flipflop = 0.5;
    return true;
  }
  if (term == &spin_dipolar) {
    // By the same identity 2 and -0.5 give 2 IzSz - IxSx - IySy, the secular dipolar operator.
    zz = 2.0;
    flipflop = -0.5;
    return true;
  }
  return false;
}

}  // namespace

// Builds the coupling directly on the diagonal blocks, without a full-space matrix. False means
// the case is not covered and dest has not been touched, so the caller can take the general route;
// true means the work is complete, even if there was no pair to add.
template <class T>
bool SpinOpGenerator::add_spinhalf_coupling_(BlockedMatrix<T>& dest, full_term term,
                                             double scale, std::size_t a, std::size_t b) const {
  const basespin_system& sys = *system_;
  const std::size_t nspins = sys.nspins();
  double zz, flipflop;
  // The tests run left to right, and the bound on nspins comes before the shift, which would be
  // undefined for a count as wide as the word. The last test requires one state per spin pattern,
  // for example 8 states for 3 spins.
  if (!pair_coefficients(term, zz, flipflop) || !sys.isspinhalf() || nspins >= 8 * sizeof(std::size_t) ||
      sys.size() != nstates_ || sys.cols() != nstates_ || nstates_ != std::size_t(1) << nspins)
    return false;
  const block_pattern pattern(active_, 0, 0, false);
  // Block and position of every state, over the diagonal blocks the pattern makes.
  const std::size_t none = nstates_;
  // The value nstates_ cannot be a block number here and marks a state outside the pattern's
  // blocks. position is read only for states whose block is known.
  List<std::size_t> block_of(static_cast<long>(nstates_), none), position(static_cast<long>(nstates_));
  std::size_t nblocks = 1;
  if (isunblocked()) {
    for (std::size_t s = 0; s < nstates_; s++) {
      block_of[s] = 0;
      position[s] = s;
    }
  } else {
    block_pattern::iterator it(pattern);
    std::size_t r, c, k;
    nblocks = 0;
    while (it.next(r, c, k)) {
      // The method handles diagonal blocks numbered 0, 1, 2 and so on. Another arrangement is
      // refused while dest is still unchanged.
      if (r != c || k != nblocks) return false;
      const BaseList<std::size_t> states = indices(r);
      for (std::size_t p = 0; p < states.size(); p++) {
        block_of[states[p]] = k;
        position[states[p]] = p;
      }
      nblocks++;
    }
  }

  // Couplings are summed at scale 1 in a real matrix of their own; the scale is applied once, when
  // the sum is moved to dest.
  BlockedMatrix<double> sum;
  List<double> mi, mj;
  // The last spin runs fastest: spin k flips with bit nspins - 1 - k of the state.
  auto bit = [&](std::size_t k) { return std::size_t(1) << (nspins - 1 - k); };
  each_coupling(*iterator_, verbose_, a, b, [&](std::size_t i, std::size_t j) {
    // Created at the first pair, so a sum still empty after the walk means that no pair was found.
    if (sum.empty()) {
      create(sum, pattern);
      for (std::size_t k = 0; k < sum.size(); k++) sum(k) = 0.0;
    }
    // mla_Iz adds to what the list holds, so the values of the previous pair have to go first.
    mi.create(0);
    mj.create(0);
    sys.mla_Iz(mi, i, 1.0);
    sys.mla_Iz(mj, j, 1.0);
    // Unlike nuclei keep the zz part alone. For like nuclei, both states of a flip-flop pair are
    // visited by the loop and each writes the element in its own row, which keeps the block
    // symmetric.
    const bool like = sys(i).nucleus() == sys(j).nucleus();
    // XOR with flip reverses both spins at once. With 3 spins, spins 0 and 2 have bits 4 and 1, so
    // flip is 5 and state 1 (001) is joined to state 4 (100).
    const std::size_t flip = bit(i) | bit(j);
    for (std::size_t s = 0; s < nstates_; s++) {
      const std::size_t k = block_of[s];
      if (k == none) continue;
      Matrix<double>& block = sum(k);
      const std::size_t p = position[s];
      // For m values of 0.5 and 0.5 this adds 0.25 zz, and for 0.5 and -0.5 it adds -0.25 zz.
      block(p, p) += zz * (mi[s] * mj[s]);
      // I+S- and I-S+ join the two states of opposite spins i and j, each element 1.
      if (like && mi[s] != mj[s] && block_of[s ^ flip] == k) block(p, position[s ^ flip]) += flipflop;
    }
  });
  // Having nothing to add still counts as handled, and an empty dest stays empty.
  if (sum.empty()) return true;
  const bool was_empty = dest.empty();
  if (was_empty) {
    create(dest, pattern);
  } else if (dest.size() < sum.size()) {
    throw Mismatch("Mla<N,0,N>");
  }
  for (std::size_t k = 0; k < sum.size(); k++) {
    const Matrix<double>& from = sum(k);
    Matrix<T>& to = dest(k);
    if (to.rows() != from.rows() || to.cols() != from.cols())
      throw Mismatch("Mla<N,0,N>", to.rows(), to.cols(), from.rows(), from.cols());
    for (std::size_t p = 0; p < from.rows(); p++)
      for (std::size_t q = 0; q < from.cols(); q++) {
        // A dest created above is assigned rather than added to, so the initial contents of its
        // blocks do not matter.
        if (was_empty) {
          to(p, q) = T(from(p, q));
          if (scale != 1.0) to(p, q) *= scale;
        } else {
          to(p, q) += T(from(p, q)) * scale;
        }
      }
  }
  return true;
}

// The template is defined in this source file, but coupling_full calls the double form from
// another one. Without the explicit instantiation that call would have nothing to link to.
template bool SpinOpGenerator::add_spinhalf_coupling_(BlockedMatrix<double>&, full_term, double,
                                                      std::size_t, std::size_t) const;
template bool SpinOpGenerator::add_spinhalf_coupling_(BlockedMatrix<complex>&, full_term, double,
                                                      std::size_t, std::size_t) const;

template <class T>
void SpinOpGenerator::add_coupling_full_(BlockedMatrix<T>& dest, full_term term, double scale,
                                         std::size_t a, std::size_t b) const {
  // The general route below may run only if this one declined with dest unchanged; otherwise the
  // coupling would be added twice.
  if (add_spinhalf_coupling_(dest, term, scale, a, b)) return;
  const Matrix<double> sum = coupling_sum(term, a, b);
  if (sum.empty()) return;
  const block_pattern pattern(active_, 0, 0, false);
  chop_mla(dest, sum, pattern, scale);
}

void SpinOpGenerator::add_coupling_full(BlockedMatrix<complex>& dest, full_term term, double scale,
                                        std::size_t a, std::size_t b) const {
  add_coupling_full_(dest, term, scale, a, b);
}
void SpinOpGenerator::add_coupling_full(BlockedMatrix<double>& dest, full_term term, double scale,
                                        std::size_t a, std::size_t b) const {
  add_coupling_full_(dest, term, scale, a, b);
}

// Sums a single-spin diagonal over the copies of spin s in the cells. With strides 1 within a cell
// and 3 between cells, s = 2 and two cells, it adds the diagonals of spins 5 and 2. A single cell
// needs no sum and skips the index arithmetic.
template <class F>
List<double> SpinOpGenerator::cell_sum(std::size_t s, F single) const {
  if (ncells_ == 1) return single(s);
  List<double> q;
  for (std::size_t n = ncells_; n--;)
    func_allownull(q, single(s * cell_indexer_.stride(1) + n * cell_indexer_.stride(0)));
  return q;
}

void SpinOpGenerator::add_quadrupole_diagonal(ListList<double>& dest, double scale,
                                              std::size_t s) const {
  const basespin_system& sys = *system_;
  mla_diagonal(dest, cell_sum(s, [&sys](std::size_t k) { return diag_spin_quadupolar(sys, k, 0); }),
               scale);
}

// Differs from mla_Iz, which takes one spin of the whole system: here s is a spin of the unit cell
// and its copies in the other cells are included.
void SpinOpGenerator::add_Iz_diagonal(ListList<double>& dest, double scale, std::size_t s) const {
  const basespin_system& sys = *system_;
  mla_diagonal(dest, cell_sum(s, [&sys](std::size_t k) { return sys.Iz(k); }), scale);
}

}  // namespace korvex
