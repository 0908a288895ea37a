// Averaging of the principal values of groups of sites.
#include "convert/tensor_averaging.h"

#include <iostream>

#include "convert/list_items.h"
#include "convert/tensor_algebra.h"
#include "korvex/list_print"

namespace {

// Replaces the tensors of grouped sites by their mean, averaging matrices so that differences in
// orientation count. For each group the tensors are summed while pointers to them are collected,
// and the result is written back through those pointers, so the site list must not be resized in
// between. Results are stored in place: a site in two groups enters the later handled one with its
// already averaged tensor.
constexpr double minus_sqrt3 = -1.7320508075688772;
// Both factors undo the scale of the built matrices: -iso / sqrt 3 times -sqrt 3 is iso, and
// sqrt(2/3) times sqrt(3/2) is 1.
constexpr double sqrt3_2 = 1.224744871391589;

}  // namespace

void AveragingAccumulator::clear() {
  tensors.clear();
  sum = 0.0;
}

void average_add(AveragingAccumulator& acc, tensordesc& tensor) {
  acc.tensors.push_back(&tensor);
  // Built from the fields and not from tensor.matrix, so an EFG tensor with iso 0 adds no trace.
  acc.sum += principal_matrix(tensor.iso, tensor.aniso, tensor.asym, tensor.orientation);
}

void average_finish(AveragingAccumulator& acc) {
  // Usual for a group without quadrupole tensors; it also avoids dividing by zero.
  if (acc.tensors.empty()) return;
  korvex::Matrix<double> mean(acc.sum);
  // Divides by the tensors present, not by the group size: two shieldings among three sites are
  // halved.
  mean *= 1.0 / double(acc.tensors.size());
  double iso, aniso, asym;
  korvex::Euler orientation;
  decompose_tensor(iso, aniso, asym, orientation, mean);
  iso *= minus_sqrt3;
  aniso *= sqrt3_2;
  // The mean is on the scale of the spherical tensors (isotropic part -iso / sqrt 3,
  // anisotropic part sqrt(2/3) times the input's); the sites keep a matrix on their own scale.
  const double mean_value = (mean(0, 0) + mean(1, 1) + mean(2, 2)) / 3.0;
  korvex::Matrix<double> rescaled(mean);
  for (size_t i = 0; i < 3; i++) {
    for (size_t j = 0; j < 3; j++) {
      // For a diagonal mean of 1, 2, 6 the mean value is 3 and the last anisotropic part 3; with
      // iso = -5.196 the rescaled element is 3.674 - 5.196 = -1.522.
      const double anisotropic = mean(i, j) - (i == j ? mean_value : 0.0);
      rescaled(i, j) = anisotropic * sqrt3_2 + (i == j ? iso : 0.0);
    }
  }
  for (tensordesc* tensor : acc.tensors) {
    tensor->matrix = rescaled;
    tensor->iso = iso;
    tensor->aniso = aniso;
    tensor->asym = asym;
    tensor->orientation = orientation;
  }
}

void average_groups(SiteList& sites, const korvex::BaseList<korvex::Matrix<std::size_t>>& sets,
                    int verbosity) {
  AveragingAccumulator shielding, quadrupole;
  for (size_t s = sets.size(); s-- > 0;) {
    const korvex::Matrix<std::size_t>& set = sets(s);
    for (size_t r = set.rows(); r-- > 0;) {
      // The accumulators are shared by all groups, so leftovers would mix one group into the next.
      shielding.clear();
      quadrupole.clear();
      korvex::List<std::size_t> group;
      for (size_t c = 0; c < set.cols(); c++) group.push_back(set(r, c));
      if (verbosity > 1) std::cout << "Averaging " << group << '\n';
      bool units_differ = false;
      for (const std::size_t index : items(group)) {
        nucdesc& site = sites(index);
        units_differ = units_differ || site.asymmetric_unit != sites(group(0)).asymmetric_unit;
        if (site.shielding) average_add(shielding, *site.shielding);
        if (site.quadrupole) average_add(quadrupole, *site.quadrupole);
      }
      average_finish(shielding);
      average_finish(quadrupole);
      // The warning does not prevent anything: the group has been averaged by now.
      if (units_differ) {
        std::cerr << "Warning: averaging atoms that seem to belong in different asymmetric "
                     "units:\n";
        for (const std::size_t index : items(group)) std::cerr << sites(index).id << '\n';
      }
    }
  }
}
