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
  unsigned short place[ways];  // where in the order of entry each phase was entered
};

// The phases in the order they were entered, as their set and way: the blocks of a
// Hamiltonian ask for the phases of the steps in the same order one block after another, so
// the phase after the last one found is looked at first. An entry since replaced no longer
// holds its phase and is passed over.
constexpr std::size_t order_length = sets * ways;
static_assert(order_length <= 65536, "places fit the entries");
struct Entry {
  unsigned short set, way;
};

struct Table {
  Set sets[korvex::sets];
  complex z[korvex::sets][ways][rotor_harmonics_kept];
  Entry order[order_length];
  unsigned entered = 0;  // the next place in order
  unsigned last = 0;     // the place of the phase found last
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
  const auto copy = [&](std::size_t index, std::size_t w, unsigned place) {
    table.last = place;
    const complex* const kept = table.z[index][w];
    for (std::size_t m = 0; m < orders; m++) out[m] = kept[m];
  };
  const unsigned after = static_cast<unsigned>((table.last + 1) % order_length);
  const Entry next = table.order[after];
  const Set& guess = table.sets[next.set];
  if (guess.phi[next.way] == phi && guess.orders[next.way] >= static_cast<int>(orders) &&
      guess.place[next.way] == after) {
    copy(next.set, next.way, after);
    return;
  }
  const std::size_t index = set_of(phi);
  Set& set = table.sets[index];
  for (std::size_t w = 0; w < ways; w++)
    if (set.phi[w] == phi && set.orders[w] >= static_cast<int>(orders)) {
      copy(index, w, set.place[w]);
      return;
    }
  const std::size_t w = set.next;
  set.next = static_cast<unsigned>((w + 1) % ways);
  compute(table.z[index][w], orders, phi);
  set.phi[w] = phi;
  set.orders[w] = static_cast<int>(orders);
  const unsigned place = table.entered;
  table.entered = static_cast<unsigned>((place + 1) % order_length);
  table.order[place] = Entry{static_cast<unsigned short>(index), static_cast<unsigned short>(w)};
  set.place[w] = static_cast<unsigned short>(place);
  copy(index, w, place);
}

}  // namespace korvex
