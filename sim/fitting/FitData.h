// sim/fitting/FitData.h: the experimental side of fitting: the data sets of `fit exp` and
// `fit add` with the variables they define, np and sw taken from them, the noise level, the
// selection mask, the common normalisation, the experimental data set, the checks against
// the simulated one, the real vector the fitter compares and the vector of noise levels.
//
//   fit exp data.spe                  data set 1: sw_exp1, np_exp1, ni_exp1
//   fit add half.spe 1:512 -frequency  selected points; sw halved
//   fit noiselevel 0.01
#ifndef QARVEL_FITTING_FITDATA_H
#define QARVEL_FITTING_FITDATA_H

#include <cstddef>
#include <vector>

#include "korvex/BaseList"
#include "korvex/List"
#include "korvex/Matrix"
#include "korvex/complex"
#include "sim/processing/DataStore.h"
#include "sim/input/Parser.h"
#include "sim/processing/ProcessCommand.h"

// The data sets read, numbered from 1, and their processing states.
std::vector<korvex::Matrix<korvex::complex>>& fit_datasets();
std::vector<processing_state>& fit_datastates();
// Where the last fit exp or fit add was read (unknown before one): the position of the
// default run, which fits those data.
input_position& fit_data_position();
// Built once from the data sets when first needed, then normalised.
DataStore& fit_datastore();
// 0-based indices into the experimental points flattened row by row (data set 1 first);
// empty: every point.
korvex::List<size_t>& fit_mask();
// The normalise command applied to experimental and simulated data, or null.
extern ProcessCommand* fit_normalisation;
// The noise level (0: not specified) and its system variable `noiselevel`.
extern double fit_noise;
template <class T>
class SystemVariable;
SystemVariable<double*>& noiselevel_variable();
// One noise level per calculation row when noiselevel is an array.
korvex::List<double>& fit_noiselist();
korvex::List<double>& fit_noisevector();

// Makes fitting the kind of work (on the first data set).
void ensure_fit();
// The immediate directives fit exp, fit add and fit noiselevel.
void parse_fitexp();
void parse_fitadd();
void parse_fitnoise();
// Appends a data set and defines sw_exp<n>, np_exp<n> and ni_exp<n>; returns n.
size_t add_dataset(const korvex::Matrix<korvex::complex>& data, const processing_state& state);
// The par block's defaults: np / sw from the one data set read in sequence.
void set_np_from_data();
void set_sw_from_data();
// Factory of normalise / normalize: the command becomes fit_normalisation (refused at the
// prompt); no command.
class FitCommand;
FitCommand* parse_fitnormalise();
void apply_fitnormalisation(DataStore& data);

// Builds and normalises fit_datastore once, reporting the selection at fit verbosity.
void ensure_fitdatastore();
// Once per program run: a simulated data set of another structure ends with status 3;
// otherwise the spectral parameters are compared.
void check_fit_sizes(const DataStore& simulated);
// Different numbers of states end with status 3; an sw or ref that differs by more than 1e-5
// of the larger magnitude warns (an experimental sw of 0 takes the simulated one).
void check_spectral_parameters(korvex::BaseList<processing_state> experimental,
                               const korvex::BaseList<processing_state>& simulated);
// The points (through the mask) as re, im pairs, real parts or imaginary parts.
void extractdata(korvex::BaseList<double> out, const korvex::BaseList<korvex::complex>& data);
size_t fitsize(size_t points);
bool noise_specified();
// Once per program run: the per-row noise levels of an arrayed noiselevel.
void ensure_noiselist();
// The residuals (fit_residuals) as a fit vector.
void get_residuals(korvex::List<double>& out);
// Experimental data less the final simulation, after a fit.
DataStore& fit_residuals();
// Builds fit_noisevector once for data of these row lengths: fitsize entries.
void ensure_noisevector(const korvex::BaseList<size_t>& row_lengths);

// Forgets every data set, mask, noise and normalisation (tests).
void reset_fit_data();

#endif
