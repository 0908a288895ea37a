// The per-row propagator caches: powers of a row's base propagator, one product each when
// regularly increasing, their warnings and refusals; the same-duration cache and what makes
// either reject a request.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "korvex/BlockedMatrix"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/PropagatorCaches.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/MasterObj.h"
#include "tests/sim/pulseq/pulseq_testing.h"

namespace korvex {
namespace PropagatorCaches_test {

using pulseq_testing::run_inspecting;

// The marker line divides what the set-up prints from what a test measures, and the 3 skips the
// characters of "--\n". Output without the marker comes back whole, so a run that stopped early
// shows all its text in the failed comparison.
std::string after_marker(const std::string& out) {
  const size_t place = out.find("--\n");
  return place == std::string::npos ? out : out.substr(place + 3);
}

// The two pulses of 6.25 us make fragment a last 12.5 us, the 12.5e-6 passed as the period below.
// Change a pulse length and those arguments must follow.
const std::string input =
    "spinsys {\n  nuclei 1H 1H\n  channels 1H\n  proton_frequency 400e6\n  dipole 1 2 -8000 0 0 0\n}\n"
    "par {\n  np 1\n  start_operator I1x\n  detect_operator I1+\n  pulse 6.25 100000 0\n  pulse 6.25 100000 90\n"
    "  store a\n}\n";

// Both matrices must have the same structure, since b is read at the indices of a.
double largest_difference(const BlockedMatrix<complex>& A, const BlockedMatrix<complex>& B) {
  const BaseList<complex> a = A.row(), b = B.row();
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, korvex::abs(a(i) - b(i)));
  return worst;
}

// Runs the powers in order on the cache of fragment a's propagator: per power the products
// and direct powers so far, and whether every power equals the library's.
std::string powers(const std::vector<size_t>& order, const std::vector<std::string>& flags = {}) {
  // The lambda captures nothing, so the order reaches it through a static. The separate assignment
  // renews it at each call; an initialiser would run only at the first.
  static std::vector<size_t> requested;
  requested = order;
  const auto run = run_inspecting(
      input,
      [](MasterObj& master) {
        master.update();
        master.recreate_Hs();
        CompSequenceBase& a = *get_sequence_fragments().at("a");
        const BlockedMatrix<complex> U = a.evaluate(master, true, 0.0, 12.5e-6);
        Usequentialcache cache;
        cache.set(master, U, 0.0, 12.5e-6);
        std::cout << "--\n";
        bool right = true;
        for (size_t n : requested) {
          const BlockedMatrix<complex>& P = cache.power(master, n, 0.0, 12.5e-6);
          BlockedMatrix<complex> expected;
          // The expected power comes from U alone, so an error carried along the cache's chain of
          // products shows up. The tolerance 1e-12 allows for the rounding of a different route.
          pow(expected, U, static_cast<int>(n));
          if (largest_difference(P, expected) > 1e-12) right = false;
          // Each pair is two running totals without a separator: 21 is two products and one direct
          // power. The cost of one request is the difference from the pair before.
          std::cout << cache.products() << cache.direct_powers() << ' ';
        }
        std::cout << right << '\n';
      },
      flags);
  // Appending stderr makes the warnings part of the comparison, so an expected text that ends
  // after the flag also demands that no warning came.
  return after_marker(run.out) + run.err;
}

TEST(PropagatorCaches, PowersInIncreasingOrder) {
  // 1 is U itself; 2 the library's power of one product, 3 and 4 one product each.
  EXPECT_EQ(powers({1, 2, 3, 4}), "00 01 11 21 1\n");
  // Regular increments of 2: one direct power, then a product each.
  EXPECT_EQ(powers({2, 4, 6, 8}), "01 11 21 31 1\n");
  // A power asked for again is found.
  EXPECT_EQ(powers({2, 3, 3}), "01 11 11 1\n");
}

// 4 and 2 take a direct power each (01, 02), 1 costs nothing, 3 is one product (12), and the
// second 2 is computed directly again (13). The order falls back three times, yet the warning is
// expected once.
TEST(PropagatorCaches, PowersOutOfOrder) {
  EXPECT_EQ(powers({4, 2, 1, 3, 2}),
            "01 02 02 12 13 1\n"
            "Warning: could not optimise re-use of propagators (smartprop) as not used in increasing order (future "
            "warnings of this type suppressed)\n");
}

// The step from 2 to 4 is one product. The step from 4 to 7 is 3 instead of 2 and adds both a
// product and a direct power, 11 to 22, while the result must stay right.
TEST(PropagatorCaches, IrregularIncrements) {
  EXPECT_EQ(powers({2, 4, 7}),
            "01 11 22 1\n"
            "Warning: could not optimise re-use of propagators (smartprop) as not regularly incremented (future "
            "warnings of this type suppressed)\n");
}

TEST(PropagatorCaches, RefusalsAndRejections) {
  for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{{"-debug", "-verbose:general"},
                                                                                     {"-nochecks"}}) {
    const auto run = run_inspecting(
        input,
        [](MasterObj& master) {
          master.update();
          master.recreate_Hs();
          CompSequenceBase& a = *get_sequence_fragments().at("a");
          const BlockedMatrix<complex> U = a.evaluate(master, true, 0.0, 12.5e-6);
          std::cout << "--\n";
          Usequentialcache cache;
          // A cache that was never set is invalid without a rejection message, even under the
          // debug flags.
          std::cout << cache.isvalid(master, 0.0, 12.5e-6) << '\n';
          try {
            cache.find(1);
          } catch (const MatrixException& exc) {
            std::cout << exc;
          }
          cache.set(master, U, 0.0, 12.5e-6);
          try {
            // By now the cache is set, so the refusal is due to the power 0 itself.
            cache.find(0);
          } catch (const MatrixException& exc) {
            std::cout << exc;
          }
          // The debug run expects the rejection message between the two digits: the 1 must be
          // written before the second isvalid is called.
          std::cout << cache.isvalid(master, 0.0, 12.5e-6) << cache.isvalid(master, 0.0, 12.6e-6) << '\n';
          try {
            // The period differs from the one set. With -nochecks the power is still computed;
            // otherwise the mismatch is reported and then thrown.
            cache.power(master, 2, 0.0, 12.6e-6);
            std::cout << "computed\n";
          } catch (const MatrixException& exc) {
            std::cout << exc;
          }
          Udurationcache duration;
          std::cout << duration.isvalid(master, 0.0, 5e-6);
          // U spans 12.5 us but is stored under 5 us, as only the match of the given duration is
          // tested here.
          duration.set(U, master, 0.0, 5e-6);
          std::cout << duration.isvalid(master, 0.0, 5e-6) << duration.isvalid(master, 0.0, 5.1e-6) << ' '
                    << (largest_difference(duration.propagator(), U) == 0.0) << '\n';
        },
        flags);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string out = after_marker(run.out);
    if (flags[0] == "-nochecks")
      EXPECT_EQ(out,
                "0\nFailed: Usequentialcache used before initialisation\n"
                "Invalid parameter: Usequentialcache::find\n10\ncomputed\n010 1\n");
    else
      EXPECT_EQ(out,
                "0\nFailed: Usequentialcache used before initialisation\n"
                "Invalid parameter: Usequentialcache::find\n"
                "1Usequential cache: rejecting cache match because periods don't match\n0\n"
                "Usequential cache: rejecting cache match because periods don't match\n"
                "Failed: Usequentialcache used improperly\n"
                "01Uduration cache: rejecting cache match because durations differ\n0 1\n");
  }
}

}  // namespace PropagatorCaches_test
}  // namespace korvex
