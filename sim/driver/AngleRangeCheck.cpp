// The symmetry check of reduced orientation ranges.
#include "sim/driver/AngleRangeCheck.h"

#include <cmath>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/HamiltonianStore"
#include "sim/input/CheckFlags.h"
#include "sim/input/Directives.h"
#include "sim/input/ParBlock.h"
#include "sim/input/ProgramServices.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/SpinsysState.h"
#include "sim/state/Workers.h"

namespace {

// Decides whether averaging over a reduced set of orientations is valid, by comparing the static
// Hamiltonian at one test orientation with those at its symmetry images. check_orientation_range
// settles whether to check at all and picks the angles; the overload taking a MasterObj wraps the
// building of a Hamiltonian in a callback; the general overload calls that for the reference and
// then for the images the range demands, stopping at the first that differs. A true result can
// also mean that there was nothing to compare.
constexpr double pi = 3.141592653589793;
// Applied to a ratio of squared norms, so it allows a relative deviation of 1e-3 in the matrix as
// a whole.
constexpr double tolerance = 1e-6;

// The start of a report about the par block's crystal_file: its position, when it was read.
std::ostream& at_par_block(std::ostream& ostr) {
  write_thread_prefix(ostr);
  const std::string where = parser_blockposition("par");
  if (!where.empty()) ostr << "At " << where << ": ";
  return ostr;
}

double squared_norm(const korvex::BlockedMatrix<korvex::complex>& H) {
  if (H.empty()) return 0.0;
  double sum = 0.0;
  const korvex::BaseList<korvex::complex> values = H.row();
  for (size_t i = 0; i < values.size(); i++)
    sum += values(i).real() * values(i).real() + values(i).imag() * values(i).imag();
  return sum;
}

// |H - H0|^2; Hamiltonians of another shape differ completely.
double squared_difference(const korvex::BlockedMatrix<korvex::complex>& H,
                          const korvex::BlockedMatrix<korvex::complex>& H0,
                          korvex::BlockedMatrix<korvex::complex>& difference) {
  // Copied first so that H0 stays intact for later images; if the sizes differ, the copy remains H
  // itself.
  difference = H;
  // The sum of both norms makes the caller's ratio at least 1, far above the tolerance.
  if (H.empty() || H.row().size() != H0.row().size()) return squared_norm(H) + squared_norm(H0);
  korvex::BaseList<korvex::complex> d = difference.row();
  const korvex::BaseList<korvex::complex> h0 = H0.row();
  for (size_t i = 0; i < d.size(); i++) d(i) -= h0(i);
  return squared_norm(difference);
}

bool detailed() { return (verbose & VER_GEN) && verbose_level > 1; }

}  // namespace

bool check_angle_range(const hamiltonian_at_t& hamiltonian_at, int range, bool beta_only,
                       const korvex::Euler& test) {
  int step = 0;
  if (!beta_only) {
    switch (range) {
      case 0:
        return true;
      case 1:
        // Start and stride in one: 4 visits only image 4, while 1 visits images 1 to 7.
        step = 4;
        break;
      case 2:
        step = 1;
        break;
      default:
        throw korvex::InternalError("Unknown angle range qualifier");
    }
  }
  korvex::BlockedMatrix<korvex::complex> H0, H, difference;
  hamiltonian_at(H0, test);
  if (H0.empty()) {
    if (verbose & VER_GEN) std::cout << "System Hamiltonian: empty (no active interactions)\n";
    return true;
  }
  if (verbose & VER_GEN) std::cout << "System Hamiltonian (no RF):\n" << H0 << '\n';
  const double h0 = squared_norm(H0);
  const double a = test.alpha, b = test.beta;
  // Entry 0 is the test orientation itself. Entries 4 to 7 reflect beta: for (0.3, 0.6) entry 4 is
  // about (3.44, 2.54). The images have gamma 0, so test must have gamma 0 too for a like-for-like
  // comparison.
  const korvex::Euler images[8] = {
      {a, b, 0.0},
      {a + pi / 2, b, 0.0},
      {a + pi, b, 0.0},
      {a + 3 * pi / 2, b, 0.0},
      {a + pi, pi - b, 0.0},
      {a + 3 * pi / 2, pi - b, 0.0},
      {a, pi - b, 0.0},
      {a + pi / 2, pi - b, 0.0},
  };
  const int first = beta_only ? 0 : step;
  const int last = beta_only ? 1 : 8;
  for (int k = first; k < last; k += beta_only ? 1 : step) {
    // pi/3 is no multiple of a quarter turn, so a Hamiltonian that repeats only every quarter turn
    // is still caught.
    const korvex::Euler related = beta_only ? korvex::Euler(a + pi / 3, b, 0.0) : images[k];
    hamiltonian_at(H, related);
    const double r = squared_difference(H, H0, difference) / h0;
    if (detailed()) std::cout << "Quadrant " << k << ": " << r << '\n';
    if (r <= tolerance) continue;
    if (beta_only) {
      at_par_block(std::cerr)
          << "Hamiltonian is not invariant with alpha.  Adjust powder averaging method in "
             "crystal_file\n";
    } else if (detailed()) {
      std::cout << "Angle check failed. Difference matrix\n" << difference << '\n';
    } else {
      at_par_block(std::cerr) << "Hamiltonian does not have required spatial symmetry.  Remove any "
                   "-octant/-hemisphere in crystal_file or set -debug for more verbose output.\n";
    }
    return false;
  }
  return true;
}

bool check_angle_range(MasterObj& master, const master_store& store, const korvex::Euler& test) {
  const orientation_set_state& state = orientation_set();
  const auto hamiltonian_at = [&](korvex::BlockedMatrix<korvex::complex>& H, const korvex::Euler& E) {
    const auto fill = [&](const korvex::BlockedStaticHamiltonian<korvex::complex>& built) {
      if (overall_quadrupole_order == 1)
        built.implementation().interactions(korvex::HamiltonianStore<double>(store, E, false));
      else
        built.implementation().interactions(master_store(store, E, false));
      // Copied out here because the temporary behind built ends with the call to fill.
      H = built.implementation();
    };
    if (master.isperiodic())
      fill(korvex::BlockedStaticHamiltonian<korvex::complex>(master.crystal_opgen()));
    else
      fill(korvex::BlockedStaticHamiltonian<korvex::complex>(master.opgen()));
  };
  return check_angle_range(hamiltonian_at, state.range, state.method == POWDER_BETA, test);
}

bool check_orientation_range() {
  if (nochecks || !have_spin_system() || !masterobjp || !havekey(get_par_Factory(), "crystal_file"))
    return true;
  // The angles avoid special directions: at beta pi/2, for instance, pi - beta equals beta and the
  // reflection would test nothing.
  return check_angle_range(*masterobjp, *spinsys().store, korvex::Euler(0.3, 0.6, 0.0));
}
