// The experimental data of a fit: data sets, noise, normalisation, checks and fit vectors.
#include "sim/fitting/FitData.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "korvex/Exceptions"
#include "korvex/list_print"
#include "sim/fitting/FitDirectives.h"
#include "sim/fitting/FitState.h"
#include "sim/input/ArrayIterator.h"
#include "sim/input/Dimensions.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/Tokens.h"
#include "sim/input/UserVariables.h"
#include "sim/processing/ExperimentalData.h"
#include "sim/processing/ProcessResample.h"
#include "sim/processing/ProcessWarnings.h"
#include "sim/processing/ReadDataSet.h"

using korvex::complex;

// Takes experimental data from file to the flat vectors a fit compares. The parse functions read
// and check data sets, add_dataset keeps each one with its processing state, and
// ensure_fitdatastore turns the collection into one normalised store. check_fit_sizes compares
// that store with a simulation, while extractdata and ensure_noisevector flatten points and noise
// levels through the same mask, so their entries line up. The state is global and much of it is
// built once behind flags or an emptiness test, so data sets, mask, noise and normalisation must
// be settled before the first build; reset_fit_data clears them together.
ProcessCommand* fit_normalisation = nullptr;
double fit_noise = 0.0;

namespace fit_data_detail {

// sw and points per row of the data sets read in sequence.
std::vector<double>& sw_record() {
  // Created on first call and never destroyed, so the object can be used whatever the order of
  // static initialisation and still exists during program exit. The other accessors here follow
  // the same pattern.
  static auto& record = *new std::vector<double>;
  return record;
}
// Runs parallel to sw_record: entry i of both describes the same data set, so the two are always
// filled and cleared together.
std::vector<size_t>& np_record() {
  static auto& record = *new std::vector<size_t>;
  return record;
}

// These flags make the one-time steps below run once. They must be cleared together with the data
// they guard, as reset_fit_data does.
bool sizes_checked = false;
bool noise_built = false;
bool noiselist_made = false;
bool noise_parsed = false;

// A data set with a value that is not a finite number cannot be fitted: an input error
// naming the file and the point (1-based; with the row when there are several).
void check_finite(const char* name, const korvex::Matrix<complex>& data) {
  for (size_t r = 0; r < data.rows(); ++r)
    for (size_t c = 0; c < data.cols(); ++c) {
      const complex z = data(r, c);
      if (std::isfinite(z.re) && std::isfinite(z.im)) continue;
      // Picks the part that is at fault, the real one first; the imaginary part is reported only
      // when the real part is finite.
      const double bad = std::isfinite(z.re) ? z.im : z.re;
      std::string message = "non-finite value (";
      message += std::isnan(bad) ? "nan" : (bad > 0 ? "inf" : "-inf");
      message += ") at ";
      // The row is named only when there are several: a NaN at r = 1, c = 4 gives "non-finite
      // value (nan) at row 2, point 5 of data set ...".
      if (data.rows() > 1) message += "row " + std::to_string(r + 1) + ", ";
      message += "point " + std::to_string(c + 1) + " of data set " + name;
      input_error(message);
    }
}

void read_file(const char* name, korvex::Matrix<complex>& data, data_set_parameters& parameters) {
  read_data_set(data, parameters, name);
  check_finite(name, data);
}

// The domain is passed separately because fit add may override the one in the file. Only 2 counts
// as time domain, so an unknown domain (0) is handled like frequency (1). Just the first
// dimension's parameters are used.
processing_state state_of(const data_set_parameters& parameters, int domain) {
  return processing_state(domain == 2, parameters.sw[0], parameters.sfrq[0], parameters.ref[0]);
}

// True when x and y differ by more than 1e-5 of the larger magnitude.
bool mismatched(double x, double y) {
  // The test is relative: 10000 against 10000.05 passes (0.05 is below 0.1), 10000 against 10000.2
  // does not. Two zeros agree because the comparison is strict, but zero against any other finite
  // value is a mismatch.
  return std::fabs(x - y) > 1e-5 * std::fmax(std::fabs(x), std::fabs(y));
}

void mismatch_warning(const char* name, double experimental, double simulated) {
  char extra[256];
  std::snprintf(extra, sizeof extra, ": %s of fitting data=%g kHz, %s of calculated data=%g kHz", name,
                experimental / 1000.0, name, simulated / 1000.0);
  every_warning("apparently mismatched spectral parameters").raise(extra);
}

}  // namespace fit_data_detail

using namespace fit_data_detail;

std::vector<korvex::Matrix<complex>>& fit_datasets() {
  static auto& sets = *new std::vector<korvex::Matrix<complex>>;
  return sets;
}

input_position& fit_data_position() {
  static auto& position = *new input_position;
  return position;
}

std::vector<processing_state>& fit_datastates() {
  static auto& states = *new std::vector<processing_state>;
  return states;
}

DataStore& fit_datastore() {
  static auto& store = *new DataStore;
  return store;
}

korvex::List<size_t>& fit_mask() {
  static auto& mask = *new korvex::List<size_t>;
  return mask;
}

SystemVariable<double*>& noiselevel_variable() {
  static auto& variable = *new SystemVariable<double*>("noiselevel", &fit_noise);
  return variable;
}

korvex::List<double>& fit_noiselist() {
  static auto& list = *new korvex::List<double>;
  return list;
}

korvex::List<double>& fit_noisevector() {
  static auto& vector = *new korvex::List<double>;
  return vector;
}

void ensure_fit() {
  // Returning early keeps the callback from being replaced again by each further fit directive.
  if (fitting().optimise_type == OPTIMISE_FIT) return;
  fitting().optimise_type = OPTIMISE_FIT;
  replace_callback();
}

size_t add_dataset(const korvex::Matrix<complex>& data, const processing_state& state) {
  fit_datasets().push_back(data);
  fit_datastates().push_back(state);
  // Counted after the push, so numbering starts at 1. A second data set of 4 rows by 256 points
  // defines np_exp2 = 256 and ni_exp2 = 4.
  const size_t n = fit_datasets().size();
  char name[32];
  std::snprintf(name, sizeof name, "sw_exp%zu", n);
  create_value_variable(name, UserVariable::ignore_unused, state.sw);
  std::snprintf(name, sizeof name, "np_exp%zu", n);
  create_value_variable(name, UserVariable::ignore_unused, static_cast<double>(data.cols()));
  std::snprintf(name, sizeof name, "ni_exp%zu", n);
  create_value_variable(name, UserVariable::ignore_unused, static_cast<double>(data.rows()));
  // True while every earlier data set still has its entry in the records, which is what lets np
  // and sw be taken from them.
  const bool in_sequence = n == sw_record().size() + 1;
  if (in_sequence) {
    sw_record().push_back(state.sw);
    np_record().push_back(data.cols());
  } else {
    // Once cleared, the records stay empty: n keeps growing past 1 while their size is 0, so the
    // test above fails until the data sets are started afresh.
    sw_record().clear();
    np_record().clear();
  }
  if (tracing_general()) std::cout << "sw/np in sequence: " << (in_sequence ? "Yes\n" : "No\n");
  return n;
}

void parse_fitexp() {
  ensure_fit();
  fit_data_position().record();
  if (!fit_datasets().empty()) {
    fit_datasets().clear();
    fit_datastates().clear();
    // The mask holds indices into the flattened points of the old data sets, which would select
    // unrelated points in the new ones. Clearing the records as well puts the next data set,
    // number 1, back in sequence.
    fit_mask().create(0);
    sw_record().clear();
    np_record().clear();
    context_warning("fit exp used after fit add/exp.  Previous data sets / data masks will be ignored")
        .raise();
  }
  bool any = false;
  while (parser_nextisargument()) {
    const char* name = parse_string(0);
    korvex::Matrix<complex> data;
    data_set_parameters parameters;
    read_file(name, data, parameters);
    add_dataset(data, state_of(parameters, parameters.type[0]));
    any = true;
  }
  if (!any) context_warning("no filenames specified in fit exp; fitting disabled.").raise();
}

void parse_fitadd() {
  ensure_fit();
  fit_data_position().record();
  const char* name = parse_string(0);
  korvex::Matrix<complex> data;
  data_set_parameters parameters;
  read_file(name, data, parameters);
  int domain = parameters.type[0];
  double sw = parameters.sw[0];
  double factor = 1.0;
  if (parser_haveargument()) {
    if (parser_nextisargument()) {
      const double before = static_cast<double>(data.cols());
      extract_submatrix(data);
      // Fraction of the points per row that was kept, for example 512 of 1024 gives 0.5. It has to
      // be taken around the extraction, which changes data in place.
      factor = static_cast<double>(data.cols()) / before;
    }
    // The flag values match the domain codes of the file parameters, so flags can be assigned to
    // domain directly; giving both flags yields 1 + 2 = 3.
    static const flag_table domains{{"frequency", 1}, {"time", 2}};
    const int flags = parse_flags(domains);
    if (flags == 3) input_error("must specify only one of -frequency or -time!");
    if (flags) {
      if (domain != 0 && domain != flags)
        context_warning("time/frequency domain specification overwriting that of file read").raise();
      domain = flags;
    }
    // Runs after the flags so that an explicit domain decides. In the frequency domain the width
    // shrinks with the points, 20000 Hz becoming 10000 Hz at factor 0.5; in the time domain sw is
    // left as it is, without a warning.
    if (factor != 1.0) {
      if (domain == 1)
        sw *= factor;
      else if (domain == 0)
        context_warning(
            "unsure how data point reduction should affect spectral width so no scaling applied. Use "
            "explicit -frequency flag if spectral width needs scaling")
            .raise();
    }
  }
  // A single column is taken as one row of points: 512 rows by 1 column becomes 1 by 512, so
  // np_exp is 512 and ni_exp is 1.
  if (data.cols() == 1 && data.rows() > 1) {
    korvex::Matrix<complex> row(1, data.rows());
    for (size_t r = 0; r < data.rows(); ++r) row(0, r) = data(r, 0);
    data.swap(row);
  }
  // The state is built from parameters, so the scaled width has to be stored back before state_of
  // reads it.
  parameters.sw[0] = sw;
  add_dataset(data, state_of(parameters, domain));
}

void parse_fitnoise() {
  if (noise_parsed) context_warning("ignoring previous setting of data set noiselevel", true).raise();
  // A separate flag is needed because a level of 0 is accepted, so fit_noise alone cannot show
  // that the directive was already given.
  noise_parsed = true;
  noiselevel_variable().parse(4128);
  // Parsing goes through the system variable bound to fit_noise, so the range can be checked only
  // afterwards.
  if (fit_noise < 0.0) input_error("fit noise must be >0 (or zero if not specified)");
}

void set_np_from_data() {
  const std::vector<size_t>& record = np_record();
  // Empty both when no data set was read and when the sequence was broken; np then keeps whatever
  // value it has.
  if (record.empty()) return;
  if (record.size() > 1) {
    once_warning("Setting np/sw from experimental data sets not implemented for muitple data sets").raise();
    return;
  }
  if (verbose_general()) std::cout << "Setting np from experimental data\n";
  np_variable().set(static_cast<double>(record.front()), 0);
}

void set_sw_from_data() {
  const std::vector<double>& record = sw_record();
  // Same rules as set_np_from_data: nothing happens without a record, and several data sets only
  // give the warning, as there is no single width to take.
  if (record.empty()) return;
  if (record.size() > 1) {
    once_warning("Setting np/sw from experimental data sets not implemented for muitple data sets").raise();
    return;
  }
  if (verbose_general()) std::cout << "Setting sw from experimental data\n";
  sw_variable().set(record.front(), 0);
}

FitCommand* parse_fitnormalise() {
  if (interactive_optimisation) {
    std::cerr << "normalisation mode must be fixed before starting and cannot be changed interactively\n";
    parser_setline(nullptr);
    return nullptr;
  }
  // The command is kept in the global rather than returned, so that apply_fitnormalisation can run
  // the same one on different data sets. A later directive replaces an earlier one.
  fit_normalisation = ProcessNormalise_create();
  return nullptr;
}

void apply_fitnormalisation(DataStore& data) {
  if (fit_normalisation) fit_normalisation->exec(data);
}

void ensure_fitdatastore() {
  DataStore& store = fit_datastore();
  // A store that already has data is kept as it stands, so data sets or a normalisation added
  // after the first build do not reach it.
  if (!store.empty()) return;
  // These lists are laid over the vectors' own storage, so no data set may be added while they are
  // in use.
  const korvex::BaseList<korvex::Matrix<complex>> sets(fit_datasets().size(), fit_datasets().data());
  const korvex::BaseList<processing_state> states(fit_datastates().size(), fit_datastates().data());
  const int level = (verbose & VER_OPTIMISE) ? verbose_level : 0;
  set_experimental_data(store, sets, states, level, isirregular(), dimensions().array_n0);
  apply_fitnormalisation(store);
  const int verbosity = fit_verbosity();
  if (verbosity) {
    std::cout << "Fit selection: ";
    if (fit_mask().empty())
      std::cout << "None\n";
    else if (verbosity == 1)
      std::cout << fit_mask().size() << " points\n";
    else
      std::cout << fit_mask() << '\n';
  }
}

void check_fit_sizes(const DataStore& simulated) {
  if (sizes_checked) return;
  // Set before the comparison, so only the first simulated data set is examined. The experimental
  // store must be built by then, since this function does not build it.
  sizes_checked = true;
  const DataStore& experimental = fit_datastore();
  if (!experimental.same_structure(simulated)) {
    // Named where the data were given.
    if (fit_data_position().known) fit_data_position().print(std::cerr << "At ") << ": ";
    std::cerr << "Supplied and calculated data sets differ in size:\nSupplied data set: ";
    experimental.print_structure(std::cerr);
    std::cerr << "\nCalculated data set: ";
    simulated.print_structure(std::cerr);
    std::cerr << '\n';
    error_exit(3);
  }
  // A data set of several rows fitted to a simulation arrayed over as many rows (one
  // dimension, a row per array value): its rows are those of the array.
  DataStore& rows = fit_datastore();
  if (rows.states().size() == 2 && simulated.states().size() == 1) {
    // Copied out first because create(1) resizes the list that holds it. The second state is the
    // one along the row; the first, for the dimension across the rows, is dropped so that both
    // sides have one state.
    const processing_state direct = rows.states()(1);
    rows.states().create(1);
    rows.states()(0) = direct;
  }
  check_spectral_parameters(rows.states(), simulated.states());
}

void check_spectral_parameters(korvex::BaseList<processing_state> experimental,
                               const korvex::BaseList<processing_state>& simulated) {
  // The loop below indexes both lists with the same i, so their sizes must agree first.
  if (experimental.size() != simulated.size()) {
    std::cerr << "Number of dimensions / rows in fitting and calculated data sets are different ("
              << experimental.size() << " vs. " << simulated.size() << ")\n";
    error_exit(3);
  }
  for (size_t i = 0; i < experimental.size(); ++i) {
    // A reference into the caller's list, so a width filled in from the simulation stays in the
    // experimental store.
    processing_state& exp = experimental(i);
    const processing_state& sim = simulated(i);
    // Must come before the comparison: a missing width then equals the simulated one and raises no
    // warning.
    if (exp.sw == 0.0) exp.sw = sim.sw;
    if (mismatched(exp.sw, sim.sw)) mismatch_warning("sw", exp.sw, sim.sw);
    if (mismatched(exp.ref, sim.ref)) mismatch_warning("ref", exp.ref, sim.ref);
  }
}

void extractdata(korvex::BaseList<double> out, const korvex::BaseList<complex>& data) {
  // Kept between calls to save reallocating during a fit; its contents matter only until they are
  // copied to out.
  static korvex::List<complex>& scratch = *new korvex::List<complex>;
  const korvex::List<size_t>& mask = fit_mask();
  const complex* points = data.vector();
  size_t count = data.size();
  if (!mask.empty()) {
    scratch.resize(mask.size());
    // Points come out in mask order, so a mask of 3, 0 gives data(3) and then data(0). Each index
    // must be below data.size().
    for (size_t i = 0; i < mask.size(); ++i) scratch(i) = data(mask(i));
    points = scratch.vector();
    count = scratch.size();
  }
  const int mode = fitting().flags & (FIT_COMPLEX | FIT_REAL | FIT_IMAG);
  // Exactly one of the three flags must be set; none or a combination is refused, since the output
  // layout would be undefined.
  if (mode != FIT_COMPLEX && mode != FIT_REAL && mode != FIT_IMAG) throw korvex::InternalError("extractdata");
  const size_t need = count * (mode == FIT_COMPLEX ? 2 : 1);
  if (out.size() != need) throw korvex::Mismatch("extractdata", out.size(), need);
  if (mode == FIT_COMPLEX) {
    for (size_t i = 0; i < count; ++i) {
      out(2 * i) = points[i].re;
      out(2 * i + 1) = points[i].im;
    }
  } else if (mode == FIT_REAL) {
    for (size_t i = 0; i < count; ++i) out(i) = points[i].re;
  } else {
    for (size_t i = 0; i < count; ++i) out(i) = points[i].im;
  }
}

DataStore& fit_residuals() {
  static auto& residuals = *new DataStore;
  return residuals;
}

void get_residuals(korvex::List<double>& out) {
  const DataStore& residuals = fit_residuals();
  // Sized by fitsize because extractdata does not resize its output and throws Mismatch when the
  // length is not exact.
  out.create(static_cast<long>(fitsize(residuals.row().size())));
  extractdata(out, residuals.row());
}

size_t fitsize(size_t points) {
  // With two values per point, 512 points give 1024 entries, or 200 when the mask selects 100. A
  // mask overrides the points argument entirely.
  return static_cast<size_t>(values_per_point()) * (fit_mask().empty() ? points : fit_mask().size());
}

// An arrayed level appears in the list only after ensure_noiselist has run; before that, only
// fit_noise can answer.
bool noise_specified() { return !fit_noiselist().empty() || fit_noise != 0.0; }

void ensure_noiselist() {
  if (noiselist_made) return;
  noiselist_made = true;
  fit_noiselist().create(0);
  SystemVariable<double*>& noise = noiselevel_variable();
  // A constant or plain variable level leaves the list empty, which tells ensure_noisevector to
  // use the single fit_noise for every point.
  if (!noise.isconstant() && noise.attributes()) {
    if (noise.attributes() != ATTR_ARRAY) input_error("fit_noise is not a simple number or {} array");
    // The variable is bound to fit_noise, so the loop reads that global anew at each array step
    // and adds one level per step.
    array_iter rows;
    while (rows.next()) fit_noiselist().push_back(fit_noise);
  }
}

void ensure_noisevector(const korvex::BaseList<size_t>& row_lengths) {
  if (noise_built) return;
  size_t points = 0;
  for (size_t i = 0; i < row_lengths.size(); ++i) points += row_lengths(i);
  if (points == 0) throw korvex::InternalError("ensure_noisevector");
  korvex::List<double>& vector = fit_noisevector();
  const korvex::List<double>& levels = fit_noiselist();
  const size_t per_point = static_cast<size_t>(values_per_point());
  if (levels.empty()) {
    // An unspecified level becomes 1.0, which gives every point the same non-zero level.
    vector.create(static_cast<long>(fitsize(points)), fit_noise != 0.0 ? fit_noise : 1.0);
  } else {
    // Levels are matched to rows by position, so there must be one for each row.
    if (levels.size() != row_lengths.size()) input_error("Noise specification doesn't match data set");
    for (size_t i = 0; i < levels.size(); ++i)
      if (levels(i) == 0.0) input_error("Zero noise level detected");
    // The level of every point, taken through the mask as the data are.
    korvex::List<double> point_levels;
    // Levels are expanded over all points first because mask indices count unselected points too.
    // Row lengths 3 and 2 with levels 0.1 and 0.2 give 0.1, 0.1, 0.1, 0.2, 0.2; a mask of 1, 4
    // with two values per point then yields 0.1, 0.1, 0.2, 0.2.
    point_levels.reserve(points);
    for (size_t r = 0; r < row_lengths.size(); ++r)
      for (size_t j = 0; j < row_lengths(r); ++j) point_levels.push_back(levels(r));
    const korvex::List<size_t>& mask = fit_mask();
    const size_t selected = mask.empty() ? points : mask.size();
    vector.create(static_cast<long>(selected * per_point));
    for (size_t i = 0; i < selected; ++i) {
      const double level = point_levels(mask.empty() ? i : mask(i));
      for (size_t k = 0; k < per_point; ++k) vector(i * per_point + k) = level;
    }
  }
  // Set only once the vector is complete, so a call that throws earlier does not leave it marked
  // as built.
  noise_built = true;
  if (fit_verbosity() == 2) std::cout << "Noise vector: " << vector << '\n';
}

void reset_fit_data() {
  fit_datasets().clear();
  fit_datastates().clear();
  fit_datastore() = DataStore();
  fit_residuals() = DataStore();
  fit_mask().create(0);
  fit_noiselist().create(0);
  fit_noisevector().create(0);
  fit_normalisation = nullptr;
  fit_noise = 0.0;
  sw_record().clear();
  np_record().clear();
  // Without this the guarded functions would return at once and leave the lists emptied above
  // unfilled for the next fit.
  sizes_checked = noise_built = noiselist_made = noise_parsed = false;
}
