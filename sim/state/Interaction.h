// sim/state/Interaction.h: one interaction line of the spinsys block as the user gave it
// (isotropic value, anisotropy, asymmetry, principal-axis angles), turned into a spherical
// tensor in the interaction store and updated when a variable changes a parameter.
//
//   shift 1 10p 20p 0.5 0 90 0        iso, aniso, eta, alpha beta gamma (degrees)
//   dipole 1 2 -8000                  anisotropy in Hz
//   jcoupling 1 2,2 50                spin 2 of the second cell (cells)
//   quadrupole 1 2 3e6 0.2            order, coupling in Hz, asymmetry
//   shift 1 $tensor                   a six-item list [iso aniso eta alpha beta gamma]
#ifndef QARVEL_STATE_INTERACTION_H
#define QARVEL_STATE_INTERACTION_H

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <string>

#include "korvex/BaseList"
#include "korvex/NMR/Euler"
#include "sim/input/Setable.h"

// An interaction directive: its word, the type code of the interaction registry and whether
// it couples two spins.
struct interaction_kind {
  std::string name;
  size_t type;
  bool coupling;
};

// In order of registration (dipole, jcoupling, shift, quadrupole, then user kinds);
// addresses stay valid.
std::deque<interaction_kind>& interaction_kinds();

// Type codes of the built-in kinds.
enum : size_t { SHIFT_TYPE = 1, DIPOLE_TYPE = 2, JCOUPLING_TYPE = 3, QUADRUPOLE_TYPE = 4 };

class Interaction : public Setable {
 public:
  // Parameter sub-identifiers.
  enum : int { ALPHA = 1, BETA = 2, GAMMA = 3, ISO = 10, ANISO = 11, ASYM = 12 };

  // Without anisotropy.
  Interaction(const interaction_kind& kind, size_t i, size_t j, int first_item, double iso);
  // aniso and, in the xy form, asym are stored multiplied by scale.
  Interaction(const interaction_kind& kind, size_t i, size_t j, bool xy, const korvex::Euler& euler,
              double iso, double aniso, double asym, double scale, int first_item);

  // kind_i[_j]_alpha|beta|gamma|iso|aniso|eta|xy: "dipole_1_2_aniso".
  void printvariablename(std::ostream& ostr, int subsid) const override;
  // Angles in degrees; anisotropy (and the xy asymmetry) before scaling. Marks the
  // interaction dirty and raises the Hamiltonian-update flag.
  void set(double value, int subsid) override;
  // One element: as a value. Six [iso aniso asym alpha beta gamma] on the first item only.
  void set(const korvex::BaseList<double>& values, int subsid) override;

  // "chemical shift 1 10 20 0.5 (0, 90, 0)"; " [dirty]" or " [clean]" at a verbose level
  // above 1.
  void print(std::ostream& ostr) const;
  // Rebuilds a dirty interaction.
  void update();
  // Computes the tensor, stores it and clears dirty.
  void rebuild();
  // The store already holds this interaction.
  bool isdefined() const;
  // A coupling that varies from row to row (an array, a sum) and is zero now is absent from
  // the store, and a Hamiltonian structure made from the store would leave it out (a
  // homonuclear pair would count as diagonal). Stores a stand-in of 1 Hz (isotropic) in its
  // place and returns true; rebuild() puts the real value back. Any other interaction is
  // left alone (false).
  bool store_stand_in();

  const interaction_kind& kind() const { return *kind_; }
  size_t spin_i() const { return i_; }
  // The second spin of a coupling, the order of a quadrupole, else 0.
  size_t spin_j() const { return j_; }
  double iso() const { return iso_; }
  double aniso() const { return aniso_; }
  double asym() const { return asym_; }
  const korvex::Euler& euler() const { return euler_; }
  double scale() const { return scale_; }
  bool isdirty() const { return dirty_; }
  bool isxy() const { return xy_; }
  int first_item() const { return first_item_; }

 private:
  void changed();

  const interaction_kind* kind_;
  size_t i_;
  size_t j_;
  double iso_;
  double aniso_;
  double asym_;
  korvex::Euler euler_;
  double scale_;
  bool dirty_ = true;
  bool xy_;
  int first_item_;
};

std::ostream& operator<<(std::ostream& ostr, const Interaction& interaction);

// The handler of every interaction directive (the kind's index in interaction_kinds).
void parse_interaction(int kind_index);
// One spin index of the line: "k" (1 to total, or to n when total is 0) or, for the second
// spin of a coupling, the cell indices and the spin "c1[,c2[,c3]],k". Reports the fault and
// returns -1 on failure; Failed "parse_index: no periodic structure defined" without cells
// or nuclei.
int parse_index(size_t n, size_t total);

#endif
