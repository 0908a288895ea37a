// Start-up of the simulation program.
#include "sim/driver/StartUp.h"

#include <cstring>
#include <iostream>

#include "korvex/NMR/PhaseModulation"
#include "korvex/NMR/RawMetaFID"
#include "korvex/NMR/RoundFunc"
#include "korvex/NMR/periodic_kernels"
#include "korvex/NMR/tensor_conventions"
#include "korvex/Random"
#include "korvex/Warnings"
#include "korvex/version"
#include "sim/driver/AutoOptimise.h"
#include "sim/driver/DataSet.h"
#include "sim/driver/HistogramDirectives.h"
#include "sim/driver/News.h"
#include "sim/driver/RunCalculation.h"
#include "sim/driver/SpinsysBlock.h"
#include "sim/fitting/FitDirectives.h"
#include "sim/input/CheckFlags.h"
#include "sim/input/Dimensions.h"
#include "sim/input/HistogramMaker.h"
#include "sim/input/LogFiles.h"
#include "sim/input/Options.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/UserVariables.h"
#include "sim/input/Variable.h"
#include "sim/processing/ProcessSave.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/pulseq/ActionCommand.h"
#include "sim/state/AcquisitionOptions.h"
#include "sim/state/CalculationOptions.h"
#include "sim/state/CrystalFile.h"
#include "sim/state/MainOptions.h"
#include "sim/state/MasterObj.h"
#include "sim/state/NamedTimers.h"
#include "sim/state/OrientationVariables.h"
#include "sim/state/PulseqSettings.h"
#include "sim/state/Workers.h"

// Takes the program from its command line to a parsed input file in separate steps that share one
// command_line record. start_program registers directives and options, first_pass reads the flags
// that must be known before the workers exist, and set_up_processes creates the workers and resets
// the options. second_pass then reads all flags and leaves the index of the input argument,
// apply_flags acts on the result, and read_input hands the input and its arguments to the parser.
// The two passes and apply_flags depend on this order, since each option reset discards earlier
// values.
const char* const expected_korvex_version = KORVEX_VERSION_TEXT;

namespace {

std::string name_text;

// read_input declares these to the parser before the input is read. A new block needs an entry
// here, and one in list_blocks to appear in the listing.
const char* const block_names[] = {"spinsys", "par",      "pulseq",  "initialproc",
                                   "proc",    "optimise", "finalise"};

void register_program_services() {
  install_driver_hooks();
  install_variable_tables();
  install_worker_services();
  register_par_directives();
  register_dimension_directives();
  register_logfile_directive();
  register_histogram_variables();
  register_processing_commands();
  register_spinsys_options();
  register_master_options();
  register_acquisition_options();
  // Handed over as a callback, not called here, unlike the other registrations.
  register_par_hook(register_driver_directives);
  register_pulseq_options();
  register_pulseq_directives();
  register_orientation_variables();
  register_crystal_file_directives();
  register_data_set_services();
  register_autoopt_directive();
  register_fit_directives();
}

bool begins_with_dash(const char* argument) { return argument[0] == '-'; }

}  // namespace

const std::string& input_name() { return name_text; }

void start_program() {
  // Comes first so that a library mismatch is met before anything is registered.
  check_library_version(korvex::version_text(), expected_korvex_version);
  create_named_timer("Initialise/global")->timer().enter();
  register_program_services();
  register_parallel_option();
  // Comes after the registrations so that the options they entered, parallel included, are given
  // their default as well.
  set_all_options(1);
}

void first_pass(command_line& line) {
  for (int i = 1; i < line.argc && begins_with_dash(line.argv[i]); ++i) {
    // The last argument lets unknown names pass, because the main options are registered only
    // later, in set_up_processes; second_pass reads the same flags again without it.
    if (!parse_enable_flag(line.argv[i], line.disable_seen, true)) parse_verbose_flag(line.argv[i]);
  }
}

const char* const qarvel_syntax =
    "Syntax: Qarvel [-help|-news|-version]|[-noshortcuts|-nochecks|-noexecute|-debug|"
    "-enable:<option>|-disable:<option>|-verbose[:<category>]|-qualify <string>|-silent|"
    "-randomise|-abort] <.in file>|- [<arguments>]";

const char* const qarvel_documents =
    "The input file, its blocks, directives, flags and options: docs/input-reference.md;\n"
    "the programs, their conventions and output files: README.md (in the korvex sources).\n";

void set_up_processes(command_line& line) {
  set_up_workers();
  std::vector<std::string>& stored = save_command_line();
  stored.assign(line.argv, line.argv + line.argc);
  register_main_options();
  // Covers the newly registered main options, but also puts back to 1 whatever first_pass changed.
  // second_pass must therefore follow, to apply the -enable and -disable flags again.
  set_all_options(1);
}

int second_pass(command_line& line) {
  line.noshortcuts = false;
  line.qualifier = nullptr;
  // An alias of the record's index, so on a normal return it already points at the input argument.
  int& i = line.index;
  for (i = 1; i < line.argc;) {
    const char* argument = line.argv[i];
    // A lone "-" means standard input, so it ends the flags like a file name does.
    if (!begins_with_dash(argument) || std::strcmp(argument, "-") == 0) break;
    ++i;
    if (std::strcmp(argument, "-help") == 0 || std::strcmp(argument, "--help") == 0) {
      std::cout << qarvel_syntax << '\n' << qarvel_documents;
      return 0;
    }
    if (std::strcmp(argument, "-news") == 0) {
      print_news();
      return 0;
    }
    if (std::strcmp(argument, "-version") == 0) {
      print_version();
      return 0;
    }
    if (match_flag(nochecks, argument, "nochecks") ||
        match_flag(line.noshortcuts, argument, "noshortcuts") ||
        match_flag(debug, argument, "debug") || match_flag(noexecute, argument, "noexecute") ||
        match_flag(abort_on_refusal, argument, "abort") || match_flag(silent, argument, "silent") ||
        match_flag(randomise, argument, "randomise"))
      continue;
    if (parse_enable_flag(argument, line.disable_seen)) continue;
    if (parse_verbose_flag(argument)) continue;
    if (std::strcmp(argument, "-qualify") == 0) {
      if (i >= line.argc) {
        std::cerr << "Missing argument: -qualify <string>\n";
        return 3;
      }
      // The next argument is taken as it stands, even if it begins with a dash. For "-qualify _a
      // run.in" the index goes from 1 to 2, the qualifier is "_a" and the index ends at 3, on the
      // input.
      line.qualifier = line.argv[i++];
      continue;
    }
    std::cerr << "Unknown flag: " << argument << '\n';
    return 3;
  }
  return -1;
}

// The flags have a fixed precedence: debug decides alone, then nochecks outranks silent, and the
// individual settings at the end apply only when none of the three is set.
void set_warning_policy() {
  if (debug) {
    set_warning_kinds(2);
    return;
  }
  variable_detail::const_attributes_warning().type(0);
  variable_detail::nonconst_attributes_warning().type(0);
  if (nochecks) {
    set_warning_kinds(0);
  } else if (silent) {
    set_warning_kinds(1);
  } else {
    korvex::asymmetry_warning().type(4);
    korvex::close_to_diagonal_warning().type(4);
    korvex::detail::sigma0_undefined_warning().type(4);  // met again for every orientation
    korvex::phasemodulation_warnings.type(4);
    korvex::sync_hint_warnings.type(4);
  }
}

int apply_flags(command_line& line) {
  if (randomise) korvex::reseed_randomly();
  if (line.noshortcuts) {
    if (!nochecks && line.disable_seen)
      std::cerr << "Warning: -disable flags redundant in presence of -noshortcuts\n";
    // Only options still at the default 1 are switched off; any other value is kept.
    for (auto& option : get_option_flags())
      if (*option.second == 1) *option.second = 0;
  }
  if (line.index >= line.argc) {
    std::cerr << qarvel_syntax << '\n';
    return 1;
  }
  if (nochecks && abort_on_refusal)
    std::cerr << "Warning: -abort unlikely to have an effect with -nochecks enable\n";
  // Level 3 also makes print_spinsys list the interaction store and the truncated kinds, which it
  // does above 1.
  verbose_level = debug ? 3 : 1;
  if (debug && noexecute) verbose = VER_PARSE;
  // Tested after the -noshortcuts loop so that it sees the final value of the option.
  if (option_cache == 0) global_cache().set_limit(0);
  echo_silent = silent;
  set_warning_policy();
  return -1;
}

void read_input(command_line& line) {
  const char* input = line.argv[line.index];
  // A missing qualifier becomes an empty string, because appending a null pointer to a std::string
  // is undefined.
  const char* qualifier = line.qualifier ? line.qualifier : "";
  if (std::strcmp(input, "-") != 0) {
    name_text = input;
    // The suffix goes before the qualifier is appended: "run.in" with "_a" gives "run_a".
    strip_suffix(name_text, ".in");
    name_text += qualifier;
    register_system_variable(*new SystemVariable<std::string>("name", name_text));
  }
  register_system_variable(*new SystemVariable<std::string>("qualifier", qualifier));
  // Counts what follows the input: "Qarvel -debug run.in 10 20" has argc 5 and index 2, so 2
  // arguments remain and $1 is "10".
  const int count = line.argc - line.index - 1;
  char* const* positional = line.argv + line.index + 1;
  if (count != 0 && positional[0][0] == '-')
    std::cerr << "Warning: $1 begins with - (" << positional[0] << ").  Misplaced flag?\n";
  for (const char* block : block_names) parser_declareblock(block);
  parser_init(input, count, positional);
}

void list_blocks() {
  parser_dumpblock("spinsys", true, false);
  parser_dumpblock("par", false, false);
  parser_dumpblock("pulseq", true, true);
  parser_dumpblock("initialproc", true, true);
  parser_dumpblock("proc", true, true);
  parser_dumpblock("optimise", true, false);
  parser_dumpblock("finalise", true, false);
}
