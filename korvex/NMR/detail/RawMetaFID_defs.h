// korvex/NMR/detail/RawMetaFID_defs.h: the FID walk of RawMetaFID.
#ifndef KORVEX_NMR_RAWMETAFID_H
#error "include korvex/NMR/RawMetaFID, not korvex/NMR/detail/RawMetaFID_defs.h"
#endif

#include "korvex/conj_transpose"
#include "korvex/matrix_print"

namespace korvex {

// Adds up an FID over the block pairs that the base class steps through. For each pair add works
// out which symmetry partners it stands for, add_MetaFID brings the operator blocks into the
// pair's orientation, and add_block hands them to the calculator or takes the identity shortcut.
// Signals accumulate in the caller's FID, so it must hold its starting values beforehand. The
// mirrored flags depend on the combined pattern, which the base constructor has to build first.
template <class P, class F, class OpType>
RawMetaFID<P, F, OpType>::RawMetaFID(const F& proto, P& propgen, int nobs, const OpType& sigma0,
                                     const OpType& detect, double t1, double t2, int verbose,
                                     operators_held held)
    : Base(proto, propgen, nobs, sigma0, detect, t1, t2, verbose, held),
      sigma0_mirrored_(detail::stored_mirrored(this->sigma0().pattern(), this->pattern, false)),
      detect_mirrored_(!this->detect().empty() &&
                       detail::stored_mirrored(this->detect().pattern(), this->pattern, true)) {}

template <class P, class F, class OpType>
void RawMetaFID<P, F, OpType>::reassign(const F& proto, P& propgen, int nobs, const OpType& sigma0,
                                        const OpType& detect, double t1, double t2, int verbose,
                                        operators_held held) {
  Base::reassign(proto, propgen, nobs, sigma0, detect, t1, t2, verbose, held);
  sigma0_mirrored_ = detail::stored_mirrored(this->sigma0().pattern(), this->pattern, false);
  detect_mirrored_ =
      !this->detect().empty() && detail::stored_mirrored(this->detect().pattern(), this->pattern, true);
}

// Gives the block in the orientation of the combined pattern, taking the conjugate transpose into
// work when it is stored the other way round. The result refers to either block or work, so
// neither may change while it is in use.
template <class P, class F, class OpType>
const Matrix<complex>& RawMetaFID<P, F, OpType>::oriented(Matrix<complex>& work,
                                                          const Matrix<complex>& block,
                                                          bool mirrored) {
  if (!mirrored || block.empty()) return block;
  conj_transpose(work, block);
  return work;
}

template <class P, class F, class OpType>
void RawMetaFID<P, F, OpType>::add(BaseList<complex>& FID, complex scale) {
  this->begin_walk();
  std::size_t i = 0;
  bool hermitian;
  while (this->next_pair(hermitian)) {
    const bool doubled = this->doubled_pair();
    const block_pattern::fold& f = this->folded;
    // A pair of a hermitian pattern stands for its transpose too, whose signal is the
    // conjugate of its own; a pair that mz symmetry doubles stands for its mirror pair,
    // whose signal is the conjugate times the mirror sign.
    const bool transposed = this->pattern.hermitian && (this->row != this->col || f.row || f.col);
    // For a pair signal of 3+2i, the transpose adds 3-2i, giving twice the real part, 6. A mirror
    // pair of negative sign adds -3+2i, giving twice the imaginary part, 4i. With both and a
    // negative sign the four terms cancel, so nothing is computed.
    partner_sum sum = partner_sum::whole;
    if (doubled && this->mirror_sign < 0)
      sum = transposed ? partner_sum::none : partner_sum::imaginary;
    else if (doubled || transposed)
      sum = partner_sum::real;
    // The factors of 2 belong with the real or imaginary part taken later: a pair that is both
    // doubled and transposed counts four times its real part.
    const complex s = scale * ((doubled ? 2.0 : 1.0) * (transposed ? 2.0 : 1.0));
    if (this->verbose > 1)
      detail::print_fid_pair(detail::diagnostics(), i, doubled, sum != partner_sum::whole);
    if (sum != partner_sum::none)
      for (std::size_t n = this->eigblocks; n-- > 0;) {
        const std::size_t e = this->eigoffset + n;
        const complex w = s * detail::eigenvalue_weight(*this->opgen, e);
        if (this->verbose > 1) detail::print_fid_weight(detail::diagnostics(), e, w);
        add_MetaFID(FID, this->mzindex, n, sum, w);
      }
    // Cancelled pairs count too, since the check after the loop compares the number of pairs
    // walked with sigma0's mz blocks.
    i++;
  }
  // sigma0 and the detect operator that share no block give no signal: nothing to walk.
  if (this->pattern.blocks != 0 && i != this->sigma0_mzblocks) detail::throw_fid_blocks(i, this->sigma0_mzblocks);
}

template <class P, class F, class OpType>
void RawMetaFID<P, F, OpType>::add_MetaFID(BaseList<complex>& FID, std::size_t i, std::size_t n,
                                           partner_sum sum, complex w) {
  const std::size_t e = this->eigoffset + n;
  if constexpr (!sigma0_alone)
    if (this->detect().empty()) detail::throw_no_detect();
  // Orientation comes first and folding second, each with a work matrix of its own, because
  // mirrored may read what oriented has just written. S can refer to either one, so both must stay
  // untouched until add_block returns.
  const Matrix<complex>& S = this->mirrored(
      sigma0_mirror_,
      oriented(sigma0_work_, this->sigma0().matrix()(this->sigma0().block(i, e)), sigma0_mirrored_),
      false);
  if constexpr (!sigma0_alone) {
    if (S.empty()) {
      detail::warn_sigma0_undefined();
      return;
    }
  }
  if (sum == partner_sum::whole) {
    add_block(FID, i, n, w, S, false);
    return;
  }
  // The pair with its partners adds w times the real (or imaginary) part of its own
  // signal, taken from a scratch FID.
  const std::size_t points = FID.size();
  if (scratch_.size() != points) scratch_.create(static_cast<long>(points));
  for (std::size_t k = 0; k < points; k++) scratch_(k) = complex(0.0);
  BaseList<complex> part(scratch_);
  // The pair is computed with unit weight because the part must be taken before w is applied. For
  // a signal of 3+2i and w = i, the wanted term is i * 3 = 3i, whereas the real part of the
  // weighted signal would be -2.
  if (!add_block(part, i, n, complex(1.0), S, true)) return;
  if (sum == partner_sum::real)
    for (std::size_t k = 0; k < points; k++) FID(k) += w * scratch_(k).re;
  else
    for (std::size_t k = 0; k < points; k++) FID(k) += w * complex(0.0, scratch_(k).im);
}

// Adds the signal of one eigenvalue block and returns false when sigma0 is empty and nothing was
// added. FID is passed by value yet the additions must reach the caller, so this relies on
// BaseList sharing its storage.
template <class P, class F, class OpType>
bool RawMetaFID<P, F, OpType>::add_block(BaseList<complex> FID, std::size_t i, std::size_t n,
                                         complex w, const Matrix<complex>& S, bool partnered) {
  const std::size_t e = this->eigoffset + n;
  F& C = this->objs(n);
  const OpType& detect = this->detect();
  const int verbose = this->verbose;
  if (!sigma0_alone || S.size() != 1) {
    // With partners the transposed pair is already counted: the factors alone.
    bool identity;
    if (partnered) {
      const complex cs = detail::identity_coefficient(this->sigma0(), i, e);
      const complex cd = detail::identity_coefficient(detect, i, e);
      identity = cs != complex(0.0) && cd != complex(0.0);
      if (identity) w *= cs * conj(cd);
    } else {
      identity = this->identity_factor(w, i, e);
    }
    if (identity) {
      if (verbose > 1) detail::print_identity(detail::diagnostics(), w);
      // On one mz block the identity commutes with the propagators: a constant, which some
      // calculators' identity forms refuse to give.
      if (this->row == this->col) {
        // The constant is w times the number of states in the block, and each point of the FID
        // receives the same amount.
        const complex c = w * static_cast<double>(S.rows());
        for (std::size_t k = 0; k < FID.size(); k++) FID(k) += c;
        return true;
      }
      if constexpr (observes) C.observe();
      C.add_FID(FID, w);
      return true;
    }
  }
  if constexpr (sigma0_alone) {
    if (verbose > 1) detail::diagnostics() << "sigma0\n" << S << '\n';
    if (S.empty()) return false;
    // A calculator that needs only sigma0 goes without a detect operator here; when one is given,
    // control falls through to the form with both.
    if (detect.empty()) {
      if constexpr (observes) {
        C.observe(S);
        C.add_FID(FID, w);
      } else {
        C.add_FID(FID, w, S);
      }
      return true;
    }
  }
  const Matrix<complex>& D =
      this->mirrored(detect_mirror_,
                     oriented(detect_work_, detect.matrix()(detect.block(i, e)), detect_mirrored_),
                     true);
  if constexpr (!sigma0_alone)
    if (verbose > 1) detail::diagnostics() << "sigma0\n" << S << "detect\n" << D << '\n';
  // Calculators that observe take the operators first and then give the FID from what they hold,
  // so observe must come before add_FID. The others take the operators in the same call.
  if constexpr (observes) {
    C.observe(S, D);
    C.add_FID(FID, w);
  } else {
    C.add_FID(FID, w, S, D);
  }
  return true;
}

}  // namespace korvex
