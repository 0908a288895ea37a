// korvex/NMR/detail/BaseMetaObj_defs.h: set-up and block-pair stepping of BaseMetaObj.
#ifndef KORVEX_NMR_BASEMETAOBJ_H
#error "include korvex/NMR/BaseMetaObj, not korvex/NMR/detail/BaseMetaObj_defs.h"
#endif

namespace korvex {

// Sets up a calculation over pairs of mz blocks and steps through them, keeping one calculator per
// eigenvalue block loaded with the matching row and column data. Construction and reassign both
// end in initialise, which reads the block structure from the generator and has make_pattern
// combine the patterns of sigma0 and detect. After that next_pair takes a pair from the folding
// iterator and loads it through set_HUs, using shuffle to keep a side that is already held. row
// and col record what the stores hold, so the two must change together.
template <class P, class O, class OpType>
BaseMetaObj<P, O, OpType>::BaseMetaObj(const O& proto, P& propgen_, int nobs_,
                                       const OpType& sigma0_, const OpType& detect_,
                                       double t1_, double t2_, int verbose_,
                                       operators_held held)
    : propgen(&propgen_),
      opgen(&propgen_.generator()),
      sigma0_copy_(held == operators_held::copied ? sigma0_ : OpType()),
      detect_copy_(held == operators_held::copied ? detect_ : OpType()),
      sigma0_in_use_(held == operators_held::copied ? &sigma0_copy_ : &sigma0_),
      detect_in_use_(held == operators_held::copied ? &detect_copy_ : &detect_),
      verbose(verbose_),
      t1(t1_),
      t2(t2_),
      objs(static_cast<long>(opgen->eigblocks()), proto),
      eigblocks(0),
      mzblocks(0),
      sigma0_mzblocks(0),
      eigoffset(0),
      period(0.0),
      larmor(0.0),
      blocking('M'),
      nobs(0),
      usemzsym(false),
      nodoubling(false),
      mirror_sign(0),
      row(no_block),
      col(no_block),
      mzindex(0) {
  initialise(nobs_, t2_ - t1_);
}

// Rebinds the object in place to a new generator and new operators, keeping the calculators when
// their number still fits. Unless held is copied, only the addresses of sigma0_ and detect_ are
// kept, so both must outlive their use here.
template <class P, class O, class OpType>
void BaseMetaObj<P, O, OpType>::reassign(const O& proto, P& propgen_, int nobs_,
                                         const OpType& sigma0_, const OpType& detect_, double t1_,
                                         double t2_, int verbose_, operators_held held) {
  propgen = &propgen_;
  opgen = &propgen_.generator();
  if (held == operators_held::copied) {
    sigma0_copy_ = sigma0_;
    detect_copy_ = detect_;
    sigma0_in_use_ = &sigma0_copy_;
    detect_in_use_ = &detect_copy_;
  } else {
    sigma0_in_use_ = &sigma0_;
    detect_in_use_ = &detect_;
  }
  verbose = verbose_;
  t1 = t1_;
  t2 = t2_;
  const std::size_t n = opgen->eigblocks();
  if (objs.size() == n) {
    for (std::size_t i = 0; i < n; i++) detail::reassign_calculator(objs(i), proto);
  } else {
    DynamicList<O> fresh(static_cast<long>(n), proto);
    objs.swap(fresh);
  }
  // State left from the former generator must not be taken for the new one's, so it is dropped
  // before initialise builds the pattern again.
  Us_mz = no_block;
  Us_k = 0;
  blocking = 'M';
  mirror_sign = 0;
  folded = block_pattern::fold();
  initialise(nobs_, t2_ - t1_);
}

template <class P, class O, class OpType>
void BaseMetaObj<P, O, OpType>::initialise(int nobs_, double period_) {
  // With no block recorded on either side, next_pair cannot mistake old store contents for a side
  // it may reuse.
  row = col = no_block;
  eigblocks = opgen->eigblocks();
  mzblocks = opgen->mzblocks();
  usemzsym = opgen->mzsymmetry();
  eigoffset = 0;
  mzindex = 0;
  larmor = 0.0;
  if (nobs_ <= 0 || period_ < 0.0) detail::throw_metaobj_initialise();
  nobs = static_cast<std::size_t>(nobs_);
  if constexpr (hooks::period_required) {
    if (period_ == 0.0) detail::throw_period_required();
  }
  period = period_;
  make_pattern();
}

template <class P, class O, class OpType>
void BaseMetaObj<P, O, OpType>::make_pattern() {
  const OpType& sigma0 = this->sigma0();
  const OpType& detect = this->detect();
  if (sigma0.empty()) detail::throw_initial_matrix();
  if (opgen->eigblocks() != sigma0.eigblocks()) detail::throw_eigenvalue_structure();
  sigma0_mzblocks = sigma0.mzblocks();
  blocking = detail::combine_patterns(pattern, sigma0.pattern(),
                                      detect.empty() ? nullptr : &detect.pattern(), verbose);
  // The iterator walks the object's own pattern: one already held is set up again in place.
  if (iterp.get())
    *iterp = block_pattern::folding_iterator(pattern);
  else
    iterp.reset(new block_pattern::folding_iterator(pattern));
  // With no detect operator the sign is s * s, so a sigma0 of sign -1 gives +1. A sign of 0 makes
  // the product 0, which is refused below when generator and pattern both use mz symmetry.
  const int s = sigma0.mz_inversion_sign();
  mirror_sign = s * (detect.empty() ? s : detect.mz_inversion_sign());
  if (usemzsym && pattern.mzsymmetry && mirror_sign == 0) detail::throw_mirror_sign();
}

template <class P, class O, class OpType>
bool BaseMetaObj<P, O, OpType>::next_pair(bool& hermitian) {
  std::size_t r, c, k;
  // An emptied pattern keeps its index ranges, which the iterator would still walk.
  if (pattern.blocks == 0 || !iterp->next(r, c, k, folded)) return false;
  mzindex = k;
  hermitian = pattern.hermitian;
  // Moving from (0, 1) to (1, 2), the held column becomes the row and only block 2 is loaded.
  // Moving from (1, 2) to (0, 1), the held row becomes the column and only block 0 is loaded.
  if (r == c)
    set_HUs(r, 'M');
  else if (col == r) {
    shuffle('C');
    set_HUs(c, 'C');
  } else if (row == c) {
    shuffle('R');
    set_HUs(r, 'R');
  } else {
    set_HUs(r, 'R');
    set_HUs(c, 'C');
  }
  if (verbose > 1) detail::print_pair(detail::diagnostics(), row, col, hermitian);
  return true;
}

template <class P, class O, class OpType>
void BaseMetaObj<P, O, OpType>::set_HUs(std::size_t mz, char which) {
  // The number mzblocks, one past the last block, stands for a partner that is copied from the
  // last block on the other side. With 3 blocks, loading 3 as 'C' needs row to be 2 already; 'M'
  // is refused because it leaves no other side to copy.
  const bool partner = mz == mzblocks;
  if (partner && !((which == 'C' && row == mz - 1) || (which == 'R' && col == mz - 1)))
    detail::throw_set_HUs_partner();
  switch (which) {
    case 'M':
      row = col = mz;
      break;
    case 'R':
      row = mz;
      break;
    case 'C':
      col = mz;
      break;
    default:
      detail::throw_set_HUs_letter();
  }
  if (verbose > 1) detail::print_load(detail::diagnostics(), which, mz);
  // The test before the decrement lets an unsigned index count down to 0: two calculators are
  // visited as 1, 0. Calculator n serves generator block eigoffset + n.
  for (std::size_t n = eigblocks; n-- > 0;) {
    const std::size_t k = eigoffset + n;
    O& calculator = objs(n);
    auto& store = detail::store_of(calculator);
    if (partner) {
      if (verbose > 1) detail::print_copy(detail::diagnostics(), k);
      store.copy(which);
      continue;
    }
    const std::size_t size = opgen->size(mz, k);
    if (verbose > 1) detail::print_block_size(detail::diagnostics(), k, size);
    // An empty block still has to clear its side, or data from the pair before would stay in the
    // store.
    if (size == 0) {
      if (which == 'M')
        store.clear();
      else if (store.isdiagonal())
        detail::clear_stash(store.select(which));
      else
        store.clear(which);
    } else if (!set_block(calculator, mz, k, which))
      set_U(calculator, which);
  }
}

// Narrows the object to one eigenvalue block. The range is checked against the generator, not the
// member eigblocks, so a narrowed object can be moved to another block. row and col are left
// alone, so a caller that walks again must reset them.
template <class P, class O, class OpType>
void BaseMetaObj<P, O, OpType>::eigenvalue(std::size_t e) {
  if (e >= opgen->eigblocks()) detail::throw_eigenvalue_range();
  DynamicList<O> one(1, objs(0));
  objs.swap(one);
  eigoffset = e;
  Us_mz = no_block;
  eigblocks = 1;
}

// Tells whether both operators have a non-zero identity coefficient in this block, folding them
// into w if so. On false w is unchanged.
template <class P, class O, class OpType>
bool BaseMetaObj<P, O, OpType>::identity_factor(complex& w, std::size_t i, std::size_t e) const {
  const complex cs = detail::identity_coefficient(sigma0(), i, e);
  const complex cd = detail::identity_coefficient(detect(), i, e);
  const complex zero(0.0);
  if (cs == zero || cd == zero) return false;
  w *= cs * conj(cd);
  if (sigma0().pattern().hermitian && detect().pattern().hermitian) w *= 2.0;
  return true;
}

// Returns block itself when no side is folded, otherwise work, so the result lasts only as long as
// both. For detect the row and column folds change places.
template <class P, class O, class OpType>
const Matrix<complex>& BaseMetaObj<P, O, OpType>::mirrored(Matrix<complex>& work,
                                                           const Matrix<complex>& block,
                                                           bool detect) const {
  if (block.empty() || (!folded.row && !folded.col)) return block;
  reverse_states(work, block, detect ? folded.col : folded.row, detect ? folded.row : folded.col);
  return work;
}

template <class P, class O, class OpType>
void BaseMetaObj<P, O, OpType>::shuffle(char which) {
  switch (which) {
    case 'C':
      row = col;
      break;
    case 'R':
      col = row;
      break;
    default:
      detail::throw_shuffle_letter();
  }
  for (std::size_t n = eigblocks; n-- > 0;) detail::store_of(objs(n)).swap(which);
}

}  // namespace korvex
