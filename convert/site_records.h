// convert/site_records.h: the converter's sites with their shift and EFG tensors, and the
// merging of sites with equal parameters.
#ifndef CONVERT_SITE_RECORDS_H
#define CONVERT_SITE_RECORDS_H

#include <cstddef>
#include <optional>
#include <string>

#include "convert/nucident.h"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/NMR/Euler"
#include "korvex/NMR/Vec3"

// One interaction tensor of a site.
struct tensordesc {
  korvex::Matrix<double> matrix;  // 3 x 3 Cartesian, crystal frame; symmetric after update
  double iso = 0.0;    // isotropic shift (ppm); 0 for EFG tensors
  double aniso = 0.0;  // zz - iso (Haeberlen); Cq in Hz for EFG tensors
  double asym = 0.0;
  korvex::Euler orientation;  // of the principal axis frame, radians

  explicit tensordesc(const korvex::Matrix<double>& cartesian) : matrix(cartesian) {}
  // Symmetrises the matrix (NotSquare "symmetrise" when it is not square) and decomposes it
  // into iso, aniso, asym and Euler angles; an EFG tensor keeps iso 0.
  void update(bool quadrupole);
};

// Each element below the diagonal and its mirror become their mean.
void symmetrise(korvex::Matrix<double>& A);

struct nucdesc {
  nucident id;
  bool quadrupolar;  // 2I+1 > 2
  std::optional<tensordesc> shielding;   // shift tensor (negated shielding), ppm
  std::optional<tensordesc> quadrupole;  // EFG tensor scaled to Hz
  std::size_t multiplicity = 1;          // atoms merged into the site
  std::string display_label;             // PDB atom name, or <nucleus>:<label>
  korvex::Vec3 position;                 // Angstrom
  std::size_t asymmetric_unit = 0;

  // An unused slot of a site list.
  nucdesc() : quadrupolar(false) {}
  // The display label is the PDB label when it is not empty.
  nucdesc(const nucident& id, const korvex::Vec3& position, const std::string& pdb_label);
};

using SiteList = korvex::List<nucdesc>;

// Tensor comparisons of the merging: t = 0 asks for equality; else iso and aniso must differ
// by less than t times the larger magnitude, asym by less than |t| and the Euler angles by
// less than |2 pi t|.
class SiteMatcher {
 public:
  SiteMatcher(double tolerance, int verbosity);
  // iso, aniso and asym; prints the three results as digits at verbosity above 1.
  bool match_principal(const tensordesc& a, const tensordesc& b) const;
  bool match_orientation(const tensordesc& a, const tensordesc& b) const;
  // Both slots empty or both matching; orientations too when with_orientation is set.
  bool match_sites(const nucdesc& a, const nucdesc& b, bool with_orientation) const;

 private:
  bool match_slot(const char* letter, const std::optional<tensordesc>& a,
                  const std::optional<tensordesc>& b, bool with_orientation) const;
  bool relative_equal(double a, double b) const;
  static bool absolute_equal(double a, double b, double threshold);

  double tolerance_;
  double asym_threshold_;
  double angle_threshold_;
  int verbosity_;
};

// Sites in order, each merged into the first earlier kept site that matches (its
// multiplicity grows) or kept: mode U compares principal values and orientations, mode P
// principal values only.
void merge_parameters(SiteList& sites, const SiteMatcher& matcher, int verbosity);
void merge_principal(SiteList& sites, const SiteMatcher& matcher, int verbosity);

#endif
