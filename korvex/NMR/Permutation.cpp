// Validation, application and order of spin permutations.
#include "korvex/NMR/Permutation"

#include <cstring>
#include <ostream>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// With n entries, all below n and none repeated, each index must occur exactly once. The list 0,
// 2, 2 fails on the second 2 it meets.
bool ispermutation(const BaseList<std::size_t>& entries) {
  const std::size_t n = entries.size();
  List<char> seen(static_cast<long>(n), char(0));
  for (std::size_t k = n; k--;) {
    const std::size_t e = entries[k];
    if (e >= n || seen[e]) return false;
    seen[e] = 1;
  }
  return true;
}

// Compares the two half-open address ranges, so lists that merely touch do not count as
// overlapping.
bool shares_storage(const BaseList<std::size_t>& a, const BaseList<std::size_t>& b) {
  return !a.empty() && !b.empty() && a.vector() < b.end() && b.vector() < a.end();
}

}  // namespace

Permutation::Permutation(const BaseList<std::size_t>& entries) : entries_(entries) {
  if (!ispermutation(entries_)) throw Failed("Invalid permutation vector");
}

// Each character is one entry, so "102" gives 1, 0, 2 and this form can name just the indices 0 to
// 9.
Permutation::Permutation(const char* digits) {
  const std::size_t n = std::strlen(digits);
  entries_.create(static_cast<long>(n));
  for (std::size_t k = n; k--;) {
    const char c = digits[k];
    if (c < '0' || c > '9') throw InvalidParameter("Permutation()");
    entries_[k] = static_cast<std::size_t>(c - '0');
  }
  if (!ispermutation(entries_)) throw Failed("Invalid permutation vector");
}

// An empty permutation counts as the identity, in line with apply, which then copies the source
// unchanged.
bool Permutation::isidentity() const noexcept {
  for (std::size_t k = 0; k < entries_.size(); k++)
    if (entries_[k] != k) return false;
  return true;
}

// Entry k names the source position that supplies dest[k]: the permutation 2, 0, 1 turns 5, 6, 7
// into 7, 5, 6. Overlapping storage is refused because writes could replace values not yet read;
// an empty permutation applied to the very same range simply returns.
void Permutation::apply(BaseList<std::size_t> dest, const BaseList<std::size_t>& source) const {
  if (source.empty()) throw Undefined("Permutation::apply");
  if (entries_.empty() && dest.vector() == source.vector() && dest.size() == source.size()) return;
  if (shares_storage(dest, source)) throw ArgumentClash("Permutation::apply");
  if (entries_.empty()) {
    dest = source;
    return;
  }
  const std::size_t n = entries_.size();
  if (dest.size() != n || source.size() != n) throw Mismatch("Permutation::apply");
  for (std::size_t k = n; k--;) dest[k] = source[entries_[k]];
}

void Permutation::apply(List<std::size_t>& dest, const BaseList<std::size_t>& source) const {
  if (source.empty()) throw Undefined("Permutation::apply");
  if (entries_.empty() && dest.vector() == source.vector() && dest.size() == source.size()) return;
  if (shares_storage(dest, source)) throw ArgumentClash("Permutation::apply");
  if (entries_.empty()) {
    dest = source;
    return;
  }
  apply(static_cast<BaseList<std::size_t>>(dest), source);
}

// Applies the permutation repeatedly to the identity list until the identity comes back. For 2, 0,
// 1 the lists are 2, 0, 1 then 1, 2, 0 then 0, 1, 2, so the order is 3. Two buffers are swapped
// because apply refuses to work in place.
std::size_t Permutation::order() const {
  const std::size_t n = entries_.size();
  List<std::size_t> current(static_cast<long>(n));
  List<std::size_t> next(static_cast<long>(n));
  for (std::size_t k = 0; k < n; k++) current[k] = k;
  for (std::size_t power = 1; power <= n; power++) {
    apply(static_cast<BaseList<std::size_t>>(next), current);
    current.swap(next);
    bool identity = true;
    for (std::size_t k = 0; k < n && identity; k++) identity = current[k] == k;
    if (identity) return power;
  }
  throw Failed("Permutation::order()");
}

std::ostream& operator<<(std::ostream& ostr, const Permutation& P) {
  if (P.empty()) return ostr << "(none)";
  // Short permutations print as a run of digits, the form that the string constructor reads; from
  // ten entries on, a space follows each one.
  const bool spaced = P.size() >= 10;
  for (std::size_t k = 0; k < P.size(); k++) {
    ostr << P[k];
    if (spaced) ostr << ' ';
  }
  return ostr;
}

}  // namespace korvex
