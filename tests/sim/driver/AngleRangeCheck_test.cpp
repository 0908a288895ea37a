// The symmetry check of reduced orientation ranges: which orientations each range compares,
// the pass and fail of Hamiltonians with and without the symmetry, and the program's
// messages and exit status.
#include "sim/driver/AngleRangeCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/List"
#include "tests/korvex/stream_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace korvex {
namespace AngleRangeCheck_test {

using testing::qarvel_result;
using testing::run_qarvel;

// A 2 x 2 Hamiltonian made by f at each orientation, which it records.
struct recorded {
  // Orientations in call order, so a test can check both how many were evaluated and where.
  std::vector<Euler> seen;
  // Null stands for a Hamiltonian that stays empty; the call is still recorded.
  double (*f)(const Euler&);
  hamiltonian_at_t function() {
    // The lambda keeps a pointer to this object, so the object must outlive the returned function
    // and must not be moved while it is in use.
    return [this](BlockedMatrix<complex>& H, const Euler& E) {
      seen.push_back(E);
      if (!f) {
        H = BlockedMatrix<complex>();
        return;
      }
      Matrix<complex> m(2, 2, complex(0.0));
      m(0, 0) = complex(f(E));
      // The imaginary part is the same at every orientation, so f alone decides whether two
      // matrices differ.
      m(1, 1) = complex(-f(E), 0.5);
      H = BlockedMatrix<complex>(m);
    };
  }
};

// A secular rank-2 anisotropy with asymmetry: invariant under alpha + pi and beta -> pi - beta,
// not under alpha + pi/2.
double asymmetric(const Euler& E) {
  const double c = std::cos(E.beta), s = std::sin(E.beta);
  // Adding pi to alpha leaves cos(2 alpha) unchanged, but adding pi/2 flips its sign. At (0.3,
  // 0.6) this term is about 0.066, so a quarter turn moves the result by about 0.13. Beta enters
  // only through squares, so pi - beta gives the same value.
  return (3 * c * c - 1) / 2 - 0.5 * s * s * std::cos(2 * E.alpha) / 2;
}
double axial(const Euler& E) { return 3 * std::cos(E.beta) * std::cos(E.beta) - 1; }
// Changes sign under beta -> pi - beta but ignores alpha, so only a comparison that reflects beta
// can fail.
double tilted(const Euler& E) { return std::cos(E.beta); }
// Repeats every pi/2 in alpha, so it passes the octant check without being axial.
double fourfold(const Euler& E) { return std::cos(4 * E.alpha) * std::sin(E.beta) * std::sin(E.beta); }

TEST(AngleRangeCheck, ComparesTheRelatedOrientations) {
  struct Case {
    const char* what;
    int range;
    bool beta_only;
    double (*f)(const Euler&);
    bool passes;
    size_t evaluations;  // the test orientation included
  };
  // A failing check stops at its first mismatch, which the counts pin down. The tilted octant
  // matches at the three alpha turns and fails at the first reflected beta, the fifth evaluation;
  // the asymmetric one fails at the first quarter turn, the second.
  const Case cases[] = {
      {"sphere", 0, false, asymmetric, true, 0},
      {"hemisphere, asymmetric", 1, false, asymmetric, true, 2},
      {"hemisphere, tilted", 1, false, tilted, false, 2},
      {"octant, axial", 2, false, axial, true, 8},
      {"octant, fourfold", 2, false, fourfold, true, 8},
      {"octant, asymmetric", 2, false, asymmetric, false, 2},
      {"octant, tilted", 2, false, tilted, false, 5},
      {"beta only, axial", 0, true, axial, true, 2},
      {"beta only, asymmetric", 0, true, asymmetric, false, 2},
      {"empty Hamiltonian", 2, false, nullptr, true, 1},
  };
  const Euler test(0.3, 0.6, 0.0);
  for (const Case& c : cases) {
    recorded H{{}, c.f};
    const testing::Capture err(std::cerr);
    EXPECT_EQ(check_angle_range(H.function(), c.range, c.beta_only, test), c.passes) << c.what;
    EXPECT_EQ(H.seen.size(), c.evaluations) << c.what;
    // The full sphere needs no symmetry and evaluates nothing, so there is no first orientation to
    // look at.
    if (!H.seen.empty()) {
      EXPECT_EQ(H.seen[0].alpha, 0.3) << c.what;
      EXPECT_EQ(H.seen[0].beta, 0.6) << c.what;
    }
    if (c.passes) {
      EXPECT_EQ(err.text(), "") << c.what;
    }
  }
  // An axial Hamiltonian passes every comparison, so all eight octant orientations are recorded
  // and can be indexed below.
  recorded octant{{}, axial};
  check_angle_range(octant.function(), 2, false, test);
  const double pi = 3.141592653589793;
  // Offsets from the test alpha, indexed like seen; entry 0 is the test orientation itself. The
  // first four keep beta and the last four use pi - beta.
  const double alpha[] = {0, pi / 2, pi, 3 * pi / 2, pi, 3 * pi / 2, 0, pi / 2};
  for (size_t k = 1; k < 8; k++) {
    EXPECT_DOUBLE_EQ(octant.seen[k].alpha, 0.3 + alpha[k]) << k;
    EXPECT_DOUBLE_EQ(octant.seen[k].beta, k < 4 ? 0.6 : pi - 0.6) << k;
  }
  recorded beta{{}, axial};
  check_angle_range(beta.function(), 0, true, test);
  EXPECT_DOUBLE_EQ(beta.seen[1].alpha, 0.3 + pi / 3);
  recorded bad{{}, axial};
  // Ranges 0 to 2 are the valid ones; 3 must throw rather than pass as unchecked.
  EXPECT_THROW(check_angle_range(bad.function(), 3, false, test), InternalError);
}

TEST(AngleRangeCheck, FailuresReportedByTheProgram) {
  struct Case {
    const char* what;
    const char* sampling;
    const char* eta;
    std::vector<std::string> flags;
    const char* err;
    int status;
  };
  const Case cases[] = {
      {"axial octant", "zcw:3 -octant", "0", {}, "", 0},
      {"asymmetric hemisphere", "zcw:3 -hemisphere", "0.5", {}, "", 0},
      {"asymmetric octant", "zcw:3 -octant", "0.5", {},
       "At lines 5-10 of run.in: Hamiltonian does not have required spatial symmetry.  Remove any "
       "-octant/-hemisphere in crystal_file or set -debug for more verbose output.\n",
       3},
      {"asymmetric beta", "beta5", "0.5", {},
       "At lines 5-10 of run.in: Hamiltonian is not invariant with alpha.  Adjust powder averaging method in "
       "crystal_file\n",
       3},
      {"unchecked", "zcw:3 -octant", "0.5", {"-nochecks"}, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.push_back("run.in");
    const qarvel_result run = run_qarvel(
        {{{"run.in", std::string("spinsys {\n  nuclei 1H\n  shift 1 10 200 ") + c.eta +
                         "\n}\npar {\n  np 2\n  sw 1000\n  start_operator Fx\n  crystal_file " +
                         c.sampling + "\n}\n"}},
         args,
         "",
         {}});
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
  }
}

}  // namespace AngleRangeCheck_test
}  // namespace korvex
