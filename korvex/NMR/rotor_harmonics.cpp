#include "korvex/NMR/rotor_harmonics"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvex {

namespace {

// A set-associative table: 128 sets of 4 phases, the oldest of a set replaced first. One
// rotor period of up to a few hundred steps mostly fits. The phases of a set
// share a cache line; their harmonics lie apart, read only on a hit. Zero-initialised as a
// thread-local object of static storage (orders 0: unused).
constexpr std::size_t set_bits = 7;
constexpr std::size_t sets = std::size_t(1) << set_bits;
constexpr std::size_t ways = 4;

struct alignas(64) Set {
  double phi[ways];
  int orders[ways];
  unsigned next;  // the entry replaced next
};

struct Table {
  Set sets[korvex::sets];
  complex z[korvex::sets][ways][rotor_harmonics_kept];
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

thread_local Table table;

}  // namespace

void rotor_harmonics(BaseList<complex> z, double phi) {
  const std::size_t orders = z.size();
  if (orders == 0) return;
  complex* const out = z.vector();
  if (orders > std::size_t(rotor_harmonics_kept)) {
    compute(out, orders, phi);
    return;
  }
  const std::size_t index = set_of(phi);
  Set& set = table.sets[index];
  for (std::size_t w = 0; w < ways; w++)
    if (set.phi[w] == phi && set.orders[w] >= static_cast<int>(orders)) {
      const complex* const kept = table.z[index][w];
      for (std::size_t m = 0; m < orders; m++) out[m] = kept[m];
      return;
    }
  const std::size_t w = set.next;
  set.next = static_cast<unsigned>((w + 1) % ways);
  complex* const kept = table.z[index][w];
  compute(kept, orders, phi);
  set.phi[w] = phi;
  set.orders[w] = static_cast<int>(orders);
  for (std::size_t m = 0; m < orders; m++) out[m] = kept[m];
}

}  // namespace korvex
