// korvex/detail/UnionHolder_defs.h: out-of-line members of UnionHolder.
#ifndef KORVEX_UNIONHOLDER_H
#error "include korvex/UnionHolder, not korvex/detail/UnionHolder_defs.h"
#endif

#include <utility>

namespace korvex {

// Holds one of nine alternatives, chosen at run time by tag_: 1 to 9 name a slot and 0 means
// unset. dispatch turns that number into a compile-time index, and both forms of apply and
// apply_ip go through it, raising their own error when it finds no slot. clear and assignment walk
// the nine indices themselves.
#define KORVEX_UNIONHOLDER_TEMPLATE                                                              \
  template <std::size_t N, class T1, class T2, class T3, class T4, class T5, class T6, class T7, \
            class T8, class T9>
#define KORVEX_UNIONHOLDER UnionHolder<N, T1, T2, T3, T4, T5, T6, T7, T8, T9>

// Any K other than 1 to 8 falls through to T9.
KORVEX_UNIONHOLDER_TEMPLATE
template <std::size_t K>
struct KORVEX_UNIONHOLDER::pick {
  using type = std::conditional_t<
      K == 1, T1,
      std::conditional_t<
          K == 2, T2,
          std::conditional_t<
              K == 3, T3,
              std::conditional_t<
                  K == 4, T4,
                  std::conditional_t<
                      K == 5, T5,
                      std::conditional_t<
                          K == 6, T6,
                          std::conditional_t<K == 7, T7, std::conditional_t<K == 8, T8, T9>>>>>>>>;
};

KORVEX_UNIONHOLDER_TEMPLATE
template <std::size_t K>
auto KORVEX_UNIONHOLDER::slot() const noexcept -> const alternative_type<K>& {
  if constexpr (K == 1) return a1_;
  if constexpr (K == 2) return a2_;
  if constexpr (K == 3) return a3_;
  if constexpr (K == 4) return a4_;
  if constexpr (K == 5) return a5_;
  if constexpr (K == 6) return a6_;
  if constexpr (K == 7) return a7_;
  if constexpr (K == 8) return a8_;
  if constexpr (K == 9) return a9_;
}

// Calls f on slot k of holder and on the same slot of each of others, whose tags are not looked at
// here, so the caller must have matched them. Returns false without calling f when k is outside 1
// to 9.
KORVEX_UNIONHOLDER_TEMPLATE
template <class F, class H, class... Others>
bool KORVEX_UNIONHOLDER::dispatch(std::size_t k, F&& f, H& holder, Others&... others) {
  bool found = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          // The sequence counts from 0 and the tags from 1, so tag 3 is met at I = 2.
          constexpr std::size_t K = I + 1;
          // Leaves only the inner lambda; the fold goes on to the next index.
          if (k != K) return;
          found = true;
          if constexpr (std::is_same_v<alternative_type<K>, null_alternative>)
            detail::throw_union_null_alternative();
          else
            f(holder.template slot<K>(), others.template slot<K>()...);
        }(),
        ...);
  }
  (std::make_index_sequence<9>());
  return found;
}

KORVEX_UNIONHOLDER_TEMPLATE
void KORVEX_UNIONHOLDER::clear() {
  if (tag_ == 0) return;
  [this]<std::size_t... I>(std::index_sequence<I...>) {
    ((tag_ == I + 1 ? detail::empty_alternative(slot<I + 1>()) : void()), ...);
  }
  (std::make_index_sequence<9>());
  // Reset only after the fold, whose comparisons still read the old tag.
  tag_ = 0;
}

KORVEX_UNIONHOLDER_TEMPLATE
KORVEX_UNIONHOLDER& KORVEX_UNIONHOLDER::operator=(const UnionHolder& source) {
  if (this == &source) return *this;
  // With equal tags the held value is assigned over directly, without being emptied first. An
  // unset source clears this holder and then matches no K, so nothing is copied.
  if (tag_ != source.tag_) {
    clear();
    tag_ = source.tag_;
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr std::size_t K = I + 1;
          // A null alternative has no value to copy; only the tag carries over.
          if constexpr (!std::is_same_v<alternative_type<K>, null_alternative>)
            if (tag_ == K) slot<K>() = source.template slot<K>();
        }(),
        ...);
  }
  (std::make_index_sequence<9>());
  return *this;
}

KORVEX_UNIONHOLDER_TEMPLATE
template <class Op>
void KORVEX_UNIONHOLDER::apply_ip(Op&& op, const UnionHolder& other) {
  // Checked first because dispatch picks the slot of both holders by this one's tag. Two unset
  // holders pass, 0 against 0, and are then refused by the next line.
  if (tag_ != other.tag_) detail::throw_union_apply_ip_mismatch();
  if (!dispatch(tag_, op, *this, other)) detail::throw_union_unset("UnionHolder::apply_ip");
}

KORVEX_UNIONHOLDER_TEMPLATE
template <class Visitor>
void KORVEX_UNIONHOLDER::apply(Visitor&& visitor) {
  if (!dispatch(tag_, visitor, *this)) detail::throw_union_unset("UnionHolder::apply");
}

KORVEX_UNIONHOLDER_TEMPLATE
template <class Visitor>
void KORVEX_UNIONHOLDER::apply(Visitor&& visitor) const {
  if (!dispatch(tag_, visitor, *this)) detail::throw_union_unset("UnionHolder::apply");
}

#undef KORVEX_UNIONHOLDER
#undef KORVEX_UNIONHOLDER_TEMPLATE

}  // namespace korvex
