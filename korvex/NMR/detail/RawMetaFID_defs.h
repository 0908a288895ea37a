// korvex/NMR/detail/RawMetaFID_defs.h: the FID walk of RawMetaFID.
#ifndef KORVEX_NMR_RAWMETAFID_H
#error "include korvex/NMR/RawMetaFID, not korvex/NMR/detail/RawMetaFID_defs.h"
#endif

#include "korvex/conj_transpose"
#include "korvex/matrix_print"

namespace korvex {

template <class P, class F, class OpType>
RawMetaFID<P, F, OpType>::RawMetaFID(const F& proto, P& propgen, int nobs, const OpType& sigma0,
                                     const OpType& detect, double t1, double t2, int verbose)
    : Base(proto, propgen, nobs, sigma0, detect, t1, t2, verbose),
      sigma0_mirrored_(detail::stored_mirrored(this->sigma0.pattern(), this->pattern, false)),
      detect_mirrored_(!this->detect.empty() &&
                       detail::stored_mirrored(this->detect.pattern(), this->pattern, true)) {}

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
  this->iterp->reset();
  std::size_t i = 0;
  bool hermitian;
  while (this->next_pair(hermitian)) {
    const bool doubled = this->double_intensity();
    // Folded by mz symmetry, a pair of non-zero coherence stands for its mirror, whose
    // signal is the conjugate of its own.
    const bool h = hermitian || this->pattern.hermitian || (doubled && this->blocking != 'M');
    // A pair of a hermitian pattern stands for its transpose too, which the calculators'
    // hermitian forms (real parts of the pair alone) do not count.
    const bool transposed = this->pattern.hermitian && this->row != this->col;
    const complex s = scale * ((doubled ? 2.0 : 1.0) * (transposed ? 2.0 : 1.0));
    if (this->verbose > 1) detail::print_fid_pair(detail::diagnostics(), i, doubled, h);
    for (std::size_t n = this->eigblocks; n-- > 0;) {
      const std::size_t e = this->eigoffset + n;
      const complex w = s * detail::eigenvalue_weight(*this->opgen, e);
      if (this->verbose > 1) detail::print_fid_weight(detail::diagnostics(), e, w);
      add_MetaFID(FID, this->mzindex, n, h, w);
    }
    i++;
  }
  if (i != this->sigma0_mzblocks) detail::throw_fid_blocks(i, this->sigma0_mzblocks);
}

template <class P, class F, class OpType>
void RawMetaFID<P, F, OpType>::add_MetaFID(BaseList<complex>& FID, std::size_t i, std::size_t n,
                                          bool hermitian, complex w) {
  const std::size_t e = this->eigoffset + n;
  F& C = this->objs(n);
  const OpType& sigma0 = this->sigma0;
  const OpType& detect = this->detect;
  const int verbose = this->verbose;
  if constexpr (!sigma0_alone)
    if (detect.empty()) detail::throw_no_detect();
  const Matrix<complex>& S = oriented(sigma0_work_, sigma0.matrix()(sigma0.block(i, e)),
                                      sigma0_mirrored_);
  if constexpr (!sigma0_alone) {
    if (S.empty()) {
      detail::warn_sigma0_undefined();
      return;
    }
  }
  if ((!sigma0_alone || S.size() != 1) && this->identity_factor(w, i, e)) {
    if (verbose > 1) detail::print_identity(detail::diagnostics(), w);
    if constexpr (observes) C.observe();
    C.add_FID(FID, w);
    return;
  }
  if constexpr (sigma0_alone) {
    if (verbose > 1) detail::diagnostics() << "sigma0\n" << S << '\n';
    if (S.empty()) return;
    if (detect.empty()) {
      if constexpr (observes) {
        C.observe(S);
        if (hermitian)
          C.add_FID_hermitian(FID, w);
        else
          C.add_FID(FID, w);
      } else if (hermitian) {
        C.add_FID_hermitian(FID, w, S);
      } else {
        C.add_FID(FID, w, S);
      }
      return;
    }
  }
  const Matrix<complex>& D =
      oriented(detect_work_, detect.matrix()(detect.block(i, e)), detect_mirrored_);
  if constexpr (!sigma0_alone)
    if (verbose > 1) detail::diagnostics() << "sigma0\n" << S << "detect\n" << D << '\n';
  if constexpr (observes) {
    C.observe(S, D);
    if (hermitian)
      C.add_FID_hermitian(FID, w);
    else
      C.add_FID(FID, w);
  } else if (hermitian) {
    C.add_FID_hermitian(FID, w, S, D);
  } else {
    C.add_FID(FID, w, S, D);
  }
}

}  // namespace korvex
