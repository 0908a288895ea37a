// Site records, tensor decomposition and merging.
#include "convert/site_records.h"

#include <cmath>
#include <iostream>

#include "convert/list_items.h"
#include "convert/tensor_algebra.h"
#include "korvex/Exceptions"
#include "korvex/NMR/nuclei"

// Derives the principal values of site tensors and collapses sites whose values agree. The matcher
// compares the derived fields and never the matrices, so these must be up to date before a merge.
// Both merge modes run the same loop and differ only in whether the Euler angles count. Agreement
// within a tolerance is not transitive, so the outcome can depend on the order of the sites.
void symmetrise(korvex::Matrix<double>& A) {
  if (A.empty() || A.rows() != A.cols()) throw korvex::NotSquare("symmetrise");
  for (size_t i = 1; i < A.rows(); i++)
    for (size_t j = 0; j < i; j++) {
      // Each pair is visited once, from below the diagonal: elements 2 and 4 both become 3.
      const double mean = 0.5 * (A(i, j) + A(j, i));
      A(i, j) = A(j, i) = mean;
    }
}

void tensordesc::update(bool quadrupole) {
  symmetrise(matrix);
  decompose_tensor(iso, aniso, asym, orientation, matrix);
  // Only the field is zeroed; a trace present in the matrix stays there.
  if (quadrupole) iso = 0.0;
}

// A spin 1/2 nucleus has deg 2 and is not quadrupolar; spin 1 with deg 3 is.
nucdesc::nucdesc(const nucident& id_, const korvex::Vec3& position_, const std::string& pdb_label)
    : id(id_), quadrupolar(korvex::get_properties(id_.nucleus).deg > 2), position(position_) {
  display_label = pdb_label.empty() ? std::string(korvex::nucleus_label(id.nucleus)) + ':' + id.label
                                    : pdb_label;
}

// The relative tolerance also sets the two absolute limits: 0.01 allows 0.01 in asym and about
// 0.063 rad in each angle.
SiteMatcher::SiteMatcher(double tolerance, int verbosity)
    : tolerance_(tolerance),
      asym_threshold_(std::fabs(tolerance)),
      angle_threshold_(std::fabs(tolerance * 2.0 * M_PI)),
      verbosity_(verbosity) {}

bool SiteMatcher::relative_equal(double a, double b) const {
  if (tolerance_ == 0.0) return a == b;
  const double d = tolerance_ * std::max(std::fabs(a), std::fabs(b));
  // Two zeros give d = 0, which the strict comparison would reject; without this case EFG tensors,
  // whose iso is 0, could not match. For t = 0.01, 100 and 100.5 give d = 1.005 and count as
  // equal.
  return d == 0.0 || std::fabs(a - b) < d;
}

bool SiteMatcher::absolute_equal(double a, double b, double threshold) {
  // No difference is below a threshold of 0, so that case needs the exact comparison.
  return threshold == 0.0 ? a == b : std::fabs(a - b) < threshold;
}

bool SiteMatcher::match_principal(const tensordesc& a, const tensordesc& b) const {
  // All three results are computed before they are combined, so that the trace output shows each
  // one even after a mismatch.
  const bool iso = relative_equal(a.iso, b.iso);
  const bool aniso = relative_equal(a.aniso, b.aniso);
  const bool asym = absolute_equal(a.asym, b.asym, asym_threshold_);
  if (verbosity_ > 1) std::cout << iso << aniso << asym << ' ';
  return iso && aniso && asym;
}

bool SiteMatcher::match_orientation(const tensordesc& a, const tensordesc& b) const {
  return absolute_equal(a.orientation.alpha, b.orientation.alpha, angle_threshold_) &&
         absolute_equal(a.orientation.beta, b.orientation.beta, angle_threshold_) &&
         absolute_equal(a.orientation.gamma, b.orientation.gamma, angle_threshold_);
}

bool SiteMatcher::match_slot(const char* letter, const std::optional<tensordesc>& a,
                             const std::optional<tensordesc>& b, bool with_orientation) const {
  if (!a && !b) return true;
  if (verbosity_ > 1) std::cout << letter;
  // A tensor present on one side only is a mismatch; testing a and b first also keeps the
  // dereferences valid.
  const bool matched = a && b && match_principal(*a, *b) &&
                       (!with_orientation || match_orientation(*a, *b));
  if (verbosity_ > 1) std::cout << (matched ? "match " : "not matched ");
  return matched;
}

bool SiteMatcher::match_sites(const nucdesc& a, const nucdesc& b, bool with_orientation) const {
  return match_slot("C ", a.shielding, b.shielding, with_orientation) &&
         match_slot("Q ", a.quadrupole, b.quadrupole, with_orientation);
}

namespace {

void merge(SiteList& sites, const SiteMatcher& matcher, int verbosity, bool with_orientation) {
  SiteList kept;
  for (size_t i = 0; i < sites.size(); i++) {
    nucdesc* found = nullptr;
    // Comparison is with the kept site itself, not with those merged into it. At tolerance 0.01,
    // iso values 100, 100.8 and 101.6 leave two sites: 100.8 joins 100, but 101.6 is too far from
    // 100 and is kept.
    for (nucdesc& candidate : items(kept)) {
      if (matcher.match_sites(sites(i), candidate, with_orientation)) {
        found = &candidate;
        break;
      }
    }
    // The pointer refers into kept, so it is used before push_back can move the elements.
    if (found) found->multiplicity++;
    if (verbosity > 1)
      std::cout << (found ? "Merging atom " : "Retaining atom ") << i + 1 << "  "
                << sites(i).display_label << '\n';
    if (!found) kept.push_back(sites(i));
  }
  sites.swap(kept);
}

}  // namespace

void merge_parameters(SiteList& sites, const SiteMatcher& matcher, int verbosity) {
  merge(sites, matcher, verbosity, true);
}

void merge_principal(SiteList& sites, const SiteMatcher& matcher, int verbosity) {
  merge(sites, matcher, verbosity, false);
}
