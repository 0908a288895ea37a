// Writers of the converter's output files.
#include "convert/output_files.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

#include "convert/converter_exit.h"
#include "convert/geometry_utils.h"
#include "convert/list_items.h"
#include "convert/tensor_algebra.h"
#include "korvex/NMR/nuclei"

namespace {

// The tensor and dipole angles are held in radians and written in degrees; this factor is 180/pi.
constexpr double degrees = 57.29577951308232;
constexpr size_t file_name_length = 255;
constexpr size_t stem_length = 1023;
constexpr size_t pdb_name_columns = 4;

// These share one signature so that array() can take any of them as a function pointer. The three
// angle readers convert to degrees here, so a caller must not convert again.
double iso_of(const tensordesc& t) { return t.iso; }
double aniso_of(const tensordesc& t) { return t.aniso; }
double asym_of(const tensordesc& t) { return t.asym; }
double alpha_of(const tensordesc& t) { return t.orientation.alpha * degrees; }
double beta_of(const tensordesc& t) { return t.orientation.beta * degrees; }
double gamma_of(const tensordesc& t) { return t.orientation.gamma * degrees; }

// iso, aniso, asym, alpha, beta, gamma separated by sep; units after iso and aniso.
std::string principal_fields(const tensordesc& t, const char* sep, bool with_iso, bool ppm) {
  // The "p" follows the number directly, with no separator, and goes on iso and aniso only:
  // asymmetry and angles have no unit. With sep " ", with_iso and ppm set, the result looks like
  // "-40p 25p 0.7211 -16.85 0 0".
  const char* const unit = ppm ? "p" : "";
  std::string text;
  if (with_iso) text += format_value(t.iso) + unit + sep;
  text += format_value(t.aniso) + unit + sep + format_value(t.asym) + sep;
  text += format_value(alpha_of(t)) + sep + format_value(beta_of(t)) + sep +
          format_value(gamma_of(t));
  return text;
}

// The number written into an ANISOU field: truncated toward zero, kept within int.
int anisou_value(double u) {
  const double v = std::trunc(u);
  // The test is negated so that NaN, which fails every comparison, also returns here. Converting
  // NaN or an out-of-range double to int is undefined, so both tests must come before the cast.
  if (!(v > double(INT_MIN))) return INT_MIN;
  if (!(v < double(INT_MAX))) return INT_MAX;
  return static_cast<int>(v);
}

// The name from the display label: the text after its ":", or the label less its mass
// number; ORTEP output names 1H sites F<n>.
std::string full_tensor_atom_name(const nucdesc& site, bool ortep) {
  const std::string& label = site.display_label;
  const bool fluorinate = ortep && site.id.nucleus == 1;
  const size_t colon = label.find(':');
  std::string name;
  // At most 7 characters after the colon are kept. With ortep, the first of them is replaced, not
  // preceded, by F: "1H:H12" gives "F12", while "13C:C1" gives "C1".
  if (colon != std::string::npos) {
    name = label.substr(colon + 1, 7);
    if (fluorinate && !name.empty()) name[0] = 'F';
    return name;
  }
  size_t i = 0;
  while (i < label.size() && std::isdigit(static_cast<unsigned char>(label[i]))) i++;
  // At this point i is just past the mass number. Stepping over one more character drops the H, so
  // that "1H5" gives "F5" and not "FH5".
  if (fluorinate) {
    if (i < label.size()) i++;
    name = "F";
  }
  for (; i < label.size() && name.size() < 8; i++)
    if (label[i] != ':') name.push_back(label[i]);
  return name;
}

// The name of a site in the tensor file, in the 4 columns that a PDB atom name has, so that
// the fields after it stay in their columns; a longer name is cut, with a warning.
std::string tensor_atom_name(const nucdesc& site, bool ortep, size_t n) {
  std::string name = full_tensor_atom_name(site, ortep);
  // The "%-4s" of the records pads a short name but does not shorten a long one, so a name such as
  // "C1234" must be cut to "C123" here or it would push the coordinates out of their columns.
  if (name.size() > pdb_name_columns) {
    const std::string cut = name.substr(0, pdb_name_columns);
    std::cerr << "Warning: atom name " << name << " of site " << n << " cut to " << cut
              << " (a PDB atom name has " << pdb_name_columns << " columns)\n";
    name = cut;
  }
  return name;
}

// The display labels of a group's sites, separated by ",".
std::string group_labels(const SiteList& sites, const korvex::BaseList<std::size_t>& group) {
  std::string text;
  for (size_t k = 0; k < group.size(); k++) {
    if (k) text += ',';
    text += sites(group(k)).display_label;
  }
  return text;
}

// The groups of the averaging answer as dipolar couplings need them: groups of three sites
// (a methyl group), no site in two. Otherwise writes what is wrong and throws
// ConverterExit(1).
void check_dipolar_groups(const SiteList& sites,
                          const korvex::BaseList<korvex::Matrix<std::size_t>>& sets) {
  // Holds, for each site, the position in groups of the group that claimed it, or -1. The site
  // numbers in the sets index this vector directly, so they must be zero-based and below
  // sites.size().
  std::vector<int> group_of(sites.size(), -1);
  std::vector<std::string> groups;
  // Each row of a matrix is one group. The group numbering runs on across all matrices, so an
  // overlap between two different sets is found as well as one within a set.
  for (const korvex::Matrix<std::size_t>& set : items(sets))
    for (size_t r = 0; r < set.rows(); r++) {
      const korvex::BaseList<std::size_t> group = set.row(r);
      const std::string labels = group_labels(sites, group);
      if (group.size() != 3) {
        std::cerr << "Averaging group " << labels << " of the averaging answer has "
                  << group.size() << (group.size() == 1 ? " site" : " sites")
                  << ": dipolar couplings are averaged over groups of three sites (a methyl "
                     "group) only\n";
        throw ConverterExit(1);
      }
      for (const std::size_t site : items(group)) {
        // The current group's labels are not yet in groups, so its number equals groups.size().
        // For a first group 2,3,3 the second 3 finds number 0 with size 0: a repeat. If 2,3,4 is
        // followed by 4,5,6, site 4 finds 0 with size 1: an overlap.
        if (group_of[site] >= 0 && static_cast<size_t>(group_of[site]) == groups.size()) {
          std::cerr << "Site " << sites(site).display_label
                    << " is named more than once in the averaging group " << labels
                    << ": the three sites of a group must differ\n";
          throw ConverterExit(1);
        }
        if (group_of[site] >= 0) {
          std::cerr << "Site " << sites(site).display_label
                    << " is in two groups of the averaging answer, "
                    << groups[static_cast<size_t>(group_of[site])] << " and " << labels
                    << ": the groups of the dipolar couplings must not overlap\n";
          throw ConverterExit(1);
        }
        group_of[site] = static_cast<int>(groups.size());
      }
      // This must follow the loop over the sites: added earlier, the labels would raise
      // groups.size() and a repeat within the group would be reported as an overlap.
      groups.push_back(labels);
    }
}

}  // namespace

std::string output_stem(const std::string& name) {
  // The cut to the stem length comes first, so the dot and the separator are searched for only in
  // the part that is kept.
  std::string stem = name.substr(0, stem_length);
  const size_t dot = stem.rfind('.');
  const size_t separator = stem.find_last_of("/\\");
  // Only the last extension goes, so a.b.in gives a.b. The comparison with the separator keeps a
  // dot in a directory name from cutting the path.
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
    stem.resize(dot);
  return stem;
}

std::string stem_file_name(const std::string& stem, const char* suffix) {
  return (stem + suffix).substr(0, file_name_length);
}

// Precision 4 means significant digits, not decimals: 0.72114 gives 0.7211, and 12345.6 gives
// 1.235e+04. Trailing zeros are dropped, so 25.0 gives 25.
std::string format_value(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", 4, value + 0.0);  // -0 written as 0
  return text;
}

// Writes through a file owned by outputs, so the table gets its final name only at commit(). A
// site without a shielding tensor gets no row; the Label and Index columns, not the row number,
// identify a site.
void write_shift_table(PendingOutputs& outputs, const std::string& name, const SiteList& sites) {
  FILE* const file = outputs.open(name);
  std::fputs(
      "Label\tIndex\tMultiplicity\tIsotropic shift (unref)/ ppm\tAnisotropy / ppm\tAsymmetry\t"
      "alpha\tbeta\tgamma\n",
      file);
  for (const nucdesc& site : items(sites)) {
    if (!site.shielding) continue;
    // The column headings already state ppm, so the fields are asked for without the "p" suffix.
    std::fprintf(file, "%s\t%zu\t%i\t%s\n", site.display_label.c_str(), site.id.index,
                 static_cast<int>(site.multiplicity),
                 principal_fields(*site.shielding, "\t", true, false).c_str());
  }
  outputs.close(file);
}

// Works like the shift table but leaves out the isotropic value; the aniso member of the
// quadrupole tensor fills the "Cq / Hz" column.
void write_quadrupole_table(PendingOutputs& outputs, const std::string& name,
                            const SiteList& sites) {
  FILE* const file = outputs.open(name);
  std::fputs("Label\tIndex\tMultiplicity\tCq / Hz\tAsymmetry\talpha\tbeta\tgamma\n", file);
  for (const nucdesc& site : items(sites)) {
    if (!site.quadrupole) continue;
    std::fprintf(file, "%s\t%zu\t%i\t%s\n", site.display_label.c_str(), site.id.index,
                 static_cast<int>(site.multiplicity),
                 principal_fields(*site.quadrupole, "\t", false, false).c_str());
  }
  outputs.close(file);
}

void write_tensor_file(PendingOutputs& outputs, const std::string& name, const SiteList& sites,
                       const char* magres_name, bool ortep) {
  FILE* const file = outputs.open(name);
  std::fprintf(file, "HEADER    DUMMYHEADERINFO\nTITLE     Created by Brastolm from %s\n",
               magres_name);
  // n is the serial number, counted from 1, while sites() counts from 0. Each site gets a HETATM
  // record, and one with a tensor also an ANISOU record of the same serial and name, which ties
  // the two together.
  for (size_t n = 1; n <= sites.size(); n++) {
    const nucdesc& site = sites(n - 1);
    const bool shielding = site.id.nucleus == 1;
    const std::optional<tensordesc>& tensor = shielding ? site.shielding : site.quadrupole;
    // The name is made once per site and used for both records, so they agree and a cut name is
    // reported only once.
    const std::string atom = tensor_atom_name(site, ortep, n);
    std::fprintf(file, "HETATM%5zu %-4s UNK 0 %3zu    %8.3f%8.3f%8.3f  1.00  0.00\n", n,
                 atom.c_str(), site.asymmetric_unit, site.position.x, site.position.y,
                 site.position.z);
    if (!tensor) continue;
    const korvex::Matrix<double>& A = tensor->matrix;
    // The order is that of an ANISOU record: 11, 22, 33, 12, 13, 23. The record has room for a
    // symmetric tensor only, so each off-diagonal pair is averaged.
    double U[6] = {A(0, 0), A(1, 1), A(2, 2), (A(0, 1) + A(1, 0)) / 2, (A(0, 2) + A(2, 0)) / 2,
                   (A(1, 2) + A(2, 1)) / 2};
    // The sign of the first diagonal element decides for the whole tensor, and all six elements
    // change together, which keeps the principal axes: a diagonal of -2, 1, 1 becomes 2, -1, -1.
    if (U[0] < 0)
      for (double& u : U) u = -u;
    if (shielding) {
      const double m = (U[0] + U[1] + U[2]) / 3;
      const double b = std::fabs(tensor->aniso);
      // A large isotropic part would hide the anisotropy in a nearly round ellipsoid. Taking m - b
      // off the diagonal makes the mean equal to b and leaves the axes alone: for 28, 30, 32 with
      // aniso 3, m is 30 and 27 is taken off, giving 1, 3, 5.
      if (m > 1.5 * b)
        for (int k = 0; k < 3; k++) U[k] -= m - b;
    }
    const double scale = shielding ? 100.0 : 0.001;
    std::fprintf(file, "ANISOU%5zu %-4s UNK 0 %3i  ", n, atom.c_str(),
                 static_cast<int>(site.asymmetric_unit));
    // anisou_value() truncates, so the added 0.5 rounds a positive value to the nearest integer:
    // 299.7 becomes 300.2 and is written as 300.
    for (double u : U) std::fprintf(file, "%7i", anisou_value(u * scale + 0.5));
    std::fputs("    \n", file);
  }
  outputs.close(file);
}

void InputFileWriter::header(const SiteList& sites, const char* magres_name, const char* pdb_name,
                             bool labelled) {
  std::fprintf(file_, "#Created by Brastolm from %s\n", magres_name);
  // pdb_name may be null as well as empty; the pointer must be tested before its first character
  // is read.
  if (pdb_name && *pdb_name) std::fprintf(file_, "#PDB label / selection file: %s\n", pdb_name);
  if (labelled) {
    std::fputs("#Site labels:", file_);
    // A site without a label still gets an entry, so the n-th entry belongs to the n-th site.
    for (const nucdesc& site : items(sites))
      std::fprintf(file_, " %s",
                   site.display_label.empty() ? "<missing>" : site.display_label.c_str());
    std::fputc('\n', file_);
  }
}

void InputFileWriter::nuclei(const SiteList& sites, const ConverterSettings& settings) {
  std::fputs("\tnuclei", file_);
  auto entry = [&](size_t nucleus) {
    std::fprintf(file_, " %s", korvex::nucleus_label(nucleus));
    // A nucleus that was not selected, or was selected with an empty qualifier, is written bare.
    // With the qualifier "c", 27Al becomes "27Al:c".
    const auto selected = settings.selected.find(nucleus);
    if (selected != settings.selected.end() && !selected->second.empty())
      std::fprintf(file_, ":%s", selected->second.c_str());
  };
  if (type_ == OutputType::all_spins) {
    // One entry per site, repeats included: the position in this list is the spin number that the
    // shift, quadrupole and dipole lines use.
    for (const nucdesc& site : items(sites)) entry(site.id.nucleus);
  } else {
    if (settings.nuclei_present.size() != 1) {
      std::cerr << "Must be only one type of nucleus active\n";
      throw ConverterExit(1);
    }
    // With a single kind of nucleus present, any site would serve; taking the last one requires
    // that sites is not empty.
    entry(sites.back().id.nucleus);
  }
  std::fputc('\n', file_);
}

// spin counts from 1. The prefix goes before the shift and quadrupole lines, so "#" turns them
// into comments, while the line with label and position is a comment in either case.
void InputFileWriter::site_lines(const nucdesc& site, int spin, const char* prefix) {
  std::fprintf(file_, "#%s index %i at (%g,%g,%g) A\n", site.display_label.c_str(),
               static_cast<int>(site.id.index), site.position.x, site.position.y,
               site.position.z);
  if (site.shielding)
    std::fprintf(file_, "%s\tshift %i %s\n", prefix, spin,
                 principal_fields(*site.shielding, " ", true, true).c_str());
  if (site.quadrupole)
    std::fprintf(file_, "%s\tquadrupole %i %i %s\n", prefix, spin, 2,
                 principal_fields(*site.quadrupole, " ", false, false).c_str());
}

// Joins one value per site, in site order, so that entry n of each array belongs to the same site.
// A site without the tensor would shift the later entries, so it ends the run instead.
std::string InputFileWriter::array(const SiteList& sites, bool shift,
                                   double (*value)(const tensordesc&), bool ppm) const {
  const char* const unit = ppm ? "p" : "";
  auto item = [&](const nucdesc& site) {
    const std::optional<tensordesc>& tensor = shift ? site.shielding : site.quadrupole;
    if (!tensor) {
      std::cerr << "Interactions must be defined uniformly for all nuclei in this output mode\n";
      throw ConverterExit(1);
    }
    return format_value(value(*tensor)) + unit;
  };
  // A single site gives a bare value such as -40p. Several give {-40p,-38p}, or |-40p,-38p| for
  // single_total.
  if (sites.size() == 1) return item(sites(0));
  const char open = type_ == OutputType::single_total ? '|' : '{';
  const char close = type_ == OutputType::single_total ? '|' : '}';
  std::string text(1, open);
  for (size_t i = 0; i < sites.size(); i++) {
    if (i) text += ',';
    text += item(sites(i));
  }
  return text + close;
}

void InputFileWriter::interactions(const SiteList& sites) {
  switch (type_) {
    case OutputType::all_spins:
      for (size_t k = 0; k < sites.size(); k++) site_lines(sites(k), int(k + 1), "");
      return;
    case OutputType::single_simpson:
      // All sites are written for spin 1, but only the first one's interactions are active; those
      // of the others are commented out.
      for (size_t k = 0; k < sites.size(); k++) site_lines(sites(k), 1, k ? "#" : "");
      return;
    case OutputType::single_individual:
    case OutputType::single_total:
      break;
    case OutputType::tables:
      return;
  }
  // The last site decides which interactions are written, and array() then requires the same
  // tensor of every other site. The list must not be empty.
  const nucdesc& last = sites.back();
  if (last.shielding) {
    const std::string iso = array(sites, true, iso_of, true);
    std::string nucleus = korvex::nucleus_label(last.id.nucleus);
    // The label becomes part of the name SHIFT<nucleus> in upper case, so 95Mo gives SHIFT95MO.
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : nucleus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // All the arrays are built before the first line is printed, so a missing tensor throws
    // without leaving a variable that no shift line uses.
    const std::string rest = array(sites, true, aniso_of, true) + ' ' +
                             array(sites, true, asym_of, false) + ' ' +
                             array(sites, true, alpha_of, false) + ' ' +
                             array(sites, true, beta_of, false) + ' ' +
                             array(sites, true, gamma_of, false);
    std::fprintf(file_, "\tvariable rawshifts %s \n", iso.c_str());
    std::fprintf(file_, "\tshift 1 $rawshifts+$(SHIFT%s?0) %s\n", nucleus.c_str(), rest.c_str());
  }
  if (last.quadrupole) {
    const std::string rest = array(sites, false, aniso_of, false) + ' ' +
                             array(sites, false, asym_of, false) + ' ' +
                             array(sites, false, alpha_of, false) + ' ' +
                             array(sites, false, beta_of, false) + ' ' +
                             array(sites, false, gamma_of, false);
    std::fprintf(file_, "\tquadrupole 1 %i %s\n", 2, rest.c_str());
  }
}

void InputFileWriter::dipoles(const SiteList& sites,
                              const korvex::BaseList<korvex::Matrix<std::size_t>>& sets,
                              int verbosity) {
  const size_t n = sites.size();
  korvex::List<korvex::Vec3> positions;
  korvex::List<double> gammas;
  // positions and gammas are filled in site order, so one index serves for sites, positions,
  // gammas and the averager.
  for (const nucdesc& site : items(sites)) {
    positions.push_back(site.position);
    gammas.push_back(korvex::gamma(site.id.nucleus));
  }
  // Must come before the averager is built, so that it only receives groups of three different
  // sites that do not overlap.
  check_dipolar_groups(sites, sets);
  const TensorDipolarAverager averager(positions, sets, gammas, verbosity);
  for (size_t i = 0; i < n; i++) {
    for (size_t j = i + 1; j < n; j++) {
      const int gi = averager.group_of(i);
      const int gj = averager.group_of(j);
      double d, eta;
      korvex::Euler orientation;
      // Two sites at one position have no dipolar coupling, averaged or not.
      const auto refuse_coincident = [&](size_t a, size_t b) {
        // The coupling varies as the inverse cube of the distance, so a distance of zero has no
        // finite result and must be refused before the calculation.
        if (korvex::spherical(positions(a) - positions(b)).r != 0.0) return;
        std::cerr << "Sites " << sites(a).display_label << " and " << sites(b).display_label
                  << " are at the same position, " << positions(a)
                  << " A: there is no dipolar coupling between them\n";
        throw ConverterExit(1);
      };
      if (gi < 0 && gj < 0) {
        refuse_coincident(i, j);
        dipolar_parameters(d, orientation, positions(i), positions(j), gammas(i), gammas(j),
                           verbosity);
      } else if (gi == gj) {
        // Both numbers are equal and not negative here, as a pair outside all groups was handled
        // above. Both sites turn about the normal of the group's plane, so the averaged coupling
        // is directed along that normal.
        const korvex::spherical& normal = averager.perpendicular(size_t(gi));
        const double distance = (positions(i) - positions(j)).length();
        // The averaging factor (3cos²θ - 1)/2 for an internuclear vector at 90 degrees to the
        // rotation axis: (0 - 1)/2 = -0.5.
        constexpr double scaling = -0.5;
        if (verbosity > 1)
          std::cout << "Setting distance (for spins within same averaging set) to " << distance
                    << " A and scaling factor to " << scaling << '\n';
        // Positions are in angstroms and the coupling constant takes metres, hence the factor
        // 1e-10.
        d = coupling_constant(gammas(i), gammas(j), distance * 1e-10);
        if (verbosity > 1)
          std::cout << "Calculated unaveraged coupling of " << d << " Hz, scaled by " << scaling
                    << '\n';
        d *= scaling;
        orientation = korvex::Euler(normal);
      } else if (gi >= 0 && gj >= 0) {
        std::cerr << "Dipolar couplings between two averaging groups, "
                  << group_labels(sites, averager.group(size_t(gi))) << " and "
                  << group_labels(sites, averager.group(size_t(gj)))
                  << ", are not implemented: average one of them only\n";
        throw ConverterExit(1);
      } else {
        // Exactly one of the two sites is in a group. The other is wrapped as a list of one, so
        // that the averager takes both sides in the same form.
        const korvex::List<std::size_t> single_i(1, i), single_j(1, j);
        const korvex::BaseList<std::size_t> A = gi >= 0 ? averager.group(size_t(gi)) : single_i;
        const korvex::BaseList<std::size_t> B = gj >= 0 ? averager.group(size_t(gj)) : single_j;
        // The average runs over the whole group, so each member, not just the one of this pair,
        // must be apart from the outside site.
        for (const std::size_t a : items(A))
          for (const std::size_t b : items(B)) refuse_coincident(a, b);
        // The result depends on the whole group, so with sites 0, 1, 2 grouped, the pairs 0-3, 1-3
        // and 2-3 get the same values on three separate lines.
        averager.d_and_Euler(d, eta, orientation, A, B);
        std::fprintf(file_, "\tdipole %zu %zu %g %g %g %g %g\n", i + 1, j + 1, d, eta,
                     orientation.alpha * degrees, orientation.beta * degrees,
                     orientation.gamma * degrees);
        // This form has five values, with eta and all three angles; without the continue, the pair
        // would get a second dipole line below.
        continue;
      }
      // Reached by ungrouped pairs and pairs within one group. The line has four values: d, a
      // fixed 0, beta and gamma. "%g" gives six significant digits, more than format_value().
      std::fprintf(file_, "\tdipole %zu %zu %g 0 %g %g\n", i + 1, j + 1, d,
                   orientation.beta * degrees, orientation.gamma * degrees);
    }
  }
}

void InputFileWriter::multiplicities(const korvex::BaseList<std::size_t>& list) {
  if (list.empty()) {
    std::fputs("\tvariable scalefactors 1 -ignore_unused\n", file_);
    return;
  }
  std::string text;
  if (list.size() == 1) {
    text = std::to_string(list(0));
  } else {
    // The delimiters must match those of array(), so that the scale factors run in step with the
    // arrayed shifts and quadrupoles.
    const char open = type_ == OutputType::single_total ? '|' : '{';
    const char close = type_ == OutputType::single_total ? '|' : '}';
    text.push_back(open);
    for (size_t i = 0; i < list.size(); i++) {
      if (i) text += ',';
      text += std::to_string(list(i));
    }
    text.push_back(close);
  }
  // With all spins in one calculation there is no array to scale, so the factors appear only as a
  // comment; the other types define them as a variable for pulseq to use.
  if (type_ == OutputType::all_spins)
    std::fprintf(file_,
                 "#NB spectra should be adjusted by the following multiplicities to correctly "
                 "reproduce the intensity pattern\n#%s\n",
                 text.c_str());
  else
    std::fprintf(file_,
                 "\tvariable scalefactors %s\n#NB ensure that scale $scalefactors is present in "
                 "pulseq to correctly reproduce the intensity pattern\n",
                 text.c_str());
  std::cout << "Warning: non-uniform multiplicity factors.  See output file for more "
               "information\n";
}

void InputFileWriter::save_flags(const SiteList& sites) {
  // Only the two arrayed types write this line, and "-sum" is added only when there is more than
  // one site to add up.
  if (type_ == OutputType::single_individual || type_ == OutputType::single_total)
    std::fprintf(file_, "setenv SAVEFLAGS%s\n", sites.size() > 1 ? " -sum" : "");
}
