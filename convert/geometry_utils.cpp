// Dipolar averagers over exchanging groups and couplings of fixed atoms.
#include "convert/geometry_utils.h"

#include <iostream>

#include "convert/list_items.h"
#include "convert/tensor_algebra.h"
#include "korvex/Exceptions"
#include "korvex/list_print"
#include "korvex/matrix_print"

namespace {

// sqrt(2/3): the factor the traceless tensor applies to its anisotropy.
constexpr double traceless_scale = 0.816496580927726;

// Flattens the matrices into one list, so group numbers run on across sets: two matrices of 2 rows
// each give groups 0 to 3.
korvex::ListList<std::size_t> rows_of(const korvex::BaseList<korvex::Matrix<std::size_t>>& sets) {
  korvex::ListList<std::size_t> groups;
  for (const korvex::Matrix<std::size_t>& set : items(sets))
    for (std::size_t r = 0; r < set.rows(); r++) {
      korvex::List<std::size_t> row;
      for (std::size_t c = 0; c < set.cols(); c++) row.push_back(set(r, c));
      groups.push_back(row);
    }
  return groups;
}

korvex::List<double> same_gamma(std::size_t n, double gamma) {
  return korvex::List<double>(static_cast<long>(n), gamma);
}

}  // namespace

// The lists are stored as members before validate() runs, since that checks the members and fills
// group_of_atom_ from them.
BaseDipolarAverager::BaseDipolarAverager(const korvex::BaseList<korvex::Vec3>& positions,
                                         const korvex::ListList<std::size_t>& groups,
                                         const korvex::BaseList<double>& gammas, int verbosity)
    : natoms_(positions.size()),
      positions_(positions),
      groups_(groups),
      gammas_(gammas),
      verbosity_(verbosity) {
  validate();
}

// Expands the single ratio to one entry per atom, so later code can look up gammas_ by atom index
// in every case.
BaseDipolarAverager::BaseDipolarAverager(const korvex::BaseList<korvex::Vec3>& positions,
                                         const korvex::ListList<std::size_t>& groups,
                                         double gamma, int verbosity)
    : BaseDipolarAverager(positions, groups, same_gamma(positions.size(), gamma), verbosity) {}

BaseDipolarAverager::BaseDipolarAverager(
    const korvex::BaseList<korvex::Vec3>& positions,
    const korvex::BaseList<korvex::Matrix<std::size_t>>& sets, double gamma, int verbosity)
    : BaseDipolarAverager(positions, rows_of(sets), same_gamma(positions.size(), gamma),
                          verbosity) {}

// Does not delegate like the others, so that a wrong number of ratios is reported before any fault
// in the groups.
BaseDipolarAverager::BaseDipolarAverager(
    const korvex::BaseList<korvex::Vec3>& positions,
    const korvex::BaseList<korvex::Matrix<std::size_t>>& sets,
    const korvex::BaseList<double>& gammas, int verbosity)
    : natoms_(positions.size()), positions_(positions), gammas_(gammas), verbosity_(verbosity) {
  if (gammas.size() != natoms_)
    throw korvex::Mismatch(
        "DipolarAverager:: number of gamma values doesn't match number of atoms", gammas.size(),
        natoms_);
  groups_ = rows_of(sets);
  validate();
}

// Builds the reverse table from atom to group while checking, and so needs just one pass. An entry
// already set means the atom was seen before: with groups 0 1 2 and 2 3 4, atom 2 holds 0 when the
// second group reaches it, and this throws. An atom listed twice within one group is caught in the
// same way.
void BaseDipolarAverager::validate() {
  group_of_atom_.create(static_cast<long>(natoms_), -1);
  for (std::size_t g = 0; g < groups_.rows(); g++) {
    const korvex::BaseList<std::size_t> members = groups_(g);
    if (members.size() < 2)
      throw korvex::InvalidParameter("DipolarAverager: group of atoms with <2 members");
    for (std::size_t atom : items(members)) {
      // Must come before the table lookup, which uses the atom as its index.
      if (atom >= natoms_) throw korvex::BadIndex("DipolarAverager: atom index out of range");
      if (group_of_atom_(atom) >= 0)
        throw korvex::InvalidParameter("DipolarAverager: groups of atoms overlap");
      group_of_atom_(atom) = static_cast<int>(g);
    }
  }
}

int BaseDipolarAverager::group_of(std::size_t atom) const {
  if (atom >= natoms_) throw korvex::BadIndex("DipolarAverager: atom index out of range");
  return group_of_atom_(atom);
}

const korvex::BaseList<std::size_t> BaseDipolarAverager::group(std::size_t i) const {
  if (i >= groups_.rows()) throw korvex::BadIndex("DipolarAverager: set index out of range");
  return groups_(i);
}

// A group passes when all or none of its atoms are selected. For group 3 4 5, the selection 3 4
// sets any but clears all, so it is reported. Checking stops at the first such group, and an empty
// selection returns true.
bool BaseDipolarAverager::check_selection(const korvex::BaseList<std::size_t>& selection) const {
  auto selected = [&](std::size_t atom) {
    for (std::size_t s : items(selection))
      if (s == atom) return true;
    return false;
  };
  for (std::size_t g = 0; g < groups_.rows(); g++) {
    const korvex::BaseList<std::size_t> members = groups_(g);
    bool any = false, all = true;
    for (std::size_t atom : items(members)) {
      const bool in = selected(atom);
      any = any || in;
      all = all && in;
    }
    if (any && !all) {
      std::cerr << "Methyl group " << members << " not entirely within selection " << selection
                << ":  results will be bogus\n";
      return false;
    }
  }
  return true;
}

// Appends one normal per group in group order, so perpendicular(i) belongs to group i. It runs
// after the base constructor, when indices and overlaps have already been checked.
void TensorDipolarAverager::make_perpendiculars() {
  for (std::size_t g = 0; g < groups_.rows(); g++) {
    const korvex::BaseList<std::size_t> members = groups_(g);
    if (members.size() != 3)
      throw korvex::Failed("TensorDipolarAverager: only implemented for 3 site exchange");
    const korvex::Vec3 u = positions_(members(0)) - positions_(members(1));
    const korvex::Vec3 v = positions_(members(1)) - positions_(members(2));
    // The two edge vectors span the plane, so their cross product is normal to it. Atoms at
    // (1,0,0), (0,1,0) and (0,0,0) give edges (1,-1,0) and (0,1,0) and the normal (0,0,1). Listing
    // the atoms in reverse order flips its sign.
    korvex::Vec3 n = korvex::cross(u, v);
    n *= 1.0 / n.length();
    perpendiculars_.push_back(korvex::spherical(n));
    if (verbosity_)
      std::cout << "For averaging group " << g + 1
                << ": Perp unit vector (spherical polar coords): " << perpendiculars_.back()
                << '\n';
  }
}

const korvex::spherical& TensorDipolarAverager::perpendicular(std::size_t i) const {
  if (i >= perpendiculars_.size())
    throw korvex::BadIndex("DipolarAverager: set index out of range");
  return perpendiculars_(i);
}

double TensorDipolarAverager::gamma(std::size_t atom) const {
  const double value = gammas_(atom);
  // Checked on use rather than at construction, so a list may hold zeros for atoms that never
  // enter a coupling.
  if (value == 0.0)
    throw korvex::Failed("DipolarAverager: gamma of zro detected. Unexpected index reqest");
  return value;
}

// Tells a single atom from an averaging group. The order of the list does not matter, but part of
// a group, a mix of groups or an empty list throws.
int TensorDipolarAverager::group_index(const korvex::BaseList<std::size_t>& atoms) const {
  // Groups have at least two atoms, so a single atom can never be one.
  if (atoms.size() == 1) return -1;
  if (!atoms.empty()) {
    const int g = group_of(atoms(0));
    if (g >= 0 && groups_.size(static_cast<std::size_t>(g)) == atoms.size()) {
      bool all = true;
      for (std::size_t atom : items(atoms)) all = all && group_of(atom) == g;
      if (all) return g;
    }
  }
  throw korvex::InvalidParameter("DipolarAverager: atom group does not match an averaging set");
}

// Squares the coupling of the averaged tensor, which loses its sign; the asymmetry and orientation
// are computed but not returned.
double TensorDipolarAverager::coupling_squared(const korvex::BaseList<std::size_t>& A,
                                               const korvex::BaseList<std::size_t>& B) const {
  double d, eta;
  korvex::Euler orientation;
  d_and_Euler(d, eta, orientation, A, B);
  return d * d;
}

// Builds one coupling tensor for each atom of the group against the fixed atom, takes their mean
// and decomposes it. Tensors are averaged rather than couplings because each pair has its own
// direction, which a mean of plain numbers would lose.
void TensorDipolarAverager::d_and_Euler(double& d, double& eta, korvex::Euler& orientation,
                                        const korvex::BaseList<std::size_t>& A,
                                        const korvex::BaseList<std::size_t>& B) const {
  const int ga = group_index(A);
  const int gb = group_index(B);
  // From here on at least one index is 0 or above, which the cast to an unsigned group number
  // below depends on.
  if (ga < 0 && gb < 0)
    throw korvex::Failed(
        "DipolarAverager: not appropriate for couplings between non-averaged nuclei");
  if (ga >= 0 && ga == gb)
    throw korvex::Failed(
        "DipolarAverager: not appropriate for couplings within the same averaging set");
  // If A is the group, the fixed atom comes from B; if A is the single atom, ga is -1 and the
  // roles swap.
  const std::size_t fixed = ga >= 0 ? B(0) : A(0);
  const korvex::BaseList<std::size_t> members = groups_(static_cast<std::size_t>(ga >= 0 ? ga : gb));
  const korvex::Vec3& r0 = positions_(fixed);
  const double gamma0 = gamma(fixed);
  korvex::Matrix<double> sum(3, 3, 0.0);
  for (std::size_t k = members.size(); k-- > 0;) {
    const std::size_t atom = members(k);
    const korvex::spherical v(positions_(atom) - r0);
    // Positions are in Angstrom, so the distance is turned into metres: 2.5 becomes 2.5e-10.
    const double dk = coupling_constant(gamma0, gamma(atom), v.r * 1e-10);
    const korvex::Euler direction(v);
    const korvex::Matrix<double> tensor = traceless_matrix(dk, 0.0, direction);
    if (verbosity_ > 1)
      std::cout << "Built tensor with coupling " << dk << " Hz, orientation " << direction << '\n'
                << tensor << '\n';
    sum += tensor;
  }
  // Division by the group size turns the sum into an equally weighted mean over the sites.
  sum *= 1.0 / double(members.size());
  if (verbosity_ > 1) std::cout << "Averaged tensor\n" << sum;
  double iso;
  decompose_tensor(iso, d, eta, orientation, sum);
  // Takes out the factor carried by the traceless tensors, so that d is again a coupling in Hz: a
  // value of 81.65 becomes about 100.
  d /= traceless_scale;
  if (verbosity_ > 1) std::cout << "Final d=" << d << " Hz, orientation: " << orientation << '\n';
}

void dipolar_parameters(double& d, korvex::Euler& orientation, const korvex::Vec3& a,
                        const korvex::Vec3& b, double gamma1, double gamma2, int verbosity) {
  const korvex::spherical r(a - b);
  // The dipolar coupling varies as the inverse cube of the distance, so a zero distance has no
  // finite value and no direction.
  if (r.r == 0.0) throw korvex::Failed("dipolar_parameters: spins are co-incident");
  d = coupling_constant(gamma1, gamma2, r.r * 1e-10);
  if (verbosity > 1) std::cout << "Calculated unaveraged coupling of " << d << " Hz\n";
  // The angles describe the vector from b to a; exchanging the two atoms reverses it.
  orientation = korvex::Euler(r);
  if (verbosity > 1)
    std::cout << "Euler angles " << orientation
              << " determined from vector (spherical polar coords): " << r << '\n';
}
