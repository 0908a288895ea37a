// The downhill simplex: starting simplex, moves, stop rules, iteration limits and the
// Rosenbrock valley.
#include "korvex/simplex"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fit_testing.h"
#include "korvex/Exceptions"
#include "list_testing.h"
#include "rosenbrock_testing.h"

namespace korvex {
namespace simplex_test {

using testing::expect_refusals;
using testing::indices;
using testing::RecordedObjective;
using testing::rosenbrock;
using testing::values;
using testing::values_of;

// Every ordered comparison with NaN is false, which is why it is tried both as a stop criterion
// and as an objective value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(InitAmoeba, BuildsAndEvaluatesTheStartingSimplex) {
  RecordedObjective objective([](const std::vector<double>& p) { return p[0] + 10 * p[2]; });
  const List<double> start = values({1.0, 2.0, 3.0});
  List<double> y;
  Matrix<double> simplex;
  // Row 0 is the start itself, and row k + 1 is the start with the k-th listed parameter moved by
  // its step. Steps are looked up by parameter number, not by position in the index list: row 1
  // moves parameter 2 by -1 to 2, row 2 moves parameter 0 by 0.5 to 1.5, and the step 9 of the
  // unlisted parameter 1 is not used.
  init_amoeba(y, simplex, objective, start, indices({2, 0}), values({0.5, 9.0, -1.0}));
  ASSERT_EQ(simplex.rows(), 3u);
  ASSERT_EQ(simplex.cols(), 3u);
  EXPECT_EQ(values_of(simplex.row(0)), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(values_of(simplex.row(1)), (std::vector<double>{1.0, 2.0, 2.0}));
  EXPECT_EQ(values_of(simplex.row(2)), (std::vector<double>{1.5, 2.0, 3.0}));
  // With f = p[0] + 10 p[2] the rows give 1 + 30 = 31, 1 + 20 = 21 and 1.5 + 30 = 31.5.
  EXPECT_EQ(values_of(y), (std::vector<double>{31.0, 21.0, 31.5}));
  ASSERT_EQ(objective.calls.size(), 3u);
  EXPECT_EQ(objective.calls[0], values_of(simplex.row(2))) << "the last row first";
  EXPECT_EQ(objective.calls[2], values_of(simplex.row(0)));
}

TEST(InitAmoeba, RefusesBeforeEvaluating) {
  RecordedObjective objective([](const std::vector<double>&) { return 0.0; });
  const List<double> start = values({1.0, 2.0});
  const List<double> steps = values({1.0, 1.0});
  List<double> y;
  Matrix<double> simplex;
  expect_refusals({
      {"no varied parameter",
       [&] { init_amoeba(y, simplex, objective, start, indices({}), steps); }, "Invalid parameter",
       "init_amoeba"},
      {"more varied than parameters",
       [&] {
         // Three indices are given for two parameters.
         init_amoeba(y, simplex, objective, start, indices({0, 1, 0}), steps);
       },
       "Invalid parameter", "init_amoeba"},
      {"steps of another length",
       [&] { init_amoeba(y, simplex, objective, start, indices({0}), values({1.0})); }, "Mismatch",
       "init_amoeba"},
      {"index beyond the parameters",
       [&] { init_amoeba(y, simplex, objective, start, indices({2}), steps); }, "Bad index",
       "init_amoeba (requested element 2 when object has only 2 elements)"},
  });
  // Refusals must come before the objective is called, since an evaluation may be costly or have
  // effects of its own.
  EXPECT_TRUE(objective.calls.empty());
}

TEST(Amoeba, RefusesBeforeIterating) {
  RecordedObjective objective([](const std::vector<double>& p) { return p[0] * p[0] + 1; });
  List<double> y;
  Matrix<double> simplex;
  // One varied parameter gives a valid simplex of two vertices, which the cases below combine with
  // bad arguments.
  init_amoeba(y, simplex, objective, values({1.0, 2.0}), indices({0}), values({1.0, 1.0}));
  // Building the simplex evaluated both vertices; clearing the record leaves only calls made by
  // amoeba for the final check.
  objective.calls.clear();
  const List<std::size_t> one = indices({0});
  // Three values do not match two vertices. The same list is passed with itmax 0 to fix the order
  // of the checks: the iteration limit is refused before the sizes are compared.
  List<double> three(3, 1.0);
  expect_refusals({
      {"itmax 0", [&] { amoeba(objective, simplex, y, one, 0, 0.1, 0); }, "Invalid parameter",
       "amoeba: iterations must be >0"},
      {"itmax 0 before sizes", [&] { amoeba(objective, simplex, three, one, 0, 0.1, 0); },
       "Invalid parameter", "amoeba: iterations must be >0"},
      {"values of another count", [&] { amoeba(objective, simplex, three, one, 0, 0.1, 5); },
       "Mismatch", "amoeba"},
      {"simplex of another size",
       [&] {
         // Two varied parameters need three vertices, but this simplex has two.
         amoeba(objective, simplex, y, indices({0, 1}), 0, 0.1, 5);
       },
       "Mismatch", "amoeba"},
      {"ftol 0", [&] { amoeba(objective, simplex, y, one, 0, 0.0, 5); }, "Invalid parameter",
       "amoeba: stop criterion"},
      {"ftol 1", [&] { amoeba(objective, simplex, y, one, 0, 1.0, 5); }, "Invalid parameter",
       "amoeba: stop criterion"},
      {"ftol NaN", [&] { amoeba(objective, simplex, y, one, 0, nan, 5); }, "Invalid parameter",
       "amoeba: stop criterion"},
      {"no varied parameter",
       [&] {
         // One vertex with one value is consistent with no varied parameters, so the sizes agree
         // and the refusal is for having nothing to vary.
         Matrix<double> point(1, 2, 0.0);
         List<double> one_value(1, 1.0);
         amoeba(objective, point, one_value, indices({}), 0, 0.1, 5);
       },
       "Invalid parameter", "amoeba"},
      {"index beyond the columns", [&] { amoeba(objective, simplex, y, indices({4}), 0, 0.1, 5); },
       "Bad index", "amoeba (requested element 4 when object has only 2 elements)"},
  });
  EXPECT_TRUE(objective.calls.empty());
}

// One varied parameter over a table of values, so that each move is known in advance.
class TabledObjective : public BaseMinFunction {
 public:
  explicit TabledObjective(std::map<double, double> table) : table_(std::move(table)) {}
  double operator()(const BaseList<double>& p) const override {
    // The lookup needs an exact match of doubles, which works because the tabled positions are
    // small whole numbers. A point outside the table scores 1000, worse than each entry in it.
    const auto found = table_.find(p[0]);
    return found == table_.end() ? 1000.0 : found->second;
  }

 private:
  std::map<double, double> table_;
};

TEST(Amoeba, TakesAnExpansionBetterThanThePreviousBest) {
  // Vertices 0 (value 10) and 1 (value 5): the reflection of 0 through 1 is 2 (value 1),
  // the expansion 3 (value 3), worse than the reflection but better than 5.
  const TabledObjective objective({{0.0, 10.0}, {1.0, 5.0}, {2.0, 1.0}, {3.0, 3.0}});
  List<double> y;
  Matrix<double> simplex;
  init_amoeba(y, simplex, objective, values({0.0, 7.0}), indices({0}), values({1.0, 1.0}));
  ::testing::internal::CaptureStdout();
  // A limit of 2 leaves room for one move, and the return value equal to the limit means that the
  // criterion was not met.
  EXPECT_EQ(amoeba(objective, simplex, y, indices({0}), 2, 0.1, 2), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Stopping criterion: 0.1\n1: (2,7) \t1\n")
      << "the trial point shows the fixed parameter too";
  // The worst vertex, row 0, moves to the expansion point 3. The expansion value 3 is measured
  // against the previous best 5, not against the reflection's 1, so the better reflection point is
  // not kept.
  EXPECT_EQ(values_of(simplex.row(0)), (std::vector<double>{3.0, 7.0}));
  EXPECT_EQ(values_of(y), (std::vector<double>{3.0, 5.0}));
}

TEST(Amoeba, StopRules) {
  struct Case {
    const char* name;
    // A plain function pointer holds both the lambdas without captures and rosenbrock.
    double (*f)(const std::vector<double>&);
    int itmax;
    int iterations;
  };
  const Case cases[] = {
      // Every vertex equal: the spread 0 meets the criterion at the first ranking.
      {"constant objective", [](const std::vector<double>&) { return 5.0; }, 50, 0},
      // 0 / 0: never met.
      {"objective 0 everywhere", [](const std::vector<double>&) { return 0.0; }, 50, 50},
      {"NaN everywhere", [](const std::vector<double>&) { return nan; }, 30, 30},
      {"limit of 1 iteration", rosenbrock, 1, 1},
  };
  for (const Case& c : cases) {
    RecordedObjective objective(c.f);
    fit_result result;
    List<double> p = values({-1.2, 1.0});
    simplex_minimise(result, p, objective, indices({0, 1}), values({0.1, 0.1}), 1e-6, 0, c.itmax);
    EXPECT_EQ(result.iterations, static_cast<std::size_t>(c.iterations)) << c.name;
    // Reaching the limit counts as not converged, so the flag follows from the expected iteration
    // count: 0 of 50 converges, 50 of 50 does not.
    EXPECT_EQ(result.converged, c.iterations < c.itmax) << c.name;
    if (c.itmax == 1) {
      EXPECT_EQ(objective.calls.size(), 3u) << c.name << ": no move after the start";
      // The three starting values are 24.2 at (-1.2, 1), 8.82 with x moved to -1.1 and 16.4 with y
      // moved to 1.1, so the vertex with x moved is returned. Writing -1.2 + 0.1 instead of -1.1
      // repeats the rounding of the step, which the exact comparison needs.
      EXPECT_EQ(values_of(p), (std::vector<double>{-1.2 + 0.1, 1.0})) << c.name << ": best start";
      EXPECT_EQ(result.value, rosenbrock({-1.2 + 0.1, 1.0})) << c.name;
    }
  }
}

TEST(Amoeba, IterationLimitBoundsTheEvaluations) {
  for (int itmax : {2, 10, 40}) {
    RecordedObjective objective(rosenbrock);
    fit_result result;
    List<double> p = values({-1.2, 1.0});
    // The criterion 1e-12 is too tight to be met within 40 iterations, so each run ends at its
    // limit.
    simplex_minimise(result, p, objective, indices({0, 1}), values({0.1, 0.1}), 1e-12, 0, itmax);
    EXPECT_EQ(result.iterations, static_cast<std::size_t>(itmax));
    EXPECT_FALSE(result.converged);
    // The start, then per move a reflection, a second point and at most a shrink of 2.
    EXPECT_LE(objective.calls.size(), 3u + static_cast<std::size_t>(itmax - 1) * 4u)
        << "itmax " << itmax;
    // Each move evaluates at least its reflection. With itmax 10 there are 9 moves, so the count
    // lies between 12 and 39.
    EXPECT_GE(objective.calls.size(), 3u + static_cast<std::size_t>(itmax - 1)) << itmax;
  }
}

TEST(Amoeba, RosenbrockWithAFixedParameter) {
  // The fixed third parameter adds (5 - 3)^2 = 4 while it stays at 5.
  RecordedObjective objective(
      [](const std::vector<double>& p) { return rosenbrock(p) + (p[2] - 3.0) * (p[2] - 3.0); });
  fit_result result;
  List<double> p = values({-1.2, 1.0, 5.0});
  // The list of steps has one entry per parameter, the fixed one included; only the entries named
  // by the indices are applied.
  simplex_minimise(result, p, objective, indices({0, 1}), values({0.1, 0.1, 0.1}), 1e-10, 0, 5000);
  EXPECT_TRUE(result.converged);
  // A count below the limit shows that the criterion ended the run.
  EXPECT_LT(result.iterations, 5000u);
  EXPECT_NEAR(p[0], 1.0, 1e-4);
  EXPECT_NEAR(p[1], 1.0, 1e-4);
  EXPECT_EQ(p[2], 5.0);
  EXPECT_NEAR(result.value, 4.0, 1e-8);
  for (const std::vector<double>& call : objective.calls) ASSERT_EQ(call[2], 5.0);
}

TEST(Amoeba, OneVariedParameter) {
  // The minimum value is 1, not 0, so the relative spread does not drift towards 0 / 0 as the
  // vertices close in.
  RecordedObjective objective(
      [](const std::vector<double>& p) { return 1.0 + (p[1] - 3.0) * (p[1] - 3.0); });
  fit_result result;
  List<double> p = values({9.0, 0.0});
  simplex_minimise(result, p, objective, indices({1}), values({0.0, 1.0}), 1e-12, 0, 500);
  EXPECT_TRUE(result.converged);
  EXPECT_NEAR(p[1], 3.0, 1e-5);
  EXPECT_EQ(p[0], 9.0);
}

TEST(Amoeba, ObjectiveFailuresLeaveTheParameters) {
  int calls = 0;
  RecordedObjective objective([&](const std::vector<double>& p) {
    // Three evaluations build the starting simplex, so the sixth falls within the moves, when
    // better points than the start are already known.
    if (++calls == 6) throw Failed("objective");
    return rosenbrock(p);
  });
  fit_result result;
  List<double> p = values({-1.2, 1.0});
  expect_refusals(
      {{"sixth evaluation",
        [&] {
          simplex_minimise(result, p, objective, indices({0, 1}), values({0.1, 0.1}), 1e-8, 0, 100);
        },
        "Failed", "objective"}});
  // The parameters are still the start, not the best vertex so far: a caller that catches the
  // exception can retry from the same point.
  EXPECT_EQ(values_of(p), (std::vector<double>{-1.2, 1.0}));
}

TEST(MinIndex, PicksTheLastOfEqualMinimaAndSkipsNaN) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::size_t index;
  };
  const Case cases[] = {
      {"one element", {4.0}, 0},
      {"first", {-1.0, 2.0, 3.0}, 0},
      {"ties go to the last", {1.0, 0.5, 0.5, 2.0}, 2},
      {"NaN last", {3.0, 2.0, nan}, 1},
      {"NaN between", {nan, 1.0, nan, 2.0}, 1},
      {"only NaN", {nan, nan}, 1},
  };
  for (const Case& c : cases) {
    // The list is a view built from a non-const pointer, hence the cast; min_index only reads
    // through it.
    const BaseList<double> list(static_cast<long>(c.values.size()),
                                const_cast<double*>(c.values.data()));
    // A list of NaN alone still yields an index, its last one, so a caller cannot take the result
    // as proof that the value there is a number.
    EXPECT_EQ(min_index(list), c.index) << c.name;
  }
  // An empty list has no index to return, so it is refused.
  expect_refusals({{"empty", [] { min_index(BaseList<double>()); }, "Failed", "min_index"}});
}

}  // namespace simplex_test
}  // namespace korvex
