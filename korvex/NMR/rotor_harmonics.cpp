#include "korvex/NMR/rotor_harmonics"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvex {

namespace {

// A set-associative table: 128 sets of 4 phases, the oldest of a set replaced first. One
// rotor period of steps (typically 10 to 1000 phases) mostly fits.
constexpr std::size_t set_bits = 7;
constexpr std::size_t sets = std::size_t(1) << set_bits;
constexpr std::size_t ways = 4;

struct Entry {
  double phi;
  int orders;  // harmonics held, 0 for an unused entry
  complex z[rotor_harmonics_kept];
};

struct Set {
  Entry entries[ways];
  unsigned next = 0;  // the entry replaced next
};

struct Table {
  Set sets[korvex::sets] = {};
};

std::size_t set_of(double phi) {
  std::uint64_t bits;
  std::memcpy(&bits, &phi, sizeof bits);
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - set_bits));
}

void compute(complex* z, std::size_t orders, double phi) {
  for (std::size_t m = 1; m <= orders; m++) {
    const double angle = static_cast<double>(m) * phi;
    z[m - 1] = complex(std::cos(angle), -std::sin(angle));
  }
}

}  // namespace

void rotor_harmonics(BaseList<complex> z, double phi) {
  const std::size_t orders = z.size();
  if (orders == 0) return;
  if (orders > std::size_t(rotor_harmonics_kept)) {
    compute(z.vector(), orders, phi);
    return;
  }
  thread_local Table table;
  Set& set = table.sets[set_of(phi)];
  for (Entry& entry : set.entries)
    if (entry.orders >= static_cast<int>(orders) && entry.phi == phi) {
      for (std::size_t m = 0; m < orders; m++) z[m] = entry.z[m];
      return;
    }
  Entry& entry = set.entries[set.next];
  set.next = (set.next + 1) % ways;
  compute(entry.z, orders, phi);
  entry.phi = phi;
  entry.orders = static_cast<int>(orders);
  for (std::size_t m = 0; m < orders; m++) z[m] = entry.z[m];
}

}  // namespace korvex
