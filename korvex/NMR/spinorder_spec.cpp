// Spin-order and coherence-order specifications: building the masks and testing elements.
#include "korvex/NMR/spinorder_spec"

#include <bit>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "korvex/Exceptions"
#include "korvex/ostream_controller"

namespace korvex {

namespace {

// Coherence masks use bits 0 to 2n, so 31 spins need bit 62, which still fits a 64-bit word.
constexpr std::size_t most_spins = 31;

// Spin indices count from 0 inside; error messages add the index base set for std::cerr so that
// they show the numbering chosen for output.
std::size_t stderr_base() {
  return static_cast<std::size_t>(get_ostream_controller(std::cerr).indexbase);
}

}  // namespace

std::size_t countbits(std::size_t word) noexcept {
  return static_cast<std::size_t>(std::popcount(word));
}

spinorder_spec::spinorder_spec(std::size_t nspins, bool coherence)
    : nspins_(nspins), selected_(0), coherence_(coherence) {
  if (nspins > most_spins) throw InvalidParameter("spinorder_spec: more than 31 spins");
}

namespace {

List<std::size_t> all_spins(std::size_t n) {
  List<std::size_t> spins(static_cast<long>(n));
  for (std::size_t i = 0; i < n; i++) spins[i] = i;
  return spins;
}

}  // namespace

// One entry covering all spins. The delegated constructor has to set nspins_ and coherence_ first,
// as add reads both. Zero spins throw, because spinmask refuses an empty list.
spinorder_spec::spinorder_spec(std::size_t nspins, const BaseList<std::size_t>& orders)
    : spinorder_spec(nspins, false) {
  add(all_spins(nspins), orders);
}

spinorder_spec::spinorder_spec(std::size_t nspins, const BaseList<int>& coherences)
    : spinorder_spec(nspins, true) {
  add(all_spins(nspins), coherences);
}

// Turns spin indices into bits, spin 0 being the highest: with four spins, {0, 2} gives 8 + 2 =
// 10. Repeated or out-of-range indices throw, so the number of set bits equals the length of the
// list.
std::size_t spinorder_spec::spinmask(const BaseList<std::size_t>& spins) const {
  if (spins.empty()) throw InvalidParameter("spinorder_spec: no spins involved!");
  char buffer[160];
  std::size_t mask = 0;
  for (std::size_t k = spins.size(); k--;) {
    const std::size_t i = spins[k];
    if (i >= nspins_) {
      std::snprintf(buffer, sizeof buffer,
                    "Invalid specification of spin order - spin index (%zu) out of range (%zu)",
                    i + stderr_base(), nspins_);
      throw Failed(buffer);
    }
    const std::size_t bit = std::size_t(1) << (nspins_ - i - 1);
    if (mask & bit) {
      std::snprintf(buffer, sizeof buffer,
                    "Invalid specification of spin order - repeated spin index (%zu)",
                    i + stderr_base());
      throw Failed(buffer);
    }
    mask |= bit;
  }
  return mask;
}

// Stores the allowed orders as a mask with bit q for order q, so {0, 2} becomes 5. An empty list
// gives mask 0, an entry that no pair of states can satisfy.
void spinorder_spec::add(const BaseList<std::size_t>& spins, const BaseList<std::size_t>& orders) {
  const std::size_t mask = spinmask(spins);
  if (coherence_)
    throw Failed("spinorder_spec: trying to add spin orders to coherence order specification");
  char buffer[160];
  std::size_t ordermask = 0;
  for (std::size_t k = orders.size(); k--;) {
    const std::size_t order = orders[k];
    if (order > spins.size()) {
      std::snprintf(buffer, sizeof buffer,
                    "Invalid specification of spin order - order (%zu) exceeds number of spins "
                    "selected (%zu)",
                    order, spins.size());
      throw Failed(buffer);
    }
    const std::size_t bit = std::size_t(1) << order;
    if (ordermask & bit) {
      std::snprintf(buffer, sizeof buffer,
                    "Invalid specification of spin order - repeated order (%zu)", order);
      throw Failed(buffer);
    }
    ordermask |= bit;
  }
  add_entry(mask, ordermask);
}

void spinorder_spec::add(const BaseList<std::size_t>& spins, const BaseList<int>& coherences) {
  const std::size_t mask = spinmask(spins);
  if (!coherence_)
    throw Failed("spinorder_spec: trying to add coherences to spin order specification");
  char buffer[160];
  // Signed on purpose: negating the unsigned size would wrap round and spoil the lower bound.
  const long most = static_cast<long>(spins.size());
  std::size_t ordermask = 0;
  for (std::size_t k = coherences.size(); k--;) {
    const int c = coherences[k];
    if (c < -most || c > most) {
      std::snprintf(buffer, sizeof buffer,
                    "Invalid specification of coherence order - order (%i) exceeds number of "
                    "spins selected (%zu)",
                    c, spins.size());
      throw Failed(buffer);
    }
    // The range is set by the spins selected, but the bit position depends on nspins_, so masks of
    // entries with different spin sets share one layout.
    const std::size_t bit = coherencemask(c);
    if (ordermask & bit) {
      std::snprintf(buffer, sizeof buffer,
                    "Invalid specification of coherence order - repeated order (%i)", c);
      throw Failed(buffer);
    }
    ordermask |= bit;
  }
  add_entry(mask, ordermask);
}

// Repeating an entry unchanged does nothing, while the same spins with other orders throw. Sets
// that overlap only in part are accepted, and isoverlapping reports them.
void spinorder_spec::add_entry(std::size_t spinmask, std::size_t ordermask) {
  for (std::size_t k = entries_.size(); k--;) {
    if (entries_[k].spins != spinmask) continue;
    if (entries_[k].orders == ordermask) return;
    throw Failed(
        "Invalid specification of spin / coherence order - same range of spins specified twice "
        "with inconsistent coherence / order set");
  }
  entries_.push_back(entry{spinmask, ordermask});
  selected_ |= spinmask;
}

bool spinorder_spec::isfull() const noexcept {
  return selected_ == (std::size_t(1) << nspins_) - 1;
}

// Collects the spins of the entries passed so far; any spin met again means that two entries share
// it.
bool spinorder_spec::isoverlapping() const noexcept {
  std::size_t seen = 0;
  for (std::size_t k = entries_.size(); k--;) {
    if (entries_[k].spins & seen) return true;
    seen |= entries_[k].spins;
  }
  return false;
}

// Zero and positive orders take bits 0 to n, negative ones bits n + 1 to 2n, so no two share a
// bit. With n = 4, +1 is bit 1, -1 is bit 5 and -4 is bit 8.
std::size_t spinorder_spec::coherencemask(int c) const {
  const long n = static_cast<long>(nspins_);
  if (c < -n || c > n) throw InvalidParameter("coherencemask: coherence is out of range");
  return std::size_t(1) << (c >= 0 ? c : n - c);
}

bool spinorder_spec::isselected(std::size_t i) const {
  if (i >= nspins_) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "spinorder_spec: spin index wildly out of range (%zu)", i);
    throw InvalidParameter(buffer);
  }
  return selected_ & (std::size_t(1) << (nspins_ - i - 1));
}

// Tests the element between basis states a and b. Every entry must allow it, and spins outside all
// entries must be the same in both states. A specification without entries allows nothing.
bool spinorder_spec::isallowed(std::size_t a, std::size_t b) const noexcept {
  if (entries_.empty() || ((a ^ b) & ~selected_)) return false;
  const long n = static_cast<long>(nspins_);
  for (std::size_t k = entries_.size(); k--;) {
    const std::size_t s = entries_[k].spins;
    const std::size_t o = entries_[k].orders;
    std::size_t bit;
    if (coherence_) {
      // Set bits of b minus those of a within the entry's spins. For a = 00 and b = 11 this is +2,
      // and -2 the other way round. It cannot leave the range -n to n, so the bit is formed here
      // without coherencemask, which may throw.
      const long c = static_cast<long>(countbits(b & s)) - static_cast<long>(countbits(a & s));
      bit = std::size_t(1) << (c >= 0 ? c : n - c);
    } else {
      // Spin order counts the spins that differ, whatever their direction: 01 against 10 has order
      // 2 although its coherence is 0.
      bit = std::size_t(1) << countbits((a ^ b) & s);
    }
    if (!(o & bit)) return false;
  }
  return true;
}

bool spinorder_spec::iscoherence(std::size_t mask, double x) const {
  const double n = std::round(x);
  // Written as a negated test so that NaN throws as well. 1.9 is taken as 2, while 1.7 is refused.
  if (!(std::fabs(n - x) <= 0.2))
    throw InvalidParameter("iscoherence: argument is not close to integer");
  const double most = static_cast<double>(nspins_);
  // The range is tested on the double, because converting a value too large for int would be
  // undefined.
  if (n < -most || n > most) throw InvalidParameter("coherencemask: coherence is out of range");
  return mask & coherencemask(static_cast<int>(n));
}

std::ostream& operator<<(std::ostream& ostr, const spinorder_spec& spec) {
  if (spec.empty()) return ostr << "<empty>";
  const std::size_t n = spec.nspins();
  const long base = get_ostream_controller(ostr).indexbase;
  for (std::size_t k = 0; k < spec.size(); k++) {
    const spinorder_spec::entry& e = spec.entries()[k];
    if (k) ostr << "  ";
    ostr << "Spins: ";
    bool first = true;
    for (std::size_t i = 0; i < n; i++) {
      if (!(e.spins & (std::size_t(1) << (n - i - 1)))) continue;
      if (!first) ostr << ',';
      ostr << static_cast<long>(i) + base;
      first = false;
    }
    ostr << "  " << (spec.coherence() ? "Coherences" : "Orders") << ": ";
    // An empty order mask is valid and is printed as "none", so that it does not look like a
    // missing list.
    if (!e.orders) {
      ostr << "none";
      continue;
    }
    first = true;
    const int most = static_cast<int>(n);
    // Walks the orders by value, not by bit position, so negative coherences come out first and in
    // rising order.
    for (int c = spec.coherence() ? -most : 0; c <= most; c++) {
      const std::size_t bit = spec.coherence() ? spec.coherencemask(c) : std::size_t(1) << c;
      if (!(e.orders & bit)) continue;
      if (!first) ostr << ',';
      ostr << c;
      first = false;
    }
  }
  return ostr;
}

}  // namespace korvex
