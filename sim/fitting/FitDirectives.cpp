// The fit, minimise and maximise directives, their tables and the optimise block.
#include "sim/fitting/FitDirectives.h"

#include <iostream>
#include <memory>

#include "korvex/Exceptions"
#include "sim/fitting/FitData.h"
#include "sim/fitting/FitMask.h"
#include "sim/fitting/FitObjectives.h"
#include "sim/fitting/FitRuns.h"
#include "sim/fitting/FitSettings.h"
#include "sim/fitting/FitVariableCommands.h"
#include "sim/fitting/FitVariables.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/ProgramServices.h"
#include "sim/input/SystemVariables.h"
#include "sim/input/ValueServices.h"
#include "sim/processing/ProcessStacks.h"
#include "sim/processing/ProcessWarnings.h"
#include "sim/state/RunHooks.h"

namespace fit_directives_detail {

// Turns fit, minimise and maximise lines into a list of commands and later runs that list.
// parse_fit and parse_minmax check the state in fitting() and pick a table: data-set words act at
// once, other words go through add_fitcommand, which appends the command it makes to
// fit_commandlist(). The first minimise or maximise also installs the run hook through
// replace_callback, and fit_run, one of the two hooks, calls run_fitcommands to execute the list
// in order. register_fit_directives has to come first, since it fills the tables that lead here.
FitCommand* no_command() { return nullptr; }

// The entries, shared by the tables that hold their keyword.
const fit_entry finish_entry{no_command, "finish\t - terminate interactive session"};
// Like finish and help, this uses a factory that makes no command: add_fitcommand returns on the
// null result, so the word is accepted but leaves the list as it was.
const fit_entry abort_entry{no_command, "abort\t - abort optimisation"};
const fit_entry help_entry{no_command, "help\t - display this help message"};
const fit_entry mask_entry{
    parse_fitmask,
    "mask [<indices set 1> <indices set 2>...|<column indices> [<row indices>]] [-exclude] - set data "
    "points to include in fitting (-exclude inverts selection).  Without arguments, remove mask"};
const fit_entry release_entry{parse_fitrelease, "release [<parameter>*]\t - release previously fixed parameter"};
const fit_entry constrain_entry{
    parse_fitconstrain,
    "constrain <parameter> [<min> -minimum|<max> -maximum|<min> <max>] - constrain minimum and/or maximum "
    "value of a parameter"};
const fit_entry unconstrain_entry{parse_fitunconstrain,
                                  "unconstrain [<parameter>*]\t - release constraints on all or specified parameters"};
const fit_entry method_entry{parse_fitmethod,
                             "method [-simplex|-gradient] [-randomise] [-real|-imag|-complex] [-no_eta_constraints] "
                             "set optimisation method and/or flags"};
const fit_entry fix_entry{parse_fitfix, "fix <parameter>\t - fix parameter value"};
const fit_entry set_entry{parse_fitset,
                          "set [<parameter> [<value>]] - set (or display) parameter value ('set' displays all "
                          "parameters)"};
const fit_entry normalise_entry{parse_fitnormalise,
                                "normalise|normalize [<to>] [-integral|-minmax|-abs]\t - normalise simulation and data before comparing"};
const fit_entry error_entry{parse_fiterror,
                            "error <parameter> [<value>]\t - set (or display) estimated error on parameter value"};
const fit_entry system_entry{parse_fitsystem, "system <command> \t - execute system command"};
const fit_entry precision_entry{parse_fitprecision, "precision [<machine eps>]\t - set (or display) machine precision"};
const fit_entry tolerance_entry{parse_fittolerance, "tolerance [<tolerance>]\t - set (or display) convergence tolerance"};
const fit_entry iterations_entry{
    parse_fititerations,
    "iterations [<iterations/evaluations>] - set (or display) maximum number of iterations/function evaluations"};
const fit_entry statistics_entry{parse_fitstatistics,
                                 "statistics [-release_constraints|-silent] - calculate 'fitting' statistics"};
const fit_entry fitrun_entry{parse_fitrun, "run\t - run fitting"};
// Has the same keyword as fitrun_entry but another factory; the table that holds the entry decides
// which kind of run a line makes.
const fit_entry minuitrun_entry{parse_minuitrun, "run\t - run optimisation"};
// Carries no help text, so code that prints the commands has to allow for a null help.
const fit_entry interactive_entry{parse_fitinteractive, nullptr};
const fit_entry sum_entry{parse_fitsum,
                          "sum [<column range> [<row range>]] - use sum of data set (or selected region) as "
                          "optimisation function"};
const fit_entry external_entry{parse_fitexternal,
                               "external <expression>\t - specify (externally parsed function) for optimisation"};

// A lambda without captures converts to the plain function pointer that fit_entry holds. It calls
// the parser for its effect and returns null, as no command is left to run later.
const fit_entry exp_entry{[]() -> FitCommand* {
                            parse_fitexp();
                            return nullptr;
                          },
                          nullptr};
const fit_entry add_entry{[]() -> FitCommand* {
                            parse_fitadd();
                            return nullptr;
                          },
                          nullptr};
const fit_entry noiselevel_entry{[]() -> FitCommand* {
                                   parse_fitnoise();
                                   return nullptr;
                                 },
                                 nullptr};

// Made on first use and not destroyed, so references to it stay valid until the program ends. It
// is given the address of the field in fitting(), where fit_run later stores the result.
SystemVariable<double*>& final_chisquared_variable() {
  static auto& variable =
      *new SystemVariable<double*>("final_chisquared", &fitting().final_chisquared, SYSVAR_FIXED);
  return variable;
}
SystemVariable<double*>& final_optimisation_variable() {
  static auto& variable = *new SystemVariable<double*>("final_optimisation",
                                                       &fitting().final_optimisation, SYSVAR_FIXED);
  return variable;
}

// The hook found in place by replace_callback, null if there was none.
postoptimise_hook_t previous_postparse = nullptr;

// Reached through post_optimise_hook, which replace_callback sets, so these registrations depend
// on a fit or optimisation having been set up. The earlier hook runs first and keeps its effect.
void optimise_postparse() {
  if (previous_postparse) previous_postparse();
  register_system_variable(final_optimisation_variable());
  register_system_variable(final_chisquared_variable());
}

bool callback_replaced = false;

}  // namespace fit_directives_detail

using namespace fit_directives_detail;

// The lambda builds the table on the first call and later calls share it. Unlike the optimise
// table it has mask and normalise, which concern the experimental data.
const fit_table& get_fit_Factory() {
  static const fit_table table = [] {
    fit_table made = make_keyword_table<fit_entry>();
    made["finish"] = finish_entry;
    made["abort"] = abort_entry;
    made["help"] = help_entry;
    made["mask"] = mask_entry;
    made["release"] = release_entry;
    made["constrain"] = constrain_entry;
    made["unconstrain"] = unconstrain_entry;
    made["method"] = method_entry;
    made["fix"] = fix_entry;
    made["set"] = set_entry;
    made["normalise"] = normalise_entry;
    // Second spelling of the same entry, so both words reach parse_fitnormalise.
    made["normalize"] = normalise_entry;
    made["error"] = error_entry;
    made["system"] = system_entry;
    made["tolerance"] = tolerance_entry;
    made["iterations"] = iterations_entry;
    made["statistics"] = statistics_entry;
    made["run"] = fitrun_entry;
    made["interactive"] = interactive_entry;
    return made;
  }();
  return table;
}

// Has precision, sum and external, which the fit table lacks: "minimise sum 1" is accepted, while
// "fit sum 1" fails as an unknown word.
const fit_table& get_optimise_Factory() {
  static const fit_table table = [] {
    fit_table made = make_keyword_table<fit_entry>();
    made["finish"] = finish_entry;
    made["abort"] = abort_entry;
    made["help"] = help_entry;
    made["release"] = release_entry;
    made["constrain"] = constrain_entry;
    made["unconstrain"] = unconstrain_entry;
    made["method"] = method_entry;
    made["fix"] = fix_entry;
    made["set"] = set_entry;
    made["error"] = error_entry;
    made["system"] = system_entry;
    made["precision"] = precision_entry;
    made["tolerance"] = tolerance_entry;
    made["iterations"] = iterations_entry;
    made["statistics"] = statistics_entry;
    made["run"] = minuitrun_entry;
    made["sum"] = sum_entry;
    made["external"] = external_entry;
    made["interactive"] = interactive_entry;
    return made;
  }();
  return table;
}

// Kept apart from the fit commands because parse_fit searches here first and applies another rule:
// these words are refused once a run has been created.
const fit_table& get_fitdata_Factory() {
  static const fit_table table = [] {
    fit_table made = make_keyword_table<fit_entry>();
    made["exp"] = exp_entry;
    made["add"] = add_entry;
    made["noiselevel"] = noiselevel_entry;
    return made;
  }();
  return table;
}

// Starts empty and is returned by non-const reference so that register_fit_directives can fill it.
handler_table& get_optimise_block_Factory() {
  static auto& table = *new handler_table;
  return table;
}

void register_fit_directives() {
  // The same handlers go into both tables, so a directive behaves alike in par and optimise. The 0
  // or 1 is the argument for parse_minmax, which lets one handler serve both words.
  for (handler_table* table : {&get_par_Factory(), &get_optimise_block_Factory()}) {
    (*table)["fit"] = par_t(parse_fit, true);
    (*table)["minimise"] = par_t(parse_minmax, 0, true);
    (*table)["maximise"] = par_t(parse_minmax, 1, true);
  }
  get_finalise_Factory()["fit"] = &ProcessStatistics_create;
  register_fit_save_flags();
  register_system_variable(noiselevel_variable());
  register_fit_variable = add_fitvariable;
  // Takes the current set, changes two members and puts it back; starting from an empty set would
  // drop the services installed by others.
  par_services services = get_par_services();
  services.np_from_data = set_np_from_data;
  services.sw_from_data = set_sw_from_data;
  set_par_services(services);
}

void parse_fit() {
  if (fitting().interactive_requested)
    input_error("Can't add new fit directives after interactive");
  // OPTIMISE_NONE passes, so a first fit line is accepted. After a minimise or maximise the type
  // is OPTIMISE_MINUIT and a fit line stops here.
  if (fitting().optimise_type != OPTIMISE_NONE && fitting().optimise_type != OPTIMISE_FIT)
    input_error("Can't change fitting / optimisation type");
  const char* word = parse_string(0);
  const fit_table& data = get_fitdata_Factory();
  const auto place = data.find(word);
  if (place != data.end()) {
    // Has to precede the factory, which acts at once: an error raised afterwards would come too
    // late to keep the data set as it was.
    if (fitting().run_created) input_error("can't modify data set parameters after run directive");
    place->second.factory();
    return;
  }
  add_fitcommand(word, get_fit_Factory());
}

void parse_minmax(int maximise) {
  if (fitting().interactive_requested)
    input_error("Can't add new optimisation directives after interactive");
  if (fitting().optimise_type == OPTIMISE_FIT)
    input_error("can't combine fitting and optimisation");
  // The sense is settled by the first directive. After "maximise sum 1" the stored flag is true,
  // so "minimise sum 2" compares true with false and is an input error; a second maximise passes.
  if (fitting().optimise_type == OPTIMISE_MINUIT && fitting().optimise_maximise != (maximise != 0))
    input_error("can't switch between maximise and minimise");
  // The type must be set before replace_callback, which chooses the hook by it and throws
  // InternalError while it is still OPTIMISE_NONE.
  if (fitting().optimise_type == OPTIMISE_NONE) {
    fitting().optimise_maximise = maximise != 0;
    fitting().optimise_type = OPTIMISE_MINUIT;
    replace_callback();
  }
  add_fitcommand(parse_string(0), get_optimise_Factory());
}

void add_fitcommand(const char* word, const fit_table& table) {
  const fit_entry entry = find_command(word, table);
  // Owns the command until the list has it, so an error from parser_checkempty or push_back frees
  // it.
  std::unique_ptr<FitCommand> command(entry.factory());
  // A null result ends the work here, before the check for unused words on the line.
  if (!command) return;
  parser_checkempty();
  fit_commandlist().push_back(command.get());
  // Ownership is given up after push_back has succeeded; from then on the list holds the raw
  // pointer.
  command.release();
}

void replace_callback() {
  // An existing hook brings a warning, not a refusal: the assignments below still replace it.
  if (callback_replaced || run_hook)
    context_warning("over-riding previously modified calculation callback").raise();
  else if ((verbose & VER_OPTIMISE) && verbose_level > 1)
    std::cout << "Setting optimisation callback\n";
  if (fitting().optimise_type == OPTIMISE_FIT)
    run_hook = fit_run;
  else if (fitting().optimise_type == OPTIMISE_MINUIT)
    run_hook = optimise_run;
  else
    throw korvex::InternalError("replace_callback");
  callback_replaced = true;
  // Must be saved before the next line overwrites it, or the earlier hook would be lost to
  // optimise_postparse.
  previous_postparse = post_optimise_hook;
  post_optimise_hook = optimise_postparse;
}

bool parse_optimise_block() { return parse_block("optimise", get_optimise_block_Factory(), true, false); }

void run_fitcommands() {
  // Comes before any command executes, so that the commands find the variables already named.
  name_fitvariables();
  korvex::List<FitCommand*>& list = fit_commandlist();
  // Without an explicit run, one matching the type is appended, so the other commands take effect
  // before it. With one, a list that does not end in a run earns a warning, since what follows the
  // last run cannot influence it.
  if (!fitting().run_created) {
    if (fitting().optimise_type == OPTIMISE_FIT)
      list.push_back(new FitRun(FITRUN_ALLOW_INTERACTIVE, false));
    else
      list.push_back(new FitMinuitRun());
  } else if (list.empty() || !list.back()->isrun()) {
    once_warning("fitting/optimisation instructions after last 'run' will have no effect").raise();
  }
  // The size is read again on each pass, so a command appended during exec would be run too.
  for (size_t i = 0; i < list.size(); ++i) {
    // The default run fits the data of the last fit exp or fit add, and is named there.
    const bool unnamed = !list(i)->position().known && list(i)->isrun();
    // A named object lives to the end of the pass and so covers exec; an unnamed temporary would
    // be gone before exec began.
    const running_directive running(unnamed ? fit_data_position() : list(i)->position());
    list(i)->exec();
  }
}
