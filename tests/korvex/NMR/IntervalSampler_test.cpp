/*
 * Checks how a sampler turns a time interval into one sample time: the exact midpoint without
 * jitter, a random point within the interval with it. The random sequence is state held by the
 * sampler, so the tests compare whole runs from samples() between originals, clones, reset
 * samplers and fresh ones, where one extra draw would shift the later values. The rest covers
 * refused settings, the choice of seed, and jitter far wider than the interval.
 */
#include "korvex/NMR/IntervalSampler"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

#include "../stream_testing.h"
#include "spinning_testing.h"

namespace intervalsampler_test {

using namespace korvex;
using spinning_testing::expect_refusal;

// Calls the sampler on n adjacent one-microsecond intervals, so element i belongs to [i, i + 1]
// microseconds. Each call advances the state of s, which is why it is taken by non-const
// reference.
std::vector<double> samples(IntervalSamplerBase& s, int n) {
  std::vector<double> t;
  for (int i = 0; i < n; i++) t.push_back(s(i * 1e-6, (i + 1) * 1e-6));
  return t;
}

TEST(IntervalSampler, WithoutJitterTheMidpointAndNoDraws) {
  IntervalSampler s(false, 0.0);
  EXPECT_TRUE(s.isdeterministic());
  EXPECT_EQ(s(1e-6, 3e-6), (1e-6 + 3e-6) / 2);
  EXPECT_EQ(default_interval_sampler()(0.5, 1.0), 0.75);
  EXPECT_TRUE(default_interval_sampler().isdeterministic());
  s.jitter(1e-7);
  EXPECT_FALSE(s.isdeterministic());
  IntervalSampler fresh(false, 1e-7);
  EXPECT_EQ(samples(s, 5), samples(fresh, 5)) << "the jitter-free call drew nothing";
}

TEST(IntervalSampler, ClonesAndResetRepeatTheSequence) {
  IntervalSampler s(false, 2e-7);
  s(0.0, 1e-6);  // leaves a spare deviate
  const std::unique_ptr<IntervalSamplerBase> a(s.clone()), b(s.clone());
  const std::vector<double> first = samples(*a, 7);
  EXPECT_EQ(first, samples(*b, 7)) << "clones continue one sequence";
  EXPECT_EQ(first, samples(s, 7)) << "the original too";
  s.reset();
  const std::vector<double> again = samples(s, 7);
  s.reset();
  EXPECT_EQ(again, samples(s, 7)) << "reset repeats";
  IntervalSampler seeded(false, 2e-7);
  EXPECT_EQ(again, samples(seeded, 7)) << "reset starts from seed 1";
  for (std::size_t i = 0; i < first.size(); i++) {
    EXPECT_GE(first[i], i * 1e-6);
    EXPECT_LE(first[i], (i + 1) * 1e-6);
  }
}

TEST(IntervalSampler, SeedsAndJitterRefusals) {
  IntervalSampler s(false, 1e-7);
  expect_refusal([&] { s.jitter(-1e-9); }, "IntervalSampler: jitter must be >=0", "setter");
  EXPECT_EQ(s.jitter(), 1e-7) << "old jitter kept";
  expect_refusal([] { IntervalSampler(false, -1.0); }, "IntervalSampler: jitter must be >=0",
                 "constructor");
  expect_refusal([&] { s.seed(0); }, "RandomGenerator: seed value cannot be <=0", "seed 0");
  EXPECT_EQ(s.initial_seed(), 1);
  // With randomise a seed of its own, kept for every reset.
  const IntervalSampler random(true, 1e-7);
  const int seed = random.initial_seed();
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, max_seed);
  for (int i = 0; i < 3; i++) EXPECT_EQ(random.initial_seed(), seed);
  EXPECT_NE(IntervalSampler(true, 1e-7).initial_seed(), seed) << "another sampler, another seed";
  // 0x8000 * 5 has its low 15 bits clear, so masking leaves 0, which is not a valid seed; adding
  // 17 leaves 17.
  EXPECT_EQ(detail::seed_from_time(0x8000LL * 5), 1) << "masked 0 becomes 1";
  EXPECT_EQ(detail::seed_from_time(0x8000LL * 5 + 17), 17);
}

TEST(IntervalSampler, ExcessiveJitterIsClampedWithAWarning) {
  IntervalSampler s(false, 1.0);  // one second of jitter against microsecond steps
  korvex::testing::Capture err(std::cerr);
  int clamped = 0;
  for (int i = 0; i < 20; i++) {
    const double t = s(0.0, 1e-6);
    EXPECT_TRUE(t == 0.0 || t == 1e-6) << t;
    clamped += t == 0.0 || t == 1e-6;
  }
  EXPECT_EQ(clamped, 20);
  const std::string text = err.text();
  EXPECT_NE(text.find("Jitter is excessive compared to interval required"), std::string::npos)
      << text;
  // The second search starts one character past the first match, so npos means a single warning
  // for all 20 clamped calls. The check above guarantees that there is a first match.
  EXPECT_EQ(text.find("Jitter", text.find("Jitter") + 1), std::string::npos) << "printed once";
}

}  // namespace intervalsampler_test
