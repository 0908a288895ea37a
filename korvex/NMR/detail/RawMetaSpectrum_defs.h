// korvex/NMR/detail/RawMetaSpectrum_defs.h: the line stream and the per-pair hand-over of
// RawMetaSpectrum.
#ifndef KORVEX_NMR_RAWMETASPECTRUM_H
#error "include korvex/NMR/RawMetaSpectrum, not korvex/NMR/detail/RawMetaSpectrum_defs.h"
#endif

#include "korvex/NMR/detail/inhomogeneous_lines.h"
#include "korvex/conj_transpose"

namespace korvex {

// Presents the spectra of all block pairs as a single stream of lines. For each pair next_pair
// settles the symmetry flags and hands the operator blocks to the calculators, and next then
// drains those calculators from the last eigenvalue block down to the first before moving on. A
// line that also stands for its conjugate partner is followed by that partner, held back in the
// pending members. The constructor starts the stream, and eigenvalue restarts it on a single
// block.
template <class P, class S, class OpType>
RawMetaSpectrum<P, S, OpType>::RawMetaSpectrum(const S& proto, P& propgen, int nobs_,
                                               const OpType& sigma0_, const OpType& detect_,
                                               double t1_, double t2_, int verbose_)
    : Base(proto, propgen, nobs_, sigma0_, detect_, t1_, t2_, verbose_),
      weight(1),
      hermitian(false),
      curobj(nullptr),
      finished(true),
      eigindex(0),
      pending_amp(0.0),
      pending_freq(0.0),
      pending(false),
      partnered_(false),
      cancelled_(false),
      mirror_factor_(1.0),
      sigma0_mirrored_(detail::stored_mirrored(this->sigma0().pattern(), this->pattern, false)),
      detect_mirrored_(!this->detect().empty() &&
                       detail::stored_mirrored(this->detect().pattern(), this->pattern, true)) {
  if constexpr (form == sigma0det_form::with_detect)
    if (this->detect().empty()) detail::throw_sigma0det_without_detect();
  initialise();
}

// Puts the stream before its first line. A pattern without blocks gives an empty stream, but one
// with blocks must yield at least one pair, or the set-up is refused.
template <class P, class S, class OpType>
void RawMetaSpectrum<P, S, OpType>::initialise() {
  if (this->pattern.blocks == 0) {
    finished = true;
    curobj = nullptr;
    return;
  }
  finished = false;
  pending = false;
  this->begin_walk();
  if (!next_pair()) detail::throw_spectrum_initialise();
  select_eigenvalue(static_cast<int>(this->eigblocks) - 1);
}

// Restarts the stream on one eigenvalue block, dropping any lines not yet read.
template <class P, class S, class OpType>
void RawMetaSpectrum<P, S, OpType>::eigenvalue(std::size_t e) {
  Base::eigenvalue(e);
  // The one calculator left holds another eigenvalue block's stores.
  this->row = this->col = Base::no_block;
  initialise();
}

template <class P, class S, class OpType>
bool RawMetaSpectrum<P, S, OpType>::next_pair() {
  if (!Base::next_pair(hermitian)) return false;
  const block_pattern::fold& f = this->folded;
  // A pair folded onto one block still stands for its transpose.
  hermitian = this->pattern.hermitian && (this->row != this->col || f.row || f.col);
  // Under mz symmetry the mirror pair of a pair of non-zero coherence carries the conjugate
  // signal times the mirror sign: its lines are the mirror lines, not a second copy. (A
  // pair on one mz block gives its lines doubled, or with the mirror lines where the sign
  // is negative.)
  const bool doubled = this->doubled_pair();
  const bool negative = this->mirror_sign < 0;
  // An off-diagonal doubled pair without a transpose gives each line once plus its mirror line. On
  // the diagonal with a positive sign, no mirror line is made and the weight is doubled instead.
  partnered_ = !hermitian && doubled && (this->blocking != 'M' || negative);
  mirror_factor_ = (partnered_ && negative) ? -1.0 : 1.0;
  // A doubled pair with its transpose and a negative sign cancels.
  cancelled_ = hermitian && doubled && negative;
  if (partnered_) hermitian = true;
  // The flags are settled before the operators go to the calculators, and all calculators are
  // loaded before a line is read from any of them.
  set_sigma0det(this->mzindex);
  return true;
}

template <class P, class S, class OpType>
void RawMetaSpectrum<P, S, OpType>::select_eigenvalue(int e) {
  eigindex = e;
  curobj = &this->objs(static_cast<std::size_t>(e));
  const std::size_t k = this->eigoffset + static_cast<std::size_t>(e);
  // Mirror lines already account for the doubling of a partnered pair, so the factor 2 applies
  // only to the other doubled pairs. With an eigenvalue weight of 1, a doubled pair gets 2 and a
  // partnered one 1. A cancelled pair gets 0, which makes next drop its lines.
  weight = cancelled_ ? 0
                      : static_cast<std::size_t>(detail::eigenvalue_weight(*this->opgen, k)) *
                            (this->doubled_pair() && !partnered_ ? 2 : 1);
  if (this->verbose > 1) detail::print_eigenvalue(detail::diagnostics(), k, weight);
}

// Returns false once the stream has ended. The outputs may then hold a line that was read but
// dropped, so use them only after true.
template <class P, class S, class OpType>
bool RawMetaSpectrum<P, S, OpType>::next(T& amplitude, double& frequency) {
  if (finished) return false;
  if (pending) {
    amplitude = pending_amp;
    frequency = pending_freq;
    pending = false;
    return true;
  }
  // The outer loop discards lines of zero weight, while the inner one moves on when a calculator
  // runs dry. With two eigenvalue blocks the order is 1, 0, then 1 of the next pair.
  do {
    while (!curobj->next(amplitude, frequency)) {
      if (eigindex > 0) {
        select_eigenvalue(eigindex - 1);
      } else {
        if (!next_pair()) {
          finished = true;
          return false;
        }
        select_eigenvalue(static_cast<int>(this->eigblocks) - 1);
      }
    }
  } while (weight == 0);
  amplitude *= static_cast<double>(weight);
  if (hermitian) {
    // The partner is built from the weighted amplitude and so needs no further scaling. A line of
    // 3+2i at 500 with mirror factor -1 leaves -3+2i at -500 for the next call.
    pending_amp = detail::conj_of(amplitude) * mirror_factor_;
    pending_freq = -frequency;
    pending = true;
  }
  return true;
}

template <class P, class S, class OpType>
void RawMetaSpectrum<P, S, OpType>::set_sigma0det(std::size_t mzindex) {
  if (this->verbose > 1) detail::print_sigma0det(detail::diagnostics(), mzindex);
  for (std::size_t n = this->eigblocks; n-- > 0;) {
    if constexpr (form == sigma0det_form::sigma0_only)
      set_sigma0det<true, false>(n, mzindex);
    else if constexpr (form == sigma0det_form::with_detect)
      set_sigma0det<true, true>(n, mzindex);
    else
      choose_sigma0det(n, mzindex);
    if (this->verbose > 1) {
      std::ostream& ostr = detail::diagnostics();
      detail::print_object(ostr, this->eigoffset + n);
      ostr << this->objs(n);
    }
  }
}

// Gives calculator n the sigma0 block of this pair, with the detect block if Detect is set.
// Without Detect, a detect operator that is present is refused instead of being ignored.
template <class P, class S, class OpType>
template <bool Sigma0, bool Detect>
void RawMetaSpectrum<P, S, OpType>::set_sigma0det(std::size_t n, std::size_t mzindex) {
  static_assert(Sigma0, "a spectrum always takes sigma0");
  const std::size_t k = this->eigoffset + n;
  S& calculator = this->objs(n);
  if constexpr (!Detect)
    if (!this->detect().empty()) detail::throw_sigma0det_with_detect();
  const Matrix<complex>& B = this->mirrored(
      sigma0_mirror_,
      oriented(sigma0_work_, this->sigma0().matrix()(this->sigma0().block(mzindex, k)),
               sigma0_mirrored_),
      false);
  // Calculators are reused from pair to pair, so an empty block must clear sigma0 or the lines of
  // the former pair would come back.
  if (B.empty()) {
    calculator.clear_sigma0();
    return;
  }
  if constexpr (Detect)
    calculator.observe(
        B, this->mirrored(detect_mirror_,
                          oriented(detect_work_,
                                   this->detect().matrix()(this->detect().block(mzindex, k)),
                                   detect_mirrored_),
                          true));
  else
    calculator.observe(B);
}

// Leaves a block stored in the pattern's own orientation uncopied; otherwise the result lives in
// work until work is next written.
template <class P, class S, class OpType>
const Matrix<complex>& RawMetaSpectrum<P, S, OpType>::oriented(Matrix<complex>& work,
                                                               const Matrix<complex>& block,
                                                               bool mirrored) {
  if (!mirrored || block.empty()) return block;
  conj_transpose(work, block);
  return work;
}

// Chooses at run time, by whether a detect operator exists, between the two forms that other
// calculators fix at compile time.
template <class P, class S, class OpType>
void RawMetaSpectrum<P, S, OpType>::choose_sigma0det(std::size_t n, std::size_t mzindex)
  requires(form == sigma0det_form::by_detect)
{
  // The identity test serves the warning alone: scale is thrown away, and the operators are handed
  // over in the same way whatever it finds.
  if (this->verbose != 0) {
    complex scale(1.0);
    if (this->identity_factor(scale, mzindex, this->eigoffset + n))
      identity_special_case_warning().raise();
  }
  if (this->detect().empty())
    set_sigma0det<true, false>(n, mzindex);
  else
    set_sigma0det<true, true>(n, mzindex);
}

}  // namespace korvex
