// Streams, seeding and moments of the uniform and Gaussian generators.
#include "korvex/Random"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvex/Exceptions"
#include "random_testing.h"

namespace korvex {
namespace random_test {

std::vector<double> uniforms(RandomGenerator& gen, size_t n) {
  std::vector<double> values(n);
  for (double& value : values) value = gen.nr_random();
  return values;
}

// Reference values from a separate Python model of the generator (Python ints, so no
// overflow, and Python floats, i.e. IEEE doubles, with the same 1/134456 and 1/259200
// multipliers), run once and printed with repr():
//   build: x1 = (54773 + seed) % 259200; x1 = (7141*x1 + 54773) % 259200; x2 = x1 % 134456
//          x1 = (7141*x1 + 54773) % 259200; x3 = x1 % 243000
//          97 times: advance x1, x2; t[j] = (x1 + x2*(1/134456)) * (1/259200)
//   draw:  advance x1, x2, x3; j = 1 + 97*x3 // 243000; return t[j]; t[j] = (x1 + ...)
struct StreamCase {
  const char* name;
  int32_t seed;
  double first[3];
};
constexpr StreamCase stream_cases[] = {
    {"seed 1", 1, {0.3900425101203423, 0.17114841363267583, 0.6423839040900616}},
    {"seed 12345", 12345, {0.14444817251588843, 0.5430696868019425, 0.5110078163277243}},
    {"largest 32-bit safe seed",
     2147428874,
     {0.6525876833210204, 0.4976261846605746, 0.8622352343613993}},
    {"INT32_MAX", INT32_MAX, {0.15065755003174197, 0.2389108730530599, 0.3810367039102516}},
};

TEST(RandomGenerator, FirstValuesOfFixedSeeds) {
  for (const StreamCase& c : stream_cases) {
    RandomGenerator gen(c.seed);
    for (int i = 0; i < 3; i++) EXPECT_EQ(gen.nr_random(), c.first[i]) << c.name << ", draw " << i;
  }
}

TEST(RandomGenerator, LaterValueOfSeedOne) {
  RandomGenerator gen(1);
  EXPECT_EQ(uniforms(gen, 1000).back(), 0.9402850332951181);  // same Python model
}

TEST(RandomGenerator, DefaultIsSeedOne) {
  RandomGenerator plain, seeded(1);
  EXPECT_EQ(uniforms(plain, 500), uniforms(seeded, 500));
}

TEST(RandomGenerator, SameSeedSameStream) {
  RandomGenerator a(777), b(777), c(778);
  const std::vector<double> first = uniforms(a, 300);
  EXPECT_EQ(first, uniforms(b, 300));
  EXPECT_NE(first, uniforms(c, 300));
}

TEST(RandomGenerator, BadSeedThrowsAndChangesNothing) {
  for (int32_t bad : {0, -1, -5, INT32_MIN}) {
    RandomGenerator gen(42), reference(42);
    gen.nr_random();
    reference.nr_random();
    try {
      gen.seed(bad);
      ADD_FAILURE() << "seed " << bad << ": nothing thrown";
    } catch (const InvalidParameter& exc) {
      EXPECT_STREQ(exc.message(), "RandomGenerator: seed value cannot be <=0") << "seed " << bad;
    }
    EXPECT_EQ(uniforms(gen, 50), uniforms(reference, 50)) << "seed " << bad;
    EXPECT_THROW({ RandomGenerator constructed(bad); }, InvalidParameter) << "seed " << bad;
  }
}

TEST(RandomGenerator, SeedTakesEffectAtNextDraw) {
  RandomGenerator gen(5);
  uniforms(gen, 123);
  gen.seed(9);
  gen.seed(31);  // only the last seed before a draw counts
  RandomGenerator fresh(31);
  // The whole table is rebuilt: the stream is the fresh one from its first value on.
  EXPECT_EQ(uniforms(gen, 200), uniforms(fresh, 200));
}

TEST(RandomGenerator, ValuesStayInUnitInterval) {
  RandomGenerator gen(2024);
  double lowest = 1, highest = 0;
  for (double value : uniforms(gen, 200000)) {
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  EXPECT_GE(lowest, 0.0);
  EXPECT_LT(highest, 1.0);
}

// Sample moments of a fixed-seed stream against those of the distribution, allowing six
// standard errors.
struct Moments {
  double mean = 0, variance = 0, fourth = 0;  // central moments
};

Moments moments(const std::vector<double>& values) {
  Moments m;
  for (double v : values) m.mean += v;
  m.mean /= values.size();
  for (double v : values) {
    const double d2 = (v - m.mean) * (v - m.mean);
    m.variance += d2;
    m.fourth += d2 * d2;
  }
  m.variance /= values.size();
  m.fourth /= values.size();
  return m;
}

constexpr size_t sample_size = 200000;

TEST(RandomGenerator, UniformMoments) {
  RandomGenerator gen(31337);
  const Moments m = moments(uniforms(gen, sample_size));
  const double n = sample_size;
  EXPECT_NEAR(m.mean, 0.5, 6 * std::sqrt(1.0 / 12 / n));
  EXPECT_NEAR(m.variance, 1.0 / 12, 6 * std::sqrt((1.0 / 80 - 1.0 / 144) / n));
}

TEST(GaussianGenerator, Moments) {
  GaussianGenerator gen(31337);
  std::vector<double> values(sample_size);
  for (double& value : values) value = gen.next();
  const Moments m = moments(values);
  const double n = sample_size;
  EXPECT_NEAR(m.mean, 0.0, 6 / std::sqrt(n));
  EXPECT_NEAR(m.variance, 1.0, 6 * std::sqrt(2 / n));
  EXPECT_NEAR(m.fourth, 3.0, 6 * std::sqrt(96 / n));
}

// The first deviates of seed 1 from the Python model above, with the polar method on
// top (u1 first, w = 2u - 1, retry while r >= 1, w2*f returned, w1*f kept):
TEST(GaussianGenerator, FirstValuesOfSeedOne) {
  constexpr double expected[] = {-1.1475272760113957, -0.38369654904967737, 0.9040268460570703,
                                 0.34897137062617056};
  GaussianGenerator plain, seeded(1);
  for (double value : expected) {
    EXPECT_NEAR(plain.next(), value, 1e-15);
    EXPECT_NEAR(seeded.next(), value, 1e-15);
  }
}

// Recomputes pairs from a uniform stream of the same seed.
TEST(GaussianGenerator, PairsComeFromTwoUniforms) {
  GaussianGenerator gen(99);
  RandomGenerator uniform(99);
  for (int pair = 0; pair < 1000; pair++) {
    double w1, w2, r;
    do {
      w1 = 2 * uniform.nr_random() - 1;
      w2 = 2 * uniform.nr_random() - 1;
      r = w1 * w1 + w2 * w2;
    } while (r >= 1);
    const double f = std::sqrt(-2 * std::log(r) / r);
    ASSERT_EQ(gen.next(), w2 * f) << "pair " << pair;
    ASSERT_EQ(gen.next(), w1 * f) << "pair " << pair;
  }
}

TEST(GaussianGenerator, ReseedingTheUniformPartKeepsTheSpare) {
  GaussianGenerator gen(7);
  gen.next();  // a spare is now held
  GaussianGenerator unseeded = gen;
  gen.seed(8);
  EXPECT_EQ(gen.next(), unseeded.next());  // the spare of the old stream
  GaussianGenerator fresh(8);
  for (int i = 0; i < 4; i++) EXPECT_EQ(gen.next(), fresh.next()) << "draw " << i;
}

TEST(GaussianGenerator, RestartGivesTheStreamOfAFreshGenerator) {
  GaussianGenerator gen(7);
  for (int i = 0; i < 5; i++) gen.next();  // the table shuffled, a spare held
  gen.restart(8);
  GaussianGenerator fresh(8);
  for (int i = 0; i < 6; i++) EXPECT_EQ(gen.next(), fresh.next()) << "draw " << i;
  gen.next();  // a spare again
  const GaussianGenerator before = gen;
  EXPECT_THROW(gen.restart(0), InvalidParameter);
  GaussianGenerator kept = before;
  for (int i = 0; i < 4; i++) EXPECT_EQ(gen.next(), kept.next()) << "refused restart, draw " << i;
}

// In a fresh process, so that nothing drew from the global streams before: exits 0 when
// both start from seed 1 and draw independently.
[[noreturn]] void check_fresh_streams() {
  RandomGenerator uniform(1);
  GaussianGenerator gaussian(1);
  bool ok = random_uniform(2.5) == 2.5 * uniform.nr_random();
  ok &= random_gaussian(123.0) == 123.0 * gaussian.next();  // scaled by the argument
  ok &= random_uniform(1.0) == uniform.nr_random();
  ok &= random_gaussian(0.0) == 0.0 * gaussian.next();
  double (*draw)(double) = random_uniform;
  draw = random_gaussian;  // both fit one function-pointer type
  ok &= draw(2.0) == 2.0 * gaussian.next();
  std::exit(ok ? 0 : 1);
}

TEST(GlobalStreams, StartFromSeedOneAndAreSeparate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a copy of this one
  EXPECT_EXIT(check_fresh_streams(), ::testing::ExitedWithCode(0), "^$");
}

TEST(GlobalStreams, ReseedFromTimeMovesOnlyTheUniformStream) {
  const testing::GlobalStreamsGuard restore;
  const GaussianGenerator gaussian_before = global_gaussian;
  GaussianGenerator gaussian = gaussian_before;
  const int32_t seed = reseed_from_time();
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 0x7fff);
  RandomGenerator expected(seed);
  EXPECT_EQ(random_uniform(3.0), 3.0 * expected.nr_random());
  EXPECT_EQ(random_gaussian(1.0), gaussian.next());
}

TEST(GlobalStreams, ReseedRandomlyMovesBothStreamsApart) {
  const testing::GlobalStreamsGuard restore;
  std::vector<int32_t> seeds;
  for (int i = 0; i < 8; i++) {
    seeds.push_back(fresh_seed());
    EXPECT_GE(seeds.back(), 1);
    EXPECT_LE(seeds.back(), max_seed);
  }
  // Calls in the same second (and the same nanosecond) differ.
  std::sort(seeds.begin(), seeds.end());
  EXPECT_EQ(std::adjacent_find(seeds.begin(), seeds.end()), seeds.end());
  GaussianGenerator gaussian = global_gaussian;
  RandomGenerator uniform = global_random;
  reseed_randomly();
  const double u = random_uniform(1.0), g = random_gaussian(1.0);
  EXPECT_NE(u, uniform.nr_random());
  EXPECT_NE(g, gaussian.next());
  // Two reseeds give two other streams.
  reseed_randomly();
  EXPECT_NE(random_uniform(1.0), u);
  EXPECT_NE(random_gaussian(1.0), g);
}

TEST(GlobalStreams, SeedFromTime) {
  struct Case {
    long long seconds;
    int32_t seed;
  };
  constexpr Case cases[] = {
      {1, 1},           {0x7fff, 0x7fff}, {0x8001, 1}, {1700000000, 1700000000 & 0x7fff},
      {0x8000, 1},  // low 15 bits all zero: a valid seed instead of 0
      {0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::seed_from_time(c.seconds), c.seed) << "time " << c.seconds;
}

}  // namespace random_test
}  // namespace korvex
