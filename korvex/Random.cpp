// The shuffled uniform generator, the polar Gaussian generator and the global streams.
#include "korvex/Random"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <random>

#include "korvex/Exceptions"

namespace korvex {

namespace {

// Produces uniform and Gaussian random numbers from three linear congruential sequences, two
// forming the values and the third choosing which entry of a shuffle table to hand out. Seeding
// only stores the negated seed; the first draw sees the negative state and builds the table. The
// Gaussian generator draws uniform pairs and keeps half of each result for the next call. Global
// streams serve the free functions, and the reseeding functions restart them.
constexpr int64_t m1 = 259200, a1 = 7141, c1 = 54773;
constexpr int64_t m2 = 134456, a2 = 8121, c2 = 28411;
constexpr int64_t m3 = 243000, a3 = 4561, c3 = 51349;
constexpr double rm1 = 1.0 / m1;
constexpr double rm2 = 1.0 / m2;

inline int64_t step1(int64_t x) { return (a1 * x + c1) % m1; }
inline int64_t step2(int64_t x) { return (a2 * x + c2) % m2; }
inline int64_t step3(int64_t x) { return (a3 * x + c3) % m3; }

// x2 fills in the steps between neighbouring x1 values. As x1 is at most m1 - 1 and x2 * rm2 is
// below 1, the result lies in [0, 1).
inline double combine(int64_t x1, int64_t x2) {
  return (static_cast<double>(x1) + static_cast<double>(x2) * rm2) * rm1;
}

[[noreturn]] void bad_seed() {
  throw InvalidParameter("RandomGenerator: seed value cannot be <=0");
}

[[noreturn]] void bad_shuffle_index() { throw InternalError("nr_random"); }

}  // namespace

RandomGenerator::RandomGenerator(int32_t seed) { this->seed(seed); }

void RandomGenerator::seed(int32_t seed) {
  if (seed <= 0) bad_seed();
  seed_state_ = -seed;
}

void RandomGenerator::build() {
  // 64-bit arithmetic: 54773 + seed would overflow 32 bits for the largest seeds.
  int64_t x1 = (c1 - static_cast<int64_t>(seed_state_)) % m1;
  x1 = step1(x1);
  int64_t x2 = x1 % m2;
  x1 = step1(x1);
  x3_ = x1 % m3;
  for (double& entry : table_) {
    x1 = step1(x1);
    x2 = step2(x2);
    entry = combine(x1, x2);
  }
  x1_ = x1;
  x2_ = x2;
  seed_state_ = 1;
}

double RandomGenerator::nr_random() {
  if (seed_state_ < 0) build();
  x1_ = step1(x1_);
  x2_ = step2(x2_);
  x3_ = step3(x3_);
  // x3_ runs from 0 to 242999, so j runs from 0 to 96.
  const int64_t j = (97 * x3_) / m3;  // 0-based slot of the shuffle table
  if (j < 0 || j >= 97) bad_shuffle_index();
  const double result = table_[j];
  table_[j] = combine(x1_, x2_);
  return result;
}

double GaussianGenerator::next() {
  if (have_spare_) {
    have_spare_ = false;
    return spare_;
  }
  double w1, w2, r;
  do {
    w1 = 2.0 * nr_random() - 1.0;
    w2 = 2.0 * nr_random() - 1.0;
    r = w1 * w1 + w2 * w2;
  } while (r >= 1.0 || r == 0.0);  // r = 0 would give 0 times infinity
  // Points inside the unit circle yield two independent normal deviates. For w1 = w2 = 0.5, r is
  // 0.5, f about 1.665 and both deviates about 0.833.
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  spare_ = w1 * f;
  have_spare_ = true;
  return w2 * f;
}

// Constant initialisation lets static constructors elsewhere draw from these streams in whatever
// order they run.
constinit RandomGenerator global_random;
constinit GaussianGenerator global_gaussian;

double random_uniform(double x) { return x * global_random.nr_random(); }

double random_gaussian(double x) { return x * global_gaussian.next(); }

// Keeping 15 bits makes the seeds repeat every 32768 seconds.
int32_t detail::seed_from_time(long long seconds) noexcept {
  const int32_t seed = static_cast<int32_t>(seconds & 0x7fff);
  return seed ? seed : 1;  // 0 is not a valid seed
}

int32_t fresh_seed() {
  static std::atomic<uint64_t> calls{0};
  uint64_t mixed = 0;
  try {
    std::random_device device;
    mixed = (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (const std::exception&) {
    // no entropy source: the clock, the process and the count still differ
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  mixed ^= static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  mixed ^= static_cast<uint64_t>(::getpid()) << 40;
  // The call count keeps two calls apart even when the clock reads the same.
  mixed += 0x9e3779b97f4a7c15ull * (calls.fetch_add(1) + 1);
  // splitmix64's finaliser spreads every input bit over the result
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
  mixed ^= mixed >> 31;
  return static_cast<int32_t>(1 + mixed % static_cast<uint64_t>(max_seed));
}

void reseed_randomly() {
  global_random.seed(fresh_seed());
  // Assigning a new generator also discards a spare deviate left from the old stream.
  global_gaussian = GaussianGenerator(fresh_seed());
}

// Only the uniform stream restarts here; global_gaussian continues where it was.
int32_t reseed_from_time() {
  const int32_t seed = detail::seed_from_time(static_cast<long long>(std::time(nullptr)));
  global_random.seed(seed);
  return seed;
}

}  // namespace korvex
