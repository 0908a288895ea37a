// sim/state/CrystalFile.h: the orientation sets of crystal_file and powderquality, SIMPSON
// crystal files and explicit orientation files, and the powder method built from them.
//
//   crystal_file single <alpha> <beta> <gamma>
//   crystal_file [3zcw<N>|zcw<N>|sphericalzcw<N>|beta<N>|alphabeta<Nalpha>,<Nbeta>]
//                [-sphere|-hemisphere|-octant] [-start|-middle|-end|-both] [-reverse]
//   crystal_file <crystal orientations file> [-reverse]
//
// A SIMPSON crystal file holds a count and then a line per orientation: alpha and beta in
// degrees and a weight, or alpha, beta and gamma in degrees and a weight (a three-angle set),
// every record line of one width:
//   2
//   0 0 0.5
//   90 90 0.5
#ifndef QARVEL_STATE_CRYSTALFILE_H
#define QARVEL_STATE_CRYSTALFILE_H

#include <memory>

#include "korvex/Matrix"
#include "korvex/NMR/PowderMethod"
#include "sim/input/SystemVariables.h"

// Method codes.
enum : int {
  POWDER_NONE = 0,
  POWDER_ZCW = 1,
  POWDER_BETA = 2,
  POWDER_FILE = 3,
  POWDER_ZCW3 = 4,
  POWDER_ALPHABETA = 5,
  POWDER_SPHERICALZCW = 6,
};

struct orientation_set_state {
  int method = POWDER_NONE;
  int powderquality = 0;  // set index, beta angles, 1 for a file, 0 for none
  int alpha_count = 1;
  bool index_form = true;
  int range = korvex::PowderMethod::sphere;
  int offset = korvex::PowderMethod::middle;
  double gamma_range = 6.283185307179586;  // radians
  bool reverse = false;
  bool powder_array = false;  // orientations are data-set rows
  bool single = false;
  korvex::Matrix<double> explicit_matrix;  // alpha, beta, [gamma,] weight; radians
  korvex::Matrix<double> powder_matrix;    // one row per calculation row in powder-array mode
  int last_quality = -1;
  std::unique_ptr<korvex::PowderMethod> method_object;
};

orientation_set_state& orientation_set();
// The powder method of the last build, or null.
const korvex::PowderMethod* powder_method();

SystemVariable<int*>& powderquality_variable();

// Enters crystal_file and powderquality into the par table, registers powderquality and
// installs check_gamma_settings.
void register_crystal_file_directives();

// The par directives.
void parse_crystal_file();
void set_powderquality();

// Builds the powder method when powderquality changed since the last build.
void create_powder_method();

// Reads a SIMPSON crystal file found along the search path into count x 3 or count x 4 (the
// width of its record lines) and runs check_orientation_weights. Failed "read_simpsoncry:
// failed to open <path>", "read_simpsoncry: failed to parse <path>" (no count, or a count
// below 1), "Corrupt SIMPSON crystal file?" for missing records or one that is not numbers;
// FileCorrupt "line <n> holds <k> numbers, not 3 or 4" and "line <n> holds <k> numbers, the
// first record <w>" (n counted from 1 in the file). A count line that holds more than the
// count is read in the older form, three numbers a record across any white space. Rows are
// claimed only as records are read.
void read_simpsoncry(korvex::Matrix<double>& matrix, const char* path);

// Angle columns (all but the last) from degrees to radians; weights <= 0 raise "found invalid
// weighting factor(s) (<=0.0) in .cry file" once.
void check_orientation_weights(korvex::Matrix<double>& matrix);

// The (calculation rows) x 4 matrix (alpha, beta, gamma, 1) of powder-array mode, made on first
// use.
korvex::Matrix<double>& explicit_powder_matrix();

// In powder-array mode builds the method and makes its orientations the rows of dimension 1,
// before the dimensions are computed; false outside that mode.
bool set_powder_array_rows();

bool powderquality_settable();

// The consistency of gamma_angles, gamma_zero and three-angle sets (input errors "gamma_angles
// must be >1 (set gamma_zero for gamma_angles=1)" and "Can't set both gamma_zero and single
// crystal orientation / 3 angle integration"); builds the powder method. Installed as the
// check made when the Hamiltonian type changes.
void check_gamma_settings();

#endif
