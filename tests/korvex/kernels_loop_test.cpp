// The element loop of the kernels: over 0 to 8 elements every kernel visits each element once,
// in ascending order, walking destination and sources together, contiguous or through views.
#include "korvex/kernels"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "korvex/IndirectList"
#include "korvex/List"

namespace korvex {
namespace kernels_loop_test {

// An element that records every operation applied to it: the destination's id and the
// source's id (-1 for a scalar). Assignment copies the value, never the id.
struct Recorded {
  int id = -1;
  double value = 0;

  static inline std::vector<std::pair<int, int>> log;

  Recorded() = default;
  Recorded(int i, double v) : id(i), value(v) {}
  Recorded(double v) : value(v) {}
  Recorded(const Recorded&) = default;
  Recorded& operator=(const Recorded& s) {
    log.emplace_back(id, s.id);
    value = s.value;
    return *this;
  }
  Recorded& operator+=(const Recorded& s) {
    log.emplace_back(id, s.id);
    value += s.value;
    return *this;
  }
  Recorded& operator-=(const Recorded& s) {
    log.emplace_back(id, s.id);
    value -= s.value;
    return *this;
  }
  Recorded& operator*=(double v) {
    log.emplace_back(id, -1);
    value *= v;
    return *this;
  }
  Recorded operator-() const { return Recorded(id, -value); }
  friend Recorded operator*(double f, const Recorded& s) { return Recorded(s.id, f * s.value); }
};

using Log = std::vector<std::pair<int, int>>;

// n elements with ids first, first + 1, ... and values 1, 2, ...
List<Recorded> recorded(int n, int first) {
  List<Recorded> list;
  for (int i = 0; i < n; i++) list.push_back(Recorded(first + i, i + 1));
  return list;
}

// (dest_first + i, source_first + i) for each i < n; source -1 for a scalar.
Log pairs(int n, int dest_first, int source_first) {
  Log log;
  for (int i = 0; i < n; i++)
    log.emplace_back(dest_first + i, source_first < 0 ? -1 : source_first + i);
  return log;
}

struct KernelCase {
  const char* name;
  std::function<void(List<Recorded>& dest, const List<Recorded>& source)> run;
  bool scalar;         // each element meets a scalar (id -1), not the source list
  bool refuses_empty;  // throws for 0 elements (nothing to fill, an empty source)
};

const KernelCase kernel_cases[] = {
    {"assign", [](auto& d, const auto& s) { assign(d, s); }, false, false},
    {"fill", [](auto& d, const auto&) { fill(d, 2.0); }, true, true},
    {"func_allownull", [](auto& d, const auto& s) { d += s; }, false, false},
    {"subtract_ip", [](auto& d, const auto& s) { d -= s; }, false, false},
    {"Mla", [](auto& d, const auto& s) { Mla(d, 2.0, s); }, false, true},
    {"scale_ip", [](auto& d, const auto&) { d *= 3.0; }, true, false},
    {"apply",
     [](auto& d, const auto& s) {
       apply(
           d, [](const Recorded& x) { return x; }, s);
     },
     false, false},
    {"apply_ip", [](auto& d, const auto&) { apply_ip([](Recorded& x) { x *= 1.0; }, d); }, true,
     false},
    {"apply_ip2",
     [](auto& d, const auto& s) {
       apply_ip2(
           d, [](Recorded& x, const Recorded& y) { x += y; }, s);
     },
     false, false},
    {"apply_sd",
     [](auto& d, const auto& s) {
       apply_sd(
           d, [](const Recorded& x, const Recorded&) { return x; }, s, s);
     },
     false, false},
};

TEST(ElementLoop, EveryKernelVisitsEachElementOnceInOrder) {
  for (const KernelCase& c : kernel_cases) {
    for (int n = c.refuses_empty ? 1 : 0; n <= 8; n++) {
      List<Recorded> dest = recorded(n, 0);
      const List<Recorded> source = recorded(n, 100);
      Recorded::log.clear();
      c.run(dest, source);
      EXPECT_EQ(Recorded::log, pairs(n, 0, c.scalar ? -1 : 100)) << c.name << " n=" << n;
    }
  }
}

TEST(ElementLoop, ViewsAreWalkedInStep) {
  // Destination: every second element of a longer list; source: an index list in reverse.
  for (int n = 1; n <= 8; n++) {
    List<Recorded> dest = recorded(2 * n, 0);
    const List<Recorded> source = recorded(n, 100);
    List<std::size_t> reverse;
    for (int i = n - 1; i >= 0; i--) reverse.push_back(std::size_t(i));
    Recorded::log.clear();
    dest(slice(1, n, 2)) += source(reverse);
    Log want;
    for (int i = 0; i < n; i++) want.emplace_back(2 * i + 1, 100 + n - 1 - i);
    EXPECT_EQ(Recorded::log, want) << "n=" << n;
  }
}

TEST(ElementLoop, EmptyDestinationsTakeTheSourceFirst) {
  // Into an empty list: -= negates, Mla copies and then scales; each pass visits every
  // element once in order.
  for (int n = 1; n <= 8; n++) {
    const List<Recorded> source = recorded(n, 100);
    List<Recorded> negated;
    Recorded::log.clear();
    negated -= source;
    // The destination's new elements are default-made (id -1); the sources show the order.
    Log want;
    for (int i = 0; i < n; i++) want.emplace_back(-1, 100 + i);
    EXPECT_EQ(Recorded::log, want) << "subtract_ip n=" << n;
    ASSERT_EQ(negated.size(), std::size_t(n));
    for (int i = 0; i < n; i++) EXPECT_EQ(negated(i).value, -(i + 1.0)) << i;
    List<Recorded> scaled;
    Recorded::log.clear();
    Mla(scaled, 2.0, source);
    EXPECT_EQ(Recorded::log, pairs(n, 100, -1)) << "Mla n=" << n;  // copies keep their ids
    ASSERT_EQ(scaled.size(), std::size_t(n));
    for (int i = 0; i < n; i++) EXPECT_EQ(scaled(i).value, 2.0 * (i + 1)) << i;
  }
}

TEST(ElementLoop, UnrolledLoopOverPointersAndSlices) {
  for (std::ptrdiff_t n = 0; n <= 8; n++) {
    std::vector<double> dest(8, 0.0);
    std::vector<const double*> visited;
    const slice indices(3, 8, 2);
    apply_unrolled(
        [&visited](double& d, std::size_t index) {
          visited.push_back(&d);
          d += double(index);
        },
        dest.data(), dest.data() + n, indices.begin());
    ASSERT_EQ(visited.size(), std::size_t(n));
    for (std::ptrdiff_t i = 0; i < n; i++) {
      EXPECT_EQ(visited[i], dest.data() + i) << "n=" << n;
      EXPECT_EQ(dest[i], 3.0 + 2 * i) << "n=" << n;
    }
    for (std::ptrdiff_t i = n; i < 8; i++) EXPECT_EQ(dest[i], 0.0) << "n=" << n;
  }
}

TEST(ElementLoop, SumAddsInOrder) {
  for (int n = 1; n <= 8; n++) {
    const List<Recorded> list = recorded(n, 0);
    Recorded::log.clear();
    const Recorded total = sum(list);
    Log want;
    for (int i = 1; i < n; i++) want.emplace_back(0, i);
    EXPECT_EQ(Recorded::log, want) << "n=" << n;
    EXPECT_EQ(total.value, n * (n + 1) / 2.0) << "n=" << n;
  }
}

}  // namespace kernels_loop_test
}  // namespace korvex
