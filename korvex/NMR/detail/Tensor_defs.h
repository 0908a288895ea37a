// korvex/NMR/detail/Tensor_defs.h: the container members of Tensor<T> for any component type.
#ifndef KORVEX_NMR_TENSOR_H
#error "include korvex/NMR/Tensor, not korvex/NMR/detail/Tensor_defs.h"
#endif

#include <ostream>
#include <utility>

namespace korvex {

namespace detail {

// (L + 1)^2, after BadRank "create_tensor" for L < 0.
inline long tensor_components(int L) {
  if (L < 0) throw_bad_rank("create_tensor");
  // This is the sum of 2l + 1 over the ranks 0 to L: for L = 2, 1 + 3 + 5 = 9.
  return static_cast<long>(L + 1) * (L + 1);
}

inline void negate_component(double& x) { x = -x; }
inline void negate_component(complex& z) { z = -z; }
// Serves component types other than double and complex, for which the plain overloads above win.
template <class M>
void negate_component(M& m) {
  m *= -1.0;
}

}  // namespace detail

template <class T>
Tensor<T>::Tensor(int L, int kind) : L_(-1) {
  create_tensor(L);
  docreate(kind);
}

// Builds a tensor over the caller's array, which must hold (L + 1)^2 components and outlive the
// tensor. The table starts with null pointers, so a rank is absent until docreate enables it.
template <class T>
Tensor<T>::Tensor(int L, int kind, T* data)
    : store_(detail::tensor_components(L), data, mxflag::nondynamic),
      table_(new T*[L + 1]()),
      L_(L) {
  docreate(kind);
}

template <class T>
Tensor<T>::Tensor(const Tensor& source) : store_(source.store_), L_(source.L_) {
  if (L_ >= 0) {
    table_.reset(new T*[L_ + 1]());
    // The source's pointers lead into the source's storage, so only the presence of each rank is
    // taken over and the address is worked out afresh.
    for (int l = 0; l <= L_; l++)
      if (source.table_[l]) table_[l] = store_.vector() + l * (l + 1);
  }
}

// Takes the storage of an owning source, leaving it undefined with L_ at -1. A source over outside
// data keeps its contents and its table.
template <class T>
Tensor<T>::Tensor(Tensor&& source)
    : store_(source.store_.isdynamic() ? DynamicList<T>() : source.store_), L_(-1) {
  if (source.store_.isdynamic()) {
    store_.swap(source.store_);
    table_.swap(source.table_);
    std::swap(L_, source.L_);
  } else if (source.defined()) {
    L_ = source.L_;
    table_.reset(new T*[L_ + 1]());
    for (int l = 0; l <= L_; l++)
      if (source.table_[l]) table_[l] = store_.vector() + l * (l + 1);
  }
}

// Two owning tensors exchange contents, so the source ends up with the old ones. In any other case
// the components are copied.
template <class T>
Tensor<T>& Tensor<T>::operator=(Tensor&& source) {
  if (this != &source && store_.isdynamic() && source.store_.isdynamic()) {
    store_.swap(source.store_);
    table_.swap(source.table_);
    std::swap(L_, source.L_);
    return *this;
  }
  return *this = static_cast<const Tensor&>(source);
}

// Reserves room for the ranks 0 to L but marks them all absent, so earlier ranks are lost.
template <class T>
void Tensor<T>::create_tensor(int L) {
  if (L < 0) detail::throw_bad_rank("create_tensor");
  store_.create((L + 1) * (L + 1));
  table_.reset(new T*[L + 1]());
  L_ = L;
}

// For L_ = 2, kind 0 enables rank 2 alone and kind 1 enables ranks 0, 1 and 2; kinds 2 and -1
// leave all of them absent.
template <class T>
void Tensor<T>::docreate(int kind) {
  switch (kind) {
    case 0:
      ensure_rank(L_);
      break;
    case 1:
      for (int l = 0; l <= L_; l++) ensure_rank(l);
      break;
    case 2:
    case -1:
      break;
    default:
      detail::throw_invalid_parameter("Tensor<T>::docreate");
  }
}

template <class T>
void Tensor<T>::check_rank_range(int l, const char* context) const {
  if (l < 0 || l > L_) detail::throw_bad_rank(context, l, L_);
}

// A rank above L_ is merely absent, while a negative one is an error. The comparison must come
// first, since an undefined tensor has no table to read.
template <class T>
bool Tensor<T>::have_rank(int l) const {
  if (l < 0) detail::throw_bad_rank("have_rank");
  return l <= L_ && table_[l] != nullptr;
}

template <class T>
T* Tensor<T>::ensure_rank(int l) {
  check_rank_range(l, "ensure_rank");
  // The pointer marks the component m = 0, so that m can index it directly from -l to l. Rank 2 is
  // centred at offset 6 and fills 4 to 8. The components are not set here, so the caller must fill
  // them.
  return table_[l] = store_.vector() + l * (l + 1);
}

template <class T>
void Tensor<T>::clear(int l) {
  check_rank_range(l, "clear");
  // Only the pointer goes; the components stay in the store and would show again after
  // ensure_rank.
  table_[l] = nullptr;
}

// Gives the highest rank present, which can be lower than L_, or -1 when there is none.
template <class T>
int Tensor<T>::max_rank() const noexcept {
  for (int l = L_; l >= 0; l--)
    if (table_[l]) return l;
  return -1;
}

template <class T>
bool Tensor<T>::hasodd() const {
  if (max_rank() < 0) detail::throw_undefined("hasodd");
  for (int l = 1; l <= L_; l += 2)
    if (table_[l]) return true;
  return false;
}

template <class T>
BaseList<T> Tensor<T>::operator()(int l) {
  if (l < 0 || l > L_ || !table_[l]) detail::throw_bad_rank("Tensor<T>()", l, L_);
  // The list counts from m = -l, so for rank 2 its index 3 is m = 1. It refers to the tensor's own
  // storage.
  return BaseList<T>(2 * l + 1, table_[l] - l);
}

template <class T>
const BaseList<T> Tensor<T>::operator()(int l) const {
  if (l < 0 || l > L_ || !table_[l]) detail::throw_bad_rank("Tensor<T>()", l, L_);
  return BaseList<T>(2 * l + 1, table_[l] - l);
}

template <class T>
void Tensor<T>::kill() {
  store_.kill();
  table_.reset();
  L_ = -1;
}

// Uses the old pointers only to see which ranks are present and recomputes their addresses from
// the current store.
template <class T>
void Tensor<T>::repoint() noexcept {
  for (int l = 0; l <= L_; l++)
    if (table_[l]) table_[l] = store_.vector() + l * (l + 1);
}

template <class T>
void Tensor<T>::swap(Tensor& other) {
  if (this == &other) return;
  store_.swap(other.store_);
  table_.swap(other.table_);
  std::swap(L_, other.L_);
  // The swapped pointers need not match where the components now lie, so each table is rebuilt
  // from its own store.
  repoint();
  if (other.store_.empty()) {
    // The owner whose components a view copied has been released.
    other.table_.reset();
    other.L_ = -1;
  } else {
    other.repoint();
  }
}

template <class T>
Tensor<T>& Tensor<T>::operator=(const Tensor& source) {
  if (this == &source) return *this;
  if (!source.defined()) {
    kill();
    return *this;
  }
  // Storage is replaced only when the source's highest present rank does not fit. A tensor with L_
  // = 2 keeps that limit when assigned one with L_ = 4 whose highest rank present is 2.
  if (L_ < source.max_rank()) {
    if (defined()) kill();
    create_tensor(source.L_);
  }
  for (int l = 0; l <= L_; l++) {
    if (l <= source.L_ && source.table_[l]) {
      T* dest = ensure_rank(l) - l;
      const T* from = source.table_[l] - l;
      for (int i = 0; i <= 2 * l; i++) dest[i] = from[i];
    } else {
      table_[l] = nullptr;
    }
  }
  return *this;
}

template <class T>
Tensor<T>& Tensor<T>::operator=(const T& value) {
  if (!defined()) detail::throw_undefined("Tensor<T>::=");
  // Only ranks already present are filled; absent ones stay absent.
  for (int l = 0; l <= L_; l++)
    if (table_[l])
      for (int m = -l; m <= l; m++) table_[l][m] = value;
  return *this;
}

template <class T>
template <class V>
requires(!std::same_as<V, T> && requires(T& t, const V& v) { t = v; })
Tensor<T>& Tensor<T>::operator=(const V& value) {
  if (!defined()) detail::throw_undefined("Tensor<T>::=");
  for (int l = 0; l <= L_; l++)
    if (table_[l])
      for (int m = -l; m <= l; m++) table_[l][m] = value;
  return *this;
}

template <class T>
Tensor<T>& Tensor<T>::operator+=(const Tensor& b) {
  // When b has a rank that does not fit here, the sum is built in a copy of b and swapped in. That
  // copy has room for every rank present here, so the inner call does not come back to this
  // branch. An undefined tensor thus becomes a copy of b.
  if (L_ < b.max_rank()) {
    Tensor sum(b);
    sum += *this;
    swap(sum);
    return *this;
  }
  for (int l = (L_ < b.L_ ? L_ : b.L_); l >= 0; l--) {
    if (!b.table_[l]) continue;
    const T* from = b.table_[l] - l;
    if (table_[l]) {
      T* dest = table_[l] - l;
      for (int i = 0; i <= 2 * l; i++) dest[i] += from[i];
    } else {
      // A rank absent here counts as zero, but its storage may hold old values, so b's components
      // are copied and not added.
      T* dest = ensure_rank(l) - l;
      for (int i = 0; i <= 2 * l; i++) dest[i] = from[i];
    }
  }
  return *this;
}

template <class T>
void Tensor<T>::negate_ip() {
  for (int l = 0; l <= L_; l++)
    if (table_[l])
      for (int m = -l; m <= l; m++) detail::negate_component(table_[l][m]);
}

// Writes one line per rank present, from m = -l to l, and skips absent ranks.
template <class T>
std::ostream& operator<<(std::ostream& ostr, const Tensor<T>& tensor) {
  if (!tensor.defined()) return ostr << "<undefined>" << std::endl;
  for (int l = 0; l <= tensor.rank(); l++) {
    if (!tensor.have_rank(l)) continue;
    ostr << "Rank " << l << ": ";
    for (int m = -l; m <= l; m++) ostr << tensor(l, m) << ' ';
    ostr << '\n';
  }
  return ostr << std::flush;
}

}  // namespace korvex
