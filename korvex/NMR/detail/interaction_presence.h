// korvex/NMR/detail/interaction_presence.h: whether a stored interaction is there at all.
//
// Included only by library sources.
#ifndef KORVEX_NMR_DETAIL_INTERACTION_PRESENCE_H
#define KORVEX_NMR_DETAIL_INTERACTION_PRESENCE_H

#include "korvex/NMR/Tensor"
#include "korvex/complex"

namespace korvex::detail {

inline bool present(const Tensor<complex>& t) noexcept { return t.max_rank() >= 0; }
inline bool present(double v) noexcept { return v != 0.0; }

}  // namespace korvex::detail

#endif
