// convert/geometry_utils.h: dipolar couplings averaged over the fast exchange of the atoms of a
// group (a methyl group's protons), and couplings between fixed atoms.
#ifndef CONVERT_GEOMETRY_UTILS_H
#define CONVERT_GEOMETRY_UTILS_H

#include <cstddef>

#include "korvex/List"
#include "korvex/ListList"
#include "korvex/Matrix"
#include "korvex/NMR/Euler"
#include "korvex/NMR/Vec3"

// Atom positions (Angstrom), gyromagnetic ratios (rad s^-1 T^-1) and the averaging groups.
// Every constructor checks the groups: at least 2 atoms each (InvalidParameter
// "DipolarAverager: group of atoms with <2 members"), indices below the atom count (BadIndex
// "DipolarAverager: atom index out of range"), no atom in two groups (InvalidParameter
// "DipolarAverager: groups of atoms overlap").
class BaseDipolarAverager {
 public:
  BaseDipolarAverager(const korvex::BaseList<korvex::Vec3>& positions,
                      const korvex::ListList<std::size_t>& groups, double gamma, int verbosity = 0);
  BaseDipolarAverager(const korvex::BaseList<korvex::Vec3>& positions,
                      const korvex::ListList<std::size_t>& groups,
                      const korvex::BaseList<double>& gammas, int verbosity = 0);
  // Every row of every matrix is one group, sets in order, rows in order.
  BaseDipolarAverager(const korvex::BaseList<korvex::Vec3>& positions,
                      const korvex::BaseList<korvex::Matrix<std::size_t>>& sets, double gamma,
                      int verbosity = 0);
  // A gamma list whose length is not the atom count throws Mismatch "DipolarAverager:: number
  // of gamma values doesn't match number of atoms".
  BaseDipolarAverager(const korvex::BaseList<korvex::Vec3>& positions,
                      const korvex::BaseList<korvex::Matrix<std::size_t>>& sets,
                      const korvex::BaseList<double>& gammas, int verbosity = 0);
  virtual ~BaseDipolarAverager() = default;

  // The squared averaged coupling between two atom lists, Hz^2.
  virtual double coupling_squared(const korvex::BaseList<std::size_t>& A,
                                  const korvex::BaseList<std::size_t>& B) const = 0;
  // Averaged coupling d (Hz), asymmetry and orientation between a group and one atom.
  virtual void d_and_Euler(double& d, double& eta, korvex::Euler& orientation,
                           const korvex::BaseList<std::size_t>& A,
                           const korvex::BaseList<std::size_t>& B) const = 0;

  std::size_t atoms() const noexcept { return natoms_; }
  std::size_t groups() const noexcept { return groups_.rows(); }
  // Group index of an atom, -1 for none; BadIndex "DipolarAverager: atom index out of range".
  int group_of(std::size_t atom) const;
  // BadIndex "DipolarAverager: set index out of range" beyond the groups.
  const korvex::BaseList<std::size_t> group(std::size_t i) const;
  // True when every group that holds an atom of the selection lies inside it; otherwise
  // "Methyl group <group> not entirely within selection <selection>:  results will be bogus"
  // on standard error.
  bool check_selection(const korvex::BaseList<std::size_t>& selection) const;

 protected:
  std::size_t natoms_;
  korvex::List<korvex::Vec3> positions_;
  korvex::ListList<std::size_t> groups_;
  korvex::List<double> gammas_;
  korvex::List<int> group_of_atom_;
  int verbosity_;

 private:
  void validate();
};

// Three-site exchange: the coupling of an outside atom to a group is the coupling tensor
// averaged over the group's atoms.
class TensorDipolarAverager : public BaseDipolarAverager {
 public:
  // Base construction, then the unit normal of each group's plane; a group of other than 3
  // atoms throws Failed "TensorDipolarAverager: only implemented for 3 site exchange".
  template <class Groups, class Gammas>
  TensorDipolarAverager(const korvex::BaseList<korvex::Vec3>& positions, const Groups& groups,
                        const Gammas& gammas, int verbosity = 0)
      : BaseDipolarAverager(positions, groups, gammas, verbosity) {
    make_perpendiculars();
  }

  double coupling_squared(const korvex::BaseList<std::size_t>& A,
                          const korvex::BaseList<std::size_t>& B) const override;
  // Between a group and a single atom (either way round). Two single atoms throw Failed
  // "DipolarAverager: not appropriate for couplings between non-averaged nuclei"; one group
  // twice Failed "DipolarAverager: not appropriate for couplings within the same averaging
  // set".
  void d_and_Euler(double& d, double& eta, korvex::Euler& orientation,
                   const korvex::BaseList<std::size_t>& A,
                   const korvex::BaseList<std::size_t>& B) const override;

  // The unit normal of group i; BadIndex "DipolarAverager: set index out of range".
  const korvex::spherical& perpendicular(std::size_t i) const;
  // A ratio of 0 throws Failed "DipolarAverager: gamma of zro detected. Unexpected index
  // reqest".
  double gamma(std::size_t atom) const;
  // -1 for a single atom, else the group the list forms exactly (InvalidParameter
  // "DipolarAverager: atom group does not match an averaging set").
  int group_index(const korvex::BaseList<std::size_t>& atoms) const;

 private:
  void make_perpendiculars();
  korvex::List<korvex::spherical> perpendiculars_;
};

// The coupling (Hz) and the orientation of the vector between two fixed atoms; co-incident
// atoms throw Failed "dipolar_parameters: spins are co-incident".
void dipolar_parameters(double& d, korvex::Euler& orientation, const korvex::Vec3& a,
                        const korvex::Vec3& b, double gamma1, double gamma2, int verbosity = 0);

#endif
