// sim/state/CalculatorCaches.h: the master object's calculator prototypes, one owning slot
// per calculator class, and the tag of the slot selected last.
//
// Spectrum slots: 1 GammaInhomogeneousSpectrumED, 2 GammaInhomogeneousSpectrum,
// 3 InhomogeneousSpectrum, 4 GammaPeriodicSpectrumED, 5 GammaPeriodicSpectrum,
// 6 PeriodicSpectrum, 7 StaticSpectrumED, 8 StaticSpectrum.
// FID slots: 1 AsynchronousFID, 2 GammaInhomogeneousFID, 3 InhomogeneousFID,
// 4 GammaPeriodicFID, 5 PeriodicFID, 6 StaticFID_H, 7 StaticFID_U.
#ifndef QARVEL_STATE_CALCULATORCACHES_H
#define QARVEL_STATE_CALCULATORCACHES_H

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "korvex/NMR/AsynchronousFID"
#include "korvex/NMR/GammaInhomogeneousFID"
#include "korvex/NMR/GammaInhomogeneousSpectrum"
#include "korvex/NMR/GammaPeriodicFID"
#include "korvex/NMR/GammaPeriodicSpectrum"
#include "korvex/NMR/InhomogeneousFID"
#include "korvex/NMR/InhomogeneousSpectrum"
#include "korvex/NMR/PeriodicFID"
#include "korvex/NMR/PeriodicSpectrum"
#include "korvex/NMR/StaticFID_H"
#include "korvex/NMR/StaticFID_U"
#include "korvex/NMR/StaticSpectrum"
#include "korvex/smartptr"

namespace calculator_cache_detail {
template <class T, class... C>
constexpr int index_of() {
  int k = 0;
  const bool found = ((std::is_same_v<T, C> ? true : (++k, false)) || ...);
  return found ? k : -1;
}
}  // namespace calculator_cache_detail

// Slots start empty and the tag at 0 (none). A slot keeps its object until it is refilled or
// the cache is destroyed; destruction empties the slots from the last to the first.
template <class... C>
class prototype_cache {
 public:
  // The slot (from 1) of class T.
  template <class T>
  static constexpr int slot = calculator_cache_detail::index_of<T, C...>() + 1;

  prototype_cache() = default;
  prototype_cache(const prototype_cache&) = delete;
  prototype_cache& operator=(const prototype_cache&) = delete;
  ~prototype_cache() { clear_from<sizeof...(C)>(); }

  int tag() const noexcept { return tag_; }
  // The object of T's slot, null while empty.
  template <class T>
  T* held() const noexcept {
    box<T>* const b = std::get<slot<T> - 1>(slots_).get();
    return b ? &b->object : nullptr;
  }
  // The object of T's slot; Failed "smartptr: attempt to dereference null pointer" while
  // empty.
  template <class T>
  T& object() const {
    return std::get<slot<T> - 1>(slots_)->object;
  }
  // A new T from the arguments, then T's slot selected and handed the object, deleting the
  // one held before. A constructor that throws leaves the cache as it was.
  template <class T, class... Args>
  T& emplace(Args&&... args) {
    static_assert(slot<T> > 0, "not a class of this cache");
    box<T>* const b = new box<T>(std::forward<Args>(args)...);
    tag_ = slot<T>;
    std::get<slot<T> - 1>(slots_).reset(b);
    return b->object;
  }

 private:
  // The calculators are deleted as what they are, not through a base.
  template <class T>
  struct box {
    template <class... Args>
    explicit box(Args&&... args) : object(std::forward<Args>(args)...) {}
    T object;
  };

  template <std::size_t K>
  void clear_from() noexcept {
    if constexpr (K > 0) {
      std::get<K - 1>(slots_).clear();
      clear_from<K - 1>();
    }
  }

  std::tuple<korvex::smartptr<box<C>>...> slots_;
  int tag_ = 0;
};

using spectrum_object_cache =
    prototype_cache<korvex::GammaInhomogeneousSpectrumED, korvex::GammaInhomogeneousSpectrum,
                    korvex::InhomogeneousSpectrum, korvex::GammaPeriodicSpectrumED,
                    korvex::GammaPeriodicSpectrum, korvex::PeriodicSpectrum,
                    korvex::StaticSpectrumED, korvex::StaticSpectrum>;

using fid_object_cache =
    prototype_cache<korvex::AsynchronousFID, korvex::GammaInhomogeneousFID,
                    korvex::InhomogeneousFID, korvex::GammaPeriodicFID, korvex::PeriodicFID,
                    korvex::StaticFID_H, korvex::StaticFID_U>;

// Classes built with the observations per repeat period, valid while it is unchanged.
template <class C>
constexpr bool gamma_calculator =
    std::is_same_v<C, korvex::GammaInhomogeneousSpectrumED> ||
    std::is_same_v<C, korvex::GammaInhomogeneousSpectrum> ||
    std::is_same_v<C, korvex::GammaPeriodicSpectrumED> ||
    std::is_same_v<C, korvex::GammaPeriodicSpectrum> ||
    std::is_same_v<C, korvex::GammaInhomogeneousFID> ||
    std::is_same_v<C, korvex::GammaPeriodicFID>;

// A new prototype of class C in its slot: the gamma classes built with (observations,
// verbose), StaticFID_U with nothing, the others with verbose. The constructors' refusals
// pass on.
template <class C, class Cache>
C& make_prototype(Cache& cache, std::size_t observations, int verbose) {
  if constexpr (gamma_calculator<C>)
    return cache.template emplace<C>(static_cast<int>(observations), verbose);
  else if constexpr (std::is_same_v<C, korvex::StaticFID_U>)
    return cache.template emplace<C>();
  else
    return cache.template emplace<C>(verbose);
}

#endif
