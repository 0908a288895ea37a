// korvex/NMR/detail/RawMetaFID_defs.h: the FID walk of RawMetaFID.
#ifndef KORVEX_NMR_RAWMETAFID_H
#error "include korvex/NMR/RawMetaFID, not korvex/NMR/detail/RawMetaFID_defs.h"
#endif

#include "korvex/matrix_print"

namespace korvex {

template <class P, class F, class OpType>
void RawMetaFID<P, F, OpType>::add(BaseList<complex>& FID, complex scale) {
  this->iterp->reset();
  std::size_t i = 0;
  bool hermitian;
  while (this->next_pair(hermitian)) {
    const bool doubled = this->double_intensity();
    const complex s = doubled ? 2.0 * scale : scale;
    const bool h = hermitian || this->pattern.hermitian;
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
  const Matrix<complex>& S = sigma0.matrix()(sigma0.block(i, e));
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
  const Matrix<complex>& D = detect.matrix()(detect.block(i, e));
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
