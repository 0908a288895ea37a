// The block sequence and the run of the simulation program.
#include "sim/driver/BlockSequence.h"

#include <cassert>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "korvex/NMR/InversionGenerator"
#include "korvex/Warnings"
#include "korvex/list_print"
#include "sim/driver/AngleRangeCheck.h"
#include "sim/driver/DataSet.h"
#include "sim/driver/ProfileReport.h"
#include "sim/driver/ProfileTable.h"
#include "sim/driver/ProgramStacks.h"
#include "sim/driver/RunCalculation.h"
#include "sim/driver/RunStart.h"
#include "sim/driver/SpinsysBlock.h"
#include "sim/driver/StartUp.h"
#include "sim/fitting/FitDirectives.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/UserVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/input/Variable.h"
#include "sim/input/VariableListing.h"
#include "sim/processing/DataStore.h"
#include "sim/processing/ProcessOutput.h"
#include "sim/processing/ProcessPointwise.h"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessSystem.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/pulseq/ActionDirectAcq.h"
#include "sim/pulseq/PulseGenerators.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/AcquisitionOperators.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/Interaction.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/NamedMatrices.h"
#include "sim/state/NamedTimers.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/ReportOption.h"
#include "sim/state/RunHooks.h"
#include "sim/state/SpinsysState.h"
#include "sim/state/Workers.h"

handler_table& spinsys_directives() {
  // Filled once: a second initialise_spinsys_Factory would warn and forget which directives
  // were used.
  static handler_table& table = []() -> handler_table& {
    handler_table& directives = initialise_spinsys_Factory();
    directives["channels"] = par_t(parse_channels, false);
    add_pulseq_spinsys_directives(directives);
    return directives;
  }();
  return table;
}

void complete_par_directives() {
  handler_table& table = get_par_Factory();
  add_operator_directives(table);
  add_matrix_directives(table);
  add_spinning_directives(table);
  add_pulseq_par_directives(table);
  register_calculation_options();
}

namespace {

ThreadWarning<korvex::Failed>& main_warning(const char* text, korvex::BaseWarning& parent) {
  return *new ThreadWarning<korvex::Failed>(text, &parent, 3);
}

struct main_warnings_t {
  ThreadWarning<korvex::Failed>& profile = main_warning(
      "verbose profile of limited use with parallel execution; stats returned from control "
      "thread only",
      program_warning);
  ThreadWarning<korvex::Failed>& mzblocking = main_warning(
      "failed to build spin operators using expected blocking and so disabling mz blocking. You "
      "may be able to use the channels directive to selectively disable blocking e.g. for "
      "non-secular quadrupoles.",
      program_warning);
  ThreadWarning<korvex::Failed>& partitioning = main_warning(
      "failed to build spin operators with mz partitioning and so disabling it "
      "(-disable:partitioning)",
      program_warning);
  ThreadWarning<korvex::Failed>& mzsymmetry = main_warning(
      "mzsymmetry optimisation explicitly enabled in case where it is unlikely to be appropriate",
      program_warning);
  ThreadWarning<korvex::Failed>& no_direct_acquisition = main_warning(
      "no direct acquisition (missing acq in pulseq?) and so processing blocks will be skipped",
      program_warning_once);
  ThreadWarning<korvex::Failed>& nothing_to_do =
      main_warning("nothing to do - terminating!", program_warning);
  ThreadWarning<korvex::Failed>& no_save = main_warning(
      "no save command in processing.  This is probably a mistake!", program_warning_once);
  ThreadWarning<korvex::Failed>& spinning_without_interactions = main_warning(
      "no interactions specified but spin_rate is non-zero - static simulation would be much "
      "more efficient and MAS simulation may fail",
      program_warning);
};

main_warnings_t& main_warnings() {
  static auto& warnings = *new main_warnings_t;
  return warnings;
}

bool under(int category) { return verbose & category; }

void trace_parse(const char* text) {
  if (under(VER_PARSE)) parser_printcontext(std::cerr) << text;
}

// spinsys -> its table with the pulse-sequence directives
void parse_spinsys() { parse_block("spinsys", spinsys_directives(), true, false); }

void check_spin_system() {
  if (!spinsys().store)
    input_error("spinsys block failed to defined nuclei / Hamiltonian");
  if (under(VER_GEN)) print_spinsys(std::cout);
  // The couplings of a periodic system must agree with the translation between its cells.
  if (!nochecks && !spinsys().store->verify(std::cout, *spinsys().crystal, 0.1))
    input_error("Boundary conditions of periodic system incorrect");
  add_builtin_named_matrices();
}

void parse_par() {
  complete_par_directives();
  parse_par_block(false);
}

void print_blocked_nuclei() {
  std::cout << "Blocked nuclei: ";
  const korvex::List<size_t>& blocked_nuclei = spinsys().blocked_nuclei;
  if (blocked_nuclei.empty()) {
    std::cout << "none\n";
    return;
  }
  std::cout << blocked_nuclei << '\n';
}

bool has_single_spin_interactions() {
  for (const auto& entry : spinsys().store->singles_map())
    if (!entry.second.empty()) return true;
  return false;
}

// Any pair coupling, single-spin interaction or quadrupole coupling in the store.
bool has_interactions() {
  const master_store& store = *spinsys().store;
  return !store.couplings_map().empty() || has_single_spin_interactions() ||
         !store.quadrupole_list().empty();
}

// The checks once the whole input was read (so that an input error anywhere is reported
// first): with crystal_file given, unless -nochecks, the symmetry of the orientation range
// (false when it fails) and the warning about spinning without interactions.
bool check_before_run() {
  if (nochecks || !have_spin_system() || !havekey(get_par_Factory(), "crystal_file")) return true;
  if (!check_orientation_range()) return false;
  if (spin_rate != 0.0 && !has_interactions()) main_warnings().spinning_without_interactions.raise();
  return true;
}

// The periodic calculation takes a chain of cells (one dimension, no permutation) of spins
// 1/2; other systems with cells are input errors at the cells line.
void check_periodic_system() {
  const spinsys_state& state = spinsys();
  const korvex::CrystalStructure& crystal = *state.crystal;
  if (crystal.ndims() > 1 || !crystal.permutation().empty())
    input_error_at(state.cells_position,
                   "periodic calculation (cells) supports one dimension of cells without permutation only; "
                   "-disable:periodic calculates the whole system");
  for (size_t k = 0; k < state.nspins; ++k)
    if ((*state.system)(k).deg() != 2)
      input_error_at(state.cells_position, std::string("periodic calculation (cells) needs spins 1/2, not ") +
                                               korvex::nucleus_label((*state.system)(k).nucleus()) +
                                               "; -disable:periodic calculates the whole system");
}

void create_master_with_spin_system() {
  korvex::List<size_t>& blocked_nuclei = spinsys().blocked_nuclei;
  if (option_mzblocking == 0) {
    blocked_nuclei.create(0);
    korvex::pulse180_blocking_warning.type(0);
  }
  if (under(VER_GEN)) print_blocked_nuclei();
  const bool periodic = havekey(spinsys_directives(), "cells") && option_periodic != 0;
  if (periodic) check_periodic_system();
  int flags = 0;
  // Block k standing for block N - k as well holds for a cell of one spin, whose ring the
  // reflection c -> -c maps onto itself; the couplings of a larger cell seldom keep that
  // symmetry, and under a time-dependent Hamiltonian the two blocks then give different
  // signals. There it is used only when asked for.
  if (periodic && (option_eigsymmetry == 2 || (option_eigsymmetry == 1 && spinsys().nspins == 1)))
    flags |= MASTER_EIGSYMMETRY;
  if (option_mzsymmetry == 2) {
    if (has_single_spin_interactions() || !spinsys().system->ishomonuclear())
      main_warnings().mzsymmetry.raise();
    flags |= MASTER_MZSYMMETRY;
  }
  if (option_partitioning != 0) flags |= MASTER_PARTITIONING;
  if (isclassicQ()) flags |= MASTER_CLASSICQ;
  report_option("periodic", "periodic", periodic);
  report_option("mzsymmetry", "mz eigenvalue symmetry", flags & MASTER_MZSYMMETRY);
  report_option("partitioning", "mz partitioning", flags & MASTER_PARTITIONING);
  if (periodic) report_option("eigsymmetry", "eigenvalue symmetry", flags & MASTER_EIGSYMMETRY);
  {
    // The structure of the Hamiltonians is fixed here, from the values of the first row: a
    // coupling that is zero there but not in later rows stands in with a value of its own
    // while the master is made, and gets its real value back after.
    std::vector<Interaction*> stand_ins;
    for (Interaction* interaction : spinsys().interactions)
      if (interaction->store_stand_in()) stand_ins.push_back(interaction);
    struct restore_values {
      const std::vector<Interaction*>& interactions;
      ~restore_values() {
        for (Interaction* interaction : interactions) interaction->rebuild();
      }
    } restore{stand_ins};
    const auto make_master = [&] {
      std::unique_ptr<MasterObj> made(
          new MasterObj(*spinsys().system, *spinsys().store, blocked_nuclei, flags, periodic));
      prepare_pulse_programs(*made);
      return made.release();
    };
    try {
      masterobjp = make_master();
    } catch (const korvex::Failed&) {
      if (blocked_nuclei.empty() && !(flags & MASTER_PARTITIONING)) throw;
      MasterObj* made = nullptr;
      if (!blocked_nuclei.empty()) {
        blocked_nuclei.create(0);
        main_warnings().mzblocking.raise();
        try {
          made = make_master();
        } catch (const korvex::Failed&) {
          if (!(flags & MASTER_PARTITIONING)) throw;
        }
      }
      // An operator that connects states of different mz partitions (a sum over two
      // nuclei, I1x + I2x) has no partitioned form: it is built whole.
      if (!made) {
        flags &= ~MASTER_PARTITIONING;
        option_partitioning = 0;
        main_warnings().partitioning.raise();
        made = make_master();
      }
      masterobjp = made;
    }
  }
  set_library_settings();
  check_eigenvalue();
  set_default_operators();
  if (!start_operator_spec || !detect_operator_spec)
    input_error_in_block("par",
                         "start_operator and/or detect_operator not set e.g. no default values in heteronuclear systems");
  // Known from here on, so the variable listing and the processing blocks see it.
  set_observe_frequency();
  register_run_variables();
  update_named_matrices(true);
  prepare_sequence_fragments();
}

void print_pulse_sequences() {
  const std::vector<actionstack_t>& sequences = pulse_sequences();
  for (size_t i = 0; i < sequences.size(); ++i) {
    std::cout << "Pulse sequence";
    if (sequences.size() > 1) std::cout << ' ' << (i + 1);
    std::cout << ":\n";
    print_command_list(std::cout, sequences[i].commands);
    std::cout << '\n';
  }
}

// pulseq -> one stack per block, or the default direct acquisition
void parse_pulse_sequences() {
  std::vector<actionstack_t>& sequences = pulse_sequences();
  for (;;) {
    // Read in place, so that the commands of a block that ends at an input error stay with
    // the program's state, as those of the blocks before it.
    if (!parse_pulseq_block(sequences.emplace_back())) {
      sequences.pop_back();
      break;
    }
  }
  if (sequences.empty()) {
    if (pulseq().nD_acquisition) input_error("nD sequences must define a pulseq block");
    actionstack_t stack;
    acquisition_count = 0;
    reset_direct_acquisition_state();
    register_direct_acquisition(false);
    stack.commands.push_back(new ActionDirectAcq(nullptr, 0.0, 0.0));
    stack.acqcount = acquisition_count;
    sequences.push_back(stack);
    if (under(VER_GEN)) std::cout << "Creating default direct acquisition\n";
  } else if (sequences.size() > 1) {
    if (pulseq().nD_acquisition)
      input_error("Can't define multiple pulseq blocks for nD acquisition");
    if (sequences.size() != dimensions().array_n0) {
      // Named at the first directive of the last block, the block one too many or the last
      // of too few; an empty block where it ended.
      const action_list& last = sequences.back().commands;
      if (!last.empty() && last(0)->position().known)
        last(0)->position().print(std::cerr << "At ") << ": ";
      else if (sequences.back().where.known)
        sequences.back().where.print(std::cerr << "At ") << ": ";
      std::cerr << "Number of pulse sequence blocks (" << sequences.size()
                << ") does not match rows in data set (" << dimensions().array_n0 << ")\n";
      error_exit(3);
    }
  }
  const int acquisitions = sequences.front().acqcount;
  for (const actionstack_t& stack : sequences)
    if (stack.acqcount != acquisitions)
      input_error_at(stack.where,
                     "Number of acquisition dimensions in different pulseq blocks must be the same");
  const int dimension_count = static_cast<int>(dimensions().acquisition_dimension_count);
  // One acq short of the dimensions is a program without acquisition; with an indirect
  // dimension its last acq would be taken for an evolution period and nothing acquired.
  if (dimension_count > 1 && acquisitions == dimension_count - 1 && !have_direct_acquisition()) {
    size_t first = 1;
    while (first < 4 && dimensions().increments_table[first - 1] == 0) first++;
    std::ostringstream message;
    message << "an indirect dimension makes this a " << dimension_count
            << "D data set: its pulse program needs " << dimension_count
            << " acq, the first ending the t1 evolution (increment k: k/sw1), the last acquiring "
            << "the FID; it has " << acquisitions;
    input_error_at(indirect_dimension_position(first), message.str());
  }
  if (acquisitions != dimension_count && acquisitions != dimension_count - 1) {
    std::cerr << "Number of acquisition dimensions (" << dimension_count
              << ") does not match number of acq's (" << acquisitions << ")\n";
    error_exit(3);
  }
  if (under(VER_GEN)) print_pulse_sequences();
}

void create_master() {
  if (have_spin_system()) {
    create_master_with_spin_system();
    parse_pulse_sequences();
  } else {
    trace_parse("Skipping parsing of pulseq (no spin system)\n");
    masterobjp = new MasterObj();
  }
}

void add_sign_reversal() {
  procstage_t& target = initialproc_stacks().empty() ? proc_stacks() : initialproc_stacks();
  if (target.empty()) target.emplace_back();
  for (procstack_t& stack : target) stack.push_front(new ProcessSignReverse(true));
}

// Saved first, so that the finalise commands (a system command that compresses it) find it.
void add_automatic_save() {
  const std::string file = input_name() + (frequency_domain_acquisition() ? ".spe" : ".fid");
  // It writes a file for each row of a data set of several points a row, numbered up to 999;
  // the rows are known now, long before the calculation would end.
  if (dimensions().array_n0 > max_row_files && np_points != 1)
    input_error_in_block(
        "par", "the automatic output " + file + " writes a file for each of the " +
                   std::to_string(dimensions().array_n0) + " rows of the data set, more than the " +
                   std::to_string(max_row_files) +
                   " it numbers: save the data in a finalise block (save <name> -simpson "
                   "or -matlab writes one file)");
  procstage_t& finalise = finalise_stacks();
  if (finalise.empty()) finalise.emplace_back();
  finalise.front().push_front(new ProcessSave(file.c_str(), SAVE_SIMPLOT));
}

// Whether a stage holds a command that changes or writes the data set: anything but echo,
// log_file and system, which leave the automatic save in place.
bool stage_processes(const procstage_t& stage) {
  for (const procstack_t& stack : stage)
    for (const ProcessCommand* command : stack)
      if (!dynamic_cast<const ProcessEcho*>(command) &&
          !dynamic_cast<const ProcessLogFile*>(command) &&
          !dynamic_cast<const ProcessSystem*>(command))
        return true;
  return false;
}

bool stage_saves(const procstage_t& stage) {
  for (const procstack_t& stack : stage)
    for (const ProcessCommand* command : stack)
      if (dynamic_cast<const ProcessSave*>(command)) return true;
  return false;
}

// Processing commands without a save write nothing; the automatic save is only for inputs
// without processing. A fit or optimisation reports its results itself.
void check_results_saved() {
  if (!have_spin_system() || run_hook) return;
  if (stage_saves(initialproc_stacks()) || stage_saves(proc_stacks()) ||
      stage_saves(finalise_stacks()))
    return;
  main_warnings().no_save.raise();
}

void print_stage(const procstage_t& stage, const char* title) {
  if (!stage.empty()) print_processing_stage(std::cout, stage, title);
}

// initialproc proc optimise finalise -> the processing stages; true when any has a command
bool parse_processing() {
  trace_parse("Trying to parse proc blocks\n");
  if (have_spin_system() && !have_direct_acquisition()) {
    trace_parse("Skipping parsing of proc/finalise\n");
    main_warnings().no_direct_acquisition.raise();
    return false;
  }
  bool have_processing = false;
  size_t groups = 0;
  if (parse_processing_stage(initialproc_stacks(), groups, "initialproc", get_proc_Factory(), true))
    have_processing = true;
  if (parse_processing_stage(proc_stacks(), groups, "proc", get_proc_Factory(), false))
    have_processing = true;
  bool processes = stage_processes(initialproc_stacks()) || stage_processes(proc_stacks());
  if (!initialproc_stacks().empty() && option_mergeprocessing != 0)
    report_option("mergeprocessing", "merge processing blocks",
                  merge_procstacks(initialproc_stacks(), proc_stacks()));
  if (have_spin_system()) add_sign_reversal();
  trace_parse("Trying to parse optim block\n");
  parse_optimise_block();
  if (post_optimise_hook) post_optimise_hook();
  if (parse_processing_stage(finalise_stacks(), groups, "finalise", get_finalise_Factory(), false))
    have_processing = true;
  processes = processes || stage_processes(finalise_stacks());
  if (!processes && have_spin_system()) {
    add_automatic_save();
    have_processing = true;
  } else {
    check_results_saved();
  }
  if (under(VER_GEN)) {
    print_stage(initialproc_stacks(), "Per-spectrum processing (initialproc)");
    print_stage(proc_stacks(), "Processing (proc)");
    print_stage(finalise_stacks(), "Finalisation (finalise)");
  }
  return have_processing;
}

void print_variables() {
  print_variable_listing();
  if (verbose_level > 1) {
    if (!array_links().empty()) {
      std::cout << "\nArrayed/summed parameters: " << array_links().size() << '\n';
      for (const Variable& link : array_links()) std::cout << link << '\n';
    }
    if (!expression_links().empty()) {
      std::cout << "\nExpressions:\n";
      for (const Variable& link : expression_links()) std::cout << link << "\n\n";
    }
  }
}

void finish_input() {
  parser_checkfinished();
  if (under(VER_GEN)) print_variables();
}

void print_warning_totals() {
  const size_t total = korvex::warning_root.count() + korvex::error_warning_root.count() +
                       program_warning.count() + program_warning_once.count();
  std::cout << "\nTotal warnings: " << total << " \tMajor: " << korvex::error_warning_root.count()
            << '\n';
}

// The run, finalise, the closing reports; the exit status.
int run_and_finish() {
  find_named_timer("Initialise/global")->timer().leave();
  assert(masterobjp != nullptr);
  if (!masterobjp) throw korvex::InternalError("masterobjp!=__null");
  if (pre_run_hook) pre_run_hook(*masterobjp);
  auto result = std::make_unique<DataStore>();
  if (!run_hook) run_hook = default_run;
  if (!run_hook(*masterobjp, *result)) return 4;
  if (iscontroller) {
    calculation_phase = 4;
    apply_procstacks(finalise_stacks(), *result);
    calculation_phase = 5;
  }
  run_end_of_run_hooks();
  if (under(VER_PROFILE)) {
    if (nworkers) main_warnings().profile.raise();
    if (iscontroller) {
      std::cout.precision(4);
      profile_report(false);
      if (const profile_table* table = current_profile_table()) table->print(std::cout, "ms", 1000.0);
    }
  }
  if (iscontroller && !nochecks) report_unused_variables();
  if (iscontroller && under(VER_GEN)) print_warning_totals();
  return save_failed() ? 4 : run_result_status;
}

}  // namespace

int run_block_sequence() {
  parse_spinsys();
  if (have_spin_system()) check_spin_system();
  parse_par();
  set_powder_array_rows();
  compute_array_dimensions();
  create_master();
  const bool have_processing = parse_processing();
  finish_input();
  if (!have_processing && !have_spin_system()) {
    main_warnings().nothing_to_do.raise();
    return 0;
  }
  // An orientation set that the Hamiltonian's symmetry does not allow: an input error.
  if (!check_before_run()) return 3;
  return run_and_finish();
}
