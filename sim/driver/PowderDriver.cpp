// The powder and parallel loop.
#include "sim/driver/PowderDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <sstream>
#include <vector>

#include "korvex/MultiIterator"
#include "korvex/Timers"
#include "korvex/list_print"
#include "korvex/printtime"
#include "sim/driver/DataSet.h"
#include "sim/driver/ProfileReport.h"
#include "sim/driver/ProfileTable.h"
#include "sim/driver/ProgramStacks.h"
#include "sim/driver/ProgressIndicator.h"
#include "sim/driver/PulseProgram.h"
#include "sim/driver/RunCalculation.h"
#include "sim/driver/SpinsysBlock.h"
#include "sim/driver/WorkerSums.h"
#include "sim/input/ArrayIterator.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/HistogramMaker.h"
#include "sim/input/LogFiles.h"
#include "sim/input/Options.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/DataStore.h"
#include "sim/processing/ProcessCommand.h"
#include "sim/state/AcquisitionState.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CalculationState.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/HamiltonianChoice.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/NamedTimers.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/SpinsysState.h"
#include "sim/state/TransitionsLog.h"
#include "sim/state/Workers.h"

size_t total_orientations = 0;
bool gamma_changed = false;

namespace {

// The estimate is given once the wall clock passes this, if it exceeds estimate_threshold.
constexpr double estimate_delay = 2.5;
constexpr double estimate_threshold = 10.0;

struct driver_state {
  DataStore step;          // one step's values, zeroed before each step
  DataStore chunk;         // the plain sum of the steps of the current chunk, in step order
  DataStore accumulation;  // the structure of the summed data set
  dd_sum sums;             // this process's sum of its chunks
  // This process's share of a parallel run, over the chunks it takes.
  timespec work_start = {0, 0};
  size_t work_steps = 0;  // of the whole run
  size_t work_done = 0;
  bool work_estimating = false;
  bool work_reserved = false;
  korvex::List<size_t> sum_dimensions;
  korvex::Euler last;
  bool last_valid = false;
  // The fragments were laid out once the pulse generators existed: a new Hamiltonian then
  // leaves the layouts as they are (events whose durations change flag their own fragments).
  bool laid_out = false;
  bool per_step = false;  // initialproc runs on each step
  timespec wall_start = {0, 0};
};

driver_state& state() {
  static auto& s = *new driver_state;
  return s;
}

std::vector<korvex::BaseWarning*>& orientation_warnings() {
  static auto& list = *new std::vector<korvex::BaseWarning*>;
  return list;
}

ThreadWarning<korvex::Failed>& explicit_gamma_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Gamma angle is being integrated explicitly.  Consider using 3-angle sets, such as the "
      "builtin 3zcw sets, in place of setting gamma_angles.",
      &program_warning_once, 3);
  return w;
}

double wall_seconds_since(const timespec& start) {
  timespec now;
  korvex::read_wall_clock(now);
  korvex::timespec_subtract(now, start);
  return korvex::timespec_to_seconds(now);
}

size_t sum_positions() {
  size_t n = 1;
  for (size_t i = 0; i < dimensions().sum_ns.size(); i++) n *= dimensions().sum_ns(i);
  return n ? n : 1;
}

// sum_position and sum_indices for the flat position.
void set_sum_position(size_t position) {
  dimensions().sum_position = static_cast<int>(position);
  if (dimensions().sum_ns.empty()) return;
  const korvex::MultiIterator iterator(dimensions().sum_ns);
  iterator.tuple_at(dimensions().sum_indices, position);
}

void print_sum_position(const char* lead) {
  std::cout << lead;
  for (size_t i = 0; i < dimensions().sum_indices.size(); i++)
    std::cout << (i ? " " : "") << dimensions().sum_indices(i);
  std::cout << '\n';
}

// A data set with values to sum (a cleared one holds no rows).
bool has_points(const DataStore& data) { return !data.empty() && data.row().size() > 0; }

// Zeroes data, shaped as the result.
void clear_like(DataStore& data, const DataStore& result) {
  if (data.empty() || !data.same_structure(result)) {
    data.duplicate_structure(result);
    data.states() = result.states();
  }
  data = korvex::complex(0.0);
}

// The steps are summed plainly, in step order, within chunks that the step count alone
// fixes, and the chunks' sums in double-double across chunks and processes: any number of
// workers, taking any chunks, gives the bits of a serial run.
void start_chunk(const DataStore& result) { clear_like(state().chunk, result); }

void end_chunk() {
  driver_state& s = state();
  s.sums.add(s.chunk.row());
}

// One step into the chunk's sum: computed straight into it, or, when initialproc holds
// commands, on the zeroed step data set, processed and then added.
void compute_step(MasterObj& master, const DataStore& result, size_t orientation) {
  driver_state& s = state();
  if (!s.per_step) {
    calculate_orientation(master, s.chunk, orientation);
    return;
  }
  clear_like(s.step, result);
  calculate_orientation(master, s.step, orientation);
  apply_procstacks(initialproc_stacks(), s.step);
  s.chunk += s.step;
}

void start_sums(const DataStore& result) {
  driver_state& s = state();
  s.sums.reset(has_points(result) ? result.row().size() : 0);
}

// Workers are silent unless -debug raised the verbose level.
void silence_worker() {
  if (verbose_level > 1) return;
  verbose_level = 0;
  silent = true;
  set_warning_kinds(1);
}

void run_parallel(MasterObj& master, DataStore& result, size_t nsteps, bool& all_processes) {
  driver_state& s = state();
  korvex::Fork_controller& controller = *parallel_controller();
  if (orientation_set().reverse) reverse_ignored_warning().raise();
  if (nsteps / (3 * nworkers) == 0 && nsteps % nworkers) {
    char extra[100];
    std::snprintf(extra, sizeof extra, " (Integration steps: %zu, workers: %zu)", nsteps,
                  nworkers);
    uneven_split_warning().raise(extra);
  }
  // The steps are dealt out on demand, a chunk at a time.
  const size_t chunk = powder_chunk_steps(nsteps);
  if (verbose & VER_POWDER)
    std::cout << "Using chunks of " << chunk << " orientation(s) over " << nworkers
              << " workers to integrate " << nsteps << " powder orientations\n";
  s.accumulation.duplicate_structure(result);
  start_sums(result);
  korvex::read_wall_clock(s.work_start);
  s.work_steps = nsteps;
  s.work_done = 0;
  s.work_reserved = nochecks;
  flush_histogram_log();
  controller.start();
  iscontroller = controller.ismaster();
  if (!iscontroller) silence_worker();
  s.work_estimating = !silent;
  all_processes = false;
  controller.run_in_chunks(master, nsteps, chunk);
  sum(controller, result, s.accumulation, s.sums);
}

void run_serial(MasterObj& master, DataStore& result, size_t npositions, size_t norientations) {
  driver_state& s = state();
  if (option_parallel == 2) serial_fallback_warning().raise();
  const bool quiet = silent || (verbose & VER_GEN) || ((verbose & VER_PROFILE) && verbose_level > 1);
  progress_indicator progress(quiet ? -1.0 : estimate_delay, std::cout);
  const size_t nsteps = npositions * norientations;
  bool estimating = !silent && nsteps >= 2;
  start_sums(result);
  const size_t chunk = powder_chunk_steps(nsteps);
  for (size_t p = 0; p < npositions; p++) {
    set_sum_position(p);
    if (npositions > 1 && (verbose & VER_GEN)) print_sum_position("Sum array position: ");
    hamiltonian_update_flag = true;
    for (size_t i = 0; i < norientations; i++) {
      progress.tick();
      const size_t k = p * norientations + i;
      if (!has_points(result)) {
        calculate_orientation(master, result, i);
      } else {
        if (k % chunk == 0) start_chunk(result);
        compute_step(master, result, i);
        if ((k + 1) % chunk == 0 || k + 1 == nsteps) end_chunk();
      }
      if (!estimating) continue;
      const double t = wall_seconds_since(s.wall_start);
      if (t <= estimate_delay) continue;
      estimating = false;
      const size_t done = p * norientations + i + 1;
      const double estimate = static_cast<double>(nsteps) * t / static_cast<double>(done);
      if (estimate > estimate_threshold) write_serial_estimate(std::cout, done - 1, nsteps, t, estimate);
    }
  }
  if (has_points(result)) s.sums.round(result.row());
  progress.finish();
}

void record_result_shape(const DataStore& result) {
  if (result.empty()) {
    result_points = 0;
    result_row_lengths.create(0);
    return;
  }
  result_points = result.row().size();
  result.row_lengths(result_row_lengths);
}

void report_lost_histogram() {
  if (lost_histogram_counts.empty()) return;
  ThreadWarning<korvex::Failed>& warning = lost_intensity_warning();
  if (warning.effective_type() == 0) return;
  std::ostringstream extra;
  extra << ": number lost: " << lost_histogram_counts << "\t sum: " << lost_histogram_intensity;
  warning.raise(extra.str().c_str());
}

// Without spin system only initialproc can give the data set values.
void run_without_spin_system(DataStore& result) {
  // The processing blocks are all there is to run, and they need a data set.
  if (np_points < 1 && !isirregular())
    block_input_error("par", "np not set in the par block (the processing needs a data set)");
  prepare_data_set(result);
  if (!state().per_step) return;
  create_parameter_table();
  calculation_phase = 2;
  DataStore& step = state().step;
  const size_t npositions = sum_positions();
  for (size_t p = 0; p < npositions; p++) {
    set_sum_position(p);
    if (npositions > 1 && (verbose & VER_GEN)) print_sum_position("Sum array position: ");
    clear_data_set(step);
    apply_procstacks(initialproc_stacks(), step);
    result += step;
  }
}

}  // namespace

ThreadWarning<korvex::Failed>& reverse_ignored_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "-reverse flag being ignored e.g. during parallel powder averaging", &program_warning_once, 3);
  return w;
}

ThreadWarning<korvex::Failed>& uneven_split_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Number of parallel workers does not divide evenly into number of integration steps",
      &program_warning, 3);
  return w;
}

ThreadWarning<korvex::Failed>& serial_fallback_warning() {
  static auto& w = *new ThreadWarning<korvex::Failed>(
      "Not using parallelisation as fewer summation steps than processors", &program_warning_once,
      3);
  return w;
}

void register_orientation_warning(korvex::BaseWarning& warning) {
  warning.type(4);
  orientation_warnings().push_back(&warning);
}

void reset_orientation_warnings() {
  std::vector<korvex::BaseWarning*>& list = orientation_warnings();
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->reset();
}

void write_serial_estimate(std::ostream& ostr, size_t index, size_t total, double seconds,
                           double estimate) {
  ostr << "First ";
  if (index == 0)
    ostr << "orientation";
  else
    ostr << (index + 1) << " orientations";
  ostr << " (out of " << total << " total summation steps) " << (index == 0 ? "has" : "have")
       << " taken " << seconds << " seconds.  Total estimated calculation time: ";
  korvex::printtime(ostr, 2, estimate);
  ostr << '\n';
}

void write_worker_estimate(std::ostream& ostr, size_t done, size_t total, double seconds,
                           double estimate) {
  ostr << done << " summation step(s) (out of " << total << ") " << (done == 1 ? "has" : "have")
       << " taken " << seconds << " seconds.  Total estimated CPU time: ";
  korvex::printtime(ostr, 2, estimate);
  ostr << '\n';
}

void get_orientation(korvex::Euler& angles, double& weight, size_t index, int verbose_mask) {
  angles.gamma = gamma_zero;
  const korvex::PowderMethod* method = powder_method();
  if (method) {
    if (orientation_set().reverse) index = method->size() - index - 1;
    korvex::Euler sampled = angles;
    method->index_to_orientation(sampled, weight, index);
    // Arrayed single orientations are rows of their own, not crystallites of one powder:
    // each has weight 1, as a single orientation has.
    const orientation_set_state& set = orientation_set();
    if (set.powder_array && set.method == POWDER_NONE) weight = 1.0;
    if (weight < 0.0) {
      write_thread_prefix(std::cerr) << "Powder orientation " << index
                                     << " returned -ve scale factor: " << sampled << ' ' << weight
                                     << '\n';
      error_exit(3);
    }
    angles.alpha = sampled.alpha;
    angles.beta = sampled.beta;
    // A single orientation gives all three angles.
    if (method->angles() == 3 || method->angles() == 0) angles.gamma = gamma_zero + sampled.gamma;
  }
  i_orientation = static_cast<int>(index) + 1;  // counted from 1
  if (verbose_mask & VER_POWDER) {
    std::cout << "Orientation: " << angles;
    if (verbose_level > 1) std::cout << " (" << weight << ')';
    std::cout << '\n';
  }
  orientation_alpha = angles.alpha;
  orientation_beta = angles.beta;
  orientation_gamma = angles.gamma;
}

void update_gamma(double gamma) {
  if (spin_rate == 0.0) return;
  if (verbose & VER_GEN) {
    std::cout << "Updating gamma angle: ";
    if (gamma_changed)
      std::cout << gamma * degrees_per_radian << " degrees\n";
    else
      std::cout << "No\n";
  }
  if (gamma_changed) {
    flush_level = 1;
    if (masterobjp) masterobjp->rotor_phase(gamma);
  }
}

// Angles and weight of the orientation, noting which of them changed since the last one
// (an arrayed orientation is taken row by row instead).
static void take_orientation(korvex::Euler& angles, double& weight, size_t orientation) {
  driver_state& s = state();
  gamma_changed = false;
  if (orientation_set().powder_array) {
    gamma_changed = true;
    hamiltonian_update_flag = true;
  } else if (powder_method()) {
    get_orientation(angles, weight, orientation, verbose);
    current_gamma = angles.gamma;
    if (s.last_valid) {
      if (angles.alpha != s.last.alpha || angles.beta != s.last.beta) hamiltonian_update_flag = true;
      if (angles.gamma != s.last.gamma) gamma_changed = true;
    } else {
      hamiltonian_update_flag = true;
      gamma_changed = true;
      s.last_valid = true;
    }
    s.last = angles;
  }
  if (verbose & VER_GEN)
    std::cout << "Powder alpha: " << angles.alpha * degrees_per_radian
              << "  beta: " << angles.beta * degrees_per_radian << '\n';
}

// The row's orientation when the orientations are arrayed, and what the row must recompute.
static void set_up_row(korvex::Euler& angles, double& weight, size_t row) {
  if (verbose & VER_GEN) reset_orientation_warnings();
  if (orientation_set().powder_array) {
    get_orientation(angles, weight, row, verbose);
    current_gamma = angles.gamma;
    save_orientation_parameters(angles, row);
    hamiltonian_update_flag = true;
  }
  if (dimensions().minimalupdating == 0) {
    gamma_changed = true;
    hamiltonian_update_flag = true;
    flush_level = 3;
  }
  if (dimensions().data_dimension_count > 2 && (verbose & VER_GEN)) {
    std::cout << "2D position: ";
    for (size_t i = 0; i < dimensions().array_index.size(); i++)
      std::cout << (i ? " " : "") << dimensions().array_index(i);
    std::cout << '\n';
  }
}

// Rebuilds the Hamiltonian when anything it depends on changed, else only turns the rotor to
// the current gamma; raises the flush level to match.
static void update_hamiltonian(MasterObj& master) {
  update_named_matrices(false);
  if (verbose & VER_GEN)
    std::cout << "Updating Hamiltonian: " << (hamiltonian_update_flag ? "Yes\n" : "No\n");
  if (dimensions().row_changed) {
    save_row_parameters();
    master.update();
  }
  // A rotor angle set by the pulse program holds for the rest of that program: every
  // orientation and row starts again from the angle of par.
  if (have_spin_system() && master.set_rotor_angle(::rotor_angle)) hamiltonian_update_flag = true;
  if (hamiltonian_update_flag) {
    driver_state& s = state();
    update_interactions();
    master.recreate_Hs();
    hamiltonian_update_flag = false;
    flush_level = std::max(flush_level, s.laid_out ? 2 : 3);
    s.laid_out = true;
  } else {
    update_gamma(current_gamma);
  }
}

// Flushes the propagator caches to the flush level and returns the pulse sequence of the row
// (the rows take the sequences in turn; null when there is none).
static actionstack_t* flush_caches_for_row(std::vector<actionstack_t>& blocks, size_t row) {
  jitter_sampler().reset();
  if (verbose & VER_GEN) std::cout << "Global propagator flush level: " << flush_level << '\n';
  flush_sequence_caches(flush_level);
  actionstack_t* block = nullptr;
  if (blocks.size() == 1)
    block = &blocks.front();
  else if (blocks.size() > 1)
    block = &blocks[row % blocks.size()];
  if (block) block->flush(flush_level);
  return block;
}

// Gamma angles integrated by running the pulse program once per angle: 1 under gamma-COMPUTE,
// which integrates gamma within each acquisition.
static int explicit_gamma_steps() {
  return (acquisition().gamma_compute_steps != 0 || gamma_angles < 1) ? 1 : gamma_angles;
}

// Runs the pulse program once per gamma step, the rotor turned to each angle in turn.
static void run_gamma_steps(MasterObj& master, actionstack_t* block, DataStore& target,
                            int gamma_steps) {
  const double gamma0 = orientation_gamma;
  for (int j = 0; j < gamma_steps; j++) {
    double gamma = gamma0;
    if (j > 0) {
      gamma = gamma0 + orientation_set().gamma_range * j / gamma_steps;
      gamma_changed = true;
      orientation_gamma = gamma;
      update_gamma(gamma);
      if (block) block->flush(1);
    }
    current_gamma = gamma;
    if (verbose & VER_GEN) {
      std::cout << "Gamma angle: " << gamma * degrees_per_radian << " degrees\n";
      if (spin_rate != 0.0)
        std::cout << "Rotor phase at t=0: " << master.phase(0.0) * degrees_per_radian << " degrees\n";
    }
    reset_channel_sequences();
    run_pulse_program(master, block, target);
  }
  orientation_gamma = gamma0;
  // The next row starts again from the first gamma angle.
  if (gamma_steps > 1) {
    current_gamma = gamma0;
    gamma_changed = true;
  }
}

void calculate_orientation(MasterObj& master, DataStore& target, size_t orientation) {
  current_data_set(target);
  double weight = 1.0;
  korvex::Euler angles(orientation_alpha, orientation_beta, orientation_gamma);
  take_orientation(angles, weight, orientation);
  if (weight == 0.0) return;

  std::vector<actionstack_t>& blocks = pulse_sequences();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) it->reset();
  profile_table* const profile = current_profile_table();
  const size_t position =
      dimensions().sum_position < 0 ? 0 : static_cast<size_t>(dimensions().sum_position);
  array_iter rows;
  while (rows.next()) {
    next_log_row();  // log entries of this row are named <base>_<row>_<entry>
    const size_t row = static_cast<size_t>(dimensions().row_index);
    korvex::accumulating_timer<korvex::cpu_clock>* const row_timer =
        profile ? &(*profile)(position, row) : nullptr;
    if (row_timer) row_timer->enter();
    // The set-up of the row is timed apart from its pulse program.
    korvex::accumulating_timer<korvex::cpu_clock>* const setup = profiled_setup_timer();
    if (setup) setup->enter();
    set_up_row(angles, weight, row);
    update_hamiltonian(master);
    actionstack_t* const block = flush_caches_for_row(blocks, row);
    const int gamma_steps = explicit_gamma_steps();
    weight_orientation = weight / gamma_steps;
    if (gamma_steps > 1) explicit_gamma_warning().raise();
    gamma_changed = false;
    flush_level = 0;
    if (setup) setup->leave();
    run_gamma_steps(master, block, target, gamma_steps);
    if (have_logfile()) flush_all_logfiles();
    if (row_timer) row_timer->leave();
  }
  if ((verbose & VER_PROFILE) && verbose_level > 1) {
    std::cout << "Resource profile after orientation " << (orientation + 1) << '\n';
    profile_report(true);
  }
}

void powder_work(MasterObj& master, size_t start, size_t end, size_t process) {
  driver_state& s = state();
  const korvex::PowderMethod* method = powder_method();
  const size_t norientations = (method && !orientation_set().powder_array) ? method->size() : 1;
  if (end < start) throw korvex::InternalError("MasterObj: end orientation before start orientation!");
  if (verbose & VER_POWDER)
    std::cout << "Process " << process << " computing summation steps " << (start + 1) << " to "
              << end << " (out of " << norientations << ")\n";
  // The estimate is of this process's share, the steps of the run over the processes.
  const size_t nsteps = std::max<size_t>(1, s.work_steps / (nworkers ? nworkers : 1));
  const DataStore& shape = s.accumulation;
  if (has_points(shape)) start_chunk(shape);
  for (size_t k = start; k < end; k++) {
    const size_t orientation = k % norientations;
    if (orientation == 0 || k == start) {
      set_sum_position(k / norientations);
      hamiltonian_update_flag = true;
      if (verbose & VER_GEN) {
        std::cout << "Process " << process;
        print_sum_position(" working on sum array position: ");
      }
    }
    if (!has_points(shape)) {
      DataStore none;
      calculate_orientation(master, none, orientation);
    } else {
      compute_step(master, shape, orientation);
    }
    s.work_done++;
    if (!s.work_reserved && has_points(shape)) {
      if (!reserve(*parallel_controller(), 2 * shape.row().size()))
        throw korvex::Failed(
            "Pre-allocation of shared memory for data failed (trying reducing set size / number "
            "of processors)");
      s.work_reserved = true;
    }
    if (!s.work_estimating) continue;
    const double t = wall_seconds_since(s.work_start);
    if (t <= estimate_delay) continue;
    const size_t done = s.work_done;
    const double estimate = static_cast<double>(std::max(nsteps, done)) * t / static_cast<double>(done);
    if (estimate > estimate_threshold) {
      write_worker_estimate(std::cout, done, std::max(nsteps, done), t, estimate);
      s.work_estimating = false;
    }
  }
  if (has_points(shape)) end_chunk();
}

void refuse_non_finite_calculation() {
  const char* const message =
      "the calculation gave a value that is not a finite number (NaN or infinity): check the "
      "sizes of the interactions, frequencies and times";
  // The result cannot say which value overflowed: the spin system's block is named, whose
  // interactions are the usual cause.
  const std::string position = parser_blockposition("spinsys");
  if (interactive_optimisation || position.empty()) throw korvex::Failed(message);
  print_thread_prefix(std::cerr) << "At " << position << " (the spin system): " << message << '\n';
  error_exit(4);
}

void check_finite_result(const DataStore& result) {
  if (result.empty()) return;
  const korvex::BaseList<korvex::complex> values = result.row();
  for (size_t k = 0; k < values.size(); k++)
    if (!std::isfinite(values(k).real()) || !std::isfinite(values(k).imag()))
      refuse_non_finite_calculation();
}

void run_calculation(MasterObj& master, DataStore& result, int verbose_mask, bool all_processes) {
  driver_state& s = state();
  calculation_phase = 1;
  i_evaluation++;
  if (verbose & VER_GEN) std::cout << "Incrementing evaluation index to " << i_evaluation << '\n';
  s.per_step = false;
  for (const procstack_t& stack : initialproc_stacks())
    if (!stack.empty()) s.per_step = true;
  korvex::read_wall_clock(s.wall_start);
  korvex::stopwatch<korvex::cpu_clock> cpu;
  bool parallel = false;
  size_t nsteps = 0;
  if (!have_spin_system()) {
    run_without_spin_system(result);
  } else {
    reset_orientation_warnings();
    create_powder_method();
    total_orientations = powder_method()->size();
    if (verbose & VER_POWDER) std::cout << "Powder orientations: " << total_orientations << '\n';
    create_parameter_table();
    calculation_phase = 2;
    const size_t npositions = sum_positions();
    if (verbose & VER_PROFILE)
      ensure_profile_table(npositions, dimensions().array_loop ? dimensions().array_loop : 1);
    const size_t norientations = orientation_set().powder_array ? 1 : total_orientations;
    nsteps = npositions * norientations;
    prepare_data_set(result);
    lost_histogram_counts.create(0);
    lost_histogram_intensity.create(0);
    parallel = nworkers && !orientation_set().powder_array && nsteps >= nworkers;
    if (parallel) {
      ensure_parallel();
      run_parallel(master, result, nsteps, all_processes);
    } else {
      run_serial(master, result, npositions, norientations);
    }
  }
  if (iscontroller) {
    if (nsteps > 1 && (verbose_mask & VER_GEN)) {
      std::cout << "Time elapsed: " << cpu.elapsed() << " s\n";
      if (parallel) std::cout << "Wall clock time: " << wall_seconds_since(s.wall_start) << " s\n";
    }
    report_lost_histogram();
  }
  dimensions().sum_position = -1;
  calculation_phase = 3;
  if (!iscontroller && !all_processes) return;
  set_array_loop();
  if (iscontroller) apply_procstacks(proc_stacks(), result);
  record_result_shape(result);
}
