// Storing, reading, rotating and printing the interactions of a spin system.
#include "korvex/NMR/HamiltonianStore"

#include <iterator>
#include <ostream>

#include "korvex/Exceptions"
#include "korvex/NMR/detail/interaction_presence.h"
#include "korvex/NMR/interaction_kinds"
#include "korvex/NMR/wigner"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace korvex {

namespace {

// Zero marks an empty lookup cache, so it must not be used as the kind of a stored interaction.
constexpr std::size_t no_kind = 0;
// Values of this kind live in a list of their own rather than in the singles map, which set and
// operator() must both respect.
constexpr std::size_t quadrupole_kind = 4;

// An interaction is stored: a tensor with a rank, a value other than 0 (NaN counts).
using detail::present;

// Readers return references even for entries that were never stored, so the empty value has to be
// an object that outlives the call.
template <class T>
const T& empty_value() {
  if constexpr (std::same_as<T, double>) {
    static const double zero = 0.0;
    return zero;
  } else {
    return empty_interaction();
  }
}

// Testing the signed value first keeps a negative count from turning into a huge size.
std::size_t checked_size(int n) {
  if (n <= 0) throw InvalidParameter("HamiltonianStore");
  return static_cast<std::size_t>(n);
}

void check_lengths(std::size_t a, std::size_t b) {
  if (a != b) throw Mismatch("func_allownull<N,N>");
}

// dest += the rotated source entries (tensor store). A first contribution (dest empty, or
// a kept list being filled again) takes the rotated tensors by assignment, a kept tensor of
// the same rank keeping its storage.
void add_rotated(List<Tensor<complex>>& dest, const List<Tensor<complex>>& source,
                 const Matrix<complex>* D, bool first) {
  if (!D) {
    // Without a rotation matrix the first list can be copied whole; later lists are added entry by
    // entry and must have the same length.
    if (first) {
      dest = source;
      return;
    }
    check_lengths(dest.size(), source.size());
    for (std::size_t k = source.size(); k--;) dest[k] += source[k];
    return;
  }
  if (first) {
    if (dest.size() != source.size()) dest.create(static_cast<long>(source.size()), empty_interaction());
    for (std::size_t k = source.size(); k--;) {
      // Entries missing from the source are emptied explicitly, because a reused list may still
      // hold the tensor of the previous orientation.
      if (present(source[k]))
        dest[k].rotate(source[k], *D);
      else
        dest[k] = empty_interaction();
    }
    return;
  }
  check_lengths(dest.size(), source.size());
  for (std::size_t k = source.size(); k--;)
    if (present(source[k])) dest[k] += Tensor<complex>(source[k], *D);
}

// dest += the secular values of the source entries (real store); a first contribution
// starts from zeros.
void add_rotated(List<double>& dest, const List<Tensor<complex>>& source,
                 const Matrix<complex>* D, bool first) {
  // Filling with zeros on the first contribution also wipes the values of an earlier orientation;
  // entries without a source tensor then stay 0.
  if (first)
    dest.create(static_cast<long>(source.size()), 0.0);
  else
    check_lengths(dest.size(), source.size());
  for (std::size_t k = source.size(); k--;)
    if (present(source[k])) dest[k] += D ? source[k].sumzero_rotate(*D) : source[k].sumzero();
}

void rotate_couplings(couplingstore<Tensor<complex>>& dest,
                      const couplingstore<Tensor<complex>>& source, std::size_t nspins,
                      const Matrix<complex>* D) {
  // Isotropic values do not depend on orientation, so they are copied as they are.
  dest.isotropic = source.isotropic;
  if (!D) {
    dest.anisotropic = source.anisotropic;
    return;
  }
  const TensorMatrix& from = source.anisotropic;
  TensorMatrix& to = dest.anisotropic;
  // Element (i, j), j > i, takes the rotated coupling, (j, i) a copy of it within the spins;
  // every other element is empty.
  const auto written = [&](std::size_t i, std::size_t j) {
    // Tells whether the loop below will fill element (i, j). Whatever it will not fill must be
    // cleared first, or a coupling of an earlier rotation would survive in the reused matrix.
    if (j > i) return present(from(i, j));
    return j < i && i < nspins && present(from(j, i));
  };
  if (to.rows() == from.rows() && to.cols() == from.cols()) {
    // The shape of the last rotation (the next orientation): the tensors are filled again in
    // place, as fresh ones would be.
    for (std::size_t i = to.rows(); i--;)
      for (std::size_t j = to.cols(); j--;)
        if (to(i, j).defined() && !written(i, j)) to(i, j).kill();
  } else {
    to.create(from.rows(), from.cols(), empty_interaction());
  }
  for (std::size_t i = from.rows(); i--;)
    for (std::size_t j = from.cols(); j-- > i + 1;) {
      if (!present(from(i, j))) continue;
      to(i, j).rotate(from(i, j), *D);
      // Rows exist only for the spins of the first cell, so a partner in another cell has no
      // mirrored element. With 2 spins and 3 cells the matrix is 2 x 6: (0, 1) is copied to (1,
      // 0), while (0, 4) has no row 4 to go to.
      if (j < nspins) {
        // A mirror of another rank is dropped first, so the copy does not meet a tensor of a
        // different shape.
        if (to(j, i).rank() != to(i, j).rank()) to(j, i).kill();
        to(j, i) = to(i, j);
      }
    }
}

// The real store keeps one number per coupling, the real part of the order 0 component after
// rotation. With no rotation it is read directly from component (2, 0), and a tensor without rank
// 2 gives 0.
void rotate_couplings(couplingstore<double>& dest, const couplingstore<Tensor<complex>>& source,
                      std::size_t nspins, const Matrix<complex>* D) {
  dest.isotropic = source.isotropic;
  const TensorMatrix& from = source.anisotropic;
  // An empty source must also empty the target, or the values of an earlier assignment would
  // remain.
  if (from.empty()) {
    dest.anisotropic.kill();
    return;
  }
  Matrix<double>& to = dest.anisotropic;
  to.create(static_cast<long>(from.rows()), static_cast<long>(from.cols()), 0.0);
  for (std::size_t i = from.rows(); i--;)
    for (std::size_t j = from.cols(); j-- > i + 1;) {
      const Tensor<complex>& t = from(i, j);
      if (!present(t)) continue;
      double value = 0.0;
      if (D)
        value = t.rotate(0, *D).real();
      else if (t.have_rank(2))
        value = t(2, 0).real();
      to(i, j) = value;
      if (j < nspins) to(j, i) = value;
    }
}

void create_filled(TensorMatrix& A, std::size_t rows, std::size_t cols) {
  A.create(rows, cols, empty_interaction());
}
void create_filled(Matrix<double>& A, std::size_t rows, std::size_t cols) {
  A.create(static_cast<long>(rows), static_cast<long>(cols), 0.0);
}

void negate(Tensor<complex>& t) {
  if (present(t)) t.negate_ip();
}
void negate(double& v) noexcept { v = -v; }

void print_entry(std::ostream& ostr, const Tensor<complex>& t) { ostr << t; }

}  // namespace

// total_ is computed from the two members before it, so they must stay declared ahead of it in the
// class. Both counts are checked on the way in.
template <class T>
HamiltonianStore<T>::HamiltonianStore(int nspins, int ncells)
    : nspins_(checked_size(nspins)),
      ncells_(checked_size(ncells)),
      total_(nspins_ * ncells_),
      couplings_kind_(no_kind),
      couplings_entry_(nullptr),
      singles_kind_(no_kind),
      singles_entry_(nullptr) {}

// The maps are copied but the lookup cache starts empty: its pointers lead into the source's maps
// and would tie this object to the other one.
template <class T>
HamiltonianStore<T>::HamiltonianStore(const HamiltonianStore& source)
    : nspins_(source.nspins_),
      ncells_(source.ncells_),
      total_(source.total_),
      couplings_(source.couplings_),
      singles_(source.singles_),
      quadrupoles_(source.quadrupoles_),
      orders_(source.orders_),
      couplings_kind_(no_kind),
      couplings_entry_(nullptr),
      singles_kind_(no_kind),
      singles_entry_(nullptr) {}

// The cache is dropped after the maps are replaced, because its pointers refer to the old entries.
// Assigning an object to itself changes nothing.
template <class T>
HamiltonianStore<T>& HamiltonianStore<T>::operator=(const HamiltonianStore& source) {
  if (this == &source) return *this;
  nspins_ = source.nspins_;
  ncells_ = source.ncells_;
  total_ = source.total_;
  couplings_ = source.couplings_;
  singles_ = source.singles_;
  quadrupoles_ = source.quadrupoles_;
  orders_ = source.orders_;
  forget();
  return *this;
}

// Delegates to the sized constructor to get a valid empty store, then fills it by the same route
// as a repeated assignment.
template <class T>
HamiltonianStore<T>::HamiltonianStore(const HamiltonianStore<Tensor<complex>>& source,
                                      const Euler& angles, bool combine_singles)
    : HamiltonianStore(static_cast<int>(source.nspins()), static_cast<int>(source.ncells())) {
  assign_rotated(source, angles, combine_singles);
}

// Replaces this store by the rotated source and reuses existing lists and matrices where it can.
// Kinds that vanished are erased first, then singles, couplings and quadrupoles are filled again.
// With combine_singles all singles are summed under kind 1.
template <class T>
void HamiltonianStore<T>::assign_rotated(const HamiltonianStore<Tensor<complex>>& source,
                                         const Euler& angles, bool combine_singles) {
  if constexpr (is_tensor) {
    // Rotating a store into itself would overwrite tensors still to be read, so a rotated copy is
    // made first. Only the tensor store can be its own source, hence the compile-time condition.
    if (&source == this) {
      HamiltonianStore rotated(source, angles, combine_singles);
      *this = rotated;
      return;
    }
  }
  nspins_ = source.nspins();
  ncells_ = source.ncells();
  total_ = source.total_spins();
  // Map entries may be erased below, so cached pointers have to go before that.
  forget();
  orders_ = source.order_list();
  // Kept per thread: a powder rotates once an orientation.
  thread_local Matrix<complex> D2;
  // With all three angles 0 the matrix is not computed, and the null pointer tells the helpers to
  // use the source tensors unrotated.
  const bool rotated = !(angles.beta == 0.0 && angles.alpha == 0.0 && angles.gamma == 0.0);
  if (rotated) wigner_D_matrix(D2, 2, angles);
  const Matrix<complex>* D = rotated ? &D2 : nullptr;
  // The kinds the source no longer has go; the others are filled again in place.
  const auto target_of = [&](std::size_t kind) { return combine_singles ? std::size_t(1) : kind; };
  for (auto it = singles_.begin(); it != singles_.end();) {
    bool kept = false;
    for (const auto& entry : source.singles_map()) kept = kept || target_of(entry.first) == it->first;
    // erase returns the following iterator, which keeps the loop valid while entries are removed.
    it = kept ? std::next(it) : singles_.erase(it);
  }
  bool any = false;
  std::size_t last_target = 0;
  for (const auto& [kind, list] : source.singles_map()) {
    const std::size_t target = target_of(kind);
    // The list may be left over from the previous orientation, so the first contribution has to
    // replace it; adding would pile up one orientation on another.
    List<T>& dest = singles_[target];
    // A target's first list, and every list after empty ones, is assigned, not added.
    const bool first = !any || target != last_target || dest.empty();
    add_rotated(dest, list, D, first);
    any = true;
    last_target = target;
  }
  for (auto it = couplings_.begin(); it != couplings_.end();)
    it = source.couplings_map().count(it->first) ? std::next(it) : couplings_.erase(it);
  // Indexing creates the store for a kind that is new here and otherwise hands over the old one,
  // whose matrices are filled again.
  for (const auto& [kind, store] : source.couplings_map())
    rotate_couplings(couplings_[kind], store, nspins_, D);
  // There is a single quadrupole list, so its contribution is always the first and replaces what
  // was there.
  if (source.quadrupole_list().empty())
    quadrupoles_.kill();
  else
    add_rotated(quadrupoles_, source.quadrupole_list(), D, true);
}

// Has to be called by whatever erases or replaces map entries, as the cached pointers would
// otherwise dangle. It can be const because it changes only the cache.
template <class T>
void HamiltonianStore<T>::forget() const noexcept {
  couplings_kind_ = no_kind;
  couplings_entry_ = nullptr;
  singles_kind_ = no_kind;
  singles_entry_ = nullptr;
}

// Removes the interactions but keeps the numbers of spins and cells, so the store can be filled
// again at once.
template <class T>
void HamiltonianStore<T>::clear() {
  quadrupoles_.kill();
  orders_.kill();
  couplings_.clear();
  singles_.clear();
  forget();
}

// Remembers the last kind found, so repeated reads of one kind skip the map search. A miss returns
// null and leaves the cache alone, so an entry added later is still found.
template <class T>
const couplingstore<T>* HamiltonianStore<T>::find_couplings(std::size_t kind) const {
  if (kind == couplings_kind_) return couplings_entry_;
  const auto found = couplings_.find(kind);
  if (found == couplings_.end()) return nullptr;
  couplings_kind_ = kind;
  // The cache is shared with insert_couplings, which hands out a writable reference; callers of
  // this method still see a const pointer.
  couplings_entry_ = const_cast<couplingstore<T>*>(&found->second);
  return couplings_entry_;
}

// Creates the entry when the kind is new and caches it, so a following find_couplings returns the
// same object.
template <class T>
couplingstore<T>& HamiltonianStore<T>::insert_couplings(std::size_t kind) {
  if (kind != couplings_kind_) {
    couplings_entry_ = &couplings_[kind];
    couplings_kind_ = kind;
  }
  return *couplings_entry_;
}

// The singles have a cache separate from that of the couplings, so alternating between the two
// does not push either out.
template <class T>
const List<T>* HamiltonianStore<T>::find_singles(std::size_t kind) const {
  if (kind == singles_kind_) return singles_entry_;
  const auto found = singles_.find(kind);
  if (found == singles_.end()) return nullptr;
  singles_kind_ = kind;
  singles_entry_ = const_cast<List<T>*>(&found->second);
  return singles_entry_;
}

template <class T>
List<T>& HamiltonianStore<T>::insert_singles(std::size_t kind) {
  if (kind != singles_kind_) {
    singles_entry_ = &singles_[kind];
    singles_kind_ = kind;
  }
  return *singles_entry_;
}

// The first value of a kind creates a full list of nspins_ empty entries, so later reads can index
// any spin. Spins are counted within one cell, not over all of them.
template <class T>
void HamiltonianStore<T>::set(std::size_t kind, std::size_t spin, const T& value) {
  List<T>& target = kind == quadrupole_kind ? quadrupoles_ : insert_singles(kind);
  if (target.empty()) target.create(static_cast<long>(nspins_), empty_value<T>());
  if (spin >= nspins_) throw BadIndex("HamiltonianStore");
  target[spin] = value;
}

template <class T>
void HamiltonianStore<T>::set_quadrupole(std::size_t spin, const T& value, int order) {
  set(quadrupole_kind, spin, value);
  // An order of -1 means not yet given. The call to set above has already checked spin, so the
  // index used next is in range.
  if (orders_.empty()) orders_.create(static_cast<long>(nspins_), -1);
  int& stored = orders_[spin];
  if (stored == -1)
    stored = order;
  else if (stored != order)
    throw Failed("set_quadrupole: can't change quadrupole order");
}

// The first spin must lie in the first cell and the second may lie in any cell. With 2 spins and 3
// cells, i runs to 1 and j to 5.
template <class T>
void HamiltonianStore<T>::check_pair(std::size_t i, std::size_t j) const {
  if (i >= nspins_ || j >= total_) throw BadIndex("HamiltonianStore");
}

// Stores the isotropic and anisotropic parts in separate matrices that are created on demand, and
// mirrors both when the partner is in the first cell.
template <class T>
void HamiltonianStore<T>::set_coupling(std::size_t kind, std::size_t i, std::size_t j,
                                       const T& value, double iso) {
  check_pair(i, j);
  if (i == j) throw InvalidParameter("HamiltonianStore: can't set coupling between same spin!");
  couplingstore<T>& store = insert_couplings(kind);
  // A new kind gets its anisotropic matrix even if the value turns out to be empty, so the
  // coupling kind is on record.
  if (store.isotropic.empty() && store.anisotropic.empty())
    create_filled(store.anisotropic, nspins_, total_);
  const bool mirrored = j < nspins_;
  // An isotropic value of 0 is not written, so it does not reset an earlier one; clear_coupling
  // does that.
  if (iso != 0.0) {
    if (store.isotropic.empty())
      store.isotropic.create(static_cast<long>(nspins_), static_cast<long>(total_), 0.0);
    store.isotropic(i, j) = iso;
    if (mirrored) store.isotropic(j, i) = iso;
  }
  bool stored;
  // A tensor is kept only if it has rank 2, whereas a real value only has to differ from 0.
  if constexpr (is_tensor)
    stored = value.have_rank(2);
  else
    stored = present(value);
  if (!stored) return;
  if (store.anisotropic.empty()) create_filled(store.anisotropic, nspins_, total_);
  store.anisotropic(i, j) = value;
  if (mirrored) store.anisotropic(j, i) = value;
}

template <class T>
void HamiltonianStore<T>::set_coupling(
    std::size_t kind, std::size_t i, std::size_t j,
    Tensor<complex>& tensor) requires(std::same_as<T, Tensor<complex>>) {
  // clang 14 instantiates constrained members in explicit instantiations: the guard keeps
  // this body out of the real store.
  if constexpr (is_tensor) {
    // The rank 0 part is passed on as the isotropic value and taken out of the tensor for the
    // call, so that it is not stored twice.
    const bool had_rank0 = tensor.have_rank(0);
    const double iso = had_rank0 ? tensor(0, 0).real() : 0.0;
    if (had_rank0) tensor.clear(0);
    // The caller's tensor was changed for the call, so rank 0 is enabled again on both ways out,
    // also when storing throws.
    try {
      set_coupling(kind, i, j, tensor, iso);
    } catch (...) {
      if (had_rank0) tensor.ensure_rank(0);
      throw;
    }
    if (had_rank0) tensor.ensure_rank(0);
  } else {
    throw InternalError("HamiltonianStore: tensor-only member");
  }
}

template <class T>
void HamiltonianStore<T>::clear_coupling(std::size_t kind, std::size_t i, std::size_t j) {
  check_pair(i, j);
  if (i == j) throw InvalidParameter("HamiltonianStore: can't set coupling between same spin!");
  // Looking first avoids creating an entry for a kind that was never stored; insert_couplings then
  // returns that same entry for writing.
  if (!find_couplings(kind)) return;
  couplingstore<T>& store = insert_couplings(kind);
  const bool mirrored = j < nspins_;
  if (!store.isotropic.empty()) {
    store.isotropic(i, j) = 0.0;
    if (mirrored) store.isotropic(j, i) = 0.0;
  }
  if (!store.anisotropic.empty()) {
    // The element is emptied but the matrices and the kind itself stay, so couplings() still finds
    // it.
    store.anisotropic(i, j) = empty_value<T>();
    if (mirrored) store.anisotropic(j, i) = empty_value<T>();
  }
}

// A kind that was never stored reads as the empty value instead of throwing; only a spin out of
// range is an error. The reference is valid until the store changes.
template <class T>
const T& HamiltonianStore<T>::operator()(std::size_t kind, std::size_t spin) const {
  if (spin >= nspins_) throw BadIndex("HamiltonianStore");
  if (kind == quadrupole_kind) return quadrupoles_.empty() ? empty_value<T>() : quadrupoles_[spin];
  const List<T>* list = find_singles(kind);
  if (!list || spin >= list->size()) return empty_value<T>();
  return (*list)[spin];
}

template <class T>
bool HamiltonianStore<T>::isnonzero(std::size_t kind, std::size_t spin) const {
  return present((*this)(kind, spin));
}

// Returns the anisotropic part only. A kind that is unknown or has no anisotropic matrix reads as
// empty.
template <class T>
const T& HamiltonianStore<T>::coupling(std::size_t kind, std::size_t i, std::size_t j) const {
  check_pair(i, j);
  const couplingstore<T>* store = find_couplings(kind);
  if (!store || store->anisotropic.empty()) return empty_value<T>();
  return store->anisotropic(i, j);
}

template <class T>
double HamiltonianStore<T>::isotropic_coupling(std::size_t kind, std::size_t i,
                                               std::size_t j) const {
  check_pair(i, j);
  const couplingstore<T>* store = find_couplings(kind);
  if (!store || store->isotropic.empty()) return 0.0;
  return store->isotropic(i, j);
}

// Either part is enough, so a purely isotropic coupling counts as well.
template <class T>
bool HamiltonianStore<T>::iscoupled(std::size_t kind, std::size_t i, std::size_t j) const {
  return isotropic_coupling(kind, i, j) != 0.0 || present(coupling(kind, i, j));
}

// With no quadrupole order stored the list is empty and every spin is out of range; a spin that
// has none among others that do gives the second error.
template <class T>
int HamiltonianStore<T>::get_quadrupole_order(std::size_t spin) const {
  if (spin >= orders_.size()) throw BadIndex("get_quadrupole_order");
  const int order = orders_[spin];
  if (order == -1) throw Failed("get_quadrupole_order: order unset");
  return order;
}

// In contrast to the element access, a missing kind throws here, because there is no list to refer
// to.
template <class T>
const List<T>& HamiltonianStore<T>::singles(std::size_t kind) const {
  const auto found = singles_.find(kind);
  if (found == singles_.end()) throw Failed("HamiltonianStore: interaction not present");
  return found->second;
}

template <class T>
const couplingstore<T>& HamiltonianStore<T>::couplings(std::size_t kind) const {
  const auto found = couplings_.find(kind);
  if (found == couplings_.end()) throw Failed("HamiltonianStore: interaction not present");
  return found->second;
}

// Changes the sign of the singles in the map only; quadrupoles and couplings keep theirs.
template <class T>
void HamiltonianStore<T>::negate_singles() {
  for (auto& entry : singles_)
    for (std::size_t k = 0; k < entry.second.size(); k++) negate(entry.second[k]);
}

// Adds up the couplings of all kinds, reading and writing just the elements with j > i. Isotropic
// values of 100 and -30 for one pair give 70 in A0.
template <class T>
void HamiltonianStore<T>::sum_couplings(Matrix<double>& A0, coupling_matrix_t<T>& A2) const {
  create_filled(A2, nspins_, total_);
  bool have_isotropic = false;
  for (const auto& [kind, store] : couplings_) {
    for (std::size_t i = nspins_; i--;)
      for (std::size_t j = i + 1; j < total_; j++) {
        if (!store.isotropic.empty()) {
          const double iso = store.isotropic(i, j);
          if (iso != 0.0) {
            // A0 is created at the first isotropic value other than 0 and emptied at the end if
            // there was none, so callers can tell its absence from its shape. A2 always gets its
            // full size.
            if (!have_isotropic) {
              A0.create(static_cast<long>(nspins_), static_cast<long>(total_), 0.0);
              have_isotropic = true;
            }
            A0(i, j) += iso;
          }
        }
        if (!store.anisotropic.empty() && present(store.anisotropic(i, j)))
          A2(i, j) += store.anisotropic(i, j);
      }
  }
  if (!have_isotropic) A0.kill();
}

template <class T>
std::ostream& HamiltonianStore<T>::print(std::ostream& ostr) const {
  ostr << "Spins: ";
  if (ncells_ > 1) ostr << ncells_ << " x ";
  ostr << nspins_ << '\n';
  for (std::size_t i = 0; i < quadrupoles_.size(); i++) {
    if (!present(quadrupoles_[i])) continue;
    // The order is looked up for each stored quadrupole and throws if it is unset, so printing
    // relies on values entered with set_quadrupole.
    ostr << "Quadrupole coupling on " << i << ":  order: " << get_quadrupole_order(i);
    if constexpr (is_tensor) {
      ostr << '\n';
      print_entry(ostr, quadrupoles_[i]);
    } else {
      // The factor converts to MHz: a stored 2.5e6 prints as 2.5.
      ostr << ": " << quadrupoles_[i] * 1e-6 << " MHz\n";
    }
  }
  for (const auto& [kind, list] : singles_) {
    const std::string& name = interaction_name(kind);
    if constexpr (is_tensor) {
      for (std::size_t i = 0; i < list.size(); i++)
        if (present(list[i])) {
          ostr << name << ' ' << i << ":\n";
          print_entry(ostr, list[i]);
          ostr << '\n';
        }
    } else {
      if (!list.empty()) ostr << name << ": " << list << '\n';
    }
  }
  for (const auto& [kind, store] : couplings_) {
    const std::string& name = interaction_name(kind);
    if (!store.isotropic.empty()) ostr << name << " (isotropic):\n" << store.isotropic << '\n';
    if constexpr (is_tensor) {
      const TensorMatrix& A = store.anisotropic;
      for (std::size_t i = 0; i < A.rows(); i++)
        for (std::size_t j = i + 1; j < A.cols(); j++)
          if (present(A(i, j))) {
            ostr << name << ' ' << i << ',' << j << ":\n";
            print_entry(ostr, A(i, j));
            ostr << '\n';
          }
    } else {
      if (!store.anisotropic.empty())
        ostr << name << " (anisotropic):\n" << store.anisotropic << '\n';
    }
  }
  return ostr;
}

// The templates are defined in this source file, so the real and the tensor store are the two that
// other files can link against.
template struct couplingstore<double>;
template struct couplingstore<Tensor<complex>>;
template class HamiltonianStore<double>;
template class HamiltonianStore<Tensor<complex>>;

}  // namespace korvex
